#ifndef QUIB_MORVANE_BLINDWRITE_H
#define QUIB_MORVANE_BLINDWRITE_H

#include "morvane/sectortrack.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVector>

namespace morvane {

// A BlindWrite 5/6 descriptor (B5T/B6T), little-endian throughout:
//   0    "BWT5 STREAM SIGN"
//   48   u16 profile (MMC profile of the medium: 0x08-0x0A CD, 0x10 and up DVD/BD)
//   50   u16 sessions
//   96   u16 PMA, ATIP, CD-TEXT and CD information lengths; 104 u32 BCA length;
//   120  u32 DVD structures length; 124 u32 DVD information length
//   240  u32 mode page 2A, unknown block, data-block table, session table and DPM lengths
//   260  the blocks of those lengths: mode page 2A, unknown, PMA, ATIP, CD-TEXT, BCA, DVD
//        structures, then the CD (for a CD profile) or DVD information block
//   then the data-block table: u32 count, u32 path length and the data path (UTF-16), and per
//        block 52 bytes (u32 type at 0, u32 length in bytes at 4, u32 file offset at 24, s32
//        first LBA at 40, s32 sectors at 44, u32 name length at 48), the file name (UTF-16) and
//        4 more bytes
//   then per session 16 bytes (u16 number, u8 entries, u8, s32 start, s32 end, u16 first and
//        last track) and its entries of 64 bytes (72 for CD tracks): u8 type at 0 (0 no track,
//        1 audio, 2 Mode 1, 3 Mode 2, 4 Mode 2 Form 1, 5 Mode 2 Form 2, 6 DVD), u8 point at 12,
//        u32 pregap at 22, s32 first LBA at 42 (pregap included), s32 sectors at 46 (pregap
//        included), u32 session at 58
//   then the DPM block, 4 bytes, and "BWT5 STREAM FOOT" at the very end.
// A block's sector size is its byte length over its sectors: 2352 bytes for raw CD sectors, 2368
// or 2448 with 16 or 96 bytes of subchannel, 2048 for DVD.
// The writers store the lead-in pregap: a CD's first data block starts at LBA -150, so its data
// file begins with 150 pregap sectors before LBA 0.

struct BlindWriteBlock {
    quint32 type = 0;
    qint64 lengthBytes = 0;
    qint64 fileOffset = 0; // in the data file
    qint64 firstLba = 0;
    qint64 sectors = 0;
    QString fileName;      // as written, without the data path
};

struct BlindWriteTrack {
    int session = 0;
    int point = 0;
    int type = 0;
    qint64 firstLba = 0; // the pregap's first sector
    qint64 pregap = 0;
    qint64 sectors = 0;  // pregap included
};

struct BlindWriteDescriptor {
    int profile = 0;
    QString dataPath;
    QVector<BlindWriteBlock> blocks;
    QVector<BlindWriteTrack> tracks; // in session order; entries of no track left out
};

// True when `head` (the first bytes of a file) starts with the descriptor signature.
bool isBlindWriteDescriptor(const QByteArray& head);

// Parses a whole descriptor. Fails with the reason in `why` when a signature is missing, a
// declared length or count runs past the end, or a data block is malformed (no sectors, a byte
// length that is not whole sectors of 2048, 2336, 2352, 2368 or 2448 bytes).
bool parseBlindWriteDescriptor(const QByteArray& data, BlindWriteDescriptor& descriptor, QString* why);

// The first data track (first entry of a data type, in session order) and the block that holds
// it.
struct BlindWriteDataTrack {
    TrackLayout layout;   // fileOffset, sectorCount and sectorStride in the block's data file
    qint64 firstLba = 0;  // LBA of the track's first user sector (after its pregap)
    QString fileName;     // the block's data file name, without directory
};

// Locates the first data track: its user data runs from its first LBA plus its pregap (none for
// a DVD track) to the end of its sectors, in the block that holds that LBA. Fails with the reason in `why`: no data track, a Mode 2 Form 2
// track (no 2048-byte user data), a track that no block holds or that runs past its block.
bool blindWriteDataTrack(const BlindWriteDescriptor& descriptor, BlindWriteDataTrack& located, QString* why);

// True when the descriptor names more than one data file.
bool namesSeveralDataFiles(const BlindWriteDescriptor& descriptor);

// Checks that every block stored in the data file `fileName` (compared without directory and
// case; every block when the descriptor names one file only) lies inside its `fileSize` bytes.
bool blocksInsideDataFile(const BlindWriteDescriptor& descriptor, const QString& fileName, qint64 fileSize,
                          QString* why);

} // namespace morvane

#endif
