// The burning tool as the library runs it: the real program, a virtual-drive description in
// the test's folder, LC_ALL=C, and libburn pseudo-drives for the real-drive path.

#include "contracts/burnlines.h"
#include "helpers/testsupport.h"
#include "tools/cdrecordreaders.h"
#include "tools/drivefixture.h"
#include "vdrive/virtualdrives.h"

#include <quibburnercdr/disctypes.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>

#include <gtest/gtest.h>

#include <memory>

using quib::contracts::BurnMarker;
using quib::contracts::ControlMarker;
using quib::vdrive::VirtualDrive;
using quibtest::readFile;
using quibtest::RunResult;
using quibtest::writeFile;

namespace {

// Runs name their drives in their own descriptions (several letters and addresses).
class CdrecordRun : public quibtest::VirtualDriveToolTest
{
protected:
    // Loads the description anew at each call, so a test sees what the last finished run left in
    // it. An unknown letter records a failure and returns a default drive, and the test goes on.
    VirtualDrive drive(const QString& letter) const
    {
        for (const VirtualDrive& d : quib::vdrive::loadDrives(ini())) {
            if (d.letter == letter)
                return d;
        }
        ADD_FAILURE() << "no drive " << letter.toStdString();
        return VirtualDrive();
    }
    // The bus scan without the real drives (buses 9 and 10) this machine might have.
    static QString virtualPart(const QByteArray& output)
    {
        const QString text = QString::fromLatin1(output);
        const int real = text.indexOf(QLatin1String("scsibus9:\n"));
        const int stdio = text.indexOf(QLatin1String("scsibus10:\n"));
        // The output is cut at bus 9 if there is one, else at bus 10; without either the whole
        // text is returned. Bus 9 is tried first because it is listed before bus 10.
        const int end = real >= 0 ? real : stdio;
        return end >= 0 ? text.left(end) : text;
    }
};

TEST_F(CdrecordRun, ScanBusListsVirtualDrivesByAddress)
{
    // Y stands first in the file but has the highest address, so the expected order can come only
    // from sorting. Z repeats the address of W.
    ASSERT_TRUE(writeFile(ini(), "[Y]\naddress=2,5,0\nvendor=ACME\nproduct=BD-W\nrevision=7\n"
                                 "[V]\naddress=0,0,0\n[W]\naddress=0,1,0\n"
                                 "[Z]\naddress=0,1,0\nproduct=DUPLICATE\n"));
    const RunResult result = run({"-scanbus"});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // The number before the bracket is bus times 100 plus target: 2,5,0 gives 205. Vendor, product
    // and revision are filled with spaces to 8, 16 and 4 characters. V and W name none of them and
    // show the defaults.
    EXPECT_EQ(
        virtualPart(result.out),
        QStringLiteral("scsibus0:\n"
                       "\t0,0,0\t  0) 'QUIB    ' 'VIRTUAL DRIVE   ' '1.00' Removable CD-ROM\n"
                       "\t0,1,0\t  1) 'QUIB    ' 'VIRTUAL DRIVE   ' '1.00' Removable CD-ROM\n"
                       "scsibus2:\n"
                       "\t2,5,0\t205) 'ACME    ' 'BD-W            ' '7   ' Removable CD-ROM\n"));
    // The later section loses the address, with a warning on the error stream. The scan itself
    // still succeeds, and the list keeps W.
    EXPECT_TRUE(result.err.contains("virtual drive Z: address 0,1,0 is already taken"))
        << result.err.toStdString();
    const auto lines = quibtest::readScanBus(virtualPart(result.out));
    ASSERT_EQ(lines.size(), 3);
    // The library's reader has to strip the padding again, or these names would contain runs of
    // spaces.
    EXPECT_EQ(lines.at(0).vendor + " " + lines.at(0).product, QStringLiteral("QUIB VIRTUAL DRIVE"));
    EXPECT_EQ(lines.at(1).vendor + " " + lines.at(1).product, QStringLiteral("QUIB VIRTUAL DRIVE"));
}

TEST_F(CdrecordRun, CapabilityReport)
{
    // The speeds are deliberately out of order: the report must find the highest, 22160, and put
    // the lowest, 4495, first.
    ASSERT_TRUE(writeFile(ini(), "[V]\naddress=1,0,0\nwrites=DVD-R,DVD+RW,DVD+R DL,BD-RE\n"
                                 "speeds=22160,4495,8990\nmedia=BD-RE\n"));
    const RunResult result = run({"-v", "dev=1,0,0", "-prcap"});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const quibtest::CapabilitiesRead read =
        quibtest::readCapabilities(QString::fromLatin1(result.out));
    EXPECT_EQ(read.mediaMask, MEDIA_DVD_R | MEDIA_DVD_PLUS_RW | MEDIA_DVD_PLUS_R_DL | 0xE00);
    EXPECT_EQ(read.maxSpeed.speedKB, 22160);
    // One DVD speed step is 1385 kB/s, so 22160 is 16x. For BD a step is 4495 kB/s, which makes
    // the first entry 1x.
    EXPECT_EQ(read.maxSpeed.dvdX, QStringLiteral("16"));
    ASSERT_EQ(read.speeds.size(), 3);
    EXPECT_EQ(read.speeds.at(0).speedKB, 4495);
    EXPECT_EQ(read.speeds.at(0).bdX, QStringLiteral("1"));
    EXPECT_TRUE(result.out.contains("\nCurrent: BD-RE\n"));
}

TEST_F(CdrecordRun, MediaReports)
{
    struct Case {
        const char* name;
        const char* description;
        int result;
        int discType;
        bool empty;
        qint64 capability;
        int newDisc;
    };
    // Capacities are sectors times 2048, so 2295104 sectors are 4700372992 bytes. The LL keeps the
    // product from overflowing a 32-bit int. A used DVD+RW still reports its full capacity, the
    // DVD-ROM none, and only the unformatted BD-RE counts as a new disc.
    const Case cases[] = {
        {"blank CD-R", "media=CD-R\n", 1, DT_CD_R, true, 359849LL * 2048, 0},
        {"blank DVD+R DL", "media=DVD+R DL\n", 1, DT_DVD_PLUS_R_DL, true, 4173824LL * 2048, 0},
        {"formatted blank DVD+RW", "media=DVD+RW\nstate=blank\n", 1, DT_DVD_PLUS_RW, true,
         2295104LL * 2048, 0},
        {"used DVD+RW", "media=DVD+RW\nstate=complete\n", 1, DT_DVD_PLUS_RW, false,
         2295104LL * 2048, 0},
        {"new BD-RE", "media=BD-RE\nstate=unformatted\ncapacity=12219392\n", 1, DT_BD_RE, true,
         12219392LL * 2048, 1},
        {"DVD-ROM", "media=DVD-ROM\nstate=complete\n", 1, DT_DVD_ROM, false, 0, 0},
        {"open tray", "media=DVD-R\ntray=open\n", 0, 0, false, 0, 0},
        {"no disc", "media=\n", 0, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(
            writeFile(ini(), QByteArray("[V]\naddress=1,0,0\nspeeds=22160\n") + c.description));
        const RunResult result = run({"-v", "dev=1,0,0", "-force", "-minfo"});
        // Exit code 0 is expected for the open tray and the missing disc too: having no disc is an
        // answer, not a failure.
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        const quibtest::DiscRead read = quibtest::readMediaInfo(QString::fromLatin1(result.out));
        EXPECT_EQ(read.result, c.result) << result.out.toStdString();
        // Without a disc the marker line is the entire output, so there are no disc fields to
        // check.
        if (c.result == 0) {
            EXPECT_EQ(result.out, quib::contracts::markerLine(BurnMarker::NoDisc).toLatin1());
            continue;
        }
        EXPECT_EQ(read.discType, c.discType);
        EXPECT_EQ(read.empty, c.empty);
        EXPECT_EQ(read.capability, c.capability);
        EXPECT_EQ(read.newDisc, c.newDisc);
        // Expected for the DVD-ROM as well, although it can't be written.
        EXPECT_GT(read.writeXSpeed, 0u);
    }
}

TEST_F(CdrecordRun, BlankEmptiesTheContentAndTakesItsTime)
{
    struct Case {
        const char* media;
        const char* state;
        bool contentExists;
        const char* stateAfter;
    };
    const Case cases[] = {
        {"DVD+RW", "complete", true, "blank"},
        {"CD-RW", "appendable", true, "blank"},
        {"BD-RE", "unformatted", true, "unformatted"},  // never formatted: stays so
        {"DVD-RW", "complete", false, "blank"},         // a missing content file is created
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.media);
        const QString content = path("disc.bin");
        // Gives each case its own start: without this the last case would find the file left by
        // the one before it and not test the creation.
        QFile::remove(content);
        if (c.contentExists) {
            // Filled with data, so that the size of 0 afterwards proves the erase.
            ASSERT_TRUE(writeFile(content, QByteArray(100000, 'x')));
        }
        // 160000 kB/s: the fast erase's 16 MiB take 104 ms.
        ASSERT_TRUE(
            writeFile(ini(), QByteArray("; keep me\n[V]\naddress=1,0,0\nrate=160000\nmedia=")
                                 + c.media + "\nstate=" + c.state + "\ncontent=disc.bin\n"));
        QElapsedTimer timer;
        timer.start();
        const RunResult result = run({"-v", "dev=1,0,0", "-blank=fast"});
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        // A lower limit just under the calculated 104 ms. There is no upper limit, because a
        // loaded machine may take any time longer.
        EXPECT_GE(timer.elapsed(), 100);
        EXPECT_TRUE(QFileInfo(content).isFile());
        EXPECT_EQ(QFileInfo(content).size(), 0);
        // Read back from the description: the new state has to be saved there for later runs to
        // see it.
        EXPECT_EQ(drive("V").state, QLatin1String(c.stateAfter));
        // The comment line survives, so the tool has to change single keys and must not write the
        // file out afresh.
        EXPECT_TRUE(readFile(ini()).startsWith("; keep me\n"));
    }
}

TEST_F(CdrecordRun, TrayAndLock)
{
    // Each command below is a process of its own, so tray and lock live on only in this file. The
    // steps build on one another, and their order matters.
    ASSERT_TRUE(writeFile(ini(), "[V]\naddress=1,0,0\nmedia=DVD-R\n# the tray\ntray=closed\n"));
    const QStringList minfo = {"-v", "dev=1,0,0", "-force", "-minfo"};
    EXPECT_EQ(quibtest::readMediaInfo(QString::fromLatin1(run(minfo).out)).discType, DT_DVD_R);

    EXPECT_EQ(run({"-v", "dev=1,0,0", "-lock"}).exitCode, 0);
    EXPECT_TRUE(drive("V").locked);
    EXPECT_EQ(run({"-v", "dev=1,0,0"}).exitCode, 0);  // no operation: unlock
    EXPECT_FALSE(drive("V").locked);

    EXPECT_EQ(run({"-v", "dev=1,0,0", "-force", "-eject"}).exitCode, 0);
    EXPECT_TRUE(drive("V").trayOpen);
    EXPECT_EQ(drive("V").media, QStringLiteral("DVD-R"));  // the disc stays in the tray
    // The disc is still described, but an open tray hides it, and the answer is the same as for a
    // drive without a disc.
    EXPECT_EQ(run(minfo).out, quib::contracts::markerLine(BurnMarker::NoDisc).toLatin1());

    EXPECT_EQ(run({"-v", "dev=1,0,0", "-load"}).exitCode, 0);
    EXPECT_FALSE(drive("V").trayOpen);
    EXPECT_EQ(quibtest::readMediaInfo(QString::fromLatin1(run(minfo).out)).discType, DT_DVD_R);
    EXPECT_EQ(run({"-v", "dev=1,0,0", "-abort"}).exitCode, 0);
    // After opening and closing, the tray key is back at its old value and still directly below
    // its comment.
    EXPECT_TRUE(readFile(ini()).contains("\n# the tray\ntray=closed\n"));
}

TEST_F(CdrecordRun, FailuresExitNonZeroWithAReason)
{
    struct Case {
        const char* name;
        const char* description;
        QStringList arguments;
        const char* message;
    };
    // Drive V is the only one described, at 1,0,0, so 7,7,7 and 0,3,0 belong to no drive. The
    // other cases fail because of the disc, the tray, a missing input file or the arguments.
    const Case cases[] = {
        {"unknown device", "", {"-v", "dev=7,7,7", "-prcap"}, "no device at dev=7,7,7"},
        {"unknown device for a tray command",
         "",
         {"-v", "dev=0,3,0", "-force", "-eject"},
         "no device"},
        {"erase of a CD-R", "media=CD-R\n", {"-v", "dev=1,0,0", "-blank=fast"}, "cannot be erased"},
        {"erase of a DVD-ROM",
         "media=DVD-ROM\n",
         {"-v", "dev=1,0,0", "-blank=all"},
         "cannot be erased"},
        {"erase with the tray open",
         "media=CD-RW\ntray=open\n",
         {"-v", "dev=1,0,0", "-blank=fast"},
         "tray of drive V is open"},
        {"erase without a disc", "", {"-v", "dev=1,0,0", "-blank=fast"}, "no disc in drive V"},
        {"an image burn of a missing image",
         "media=DVD-R\n",
         {"-v", "dev=1,0,0", "driveropts=burnfree", "missing-image.iso"},
         "cannot open the image missing-image.iso"},
        {"an audio burn of a missing file",
         "media=CD-R\n",
         {"-v", "dev=1,0,0", "-dao", "-audio", "-pad", "missing.wav"},
         "cannot open the audio file missing.wav"},
        {"an unknown option", "", {"-v", "dev=1,0,0", "-blankk"}, "unknown option -blankk"},
        {"no operation", "", {"-v"}, "no operation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(ini(), QByteArray("[V]\naddress=1,0,0\n") + c.description));
        // Read after the case's own description was written, to show that a failed command leaves
        // the file unchanged to the byte.
        const QByteArray before = readFile(ini());
        const RunResult result = run(c.arguments);
        ASSERT_TRUE(result.finished);
        EXPECT_NE(result.exitCode, 0);
        // Part of the error text is enough, since the tool may print more around it.
        EXPECT_TRUE(result.err.contains(c.message)) << result.err.toStdString();
        EXPECT_EQ(readFile(ini()), before);
    }
}

TEST_F(CdrecordRun, ConcurrentRunsKeepEveryUpdate)
{
    const int drives = 8;
    QByteArray text;
    for (int i = 0; i < drives; ++i)
        text += QStringLiteral("[D%1]\naddress=1,%1,0\ntray=open\n").arg(i).toLatin1();
    // All 16 processes change this one file, and the two runs of a drive even change the same
    // section. If a process wrote back a copy it had read too early, another's update would be
    // lost and show up below as an open tray or a missing lock.
    ASSERT_TRUE(writeFile(ini(), text));

    // Per drive one run closes the tray and one locks it, all at the same time.
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < drives; ++i) {
        for (const char* operation : {"-load", "-lock"}) {
            runs.push_back(std::make_unique<QProcess>());
            runs.back()->setProcessEnvironment(environment());
            // start() doesn't wait, so the processes overlap. Waiting here would run them one by
            // one and test nothing.
            runs.back()->start(tool(), {"-v", QStringLiteral("dev=1,%1,0").arg(i), operation});
        }
    }
    // One limit of 60 seconds for all processes together: each wait gets what the earlier ones
    // left, but at least 1 ms.
    const QDeadlineTimer deadline(60000);
    for (auto& process : runs) {
        ASSERT_TRUE(process->waitForFinished(int(std::max<qint64>(1, deadline.remainingTime()))));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    }
    // Checked after all runs have ended, since a later one could still undo an earlier update.
    for (int i = 0; i < drives; ++i) {
        const VirtualDrive d = drive(QStringLiteral("D%1").arg(i));
        EXPECT_FALSE(d.trayOpen) << d.letter.toStdString();
        EXPECT_TRUE(d.locked) << d.letter.toStdString();
    }
}

TEST_F(CdrecordRun, HangFaultHoldsTheToolUntilItIsKilled)
{
    ASSERT_TRUE(
        writeFile(ini(), "[V]\naddress=0,0,0\n[H]\naddress=0,1,0\nfault=hang\nmedia=CD-R\n"));
    // Both queries have to hang before they print anything, so the limit of 1000 ms ends the run
    // with empty output.
    for (const QStringList& arguments : {QStringList{"-v", "dev=0,1,0", "-prcap"},
                                         QStringList{"-v", "dev=0,1,0", "-force", "-minfo"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const RunResult result = run(arguments, QString(), 1000);
        EXPECT_FALSE(result.finished);
        EXPECT_TRUE(result.out.isEmpty());
    }
    // The scan hangs inside the drive's line: its address is out, its description never.
    const RunResult scan = run({"-scanbus"}, QString(), 1000);
    EXPECT_FALSE(scan.finished);
    EXPECT_EQ(
        QString::fromLatin1(scan.out),
        QStringLiteral(
            "scsibus0:\n\t0,0,0\t  0) 'QUIB    ' 'VIRTUAL DRIVE   ' '1.00' Removable CD-ROM\n"
            "\t0,1,0\t  1) "));
    // A scan after the hanging drive lists only the drives after it.
    ASSERT_TRUE(writeFile(ini(), "[V]\naddress=0,0,0\n[H]\naddress=0,1,0\nfault=hang\n"
                                 "[W]\naddress=1,0,0\n"));
    // The scan starts behind the given address. V at 0,0,0 lies before it and is left out like the
    // hanging drive, which is not touched at all. This lets a caller go on after a scan that got
    // stuck.
    const RunResult after = run({"-scanbus", "scanafter=0,1,0"});
    ASSERT_TRUE(after.finished);
    EXPECT_EQ(after.exitCode, 0) << after.err.toStdString();
    EXPECT_EQ(
        QString::fromLatin1(after.out),
        QStringLiteral(
            "scsibus1:\n\t1,0,0\t100) 'QUIB    ' 'VIRTUAL DRIVE   ' '1.00' Removable CD-ROM\n"));
    // scanafter= goes with a scan. Together with -prcap it gives exit code 2, even though the
    // drive at 0,0,0 exists.
    EXPECT_EQ(run({"-prcap", "scanafter=0,1,0", "dev=0,0,0"}).exitCode, 2);
    // Other operations of the drive are not held.
    EXPECT_EQ(run({"-v", "dev=0,1,0", "-force", "-eject"}).exitCode, 0);
}

TEST_F(CdrecordRun, LibburnPseudoDrives)
{
    ASSERT_TRUE(writeFile(ini(), "[V]\naddress=0,0,0\n"));
    QByteArray data(20 * 1024 * 1024 + 1000, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char& byte : data)
        byte = char(generator.bounded(1, 256));  // no zero byte
    const QString file = path("pseudo.bin");
    ASSERT_TRUE(writeFile(file, data));
    // Three entries separated by colons: an existing file, a file that doesn't exist yet, and a
    // folder. The first two become drives 10,0,0 and 10,1,0; the folder is refused with a message.
    const QString stdio = file + ":" + path("not-yet.bin") + ":" + path();

    const RunResult scan = run({"-scanbus"}, stdio);
    ASSERT_EQ(scan.exitCode, 0) << scan.err.toStdString();
    const QString text = QString::fromLatin1(scan.out);
    // The numbering follows the same rule as for virtual drives: 10 times 100 plus the target
    // gives 1000 and 1001.
    EXPECT_TRUE(
        text.contains("scsibus10:\n"
                      "\t10,0,0\t1000) 'YOYODYNE' 'WARP DRIVE      ' 'FX01' Removable CD-ROM\n"
                      "\t10,1,0\t1001) 'YOYODYNE' 'WARP DRIVE      ' 'FX01' Removable CD-ROM\n"))
        << text.toStdString();
    EXPECT_FALSE(text.contains("10,2,0"));
    EXPECT_TRUE(scan.err.contains("is not a regular file")) << scan.err.toStdString();
    EXPECT_EQ(quibtest::readScanBus(text).size(),
              quibtest::readScanBus(virtualPart(scan.out)).size() + 2);

    const RunResult prcap = run({"-v", "dev=10,0,0", "-prcap"}, stdio);
    ASSERT_EQ(prcap.exitCode, 0) << prcap.err.toStdString();
    EXPECT_EQ(quibtest::readCapabilities(QString::fromLatin1(prcap.out)).mediaMask,
              int(MEDIA_DVD_RAM));

    // The existing file is full of data, the other not there yet, and still both have to appear as
    // an empty DVD-RAM. For the capacity just a positive value is asked for.
    for (const char* address : {"dev=10,0,0", "dev=10,1,0"}) {
        SCOPED_TRACE(address);
        const RunResult minfo = run({"-v", address, "-force", "-minfo"}, stdio);
        ASSERT_EQ(minfo.exitCode, 0) << minfo.err.toStdString();
        const quibtest::DiscRead read = quibtest::readMediaInfo(QString::fromLatin1(minfo.out));
        EXPECT_EQ(read.result, 1) << minfo.out.toStdString();
        EXPECT_EQ(read.discType, DT_DVD_RAM);
        EXPECT_TRUE(read.empty);
        EXPECT_GT(read.capability, 0);
    }

    // A fast erase zeroes the first 16 MiB, a full one the whole file (to its last sector).
    ASSERT_EQ(run({"-v", "dev=10,0,0", "-blank=fast"}, stdio).exitCode, 0);
    QByteArray after = readFile(file);
    // The fast erase must neither shorten nor extend the file. Fatal, because the comparisons
    // below rely on equal lengths.
    ASSERT_EQ(after.size(), data.size());
    EXPECT_EQ(after.left(16 * 1024 * 1024), QByteArray(16 * 1024 * 1024, '\0'));
    // The last 4 MiB and 1000 bytes are untouched. This has to be checked before the full erase,
    // which leaves nothing of them.
    EXPECT_EQ(after.mid(16 * 1024 * 1024), data.mid(16 * 1024 * 1024));
    ASSERT_EQ(run({"-v", "dev=10,0,0", "-blank=all"}, stdio).exitCode, 0);
    after = readFile(file);
    // The file had 20972520 bytes, 1000 past a sector boundary. Erased to the end of that sector
    // it has at least 20973568 bytes, or 10241 sectors.
    EXPECT_EQ(after.size() % 2048, 0);
    EXPECT_GE(after.size(), data.size());
    // As many zeros as bytes: nothing of the old data is left.
    EXPECT_EQ(after.count('\0'), after.size());

    // A file has no tray or lock, but the commands still have to end with 0, so that a caller can
    // treat pseudo-drives like the others.
    for (const QStringList& arguments :
         {QStringList{"-v", "dev=10,0,0", "-force", "-eject"},
          QStringList{"-v", "dev=10,0,0", "-load"}, QStringList{"-v", "dev=10,0,0", "-lock"},
          QStringList{"-v", "dev=10,0,0"}, QStringList{"-v", "dev=10,0,0", "-abort"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const RunResult result = run(arguments, stdio);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    }
    // The refused folder does not get an address, 10,3,0 lies past the end of the list, and 10,0,1
    // differs from an existing drive in the last number alone, so all three numbers have to match.
    for (const char* address : {"dev=10,2,0", "dev=10,3,0", "dev=10,0,1"}) {
        SCOPED_TRACE(address);
        const RunResult result = run({"-v", address, "-prcap"}, stdio);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_TRUE(result.err.contains("no device")) << result.err.toStdString();
    }
}

} // namespace
