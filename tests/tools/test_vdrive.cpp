// The virtual-drive description: its INI text model, the drive fields with their defaults,
// and updates under the description's lock.

#include "helpers/testsupport.h"
#include "vdrive/inifile.h"
#include "vdrive/virtualdrives.h"

#include <QtCore/QFile>
#include <QtCore/QLockFile>
#include <QtCore/QProcess>
#include <QtCore/QSysInfo>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using quib::vdrive::IniFile;
using quib::vdrive::VirtualDrive;
using quibtest::readFile;
using quibtest::writeFile;

namespace {

TEST(IniFile, EditsChangeOnlyTheirLines)
{
    struct Case {
        const char* name;
        QByteArray before;
        const char* group;
        const char* key;
        const char* value;
        QByteArray after;
    };
    const Case cases[] = {
        {"existing key keeps its spelling, other lines stay",
         "; head\n[V]\n# note\nTray = closed\nother=1\n\n[W]\ntray=closed\n", "V", "tray", "open",
         "; head\n[V]\n# note\nTray=open\nother=1\n\n[W]\ntray=closed\n"},
        {"missing key goes after the group's last entry",
         "[V]\nvendor=A\n; trailing comment\n\n[W]\nvendor=B\n", "V", "locked", "1",
         "[V]\nvendor=A\nlocked=1\n; trailing comment\n\n[W]\nvendor=B\n"},
        {"group without entries gets the key after its header", "[V]\n[W]\nx=1\n", "V", "tray",
         "open", "[V]\ntray=open\n[W]\nx=1\n"},
        {"missing group is appended", "[V]\nx=1", "W", "tray", "open",
         "[V]\nx=1\n\n[W]\ntray=open\n"},
        {"CRLF, byte-order mark and no final line break survive",
         "\xEF\xBB\xBF[V]\r\ntray=closed\r\nx=1", "V", "tray", "open",
         "\xEF\xBB\xBF[V]\r\ntray=open\r\nx=1"},
        {"a value cannot add lines", "[V]\ntray=closed\n", "V", "tray", "open\n[X]\nevil=1",
         "[V]\ntray=open [X] evil=1\n"},
        {"a group given twice gets the key in its first part", "[V]\na=1\n[W]\n[V]\nb=2\n", "V",
         "a", "9", "[V]\na=9\n[W]\n[V]\nb=2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IniFile ini = IniFile::fromText(c.before);
        EXPECT_EQ(ini.toText(), c.before);  // an untouched file reads back byte for byte
        ini.setValue(c.group, c.key, c.value);
        EXPECT_EQ(ini.toText(), c.after);
    }
}

TEST(IniFile, ReadsGroupsKeysAndValues)
{
    const IniFile ini = IniFile::fromText("top=0\n[V]\n Vendor = ACME ; not a comment\n"
                                          "; vendor=no\n#product=no\nvendor=second\njunk line\n"
                                          "[W]\nempty=\n");
    EXPECT_EQ(ini.groups(), QStringList({"V", "W"}));
    EXPECT_EQ(ini.value("V", "vendor"), QStringLiteral("ACME ; not a comment"));
    EXPECT_FALSE(ini.contains("V", "product"));
    EXPECT_EQ(ini.keys("V"), QStringList({"Vendor"}));
    EXPECT_TRUE(ini.contains("W", "empty"));
    EXPECT_EQ(ini.value("W", "empty", "fallback"), QString(""));
    EXPECT_EQ(ini.value("W", "missing", "fallback"), QStringLiteral("fallback"));
    EXPECT_FALSE(ini.hasGroup("v"));  // group names are exact
}

class VirtualDrives : public quibtest::TempDirTest
{
protected:
    QString ini() const { return path("drives.ini"); }
    QVector<VirtualDrive> load(const QByteArray& text)
    {
        EXPECT_TRUE(writeFile(ini(), text));
        QString error;
        const QVector<VirtualDrive> drives = quib::vdrive::loadDrives(ini(), &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return drives;
    }
};

TEST_F(VirtualDrives, ReadsEveryKey)
{
    const auto drives = load("[V]\nvendor=ACME\nproduct=Burner 9000\nrevision=1.2\naddress=2,3,1\n"
                             "writes=CD-R, dvd+r/dl,BD-RE\nspeeds=1385,22160\ntray=open\nlocked=1\n"
                             "media=dvd+rw\nstate=Complete\ncapacity=1000\ncontent=disc/v.bin\n"
                             "rate=5540\nfault=write-error@4096\n");
    ASSERT_EQ(drives.size(), 1);
    const VirtualDrive& d = drives.first();
    EXPECT_EQ(d.letter, QStringLiteral("V"));
    EXPECT_EQ(d.vendor, QStringLiteral("ACME"));
    EXPECT_EQ(d.product, QStringLiteral("Burner 9000"));
    EXPECT_EQ(d.revision, QStringLiteral("1.2"));
    EXPECT_EQ(d.bus, 2);
    EXPECT_EQ(d.target, 3);
    EXPECT_EQ(d.lun, 1);
    EXPECT_EQ(d.writes, QStringList({"CD-R", "DVD+R DL", "BD-RE"}));
    EXPECT_EQ(d.speedsKB, QVector<int>({1385, 22160}));
    EXPECT_TRUE(d.trayOpen);
    EXPECT_TRUE(d.locked);
    EXPECT_FALSE(d.hasDisc());
    EXPECT_EQ(d.media, QStringLiteral("DVD+RW"));
    EXPECT_EQ(d.state, QStringLiteral("complete"));
    EXPECT_EQ(d.capacitySectors, 1000);
    EXPECT_EQ(d.contentPath, path("disc/v.bin"));
    EXPECT_EQ(d.rateKBps, 5540);
    quib::vdrive::Fault fault;
    EXPECT_TRUE(quib::vdrive::parseFault(d.fault, &fault));
    EXPECT_EQ(fault.kind, quib::vdrive::Fault::WriteError);
    EXPECT_EQ(fault.atByte, 4096);
    EXPECT_TRUE(d.problems.isEmpty()) << d.problems.join("; ").toStdString();
}

TEST(VirtualDriveFaults, ReadFaultsTakeAByteOffset)
{
    using quib::vdrive::Fault;
    struct Case {
        const char* text;
        bool valid;
        Fault::Kind kind;
        qint64 atByte;
    };
    const Case cases[] = {
        {"read-error@2048", true, Fault::ReadError, 2048},
        {"Corrupt@0", true, Fault::Corrupt, 0},
        {"read-error", false, Fault::None, 0},
        {"corrupt@-1", false, Fault::None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Fault fault;
        EXPECT_EQ(quib::vdrive::parseFault(QLatin1String(c.text), &fault), c.valid);
        EXPECT_EQ(fault.kind, c.kind);
        EXPECT_EQ(fault.atByte, c.atByte);
    }
}

TEST_F(VirtualDrives, DefaultsAndProblems)
{
    const auto drives = load("[A]\n[B]\nvendor=TOOLONGVENDOR\nproduct=it's\naddress=1,x,0\n"
                             "writes=DVD-ROM,HD DVD-R,DVD-R\nspeeds=0,100000,2770\ntray=ajar\n"
                             "media=LaserDisc\nstate=burnt\ncapacity=-5\nfault=explode\nwritess=1\n"
                             "[C]\nmedia=CD-R\nstate=unformatted\nwrites=\nspeeds=\n");
    ASSERT_EQ(drives.size(), 3);
    const VirtualDrive& a = drives.at(0);
    EXPECT_EQ(a.vendor, QStringLiteral("QUIB"));
    EXPECT_EQ(a.product, QStringLiteral("VIRTUAL DRIVE"));
    EXPECT_EQ(a.revision, QStringLiteral("1.00"));
    EXPECT_EQ(a.bus, 0);
    EXPECT_EQ(a.target, 0);                                            // position in the file
    EXPECT_EQ(a.writes.size(), 11);                                    // every writable medium
    EXPECT_EQ(a.speedsKB, QVector<int>({8990, 17980, 26970, 35960}));  // a BD writer's
    EXPECT_FALSE(a.trayOpen);
    EXPECT_TRUE(a.media.isEmpty());
    EXPECT_EQ(a.state, QStringLiteral("blank"));
    EXPECT_TRUE(a.problems.isEmpty());

    const VirtualDrive& b = drives.at(1);
    EXPECT_EQ(b.vendor, QStringLiteral("TOOLONGV"));
    EXPECT_EQ(b.product, QStringLiteral("it_s"));
    EXPECT_EQ(b.target, 1);
    EXPECT_EQ(b.writes, QStringList({"DVD-R"}));
    EXPECT_EQ(b.speedsKB, QVector<int>({2770}));
    EXPECT_FALSE(b.trayOpen);
    EXPECT_TRUE(b.media.isEmpty());
    EXPECT_EQ(b.state, QStringLiteral("blank"));
    EXPECT_EQ(b.capacitySectors, 0);
    EXPECT_TRUE(b.fault.isEmpty());
    const QString problems = b.problems.join(QLatin1Char('\n'));
    for (const char* key : {"vendor", "product", "address", "DVD-ROM", "HD DVD-R", "\"0\"",
                            "100000", "tray", "media", "state", "capacity", "fault", "writess"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(problems.contains(QLatin1String(key))) << problems.toStdString();
    }

    const VirtualDrive& c = drives.at(2);
    EXPECT_EQ(c.state, QStringLiteral("blank"));  // only DVD+RW and BD-RE can be unformatted
    EXPECT_TRUE(c.writes.isEmpty());
    EXPECT_TRUE(c.speedsKB.isEmpty());
    EXPECT_EQ(quib::vdrive::effectiveCapacitySectors(c), 359849);
}

TEST_F(VirtualDrives, MissingAndUnreadableDescriptions)
{
    QString error;
    EXPECT_TRUE(quib::vdrive::loadDrives(path("missing.ini"), &error).isEmpty());
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(quib::vdrive::loadDrives(path(), &error).isEmpty());  // a folder
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(quib::vdrive::updateDrive(
        path("missing.ini"), "V", [](VirtualDrive&, QString*) { return true; }, &error));
    EXPECT_TRUE(error.contains("missing.ini")) << error.toStdString();
}

TEST_F(VirtualDrives, UpdateWritesOnlyChangedKeys)
{
    const QByteArray before = "# drives for the test\n[V]\nvendor = ACME   ; kept as written\n"
                              "tray=Closed\nspeeds=1385, 2770\ncolour=blue\n\n[W]\ntray=closed\n";
    ASSERT_TRUE(writeFile(ini(), before));
    QString error;
    ASSERT_TRUE(quib::vdrive::updateDrive(
        ini(), "V",
        [](VirtualDrive& d, QString*) {
            d.trayOpen = true;
            d.locked = true;
            return true;
        },
        &error))
        << error.toStdString();
    EXPECT_EQ(readFile(ini()),
              QByteArray("# drives for the test\n[V]\nvendor = ACME   ; kept as written\n"
                         "tray=open\nspeeds=1385, 2770\ncolour=blue\nlocked=1\n\n"
                         "[W]\ntray=closed\n"));

    // A change that changes nothing, and a refused change, leave the file alone.
    const QByteArray current = readFile(ini());
    EXPECT_TRUE(quib::vdrive::updateDrive(
        ini(), "V", [](VirtualDrive&, QString*) { return true; }, &error));
    EXPECT_FALSE(quib::vdrive::updateDrive(
        ini(), "V",
        [](VirtualDrive& d, QString* why) {
            d.trayOpen = false;
            *why = QStringLiteral("refused");
            return false;
        },
        &error));
    EXPECT_EQ(error, QStringLiteral("refused"));
    EXPECT_FALSE(quib::vdrive::updateDrive(
        ini(), "X", [](VirtualDrive&, QString*) { return true; }, &error));
    EXPECT_TRUE(error.contains("X"));
    EXPECT_EQ(readFile(ini()), current);
}

TEST_F(VirtualDrives, LockIsExclusiveAndStaleLocksAreTakenOver)
{
    ASSERT_TRUE(writeFile(ini(), "[V]\ntray=closed\n"));
    const auto openTray = [](VirtualDrive& d, QString*) {
        d.trayOpen = true;
        return true;
    };
    QString error;
    {
        QLockFile holder(ini() + ".lock");
        ASSERT_TRUE(holder.lock());
        EXPECT_FALSE(quib::vdrive::updateDrive(ini(), "V", openTray, &error, 200));
        EXPECT_TRUE(error.contains("lock")) << error.toStdString();
        EXPECT_FALSE(quib::vdrive::loadDrives(ini()).first().trayOpen);
    }

    // A lock left by a process that died: its process id no longer runs.
    QProcess gone;
    gone.start(QStringLiteral("true"), QStringList());
    ASSERT_TRUE(gone.waitForFinished(10000));
    const qint64 deadPid = gone.processId() > 0 ? gone.processId() : 999999;
    ASSERT_TRUE(writeFile(ini() + ".lock", QByteArray::number(deadPid) + "\ncdrecord\n"
                                               + QSysInfo::machineHostName().toUtf8() + "\n"));
    EXPECT_TRUE(quib::vdrive::updateDrive(ini(), "V", openTray, &error, 5000))
        << error.toStdString();
    EXPECT_TRUE(quib::vdrive::loadDrives(ini()).first().trayOpen);
}

TEST_F(VirtualDrives, ConcurrentUpdatesOfOneFileAllLand)
{
    QByteArray text;
    const int drives = 8;
    for (int i = 0; i < drives; ++i)
        text += "[D" + QByteArray::number(i) + "]\ntray=closed\n";
    ASSERT_TRUE(writeFile(ini(), text));
    // std::thread: its join is visible to ThreadSanitizer, unlike QThread::wait.
    std::vector<std::thread> threads;
    for (int i = 0; i < drives; ++i) {
        threads.emplace_back([this, i] {
            for (int round = 0; round < 5; ++round) {
                QString error;
                EXPECT_TRUE(quib::vdrive::updateDrive(
                    ini(), QStringLiteral("D%1").arg(i),
                    [round](VirtualDrive& d, QString*) {
                        d.rateKBps = round + 1;
                        return true;
                    },
                    &error))
                    << error.toStdString();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const auto result = quib::vdrive::loadDrives(ini());
    ASSERT_EQ(result.size(), drives);
    for (const VirtualDrive& d : result)
        EXPECT_EQ(d.rateKBps, 5) << d.letter.toStdString();
}

} // namespace
