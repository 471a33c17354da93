#include "morvane/lzfse.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace morvane {

namespace {

// Block magics, little-endian.
const uint32_t EndMagic = 0x24787662;  // "bvx$"
const uint32_t RawMagic = 0x2d787662;  // "bvx-"
const uint32_t V1Magic = 0x31787662;   // "bvx1"
const uint32_t V2Magic = 0x32787662;   // "bvx2"
const uint32_t LzvnMagic = 0x6e787662; // "bvxn"

const int LSymbols = 20;
const int MSymbols = 20;
const int DSymbols = 64;
const int LiteralSymbols = 256;
const int FreqCount = LSymbols + MSymbols + DSymbols + LiteralSymbols;
const int LStates = 64;
const int MStates = 64;
const int DStates = 256;
const int LiteralStates = 1024;
const uint32_t MatchesPerBlock = 10000;
const uint32_t LiteralsPerBlock = 4 * MatchesPerBlock;

// "bvx1": seven 32-bit counts, the literal bit count, four 16-bit literal states, the L/M/D bit
// count, three 16-bit L/M/D states and the 360 16-bit frequencies; the payload follows the
// header's 4-byte aligned size.
const size_t V1HeaderBytes = 772;
// "bvx2": magic, raw size and three 64-bit packed fields, then the packed frequencies up to the
// header size that the third field states.
const size_t V2FixedBytes = 32;

// Extra bits and base value of each L, M and D symbol.
const uint8_t LExtraBits[LSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
const uint32_t LBase[LSymbols] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 28, 60};
const uint8_t MExtraBits[MSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
const uint32_t MBase[MSymbols] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 24, 56, 312};
// D symbols come in groups of four with k = 0..15 extra bits; group k starts at 4 * (2^k - 1).
uint8_t dExtraBits(int symbol) { return uint8_t(symbol / 4); }
uint32_t dBase(int symbol)
{
    const int k = symbol / 4;
    return 4 * ((uint32_t(1) << k) - 1) + uint32_t(symbol % 4) * (uint32_t(1) << k);
}

const char* const TooLongMark = "decodes past its size";

uint16_t load16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t load32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t load64(const unsigned char* p) { return uint64_t(load32(p)) | (uint64_t(load32(p + 4)) << 32); }

int highBit(uint32_t v)
{
    int n = -1;
    while (v) {
        v >>= 1;
        ++n;
    }
    return n;
}

struct LiteralEntry {
    uint8_t bits;
    uint8_t symbol;
    uint16_t delta;
};
struct ValueEntry {
    uint8_t totalBits; // state bits + extra value bits
    uint8_t valueBits;
    uint16_t delta;
    uint32_t base;
};

// The decoding table of `states` states for symbols of the given frequencies. A symbol of
// frequency f takes f consecutive states; each reads k or k - 1 bits for the next state, so that
// the states of one symbol cover every next state exactly once. Frequencies summing to more than
// `states` are refused; states left over by a smaller sum decode as symbol 0 to state 0.
template <class Entry, class Fill>
bool buildTable(int states, int symbols, const uint16_t* freq, Entry* table, Fill fill)
{
    std::memset(table, 0, sizeof(Entry) * size_t(states));
    const int stateBits = highBit(uint32_t(states));
    int total = 0;
    Entry* e = table;
    for (int s = 0; s < symbols; ++s) {
        const int f = freq[s];
        if (f == 0)
            continue;
        if (f > states - total)
            return false;
        total += f;
        const int k = stateBits - highBit(uint32_t(f));
        const int j0 = ((2 * states) >> k) - f;
        for (int j = 0; j < f; ++j, ++e) {
            if (j < j0)
                fill(*e, s, k, ((f + j) << k) - states);
            else
                fill(*e, s, k - 1, (j - j0) << (k - 1));
        }
    }
    return true;
}

// Bits read backwards from the end of a payload: each refill keeps 56 to 63 bits, taken from the
// top, so that one refill serves four literals or one L/M/D triple. The literal bits end exactly
// at their payload's start, so refills there may reach up to `slack` bytes before it, which read
// as zeros (never as memory); the L/M/D bits have 64 bits of padding below them and no slack.
struct BackwardBits {
    uint64_t accum = 0;
    int count = 0;
    ptrdiff_t at = 0; // bytes of the payload not yet read; negative within the slack
    const unsigned char* start = nullptr;
    ptrdiff_t slack = 0;

    uint64_t bytesAt(ptrdiff_t from, int n) const
    {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (from + i >= 0)
                v |= uint64_t(start[from + i]) << (8 * i);
        }
        return v;
    }
    // `unusedTopBits` (0 to -7) is minus the count of unused bits in the last byte.
    bool init(int unusedTopBits, const unsigned char* begin, size_t length, ptrdiff_t slackBytes)
    {
        start = begin;
        at = ptrdiff_t(length);
        slack = slackBytes;
        if (unusedTopBits < -7 || unusedTopBits > 0)
            return false;
        const int take = unusedTopBits ? 8 : 7;
        if (at + slack < take)
            return false;
        at -= take;
        accum = bytesAt(at, take);
        count = 8 * take + unusedTopBits;
        return (accum >> count) == 0;
    }
    bool refill()
    {
        const int bytes = (63 - count) >> 3;
        if (bytes == 0)
            return true;
        if (at + slack < bytes)
            return false;
        at -= bytes;
        accum = (accum << (8 * bytes)) | bytesAt(at, bytes);
        count += 8 * bytes;
        return true;
    }
    // At most `count` bits, which the refills guarantee for every caller.
    uint32_t pull(int n)
    {
        count -= n;
        const uint64_t r = accum >> count;
        accum &= (uint64_t(1) << count) - 1;
        return uint32_t(r);
    }
};

struct FseHeader {
    uint32_t rawBytes = 0;
    uint32_t literals = 0;
    uint32_t matches = 0;
    uint32_t literalPayload = 0;
    uint32_t lmdPayload = 0;
    int literalBits = 0;
    int lmdBits = 0;
    uint16_t literalState[4] = {0, 0, 0, 0};
    uint16_t lState = 0;
    uint16_t mState = 0;
    uint16_t dState = 0;
    uint16_t freq[FreqCount] = {};
};

struct Tables {
    LiteralEntry literal[LiteralStates];
    ValueEntry l[LStates];
    ValueEntry m[MStates];
    ValueEntry d[DStates];
    unsigned char literals[LiteralsPerBlock];
};

class Decoder
{
public:
    Decoder(const unsigned char* input, size_t inputSize, unsigned char* output, size_t outputSize)
        : m_in(input), m_inSize(inputSize), m_out(output), m_outSize(outputSize)
    {
    }

    LzfseResult run()
    {
        LzfseResult result;
        size_t at = 0;
        for (;;) {
            if (m_inSize - at < 4) {
                result.reason = "the stream ends without its end-of-stream block";
                break;
            }
            const uint32_t magic = load32(m_in + at);
            const unsigned char* block = m_in + at;
            const size_t available = m_inSize - at;
            size_t used = 0;
            const char* failure = nullptr;
            if (magic == EndMagic) {
                result.status = LzfseResult::Ok;
                break;
            } else if (magic == RawMagic) {
                failure = rawBlock(block, available, &used);
            } else if (magic == LzvnMagic) {
                failure = lzvnBlock(block, available, &used);
            } else if (magic == V1Magic || magic == V2Magic) {
                FseHeader header;
                size_t headerBytes = 0;
                failure = magic == V1Magic ? v1Header(block, available, header, &headerBytes)
                                           : v2Header(block, available, header, &headerBytes);
                if (!failure)
                    failure = fseBlock(block + headerBytes, available - headerBytes, header, &used);
                used += headerBytes;
            } else {
                failure = "a block has an unknown magic";
            }
            if (failure) {
                if (failure == TooLongMark)
                    result.status = LzfseResult::TooLong;
                else
                    result.reason = failure;
                break;
            }
            at += used;
        }
        result.produced = m_o;
        return result;
    }

private:
    const char* rawBlock(const unsigned char* b, size_t available, size_t* used)
    {
        if (available < 8)
            return "a stored block's header is truncated";
        const uint32_t raw = load32(b + 4);
        if (raw > available - 8)
            return "a stored block is truncated";
        if (raw > m_outSize - m_o)
            return TooLongMark;
        std::memcpy(m_out + m_o, b + 8, raw);
        m_o += raw;
        *used = 8 + size_t(raw);
        return nullptr;
    }

    // LZVN opcodes: literal runs, matches (with up to 3 literals before them) at a small,
    // medium, large or the previous distance, match continuations, no-ops and the end.
    const char* lzvnBlock(const unsigned char* b, size_t available, size_t* used)
    {
        if (available < 12)
            return "an LZVN block's header is truncated";
        const uint32_t raw = load32(b + 4);
        const uint32_t payload = load32(b + 8);
        if (payload > available - 12)
            return "an LZVN block is truncated";
        if (raw > m_outSize - m_o)
            return TooLongMark;
        const unsigned char* src = b + 12;
        const size_t blockEnd = m_o + raw;
        size_t i = 0;
        size_t distance = 0;
        bool ended = false;
        while (i < payload) {
            const unsigned op = src[i];
            const size_t left = payload - i;
            size_t length = 1;
            size_t literals = 0;
            size_t match = 0;
            if (op >= 0xF0) {
                if (op == 0xF0) {
                    if (left < 2)
                        return "an LZVN code is truncated";
                    match = size_t(src[i + 1]) + 16;
                    length = 2;
                } else {
                    match = op & 0x0F;
                }
            } else if (op >= 0xE0) {
                if (op == 0xE0) {
                    if (left < 2)
                        return "an LZVN code is truncated";
                    literals = size_t(src[i + 1]) + 16;
                    length = 2;
                } else {
                    literals = op & 0x0F;
                }
            } else if (op >= 0xA0 && op < 0xC0) {
                if (left < 3)
                    return "an LZVN code is truncated";
                const unsigned w = load16(src + i + 1);
                literals = (op >> 3) & 3;
                match = ((((op & 7) << 2) | (w & 3)) + 3);
                distance = w >> 2;
                length = 3;
            } else if ((op >= 0x70 && op < 0x80) || (op >= 0xD0 && op < 0xE0)) {
                return "an LZVN code is undefined";
            } else {
                literals = op >> 6;
                match = ((op >> 3) & 7) + 3;
                switch (op & 7) {
                case 6:
                    if (literals == 0) {
                        if (op == 0x06) {
                            if (left < 8)
                                return "an LZVN end code is truncated";
                            i += 8;
                            ended = true;
                        } else if (op == 0x0E || op == 0x16) {
                            i += 1;
                            continue;
                        } else {
                            return "an LZVN code is undefined";
                        }
                    }
                    break; // the previous distance
                case 7:
                    if (left < 3)
                        return "an LZVN code is truncated";
                    distance = load16(src + i + 1);
                    length = 3;
                    break;
                default:
                    if (left < 2)
                        return "an LZVN code is truncated";
                    distance = (size_t(op & 7) << 8) | src[i + 1];
                    length = 2;
                    break;
                }
                if (ended)
                    break;
            }
            if (literals > left - length)
                return "an LZVN literal run is truncated";
            if (literals > blockEnd - m_o)
                return "an LZVN block decodes past its stated size";
            std::memcpy(m_out + m_o, src + i + length, literals);
            m_o += literals;
            i += length + literals;
            if (match) {
                if (distance == 0 || distance > m_o)
                    return "an LZVN match reaches before the start of the output";
                if (match > blockEnd - m_o)
                    return "an LZVN block decodes past its stated size";
                copyMatch(distance, match);
            }
        }
        (void)ended;
        if (i != payload)
            return "an LZVN block holds data after its end code";
        if (m_o != blockEnd)
            return "an LZVN block decodes short of its stated size";
        *used = 12 + size_t(payload);
        return nullptr;
    }

    const char* v1Header(const unsigned char* b, size_t available, FseHeader& h, size_t* headerBytes)
    {
        if (available < V1HeaderBytes)
            return "an FSE block's header is truncated";
        h.rawBytes = load32(b + 4);
        h.literals = load32(b + 12);
        h.matches = load32(b + 16);
        h.literalPayload = load32(b + 20);
        h.lmdPayload = load32(b + 24);
        h.literalBits = int32_t(load32(b + 28));
        for (int i = 0; i < 4; ++i)
            h.literalState[i] = load16(b + 32 + 2 * i);
        h.lmdBits = int32_t(load32(b + 40));
        h.lState = load16(b + 44);
        h.mState = load16(b + 46);
        h.dState = load16(b + 48);
        for (int i = 0; i < FreqCount; ++i)
            h.freq[i] = load16(b + 50 + 2 * i);
        *headerBytes = V1HeaderBytes;
        return nullptr;
    }

    const char* v2Header(const unsigned char* b, size_t available, FseHeader& h, size_t* headerBytes)
    {
        if (available < V2FixedBytes)
            return "an FSE block's header is truncated";
        h.rawBytes = load32(b + 4);
        const uint64_t f0 = load64(b + 8);
        const uint64_t f1 = load64(b + 16);
        const uint64_t f2 = load64(b + 24);
        h.literals = uint32_t(f0 & 0xFFFFF);
        h.literalPayload = uint32_t((f0 >> 20) & 0xFFFFF);
        h.matches = uint32_t((f0 >> 40) & 0xFFFFF);
        h.literalBits = int((f0 >> 60) & 7) - 7;
        for (int i = 0; i < 4; ++i)
            h.literalState[i] = uint16_t((f1 >> (10 * i)) & 0x3FF);
        h.lmdPayload = uint32_t((f1 >> 40) & 0xFFFFF);
        h.lmdBits = int((f1 >> 60) & 7) - 7;
        const uint32_t size = uint32_t(f2 & 0xFFFFFFFF);
        h.lState = uint16_t((f2 >> 32) & 0x3FF);
        h.mState = uint16_t((f2 >> 42) & 0x3FF);
        h.dState = uint16_t((f2 >> 52) & 0x3FF);
        if (size < V2FixedBytes || size > available)
            return "an FSE block's header size is out of range";
        // Frequencies in a prefix code read from the low bits up: 2, 3 or 5 bits for 0 to 7,
        // 8 bits for 8 to 23, 14 bits for 24 to 1047.
        const unsigned char* p = b + V2FixedBytes;
        const unsigned char* end = b + size;
        if (p != end) {
            uint32_t accum = 0;
            int count = 0;
            for (int i = 0; i < FreqCount; ++i) {
                while (p < end && count + 8 <= 32) {
                    accum |= uint32_t(*p++) << count;
                    count += 8;
                }
                static const uint8_t Bits[32] = {2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14,
                                                 2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14};
                static const uint8_t Values[32] = {0, 2, 1, 4, 0, 3, 1, 0, 0, 2, 1, 5, 0, 3, 1, 0,
                                                   0, 2, 1, 6, 0, 3, 1, 0, 0, 2, 1, 7, 0, 3, 1, 0};
                const int n = Bits[accum & 31];
                if (n > count)
                    return "an FSE block's frequency table is truncated";
                if (n == 8)
                    h.freq[i] = uint16_t(8 + ((accum >> 4) & 0x0F));
                else if (n == 14)
                    h.freq[i] = uint16_t(24 + ((accum >> 4) & 0x3FF));
                else
                    h.freq[i] = Values[accum & 31];
                accum >>= n;
                count -= n;
            }
            if (count >= 8 || p != end)
                return "an FSE block's frequency table does not fill its header";
        }
        *headerBytes = size;
        return nullptr;
    }

    const char* fseBlock(const unsigned char* payload, size_t available, const FseHeader& h, size_t* used)
    {
        if (h.literals > LiteralsPerBlock || h.matches > MatchesPerBlock)
            return "an FSE block declares too many literals or matches";
        for (uint16_t s : h.literalState) {
            if (s >= LiteralStates)
                return "an FSE block's literal state is out of range";
        }
        if (h.lState >= LStates || h.mState >= MStates || h.dState >= DStates)
            return "an FSE block's L/M/D state is out of range";
        if (h.literalPayload > available || h.lmdPayload > available - h.literalPayload)
            return "an FSE block's payload is truncated";
        if (h.rawBytes > m_outSize - m_o)
            return TooLongMark;
        if (!m_tables)
            m_tables.reset(new Tables);
        Tables& t = *m_tables;
        const uint16_t* lFreq = h.freq;
        const uint16_t* mFreq = lFreq + LSymbols;
        const uint16_t* dFreq = mFreq + MSymbols;
        const uint16_t* literalFreq = dFreq + DSymbols;
        const bool tablesOk =
            buildTable(LiteralStates, LiteralSymbols, literalFreq, t.literal,
                       [](LiteralEntry& e, int s, int k, int delta) {
                           e.bits = uint8_t(k);
                           e.symbol = uint8_t(s);
                           e.delta = uint16_t(delta);
                       })
            && buildTable(LStates, LSymbols, lFreq, t.l,
                          [](ValueEntry& e, int s, int k, int delta) {
                              e.totalBits = uint8_t(k + LExtraBits[s]);
                              e.valueBits = LExtraBits[s];
                              e.delta = uint16_t(delta);
                              e.base = LBase[s];
                          })
            && buildTable(MStates, MSymbols, mFreq, t.m,
                          [](ValueEntry& e, int s, int k, int delta) {
                              e.totalBits = uint8_t(k + MExtraBits[s]);
                              e.valueBits = MExtraBits[s];
                              e.delta = uint16_t(delta);
                              e.base = MBase[s];
                          })
            && buildTable(DStates, DSymbols, dFreq, t.d, [](ValueEntry& e, int s, int k, int delta) {
                   e.totalBits = uint8_t(k + dExtraBits(s));
                   e.valueBits = dExtraBits(s);
                   e.delta = uint16_t(delta);
                   e.base = dBase(s);
               });
        if (!tablesOk)
            return "an FSE block's frequencies exceed its states";

        // Literals: four interleaved states, n rounded up to a multiple of four.
        BackwardBits bits;
        if (!bits.init(h.literalBits, payload, h.literalPayload, 8))
            return "an FSE block's literal bits are malformed";
        uint16_t state[4] = {h.literalState[0], h.literalState[1], h.literalState[2], h.literalState[3]};
        for (uint32_t i = 0; i < h.literals; i += 4) {
            if (!bits.refill())
                return "an FSE block's literal bits are truncated";
            for (int s = 0; s < 4; ++s) {
                const LiteralEntry& e = t.literal[state[s]];
                state[s] = uint16_t(e.delta + bits.pull(e.bits));
                if (i + uint32_t(s) < LiteralsPerBlock)
                    t.literals[i + uint32_t(s)] = e.symbol;
            }
        }

        const unsigned char* lmd = payload + h.literalPayload;
        if (!bits.init(h.lmdBits, lmd, h.lmdPayload, 0))
            return "an FSE block's L/M/D bits are malformed";
        uint16_t l = h.lState;
        uint16_t m = h.mState;
        uint16_t d = h.dState;
        const auto value = [&bits](uint16_t& s, const ValueEntry* table) {
            const ValueEntry& e = table[s];
            const uint32_t pulled = bits.pull(e.totalBits);
            s = uint16_t(e.delta + (pulled >> e.valueBits));
            return e.base + (pulled & ((uint32_t(1) << e.valueBits) - 1));
        };
        const size_t blockEnd = m_o + h.rawBytes;
        size_t literal = 0;
        int64_t distance = -1; // no previous distance yet
        for (uint32_t n = 0; n < h.matches; ++n) {
            if (!bits.refill())
                return "an FSE block's L/M/D bits are truncated";
            const size_t literals = value(l, t.l);
            const size_t match = value(m, t.m);
            const uint32_t newDistance = value(d, t.d);
            if (newDistance)
                distance = newDistance;
            if (literals > h.literals - literal)
                return "an FSE block uses more literals than it holds";
            if (distance < 0 || uint64_t(distance) > m_o + literals)
                return "an FSE match reaches before the start of the output";
            if (literals + match > blockEnd - m_o)
                return "an FSE block decodes past its stated size";
            std::memcpy(m_out + m_o, t.literals + literal, literals);
            literal += literals;
            m_o += literals;
            copyMatch(size_t(distance), match);
        }
        if (m_o != blockEnd)
            return "an FSE block decodes short of its stated size";
        *used = size_t(h.literalPayload) + h.lmdPayload;
        return nullptr;
    }

    // Copies `length` bytes from `distance` back; the source may overlap the bytes written.
    void copyMatch(size_t distance, size_t length)
    {
        unsigned char* dst = m_out + m_o;
        const unsigned char* src = dst - distance;
        if (distance >= length) {
            std::memcpy(dst, src, length);
        } else {
            for (size_t k = 0; k < length; ++k)
                dst[k] = src[k];
        }
        m_o += length;
    }

    const unsigned char* m_in;
    size_t m_inSize;
    unsigned char* m_out;
    size_t m_outSize;
    size_t m_o = 0;
    std::unique_ptr<Tables> m_tables;
};

} // namespace

LzfseResult lzfseDecompress(const unsigned char* input, size_t inputSize, unsigned char* output, size_t outputSize)
{
    Decoder decoder(input, inputSize, output, outputSize);
    return decoder.run();
}

} // namespace morvane
