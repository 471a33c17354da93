// Burns by the real burning tool: virtual drives described in the test's folder, libburn
// pseudo-drives for the real-drive path, and the caller's side of the burn's handshake.

#include "contracts/burnlines.h"
#include "helpers/testsupport.h"
#include "tools/cdrecordreaders.h"
#include "tools/drivefixture.h"
#include "tools/toolprocess.h"
#include "tools/wavmaker.h"
#include "vdrive/virtualdrives.h"

#include <quibburnercdr/audiocdtext.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>

#include <gtest/gtest.h>

#include <functional>

using quib::contracts::BurnMarker;
using quib::contracts::ControlMarker;
using quib::vdrive::VirtualDrive;
using quibtest::randomBytes;
using quibtest::readFile;
using quibtest::writeFile;

namespace {

const int kDeadlineMs = quibtest::kToolDeadlineMs;
using quibtest::ToolProcess;

// Tests describe a drive in the ini file, run the tool as a separate process, and then compare
// what it printed with what it left in the ini file and disc.bin. Those that must act in the
// middle of a burn drive a ToolProcess themselves; the others use burn().
class CdrecordBurn : public quibtest::VirtualDriveToolTest
{
protected:
    // The device has to stay at index 1, because the pseudo-drive tests overwrite that element.
    // Without -usercheckstop in the extra arguments, the tool does not listen for a stop.
    static QStringList imageBurn(const QString& image, const QStringList& extra = {})
    {
        return QStringList{"-v", "dev=1,0,0"} + extra
               + QStringList{"-dao", "driveropts=burnfree", "autoreload=0", image};
    }
    static QStringList audioBurn(const QStringList& tracks, const QString& textFile = QString())
    {
        // The text file is named before -audio and the tracks follow -pad. An empty track list is
        // allowed and gives the "no track" refusal further down.
        QStringList arguments{"-v", "dev=1,0,0", "-dao", "driveropts=burnfree", "autoreload=0"};
        if (!textFile.isEmpty())
            arguments << QStringLiteral("textfile=") + textFile;
        return arguments + QStringList{"-audio", "-pad"} + tracks
               + QStringList{"-usercheckstop=1"};
    }
    // Runs a burn to its end with the caller's handshake: "xxxHasFinished" once the tool
    // reports the finished burn.
    quibtest::BurnRead burn(const QStringList& arguments, int* exitCode,
                            const QString& stdio = QString())
    {
        // finishBurn() does the handshake and returns the exit code. Output and errors are copied
        // into the members because the process object ends with this function, while the caller
        // still wants them for its failure messages.
        ToolProcess tool(arguments, environment(stdio));
        *exitCode = tool.finishBurn();
        m_errors = tool.errors();
        m_output = tool.output();
        return quibtest::readBurnOutput(m_output);
    }

    // These hold the latest burn() only; a test that runs its own ToolProcess does not change
    // them.
    QByteArray m_errors;
    QString m_output;
};

TEST_F(CdrecordBurn, ImageBurnWritesTheImageAndWaitsForTheAcknowledgement)
{
    describe("media=DVD+R\nstate=blank\n");
    // The odd 1001 bytes make the image end inside a sector: 3,146,729 bytes are 1536 full sectors
    // and a part of one more.
    const QByteArray image = randomBytes(3 * 1024 * 1024 + 1001, 1);
    ASSERT_TRUE(writeFile(path("image.iso"), image));

    ToolProcess tool(imageBurn(path("image.iso")), environment());
    // The tool reports the finished burn before it exits, so the marker is waited for first. Only
    // then does the 300 ms check below show that the tool is held by the missing answer and not by
    // the burn.
    ASSERT_TRUE(tool.waitForLine(quibtest::markerText(BurnMarker::BurnFinished)));
    EXPECT_FALSE(tool.waitForExit(300));  // it waits for the caller's answer
    tool.send(quib::contracts::controlLine(ControlMarker::HasFinished));
    ASSERT_TRUE(tool.waitForExit());
    EXPECT_TRUE(tool.exitedWith(0)) << tool.errors().toStdString();

    const quibtest::BurnRead read = quibtest::readBurnOutput(tool.output());
    EXPECT_EQ(read.errorCode, -1);
    EXPECT_EQ(read.tracks, QVector<qint64>({1}));
    // An assertion, not an expectation, because last() below must not be called on an empty list.
    ASSERT_FALSE(read.writtenSizes.isEmpty());
    EXPECT_TRUE(std::is_sorted(read.writtenSizes.cbegin(), read.writtenSizes.cend()));
    // The sizes are running totals in bytes, and the last one is the image's own length, not
    // rounded up to a full sector.
    EXPECT_EQ(read.writtenSizes.last(), image.size());
    EXPECT_EQ(read.order.first(), QStringLiteral("track"));
    EXPECT_EQ(read.order.mid(read.order.size() - 3),
              QStringList({"fixating", "fixatingtime", "finished"}));

    EXPECT_EQ(readFile(content()), image);
    const VirtualDrive d = drive();
    EXPECT_EQ(d.state, QStringLiteral("complete"));
    // Rounded up to whole sectors: 3,146,729 bytes give 1537.
    EXPECT_EQ(d.writtenSectors, (image.size() + 2047) / 2048);
    EXPECT_EQ(d.capacitySectors, 0);  // the disc's capacity is not the written size
}

TEST_F(CdrecordBurn, RateAndSpeedPaceTheBurn)
{
    struct Case {
        const char* keys;
        QStringList speed;
        int bytes;
        // Set a little below the calculated time, 950 ms for one second. There is no upper limit,
        // since the measured time also holds the start of the process and the handshake.
        qint64 minimumMs;
        int minimumLines;
    };
    const Case cases[] = {
        // 2,000,000 bytes at 2000 kB/s: one second in steps of a tenth.
        {"media=DVD-R\nrate=2000\n", {}, 2000000, 950, 8},
        // speed=1 on a CD: 176 kB/s, below the drive's rate: 300,000 bytes take 1.7 s.
        {"media=CD-R\nrate=100000\n", {"speed=1"}, 300000, 1650, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // The drive's state is kept in the ini file, so writing it anew gives the second case a
        // blank disc again.
        describe(c.keys);
        const QByteArray image = randomBytes(c.bytes, 2);
        ASSERT_TRUE(writeFile(path("image.iso"), image));
        QElapsedTimer timer;
        timer.start();
        int exitCode = -1;
        const quibtest::BurnRead read = burn(imageBurn(path("image.iso"), c.speed), &exitCode);
        EXPECT_GE(timer.elapsed(), c.minimumMs);
        EXPECT_EQ(exitCode, 0) << m_errors.toStdString();
        EXPECT_GE(read.writtenSizes.size(), c.minimumLines);
        EXPECT_TRUE(std::is_sorted(read.writtenSizes.cbegin(), read.writtenSizes.cend()));
        // value() returns 0 for an index out of range, so a burn without size lines fails the
        // comparison instead of reading outside the list.
        EXPECT_EQ(read.writtenSizes.value(read.writtenSizes.size() - 1), c.bytes);
        EXPECT_EQ(readFile(content()), image);
    }
}

TEST_F(CdrecordBurn, UserStopEndsAPacedBurnCleanly)
{
    struct Case {
        const char* name;
        const char* keys;
        const char* stateAfter;
    };
    // At 1000 kB/s the first case can be stopped with part of the track on the disc. The hanging
    // drive accepts nothing, so its disc has to stay blank.
    const Case cases[] = {
        {"in the middle", "media=CD-R\nrate=1000\n", "appendable"},
        {"before any byte", "media=CD-RW\nfault=hang\n", "blank"},
    };
    const QByteArray pcm = quibtest::pcmPattern(2500000, 1);  // 10 MB: ten seconds at the rate
    ASSERT_TRUE(writeFile(path("a.wav"), quibtest::wavFile({}, pcm)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        describe(c.keys);
        ToolProcess tool(audioBurn({path("a.wav")}), environment());
        ASSERT_TRUE(tool.waitForLine(quib::contracts::openTrackLine(1).chopped(1)));
        // Only the paced drive reaches a million bytes, after about a second; waiting for that on
        // the hanging one would run into the deadline. The comparison with QLatin1String compares
        // the text, not the pointers.
        if (c.stateAfter == QLatin1String("appendable")) {
            ASSERT_TRUE(tool.waitForLine([](const QString& line) {
                return quibtest::writtenSize(line) >= 1000000;
            }));
        }
        QElapsedTimer timer;
        timer.start();
        tool.send(quib::contracts::controlLine(ControlMarker::UserStop));
        ASSERT_TRUE(tool.waitForExit());
        // About nine of the ten seconds were still to come when the stop was sent, so an exit
        // within five shows that the burn was cut short.
        EXPECT_LT(timer.elapsed(), 5000);
        // Code 3 stands for a stop by the user. It comes without an error marker, so errorCode
        // below stays at -1.
        EXPECT_TRUE(tool.exitedWith(3));
        const quibtest::BurnRead read = quibtest::readBurnOutput(tool.output());
        EXPECT_FALSE(read.finished);
        EXPECT_FALSE(read.fixating);
        EXPECT_EQ(read.errorCode, -1);

        const VirtualDrive d = drive();
        EXPECT_EQ(d.state, QLatin1String(c.stateAfter));
        const QByteArray written = readFile(content());
        // What reached the disc must be the start of the track, whatever its length. The loop does
        // not remove disc.bin, so the blank case also expects that nothing of the first case's
        // burn is left in it.
        EXPECT_EQ(written, pcm.left(written.size()));
        // Audio sectors hold 2352 bytes, and one that is partly written counts as a whole.
        EXPECT_EQ(d.writtenSectors, (written.size() + 2351) / 2352);
        EXPECT_EQ(written.size() > 0, c.stateAfter == QLatin1String("appendable"));
        EXPECT_LT(written.size(), pcm.size());
    }

    // A stop that comes once the burn is done (the caller then reads no more output and
    // waits for the tool's end) ends the wait for the acknowledgement; the disc is complete.
    describe("media=CD-R\n");
    ToolProcess tool(audioBurn({path("a.wav")}), environment());
    ASSERT_TRUE(tool.waitForLine(quibtest::markerText(BurnMarker::BurnFinished)));
    tool.send(quib::contracts::controlLine(ControlMarker::UserStop));
    ASSERT_TRUE(tool.waitForExit(5000));
    // The exit code is 0 and not the 3 of a stopped burn, since the disc was already finished when
    // the stop came.
    EXPECT_TRUE(tool.exitedWith(0));
    EXPECT_EQ(drive().state, QStringLiteral("complete"));
}

TEST_F(CdrecordBurn, FaultsGiveTheirMarkers)
{
    // Exactly 3,145,728 bytes, so the fault placed at that offset strikes after the last byte of
    // the image.
    const QByteArray image = randomBytes(3 * 1024 * 1024, 3);
    ASSERT_TRUE(writeFile(path("image.iso"), image));
    struct Case {
        const char* fault;
        int errorCode;     // as the library reads the output
        bool killed;       // ended by a signal
        int contentBytes;  // what the disc holds afterwards
        const char* stateAfter;
    };
    // The number after @ is how many bytes reach the disc before the fault. With none written the
    // disc stays blank; with some it becomes appendable, even if the whole image is there, because
    // it was not closed.
    const Case cases[] = {
        {"write-error@1048576", 4, false, 1048576, "appendable"},
        {"write-error@0", 4, false, 0, "blank"},
        {"write-error@3145728", 4, false, 3145728, "appendable"},  // strikes at the end
        {"crash@2097152", -1, true, 2097152, "appendable"},
        {"no-session", 3, false, 0, "blank"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        describe(QByteArray("media=DVD-R\nfault=") + c.fault + "\n");
        // Otherwise the bytes of the case before could pass for those of this one; the cases burn
        // the same image.
        QFile::remove(content());
        ToolProcess tool(imageBurn(path("image.iso")), environment());
        ASSERT_TRUE(tool.waitForExit());
        if (c.killed)
            EXPECT_TRUE(tool.crashed());
        else
            EXPECT_TRUE(tool.exitedWith(1));
        const quibtest::BurnRead read = quibtest::readBurnOutput(tool.output());
        // A killed tool prints no marker, so the library sees no error code in its output and has
        // only the way the process ended to go by.
        EXPECT_EQ(read.errorCode, c.errorCode) << tool.output().toStdString();
        EXPECT_FALSE(read.finished);
        EXPECT_EQ(readFile(content()), image.left(c.contentBytes));
        EXPECT_EQ(drive().state, QLatin1String(c.stateAfter));
        // A killed tool does not get to record its sector count, which stays 0 although disc.bin
        // holds 2,097,152 bytes. The other offsets are whole sectors, for example 1048576 / 2048 =
        // 512.
        EXPECT_EQ(drive().writtenSectors, c.killed ? 0 : c.contentBytes / 2048);
    }

    // A hanging drive holds the burn until it is killed; without -usercheckstop a stop line
    // does not reach it.
    describe("media=DVD-R\nfault=hang\n");
    ToolProcess tool(imageBurn(path("image.iso")), environment());
    // The open track shows that the burn has begun, so the tool still running after the stop line
    // is held by the drive and not by its start.
    ASSERT_TRUE(tool.waitForLine(quib::contracts::openTrackLine(1).chopped(1)));
    tool.send(quib::contracts::controlLine(ControlMarker::UserStop));
    EXPECT_FALSE(tool.waitForExit(500));
}

TEST_F(CdrecordBurn, RefusedBurnsLeaveTheDiscAlone)
{
    // 40000 / 2048 is 19.5, rounded up to 20, so a capacity of 19 is short by a single sector.
    const QByteArray image = randomBytes(40000, 4);  // 20 sectors
    ASSERT_TRUE(writeFile(path("image.iso"), image));
    const QString iso = path("image.iso");
    struct Case {
        const char* name;
        const char* keys;
        QStringList arguments;
        // The marker is the only thing on standard output; the message goes to standard error.
        const char* marker;  // null: no marker, only the message
        const char* message;
    };
    const char* const fit = quib::contracts::burnMarkerText(BurnMarker::CannotOpenTrack);
    const char* const session = quib::contracts::burnMarkerText(BurnMarker::CannotOpenSession);
    const char* const type = quib::contracts::burnMarkerText(BurnMarker::DiskTypeError);
    // Bad input files give a message without a marker, with one exception: a missing shared image
    // is reported as a track that cannot be opened. The 8-bit file stands second, so the tool has
    // to check the whole list before it writes the good first track.
    const Case cases[] = {
        {"does not fit", "media=DVD-R\ncapacity=19\n", imageBurn(iso), fit, "needs 20 sectors"},
        {"not blank", "media=CD-R\nstate=complete\n", imageBurn(iso), session, "is not blank"},
        {"used DVD+RW", "media=DVD+RW\nstate=appendable\n", imageBurn(iso), session,
         "is not blank"},
        {"no disc", "media=\n", imageBurn(iso), type, "no disc in drive V"},
        {"open tray", "media=DVD-R\ntray=open\n", imageBurn(iso), type, "tray of drive V is open"},
        {"read-only disc", "media=DVD-ROM\n", imageBurn(iso), session, "cannot be written"},
        {"medium the drive does not write", "media=BD-R\nwrites=CD-R,DVD-R\n", imageBurn(iso),
         session, "does not write BD-R"},
        {"new DVD+RW without -format", "media=DVD+RW\nstate=unformatted\n", imageBurn(iso),
         session, "must be formatted first"},
        {"audio on a DVD", "media=DVD-R\n", audioBurn({path("a.wav")}), session,
         "needs a CD-R or CD-RW"},
        {"missing image", "media=DVD-R\n", imageBurn(path("none.iso")), nullptr, "none.iso"},
        {"missing shared image", "media=DVD-R\n", imageBurn("burn4711.txt.xxx_mem"), fit,
         "there is no shared image burn4711.txt.xxx_mem"},
        {"8-bit mono WAV", "media=CD-R\n", audioBurn({path("a.wav"), path("mono8.wav")}), nullptr,
         "mono8.wav holds 8-bit audio with 1 channel(s)"},
        {"corrupt CD-TEXT", "media=CD-R\n", audioBurn({path("a.wav")}, path("bad.cdt")), nullptr,
         "bad.cdt has a wrong CRC"},
        {"no track", "media=CD-R\n", audioBurn({}), nullptr, "no track to burn"},
    };
    quibtest::WavSpec mono8;
    mono8.channels = 1;
    mono8.bits = 8;
    ASSERT_TRUE(writeFile(path("a.wav"), quibtest::wavFile({}, quibtest::pcmPattern(600, 1))));
    ASSERT_TRUE(writeFile(path("mono8.wav"), quibtest::wavFile(mono8, QByteArray(600, 'x'))));
    // The length 0x14 is 20: the 22 bytes of the file less the 2 of the length itself. The header
    // and the single pack are thus well formed, and only the CRC is wrong.
    QByteArray badText = QByteArray("\x00\x14\x00\x00", 4) + QByteArray(18, '\x80');
    ASSERT_TRUE(writeFile(path("bad.cdt"), badText));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        describe(c.keys);
        // Known old content and a copy of the ini file make a write to either one visible, even if
        // the tool refuses the burn afterwards.
        ASSERT_TRUE(writeFile(content(), "old"));
        const QByteArray before = readFile(ini());
        int exitCode = 0;
        const quibtest::BurnRead read = burn(c.arguments, &exitCode);
        EXPECT_EQ(exitCode, 1);
        EXPECT_EQ(read.errorCode, c.marker ? 3 : -1);
        // The whole output is compared, so a refused burn may print neither a track nor a size
        // line beside its marker.
        if (c.marker)
            EXPECT_EQ(m_output, QLatin1String(c.marker) + QLatin1Char('\n'));
        else
            EXPECT_TRUE(m_output.isEmpty()) << m_output.toStdString();
        EXPECT_TRUE(read.tracks.isEmpty());
        EXPECT_TRUE(m_errors.contains(c.message)) << m_errors.toStdString();
        EXPECT_EQ(readFile(ini()), before);
        EXPECT_EQ(readFile(content()), QByteArray("old"));
    }
}

TEST_F(CdrecordBurn, NewOverwriteDiscsAreFormattedThenWritten)
{
    const QByteArray image = randomBytes(100000, 5);
    ASSERT_TRUE(writeFile(path("image.iso"), image));
    for (const char* media : {"DVD+RW", "BD-RE"}) {
        for (const QStringList& format :
             {QStringList{"-format"}, QStringList{"-format", "-force"}}) {
            SCOPED_TRACE(std::string(media) + " " + format.join(' ').toStdString());
            // The burn leaves the disc complete, so each round describes an unformatted one again.
            // Without -format this same state is refused, as the test above shows; here one
            // command has to format and then write, with -force or without.
            describe(QByteArray("media=") + media + "\nstate=unformatted\n");
            int exitCode = -1;
            const quibtest::BurnRead read = burn(imageBurn(path("image.iso"), format), &exitCode);
            EXPECT_EQ(exitCode, 0) << m_errors.toStdString();
            EXPECT_TRUE(read.finished);
            EXPECT_EQ(readFile(content()), image);
            EXPECT_EQ(drive().state, QStringLiteral("complete"));
        }
    }
}

TEST_F(CdrecordBurn, AudioTracksArePaddedSectorsWithTheirCdText)
{
    describe("media=CD-R\n");
    // 1000 frames (4000 bytes: one sector and 1648 bytes) and exactly two sectors (1176
    // frames), the second file with chunks the reader must step over.
    const QByteArray first = quibtest::pcmPattern(1000, 1);
    const QByteArray second = quibtest::pcmPattern(1176, 2);
    quibtest::WavSpec extra;
    // Five bytes of text and one of padding after the 8-byte header: the stated length is odd, so
    // the reader must skip one byte more than it says.
    extra.chunksBeforeFormat = QByteArray("LIST\x05\0\0\0hello\0", 14);
    extra.chunksBeforeData = QByteArray("cue \x04\0\0\0\0\0\0\0", 12);
    ASSERT_TRUE(writeFile(path("one.wav"), quibtest::wavFile({}, first)));
    ASSERT_TRUE(writeFile(path("two.wav"), quibtest::wavFile(extra, second)));

    AudioCDTextMaker maker;
    AudioCDTextItem item;
    item.title = QStringLiteral("One");
    maker.PushBack(item);
    item.title = QStringLiteral("Two");
    maker.PushBack(item);
    maker.CreateCDTextFile(path("text.dat"));
    const QByteArray cdText = readFile(path("text.dat"));

    int exitCode = -1;
    const quibtest::BurnRead read =
        burn(audioBurn({path("one.wav"), path("two.wav")}, path("text.dat")), &exitCode);
    EXPECT_EQ(exitCode, 0) << m_errors.toStdString();
    EXPECT_TRUE(read.finished);
    EXPECT_EQ(read.tracks, QVector<qint64>({1, 2}));
    // For audio the padding counts as written and the total runs on across the tracks: 4 * 2352 =
    // 9408 bytes, against 8704 bytes of samples.
    EXPECT_EQ(read.writtenSizes.value(read.writtenSizes.size() - 1), 4 * 2352);

    const QByteArray expected = first + QByteArray(2 * 2352 - first.size(), '\0') + second;
    EXPECT_EQ(readFile(content()), expected);
    const VirtualDrive d = drive();
    EXPECT_EQ(d.state, QStringLiteral("complete"));
    EXPECT_EQ(d.writtenSectors, 4);
    // The ini file names the CD-TEXT file relative to its own folder; cdTextPath is the name to
    // open it by.
    EXPECT_EQ(d.cdText, QStringLiteral("disc.bin.cdt"));
    EXPECT_EQ(readFile(d.cdTextPath), cdText);

    // An erase takes the CD-TEXT away with the tracks.
    describe("media=CD-RW\n");
    ASSERT_EQ(burn(audioBurn({path("one.wav")}, path("text.dat")), &exitCode).finished, true);
    // The file has to be there before the erase, or its absence afterwards would prove nothing.
    ASSERT_TRUE(QFileInfo::exists(path("disc.bin.cdt")));
    ASSERT_EQ(quibtest::runProgram(quibtest::binDir() + "/cdrecord",
                                   {"-v", "dev=1,0,0", "-blank=fast"}, environment())
                  .exitCode,
              0);
    EXPECT_FALSE(QFileInfo::exists(path("disc.bin.cdt")));
    EXPECT_TRUE(drive().cdText.isEmpty());
    EXPECT_EQ(drive().writtenSectors, 0);
}

TEST_F(CdrecordBurn, PseudoDrivesOfLibburn)
{
    // The virtual drive only fills the ini file here. The burns go to 10,0,0, the pseudo-drive
    // made from the file that is passed to the tool through QUIB_CDRECORD_STDIO.
    ASSERT_TRUE(writeFile(ini(), "[V]\naddress=0,0,0\n"));
    const QString file = path("pseudo.bin");
    // The old content is 5 MiB and the new image about 2 MiB, so a burn that did not cut the file
    // to length would leave a tail and fail the comparison.
    ASSERT_TRUE(writeFile(file, randomBytes(5 * 1024 * 1024, 6)));  // an earlier, longer burn
    const QByteArray image = randomBytes(2 * 1024 * 1024 + 1001, 7);
    ASSERT_TRUE(writeFile(path("image.iso"), image));
    QStringList arguments = imageBurn(path("image.iso"));
    arguments[1] = QStringLiteral("dev=10,0,0");

    int exitCode = -1;
    quibtest::BurnRead read = burn(arguments, &exitCode, file);
    EXPECT_EQ(exitCode, 0) << m_errors.toStdString();
    EXPECT_TRUE(read.finished);
    EXPECT_EQ(read.tracks, QVector<qint64>({1}));
    EXPECT_EQ(read.writtenSizes.value(read.writtenSizes.size() - 1), image.size());
    EXPECT_TRUE(readFile(file) == image);

    // libburn writes no audio there; the tool refuses it before libburn is asked.
    ASSERT_TRUE(writeFile(path("a.wav"), quibtest::wavFile({}, quibtest::pcmPattern(600, 1))));
    QStringList audio = audioBurn({path("a.wav")});
    audio[1] = QStringLiteral("dev=10,0,0");
    read = burn(audio, &exitCode, file);
    EXPECT_EQ(exitCode, 1);
    EXPECT_EQ(read.errorCode, 3);
    // The file still has to hold the image of the first burn.
    EXPECT_TRUE(readFile(file) == image);

    // speed=1 paces the pseudo-drive as a 1x DVD (1385 kB/s); a stop cancels the burn.
    const QByteArray large = randomBytes(10 * 1024 * 1024, 8);
    ASSERT_TRUE(writeFile(path("large.iso"), large));
    // The stop needs -usercheckstop=1, which imageBurn() does not add by itself. At 1385 kB/s the
    // 10 MiB take about 7.6 seconds, which leaves time to send it after the first size line.
    QStringList paced = imageBurn(path("large.iso"), {"speed=1"}) + QStringList{"-usercheckstop=1"};
    paced[1] = QStringLiteral("dev=10,0,0");
    ToolProcess tool(paced, environment(file));
    ASSERT_TRUE(tool.waitForLine([](const QString& line) {
        return quibtest::writtenSize(line) > 0;
    })) << tool.output().toStdString();
    tool.send(quib::contracts::controlLine(ControlMarker::UserStop));
    ASSERT_TRUE(tool.waitForExit());
    EXPECT_TRUE(tool.exitedWith(3)) << tool.errors().toStdString();
    read = quibtest::readBurnOutput(tool.output());
    EXPECT_FALSE(read.finished);
    EXPECT_LT(QFileInfo(file).size(), large.size());
}

TEST_F(CdrecordBurn, ADriveInUseIsReportedBusyAndLeftAlone)
{
    const QString tool = quibtest::binDir() + QStringLiteral("/cdrecord");
    // This hides the fixture's run() and does the same with the deadline named in this file; the
    // drive's environment still comes from the fixture.
    const auto run = [&](const QStringList& arguments, const QString& stdio = QString()) {
        return quibtest::runProgram(tool, arguments, environment(stdio), kDeadlineMs);
    };
    describe("media=DVD+RW\nstate=blank\nrate=1000\n");
    // Twenty seconds at the rate: longer than the refused commands take (tray and lock
    // commands wait 2 s each for the drive before they call it busy).
    const QByteArray first = randomBytes(20 * 1000 * 1000, 11);
    ASSERT_TRUE(writeFile(path("first.iso"), first));
    ASSERT_TRUE(writeFile(path("second.iso"), randomBytes(64 * 1024, 12)));
    ToolProcess holder(imageBurn(path("first.iso"), {"-usercheckstop=1"}), environment());
    // The holder has the drive once its track is open. Starting the other commands earlier would
    // let one of them get to the drive first.
    ASSERT_TRUE(holder.waitForLine(quib::contracts::openTrackLine(1).chopped(1)));

    struct Case {
        const char* name;
        QStringList arguments;
    };
    const Case cases[] = {
        {"media report", {"-v", "dev=1,0,0", "-force", "-minfo"}},
        {"capabilities", {"-v", "dev=1,0,0", "-prcap"}},
        {"fast erase", {"-v", "dev=1,0,0", "-blank=fast"}},
        {"full erase", {"-v", "dev=1,0,0", "-blank=all"}},
        {"eject", {"-v", "dev=1,0,0", "-force", "-eject"}},
        {"load", {"-v", "dev=1,0,0", "-load"}},
        {"lock", {"-v", "dev=1,0,0", "-lock"}},
        {"unlock", {"-v", "dev=1,0,0"}},
        {"second burn", imageBurn(path("second.iso"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const quibtest::RunResult result = run(c.arguments);
        ASSERT_TRUE(result.finished);
        // Code 4 is kept for a busy drive, apart from the 1 of a refused burn and the 3 of a
        // stopped one. The busy line has to be the whole standard output.
        EXPECT_EQ(result.exitCode, 4) << result.err.toStdString();
        EXPECT_EQ(result.out, quib::contracts::driveBusyLine(QStringLiteral("1,0,0")).toLatin1());
        EXPECT_TRUE(result.err.contains("dev=1,0,0 is in use by another program"))
            << result.err.toStdString();
    }
    // Unlike commands for one drive, the bus scan succeeds: it lists the drive and adds the busy
    // line on a line of its own, hence the line feed in front of the text searched for.
    const quibtest::RunResult scan = run({"-scanbus"});
    EXPECT_EQ(scan.exitCode, 0);
    EXPECT_TRUE(scan.out.contains("\t1,0,0\t100) 'QUIB    ' 'VIRTUAL DRIVE   '"));
    EXPECT_TRUE(
        scan.out.contains("\n" + quib::contracts::driveBusyLine(QStringLiteral("1,0,0")).toLatin1()))
        << scan.out.toStdString();

    holder.send(quib::contracts::controlLine(ControlMarker::UserStop));
    ASSERT_TRUE(holder.waitForExit());
    EXPECT_TRUE(holder.exitedWith(3));
    const QByteArray written = readFile(content());
    EXPECT_GT(written.size(), 0);
    // The disc holds only the start of the holder's image, so neither the erases nor the second
    // burn got through. The tray and the lock below show the same for eject and lock.
    EXPECT_TRUE(written == first.left(written.size()));
    const VirtualDrive d = drive();
    EXPECT_EQ(d.state, QStringLiteral("appendable"));
    EXPECT_FALSE(d.trayOpen);
    EXPECT_FALSE(d.locked);
    // The tool's end lets the drive go.
    EXPECT_EQ(run({"-v", "dev=1,0,0", "-load"}).exitCode, 0);

    // However the holder ends: crash@ kills the tool with SIGKILL.
    describe("media=DVD+RW\nstate=blank\nfault=crash@4096\n");
    // The image has 65,536 bytes, so the burn reaches the fault at 4096. The tool cannot release
    // the drive itself then, and the media report that follows must still find it free.
    ToolProcess crashing(imageBurn(path("second.iso")), environment());
    ASSERT_TRUE(crashing.waitForExit());
    EXPECT_TRUE(crashing.crashed());
    const quibtest::RunResult after = run({"-v", "dev=1,0,0", "-force", "-minfo"});
    EXPECT_EQ(after.exitCode, 0);
    EXPECT_TRUE(after.out.contains("Mounted media type:")) << after.out.toStdString();

    // A libburn pseudo-drive is held the same way: speed=1 keeps the first burn going.
    const QString file = path("pseudo.bin");
    // 20,000,000 bytes at 1385 kB/s take about 14 seconds, enough for both commands below to meet
    // a drive in use.
    QStringList paced = imageBurn(path("first.iso"), {"speed=1", "-usercheckstop=1"});
    paced[1] = QStringLiteral("dev=10,0,0");
    ToolProcess pseudo(paced, environment(file));
    ASSERT_TRUE(pseudo.waitForLine(quib::contracts::openTrackLine(1).chopped(1)))
        << pseudo.output().toStdString();
    QStringList second = imageBurn(path("second.iso"));
    second[1] = QStringLiteral("dev=10,0,0");
    // One command that only reads and one that writes; both have to be turned away with the
    // pseudo-drive's own address in the line.
    for (const QStringList& arguments :
         {QStringList{"-v", "dev=10,0,0", "-force", "-minfo"}, second}) {
        const quibtest::RunResult result = run(arguments, file);
        EXPECT_EQ(result.exitCode, 4) << result.err.toStdString();
        EXPECT_EQ(result.out, quib::contracts::driveBusyLine(QStringLiteral("10,0,0")).toLatin1());
    }
    pseudo.send(quib::contracts::controlLine(ControlMarker::UserStop));
    ASSERT_TRUE(pseudo.waitForExit());
    EXPECT_TRUE(pseudo.exitedWith(3)) << pseudo.errors().toStdString();
    const QByteArray pseudoWritten = readFile(file);
    // The second image must not have reached the file: what it holds is a beginning of the first.
    EXPECT_TRUE(pseudoWritten == first.left(pseudoWritten.size()));
}

} // namespace
