// Every format the image-format library reads, wrapped around one ISO image: the decoded user
// data must be that ISO, byte for byte (a DMG gives its whole disk).

#include "imagewriters.h"
#include "morvanetestsupport.h"

#include "helpers/testsupport.h"
#include "morvane/morvane.h"

#include <functional>

using namespace imagewriters;
using morvanetest::decodeImage;
using morvanetest::fixtureIso;
using morvanetest::sha256;

namespace {

// Writes an image into `dir` and returns the path to open.
using ImageMaker = std::function<QString(const QString& dir, const QByteArray& iso)>;

// One row of the table. `make` writes the image plus its companion files (cue, ccd, mds, b6t and
// so on) and returns the one path the test opens, which may be the image, the descriptor or an
// audio file beside the data.
struct DecodeCase {
    // Shown when a check fails and also turned into the folder name of the case, so two names that
    // differ merely in commas, or in a space against an underscore, would share a folder.
    const char* name;
    ImageMaker make;
};

// A failed write is reported with EXPECT_TRUE because an ASSERT can't be used in a function that
// returns a value. The path comes back regardless, and the caller then fails when it opens the
// image.
QString put(const QString& dir, const QString& name, const QByteArray& data)
{
    const QString path = dir + QLatin1Char('/') + name;
    EXPECT_TRUE(quibtest::writeFile(path, data)) << qPrintable(path);
    return path;
}

QByteArray cue(const QString& body)
{
    return body.toUtf8();
}

// A DMG disk: the ISO with its zero system area as a zero-fill chunk, then raw, zlib, bzip2,
// ignore (over a zero run it ends with) and ADC chunks.
QByteArray dmgDisk(const QByteArray& iso)
{
    // The ISO is followed by 64 * 512 = 32768 zero bytes, the run that the last entry of dmgPlan
    // covers with an ignore chunk. The decoded disk is therefore longer than the ISO, and the
    // tests compare DMGs with this function's result.
    return iso + QByteArray(64 * 512, '\0');
}

// A CD data track as BlindWrite stores it: the 150 pregap sectors (raw, with their addresses)
// and then the track from LBA 0.
QByteArray withPregap(const QByteArray& iso, int stride, int mode)
{
    // The pregap sectors carry addresses -150 to -1, so the ISO begins 150 * stride bytes into the
    // file: 352800 for a stride of 2352. A reader that starts at byte 0 would return 150 sectors
    // of zeros first.
    return storedSectors(QByteArray(150 * 2048, '\0'), stride, mode, -150) + storedSectors(iso, stride, mode, 0);
}

// The descriptor of such a data file: one data block and one track from LBA -150.
QByteArray cdDescriptor(const QString& file, qint64 sectors, int stride, int type)
{
    // `sectors` counts the ISO alone. The 150 pregap sectors are added here for both the block and
    // the track, to agree with a file made by withPregap.
    return blindWriteDescriptor({{file, -150, 150 + sectors, stride, 0, false}}, {{1, 1, type, -150, 150, 150 + sectors}});
}

// Sectors between the lead-out of a first session and the first track of the second: lead-out,
// lead-in and pregap.
const qint64 SessionGap = 11400;

// Writes one TOC entry. `point` and `control` are printed as two hex digits, so 0xA2 becomes
// "0xa2" and 1 becomes "0x01". The caller numbers the entries from 0 and keeps their count equal
// to TocEntries.
QString ccdEntry(int number, int session, int point, int control, qint64 plba)
{
    return QStringLiteral("[Entry %1]\nSession=%2\nPoint=0x%3\nADR=0x01\nControl=0x%4\nPLBA=%5\n")
        .arg(number)
        .arg(session)
        .arg(point, 2, 16, QLatin1Char('0'))
        .arg(control, 2, 16, QLatin1Char('0'))
        .arg(plba);
}

QVector<DmgPlanPiece> dmgPlan(int isoSectors)
{
    // Counts here are 512-byte sectors, with the first 64 left to the zero chunk. For 1064 sectors
    // `part` is 250, and the plan is 64 + 4 * 250 + 64 = 1128 sectors, exactly the length of
    // dmgDisk. The ISO must be longer than 64 sectors or the middle chunks would be empty.
    const int part = (isoSectors - 64) / 4;
    // The ADC chunk takes whatever the three earlier parts leave, so the plan covers the ISO
    // without a hole even if the division had a remainder.
    return {{DmgZero, 64}, {DmgRaw, part}, {DmgZlib, part}, {DmgBzip2, part}, {DmgAdc, isoSectors - 64 - 3 * part},
            {DmgIgnore, 64}};
}

const QVector<DecodeCase>& decodeCases()
{
    // Built once, on the first call. Building it writes nothing: the files appear when the test
    // calls `make`.
    static const QVector<DecodeCase> cases = {
        {"plain 2048 img", [](const QString& d, const QByteArray& iso) { return put(d, "plain.img", iso); }},
        {"raw Mode 1 bin",
         [](const QString& d, const QByteArray& iso) { return put(d, "m1.bin", storedSectors(iso, 2352, 1)); }},
        {"raw Mode 2 Form 1 bin",
         [](const QString& d, const QByteArray& iso) { return put(d, "m2.bin", storedSectors(iso, 2352, 2)); }},
        {"raw Mode 1 bin with subchannel",
         [](const QString& d, const QByteArray& iso) { return put(d, "sub.bin", storedSectors(iso, 2448, 1)); }},
        {"Mode 2 2336 bin",
         [](const QString& d, const QByteArray& iso) { return put(d, "m2336.bin", storedSectors(iso, 2336, 2)); }},
        {"bin + cue, audio track before the data track with a stored pregap",
         [](const QString& d, const QByteArray& iso) {
             // The cue times follow from these lengths at 75 sectors a second: 300 audio sectors
             // end at 00:04:00, and 150 pregap sectors later the ISO starts at sector 450, which
             // is 00:06:00.
             QByteArray bin = audioSectors(300);
             bin += storedSectors(QByteArray(150 * 2048, '\0'), 2352, 1, 300);
             bin += storedSectors(iso, 2352, 1, 450);
             // The cue is written but the bin is the path returned, so the reader has to find the
             // cue from the bin.
             put(d, "mixed.cue", cue("REM test\nFILE \"mixed.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                     "  TRACK 02 MODE1/2352\n    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n"));
             return put(d, "mixed.bin", bin);
         }},
        {"bin + cue, data track then audio",
         [](const QString& d, const QByteArray& iso) {
             QByteArray bin = storedSectors(iso, 2352, 2);
             bin += audioSectors(200);
             // The audio track starts right after the ISO, so its INDEX is this count as minutes,
             // seconds and frames. For 5000 sectors: 5000 / 4500 = 1, 5000 / 75 % 60 = 6 and 5000
             // % 75 = 50, giving 01:06:50.
             const int sectors = iso.size() / 2048;
             // The FILE line has a folder that doesn't exist here and an upper-case name, while
             // the file on disk is Game.bin. The match must drop the folder and ignore case, and
             // the lines end in CR LF.
             put(d, "Game.CUE", cue(QStringLiteral("FILE \"C:\\images\\GAME.BIN\" BINARY\r\n TRACK 01 MODE2/2352\r\n INDEX 01 00:00:00\r\n"
                                                   " TRACK 02 AUDIO\r\n INDEX 01 %1:%2:%3\r\n")
                                        .arg(sectors / 4500, 2, 10, QLatin1Char('0'))
                                        .arg(sectors / 75 % 60, 2, 10, QLatin1Char('0'))
                                        .arg(sectors % 75, 2, 10, QLatin1Char('0'))));
             return put(d, "Game.bin", bin);
         }},
        {"bin + cue, data track 1 with the stored lead-in pregap",
         [](const QString& d, const QByteArray& iso) {
             // INDEX 01 at two seconds is 150 sectors, the same length that withPregap puts before
             // the ISO.
             put(d, "pregap.cue", cue("FILE \"pregap.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 00 00:00:00\n"
                                      "    INDEX 01 00:02:00\n"));
             return put(d, "pregap.bin", withPregap(iso, 2352, 1));
         }},
        {"bin + cue MODE1/2048",
         [](const QString& d, const QByteArray& iso) {
             // The file name has no quotes and the lines no indentation, so the parser can depend
             // on neither.
             put(d, "cooked.cue", cue("FILE cooked.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"));
             return put(d, "cooked.bin", iso);
         }},
        {"img + ccd",
         [](const QString& d, const QByteArray& iso) {
             const int sectors = iso.size() / 2048;
             // Point 0xa2 is the lead-out and is set to the sector count, which ends the data
             // track that starts at PLBA 0.
             put(d, "clone.ccd", QStringLiteral("[CloneCD]\nVersion=3\n[Disc]\nTocEntries=4\nSessions=1\nDataTracksScrambled=0\n"
                                                "[Entry 0]\nSession=1\nPoint=0xa0\nADR=0x01\nControl=0x04\nPLBA=4350\n"
                                                "[Entry 1]\nSession=1\nPoint=0xa1\nADR=0x01\nControl=0x04\nPLBA=6750\n"
                                                "[Entry 2]\nSession=1\nPoint=0xa2\nADR=0x01\nControl=0x04\nPLBA=%1\n"
                                                "[Entry 3]\nSession=1\nPoint=0x01\nADR=0x01\nControl=0x04\nPLBA=0\n"
                                                "[TRACK 1]\nMODE=1\nINDEX 1=0\n")
                                     .arg(sectors)
                                     .toLatin1());
             return put(d, "clone.img", storedSectors(iso, 2352, 1));
         }},
        {"mdf + mds, 2352",
         [](const QString& d, const QByteArray& iso) {
             // A track is given as mode, stored sector size, whether subchannel data is present,
             // byte offset in the mdf and sector count. The final argument is true for the DVD
             // case below.
             put(d, "alc.mds", mdsDescriptor({{0xAA, 2352, false, 0, iso.size() / 2048}}, false));
             return put(d, "alc.mdf", storedSectors(iso, 2352, 1));
         }},
        {"mdf + mds, 2448 with subchannel after an audio track",
         [](const QString& d, const QByteArray& iso) {
             QByteArray audio;
             // Each audio sector gets 96 subchannel bytes, making 2448. The 100 sectors take
             // 244800 bytes, and `audio.size()` passes that on as the data track's offset.
             for (int i = 0; i < 100; ++i)
                 audio += audioSectors(1) + QByteArray(96, '\x40');
             put(d, "sub.mds", mdsDescriptor({{0xA9, 2448, true, 0, 100}, {0xAC, 2448, true, audio.size(), iso.size() / 2048}}, false));
             // The audio occupies sectors 0 to 99, so the addresses stored in the data sectors
             // start at 100.
             return put(d, "sub.mdf", audio + storedSectors(iso, 2448, 2, 100));
         }},
        {"mdf + mds, DVD 2048",
         [](const QString& d, const QByteArray& iso) {
             // The track is described with a sector count of 0, yet the whole ISO is expected
             // back.
             put(d, "dvd.mds", mdsDescriptor({{0xAA, 2048, false, 0, 0}}, true));
             return put(d, "dvd.mdf", iso);
         }},
        {"mds named itself",
         [](const QString& d, const QByteArray& iso) {
             // The mdf goes first and the mds is returned, so here the reader starts from the
             // descriptor and has to locate the data file.
             put(d, "self.mdf", storedSectors(iso, 2352, 1));
             return put(d, "self.mds", mdsDescriptor({{0xAA, 2352, false, 0, iso.size() / 2048}}, false));
         }},
        {"mdf without mds",
         [](const QString& d, const QByteArray& iso) { return put(d, "lone.mdf", storedSectors(iso, 2352, 1)); }},
        {"nrg v2 DAOX 2048",
         [](const QString& d, const QByteArray& iso) { return put(d, "dao.nrg", nrgImage({{iso, 2048, 0x00, 150}}, 2, true)); }},
        {"nrg v2 DAOX 2352 Mode 1 after audio",
         [](const QString& d, const QByteArray& iso) {
             // The data track's addresses start at 225: 75 audio sectors and then its pregap of
             // 150.
             return put(d, "mixed.nrg",
                        nrgImage({{audioSectors(75), 2352, 0x07, 0}, {storedSectors(iso, 2352, 1, 225), 2352, 0x05, 150}}, 2, true));
         }},
        {"nrg v1 DAOI 2336",
         [](const QString& d, const QByteArray& iso) {
             // Sectors of 2336 bytes lack the 16 bytes of sync and header, so they hold no address
             // and the layout has to come from the image's own track table.
             return put(d, "v1.nrg", nrgImage({{storedSectors(iso, 2336, 2), 2336, 0x03, 0}}, 1, true));
         }},
        {"nrg v2 DAOX 2448 Mode 2",
         [](const QString& d, const QByteArray& iso) {
             return put(d, "sub.nrg", nrgImage({{storedSectors(iso, 2448, 2), 2448, 0x11, 0}}, 2, true));
         }},
        {"nrg v2 ETN2 2048",
         [](const QString& d, const QByteArray& iso) { return put(d, "tao.nrg", nrgImage({{iso, 2048, 0x00, 0}}, 2, false)); }},
        {"nrg v1 ETNF Mode 2 2352 after audio",
         [](const QString& d, const QByteArray& iso) {
             return put(d, "taov1.nrg",
                        nrgImage({{audioSectors(40), 2352, 0x07, 0}, {storedSectors(iso, 2352, 2), 2352, 0x06, 0}}, 1, false));
         }},
        {"cdi v2 Mode 1 2048",
         [](const QString& d, const QByteArray& iso) { return put(d, "v2.cdi", cdiImage({{iso, 0, 1, 150}}, 2)); }},
        {"cdi v3 Mode 2 2352 after audio",
         [](const QString& d, const QByteArray& iso) {
             // The second value selects the stored sector size (0 for 2048, 1 for 2336, 2 for
             // 2352) and the third the track mode (0 audio, 1 Mode 1, 2 Mode 2), as the three cdi
             // cases show together.
             return put(d, "v3.cdi", cdiImage({{audioSectors(100), 2, 0, 150}, {storedSectors(iso, 2352, 2), 2, 2, 150}}, 3));
         }},
        {"cdi v3.5 Mode 2 2336",
         [](const QString& d, const QByteArray& iso) {
             return put(d, "v35.cdi", cdiImage({{storedSectors(iso, 2336, 2), 1, 2, 150}}, 35));
         }},
        {"b6i with its b6t: the data file starts with the 150-sector pregap",
         [](const QString& d, const QByteArray& iso) {
             // The descriptor names BW.B6I while the file is bw.b6i, so the lookup must ignore
             // case on file systems that don't.
             put(d, "bw.b6t", cdDescriptor("BW.B6I", iso.size() / 2048, 2352, 2));
             return put(d, "bw.b6i", withPregap(iso, 2352, 1));
         }},
        {"b6i with its b6t: Mode 2 with subchannel after an audio block in the same data file",
         [](const QString& d, const QByteArray& iso) {
             const qint64 n = iso.size() / 2048;
             // The first block holds LBA -150 to 99, so the second starts at LBA 100 and byte 250
             // * 2352 = 588000. The stride changes inside the file: data sector k lies at 588000 +
             // k * 2448, which no single stride gives.
             put(d, "mix.b6t", blindWriteDescriptor({{"mix.b6i", -150, 250, 2352, 0, true}, {"mix.b6i", 100, n, 2448, 250 * 2352, false}},
                                                    {{1, 1, 1, -150, 150, 250}, {1, 2, 4, 100, 0, n}}));
             return put(d, "mix.b6i", audioSectors(250) + storedSectors(iso, 2448, 2, 100));
         }},
        {"b6i of an audio track whose b6t puts the data track in another data file",
         [](const QString& d, const QByteArray& iso) {
             const qint64 n = iso.size() / 2048;
             // The first block ends at LBA 249 and the data block starts at 250 in a different
             // file. The opened file holds no user data, so the reader must follow the descriptor
             // to the second one, whose name differs in case.
             put(d, "disc.b6t", blindWriteDescriptor({{"disc.b6i", -150, 400, 2352, 0, true}, {"disc data.b6i", 250, n, 2352, 0, false}},
                                                     {{1, 1, 1, -150, 150, 400}, {1, 2, 2, 250, 0, n}}));
             put(d, "Disc Data.B6I", storedSectors(iso, 2352, 1, 250));
             return put(d, "disc.b6i", audioSectors(400));
         }},
        {"b5i DVD with its b5t",
         [](const QString& d, const QByteArray& iso) {
             const qint64 n = iso.size() / 2048;
             // A pregap in a DVD track entry means nothing: DVDs have none.
             put(d, "dvd.b5t", blindWriteDescriptor({{"dvd.b5i", 0, n, 2048, 0, false}}, {{1, 1, 6, 0, 150, n}}, true));
             // The file is the ISO from its first byte; skipping the 150 sectors named in the
             // track entry would lose the start of it.
             return put(d, "dvd.b5i", iso);
         }},
        {"b6t named itself",
         [](const QString& d, const QByteArray& iso) {
             put(d, "self.b6i", withPregap(iso, 2352, 1));
             return put(d, "self.b6t", cdDescriptor("self.b6i", iso.size() / 2048, 2352, 2));
         }},
        {"b6i without its b6t: raw sectors from LBA -150",
         [](const QString& d, const QByteArray& iso) { return put(d, "lone.b6i", withPregap(iso, 2352, 1)); }},
        {"raw bin with a zero-filled pregap",
         [](const QString& d, const QByteArray& iso) {
             // The zeroed pregap has no sync pattern, so the file's first bytes don't show that it
             // is raw. The ISO starts 150 * 2352 = 352800 bytes in.
             return put(d, "zeros.bin", QByteArray(150 * 2352, '\0') + storedSectors(iso, 2352, 2));
         }},
        {"raw bin of a track inside the disc, its volume its own",
         [](const QString& d, const QByteArray& iso) { return put(d, "inside.bin", storedSectors(iso, 2352, 1, 5000)); }},
        {"cue with several FILE lines, opened through its audio file",
         [](const QString& d, const QByteArray& iso) {
             // Times in a cue count from the start of their own FILE. INDEX 01 00:02:00 is
             // therefore sector 150 of Track 02.bin, although that sector's address on the disc is
             // 450.
             put(d, "game.cue", cue("FILE \"Track 01.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                    "FILE \"Track 02.bin\" BINARY\n  TRACK 02 MODE1/2352\n    INDEX 00 00:00:00\n"
                                    "    INDEX 01 00:02:00\n"));
             put(d, "Track 02.bin", storedSectors(QByteArray(150 * 2048, '\0'), 2352, 1, 300) + storedSectors(iso, 2352, 1, 450));
             return put(d, "Track 01.bin", audioSectors(300));
         }},
        {"cue with several FILE lines, found in the folder for its data file",
         [](const QString& d, const QByteArray& iso) {
             // The cue shares no base name with the bins, so it can be found through its FILE
             // lines alone.
             put(d, "game.cue", cue("FILE \"Track 01.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                    "FILE \"Track 02.bin\" BINARY\n  TRACK 02 MODE1/2352\n    INDEX 01 00:00:00\n"));
             put(d, "Track 01.bin", audioSectors(300));
             // The data starts at byte 0 of this file even though its first sector has address
             // 300. The offset must come from the file and not from the stored address.
             return put(d, "Track 02.bin", storedSectors(iso, 2352, 1, 300));
         }},
        {"cue with several FILE lines, the data file first",
         [](const QString& d, const QByteArray& iso) {
             put(d, "psx.cue", cue("FILE \"psx (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                   "FILE \"psx (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
                                   "    INDEX 01 00:02:00\n"));
             // The second file is audio and has its own pregap. Neither may be appended to the
             // data track, or the size and hash would differ.
             put(d, "psx (Track 2).bin", audioSectors(400));
             return put(d, "psx (Track 1).bin", storedSectors(iso, 2352, 2));
         }},
        {"mds of two sessions, audio then data",
         [](const QString& d, const QByteArray& iso) {
             const qint64 n = iso.size() / 2048;
             // The last two values are the session and the first LBA. The gap between sessions
             // isn't stored: the data track has LBA 300 + 11400 = 11700 but byte offset 300 * 2352
             // = 705600.
             put(d, "extra.mds", mdsDescriptor({{0xA9, 2352, false, 0, 300, 1, 0},
                                                {0xAA, 2352, false, 300 * 2352, n, 2, 300 + SessionGap}}, false));
             return put(d, "extra.mdf", audioSectors(300) + storedSectors(iso, 2352, 1, 300 + SessionGap));
         }},
        {"mds of two data sessions: the first session's track",
         [](const QString& d, const QByteArray& iso) {
             const qint64 n = iso.size() / 2048;
             // The second session is filled with 0x5A, so choosing it, or running on into it after
             // the first track, changes the hash.
             const QByteArray later = storedSectors(QByteArray(100 * 2048, '\x5A'), 2352, 1, n + SessionGap);
             put(d, "multi.mds", mdsDescriptor({{0xAA, 2352, false, 0, n, 1, 0},
                                                {0xAA, 2352, false, n * 2352, 100, 2, n + SessionGap}}, false));
             return put(d, "multi.mdf", storedSectors(iso, 2352, 1) + later);
         }},
        {"nrg DAO of two sessions, audio then data",
         [](const QString& d, const QByteArray& iso) {
             // The data track begins at 75 + 11400 = 11475 on the disc but directly after the 75
             // audio sectors in the image.
             return put(d, "extra.nrg", nrgImage({{audioSectors(75), 2352, 0x07, 0, 1},
                                                  {storedSectors(iso, 2352, 1, 75 + SessionGap), 2352, 0x05, 0, 2, 75 + SessionGap}},
                                                 2, true));
         }},
        {"nrg track-at-once of two data sessions: the first session's track",
         [](const QString& d, const QByteArray& iso) {
             const qint64 n = iso.size() / 2048;
             // The length of the first track must bound the read: the 100 filler sectors follow
             // the ISO and are user data of the same size.
             return put(d, "multi.nrg", nrgImage({{iso, 2048, 0x00, 0, 1}, {QByteArray(100 * 2048, '\x5A'), 2048, 0x00, 0, 2, n + SessionGap}},
                                                 1, false));
         }},
        {"ccd of two sessions, audio then data",
         [](const QString& d, const QByteArray& iso) {
             const qint64 n = iso.size() / 2048;
             // Here the img also stores the second session's pregap, unlike the mdf above. PLBA
             // 11700 thus corresponds to file sector 300 + 150 = 450.
             const qint64 data = 300 + SessionGap;
             put(d, "extra.ccd", (QStringLiteral("[CloneCD]\nVersion=3\n[Disc]\nTocEntries=8\nSessions=2\nDataTracksScrambled=0\n")
                                  + ccdEntry(0, 1, 0xA0, 0x00, 4350) + ccdEntry(1, 1, 0xA1, 0x00, 4350)
                                  + ccdEntry(2, 1, 0xA2, 0x00, 300) + ccdEntry(3, 1, 0x01, 0x00, 0)
                                  + ccdEntry(4, 2, 0xA0, 0x04, 4650) + ccdEntry(5, 2, 0xA1, 0x04, 4650)
                                  + ccdEntry(6, 2, 0xA2, 0x04, data + n) + ccdEntry(7, 2, 0x02, 0x04, data))
                                     .toLatin1());
             return put(d, "extra.img", audioSectors(300) + storedSectors(QByteArray(150 * 2048, '\0'), 2352, 1, data - 150)
                                            + storedSectors(iso, 2352, 1, data));
         }},
        {"b5i DVD plain",
         [](const QString& d, const QByteArray& iso) { return put(d, "bw5.b5i", iso); }},
        {"pdi headerless raw",
         [](const QString& d, const QByteArray& iso) { return put(d, "raw.pdi", storedSectors(iso, 2352, 1)); }},
        {"dmg zero, raw, zlib, bzip2, ADC and ignore chunks",
         [](const QString& d, const QByteArray& iso) {
             return put(d, "disk.dmg", dmgImage(dmgLayout(dmgDisk(iso), dmgPlan(iso.size() / 512))));
         }},
        {"dmg with a data fork offset and a gap between chunks",
         [](const QString& d, const QByteArray& iso) {
             DmgLayout layout = dmgLayout(dmgDisk(iso), dmgPlan(iso.size() / 512));
             // The expected disk is unchanged, so the 32768 bytes that no chunk describes any more
             // must read as zeros.
             layout.chunks.removeFirst(); // the leading zero run becomes a gap
             DmgOptions options;
             // The data fork no longer starts at the file's beginning, so the reader has to add
             // this offset when it locates chunk data.
             options.dataForkOffset = 4096;
             return put(d, "forked.dmg", dmgImage(layout, options));
         }},
    };
    return cases;
}

// Adds nothing to its base; it gives these tests their suite name, and they take their file
// locations from the inherited path().
class MorvaneDecode : public morvanetest::FixtureTest
{
};

} // namespace

// Runs the whole table against one ISO. Only a failure to create the folder or open an image stops
// the loop; wrong data is recorded and the next case still runs.
TEST_F(MorvaneDecode, EveryFormatGivesTheUserData)
{
    const QByteArray& iso = fixtureIso();
    // The cases divide the size by 2048 and 512 to get sector counts, so a partial last sector
    // would be dropped from the descriptors.
    ASSERT_EQ(iso.size() % 2048, 0);
    for (const DecodeCase& c : decodeCases()) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder because the reader searches the folder for companions. Two
        // cases write game.cue and Track 01.bin with different layouts and would disturb each
        // other.
        const QString dir = path(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')).remove(QLatin1Char(',')));
        ASSERT_TRUE(QDir().mkpath(dir));
        const QString image = c.make(dir, iso);
        const bool dmg = image.endsWith(QLatin1String(".dmg"));
        const QByteArray expected = dmg ? dmgDisk(iso) : iso;
        const morvanetest::Decoded decoded = decodeImage(image);
        ASSERT_TRUE(decoded.opened) << qPrintable(decoded.error);
        EXPECT_FALSE(decoded.readFailed) << qPrintable(decoded.error);
        EXPECT_EQ(decoded.size, expected.size());
        // Comparing hashes keeps a mismatch from printing two whole images; the byte count is
        // added to tell a short result from a wrong one.
        EXPECT_EQ(sha256(decoded.data), sha256(expected)) << decoded.data.size() << " bytes decoded";
    }
}

// Positions are set on the file object and data is read through the disc object, so the test also
// proves that both share one position. Raw sectors and DMG chunks are both covered, since they map
// a position to stored bytes differently.
TEST_F(MorvaneDecode, SeeksMoveWhereReadsRead)
{
    const QByteArray& iso = fixtureIso();
    struct Layout {
        const char* name;
        QByteArray image;
        const char* file;
        QByteArray expected;
    };
    const QVector<Layout> layouts = {
        {"raw Mode 1", storedSectors(iso, 2352, 1), "seek.bin", iso},
        {"dmg", dmgImage(dmgLayout(dmgDisk(iso), dmgPlan(iso.size() / 512))), "seek.dmg", dmgDisk(iso)},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const QString image = put(path(), QLatin1String(l.file), l.image);
        IQuibFile* file = OpenQuibConvertFile(image, QStringLiteral("rb"));
        ASSERT_NE(file, nullptr) << qPrintable(MorvaneLastError());
        IDiscImage* disc = OpenDiscImage2(image, file);
        ASSERT_NE(disc, nullptr) << qPrintable(MorvaneLastError());
        // This is the size of the decoded data: an image of n raw sectors reports n * 2048, not n
        // * 2352.
        const qint64 size = file->GetSize();
        ASSERT_EQ(size, l.expected.size());

        struct Step {
            qint64 offset;
            int origin;
            qint64 position; // expected result, -1 for a refused seek
            int length;
        };
        // The steps run in order on one open file, and the second depends on where the first read
        // ended. The first starts at byte 1088 of sector 19 and crosses into sector 20 at 40960.
        // The last takes the final byte of sector 0 and, if the data is long enough, goes on into
        // sector 35.
        const Step steps[] = {
            {40000, 0, 40000, 3000},            // inside a sector, across the next boundary
            {-1000, 1, 42000, 2048},             // back from the current position (40000 + 3000 - 1000)
            {-5000, 2, size - 5000, 9000},       // short read at the end
            {0, 2, size, 100},                   // at the end: nothing
            {10, 2, size + 10, 100},             // past the end: nothing
            {-1, 0, -1, 0},                      // negative position refused
            {0, 7, -1, 0},                       // unknown origin refused
            {2047, 0, 2047, 70000},              // a long read from an odd position
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(QStringLiteral("seek %1 origin %2").arg(s.offset).arg(s.origin).toStdString());
            const qint64 before = file->GetPosition();
            const qint64 result = file->Seek(s.offset, s.origin);
            EXPECT_EQ(result, s.position);
            // A refused seek must leave the position alone. Both refusals follow the step that
            // ended at size + 10, so that is the value they have to preserve.
            if (result < 0) {
                EXPECT_EQ(file->GetPosition(), before);
                continue;
            }
            EXPECT_EQ(file->GetPosition(), s.position);
            QByteArray buffer(s.length, '\0');
            const int got = disc->Read(buffer.data(), s.length);
            // What a read can return: 5000 of the 9000 bytes asked for at size - 5000, and 0 at
            // size + 10, where the difference is negative and is raised to 0.
            const qint64 available = qMax<qint64>(0, qMin<qint64>(s.length, size - s.position));
            ASSERT_EQ(got, available);
            // The start is held to the size so that a position past the end compares an empty
            // slice with an empty result.
            EXPECT_EQ(buffer.left(got), l.expected.mid(int(qMin(s.position, size)), got));
            EXPECT_EQ(file->GetPosition(), s.position + got);
        }

        // Ending the access closes the image; releasing the file first keeps the image usable
        // until its own release.
        file->Release();
        // A read of no bytes returns 0 while the image is usable, whereas the next test shows -1
        // once access has ended. The null buffer is acceptable because nothing is copied.
        EXPECT_EQ(disc->Read(nullptr, 0), 0);
        disc->Release();
    }
}

TEST_F(MorvaneDecode, EndedAccessAndForeignObjectsFail)
{
    const QByteArray& iso = fixtureIso();
    const QString image = put(path(), QStringLiteral("end.bin"), storedSectors(iso, 2352, 1));
    // A real file with valid content, so the refusal below comes from the path not matching the
    // opened file.
    const QString other = put(path(), QStringLiteral("other.bin"), iso);
    IQuibFile* file = OpenQuibConvertFile(image, QStringLiteral("rb"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(OpenDiscImage2(other, file), nullptr) << "a different path";
    EXPECT_FALSE(MorvaneLastError().isEmpty());
    EXPECT_EQ(OpenDiscImage2(image, nullptr), nullptr);
    // The same file object succeeds after two refused calls, so a refusal must neither close nor
    // release it.
    IDiscImage* disc = OpenDiscImage2(image, file);
    ASSERT_NE(disc, nullptr);
    EXPECT_EQ(file->IsOpen(), 1);
    EXPECT_EQ(file->EndAccess(), 0);
    EXPECT_EQ(file->IsOpen(), 0);
    char buffer[2048];
    // -1 marks ended access and differs from the 0 that a read at the end of the data returns.
    EXPECT_EQ(disc->Read(buffer, sizeof buffer), -1);
    EXPECT_EQ(OpenDiscImage2(image, file), nullptr) << "an ended file";
    // EndAccess closes the image but frees neither object, so both are still released, here in the
    // opposite order to the seek test.
    disc->Release();
    file->Release();

    // The image exists and opens with "rb" above, so these two refusals are due to the mode.
    EXPECT_EQ(OpenQuibConvertFile(image, QStringLiteral("r+b")), nullptr);
    EXPECT_EQ(OpenQuibConvertFile(image, QStringLiteral("wb")), nullptr);
    EXPECT_EQ(OpenQuibConvertFile(path(QStringLiteral("missing.bin")), QStringLiteral("rb")), nullptr);
    EXPECT_EQ(OpenQuibConvertFile(QString(), QStringLiteral("rb")), nullptr);
}
