#ifndef QUIB_MORVANE_DMGIMAGE_H
#define QUIB_MORVANE_DMGIMAGE_H

#include "morvane/imagefile.h"
#include "morvane/userdata.h"

#include <QtCore/QByteArray>
#include <QtCore/QVector>

#include <memory>

namespace morvane {

// True when the file ends with a UDIF "koly" trailer.
bool isDmg(ImageFile& file);

// The base64 "Data" blocks of the "blkx" array of a UDIF property list (XML, read with Qt's
// stream reader), decoded. Fails with the reason in `why` on malformed XML, a missing "blkx"
// array or bad base64.
bool parseDmgPropertyList(const QByteArray& xml, QVector<QByteArray>& blocks, QString* why);

// One run of 512-byte sectors of the decoded disk.
struct DmgChunk {
    quint32 type = 0;        // zero fill, raw, ignore, ADC, zlib, bzip2, LZFSE or LZMA
    qint64 firstSector = 0;  // on the disk
    qint64 sectorCount = 0;
    qint64 fileOffset = 0;   // of the stored data in the image file
    qint64 fileLength = 0;
};

// The chunk table of one "mish" block, appended to `chunks`; chunks past the terminator,
// comments and empty chunks are left out. `dataForkOffset` is the koly data fork offset and
// `dataLimit` bounds every stored range. Fails on a malformed block, an unknown chunk type, or a
// block whose declared sector count is not the extent its chunk table describes.
bool parseMishBlock(const QByteArray& mish, qint64 dataForkOffset, qint64 dataLimit, QVector<DmgChunk>& chunks,
                    QString* why);

// The whole decoded disk of a UDIF (DMG) image, or null with the reason in `why`. The sector
// count of the trailer must be the extent the chunk tables describe (or 0), and the data fork,
// the property list and every stored chunk must lie inside the file: a small file cannot declare
// a disk of zeros its tables do not describe. Gaps between described chunks read as zeros.
// A disk that holds an Apple partition map or a GPT, and not an ISO 9660 volume at its own start,
// is presented from the first partition that holds one (to the partition's end). Coded chunks
// are decoded ahead on worker threads while the disk is read in order.
std::unique_ptr<UserData> openDmg(std::unique_ptr<ImageFile> file, QString* why);

} // namespace morvane

#endif
