#ifndef QUIB_TOOLS_BLUVIST_UDFIMAGE_H
#define QUIB_TOOLS_BLUVIST_UDFIMAGE_H

// The layout of a UDF 2.50 image of a folder in the BD-ROM form (a read-only physical
// partition holding a metadata partition, 2048-byte blocks), planned in full before a byte is
// written, and the rendering of its descriptors.
//
// Sector map (one sector = one block = 2048 bytes):
//   0..15      system area, zeros
//   16..18     volume recognition sequence: BEA01, NSR03, TEA01
//   32..47     main volume descriptor sequence: PVD, IUVD, PD, LVD, USD, TD
//   48..63     reserve volume descriptor sequence: the same descriptors
//   64..65     logical volume integrity descriptor (closed), TD
//   256        anchor volume descriptor pointer
//   288..      the physical partition; its blocks, relative to its start:
//                0         metadata file entry (file type 250)
//                1         metadata mirror file entry (file type 251)
//                32        the mirror copy of the metadata partition, M blocks (a multiple
//                          of 32)
//                32+M      the metadata partition: FSD, TD, then for every entry in
//                          pre-order its extended file entry, followed for a folder by its
//                          file identifier descriptors
//                32+2M     file data in pre-order, each file from a block boundary (and the
//                          path components of a link too long to sit in its entry)
//   last       anchor volume descriptor pointer (the sector after the partition, which ends
//              with the last block of file data)
//
// Nothing but the end anchor follows the file data: readers that measure the volume from the
// last extent they know (7-Zip) find the anchor right there, not a mirror they never read.
// The metadata partition comes after its mirror so that this holds without file data too.

#include "tools/bluvist/sourcetree.h"
#include "tools/bluvist/udfformat.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <vector>

namespace quib::bluvist {

constexpr quint32 kMainVdsSector = 32;
constexpr quint32 kReserveVdsSector = 48;
constexpr quint32 kVdsSectors = 16;
constexpr quint32 kIntegritySector = 64;
constexpr quint32 kAnchorSector = 256;
constexpr quint32 kPartitionStart = 288;
constexpr quint32 kMetadataFileBlock = 0;
constexpr quint32 kMirrorFileBlock = 1;
constexpr quint32 kMirrorStart = 32;
// Allocation and alignment unit of the metadata partition, in blocks (one BD ECC cluster).
constexpr quint32 kMetadataUnit = 32;
constexpr quint16 kPhysicalPartition = 0;
constexpr quint16 kMetadataPartition = 1;

// Longest extent of one allocation descriptor: below 2^30 bytes, in whole blocks.
constexpr quint32 kMaxExtentBytes = 0x40000000u - kSectorSize;
// Extended file entry: 216 bytes of fields, then the allocation descriptors, in one block.
constexpr int kEntryFieldBytes = 216;
constexpr int kMaxLongAds = (kSectorSize - kEntryFieldBytes) / 16;
// Largest file one extended file entry can describe.
constexpr qint64 kMaxFileBytes = qint64(kMaxLongAds) * kMaxExtentBytes;
// Longest file identifier: 255 bytes of CS0, the compression identifier included.
constexpr int kMaxNameBytes = 255;

// Where an entry of the source tree lands.
struct PlannedEntry {
    quint32 entryBlock = 0;      // metadata-partition block of its extended file entry
    quint32 dataBlock = 0;       // folders: metadata-partition block of the identifiers;
                                 // files and links: physical-partition block of the data
                                 // (0: empty, or a link's components inside its entry)
    quint32 identifierBytes = 0; // folders: bytes of file identifier descriptors
    quint64 uniqueId = 0;        // 0 for the root, 16 and up for the others
    quint16 linkCount = 1;       // folders: 1 + subfolders
    QByteArray cs0Name;          // the file identifier (empty for the root)
    QByteArray linkComponents;   // links: the target's path components
};

// Path components up to this length sit in the link's entry, longer ones in a data extent.
constexpr int kMaxInlineBytes = kSectorSize - kEntryFieldBytes;

struct ImagePlan {
    std::vector<SourceNode> nodes; // nodes[0] is the root
    std::vector<PlannedEntry> entries; // one per node
    QString label;
    QDateTime recordingTime;
    quint32 metadataBlocks = 0;    // M
    quint32 metadataStartBlock = 0; // physical-partition block of the metadata partition
    quint32 dataStartBlock = 0;    // physical-partition block of the first file data
    quint32 partitionBlocks = 0;
    quint32 totalSectors = 0;
    quint64 nextUniqueId = 0;
    quint32 fileCount = 0;         // links included
    quint32 folderCount = 0;       // the root included

    qint64 imageBytes() const { return qint64(totalSectors) * kSectorSize; }
};

// Plans the image of `nodes` (as scanSourceTree lists them) with volume label `label` and the
// recording time `recordingTime` of the volume. False with a message in `error` when a name
// does not fit a file identifier, a name in a link's target does not fit a path component, a
// file is larger than kMaxFileBytes, or the image would pass 2^32 sectors.
bool planImage(std::vector<SourceNode> nodes, const QString& label,
               const QDateTime& recordingTime, ImagePlan* plan, QString* error);

// Sectors 0 .. kPartitionStart-1: volume recognition, both volume descriptor sequences,
// the integrity sequence and the first anchor.
QByteArray renderVolumeArea(const ImagePlan& plan);

// The anchor volume descriptor pointer recorded at `sector`: one block.
QByteArray renderAnchor(quint32 sector);

// The metadata file entry (`mirror` false) or the metadata mirror file entry: one block.
QByteArray renderMetadataFileEntry(const ImagePlan& plan, bool mirror);

// The first two blocks of the metadata partition: FSD and TD.
QByteArray renderFileSetDescriptors(const ImagePlan& plan);

// Entry `index` in the metadata partition: its extended file entry block and, for a folder,
// its file identifier descriptors padded to whole blocks. A link's entry holds its path
// components when they fit (kMaxInlineBytes), else it points at their data extent.
QByteArray renderEntry(const ImagePlan& plan, int index);

// Splits `bytes` into extents of at most `maxExtent` bytes: the lengths, all but the last a
// multiple of `maxExtent`. No extent for 0 bytes.
std::vector<quint32> splitExtents(quint64 bytes, quint32 maxExtent);

} // namespace quib::bluvist

#endif
