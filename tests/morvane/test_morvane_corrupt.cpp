// Damaged and hostile images: each must be refused when opened, or fail a read, with a reason
// naming the fault; never a crash (the sanitizer builds run these), a hang or a huge allocation.

#include "imagewriters.h"
#include "morvanetestsupport.h"

#include "helpers/testsupport.h"
#include "morvane/morvane.h"

#include <QtCore/QFile>
#include <QtCore/QtEndian>

#include <functional>

using namespace imagewriters;
using morvanetest::decodeImage;
using morvanetest::fixtureIso;

namespace {

struct Files {
    QString dir;
    QString put(const QString& name, const QByteArray& data) const
    {
        const QString path = dir + QLatin1Char('/') + name;
        EXPECT_TRUE(quibtest::writeFile(path, data));
        return path;
    }
};

enum class Fails { AtOpen, AtRead };

struct CorruptCase {
    const char* name;
    std::function<QString(const Files&, const QByteArray& iso)> make;
    Fails fails;
    const char* reason; // part of the reason given
};

void patchLe32(QByteArray& a, int at, quint32 v) { qToLittleEndian(v, a.data() + at); }
void patchBe32(QByteArray& a, int at, quint32 v) { qToBigEndian(v, a.data() + at); }
void patchBe64(QByteArray& a, int at, quint64 v) { qToBigEndian(v, a.data() + at); }

QByteArray cueFor(const QString& bin, const QString& track, const QString& index)
{
    return QStringLiteral("FILE \"%1\" BINARY\n TRACK 01 %2\n  INDEX 01 %3\n").arg(bin, track, index).toUtf8();
}

QByteArray ccdFor(int dataControl, qint64 plba, qint64 leadout, bool scrambled = false)
{
    return QStringLiteral("[CloneCD]\nVersion=3\n[Disc]\nDataTracksScrambled=%1\n"
                          "[Entry 0]\nSession=1\nPoint=0xa2\nControl=0x04\nPLBA=%2\n"
                          "[Entry 1]\nSession=1\nPoint=0x01\nControl=0x%3\nPLBA=%4\n")
        .arg(scrambled ? 1 : 0)
        .arg(leadout)
        .arg(dataControl, 2, 16, QLatin1Char('0'))
        .arg(plba)
        .toLatin1();
}

// Offsets in an MDS of one data track written by mdsDescriptor(): the track block and its extra
// block (pregap, length).
const int MdsTrackBlock = 88 + 24 + 3 * 80;
const int MdsExtraBlock = 88 + 24 + 4 * 80;

QByteArray mds(const QByteArray& iso)
{
    return mdsDescriptor({{0xAA, 2352, false, 0, iso.size() / 2048}}, false);
}

QByteArray nrg(const QByteArray& iso)
{
    return nrgImage({{iso, 2048, 0x00, 0}}, 2, true);
}

// Offset of the first DAOX entry's field `field` (bytes into the 42-byte entry).
int daoxField(const QByteArray& image, int field)
{
    return image.indexOf("DAOX") + 8 + 22 + field;
}

QByteArray cdi(const QByteArray& iso)
{
    return cdiImage({{iso, 0, 1, 150}}, 3);
}

// Offset of a field of the first track record of a CDI written by cdiImage().
int cdiTrackField(const QByteArray& image, int field)
{
    const char mark[10] = {0, 0, 0x01, 0, 0, 0, char(0xFF), char(0xFF), char(0xFF), char(0xFF)};
    return image.indexOf(QByteArray(mark, 10)) - 4 + field;
}
const int CdiLength = 78;
const int CdiTotal = 108;
const int CdiReadMode = 128;

QByteArray dmgDisk(const QByteArray& iso)
{
    return iso + QByteArray(64 * 512, '\0');
}

DmgLayout layout(const QByteArray& iso)
{
    const int sectors = iso.size() / 512;
    const int part = (sectors - 64) / 4;
    return dmgLayout(dmgDisk(iso), {{DmgZero, 64}, {DmgRaw, part}, {DmgZlib, part}, {DmgBzip2, part},
                                    {DmgAdc, sectors - 64 - 3 * part}, {DmgIgnore, 64}});
}

// Index of the first chunk of `type` in a layout.
int chunkOf(const DmgLayout& l, quint32 type)
{
    for (int i = 0; i < l.chunks.size(); ++i) {
        if (l.chunks[i].type == type)
            return i;
    }
    return -1;
}

// A compressed chunk declared one sector shorter than it inflates to.
QString inflatesPast(const Files& f, const QByteArray& iso, quint32 type)
{
    DmgLayout l = layout(iso);
    l.chunks[chunkOf(l, type)].sectors -= 1;
    return f.put(QStringLiteral("past.dmg"), dmgImage(l));
}

// A CD data track as BlindWrite stores it: the 150 pregap sectors and then the track from LBA 0;
// and the descriptor of one such track.
QByteArray withPregap(const QByteArray& iso, int stride, int mode)
{
    return storedSectors(QByteArray(150 * 2048, '\0'), stride, mode, -150) + storedSectors(iso, stride, mode, 0);
}
QByteArray cdDescriptor(const QString& file, qint64 sectors, int stride, int type)
{
    return blindWriteDescriptor({{file, -150, 150 + sectors, stride, 0, false}}, {{1, 1, type, -150, 150, 150 + sectors}});
}

// The ISO image as a later session at LBA `at` would hold it: its volume counts the whole disc.
QByteArray volumeAt(const QByteArray& iso, qint64 at)
{
    QByteArray volume = iso;
    const quint32 blocks = quint32(iso.size() / 2048 + at);
    patchLe32(volume, 16 * 2048 + 80, blocks);
    patchBe32(volume, 16 * 2048 + 84, blocks);
    return volume;
}

// A CloneCD sheet of an audio session (300 sectors) and a data session of `sectors` at `at`.
QByteArray ccdSessions(qint64 at, qint64 sectors)
{
    return QStringLiteral("[CloneCD]\nVersion=3\n[Disc]\nSessions=2\nDataTracksScrambled=0\n"
                          "[Entry 0]\nSession=1\nPoint=0xa2\nControl=0x00\nPLBA=300\n"
                          "[Entry 1]\nSession=1\nPoint=0x01\nControl=0x00\nPLBA=0\n"
                          "[Entry 2]\nSession=2\nPoint=0xa2\nControl=0x04\nPLBA=%1\n"
                          "[Entry 3]\nSession=2\nPoint=0x02\nControl=0x04\nPLBA=%2\n")
        .arg(at + sectors)
        .arg(at)
        .toLatin1();
}

// The first third of `data`, in whole stored sectors of `stride` bytes.
QByteArray firstThird(const QByteArray& data, int stride)
{
    return data.left(data.size() / stride / 3 * stride);
}

const QVector<CorruptCase>& corruptCases()
{
    static const QVector<CorruptCase> cases = {
        // BIN, CUE, CCD and raw sectors.
        {"mode byte garbage",
         [](const Files& f, const QByteArray& iso) {
             QByteArray bin = storedSectors(iso, 2352, 1);
             bin[3 * 2352 + 15] = char(0x37);
             return f.put("garbage.bin", bin);
         },
         Fails::AtOpen, "mode byte"},
        {"audio-only bin with a cue saying AUDIO",
         [](const Files& f, const QByteArray&) {
             f.put("audio.cue", cueFor("audio.bin", "AUDIO", "00:00:00"));
             return f.put("audio.bin", audioSectors(500));
         },
         Fails::AtOpen, "no data track"},
        {"cue index past the end of the bin",
         [](const Files& f, const QByteArray& iso) {
             f.put("late.cue", cueFor("late.bin", "MODE1/2352", "99:00:00"));
             return f.put("late.bin", storedSectors(iso, 2352, 1));
         },
         Fails::AtOpen, "past the end"},
        {"cue malformed index time",
         [](const Files& f, const QByteArray& iso) {
             f.put("time.cue", cueFor("time.bin", "MODE1/2352", "00:61:00"));
             return f.put("time.bin", storedSectors(iso, 2352, 1));
         },
         Fails::AtOpen, "malformed INDEX"},
        {"cue indexes going backwards",
         [](const Files& f, const QByteArray& iso) {
             f.put("back.cue", QByteArray("FILE back.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:10:00\n"
                                          "TRACK 02 AUDIO\nINDEX 01 00:02:00\n"));
             return f.put("back.bin", storedSectors(iso, 2352, 1));
         },
         Fails::AtOpen, "backwards"},
        {"cue unknown track mode",
         [](const Files& f, const QByteArray& iso) {
             f.put("mode.cue", cueFor("mode.bin", "MODE9/1234", "00:00:00"));
             return f.put("mode.bin", storedSectors(iso, 2352, 1));
         },
         Fails::AtOpen, "unsupported track mode"},
        {"cue naming other files only",
         [](const Files& f, const QByteArray& iso) {
             f.put("named.cue", QByteArray("FILE a.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                                           "FILE b.bin BINARY\nTRACK 02 MODE1/2352\nINDEX 01 00:00:00\n"));
             return f.put("named.bin", storedSectors(iso, 2352, 1));
         },
         Fails::AtOpen, "does not name"},
        {"cue says raw Mode 1 but the sectors have no sync",
         [](const Files& f, const QByteArray& iso) {
             f.put("nosync.cue", cueFor("nosync.bin", "MODE1/2352", "00:00:00"));
             return f.put("nosync.bin", iso + QByteArray(2352 * 4 - iso.size() % 2352, '\0'));
         },
         Fails::AtOpen, "no sync pattern"},
        {"sync at the start but no sector stride",
         [](const Files& f, const QByteArray& iso) {
             return f.put("stride.bin", storedSector(iso.constData(), 0, 2352, 1) + QByteArray(9000, '\x11'));
         },
         Fails::AtOpen, "stride"},
        {"no layout: size not a multiple of 2048",
         [](const Files& f, const QByteArray& iso) { return f.put("odd.img", iso.left(iso.size() - 1)); },
         Fails::AtOpen, "no sector layout"},
        {"pdi with an unknown header",
         [](const Files& f, const QByteArray& iso) { return f.put("head.pdi", QByteArray(2048, 'P') + iso); },
         Fails::AtOpen, "PDI"},
        {"empty file", [](const Files& f, const QByteArray&) { return f.put("empty.bin", QByteArray()); },
         Fails::AtOpen, "empty"},
        {"ccd data track past the end",
         [](const Files& f, const QByteArray& iso) {
             f.put("far.ccd", ccdFor(0x04, 100000, 100500));
             return f.put("far.img", storedSectors(iso, 2352, 1));
         },
         Fails::AtOpen, "past the end"},
        {"ccd audio only",
         [](const Files& f, const QByteArray&) {
             f.put("cdda.ccd", ccdFor(0x00, 0, 500));
             return f.put("cdda.img", audioSectors(500));
         },
         Fails::AtOpen, "no data track"},
        {"ccd scrambled data",
         [](const Files& f, const QByteArray& iso) {
             f.put("scr.ccd", ccdFor(0x04, 0, iso.size() / 2048, true));
             return f.put("scr.img", storedSectors(iso, 2352, 1));
         },
         Fails::AtOpen, "scrambled"},
        {"ccd address disagreeing with the sectors",
         [](const Files& f, const QByteArray& iso) {
             f.put("addr.ccd", ccdFor(0x04, 0, iso.size() / 2048));
             return f.put("addr.img", storedSectors(iso, 2352, 1, 100));
         },
         Fails::AtOpen, "carries the address"},
        // Images cut short: the sheet or the ISO 9660 volume declares more than the file holds.
        {"img cut to a third beside its ccd",
         [](const Files& f, const QByteArray& iso) {
             f.put("cut.ccd", ccdFor(0x04, 0, iso.size() / 2048));
             return f.put("cut.img", firstThird(storedSectors(iso, 2352, 1), 2352));
         },
         Fails::AtOpen, "cut short"},
        {"bin cut to a third beside its cue",
         [](const Files& f, const QByteArray& iso) {
             f.put("cut.cue", cueFor("cut.bin", "MODE1/2352", "00:00:00"));
             return f.put("cut.bin", firstThird(storedSectors(iso, 2352, 1), 2352));
         },
         Fails::AtOpen, "ISO 9660 volume declares"},
        {"raw bin cut without a sheet",
         [](const Files& f, const QByteArray& iso) {
             return f.put("cut.bin", firstThird(storedSectors(iso, 2352, 1), 2352));
         },
         Fails::AtOpen, "ISO 9660 volume declares"},
        {"plain 2048-byte image cut",
         [](const Files& f, const QByteArray& iso) { return f.put("cut.img", firstThird(iso, 2048)); },
         Fails::AtOpen, "ISO 9660 volume declares"},
        {"mdf cut to a third beside its mds",
         [](const Files& f, const QByteArray& iso) {
             f.put("cut.mds", mds(iso));
             return f.put("cut.mdf", firstThird(storedSectors(iso, 2352, 1), 2352));
         },
         Fails::AtOpen, "runs past the end"},
        {"b6i cut beside its b6t",
         [](const Files& f, const QByteArray& iso) {
             f.put("cut.b6t", cdDescriptor("cut.b6i", iso.size() / 2048, 2352, 2));
             return f.put("cut.b6i", firstThird(withPregap(iso, 2352, 1), 2352));
         },
         Fails::AtOpen, "cut short"},
        {"raw b6i cut without its b6t",
         [](const Files& f, const QByteArray& iso) { return f.put("cut.b6i", firstThird(withPregap(iso, 2352, 1), 2352)); },
         Fails::AtOpen, "ISO 9660 volume declares"},
        {"nrg whose track holds a cut volume",
         [](const Files& f, const QByteArray& iso) { return f.put("cut.nrg", nrg(firstThird(iso, 2048))); },
         Fails::AtOpen, "ISO 9660 volume declares"},
        {"cdi whose track holds a cut volume",
         [](const Files& f, const QByteArray& iso) { return f.put("cut.cdi", cdi(firstThird(iso, 2048))); },
         Fails::AtOpen, "ISO 9660 volume declares"},
        {"dmg whose disk holds a cut volume",
         [](const Files& f, const QByteArray& iso) {
             return f.put("cut.dmg", dmgImage(layout(firstThird(iso, 2048))));
         },
         Fails::AtOpen, "ISO 9660 volume declares"},
        {"b6i beside a b6t without signatures",
         [](const Files& f, const QByteArray& iso) {
             f.put("bad.b6t", QByteArray(200, 'x'));
             return f.put("bad.b6i", storedSectors(iso, 2352, 1));
         },
         Fails::AtOpen, "BlindWrite"},

        // B5T/B6T descriptors and raw images that do not start at LBA 0.
        {"b6t of its signatures and filler only",
         [](const Files& f, const QByteArray& iso) {
             f.put("fill.b6t", QByteArray("BWT5 STREAM SIGN") + QByteArray(300, '\x02') + QByteArray("BWT5 STREAM FOOT"));
             return f.put("fill.b6i", withPregap(iso, 2352, 1));
         },
         Fails::AtOpen, "sessions"},
        {"b6t whose declared block runs past its end",
         [](const Files& f, const QByteArray& iso) {
             QByteArray d = cdDescriptor("long.b6i", iso.size() / 2048, 2352, 2);
             patchLe32(d, 240, 0x00100000); // mode page length
             f.put("long.b6t", d);
             return f.put("long.b6i", withPregap(iso, 2352, 1));
         },
         Fails::AtOpen, "runs past the end of the descriptor"},
        {"b6t cut inside its session table",
         [](const Files& f, const QByteArray& iso) {
             const QByteArray d = cdDescriptor("short.b6i", iso.size() / 2048, 2352, 2);
             f.put("short.b6t", d.left(d.size() - 60) + QByteArray("BWT5 STREAM FOOT"));
             return f.put("short.b6i", withPregap(iso, 2352, 1));
         },
         Fails::AtOpen, "runs past the end of the descriptor"},
        {"b6t data block of a sector size no CD has",
         [](const Files& f, const QByteArray& iso) {
             const qint64 n = iso.size() / 2048;
             f.put("size.b6t", blindWriteDescriptor({{"size.b6i", -150, 150 + n, 2000, 0, false}}, {{1, 1, 2, -150, 150, 150 + n}}));
             return f.put("size.b6i", withPregap(iso, 2352, 1));
         },
         Fails::AtOpen, "not whole sectors"},
        {"b6t saying the pregap is stored but the data file starts at LBA 0",
         [](const Files& f, const QByteArray& iso) {
             f.put("nopregap.b6t", cdDescriptor("nopregap.b6i", iso.size() / 2048 - 150, 2352, 2));
             return f.put("nopregap.b6i", storedSectors(iso, 2352, 1));
         },
         Fails::AtOpen, "carries the address"},
        {"b6t of an audio disc",
         [](const Files& f, const QByteArray&) {
             f.put("cdda.b6t", blindWriteDescriptor({{"cdda.b6i", -150, 650, 2352, 0, true}}, {{1, 1, 1, -150, 150, 650}}));
             return f.put("cdda.b6i", audioSectors(650));
         },
         Fails::AtOpen, "no data track"},
        {"b6t whose data track is Mode 2 Form 2",
         [](const Files& f, const QByteArray& iso) {
             f.put("form2.b6t", cdDescriptor("form2.b6i", iso.size() / 2048, 2352, 5));
             return f.put("form2.b6i", withPregap(iso, 2352, 2));
         },
         Fails::AtOpen, "Form 2"},
        {"b6t whose data track runs past its data block",
         [](const Files& f, const QByteArray& iso) {
             const qint64 n = iso.size() / 2048;
             f.put("split.b6t", blindWriteDescriptor({{"split.b6i", -150, 150 + n / 2, 2352, 0, false},
                                                      {"split.b00", n / 2, n - n / 2, 2352, 0, false}},
                                                     {{1, 1, 2, -150, 150, 150 + n}}));
             return f.put("split.b6i", withPregap(iso, 2352, 1).left(int((150 + n / 2) * 2352)));
         },
         Fails::AtOpen, "not supported"},
        {"b6t named itself, its data file missing",
         [](const Files& f, const QByteArray& iso) {
             return f.put("gone.b6t", cdDescriptor("elsewhere.b6i", iso.size() / 2048, 2352, 2));
         },
         Fails::AtOpen, "missing"},
        {"raw bin of a track inside the disc whose volume addresses the whole disc",
         [](const Files& f, const QByteArray& iso) { return f.put("inside.bin", storedSectors(volumeAt(iso, 5000), 2352, 1, 5000)); },
         Fails::AtOpen, "addresses the whole disc"},
        {"raw bin of a track inside the disc whose root folder lies at its disc address",
         [](const Files& f, const QByteArray& iso) {
             // The root folder's address in the volume descriptor and in its own "." record.
             QByteArray volume = iso;
             const int rootField = 16 * 2048 + 156 + 2;
             const quint32 root = qFromLittleEndian<quint32>(volume.constData() + rootField);
             patchLe32(volume, rootField, root + 5000);
             patchLe32(volume, int(root) * 2048 + 2, root + 5000);
             return f.put("root.bin", storedSectors(volume, 2352, 1, 5000));
         },
         Fails::AtOpen, "addresses the whole disc"},
        {"raw bin whose pregap does not lead to LBA 0",
         [](const Files& f, const QByteArray& iso) {
             return f.put("gap.bin", storedSectors(QByteArray(100 * 2048, '\0'), 2352, 1, -150) + storedSectors(iso, 2352, 1));
         },
         Fails::AtOpen, "does not carry LBA 0"},

        // Several data files and sessions.
        {"cue whose data file is missing",
         [](const Files& f, const QByteArray&) {
             f.put("two.cue", QByteArray("FILE \"two (Track 1).bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                         "FILE \"two (Track 2).bin\" BINARY\n  TRACK 02 MODE1/2352\n    INDEX 01 00:00:00\n"));
             return f.put("two (Track 1).bin", audioSectors(300));
         },
         Fails::AtOpen, "which is missing"},
        {"mds second-session track whose volume addresses the whole disc",
         [](const Files& f, const QByteArray& iso) {
             const qint64 n = iso.size() / 2048;
             const qint64 at = 300 + 11400;
             f.put("abs.mds", mdsDescriptor({{0xA9, 2352, false, 0, 300, 1, 0}, {0xAA, 2352, false, 300 * 2352, n, 2, at}}, false));
             return f.put("abs.mdf", audioSectors(300) + storedSectors(volumeAt(iso, at), 2352, 1, at));
         },
         Fails::AtOpen, "addresses the whole disc"},
        {"nrg second-session track whose volume addresses the whole disc",
         [](const Files& f, const QByteArray& iso) {
             const qint64 at = 75 + 11400;
             return f.put("abs.nrg", nrgImage({{audioSectors(75), 2352, 0x07, 0, 1}, {volumeAt(iso, at), 2048, 0x00, 0, 2, at}}, 2, true));
         },
         Fails::AtOpen, "addresses the whole disc"},
        {"ccd second-session track whose volume addresses the whole disc",
         [](const Files& f, const QByteArray& iso) {
             const qint64 n = iso.size() / 2048;
             const qint64 at = 300 + 11400;
             f.put("abs.ccd", ccdSessions(at, n));
             return f.put("abs.img", audioSectors(300) + storedSectors(QByteArray(150 * 2048, '\0'), 2352, 1, at - 150)
                                         + storedSectors(volumeAt(iso, at), 2352, 1, at));
         },
         Fails::AtOpen, "addresses the whole disc"},
        {"ccd whose session lead-out lies before its own track",
         [](const Files& f, const QByteArray& iso) {
             f.put("overlap.ccd", QByteArray("[CloneCD]\nVersion=3\n"
                                             "[Entry 0]\nSession=1\nPoint=0xa2\nControl=0x00\nPLBA=5\n"
                                             "[Entry 1]\nSession=1\nPoint=0x01\nControl=0x00\nPLBA=0\n"
                                             "[Entry 2]\nSession=2\nPoint=0xa2\nControl=0x00\nPLBA=3\n"
                                             "[Entry 3]\nSession=2\nPoint=0x02\nControl=0x00\nPLBA=20000\n"
                                             "[Entry 4]\nSession=3\nPoint=0xa2\nControl=0x04\nPLBA=20200\n"
                                             "[Entry 5]\nSession=3\nPoint=0x03\nControl=0x04\nPLBA=20100\n"));
             return f.put("overlap.img", storedSectors(iso, 2352, 1));
         },
         Fails::AtOpen, "overlap"},
        {"ccd second session stored without its pregap",
         [](const Files& f, const QByteArray& iso) {
             const qint64 n = iso.size() / 2048;
             const qint64 at = 300 + 11400;
             f.put("nogap.ccd", ccdSessions(at, n));
             return f.put("nogap.img", audioSectors(300) + storedSectors(iso, 2352, 1, at) + audioSectors(150));
         },
         Fails::AtOpen, "carries the address"},

        // MDF/MDS.
        {"mds session table outside the descriptor",
         [](const Files& f, const QByteArray& iso) {
             QByteArray m = mds(iso);
             patchLe32(m, 80, 0x00FFFFFF);
             f.put("sess.mds", m);
             return f.put("sess.mdf", storedSectors(iso, 2352, 1));
         },
         Fails::AtOpen, "session table"},
        {"mds track start past the end of the mdf",
         [](const Files& f, const QByteArray& iso) {
             QByteArray m = mds(iso);
             char start[8];
             qToLittleEndian(quint64(1) << 40, start);
             m.replace(MdsTrackBlock + 40, 8, start, 8);
             f.put("start.mds", m);
             return f.put("start.mdf", storedSectors(iso, 2352, 1));
         },
         Fails::AtOpen, "past the end"},
        {"mds huge sector count",
         [](const Files& f, const QByteArray& iso) {
             QByteArray m = mds(iso);
             patchLe32(m, MdsExtraBlock + 4, 0x7FFFFFFF);
             f.put("huge.mds", m);
             return f.put("huge.mdf", storedSectors(iso, 2352, 1));
         },
         Fails::AtOpen, "runs past the end"},
        {"mds zero sector count",
         [](const Files& f, const QByteArray& iso) {
             QByteArray m = mds(iso);
             patchLe32(m, MdsExtraBlock + 4, 0);
             f.put("zero.mds", m);
             return f.put("zero.mdf", storedSectors(iso, 2352, 1));
         },
         Fails::AtOpen, "no sectors"},
        {"mds version 2",
         [](const Files& f, const QByteArray& iso) {
             QByteArray m = mds(iso);
             m[16] = 2;
             f.put("v2.mds", m);
             return f.put("v2.mdf", storedSectors(iso, 2352, 1));
         },
         Fails::AtOpen, "not supported"},
        {"mds audio only",
         [](const Files& f, const QByteArray&) {
             f.put("cdda.mds", mdsDescriptor({{0xA9, 2352, false, 0, 500}}, false));
             return f.put("cdda.mdf", audioSectors(500));
         },
         Fails::AtOpen, "no data track"},

        // NRG.
        {"nrg truncated footer",
         [](const Files& f, const QByteArray& iso) { return f.put("cut.nrg", nrg(iso).chopped(4)); },
         Fails::AtOpen, "footer"},
        {"nrg footer pointing past the end",
         [](const Files& f, const QByteArray& iso) {
             QByteArray n = nrg(iso);
             patchBe64(n, n.size() - 8, quint64(1) << 50);
             return f.put("far.nrg", n);
         },
         Fails::AtOpen, "outside the file"},
        {"nrg chunk length past the end",
         [](const Files& f, const QByteArray& iso) {
             QByteArray n = nrg(iso);
             patchBe32(n, n.indexOf("DAOX") + 4, 0x7FFFFFF0);
             return f.put("long.nrg", n);
         },
         Fails::AtOpen, "runs past the footer"},
        {"nrg track end past the image data",
         [](const Files& f, const QByteArray& iso) {
             QByteArray n = nrg(iso);
             patchBe64(n, daoxField(n, 34), quint64(iso.size()) * 4);
             return f.put("end.nrg", n);
         },
         Fails::AtOpen, "outside the image data"},
        {"nrg track of zero sectors",
         [](const Files& f, const QByteArray& iso) {
             QByteArray n = nrg(iso);
             patchBe64(n, daoxField(n, 34), 0);
             return f.put("none.nrg", n);
         },
         Fails::AtOpen, "no sectors"},
        {"nrg DAOX not whole entries",
         [](const Files& f, const QByteArray& iso) {
             QByteArray n = nrg(iso);
             const int at = n.indexOf("DAOX") + 4;
             patchBe32(n, at, qFromBigEndian<quint32>(n.constData() + at) - 1);
             return f.put("frac.nrg", n);
         },
         Fails::AtOpen, "whole entries"},
        {"nrg cue chunk not whole entries",
         [](const Files& f, const QByteArray& iso) {
             QByteArray n = nrg(iso);
             const int at = n.indexOf("CUEX") + 4;
             patchBe32(n, at, qFromBigEndian<quint32>(n.constData() + at) - 3);
             return f.put("cue.nrg", n);
         },
         Fails::AtOpen, "whole number"},
        {"nrg unknown track mode",
         [](const Files& f, const QByteArray& iso) {
             QByteArray n = nrgImage({{iso, 2048, 0x42, 0}}, 2, false);
             return f.put("mode.nrg", n);
         },
         Fails::AtOpen, "unknown mode"},
        {"nrg audio only",
         [](const Files& f, const QByteArray&) {
             return f.put("cdda.nrg", nrgImage({{audioSectors(300), 2352, 0x07, 0}}, 1, true));
         },
         Fails::AtOpen, "no data track"},

        // CDI.
        {"cdi descriptor offset past the end",
         [](const Files& f, const QByteArray& iso) {
             QByteArray c = cdi(iso);
             patchLe32(c, c.size() - 4, 0x7FFFFFFF);
             return f.put("far.cdi", c);
         },
         Fails::AtOpen, "outside the file"},
        {"cdi zero sessions",
         [](const Files& f, const QByteArray& iso) {
             QByteArray c = cdi(iso);
             const int start = int(qFromLittleEndian<quint32>(c.constData() + c.size() - 4));
             c[start] = 0;
             return f.put("none.cdi", c);
         },
         Fails::AtOpen, "0 sessions"},
        {"cdi track running into the descriptor",
         [](const Files& f, const QByteArray& iso) {
             QByteArray c = cdi(iso);
             patchLe32(c, cdiTrackField(c, CdiTotal), 0x7FFFFFFF);
             patchLe32(c, cdiTrackField(c, CdiLength), 0x7FFFFFFF - 150);
             return f.put("huge.cdi", c);
         },
         Fails::AtOpen, "run into the descriptor"},
        {"cdi length shorter than pregap and data",
         [](const Files& f, const QByteArray& iso) {
             QByteArray c = cdi(iso);
             patchLe32(c, cdiTrackField(c, CdiTotal), 10);
             return f.put("short.cdi", c);
         },
         Fails::AtOpen, "shorter than pregap"},
        {"cdi bad track start mark",
         [](const Files& f, const QByteArray& iso) {
             QByteArray c = cdi(iso);
             c[cdiTrackField(c, 6)] = 0x55;
             return f.put("mark.cdi", c);
         },
         Fails::AtOpen, "start mark"},
        {"cdi unknown sector size code",
         [](const Files& f, const QByteArray& iso) {
             QByteArray c = cdi(iso);
             patchLe32(c, cdiTrackField(c, CdiReadMode), 7);
             return f.put("size.cdi", c);
         },
         Fails::AtOpen, "sector size code"},
        {"cdi descriptor cut inside the track entry",
         [](const Files& f, const QByteArray& iso) {
             QByteArray c = cdi(iso);
             const int start = int(qFromLittleEndian<quint32>(c.constData() + c.size() - 4));
             QByteArray cut = c.left(start + 60);
             QByteArray trailer(8, '\0');
             patchLe32(trailer, 0, 0x80000005);
             patchLe32(trailer, 4, quint32(start));
             return f.put("cut.cdi", cut + trailer);
         },
         Fails::AtOpen, "descriptor ends"},
        {"cdi audio only",
         [](const Files& f, const QByteArray&) {
             return f.put("cdda.cdi", cdiImage({{audioSectors(300), 2, 0, 150}}, 35));
         },
         Fails::AtOpen, "no data track"},

        // DMG.
        {"dmg bad base64",
         [](const Files& f, const QByteArray& iso) {
             DmgOptions o;
             o.editXml = [](QString& xml) {
                 const int data = xml.indexOf(QLatin1String("<data>")) + 12;
                 xml[data + 10] = QLatin1Char('*');
             };
             return f.put("b64.dmg", dmgImage(layout(iso), o));
         },
         Fails::AtOpen, "bad base64"},
        {"dmg without blkx",
         [](const Files& f, const QByteArray& iso) {
             DmgOptions o;
             o.editXml = [](QString& xml) { xml.replace(QLatin1String("<key>blkx</key>"), QLatin1String("<key>blkz</key>")); };
             return f.put("noblkx.dmg", dmgImage(layout(iso), o));
         },
         Fails::AtOpen, "no blkx"},
        {"dmg malformed property list",
         [](const Files& f, const QByteArray& iso) {
             DmgOptions o;
             o.editXml = [](QString& xml) { xml.replace(QLatin1String("</array>"), QLatin1String("</arrray>")); };
             return f.put("xml.dmg", dmgImage(layout(iso), o));
         },
         Fails::AtOpen, "malformed"},
        {"dmg chunk stored past the end",
         [](const Files& f, const QByteArray& iso) {
             DmgLayout l = layout(iso);
             l.chunks[chunkOf(l, DmgZlib)].offset = quint64(1) << 40;
             return f.put("far.dmg", dmgImage(l));
         },
         Fails::AtOpen, "past the end"},
        {"dmg raw chunk storing too little",
         [](const Files& f, const QByteArray& iso) {
             DmgLayout l = layout(iso);
             l.chunks[chunkOf(l, DmgRaw)].length = 100;
             return f.put("little.dmg", dmgImage(l));
         },
         Fails::AtOpen, "stores only"},
        {"dmg huge disk",
         [](const Files& f, const QByteArray& iso) {
             DmgOptions o;
             o.kolySectorCount = qint64(1) << 40;
             return f.put("huge.dmg", dmgImage(layout(iso), o));
         },
         Fails::AtOpen, "too large"},
        {"dmg huge compressed chunk",
         [](const Files& f, const QByteArray& iso) {
             DmgLayout l = layout(iso);
             l.chunks.last().sectors = quint64(1) << 30;
             l.chunks.last().type = DmgZlib;
             DmgOptions o;
             o.kolySectorCount = qint64(1) << 31;
             return f.put("bigchunk.dmg", dmgImage(l, o));
         },
         Fails::AtOpen, "too large"},
        {"dmg chunks past the disk's end",
         [](const Files& f, const QByteArray& iso) {
             DmgOptions o;
             o.kolySectorCount = 100;
             return f.put("small.dmg", dmgImage(layout(iso), o));
         },
         Fails::AtOpen, "past the disk"},
        {"dmg trailer declaring 2^32 sectors over a small chunk table",
         [](const Files& f, const QByteArray& iso) {
             DmgOptions o;
             o.kolySectorCount = qint64(1) << 32;
             return f.put("declared.dmg", dmgImage(layout(iso), o));
         },
         Fails::AtOpen, "the chunk tables describe"},
        {"dmg mish block declaring more sectors than its chunk table",
         [](const Files& f, const QByteArray& iso) {
             DmgLayout l = layout(iso);
             DmgOptions o;
             o.lastBlockExtraSectors = qint64(1) << 31;
             o.kolySectorCount = qint64(l.diskSectors) + o.lastBlockExtraSectors;
             return f.put("mish.dmg", dmgImage(l, o));
         },
         Fails::AtOpen, "its chunk table describes"},
        {"dmg overlapping chunks",
         [](const Files& f, const QByteArray& iso) {
             DmgLayout l = layout(iso);
             l.chunks[chunkOf(l, DmgBzip2)].sectors += 5;
             return f.put("overlap.dmg", dmgImage(l));
         },
         Fails::AtOpen, "overlap"},
        {"dmg LZFSE chunk",
         [](const Files& f, const QByteArray& iso) {
             DmgLayout l = layout(iso);
             l.chunks[chunkOf(l, DmgZlib)].type = DmgLzfse;
             return f.put("lzfse.dmg", dmgImage(l));
         },
         Fails::AtOpen, "LZFSE"},
        {"dmg unknown chunk type",
         [](const Files& f, const QByteArray& iso) {
             DmgLayout l = layout(iso);
             l.chunks[chunkOf(l, DmgZlib)].type = 0x80000042;
             return f.put("type.dmg", dmgImage(l));
         },
         Fails::AtOpen, "unknown chunk type"},
        {"dmg truncated trailer",
         [](const Files& f, const QByteArray& iso) { return f.put("cut.dmg", dmgImage(layout(iso)).chopped(100)); },
         Fails::AtOpen, "koly"},
        {"dmg property list outside the file",
         [](const Files& f, const QByteArray& iso) {
             QByteArray d = dmgImage(layout(iso));
             patchBe64(d, d.size() - 512 + 224, quint64(1) << 33);
             return f.put("xmlfar.dmg", d);
         },
         Fails::AtOpen, "property list"},
        {"zlib chunk inflating past its declared size",
         [](const Files& f, const QByteArray& iso) { return inflatesPast(f, iso, DmgZlib); }, Fails::AtRead,
         "past its declared size"},
        {"bzip2 chunk inflating past its declared size",
         [](const Files& f, const QByteArray& iso) { return inflatesPast(f, iso, DmgBzip2); }, Fails::AtRead,
         "past its declared size"},
        {"ADC chunk inflating past its declared size",
         [](const Files& f, const QByteArray& iso) { return inflatesPast(f, iso, DmgAdc); }, Fails::AtRead,
         "past its declared size"},
        {"truncated zlib chunk",
         [](const Files& f, const QByteArray& iso) {
             DmgLayout l = layout(iso);
             l.chunks[chunkOf(l, DmgZlib)].length -= 20;
             return f.put("trunc.dmg", dmgImage(l));
         },
         Fails::AtRead, "malformed or truncated"},
        {"ADC chunk inflating short of its declared size",
         [](const Files& f, const QByteArray& iso) {
             DmgLayout l = layout(iso);
             l.chunks.removeLast();
             l.chunks[chunkOf(l, DmgAdc)].sectors += 3;
             DmgOptions o;
             o.kolySectorCount = qint64(l.chunks.last().sector + l.chunks.last().sectors);
             return f.put("shortadc.dmg", dmgImage(l, o));
         },
         Fails::AtRead, "ADC chunk"},
    };
    return cases;
}

class MorvaneCorrupt : public morvanetest::FixtureTest
{
};

} // namespace

TEST_F(MorvaneCorrupt, DamagedImagesAreRefusedWithTheirFault)
{
    int index = 0;
    for (const CorruptCase& c : corruptCases()) {
        SCOPED_TRACE(c.name);
        const Files files{path(QStringLiteral("case%1").arg(++index))};
        ASSERT_TRUE(QDir().mkpath(files.dir));
        const QString image = c.make(files, fixtureIso());
        const morvanetest::Decoded decoded = decodeImage(image, 65536);
        if (c.fails == Fails::AtOpen) {
            EXPECT_FALSE(decoded.opened) << "decoded " << decoded.data.size() << " bytes";
        } else {
            EXPECT_TRUE(decoded.opened) << qPrintable(decoded.error);
            EXPECT_TRUE(decoded.readFailed);
        }
        EXPECT_TRUE(decoded.error.contains(QLatin1String(c.reason), Qt::CaseInsensitive)) << qPrintable(decoded.error);
    }
}

// A data file cut while it is open: the read fails with a reason instead of ending early.
TEST_F(MorvaneCorrupt, ImageCutAfterOpeningFailsTheRead)
{
    const QByteArray iso = fixtureIso();
    const Files files{path(QStringLiteral("cutlater"))};
    ASSERT_TRUE(QDir().mkpath(files.dir));
    files.put(QStringLiteral("late.cue"), cueFor(QStringLiteral("late.bin"), QStringLiteral("MODE1/2352"), QStringLiteral("00:00:00")));
    const QString bin = files.put(QStringLiteral("late.bin"), storedSectors(iso, 2352, 1));

    IQuibFile* file = OpenQuibConvertFile(bin, QStringLiteral("rb"));
    ASSERT_NE(file, nullptr) << qPrintable(MorvaneLastError());
    IDiscImage* image = OpenDiscImage2(bin, file);
    ASSERT_NE(image, nullptr) << qPrintable(MorvaneLastError());
    ASSERT_EQ(file->GetSize(), iso.size());
    ASSERT_TRUE(QFile::resize(bin, iso.size() / 2048 / 3 * 2352));

    QByteArray buffer(65536, '\0');
    qint64 total = 0;
    int got = 0;
    while ((got = image->Read(buffer.data(), buffer.size())) > 0)
        total += got;
    EXPECT_EQ(got, -1) << "read " << total << " of " << iso.size() << " bytes";
    EXPECT_LT(total, iso.size());
    EXPECT_FALSE(MorvaneLastError().isEmpty());
    image->Release();
    file->Release();
}
