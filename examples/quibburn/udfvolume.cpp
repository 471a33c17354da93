#include "udfvolume.h"

#include <QtCore/QByteArray>

#include <vector>

namespace {

constexpr int kSectorBytes = 2048;
constexpr int kAnchorSector = 256;
// Sectors looked at: the volume recognition sequence and a volume descriptor sequence.
constexpr int kMaxRecognitionSectors = 64;
constexpr int kMaxSequenceSectors = 64;

quint16 le16(const uchar* p) { return quint16(p[0] | (p[1] << 8)); }
quint32 le32(const uchar* p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

// Sector `sector` of the image's user data; empty when it cannot be read in full.
QByteArray readSector(IDataSource* source, quint32 sector)
{
    const qint64 offset = qint64(sector) * kSectorBytes;
    if (offset > 0x7FFFFFFF - kSectorBytes || source->Seek(int(offset), 0) != offset)
        return QByteArray();
    QByteArray bytes(kSectorBytes, '\0');
    for (int done = 0; done < kSectorBytes;) {
        const int count = source->Read(bytes.data() + done, kSectorBytes - done);
        if (count <= 0)
            return QByteArray();
        done += count;
    }
    return bytes;
}

// The descriptor tag's identifier (ECMA-167 3/7.2), or -1 when its checksum is wrong.
int tagIdentifier(const QByteArray& sector)
{
    const uchar* d = reinterpret_cast<const uchar*>(sector.constData());
    quint8 sum = 0;
    for (int i = 0; i < 16; ++i) {
        if (i != 4)
            sum = quint8(sum + d[i]);
    }
    return sum == d[4] && d[5] == 0 ? le16(d) : -1;
}

// An OSTA CS0 dstring of `length` bytes (its used length in the last byte).
QString dstring(const QByteArray& sector, int offset, int length)
{
    const uchar* p = reinterpret_cast<const uchar*>(sector.constData()) + offset;
    const int used = p[length - 1];
    if (used < 2 || used >= length)
        return QString();
    QString text;
    if (p[0] == 8) {
        for (int i = 1; i < used; ++i)
            text += QChar(ushort(p[i]));
    } else if (p[0] == 16) {
        for (int i = 1; i + 1 < used; i += 2)
            text += QChar(ushort((p[i] << 8) | p[i + 1]));
    }
    return text;
}

std::optional<UdfVolume> readVolume(IDataSource* source)
{
    UdfVolume volume;
    for (int sector = 16; sector < 16 + kMaxRecognitionSectors; ++sector) {
        const QByteArray bytes = readSector(source, quint32(sector));
        if (bytes.isEmpty())
            return std::nullopt;
        const QByteArray identifier = bytes.mid(1, 5);
        if (identifier == "NSR02" || identifier == "NSR03")
            volume.standard = QString::fromLatin1(identifier);
        else if (identifier == "TEA01" || (identifier != "BEA01" && identifier != "CD001"
                                           && identifier != "BOOT2" && identifier != "CDW02"))
            break;
    }
    if (volume.standard.isEmpty())
        return std::nullopt;

    const QByteArray anchor = readSector(source, kAnchorSector);
    if (anchor.isEmpty() || tagIdentifier(anchor) != 2)
        return std::nullopt;
    const uchar* a = reinterpret_cast<const uchar*>(anchor.constData());
    const quint32 length = le32(a + 16) / kSectorBytes;
    const quint32 first = le32(a + 20);
    QString primaryLabel;
    bool logical = false;
    for (quint32 i = 0; i < length && i < quint32(kMaxSequenceSectors); ++i) {
        const QByteArray bytes = readSector(source, first + i);
        const int tag = bytes.isEmpty() ? -1 : tagIdentifier(bytes);
        if (tag == 1 && primaryLabel.isNull())
            primaryLabel = dstring(bytes, 24, 32);
        else if (tag == 6 && !logical) {
            volume.label = dstring(bytes, 84, 128);
            logical = true;
        } else if (tag == 8 || tag < 0)
            break;
    }
    if (!logical && primaryLabel.isNull())
        return std::nullopt;
    if (!logical)
        volume.label = primaryLabel;
    return volume;
}

} // namespace

std::optional<UdfVolume> ReadUdfVolume(IDataSource* source)
{
    const qint64 position = source->Tell();
    std::optional<UdfVolume> volume = readVolume(source);
    if (position >= 0 && position <= 0x7FFFFFFF)
        source->Seek(int(position), 0);
    return volume;
}
