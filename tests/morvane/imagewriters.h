#ifndef QUIB_TESTS_MORVANE_IMAGEWRITERS_H
#define QUIB_TESTS_MORVANE_IMAGEWRITERS_H

// Writers that wrap the 2048-byte sectors of an ISO image into the image formats the
// image-format library reads. They follow the public descriptions of the formats, not the
// library's code; EDC/ECC fields of raw sectors are left zero.

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVector>

#include <functional>

namespace imagewriters {

// One stored sector of `stride` bytes (2048, 2336, 2352 or 2448) holding the 2048 bytes at
// `user`: raw sectors get the sync pattern and the header for address `lba` (Mode 1, or Mode 2
// Form 1 with its subheader), 2336-byte ones the Mode 2 subheader, 2448-byte ones 96 bytes of
// subchannel after the raw sector.
QByteArray storedSector(const char* user, qint64 lba, int stride, int mode);
// All sectors of `data` (a multiple of 2048 bytes) stored so, the first at address `firstLba`.
QByteArray storedSectors(const QByteArray& data, int stride, int mode, qint64 firstLba = 0);
// `count` 2352-byte audio sectors (a tone pattern, no sync).
QByteArray audioSectors(int count);

// --- NRG ---------------------------------------------------------------------------------------
struct NrgTrack {
    QByteArray stored;   // the track's stored sectors
    int sectorSize = 2048;
    int modeCode = 0x00; // DAO/ETN mode code
    int pregapSectors = 0; // stored before the track (zeros), DAO only
    int session = 1;       // tracks of one session are consecutive
    qint64 lba = -1;       // disc address of index 1; -1: right after the previous track
};
// An NRG image: the tracks' data, then per session CUEX/CUES and DAOX/DAOI (or ETN2/ETNF for
// track-at-once) chunks, SINF, MTYP and END! chunks, then the footer ("NER5" for version 2,
// "NERO" for version 1).
QByteArray nrgImage(const QVector<NrgTrack>& tracks, int version, bool dao);

// --- CDI ---------------------------------------------------------------------------------------
struct CdiTrack {
    QByteArray stored;      // the track's stored sectors (without pregap)
    int sectorSizeCode = 2; // 0: 2048, 1: 2336, 2: 2352
    int mode = 1;           // 0 audio, 1 Mode 1, 2 Mode 2
    int pregapSectors = 150;
};
// A DiscJuggler image of one session; version 2, 3 or 35 (3.5).
QByteArray cdiImage(const QVector<CdiTrack>& tracks, int version);

// --- B5T/B6T ---------------------------------------------------------------------------------
struct BlindWriteBlock {
    QString file;          // data file name
    qint64 firstLba = -150;
    qint64 sectors = 0;
    int sectorSize = 2352;
    qint64 offset = 0;     // in the data file
    bool audio = false;
};
struct BlindWriteTrack {
    int session = 1;
    int point = 1;
    int type = 2;          // 1 audio, 2 Mode 1, 3 Mode 2, 4 Mode 2 Form 1, 5 Mode 2 Form 2, 6 DVD
    qint64 firstLba = -150; // the pregap's first sector
    qint64 pregap = 150;
    qint64 sectors = 0;    // pregap included
};
// A BlindWrite 5/6 descriptor: header, the mode page, unknown and disc information blocks it
// declares, the data-block table (data path "C:\images\"), per session a record, a non-track
// entry and the track entries, then the footer. `dvd` writes the DVD-ROM profile.
QByteArray blindWriteDescriptor(const QVector<BlindWriteBlock>& blocks, const QVector<BlindWriteTrack>& tracks,
                                bool dvd = false);

// --- MDS ---------------------------------------------------------------------------------------
struct MdsTrack {
    int mode = 0xAA;      // 0xA9 audio, 0xAA Mode 1, 0xAC Mode 2 Form 1, ...
    int sectorSize = 2352;
    bool subchannel = false;
    qint64 startOffset = 0;
    qint64 sectors = 0;
    int session = 1;          // tracks of one session are consecutive
    qint64 startSector = 0;   // disc address of the track
};
// An MDS descriptor (version 1.5) of the tracks' sessions whose data file is "*.mdf"; `dvd`
// writes the DVD medium type.
QByteArray mdsDescriptor(const QVector<MdsTrack>& tracks, bool dvd);

// --- DMG ---------------------------------------------------------------------------------------
enum DmgType : quint32 {
    DmgZero = 0x00000000,
    DmgRaw = 0x00000001,
    DmgIgnore = 0x00000002,
    DmgAdc = 0x80000004,
    DmgZlib = 0x80000005,
    DmgBzip2 = 0x80000006,
    DmgLzfse = 0x80000007,
};
struct DmgChunk {
    quint32 type;
    quint64 sector;      // relative to the block's first sector
    quint64 sectors;
    quint64 offset;      // of the stored data, from the data fork start
    quint64 length;
};
struct DmgPlanPiece {
    quint32 type;
    int sectors; // 512-byte sectors of the disk
};
struct DmgLayout {
    QByteArray fork;            // the stored data
    QVector<DmgChunk> chunks;
    quint64 diskSectors = 0;
};
// Stores `disk` (a multiple of 512 bytes) chunk by chunk as `plan` says (the last piece takes
// the rest). Zero-fill and ignore pieces must cover zero bytes; pieces of type `DmgRaw` with 0
// sectors leave a gap (reads as zeros).
DmgLayout dmgLayout(const QByteArray& disk, const QVector<DmgPlanPiece>& plan);
struct DmgOptions {
    int dataForkOffset = 0;                      // junk bytes before the data fork
    std::function<void(QString&)> editXml;       // applied to the property list text
    qint64 kolySectorCount = -1;                 // -1: the layout's disk size
    qint64 lastBlockExtraSectors = 0;            // added to the last block's declared sectors
};
QByteArray dmgImage(const DmgLayout& layout, const DmgOptions& options = DmgOptions());

// Apple Data Compression of `data` (literal runs and back references).
QByteArray adcCompress(const QByteArray& data);
QByteArray zlibCompress(const QByteArray& data);
QByteArray bzip2Compress(const QByteArray& data);

} // namespace imagewriters

#endif
