#ifndef QUIB_TOOLS_MKISOFS_ISOFORMAT_H
#define QUIB_TOOLS_MKISOFS_ISOFORMAT_H

// ECMA-119 structures (volume descriptors, directory records, path tables) and the System
// Use entries of SUSP and Rock Ridge (RRIP 1.10/1.12) that carry the real names, attributes,
// symbolic links and the links of relocated folders.

#include <QtCore/QByteArray>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace quib::mkisofs {

constexpr uint32_t kBlockBytes = 2048;

// ECMA-119 file flags.
constexpr uint8_t kFlagHidden = 0x01;
constexpr uint8_t kFlagDirectory = 0x02;
constexpr uint8_t kFlagMultiExtent = 0x80;

// The length of a directory record without its System Use field.
inline int recordBaseLength(int idLength)
{
    return 33 + idLength + (idLength % 2 == 0 ? 1 : 0);
}

// A directory record (at most 255 bytes; the caller keeps within that). `time` in seconds
// since 1970, written as UTC.
QByteArray directoryRecord(uint32_t extent, uint32_t length, int64_t time, uint8_t flags,
                           const QByteArray& id, const QByteArray& systemUse);

// Appends one path-table record (the root's identifier is a single 0 byte).
void appendPathTableRecord(QByteArray& table, const QByteArray& id, uint32_t extent,
                           uint32_t parentNumber, bool bigEndian);
inline int pathTableRecordLength(int idLength)
{
    return 8 + idLength + (idLength % 2);
}

// The fields of a primary (ECMA-119) or supplementary (Joliet, UCS-2) volume descriptor.
struct VolumeFields {
    bool joliet = false;
    QByteArray systemId;      // already in the descriptor's character set, unpadded
    QByteArray volumeId;
    QByteArray volumeSetId;
    QByteArray applicationId;
    uint32_t volumeBlocks = 0;
    uint32_t pathTableBytes = 0;
    uint32_t pathTableL = 0;
    uint32_t pathTableM = 0;
    QByteArray rootRecord;    // 34 bytes
    int64_t time = 0;
};
QByteArray volumeDescriptor(const VolumeFields& fields);
QByteArray volumeSetTerminator();
// A volume structure descriptor of ECMA-167 ("BEA01", "NSR02", "TEA01").
QByteArray volumeStructureDescriptor(const char* identifier);

// SUSP and Rock Ridge entries.
QByteArray entrySP();
QByteArray entryER();
QByteArray entryCE(uint32_t block, uint32_t offset, uint32_t length);
QByteArray entryPX(uint32_t mode, uint32_t links);
QByteArray entryTF(int64_t modified, int64_t changed);
void appendEntriesNM(std::vector<QByteArray>& entries, const QByteArray& name);
// The SL entries of a symbolic link to `target` (bytes as the link holds them): "/" starts
// at the root, "." and ".." are their own components, empty components are dropped; a
// component too long for one entry continues in the next.
void appendEntriesSL(std::vector<QByteArray>& entries, const QByteArray& target);
QByteArray entryCL(uint32_t childLba);
QByteArray entryPL(uint32_t parentLba);
QByteArray entryRE();
constexpr int kEntryCELength = 28;

// Where a continuation area of `length` bytes (at most one block) lies: (block, offset).
using PlaceContinuation = std::function<std::pair<uint32_t, uint32_t>(uint32_t length)>;

struct SystemUse {
    QByteArray inlined;              // for the record itself; ends with a CE entry when
                                     // `areas` is not empty
    std::vector<QByteArray> areas;   // continuation areas in order, each within one block;
                                     // all but the last end with a CE entry to the next
    std::vector<std::pair<uint32_t, uint32_t>> places;  // (block, offset) of each area
};
// Keeps the entries in order: as many as fit into the record's `budget` bytes (of a name
// that does not fit whole, the part that fits, its NM entry marked CONTINUE), the rest in
// continuation areas that `place` locates, announced by CE entries.
SystemUse splitSystemUse(const std::vector<QByteArray>& entries, int budget,
                         const PlaceContinuation& place);

} // namespace quib::mkisofs

#endif
