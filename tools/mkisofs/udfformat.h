#ifndef QUIB_TOOLS_MKISOFS_UDFFORMAT_H
#define QUIB_TOOLS_MKISOFS_UDFFORMAT_H

// UDF 1.02 structures (ECMA-167 with the OSTA profile) for a read-only volume: the volume
// descriptor sequences, the integrity descriptor, the anchors, the file set descriptor, file
// entries and file identifier descriptors. Descriptors inside the partition are addressed by
// blocks relative to its start; the others by absolute blocks.

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace quib::mkisofs::udf {

// Blocks of the volume descriptor sequences and the integrity sequence, below the anchor.
constexpr uint32_t kMainSequenceLba = 32;
constexpr uint32_t kReserveSequenceLba = 48;
constexpr uint32_t kSequenceBlocks = 16;
constexpr uint32_t kIntegrityLba = 64;
constexpr uint32_t kAnchorLba = 256;

// The largest extent one short allocation descriptor describes (a multiple of the block).
constexpr uint64_t kMaxExtentBytes = 0x3ffff800;
// The most allocation descriptors that fit into one File Entry block.
constexpr int kMaxExtentsPerEntry = (2048 - 176) / 8;

struct Volume {
    QString label;
    QByteArray volumeSetId;        // unique, 16 hex digits first
    int64_t time = 0;              // recording time, seconds since 1970
    uint32_t partitionLba = 0;
    uint32_t partitionBlocks = 0;
    uint32_t rootEntryBlock = 0;   // partition-relative
    uint64_t nextUniqueId = 0;
    uint32_t files = 0;
    uint32_t folders = 0;          // the root included
};

// 16 blocks starting at `lba`: primary volume, implementation use, partition, logical volume,
// unallocated space and terminating descriptors.
QByteArray volumeDescriptorSequence(const Volume& volume, uint32_t lba);
// 2 blocks at kIntegrityLba: the closed integrity descriptor and a terminator.
QByteArray integritySequence(const Volume& volume);
QByteArray anchor(uint32_t lba);
// 2 blocks at partition block 0: the file set descriptor and a terminator.
QByteArray fileSet(const Volume& volume);

struct Entry {
    bool folder = false;
    bool symlink = false;         // a symbolic link: the data is its path (symlinkPath)
    uint64_t bytes = 0;           // information length
    uint32_t links = 1;
    bool executable = false;
    int64_t mtime = 0;             // also the access time: reading the source must not change an image
    int64_t ctime = 0;
    uint64_t uniqueId = 0;
    uint32_t block = 0;           // where the entry lies (partition-relative)
    std::vector<std::pair<uint32_t, uint32_t>> extents;  // (bytes, partition-relative block)
};
// One block.
QByteArray fileEntry(const Entry& entry);

// The data of a symbolic link to `target` (local 8-bit bytes): path components of ECMA-167
// 4/14.16, a leading "/" as the root (type 2), "." (4) and ".." (3), every other name (5) in
// OSTA compressed Unicode; empty components are dropped.
QByteArray symlinkPath(const QByteArray& target);

// File characteristics of identifier descriptors.
constexpr uint8_t kCharDirectory = 0x02;
constexpr uint8_t kCharParent = 0x08;

inline uint32_t identifierLength(int idBytes)
{
    return (38 + uint32_t(idBytes) + 3) & ~3u;
}
// Appends a File Identifier Descriptor; `streamBlock` is the block of the folder data where
// the descriptor starts (its tag location).
void appendIdentifier(QByteArray& stream, uint8_t characteristics, const QByteArray& id,
                      uint32_t entryBlock, uint64_t uniqueId, uint32_t streamBlock);

} // namespace quib::mkisofs::udf

#endif
