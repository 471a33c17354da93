#include "morvane/nrgimage.h"

#include <QtCore/QMap>

#include <cstring>

namespace morvane {

namespace {

const qint64 MaxChunkBytes = 4 * 1024 * 1024;
const int MaxChunks = 4096;

struct Footer {
    bool v2 = false;
    qint64 firstChunk = -1;
    qint64 footerStart = -1;
};

bool readFooter(ImageFile& file, Footer& footer)
{
    const qint64 size = file.size();
    uchar tail[12];
    if (size >= 12 && file.readAt(size - 12, tail, 12) && std::memcmp(tail, "NER5", 4) == 0) {
        footer.v2 = true;
        const quint64 offset = be64(tail + 4);
        footer.firstChunk = offset > quint64(size) ? -1 : qint64(offset);
        footer.footerStart = size - 12;
        return true;
    }
    if (size >= 8 && file.readAt(size - 8, tail, 8) && std::memcmp(tail, "NERO", 4) == 0) {
        footer.v2 = false;
        footer.firstChunk = be32(tail + 4);
        footer.footerStart = size - 8;
        return true;
    }
    return false;
}

struct ModeCode {
    int code;
    int sectorSize;
    bool audio;
};

// Track mode codes of DAO and ETN entries.
const ModeCode ModeCodes[] = {
    {0x00, 2048, false}, {0x02, 2048, false}, {0x03, 2336, false}, {0x05, 2352, false}, {0x06, 2352, false},
    {0x07, 2352, true},  {0x0F, 2448, false}, {0x10, 2448, true},  {0x11, 2448, false},
};

int fromBcd(uchar value)
{
    return (value >> 4) * 10 + (value & 0x0F);
}

const ModeCode* findMode(int code)
{
    for (const ModeCode& m : ModeCodes) {
        if (m.code == code)
            return &m;
    }
    return nullptr;
}

} // namespace

NrgProbe probeNrg(ImageFile& file)
{
    Footer footer;
    return readFooter(file, footer) ? NrgProbe::Nrg : NrgProbe::NotNrg;
}

bool nrgDataTrack(ImageFile& file, TrackLayout& track, QString* why)
{
    Footer footer;
    if (!readFooter(file, footer)) {
        *why = QStringLiteral("no NRG footer");
        return false;
    }
    if (footer.firstChunk < 0 || footer.firstChunk > footer.footerStart) {
        *why = QStringLiteral("the NRG footer points outside the file");
        return false;
    }
    const qint64 dataEnd = footer.firstChunk;
    qint64 at = footer.firstChunk;
    bool sawTrack = false;
    QMap<int, qint64> cueIndex1;
    for (int chunks = 0; at < footer.footerStart; ++chunks) {
        if (chunks >= MaxChunks) {
            *why = QStringLiteral("more than %1 NRG chunks").arg(MaxChunks);
            return false;
        }
        uchar head[8];
        if (footer.footerStart - at < 8 || !file.readAt(at, head, 8)) {
            *why = QStringLiteral("truncated NRG chunk header at byte %1").arg(at);
            return false;
        }
        const QByteArray id = QByteArray(reinterpret_cast<const char*>(head), 4);
        const qint64 length = be32(head + 4);
        if (length > footer.footerStart - at - 8) {
            *why = QStringLiteral("NRG chunk %1 at byte %2 (%3 bytes) runs past the footer")
                       .arg(QString::fromLatin1(id.toHex()))
                       .arg(at)
                       .arg(length);
            return false;
        }
        const qint64 body = at + 8;
        at = body + length;
        if (id == "END!")
            break;
        const bool dao = id == "DAOI" || id == "DAOX";
        const bool etn = id == "ETNF" || id == "ETN2";
        const bool cue = id == "CUES" || id == "CUEX";
        if (!dao && !etn && !cue)
            continue;
        if (length > MaxChunkBytes) {
            *why = QStringLiteral("NRG chunk %1 of %2 bytes is too large").arg(QString::fromLatin1(id)).arg(length);
            return false;
        }
        const QByteArray data = file.readBytes(body, length, MaxChunkBytes);
        if (data.size() != length) {
            *why = QStringLiteral("read error in NRG chunk %1").arg(QString::fromLatin1(id));
            return false;
        }
        const uchar* d = bytes(data);
        if (cue) {
            if (length % 8 != 0) {
                *why = QStringLiteral("NRG chunk %1 of %2 bytes is not a whole number of entries").arg(QString::fromLatin1(id)).arg(length);
                return false;
            }
            // The disc address of each track's index 1, for the DAO chunk that follows.
            cueIndex1.clear();
            for (qint64 e = 0; e < length; e += 8) {
                const uchar* p = d + e;
                const int track = fromBcd(p[1]);
                if (fromBcd(p[2]) != 1 || track < 1 || track > 99)
                    continue;
                const qint64 lba = id == "CUEX" ? qint64(qint32(be32(p + 4))) : (qint64(p[5]) * 60 + p[6]) * 75 + p[7] - 150;
                cueIndex1.insert(track, lba);
            }
            continue;
        }
        struct Entry {
            qint64 start;
            qint64 end;
            int sectorSize;
            int mode;
            qint64 lba = -1;
        };
        QVector<Entry> entries;
        if (dao) {
            const bool wide = id == "DAOX";
            const int entrySize = wide ? 42 : 30;
            if (length < 22 || (length - 22) % entrySize != 0) {
                *why = QStringLiteral("NRG chunk %1 of %2 bytes is not a header and whole entries").arg(QString::fromLatin1(id)).arg(length);
                return false;
            }
            const int firstTrack = d[20];
            for (qint64 e = 22; e < length; e += entrySize) {
                const uchar* p = d + e;
                Entry entry;
                entry.lba = cueIndex1.value(firstTrack + int((e - 22) / entrySize), -1);
                entry.sectorSize = be16(p + 12);
                entry.mode = p[14];
                // Index 0 (pregap) at +18; the track proper runs from index 1 to its end.
                const quint64 start = wide ? be64(p + 26) : be32(p + 22);
                const quint64 end = wide ? be64(p + 34) : be32(p + 26);
                if (start > quint64(dataEnd) || end > quint64(dataEnd) || end < start) {
                    *why = QStringLiteral("NRG %1 track %2 (bytes %3 to %4) lies outside the image data (%5 bytes)")
                               .arg(QString::fromLatin1(id))
                               .arg((e - 22) / entrySize + 1)
                               .arg(start)
                               .arg(end)
                               .arg(dataEnd);
                    return false;
                }
                entry.start = qint64(start);
                entry.end = qint64(end);
                entries.append(entry);
            }
        } else {
            const bool wide = id == "ETN2";
            const int entrySize = wide ? 32 : 20;
            if (length % entrySize != 0) {
                *why = QStringLiteral("NRG chunk %1 of %2 bytes is not a whole number of entries").arg(QString::fromLatin1(id)).arg(length);
                return false;
            }
            for (qint64 e = 0; e < length; e += entrySize) {
                const uchar* p = d + e;
                const quint64 start = wide ? be64(p) : be32(p);
                const quint64 size = wide ? be64(p + 8) : be32(p + 4);
                Entry entry;
                entry.mode = p[wide ? 19 : 11];
                entry.lba = qint32(be32(p + (wide ? 20 : 12)));
                const ModeCode* mode = findMode(entry.mode);
                entry.sectorSize = mode ? mode->sectorSize : 0;
                if (start > quint64(dataEnd) || size > quint64(dataEnd) - start) {
                    *why = QStringLiteral("NRG %1 track %2 (%3 bytes at %4) lies outside the image data (%5 bytes)")
                               .arg(QString::fromLatin1(id))
                               .arg(e / entrySize + 1)
                               .arg(size)
                               .arg(start)
                               .arg(dataEnd);
                    return false;
                }
                entry.start = qint64(start);
                entry.end = qint64(start + size);
                entries.append(entry);
            }
        }
        for (int i = 0; i < entries.size(); ++i) {
            const Entry& entry = entries[i];
            sawTrack = true;
            const ModeCode* mode = findMode(entry.mode);
            if (mode && mode->audio)
                continue;
            if (!mode && entry.sectorSize != 2048 && entry.sectorSize != 2336 && entry.sectorSize != 2352
                && entry.sectorSize != 2448) {
                *why = QStringLiteral("NRG track %1 has the unknown mode 0x%2").arg(i + 1).arg(entry.mode, 0, 16);
                return false;
            }
            if (entry.sectorSize <= 0) {
                *why = QStringLiteral("NRG track %1 has no sector size").arg(i + 1);
                return false;
            }
            track = TrackLayout();
            track.fileOffset = entry.start;
            track.sectorStride = entry.sectorSize;
            track.sectorCount = (entry.end - entry.start) / entry.sectorSize;
            track.firstLba = entry.lba;
            return true;
        }
    }
    *why = sawTrack ? QStringLiteral("the NRG image has no data track (audio only)")
                    : QStringLiteral("the NRG image has no DAO or track-at-once chunk");
    return false;
}

} // namespace morvane
