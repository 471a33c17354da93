#include "morvane/dmgimage.h"

#include "morvane/adc.h"

#include <QtCore/QXmlStreamReader>

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace morvane {

namespace {

const qint64 SectorBytes = 512;
const int TrailerBytes = 512;
const qint64 MaxPropertyListBytes = 16 * 1024 * 1024;
// A decoded chunk is held whole; image tools write chunks of 1 MiB or less.
const qint64 MaxChunkBytes = 64 * 1024 * 1024;
const qint64 MaxDiskSectors = qint64(1) << 32;
const int MishHeaderBytes = 204;
const int MishChunkBytes = 40;

enum ChunkType : quint32 {
    ZeroFill = 0x00000000,
    Raw = 0x00000001,
    Ignore = 0x00000002,
    Adc = 0x80000004,
    Zlib = 0x80000005,
    Bzip2 = 0x80000006,
    Lzfse = 0x80000007,
    Lzma = 0x80000008,
    Comment = 0x7FFFFFFE,
    Terminator = 0xFFFFFFFF,
};

bool storesData(quint32 type)
{
    return type == Raw || type == Adc || type == Zlib || type == Bzip2;
}

class DmgDiskData : public UserData
{
public:
    DmgDiskData(std::unique_ptr<ImageFile> file, QVector<DmgChunk> chunks, qint64 sectors)
        : m_file(std::move(file)), m_chunks(std::move(chunks)), m_sectors(sectors)
    {
    }

    qint64 size() const override { return m_sectors * SectorBytes; }
    void close() override
    {
        m_file->close();
        m_cache.clear();
        m_input.clear();
        m_cachedChunk = -1;
    }
    QString describe() const override
    {
        return QStringLiteral("DMG: %1 sectors of 512 bytes in %2 chunks").arg(m_sectors).arg(m_chunks.size());
    }

    qint64 read(qint64 offset, char* buffer, qint64 length, QString* why) override
    {
        if (!m_file->isOpen()) {
            *why = QStringLiteral("image file access has ended");
            return -1;
        }
        const qint64 total = size();
        if (offset < 0 || length <= 0 || offset >= total)
            return 0;
        length = std::min(length, total - offset);
        qint64 done = 0;
        while (done < length) {
            const qint64 position = offset + done;
            const qint64 sector = position / SectorBytes;
            // The first chunk ending after `sector`.
            const auto it = std::upper_bound(m_chunks.cbegin(), m_chunks.cend(), sector,
                                             [](qint64 s, const DmgChunk& c) { return s < c.firstSector + c.sectorCount; });
            if (it == m_chunks.cend() || it->firstSector > sector) {
                // A gap between chunks reads as zeros.
                const qint64 gapEnd = it == m_chunks.cend() ? total : it->firstSector * SectorBytes;
                const qint64 piece = std::min(length - done, gapEnd - position);
                std::memset(buffer + done, 0, size_t(piece));
                done += piece;
                continue;
            }
            const DmgChunk& chunk = *it;
            const qint64 inner = position - chunk.firstSector * SectorBytes;
            const qint64 piece = std::min(length - done, chunk.sectorCount * SectorBytes - inner);
            if (chunk.type == ZeroFill || chunk.type == Ignore) {
                std::memset(buffer + done, 0, size_t(piece));
            } else if (chunk.type == Raw) {
                if (!m_file->readAt(chunk.fileOffset + inner, buffer + done, piece)) {
                    *why = QStringLiteral("read error in %1").arg(m_file->path());
                    return -1;
                }
            } else {
                if (!decodeChunk(int(it - m_chunks.cbegin()), why))
                    return -1;
                std::memcpy(buffer + done, m_cache.constData() + inner, size_t(piece));
            }
            done += piece;
        }
        return done;
    }

private:
    bool decodeChunk(int index, QString* why)
    {
        if (index == m_cachedChunk)
            return true;
        m_cachedChunk = -1;
        const DmgChunk& chunk = m_chunks[index];
        const qint64 outSize = chunk.sectorCount * SectorBytes;
        m_input.resize(int(chunk.fileLength));
        if (!m_file->readAt(chunk.fileOffset, m_input.data(), chunk.fileLength)) {
            *why = QStringLiteral("read error in %1").arg(m_file->path());
            return false;
        }
        // One byte more than declared, to see a chunk that inflates past its size.
        m_cache.resize(int(outSize + 1));
        const QString kind = chunk.type == Zlib ? QStringLiteral("zlib") : chunk.type == Bzip2 ? QStringLiteral("bzip2") : QStringLiteral("ADC");
        const QString where = QStringLiteral("DMG %1 chunk at sector %2 (%3 sectors): ").arg(kind).arg(chunk.firstSector).arg(chunk.sectorCount);
        qint64 produced = -1;
        bool ended = false;
        auto* in = reinterpret_cast<unsigned char*>(m_input.data());
        auto* out = reinterpret_cast<unsigned char*>(m_cache.data());
        if (chunk.type == Zlib) {
            z_stream zs;
            std::memset(&zs, 0, sizeof zs);
            if (inflateInit(&zs) != Z_OK) {
                *why = where + QStringLiteral("zlib initialisation failed");
                return false;
            }
            zs.next_in = in;
            zs.avail_in = uInt(chunk.fileLength);
            zs.next_out = out;
            zs.avail_out = uInt(outSize + 1);
            const int rc = inflate(&zs, Z_FINISH);
            produced = qint64(zs.total_out);
            ended = rc == Z_STREAM_END;
            inflateEnd(&zs);
        } else if (chunk.type == Bzip2) {
            bz_stream bs;
            std::memset(&bs, 0, sizeof bs);
            if (BZ2_bzDecompressInit(&bs, 0, 0) != BZ_OK) {
                *why = where + QStringLiteral("bzip2 initialisation failed");
                return false;
            }
            bs.next_in = reinterpret_cast<char*>(in);
            bs.avail_in = unsigned(chunk.fileLength);
            bs.next_out = reinterpret_cast<char*>(out);
            bs.avail_out = unsigned(outSize + 1);
            int rc = BZ_OK;
            while (rc == BZ_OK && bs.avail_out > 0) {
                const unsigned inBefore = bs.avail_in;
                const unsigned outBefore = bs.avail_out;
                rc = BZ2_bzDecompress(&bs);
                if (rc == BZ_OK && bs.avail_in == inBefore && bs.avail_out == outBefore)
                    break; // no progress: the input ends inside the stream
            }
            produced = qint64(outSize + 1) - bs.avail_out;
            ended = rc == BZ_STREAM_END;
            BZ2_bzDecompressEnd(&bs);
        } else {
            const AdcResult rc = adcDecompress(in, size_t(chunk.fileLength), out, size_t(outSize));
            if (rc == AdcResult::TooLong) {
                produced = outSize + 1;
            } else {
                produced = rc == AdcResult::Malformed ? -1 : (rc == AdcResult::Ok ? outSize : 0);
                ended = rc == AdcResult::Ok;
            }
        }
        if (produced > outSize) {
            *why = where + QStringLiteral("the data inflates past its declared size");
            return false;
        }
        if (!ended || produced != outSize) {
            *why = where + (ended ? QStringLiteral("the data inflates to %1 bytes, short of %2").arg(produced).arg(outSize)
                                  : QStringLiteral("the compressed data is malformed or truncated"));
            return false;
        }
        m_cachedChunk = index;
        return true;
    }

    std::unique_ptr<ImageFile> m_file;
    QVector<DmgChunk> m_chunks; // sorted by first sector, not overlapping
    qint64 m_sectors;
    int m_cachedChunk = -1;
    QByteArray m_cache;
    QByteArray m_input;
};

} // namespace

bool isDmg(ImageFile& file)
{
    char magic[4];
    return file.size() >= TrailerBytes && file.readAt(file.size() - TrailerBytes, magic, 4)
        && std::memcmp(magic, "koly", 4) == 0;
}

bool parseDmgPropertyList(const QByteArray& xml, QVector<QByteArray>& blocks, QString* why)
{
    blocks.clear();
    QXmlStreamReader reader(xml);
    int depth = 0;
    int blkxDepth = -1;   // depth of the "blkx" array while inside it
    bool blkxNext = false; // the element after <key>blkx</key>
    bool dataNext = false; // the element after <key>Data</key> inside the array
    bool sawBlkx = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const auto name = reader.name();
            if (name == QLatin1String("key")) {
                const QString key = reader.readElementText();
                if (blkxDepth < 0 && !sawBlkx && key == QLatin1String("blkx"))
                    blkxNext = true;
                else if (blkxDepth >= 0 && depth == blkxDepth + 1 && key == QLatin1String("Data"))
                    dataNext = true;
                continue;
            }
            ++depth;
            if (blkxNext) {
                blkxNext = false;
                if (name != QLatin1String("array")) {
                    *why = QStringLiteral("the DMG property list's blkx is not an array");
                    return false;
                }
                blkxDepth = depth;
                sawBlkx = true;
                continue;
            }
            if (dataNext) {
                dataNext = false;
                if (name != QLatin1String("data")) {
                    *why = QStringLiteral("a blkx entry's Data is not base64 data");
                    return false;
                }
                QByteArray text = reader.readElementText().toLatin1();
                --depth;
                text.replace(' ', "").replace('\t', "").replace('\n', "").replace('\r', "");
                const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
                if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
                    *why = QStringLiteral("bad base64 in blkx entry %1").arg(blocks.size() + 1);
                    return false;
                }
                blocks.append(decoded.decoded);
                continue;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == blkxDepth)
                blkxDepth = -1;
            --depth;
        }
    }
    if (reader.hasError()) {
        *why = QStringLiteral("malformed DMG property list: %1").arg(reader.errorString());
        return false;
    }
    if (!sawBlkx) {
        *why = QStringLiteral("the DMG property list has no blkx array");
        return false;
    }
    return true;
}

bool parseMishBlock(const QByteArray& mish, qint64 dataForkOffset, qint64 dataLimit, QVector<DmgChunk>& chunks,
                    QString* why)
{
    if (mish.size() < MishHeaderBytes || std::memcmp(mish.constData(), "mish", 4) != 0) {
        *why = QStringLiteral("a blkx entry is not a mish block");
        return false;
    }
    const uchar* d = bytes(mish);
    const quint64 firstSector = be64(d + 8);
    const quint64 declaredSectors = be64(d + 16);
    const quint64 dataOffset = be64(d + 24);
    const quint32 count = be32(d + 200);
    if (count > quint32((mish.size() - MishHeaderBytes) / MishChunkBytes)) {
        *why = QStringLiteral("a mish block declares %1 chunks but holds %2").arg(count).arg((mish.size() - MishHeaderBytes) / MishChunkBytes);
        return false;
    }
    if (firstSector > quint64(MaxDiskSectors)
        || declaredSectors > quint64(MaxDiskSectors) - firstSector
        || dataOffset > quint64(dataLimit)) {
        *why = QStringLiteral("a mish block starts at sector %1, data offset %2: out of range").arg(firstSector).arg(dataOffset);
        return false;
    }
    // The block's sectors as its chunk table describes them: a block declaring more than its
    // table holds would have the disk padded with zeros nobody stored.
    quint64 tableEnd = 0;
    for (quint32 i = 0; i < count; ++i) {
        const uchar* c = d + MishHeaderBytes + i * MishChunkBytes;
        const quint32 type = be32(c);
        if (type == Terminator)
            break;
        if (type == Comment)
            continue;
        const quint64 sector = be64(c + 8);
        const quint64 sectors = be64(c + 16);
        const quint64 offset = be64(c + 24);
        const quint64 length = be64(c + 32);
        const QString where = QStringLiteral("DMG chunk %1 of a mish block: ").arg(i + 1);
        if (type == Lzfse || type == Lzma) {
            *why = where + QStringLiteral("%1 compression is not supported").arg(type == Lzfse ? QStringLiteral("LZFSE") : QStringLiteral("LZMA"));
            return false;
        }
        if (type != ZeroFill && type != Ignore && !storesData(type)) {
            *why = where + QStringLiteral("unknown chunk type 0x%1").arg(type, 8, 16, QLatin1Char('0'));
            return false;
        }
        if (sectors == 0)
            continue;
        if (sector > quint64(MaxDiskSectors) - firstSector || sectors > quint64(MaxDiskSectors) - firstSector - sector) {
            *why = where + QStringLiteral("sectors %1 + %2 out of range").arg(sector).arg(sectors);
            return false;
        }
        tableEnd = std::max(tableEnd, sector + sectors);
        DmgChunk chunk;
        chunk.type = type;
        chunk.firstSector = qint64(firstSector + sector);
        chunk.sectorCount = qint64(sectors);
        if (storesData(type)) {
            const quint64 start = quint64(dataForkOffset) + dataOffset;
            if (start > quint64(dataLimit) || offset > quint64(dataLimit) - start || length > quint64(dataLimit) - start - offset) {
                *why = where + QStringLiteral("%1 bytes at %2 lie past the end of the data").arg(length).arg(offset);
                return false;
            }
            chunk.fileOffset = qint64(start + offset);
            chunk.fileLength = qint64(length);
            if (type == Raw) {
                if (length < sectors * SectorBytes) {
                    *why = where + QStringLiteral("a raw chunk of %1 sectors stores only %2 bytes").arg(sectors).arg(length);
                    return false;
                }
            } else if (sectors * SectorBytes > quint64(MaxChunkBytes) || length > quint64(MaxChunkBytes)) {
                *why = where + QStringLiteral("a compressed chunk of %1 sectors (%2 bytes stored) is too large").arg(sectors).arg(length);
                return false;
            }
        }
        chunks.append(chunk);
    }
    if (tableEnd != declaredSectors) {
        *why = QStringLiteral("a mish block declares %1 sectors, its chunk table describes %2")
                   .arg(declaredSectors)
                   .arg(tableEnd);
        return false;
    }
    return true;
}

std::unique_ptr<UserData> openDmg(std::unique_ptr<ImageFile> file, QString* why)
{
    const qint64 size = file->size();
    uchar koly[TrailerBytes];
    if (size < TrailerBytes || !file->readAt(size - TrailerBytes, koly, TrailerBytes) || std::memcmp(koly, "koly", 4) != 0) {
        *why = QStringLiteral("no UDIF trailer");
        return nullptr;
    }
    const qint64 dataLimit = size - TrailerBytes;
    if (be32(koly + 8) != quint32(TrailerBytes)) {
        *why = QStringLiteral("the UDIF trailer declares a header size of %1").arg(be32(koly + 8));
        return nullptr;
    }
    const quint64 dataForkOffset = be64(koly + 24);
    const quint64 dataForkLength = be64(koly + 32);
    const quint64 xmlOffset = be64(koly + 216);
    const quint64 xmlLength = be64(koly + 224);
    const quint64 sectorCount = be64(koly + 492);
    if (dataForkOffset > quint64(dataLimit)) {
        *why = QStringLiteral("the UDIF data fork offset %1 lies past the end").arg(dataForkOffset);
        return nullptr;
    }
    if (dataForkLength > quint64(dataLimit) - dataForkOffset) {
        *why = QStringLiteral("the UDIF data fork (%1 bytes at %2) runs past the end of the file")
                   .arg(dataForkLength)
                   .arg(dataForkOffset);
        return nullptr;
    }
    if (xmlLength == 0 || xmlOffset > quint64(dataLimit) || xmlLength > quint64(dataLimit) - xmlOffset) {
        *why = QStringLiteral("the UDIF property list (%1 bytes at %2) lies outside the file; only images with an XML property list are read")
                   .arg(xmlLength)
                   .arg(xmlOffset);
        return nullptr;
    }
    if (xmlLength > quint64(MaxPropertyListBytes)) {
        *why = QStringLiteral("the UDIF property list of %1 bytes is too large").arg(xmlLength);
        return nullptr;
    }
    if (sectorCount > quint64(MaxDiskSectors)) {
        *why = QStringLiteral("the UDIF disk of %1 sectors is too large").arg(sectorCount);
        return nullptr;
    }
    const QByteArray xml = file->readBytes(qint64(xmlOffset), qint64(xmlLength), MaxPropertyListBytes);
    if (xml.isEmpty()) {
        *why = QStringLiteral("read error in the UDIF property list");
        return nullptr;
    }
    QVector<QByteArray> blocks;
    if (!parseDmgPropertyList(xml, blocks, why))
        return nullptr;
    QVector<DmgChunk> chunks;
    for (const QByteArray& block : blocks) {
        if (!parseMishBlock(block, qint64(dataForkOffset), dataLimit, chunks, why))
            return nullptr;
    }
    std::sort(chunks.begin(), chunks.end(), [](const DmgChunk& a, const DmgChunk& b) { return a.firstSector < b.firstSector; });
    qint64 end = 0;
    for (const DmgChunk& chunk : chunks) {
        if (chunk.firstSector < end) {
            *why = QStringLiteral("DMG chunks overlap at sector %1").arg(chunk.firstSector);
            return nullptr;
        }
        end = chunk.firstSector + chunk.sectorCount;
    }
    const qint64 sectors = sectorCount ? qint64(sectorCount) : end;
    if (end > sectors) {
        *why = QStringLiteral("DMG chunks reach sector %1, past the disk's %2 sectors").arg(end).arg(sectors);
        return nullptr;
    }
    if (end < sectors) {
        *why = QStringLiteral("the UDIF trailer declares %1 sectors, the chunk tables describe %2")
                   .arg(sectors)
                   .arg(end);
        return nullptr;
    }
    if (sectors == 0) {
        *why = QStringLiteral("the DMG disk is empty");
        return nullptr;
    }
    return std::unique_ptr<UserData>(new DmgDiskData(std::move(file), std::move(chunks), sectors));
}

} // namespace morvane
