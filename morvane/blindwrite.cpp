#include "morvane/blindwrite.h"

#include "morvane/imagefile.h"

#include <cstring>

namespace morvane {

namespace {

const char Signature[] = "BWT5 STREAM SIGN";
const char Footer[] = "BWT5 STREAM FOOT";
const int SignatureSize = 16;
const int HeaderSize = 260;
const int BlockRecordSize = 52;
const int SessionRecordSize = 16;
const int DvdTrackEntrySize = 64;
const int CdTrackEntrySize = 72;
const quint32 MaxBlocks = 1000;
const quint32 MaxNameBytes = 4096;
const int MaxSessions = 99;

enum TrackType { NoTrack = 0, Audio = 1, Mode1 = 2, Mode2 = 3, Mode2Form1 = 4, Mode2Form2 = 5, Dvd = 6 };

bool isCdProfile(int profile)
{
    return profile >= 0x08 && profile <= 0x0A;
}

bool isStoredSectorSize(qint64 size)
{
    return size == 2048 || size == 2336 || size == 2352 || size == 2368 || size == 2448;
}

QString baseFileName(const QString& name)
{
    const int cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return name.mid(cut + 1);
}

// Reads the descriptor front to back; every read is checked against the end of the data before
// the footer.
class Cursor
{
public:
    Cursor(const QByteArray& data, int end) : m_data(bytes(data)), m_end(end) {}

    int position() const { return m_position; }
    bool failed() const { return m_failed; }
    const QString& what() const { return m_what; }

    bool skip(qint64 length, const char* what)
    {
        if (!fits(length, what))
            return false;
        m_position += int(length);
        return true;
    }
    const uchar* take(qint64 length, const char* what)
    {
        if (!fits(length, what))
            return nullptr;
        const uchar* at = m_data + m_position;
        m_position += int(length);
        return at;
    }
    QString takeUtf16(qint64 length, const char* what)
    {
        const uchar* at = take(length, what);
        if (!at)
            return QString();
        QString text;
        for (qint64 i = 0; i + 1 < length; i += 2) {
            const ushort c = le16(at + i);
            if (c == 0)
                break;
            text.append(QChar(c));
        }
        return text;
    }

private:
    bool fits(qint64 length, const char* what)
    {
        if (m_failed)
            return false;
        if (length < 0 || length > m_end - m_position) {
            m_failed = true;
            m_what = QStringLiteral("the %1 (%2 bytes at byte %3) runs past the end of the descriptor")
                         .arg(QLatin1String(what))
                         .arg(length)
                         .arg(m_position);
            return false;
        }
        return true;
    }

    const uchar* m_data;
    int m_end;
    int m_position = 0;
    bool m_failed = false;
    QString m_what;
};

} // namespace

bool isBlindWriteDescriptor(const QByteArray& head)
{
    return head.size() >= SignatureSize && std::memcmp(head.constData(), Signature, SignatureSize) == 0;
}

bool parseBlindWriteDescriptor(const QByteArray& data, BlindWriteDescriptor& descriptor, QString* why)
{
    descriptor = BlindWriteDescriptor();
    const int footerAt = data.size() - SignatureSize;
    if (data.size() < HeaderSize + SignatureSize || !isBlindWriteDescriptor(data)
        || std::memcmp(data.constData() + footerAt, Footer, SignatureSize) != 0) {
        *why = QStringLiteral("not a BlindWrite descriptor (signatures missing)");
        return false;
    }
    const uchar* d = bytes(data);
    descriptor.profile = le16(d + 48);
    const int sessions = le16(d + 50);
    if (sessions < 1 || sessions > MaxSessions) {
        *why = QStringLiteral("the descriptor declares %1 sessions").arg(sessions);
        return false;
    }
    const bool cd = isCdProfile(descriptor.profile);

    Cursor cursor(data, footerAt);
    cursor.skip(HeaderSize, "header");
    cursor.skip(le32(d + 240), "mode page 2A");
    cursor.skip(le32(d + 244), "unknown block");
    cursor.skip(le16(d + 96), "PMA block");
    cursor.skip(le16(d + 98), "ATIP block");
    cursor.skip(le16(d + 100), "CD-TEXT block");
    cursor.skip(le32(d + 104), "BCA block");
    cursor.skip(le32(d + 120), "DVD structures block");
    cursor.skip(cd ? le16(d + 102) : le32(d + 124), "disc information block");

    const uchar* count = cursor.take(8, "data-block table");
    if (!count) {
        *why = cursor.what();
        return false;
    }
    const quint32 blocks = le32(count);
    const quint32 pathBytes = le32(count + 4);
    if (blocks > MaxBlocks || pathBytes > MaxNameBytes) {
        *why = QStringLiteral("the data-block table declares %1 blocks and a %2-byte data path").arg(blocks).arg(pathBytes);
        return false;
    }
    descriptor.dataPath = cursor.takeUtf16(pathBytes, "data path");
    for (quint32 i = 0; i < blocks && !cursor.failed(); ++i) {
        const uchar* record = cursor.take(BlockRecordSize, "data-block record");
        if (!record)
            break;
        BlindWriteBlock block;
        block.type = le32(record);
        block.lengthBytes = le32(record + 4);
        block.fileOffset = le32(record + 24);
        block.firstLba = qint32(le32(record + 40));
        block.sectors = qint32(le32(record + 44));
        const quint32 nameBytes = le32(record + 48);
        if (nameBytes > MaxNameBytes) {
            *why = QStringLiteral("data block %1 declares a %2-byte file name").arg(i + 1).arg(nameBytes);
            return false;
        }
        block.fileName = baseFileName(cursor.takeUtf16(nameBytes, "data file name"));
        cursor.skip(4, "data-block record");
        if (cursor.failed())
            break;
        if (block.sectors <= 0 || block.lengthBytes % block.sectors != 0
            || !isStoredSectorSize(block.lengthBytes / block.sectors)) {
            *why = QStringLiteral("data block %1 (%2 bytes in %3 sectors) is not whole sectors of a known size")
                       .arg(i + 1)
                       .arg(block.lengthBytes)
                       .arg(block.sectors);
            return false;
        }
        if (block.fileName.isEmpty()) {
            *why = QStringLiteral("data block %1 names no data file").arg(i + 1);
            return false;
        }
        descriptor.blocks.append(block);
    }

    for (int s = 0; s < sessions && !cursor.failed(); ++s) {
        const uchar* session = cursor.take(SessionRecordSize, "session record");
        if (!session)
            break;
        const int entries = session[2];
        for (int e = 0; e < entries; ++e) {
            const uchar* entry = cursor.take(DvdTrackEntrySize, "track entry");
            if (!entry)
                break;
            const int type = entry[0];
            if (type != NoTrack && type != Dvd)
                cursor.skip(CdTrackEntrySize - DvdTrackEntrySize, "track entry");
            if (type == NoTrack || entry[12] >= 0xA0)
                continue;
            if (type > Dvd) {
                *why = QStringLiteral("track entry %1 of session %2 has the unknown type %3").arg(e + 1).arg(s + 1).arg(type);
                return false;
            }
            BlindWriteTrack track;
            track.type = type;
            track.point = entry[12];
            track.pregap = le32(entry + 22);
            track.firstLba = qint32(le32(entry + 42));
            track.sectors = qint32(le32(entry + 46));
            track.session = int(le32(entry + 58));
            if (track.session == 0)
                track.session = le16(session);
            descriptor.tracks.append(track);
        }
    }
    if (cursor.failed()) {
        *why = cursor.what();
        return false;
    }
    if (!cursor.skip(le32(d + 256), "DPM block") || !cursor.skip(4, "descriptor length")) {
        *why = cursor.what();
        return false;
    }
    if (descriptor.blocks.isEmpty()) {
        *why = QStringLiteral("the descriptor has no data blocks");
        return false;
    }
    return true;
}

bool blindWriteDataTrack(const BlindWriteDescriptor& descriptor, BlindWriteDataTrack& located, QString* why)
{
    const BlindWriteTrack* data = nullptr;
    for (const BlindWriteTrack& t : descriptor.tracks) {
        if (t.type != Audio) {
            data = &t;
            break;
        }
    }
    if (!data) {
        *why = descriptor.tracks.isEmpty() ? QStringLiteral("the descriptor has no tracks")
                                           : QStringLiteral("the descriptor has no data track (audio only)");
        return false;
    }
    if (data->type == Mode2Form2) {
        *why = QStringLiteral("track %1 is a Mode 2 Form 2 track, which holds no 2048-byte user data").arg(data->point);
        return false;
    }
    // A DVD track has no pregap, whatever its entry says.
    const qint64 pregap = data->type == Dvd ? 0 : data->pregap;
    if (data->sectors <= pregap) {
        *why = QStringLiteral("track %1 has no sectors after its pregap (%2 sectors, pregap %3)")
                   .arg(data->point)
                   .arg(data->sectors)
                   .arg(pregap);
        return false;
    }
    const qint64 first = data->firstLba + pregap;
    const qint64 end = data->firstLba + data->sectors;
    for (const BlindWriteBlock& block : descriptor.blocks) {
        if (first < block.firstLba || first >= block.firstLba + block.sectors)
            continue;
        if (block.type & 0x8000) {
            *why = QStringLiteral("data track %1 lies in data block of audio sectors").arg(data->point);
            return false;
        }
        if (end > block.firstLba + block.sectors) {
            *why = QStringLiteral("data track %1 (LBA %2 to %3) runs past its data block (LBA %4 to %5 in %6); a track "
                                  "split over several blocks or files is not supported")
                       .arg(data->point)
                       .arg(first)
                       .arg(end)
                       .arg(block.firstLba)
                       .arg(block.firstLba + block.sectors)
                       .arg(block.fileName);
            return false;
        }
        const int sectorSize = int(block.lengthBytes / block.sectors);
        located = BlindWriteDataTrack();
        located.layout.fileOffset = block.fileOffset + (first - block.firstLba) * sectorSize;
        located.layout.sectorCount = end - first;
        located.layout.sectorStride = sectorSize;
        located.firstLba = first;
        located.fileName = block.fileName;
        return true;
    }
    *why = QStringLiteral("no data block holds data track %1 (LBA %2)").arg(data->point).arg(first);
    return false;
}

bool namesSeveralDataFiles(const BlindWriteDescriptor& descriptor)
{
    for (const BlindWriteBlock& block : descriptor.blocks) {
        if (block.fileName.compare(descriptor.blocks.first().fileName, Qt::CaseInsensitive) != 0)
            return true;
    }
    return false;
}

bool blocksInsideDataFile(const BlindWriteDescriptor& descriptor, const QString& fileName, qint64 fileSize,
                          QString* why)
{
    const bool several = namesSeveralDataFiles(descriptor);
    for (int i = 0; i < descriptor.blocks.size(); ++i) {
        const BlindWriteBlock& block = descriptor.blocks[i];
        if (several && block.fileName.compare(fileName, Qt::CaseInsensitive) != 0)
            continue;
        if (block.fileOffset > fileSize || block.lengthBytes > fileSize - block.fileOffset) {
            *why = QStringLiteral("data block %1 (%2 bytes at byte %3 of %4) lies past the end of the data file (%5 bytes); "
                                  "the image is cut short")
                       .arg(i + 1)
                       .arg(block.lengthBytes)
                       .arg(block.fileOffset)
                       .arg(block.fileName)
                       .arg(fileSize);
            return false;
        }
    }
    return true;
}

} // namespace morvane
