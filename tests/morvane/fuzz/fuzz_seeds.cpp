// Writes seed inputs for the image-format fuzz targets: morvane_fuzz_seeds DIR makes DIR/<kind>/
// for every target with small valid images of that kind.

#include "imagewriters.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <cstdio>

using namespace imagewriters;

namespace {

QString g_root;

void seed(const char* kind, const char* name, const QByteArray& data)
{
    const QString dir = g_root + QLatin1Char('/') + QLatin1String(kind);
    QDir().mkpath(dir);
    QFile file(dir + QLatin1Char('/') + QLatin1String(name));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(data);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: morvane_fuzz_seeds DIR\n");
        return 2;
    }
    g_root = QString::fromLocal8Bit(argv[1]);
    // A tiny "ISO": 20 sectors with a volume descriptor in sector 16.
    QByteArray user(20 * 2048, '\0');
    for (int i = 0; i < user.size(); ++i)
        user[i] = char((i * 13) ^ (i >> 9));
    user.replace(16 * 2048, 8, QByteArray("\x01" "CD001\x01\x00", 8));

    seed("nrg", "daox2048", nrgImage({{user, 2048, 0x00, 2}}, 2, true));
    seed("nrg", "daoi2352", nrgImage({{audioSectors(2), 2352, 0x07, 0}, {storedSectors(user, 2352, 1), 2352, 0x05, 1}}, 1, true));
    seed("nrg", "etn2", nrgImage({{storedSectors(user, 2336, 2), 2336, 0x03, 0}}, 2, false));
    seed("nrg", "etnf", nrgImage({{storedSectors(user, 2448, 2), 2448, 0x11, 0}}, 1, false));
    seed("cdi", "v2", cdiImage({{user, 0, 1, 2}}, 2));
    seed("cdi", "v3", cdiImage({{audioSectors(2), 2, 0, 1}, {storedSectors(user, 2352, 2), 2, 2, 2}}, 3));
    seed("cdi", "v35", cdiImage({{storedSectors(user, 2336, 2), 1, 2, 0}}, 35));
    seed("bin", "mode1", storedSectors(user, 2352, 1));
    seed("bin", "mode2", storedSectors(user, 2352, 2));
    seed("bin", "sub", storedSectors(user, 2448, 1));
    seed("bin", "plain", user);
    seed("cue", "single", "FILE \"image.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    seed("cue", "mixed", "REM x\nFILE image.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 MODE1/2352\n"
                         "INDEX 00 00:00:05\nINDEX 01 00:00:10\nTRACK 03 AUDIO\nINDEX 01 00:00:30\n");
    seed("ccd", "single", QStringLiteral("[CloneCD]\nVersion=3\n[Disc]\nDataTracksScrambled=0\n[Entry 0]\nSession=1\nPoint=0xa2\n"
                                         "Control=0x04\nPLBA=%1\n[Entry 1]\nSession=1\nPoint=0x01\nControl=0x04\nPLBA=0\n")
                              .arg(40)
                              .toLatin1());
    seed("mds", "cd", mdsDescriptor({{0xAA, 2352, false, 0, 40}}, false));
    seed("mds", "twotracks", mdsDescriptor({{0xA9, 2352, false, 0, 5}, {0xAA, 2352, false, 5 * 2352, 30}}, false));
    seed("mds", "dvd", mdsDescriptor({{0xAA, 2048, false, 0, 0}}, true));
    seed("b6t", "cd", blindWriteDescriptor({{"image.b6i", 0, 40, 2352, 0, false}}, {{1, 1, 2, 0, 0, 40}}));
    seed("b6t", "sessions", blindWriteDescriptor({{"image.b6i", 0, 10, 2352, 0, true}, {"image.b6i", 10, 30, 2352, 10 * 2352, false}},
                                                 {{1, 1, 1, 0, 0, 10}, {2, 2, 2, 10, 0, 30}}));
    const QByteArray disk = user + QByteArray(8 * 512, '\0');
    const int half = (disk.size() / 512 - 8) / 4;
    const QByteArray dmg = dmgImage(dmgLayout(disk, {{DmgRaw, half}, {DmgZlib, half}, {DmgBzip2, half}, {DmgAdc, half}, {DmgZero, 8}}));
    seed("dmg", "all", dmg);
    DmgOptions forked;
    forked.dataForkOffset = 512;
    seed("dmg", "forked", dmgImage(dmgLayout(disk, {{DmgAdc, 20}, {DmgIgnore, 8}}), forked));
    const int xmlStart = dmg.indexOf("<?xml");
    const int xmlEnd = dmg.indexOf("</plist>") + 8;
    seed("plist", "plist", dmg.mid(xmlStart, xmlEnd - xmlStart));
    const QByteArray adc = adcCompress(user.left(8192));
    seed("adc", "block", QByteArray("\x10\x00", 2) + adc);
    return 0;
}
