// The LZFSE decoder: streams of every block kind from the fixture encoder decode to their data;
// truncated, malformed and overrunning streams are refused with a reason, never read or written
// outside their buffers.

#include "lzfseencoder.h"

#include "morvane/lzfse.h"

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QVector>

#include <cstdint>
#include <vector>

using imagewriters::LzfseBlock;
using imagewriters::lzfseCompress;
using morvane::LzfseResult;
using morvane::lzfseDecompress;

namespace {

// The same size and seed give the same bytes on each run, so a failure can be reproduced.
QByteArray sample(int bytes, quint64 seed)
{
    // Runs of text, random bytes, long zero runs and repeats at far distances.
    QByteArray out;
    // The generator below uses shifts and XOR, which would stay at 0 for good if started there.
    // Setting the lowest bit prevents that; it also makes seeds 10 and 11 equal.
    quint64 x = seed | 1;
    const auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    static const char words[] = "sector track session volume descriptor lead-in ";
    while (out.size() < bytes) {
        switch (next() % 5) {
        case 0:
            for (int i = int(next() % 600); i > 0; --i)
                out.append(char(next()));
            break;
        case 1:
            for (int i = int(next() % 900); i > 0; --i)
                out.append(words[(i + out.size()) % (sizeof words - 1)]);
            break;
        case 2:
            out.append(QByteArray(int(next() % 5000), '\0'));
            break;
        default:
            // Copies an earlier stretch to give the encoder matches. With 100 bytes or fewer
            // nothing is added and the loop draws again. Two of the five draws land here.
            if (out.size() > 100) {
                const int from = int(next() % quint64(out.size()));
                out.append(out.mid(from, int(next() % 3000)));
            }
        }
    }
    // The last piece may run past the requested size.
    out.truncate(bytes);
    return out;
}

LzfseResult decode(const QByteArray& stream, std::vector<unsigned char>& out)
{
    // Exact-size buffers: ASan sees any access outside them.
    std::vector<unsigned char> in(stream.begin(), stream.end());
    // The caller sizes `out`, and that size is the limit the decoder gets. A stream cut to nothing
    // arrives as length 0, possibly with a null pointer.
    return lzfseDecompress(in.data(), in.size(), out.data(), out.size());
}

// Least significant byte first: 9 is stored as 09 00 00 00.
void put32(QByteArray& b, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

// One LZVN block of `raw` bytes around `payload`, then the end of stream.
QByteArray lzvnStream(quint32 raw, const QByteArray& payload)
{
    // `raw` is written as given and not checked against the payload, which lets the tests state a
    // size that the payload doesn't produce.
    QByteArray s("bvxn");
    put32(s, raw);
    put32(s, quint32(payload.size()));
    s += payload;
    s += "bvx$";
    return s;
}

// The explicit length is needed because the zeros would otherwise end the string after one byte.
const QByteArray LzvnEnd = QByteArray("\x06\0\0\0\0\0\0\0", 8);

} // namespace

TEST(MorvaneLzfse, EveryBlockKindDecodesToItsData)
{
    const struct {
        const char* name;
        QVector<LzfseBlock> kinds;
        int blockBytes;
        int size;
    } cases[] = {
        {"stored", {LzfseBlock::Stored}, 16384, 50000},
        {"LZVN", {LzfseBlock::Lzvn}, 40000, 150000},
        {"FSE (packed tables)", {LzfseBlock::Fse}, 40000, 150000},
        {"FSE (plain tables)", {LzfseBlock::FseV1}, 30000, 70000},
        {"all kinds in turn, matches into earlier blocks", {LzfseBlock::Stored, LzfseBlock::Lzvn, LzfseBlock::Fse, LzfseBlock::FseV1}, 7000, 90000},
        {"tiny blocks", {LzfseBlock::Fse, LzfseBlock::Lzvn}, 5, 200},
    };
    // The sizes make several blocks per case: 50000 bytes in blocks of 16384 need four, the last
    // with 848 bytes, and 200 bytes in blocks of 5 need forty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray data = sample(c.size, quint64(c.size) * 7919);
        const QByteArray stream = lzfseCompress(data, c.kinds, c.blockBytes);
        // Exactly the size of the data, so a decoder that needs spare room at the end fails here.
        std::vector<unsigned char> out(size_t(data.size()));
        const LzfseResult r = decode(stream, out);
        ASSERT_EQ(r.status, LzfseResult::Ok) << (r.reason ? r.reason : "");
        EXPECT_EQ(r.produced, size_t(data.size()));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out.data()), int(out.size())), data);
        // Stored blocks don't shrink and very small ones are mostly header, so neither is held to
        // this. The mixed case is skipped too, because its first kind is Stored.
        if (c.kinds.first() != LzfseBlock::Stored && c.blockBytes > 1000) {
            EXPECT_LT(stream.size(), data.size()) << "the fixture should compress";
        }
    }
}

TEST(MorvaneLzfse, HostileStreamsAreRefusedWithAReason)
{
    const QByteArray data = sample(20000, 11);
    const struct {
        const char* name;
        QByteArray stream;
        size_t outSize;
        // TooLong means the caller's buffer is too small, as with 19999 bytes for 20000. Breaking
        // the block's own stated size is Malformed even with room to spare: the three literals
        // "xyz" are too many for a stated 2 and too few for 9.
        LzfseResult::Status status;
    } cases[] = {
        {"no end-of-stream block", lzfseCompress(data, {LzfseBlock::Fse}).chopped(4), 20000, LzfseResult::Malformed},
        {"unknown block magic", QByteArray("bvxZ\0\0\0\0bvx$", 12), 100, LzfseResult::Malformed},
        {"stored block longer than the stream", QByteArray("bvx-\x10\0\0\0abcbvx$", 15), 100, LzfseResult::Malformed},
        {"stored block past the output", lzfseCompress(data, {LzfseBlock::Stored}), 19999, LzfseResult::TooLong},
        {"FSE block past the output", lzfseCompress(data, {LzfseBlock::Fse}), 100, LzfseResult::TooLong},
        {"LZVN block past the output", lzfseCompress(data, {LzfseBlock::Lzvn}), 15000, LzfseResult::TooLong},
        {"LZVN match before the start", lzvnStream(4, QByteArray("\x48\x05x", 3) + LzvnEnd), 100, LzfseResult::Malformed},
        {"LZVN match at distance 0", lzvnStream(4, QByteArray("\x48\x00x", 3) + LzvnEnd), 100, LzfseResult::Malformed},
        {"LZVN previous distance at the block start", lzvnStream(4, QByteArray("\x46x", 2) + LzvnEnd), 100, LzfseResult::Malformed},
        {"LZVN undefined code", lzvnStream(4, QByteArray("\x70\x01x", 3) + LzvnEnd), 100, LzfseResult::Malformed},
        {"LZVN literals past the block's stated size", lzvnStream(2, QByteArray("\xE3xyz", 4) + LzvnEnd), 100, LzfseResult::Malformed},
        {"LZVN block short of its stated size", lzvnStream(9, QByteArray("\xE3xyz", 4) + LzvnEnd), 100, LzfseResult::Malformed},
        {"LZVN literal run cut", lzvnStream(9, QByteArray("\xE9xyz", 4)), 100, LzfseResult::Malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> out(c.outSize);
        const LzfseResult r = decode(c.stream, out);
        EXPECT_EQ(r.status, c.status);
        if (c.status == LzfseResult::Malformed) {
            EXPECT_NE(r.reason, nullptr);
        }
        // Holds for refused streams as well: the count never exceeds the buffer.
        EXPECT_LE(r.produced, c.outSize);
    }

    // FSE headers: frequencies over their states, states out of range, a header size past the
    // block. Fields of the first "bvx2" header, which starts the stream.
    const QByteArray fse = lzfseCompress(data, {LzfseBlock::Fse});
    // Rewrites the masked bits of the eight-byte little-endian field at `offset` and keeps the
    // others, so one header value changes at a time. A mask of 0x3FF << 32 with 70 << 32 puts 70
    // in bits 32 to 41 and leaves the low 32 bits alone.
    const auto patched = [&fse](int offset, quint64 mask, quint64 value) {
        QByteArray s = fse;
        quint64 field = 0;
        for (int i = 0; i < 8; ++i)
            field |= quint64(uchar(s[offset + i])) << (8 * i);
        field = (field & ~mask) | (value & mask);
        for (int i = 0; i < 8; ++i)
            s[offset + i] = char((field >> (8 * i)) & 0xFF);
        return s;
    };
    // The values sit just outside what the format permits: L states run from 0 to 63, a block
    // holds at most 40000 literals and the fixed header part is 32 bytes. The last case adds 1 to
    // the real header size, leaving a byte that the frequency table doesn't use.
    const struct {
        const char* name;
        QByteArray stream;
    } headers[] = {
        {"L state out of range", patched(24, quint64(0x3FF) << 32, quint64(70) << 32)},
        {"header size past the stream", patched(24, 0xFFFFFFFFull, 0x7FFFFFF0ull)},
        {"header size under its fixed part", patched(24, 0xFFFFFFFFull, 16)},
        {"more literals than a block holds", patched(8, 0xFFFFFull, 40004)},
        {"frequency table not filling the header", patched(24, 0xFFFFFFFFull, (quint64(uchar(fse[24])) | (quint64(uchar(fse[25])) << 8)) + 1)},
    };
    for (const auto& c : headers) {
        SCOPED_TRACE(c.name);
        // Large enough for the undamaged data, so a refusal can't be blamed on the output size.
        std::vector<unsigned char> out(size_t(data.size()));
        const LzfseResult r = decode(c.stream, out);
        EXPECT_EQ(r.status, LzfseResult::Malformed);
        EXPECT_NE(r.reason, nullptr);
    }
}

// Every cut of a stream and every single flipped byte ends in a result: Ok only with the data
// itself or another output within the buffer, never a read or write outside it (ASan) or a hang.
TEST(MorvaneLzfse, CutAndDamagedStreamsStayInsideTheirBuffers)
{
    // At 3000 bytes per block this gives two blocks, so cuts and damage fall in the first, the
    // second and the end marker.
    const QByteArray data = sample(6000, 5);
    for (const auto& kinds : {QVector<LzfseBlock>{LzfseBlock::Fse}, QVector<LzfseBlock>{LzfseBlock::Lzvn},
                              QVector<LzfseBlock>{LzfseBlock::FseV1, LzfseBlock::Stored}}) {
        const QByteArray stream = lzfseCompress(data, kinds, 3000);
        std::vector<unsigned char> out(size_t(data.size()));
        // Starts with the empty stream and stops one byte short of the full one; even a missing
        // last byte of the end marker must prevent Ok.
        for (int cut = 0; cut < stream.size(); ++cut) {
            const LzfseResult r = decode(stream.left(cut), out);
            ASSERT_NE(r.status, LzfseResult::Ok) << "a stream cut to " << cut << " bytes decoded";
        }
        quint32 x = 99;
        for (int i = 0; i < stream.size(); ++i) {
            QByteArray damaged = stream;
            x = x * 1103515245u + 12345u;
            // The XOR value lies between 1 and 255, never 0, so the byte at `i` really changes.
            damaged[i] = char(damaged[i] ^ char(1 + (x >> 16) % 255));
            const LzfseResult r = decode(damaged, out);
            // The status isn't checked, because a changed literal can still decode to a valid but
            // different output.
            ASSERT_LE(r.produced, out.size());
        }
    }
}
