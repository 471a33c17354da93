// Reads of the disc by the real burning tool (-readdata): into files and shared images,
// compared with a file, the virtual drives' read faults, libburn pseudo-drives, stop and hold.

#include "contracts/burnlines.h"
#include "contracts/sharedimagename.h"
#include "helpers/sharereader.h"
#include "helpers/testsupport.h"
#include "sharvex/sharvexfile.h"
#include "tools/drivefixture.h"
#include "tools/toolprocess.h"
#include "vdrive/virtualdrives.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>

#include <gtest/gtest.h>

using quib::contracts::ControlMarker;
using quib::contracts::ReadMarker;
using quib::contracts::readLine;
using quibtest::randomBytes;
using quibtest::readFile;
using quibtest::ToolProcess;
using quibtest::writeFile;

namespace {

// Runs the burning tool's -readdata mode as a separate process and judges it by its exit code, its
// printed marker lines and the bytes it leaves in files. A test describes a drive in the ini file,
// fills the disc by a burn or by writing the content file directly, and then starts the tool.
// Description and content file are the state that test and tool share, so both have to be ready
// before the start. run() serves the reads that end by themselves, ToolProcess those a test must
// act on midway. The expected exit codes are 0 for success, 1 for failure, 3 for a user stop and 4
// for a busy drive.
const int kDeadlineMs = quibtest::kToolDeadlineMs;

// A disc is read in whole sectors of 2048 bytes, so a track whose image ends inside a sector comes
// back longer than the image. This builds the bytes such a read has to deliver.
QByteArray padded(const QByteArray& data)
{
    // The outer modulo keeps data that already ends on a sector boundary from gaining a whole
    // extra sector. For 3146729 bytes the remainder is 1001, so 1047 zeros are added, giving
    // 3147776 bytes or 1537 sectors.
    return data + QByteArray(int((2048 - data.size() % 2048) % 2048), '\0');
}

// What a read printed, by marker.
struct ReadOutput {
    // -1 stands for a line that was not printed. Zero would not do, because sector 0 is a valid
    // place for an error or a difference.
    qint64 size = -1;
    QVector<qint64> progress;
    QVector<qint64> retries;
    qint64 readError = -1;
    qint64 differs = -1;
    bool nothing = false;
    bool finished = false;
    bool noDisc = false;
};

// Sorts the tool's lines into the fields of ReadOutput. Progress and retries keep all their values
// in printed order; for the single numbers a later line replaces an earlier one. Lines that match
// no marker are skipped.
ReadOutput readOutput(const QString& text)
{
    ReadOutput read;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The missing-disc message is a burn marker, not a read marker, so it is looked for
        // separately, before lines unknown to matchReadLine are dropped.
        if (line.contains(QLatin1String(
                quib::contracts::burnMarkerText(quib::contracts::BurnMarker::DiskTypeError))))
            read.noDisc = true;
        const std::optional<quib::contracts::ReadLineMatch> match =
            quib::contracts::matchReadLine(line);
        if (!match)
            continue;
        switch (match->marker) {
        case ReadMarker::ReadSize:
            read.size = match->number;
            break;
        case ReadMarker::ReadBytes:
            read.progress.append(match->number);
            break;
        case ReadMarker::ReadRetry:
            read.retries.append(match->number);
            break;
        case ReadMarker::ReadError:
            read.readError = match->number;
            break;
        case ReadMarker::CompareDiffers:
            read.differs = match->number;
            break;
        case ReadMarker::NothingToRead:
            read.nothing = true;
            break;
        case ReadMarker::ReadFinished:
            read.finished = true;
            break;
        // Checksums are text, not numbers. The checksum test searches the output for them itself.
        case ReadMarker::ReadChecksum:
        case ReadMarker::ImageChecksum:
            break;
        }
    }
    return read;
}

class CdrecordRead : public quibtest::VirtualDriveToolTest
{
protected:
    // Burns `image` onto the blank disc of drive V with the caller's handshake.
    void burn(const QString& image)
    {
        ToolProcess tool({"-v", "dev=1,0,0", "-dao", image}, environment());
        EXPECT_EQ(tool.finishBurn(), 0) << tool.errors().toStdString();
    }
    static QStringList read(const QStringList& extra)
    {
        // The device has to stay at index 1: the pseudo-drive test replaces that element to send
        // the same command to another drive.
        return QStringList{"-v", "dev=1,0,0", "-readdata"} + extra;
    }
};

TEST_F(CdrecordRead, ReadBackEqualsTheBurnedImageAndLeavesTheDiscAlone)
{
    describe("media=DVD+R\nstate=blank\n");
    const QByteArray image = randomBytes(3 * 1024 * 1024 + 1001, 1);
    ASSERT_TRUE(writeFile(path("image.iso"), image));
    burn(path("image.iso"));
    // Taken after the burn, which itself changes the disc, so that the comparison at the end shows
    // the effect of the reads alone.
    const QByteArray description = readFile(ini());
    const QByteArray onDisc = readFile(content());

    // The whole track: the written sectors, the last one padded as a drive pads it.
    quibtest::RunResult result = run(read({"-o", path("out.iso")}));
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    ReadOutput lines = readOutput(QString::fromLatin1(result.out));
    EXPECT_EQ(lines.size, padded(image).size());
    EXPECT_TRUE(lines.finished);
    // Fatal, because last() below must not be called on an empty list.
    ASSERT_FALSE(lines.progress.isEmpty());
    EXPECT_TRUE(std::is_sorted(lines.progress.cbegin(), lines.progress.cend()));
    EXPECT_EQ(lines.progress.last(), padded(image).size());
    EXPECT_TRUE(readFile(path("out.iso")) == padded(image));

    // readsize= and compare= read just the image's bytes; a match reads to the end. The output
    // may be there already: empty (as the library makes it) or longer (an older image).
    ASSERT_TRUE(writeFile(path("exact.iso"), QByteArray()));
    ASSERT_TRUE(writeFile(path("first.iso"), randomBytes(1024 * 1024, 2)));
    result = run(read({"-o", path("exact.iso"), "compare=" + path("image.iso")}));
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    lines = readOutput(QString::fromLatin1(result.out));
    // The image's own 3146729 bytes, not the padded 3147776: the size of the compared file limits
    // the read.
    EXPECT_EQ(lines.size, image.size());
    EXPECT_TRUE(lines.finished);
    EXPECT_TRUE(readFile(path("exact.iso")) == image);
    result = run(read({"-o", path("first.iso"), "readsize=4096"}));
    EXPECT_EQ(result.exitCode, 0);
    // The old file held 1 MiB, so equality with 4096 bytes also proves that its tail was cut off.
    EXPECT_TRUE(readFile(path("first.iso")) == image.left(4096));

    // Asking for more than was written fails at the first sector past the recording.
    result = run(read({"-o", path("long.iso"), QStringLiteral("readsize=%1").arg(image.size() + 4096)}));
    // 3146729 + 4096 = 3150825 bytes are asked for, but the recording ends at 3147776. Sectors 0
    // to 1536 exist, so the error has to name sector 1537.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(readOutput(QString::fromLatin1(result.out)).readError, padded(image).size() / 2048);

    // The content file itself is never an output.
    result = run(read({"-o", content()}));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains("holds the disc's data itself")) << result.err.toStdString();

    EXPECT_EQ(readFile(ini()), description);
    EXPECT_TRUE(readFile(content()) == onDisc);
}

TEST_F(CdrecordRead, FaultsNameTheSectorAndKeepNothingMadeUp)
{
    // Exactly 1536 sectors, so nothing is padded and the files can be compared with the image
    // directly.
    const QByteArray image = randomBytes(3 * 1024 * 1024, 2);
    ASSERT_TRUE(writeFile(path("image.iso"), image));

    // An unreadable sector is tried again, then named; the sectors before it are kept.
    describe(QByteArray("media=DVD+R\nstate=complete\nwritten=1536\nfault=read-error@")
             + QByteArray::number(1000 * 2048 + 5) + "\n");
    ASSERT_TRUE(writeFile(content(), image));
    quibtest::RunResult result = run(read({"-o", path("out.iso")}));
    EXPECT_EQ(result.exitCode, 1);
    ReadOutput lines = readOutput(QString::fromLatin1(result.out));
    // The faulty byte 2048005 is the sixth one of sector 1000. The fault is given in bytes, the
    // report in sectors.
    EXPECT_EQ(lines.readError, 1000);
    // Two retries are announced for the same sector before the error is final.
    EXPECT_EQ(lines.retries, QVector<qint64>({1000, 1000}));
    EXPECT_FALSE(lines.finished);
    EXPECT_TRUE(result.err.contains("sector 1000")) << result.err.toStdString();
    // Sectors 0 to 999 stay in the file, 2048000 bytes, with no filler in place of the bad sector.
    EXPECT_TRUE(readFile(path("out.iso")) == image.left(1000 * 2048));

    // A drive that records one byte wrongly: the burn succeeds, the comparison names the sector.
    describe("media=DVD+R\nstate=blank\nfault=corrupt@2000000\n");
    burn(path("image.iso"));
    const QByteArray onDisc = readFile(content());
    ASSERT_EQ(onDisc.size(), image.size());
    // These three checks prove that just the byte at 2000000 differs, so the comparison below has
    // a single place to find.
    EXPECT_NE(onDisc.at(2000000), image.at(2000000));
    EXPECT_TRUE(onDisc.left(2000000) == image.left(2000000));
    EXPECT_TRUE(onDisc.mid(2000001) == image.mid(2000001));
    result = run(read({"compare=" + path("image.iso")}));
    EXPECT_EQ(result.exitCode, 1);
    lines = readOutput(QString::fromLatin1(result.out));
    // 2000000 / 2048 is 976 in whole numbers: the byte lies 1152 bytes into sector 976.
    EXPECT_EQ(lines.differs, 2000000 / 2048);
    EXPECT_FALSE(lines.finished);
}

TEST_F(CdrecordRead, DiscsWithoutDataAreRefused)
{
    struct Case {
        const char* keys;
        bool noDisc;
    };
    const Case cases[] = {
        {"media=DVD+R\ntray=open\n", true},
        {"\n", true},
        {"media=DVD+R\nstate=blank\n", false},
        {"media=CD-RW\nstate=appendable\n", false},  // no content file written yet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // Removed in each pass, so that a content file from an earlier case cannot pass for data
        // on the disc.
        QFile::remove(content());
        describe(c.keys);
        const quibtest::RunResult result = run(read({"-o", path("out.iso")}));
        EXPECT_EQ(result.exitCode, 1);
        const ReadOutput lines = readOutput(QString::fromLatin1(result.out));
        EXPECT_EQ(lines.noDisc, c.noDisc) << result.out.toStdString();
        // A missing disc and a disc with nothing on it are told apart: exactly one of the two
        // messages is expected per case.
        EXPECT_EQ(lines.nothing, !c.noDisc) << result.out.toStdString();
        EXPECT_EQ(lines.size, -1);
        // A refusal has to come before the output is created, or the caller would find a file that
        // holds no read.
        EXPECT_FALSE(QFileInfo::exists(path("out.iso")));
    }
}

TEST_F(CdrecordRead, UserStopEndsAPacedReadAndKeepsWhatWasRead)
{
    // At 4000 kB/s these 8 MiB take about 2.1 seconds, which leaves time for the stop to arrive in
    // the middle of the read.
    const QByteArray image = randomBytes(8 * 1024 * 1024, 3);
    ASSERT_TRUE(writeFile(content(), image));
    // A pressed disc (its content is the data), paced in steps larger than the tool's buffer.
    describe("media=DVD-ROM\nrate=4000\n");
    ToolProcess tool(read({"-o", path("out.iso")}), environment());
    // Waiting for a progress above zero makes sure that something was read before the stop;
    // otherwise the check for a non-empty file could fail by timing.
    ASSERT_TRUE(tool.waitForLine([](const QString& line) {
        const auto match = quib::contracts::matchReadLine(line);
        return match && match->marker == ReadMarker::ReadBytes && match->number > 0;
    })) << tool.output().toStdString();
    tool.send(quib::contracts::controlLine(ControlMarker::UserStop));
    ASSERT_TRUE(tool.waitForExit());
    EXPECT_TRUE(tool.exitedWith(3)) << tool.errors().toStdString();
    EXPECT_TRUE(tool.output().contains("Read stopped by the user after"));
    const QByteArray kept = readFile(path("out.iso"));
    // The size depends on when the stop arrived, so the checks ask for a true, non-empty part of
    // the image, taken from its start.
    EXPECT_GT(kept.size(), 0);
    EXPECT_LT(kept.size(), image.size());
    EXPECT_TRUE(kept == image.left(kept.size()));
}

TEST_F(CdrecordRead, IntoASharedImageThatTheLibraryCreated)
{
    // 5244928 bytes are 2561 full sectors, so the announced size can equal the image's size
    // without padding.
    const QByteArray image = randomBytes(5 * 1024 * 1024 + 2048, 4);
    ASSERT_TRUE(writeFile(content(), image));
    describe("media=DVD+R\nstate=complete\n");
    const QString name = quibtest::uniqueShareName();
    ISharvexFile* creator = ISharvexFile::CreateInstance();
    ASSERT_NE(creator->CreateShare(name.toLatin1().constData(), 0x100000), 0);
    // The reader works on the creator's object, which therefore has to live until the thread has
    // been joined.
    quibtest::ShareReader reader(creator, path("shared.iso"), {});
    {
        // The share is emptied while the tool fills it, so reader and tool have to run at the same
        // time.
        quibtest::BoundedThread thread([&] { reader.run(); });
        const quibtest::RunResult result = run(read({"-o", name}));
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        // The join comes before the reader's results are looked at, since its thread writes them.
        thread.join(kDeadlineMs, "the share's reader");
    }
    EXPECT_EQ(reader.lastRead, 0);
    EXPECT_EQ(reader.announcedSize, image.size());
    EXPECT_TRUE(readFile(path("shared.iso")) == image);
    ISharvexFile::Release(creator);

    // A share nobody created is no output.
    const quibtest::RunResult missing = run(read({"-o", quibtest::uniqueShareName()}));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains("is not available")) << missing.err.toStdString();
}

TEST_F(CdrecordRead, ASharedBurnAndItsReadBackGiveTheSameChecksum)
{
    const QByteArray image = randomBytes(3 * 1024 * 1024 + 512, 7);
    // Hashed over the unpadded image, which both the burn and the limited read have to reproduce.
    const QString sha = QString::fromLatin1(
        QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
    for (const char* fault : {"", "fault=corrupt@1500000\n"}) {
        SCOPED_TRACE(fault);
        QFile::remove(content());
        describe(QByteArray("media=DVD+R\nstate=blank\n") + fault);
        const QString name = quibtest::uniqueShareName();
        ISharvexFile* creator = ISharvexFile::CreateInstance();
        ASSERT_NE(creator->CreateShare(name.toLatin1().constData(), 0x100000), 0);
        // The burn takes its image from the share while this thread fills it. The size is set
        // before the data is written, and FinishShare follows the last byte. If the share can't be
        // opened, the writer is still released.
        quibtest::BoundedThread producer([&] {
            ISharvexFile* writer = ISharvexFile::CreateInstance();
            if (writer->OpenShare(name.toLatin1().constData())) {
                writer->SetShareSize(image.size());
                writer->WriteShare(image.constData(), image.size(), 1);
                writer->FinishShare();
            }
            ISharvexFile::Release(writer);
        });
        ToolProcess tool({"-v", "dev=1,0,0", "-checksum", name}, environment());
        EXPECT_EQ(tool.finishBurn(), 0) << tool.errors().toStdString();
        producer.join(kDeadlineMs, "the producer");
        ISharvexFile::Release(creator);
        QString burned;
        for (const QString& line : tool.output().split(QLatin1Char('\n'))) {
            const auto match = quib::contracts::matchReadLine(line);
            if (match && match->marker == ReadMarker::ImageChecksum)
                burned = match->text;
        }
        EXPECT_EQ(burned, sha);  // of the stream, whatever the drive recorded

        // The limit matters for the hash: the image ends 512 bytes into its last sector, so a read
        // of the whole track would also hash 1536 zeros of padding.
        const quibtest::RunResult result =
            run(read({"-checksum", "-o", path("back.iso"),
                      QStringLiteral("readsize=%1").arg(image.size())}));
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        const QString read = QString::fromLatin1(result.out);
        // The marker line loses its last character, the line end, so that the hash can follow it
        // directly.
        const bool same = read.contains(readLine(ReadMarker::ReadChecksum).chopped(1) + sha);
        // The pass without a fault expects equal hashes, the corrupting pass different ones. The
        // burn reports the same hash both times, so it takes the read to reveal the bad byte.
        EXPECT_EQ(same, *fault == '\0') << read.toStdString();
    }
}

TEST_F(CdrecordRead, PseudoDrivesOfLibburn)
{
    ASSERT_TRUE(writeFile(ini(), "[V]\naddress=0,0,0\n"));
    const QString file = path("pseudo.bin");
    const QByteArray image = randomBytes(2 * 1024 * 1024 + 1001, 5);
    ASSERT_TRUE(writeFile(file, image));
    ASSERT_TRUE(writeFile(path("image.iso"), image));
    QStringList arguments = read({"-o", path("out.iso")});
    // Bus 10 is where the pseudo-drives are found; the file handed to run() becomes the first of
    // them.
    arguments[1] = QStringLiteral("dev=10,0,0");
    quibtest::RunResult result = run(arguments, file);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // The file ends 1001 bytes into its last sector, and the read fills that sector up with 1047
    // zeros.
    EXPECT_TRUE(readFile(path("out.iso")) == padded(image));
    EXPECT_TRUE(readOutput(QString::fromLatin1(result.out)).finished);

    arguments = read({"compare=" + path("image.iso")});
    arguments[1] = QStringLiteral("dev=10,0,0");
    EXPECT_EQ(run(arguments, file).exitCode, 0);
    QByteArray other = image;
    // Inverting all bits guarantees a different value, whatever the random byte was. It lies in
    // sector 732, as 1500000 / 2048 is 732.4.
    other[1500000] = char(~other.at(1500000));
    ASSERT_TRUE(writeFile(path("other.iso"), other));
    arguments = read({"compare=" + path("other.iso")});
    arguments[1] = QStringLiteral("dev=10,0,0");
    result = run(arguments, file);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(readOutput(QString::fromLatin1(result.out)).differs, 1500000 / 2048);
    EXPECT_TRUE(readFile(file) == image);
}

TEST_F(CdrecordRead, ADriveInUseIsReportedBusy)
{
    describe("media=DVD+RW\nstate=blank\nrate=1000\n");
    // At 1000 kB/s these 20 million bytes would take about 20 seconds, so the drive is still in
    // use when the read is tried.
    ASSERT_TRUE(writeFile(path("first.iso"), randomBytes(20 * 1000 * 1000, 6)));
    ToolProcess holder({"-v", "dev=1,0,0", "-usercheckstop=1", path("first.iso")}, environment());
    // The track's opening shows that the holder has the drive. Starting the read earlier would
    // leave it to chance which process gets it.
    ASSERT_TRUE(holder.waitForLine(quib::contracts::openTrackLine(1).chopped(1)));
    const quibtest::RunResult result = run(read({"-o", path("out.iso")}));
    EXPECT_EQ(result.exitCode, 4) << result.err.toStdString();
    // The whole output is compared: a busy drive gives this one line and nothing else.
    EXPECT_EQ(result.out, quib::contracts::driveBusyLine(QStringLiteral("1,0,0")).toLatin1());
    // Stopped here, so that the test need not wait for the rest of the slow burn.
    holder.send(quib::contracts::controlLine(ControlMarker::UserStop));
    ASSERT_TRUE(holder.waitForExit());
}

} // namespace
