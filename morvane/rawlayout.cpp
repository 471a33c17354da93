#include "morvane/rawlayout.h"

#include <cstring>

namespace morvane {

namespace {

const uchar SyncPattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// Sectors checked at the start of a raw track: the system area and the volume descriptor.
const qint64 ProbedSectors = 17;

// Sectors before LBA 0 on a CD: the lead-in pregap.
const qint64 PregapSectors = 150;

bool isRawStride(int stride)
{
    return stride == 2352 || stride == 2368 || stride == 2448;
}

} // namespace

bool hasSyncAt(ImageFile& file, qint64 offset)
{
    uchar head[12];
    return file.readAt(offset, head, sizeof head) && std::memcmp(head, SyncPattern, sizeof head) == 0;
}

namespace {

// A zero-filled pregap of 150 raw sectors of `stride` bytes, then the raw sector of LBA 0.
bool startsWithZeroPregap(ImageFile& file, int stride)
{
    const qint64 start = PregapSectors * stride;
    if (!hasSyncAt(file, start) || rawSectorAddress(file, start) != 0)
        return false;
    QByteArray first(stride, Qt::Uninitialized);
    return file.readAt(0, first.data(), stride) && first.count('\0') == stride;
}

} // namespace

bool resolveDataTrack(ImageFile& file, TrackLayout& track, QString* why)
{
    const int stride = track.sectorStride;
    if (stride != 2048 && stride != 2336 && !isRawStride(stride)) {
        *why = QStringLiteral("unsupported sector size %1").arg(stride);
        return false;
    }
    if (track.sectorCount <= 0) {
        *why = QStringLiteral("the data track has no sectors");
        return false;
    }
    // sectorCount * stride cannot overflow once sectorCount is below the file size.
    if (track.sectorCount > file.size() || !file.contains(track.fileOffset, track.sectorCount * stride)) {
        *why = QStringLiteral("the data track (%1 sectors of %2 bytes at byte %3) runs past the end of the file (%4 bytes)")
                   .arg(track.sectorCount)
                   .arg(stride)
                   .arg(track.fileOffset)
                   .arg(file.size());
        return false;
    }
    if (stride == 2048) {
        track.payloadOffset = 0;
        return true;
    }
    if (stride == 2336) {
        track.payloadOffset = 8;
        return true;
    }
    int mode = 0;
    const qint64 probed = qMin(ProbedSectors, track.sectorCount);
    for (qint64 i = 0; i < probed; ++i) {
        uchar head[16];
        const qint64 at = track.fileOffset + i * stride;
        if (!file.readAt(at, head, sizeof head) || std::memcmp(head, SyncPattern, 12) != 0) {
            *why = QStringLiteral("raw sector %1 of the data track has no sync pattern").arg(i);
            return false;
        }
        const int sectorMode = head[15];
        if (sectorMode > 2) {
            *why = QStringLiteral("raw sector %1 of the data track has the invalid mode byte 0x%2")
                       .arg(i)
                       .arg(sectorMode, 2, 16, QLatin1Char('0'));
            return false;
        }
        if (mode == 0)
            mode = sectorMode;
    }
    if (mode == 0) {
        *why = QStringLiteral("the data track starts with mode 0 (empty) sectors only");
        return false;
    }
    track.payloadOffset = mode == 1 ? 16 : 24;
    return true;
}

bool detectRawLayout(ImageFile& file, bool allowPlain, TrackLayout& track, QString* why)
{
    const qint64 size = file.size();
    track = TrackLayout();
    if (size <= 0) {
        *why = QStringLiteral("the image file is empty");
        return false;
    }
    // Raw sectors: the data starts at the sector whose header carries LBA 0. Writers that keep the
    // lead-in pregap put its 150 sectors first, as raw sectors with their addresses or as zeros.
    int stride = 0;
    qint64 start = 0;
    qint64 firstLba = 0;
    if (hasSyncAt(file, 0)) {
        if (size < 2 * 2352 || hasSyncAt(file, 2352))
            stride = 2352;
        else if (hasSyncAt(file, 2448))
            stride = 2448;
        if (stride == 0) {
            *why = QStringLiteral("a sync pattern at the start but no raw sector stride (2352 or 2448) fits");
            return false;
        }
        const qint64 address = rawSectorAddress(file, 0);
        if (address < -1 && address >= -PregapSectors) {
            start = -address * stride;
            if (rawSectorAddress(file, start) != 0) {
                *why = QStringLiteral("the raw image starts at LBA %1 but its sector %2 does not carry LBA 0").arg(address).arg(-address);
                return false;
            }
        }
        firstLba = address > 0 ? address : 0;
    } else {
        for (const int s : {2352, 2448}) {
            if (startsWithZeroPregap(file, s)) {
                stride = s;
                start = PregapSectors * s;
                break;
            }
        }
    }
    if (stride != 0) {
        track.fileOffset = start;
        track.sectorStride = stride;
        track.sectorCount = (size - start) / stride;
        track.firstLba = firstLba;
        return resolveDataTrack(file, track, why);
    }
    uchar id[5];
    const qint64 mode2Descriptor = 16 * 2336 + 8 + 1;
    if (file.readAt(mode2Descriptor, id, sizeof id) && std::memcmp(id, "CD001", 5) == 0) {
        track.sectorStride = 2336;
        track.sectorCount = size / 2336;
        return resolveDataTrack(file, track, why);
    }
    if (allowPlain && size % 2048 == 0) {
        track.sectorStride = 2048;
        track.sectorCount = size / 2048;
        return resolveDataTrack(file, track, why);
    }
    *why = allowPlain ? QStringLiteral("no sector layout recognised (no sync pattern, size %1 not a multiple of 2048)").arg(size)
                      : QStringLiteral("no sector layout recognised (no sync pattern)");
    return false;
}

qint64 rawSectorAddress(ImageFile& file, qint64 offset)
{
    uchar head[16];
    if (!file.readAt(offset, head, sizeof head) || std::memcmp(head, SyncPattern, 12) != 0)
        return -1;
    int msf[3];
    for (int i = 0; i < 3; ++i) {
        const int high = head[12 + i] >> 4;
        const int low = head[12 + i] & 0x0F;
        if (high > 9 || low > 9)
            return -1;
        msf[i] = high * 10 + low;
    }
    return (qint64(msf[0]) * 60 + msf[1]) * 75 + msf[2] - 150;
}

} // namespace morvane
