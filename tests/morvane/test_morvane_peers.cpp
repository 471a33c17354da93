// Independent converters of the field decode the same fixtures: their output must be the ISO
// (or the DMG's disk) too, as ours is. A peer that is not installed skips its rows.

#include "imagewriters.h"
#include "morvanetestsupport.h"

#include "helpers/testsupport.h"

#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

#include <functional>

using namespace imagewriters;
using morvanetest::decodeImage;
using morvanetest::fixtureIso;
using morvanetest::sha256;

namespace {

struct PeerCase {
    const char* name;
    const char* tool;
    // Writes the image into the directory; returns the image path and the peer's arguments
    // (with %IN% and %OUT% for the image and the output path).
    std::function<QString(const QString& dir, const QByteArray& iso)> make;
    QStringList arguments;
    const char* output;   // the file the peer writes, relative to the directory
    bool prefixOnly;      // the peer appends bytes after the user data
    bool dmg;
};

QString put(const QString& dir, const QString& name, const QByteArray& data)
{
    const QString path = dir + QLatin1Char('/') + name;
    EXPECT_TRUE(quibtest::writeFile(path, data));
    return path;
}

QByteArray dmgDisk(const QByteArray& iso)
{
    return iso + QByteArray(64 * 512, '\0');
}

QString dmgWith(const QString& d, const QByteArray& iso, int dataForkOffset)
{
    const int sectors = iso.size() / 512;
    const int part = (sectors - 64) / 4;
    DmgOptions options;
    options.dataForkOffset = dataForkOffset;
    return put(d, "peer.dmg",
               dmgImage(dmgLayout(dmgDisk(iso), {{DmgZero, 64}, {DmgRaw, part}, {DmgZlib, part}, {DmgBzip2, part},
                                                 {DmgAdc, sectors - 64 - 3 * part}, {DmgIgnore, 64}}),
                        options));
}

const QStringList InOut = {QStringLiteral("%IN%"), QStringLiteral("%OUT%")};

// Raw sectors from LBA -150, as BlindWrite stores a CD track with its pregap.
QByteArray withPregap(const QByteArray& iso)
{
    return storedSectors(QByteArray(150 * 2048, '\0'), 2352, 1, -150) + storedSectors(iso, 2352, 1, 0);
}

const qint64 SessionGap = 11400;

const QVector<PeerCase>& peerCases()
{
    static const QVector<PeerCase> cases = {
        {"bchunk, raw Mode 1", "bchunk",
         [](const QString& d, const QByteArray& iso) {
             put(d, "b.cue", "FILE \"b.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n");
             return put(d, "b.bin", storedSectors(iso, 2352, 1));
         },
         {QStringLiteral("%IN%"), QStringLiteral("%DIR%/b.cue"), QStringLiteral("%DIR%/out")}, "out01.iso", false, false},
        {"bchunk, raw Mode 2 Form 1", "bchunk",
         [](const QString& d, const QByteArray& iso) {
             put(d, "b.cue", "FILE \"b.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
             return put(d, "b.bin", storedSectors(iso, 2352, 2));
         },
         {QStringLiteral("%IN%"), QStringLiteral("%DIR%/b.cue"), QStringLiteral("%DIR%/out")}, "out01.iso", false, false},
        {"iat, raw Mode 1 bin", "iat",
         [](const QString& d, const QByteArray& iso) { return put(d, "i.bin", storedSectors(iso, 2352, 1)); }, InOut,
         "out.iso", false, false},
        {"iat, nrg v2 DAOX raw Mode 1", "iat",
         [](const QString& d, const QByteArray& iso) {
             return put(d, "i.nrg", nrgImage({{storedSectors(iso, 2352, 1), 2352, 0x05, 150}}, 2, true));
         },
         InOut, "out.iso", false, false},
        {"iat, nrg v2 ETN2", "iat",
         [](const QString& d, const QByteArray& iso) { return put(d, "t.nrg", nrgImage({{iso, 2048, 0x00, 0}}, 2, false)); },
         InOut, "out.iso", false, false},
        {"iat, mdf", "iat",
         [](const QString& d, const QByteArray& iso) {
             put(d, "i.mds", mdsDescriptor({{0xAA, 2352, false, 0, iso.size() / 2048}}, false));
             return put(d, "i.mdf", storedSectors(iso, 2352, 1));
         },
         InOut, "out.iso", false, false},
        {"iat, cdi v3 Mode 2", "iat",
         [](const QString& d, const QByteArray& iso) { return put(d, "i.cdi", cdiImage({{storedSectors(iso, 2352, 2), 2, 2, 150}}, 3)); },
         InOut, "out.iso", false, false},
        {"iat, cdi v3.5 Mode 1 2048", "iat",
         [](const QString& d, const QByteArray& iso) { return put(d, "i.cdi", cdiImage({{iso, 0, 1, 150}}, 35)); }, InOut,
         "out.iso", false, false},
        {"nrg2iso, nrg v2 DAOX 2048", "nrg2iso",
         [](const QString& d, const QByteArray& iso) { return put(d, "n.nrg", nrgImage({{iso, 2048, 0x00, 150}}, 2, true)); },
         InOut, "out.iso", true, false},
        {"nrg2iso, nrg v1 DAOI 2048", "nrg2iso",
         [](const QString& d, const QByteArray& iso) { return put(d, "n.nrg", nrgImage({{iso, 2048, 0x00, 150}}, 1, true)); },
         InOut, "out.iso", true, false},
        {"ccd2iso, img", "ccd2iso",
         [](const QString& d, const QByteArray& iso) {
             put(d, "c.ccd", QStringLiteral("[CloneCD]\nVersion=3\n[Entry 0]\nSession=1\nPoint=0xa2\nControl=0x04\nPLBA=%1\n"
                                            "[Entry 1]\nSession=1\nPoint=0x01\nControl=0x04\nPLBA=0\n")
                                 .arg(iso.size() / 2048)
                                 .toLatin1());
             return put(d, "c.img", storedSectors(iso, 2352, 1));
         },
         InOut, "out.iso", false, false},
        {"mdf2iso, mdf", "mdf2iso",
         [](const QString& d, const QByteArray& iso) { return put(d, "m.mdf", storedSectors(iso, 2352, 1)); }, InOut,
         "out.iso", false, false},
        {"dmg2img, all chunk types", "dmg2img",
         [](const QString& d, const QByteArray& iso) { return dmgWith(d, iso, 0); },
         {QStringLiteral("-i"), QStringLiteral("%IN%"), QStringLiteral("-o"), QStringLiteral("%OUT%")}, "out.iso", false, true},
        {"dmg2img, data fork offset", "dmg2img",
         [](const QString& d, const QByteArray& iso) { return dmgWith(d, iso, 4096); },
         {QStringLiteral("-i"), QStringLiteral("%IN%"), QStringLiteral("-o"), QStringLiteral("%OUT%")}, "out.iso", false, true},
    };
    return cases;
}

// Images that begin with the lead-in pregap, hold an audio track first or several sessions.
const QVector<PeerCase>& layoutPeerCases()
{
    static const QVector<PeerCase> cases = {
        {"iat, b6i with its b6t and the 150-sector pregap", "iat",
         [](const QString& d, const QByteArray& iso) {
             const qint64 n = iso.size() / 2048;
             put(d, "bw.b6t", blindWriteDescriptor({{"bw.b6i", -150, 150 + n, 2352, 0, false}}, {{1, 1, 2, -150, 150, 150 + n}}));
             return put(d, "bw.b6i", withPregap(iso));
         },
         InOut, "out.iso", false, false},
        {"iat, raw bin with a zero-filled pregap", "iat",
         [](const QString& d, const QByteArray& iso) { return put(d, "z.bin", QByteArray(150 * 2352, '\0') + storedSectors(iso, 2352, 1)); },
         InOut, "out.iso", false, false},
        {"bchunk, cue of an audio track then the data track", "bchunk",
         [](const QString& d, const QByteArray& iso) {
             put(d, "m.cue", "FILE \"m.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
                             " TRACK 02 MODE1/2352\n  INDEX 00 00:04:00\n  INDEX 01 00:06:00\n");
             return put(d, "m.bin", audioSectors(300) + storedSectors(QByteArray(150 * 2048, '\0'), 2352, 1, 300)
                                        + storedSectors(iso, 2352, 1, 450));
         },
         {QStringLiteral("%IN%"), QStringLiteral("%DIR%/m.cue"), QStringLiteral("%DIR%/out")}, "out02.iso", false, false},
        {"nrg2iso, nrg DAO of two data sessions", "nrg2iso",
         [](const QString& d, const QByteArray& iso) {
             const qint64 n = iso.size() / 2048;
             return put(d, "s.nrg", nrgImage({{iso, 2048, 0x00, 150, 1}, {QByteArray(100 * 2048, '\x5A'), 2048, 0x00, 150, 2, n + SessionGap}}, 2, true));
         },
         InOut, "out.iso", true, false},
        {"iat, nrg DAO of two sessions, audio then data", "iat",
         [](const QString& d, const QByteArray& iso) {
             return put(d, "s.nrg", nrgImage({{audioSectors(75), 2352, 0x07, 0, 1},
                                              {storedSectors(iso, 2352, 1, 75 + SessionGap), 2352, 0x05, 0, 2, 75 + SessionGap}}, 2, true));
         },
         InOut, "out.iso", false, false},
        {"iat, mdf of two sessions, audio then data", "iat",
         [](const QString& d, const QByteArray& iso) {
             const qint64 n = iso.size() / 2048;
             put(d, "s.mds", mdsDescriptor({{0xA9, 2352, false, 0, 300, 1, 0}, {0xAA, 2352, false, 300 * 2352, n, 2, 300 + SessionGap}}, false));
             return put(d, "s.mdf", audioSectors(300) + storedSectors(iso, 2352, 1, 300 + SessionGap));
         },
         InOut, "out.iso", false, false},
    };
    return cases;
}

class MorvanePeers : public quibtest::TempDirTest
{
protected:
    // Runs each case's peer and the decoder on the same image; both must give the ISO.
    void agreeOn(const QVector<PeerCase>& cases);
};

} // namespace

void MorvanePeers::agreeOn(const QVector<PeerCase>& cases)
{
    const QByteArray& iso = fixtureIso();
    if (iso.isEmpty())
        GTEST_SKIP() << "xorriso is missing or failed";
    int ran = 0;
    int index = 0;
    for (const PeerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString tool = QStandardPaths::findExecutable(QLatin1String(c.tool));
        if (tool.isEmpty())
            continue;
        const QString dir = path(QStringLiteral("peer%1").arg(++index));
        ASSERT_TRUE(QDir().mkpath(dir));
        const QString image = c.make(dir, iso);
        const QString output = dir + QLatin1Char('/') + QLatin1String(c.output);
        QStringList arguments;
        for (QString a : c.arguments)
            arguments << a.replace(QLatin1String("%IN%"), image).replace(QLatin1String("%OUT%"), output).replace(QLatin1String("%DIR%"), dir);
        const quibtest::RunResult run = quibtest::runProgram(tool, arguments, QProcessEnvironment::systemEnvironment(), 60000);
        ASSERT_TRUE(run.finished) << c.tool << " did not finish";
        const QByteArray expected = c.dmg ? dmgDisk(iso) : iso;
        QByteArray peer = quibtest::readFile(output);
        ASSERT_FALSE(peer.isEmpty()) << c.tool << " wrote nothing: " << run.err.constData() << run.out.constData();
        if (c.prefixOnly)
            peer.truncate(expected.size());
        const morvanetest::Decoded ours = decodeImage(image);
        ASSERT_TRUE(ours.opened) << qPrintable(ours.error);
        EXPECT_EQ(sha256(peer), sha256(expected)) << c.tool << " output of " << peer.size() << " bytes";
        EXPECT_EQ(sha256(ours.data), sha256(peer));
        ++ran;
    }
    if (ran == 0)
        GTEST_SKIP() << "no peer converter installed (bchunk, iat, nrg2iso, ccd2iso, mdf2iso, dmg2img)";
}

TEST_F(MorvanePeers, PeerConvertersAgreeWithTheDecoder)
{
    agreeOn(peerCases());
}

// The rows run as a test of their own, so ctest runs them beside the others.
TEST_F(MorvanePeers, PeersAgreeOnPregapsAudioFirstAndSessions)
{
    agreeOn(layoutPeerCases());
}
