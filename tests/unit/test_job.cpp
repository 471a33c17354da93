// Pure parts of burn jobs: output markers and line cutting, progress arithmetic, the erase
// timer's steps, command lines, temporary files, the image tool's output, and the job's
// notification gate and argument checks (no tool runs here).

#include "commands/burncommandline.h"
#include "commands/burnoutput.h"
#include "commands/imburnerjobcmd.h"
#include "helpers/testsupport.h"
#include "job/erasetimer.h"
#include "job/imburnercheck.h"
#include "job/imburnerjob.h"
#include "job/jobprogress.h"
#include "job/mkisooutput.h"
#include "job/burnerthread.h"
#include "sharvex/sharvexfile.h"
#include "core/trace.h"
#include "core/utils.h"

#include <quibburnercdr/disctypes.h>
#include <quibburnercdr/iburnerjob.h>
#include <quibburnercdr/imdiscinfo.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QRegularExpression>

#include <atomic>
#include <cstdio>
#include <thread>

#include <unistd.h>

// Reaches the job's internals for the tests.
class ImBurnerJobTestAccess
{
public:
    // Sets the flag without starting a worker, which is how tests let sent notifications through;
    // a test that sets it by hand also clears it by hand.
    static void setRunning(ImBurnerJob& job, int running) { job.m_run.running = running; }
    static void setISOSize(ImBurnerJob& job, qint64 size) { job.m_run.isoSize = size; }
    static void setImageReady(ImBurnerJob& job, int ready) { job.m_handOver.imageReady = ready; }
    static void setWaitProducer(ImBurnerJob& job, int wait) { job.m_handOver.waitProducer = wait; }
    static int writeStarted(ImBurnerJob& job) { return job.m_handOver.writeStarted; }
    static int fullErase(ImBurnerJob& job) { return job.m_run.fullErase; }
    // Hands out the job's own timer by reference, so steps taken in a test and steps taken by
    // job.updateEraseTimer() move the same state.
    static EraseTimer& eraseTimer(ImBurnerJob& job) { return job.m_eraseTimer; }
    static QString speedText(ImBurnerJob& job) { return job.SpeedText(); }
    static int speed(ImBurnerJob& job) { return job.m_iSpeed; }
    static void setISOFile(ImBurnerJob& job, const QString& path) { job.m_run.isoFile = path; }
    static void setShareName(ImBurnerJob& job, const QString& name) { job.SetShareName(name); }
    // Stores a bare pointer. A test that passes a local disc has to put nullptr back before that
    // local goes out of scope, because the fixture's job outlives the test body.
    static void setDiscInfo(ImBurnerJob& job, ImDiscInfo* disc) { job.m_run.disc = disc; }
    static ImBurnerCheck& check(ImBurnerJob& job) { return *job.m_pBurnerCheck; }
    // Starts a consumer as the on-the-fly starts do, with the test as its producer.
    static void startConsumer(ImBurnerJob& job, int mode)
    {
        // The error code and the hand-over flags are set before StartWorker, since the worker may
        // look at them as soon as it runs. Setting them afresh also lets one job serve several
        // cases in a row.
        job.m_run.errorCode = JOB_ERROR_NONE;
        job.m_handOver.waitProducer = 1;
        // With this at 0 the consumer has to wait; ProduceInto sets it to 1 once the share's name
        // and size are known.
        job.m_handOver.imageReady = 0;
        job.m_handOver.writeStarted = 0;
        job.StartWorker(job.m_burnThread, mode);
    }
};

using Access = ImBurnerJobTestAccess;

namespace {

// One delivered notification: post is true for OnPostStatus and false for OnSendStatus, so a test
// can tell which way the job chose.
struct Note {
    bool post;
    int code;
    int value;
};

// Records what the job delivers; called on this (the job's own) thread, where posts and sends
// are delivered directly.
class Recorder : public IBurnerJobCallBack
{
public:
    void OnPostStatus(int, int wParam, int lParam) override { notes.push_back({true, wParam, lParam}); }
    int OnSendStatus(int, int wParam, int lParam) override
    {
        notes.push_back({false, wParam, lParam});
        // The answer to a send travels back through SetNotifyResult. With reply = 3, NotifyStatus
        // returns 3 although this function itself returns 0.
        if (job)
            job->SetNotifyResult(reply);
        return 0;
    }
    // Keeps the order of delivery, so comparing the result with a list such as {34, 67, 100}
    // checks the sequence as well as the values. A code that was not delivered gives an empty
    // list.
    QVector<int> values(int code) const
    {
        QVector<int> found;
        for (const Note& note : notes) {
            if (note.code == code)
                found << note.value;
        }
        return found;
    }

    QVector<Note> notes;
    // Not owned; the fixture points it at its own job.
    IBurnerJob* job = nullptr;
    int reply = 0;
};

// Gives a test an idle job wired to a recorder. The command ID is set to a non-zero value because
// the job drops notifications while the ID is 0.
struct JobFixture : public ::testing::Test {
    JobFixture()
        : job(nullptr)
    {
        recorder.job = &job;
        job.SetCallBack(&recorder);
        job.SetCmdID(5);
    }
    ImBurnerJob job;
    Recorder recorder;
};

} // namespace

TEST(BurnMarkers, EachLineIsClassifiedByTheFirstTestThatMatches)
{
    struct Case {
        const char* line;
        BurnLineKind kind;
        qint64 number;
    };
    // Several rows pin down the matching rules. A line holding both "Fixating time:" and the write
    // error text counts as FixatingTime, because that test comes first. Letter case matters, so
    // "xxxburnfinished" is Other, and "xxxOpentrack7" is Other for want of a blank before the
    // number. Text in front of a size marker is tolerated, and a size that is no number gives 0
    // while keeping its kind.
    const Case cases[] = {
        {"xxxnowwritedisosize: 123456789012", BurnLineKind::WrittenSize, 123456789012LL},
        {"xxxnowwritedisosize:abc", BurnLineKind::WrittenSize, 0},
        {"pre xxxnowwritedisosize:   42  ", BurnLineKind::WrittenSize, 42},
        {"xxxDrive current speed: 16x", BurnLineKind::DriveSpeed, 0},
        {"Fixating...", BurnLineKind::Fixating, 0},
        {"Fixating time:   12.3s", BurnLineKind::FixatingTime, 0},
        {"Fixating time: xxxA write error occured.", BurnLineKind::FixatingTime, 0},
        {"xxxCannot open new session.", BurnLineKind::CannotOpen, 0},
        {"xxxCannot open next track.", BurnLineKind::CannotOpen, 0},
        {"cdrecord: Cannot get disk type.", BurnLineKind::DiskTypeError, 0},
        {"xxxA write error occured.", BurnLineKind::WriteError, 0},
        {"xxxOpentrack    7  ", BurnLineKind::OpenTrack, 7},
        {"xxxBurnFinished", BurnLineKind::BurnFinished, 0},
        {"xxxDrive busy: dev=1,0,0", BurnLineKind::DriveBusy, 0},
        {"xxxburnfinished", BurnLineKind::Other, 0},
        {"xxxOpentrack7", BurnLineKind::Other, 0},
        {"Track 01: 12 MB written", BurnLineKind::Other, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const BurnLine found = ClassifyBurnLine(QString::fromLatin1(c.line));
        // The kinds are compared as int so that a failure prints readable numbers.
        EXPECT_EQ(int(found.kind), int(c.kind));
        EXPECT_EQ(found.number, c.number);
    }
    // The starting text shows that a line which does not match leaves the output argument alone;
    // on a match it is replaced by the trimmed speed, with its x kept.
    QString speed = QStringLiteral("unchanged");
    EXPECT_FALSE(IsDriveSpeedLine(QStringLiteral("Drive speed: 4"), &speed));
    EXPECT_EQ(speed, QStringLiteral("unchanged"));
    EXPECT_TRUE(IsDriveSpeedLine(QStringLiteral("xxxDrive current speed:  16x "), &speed));
    EXPECT_EQ(speed, QStringLiteral("16x"));
}

TEST(BurnMarkers, OutputTextTurnsCarriageReturnsIntoLineEnds)
{
    // The pair \r\n becomes one line end and not two, while a lone \r, as used to redraw a
    // progress line, becomes a line end of its own.
    EXPECT_EQ(BurnOutputText("a\r\nb\rc\n"), QStringLiteral("a\nb\nc\n"));
    // The length 9 is spelled out because the literal contains a zero byte: 3 bytes for "ok\n",
    // the zero, and 5 for "lost\n". Without it the array itself would stop at the zero and the cut
    // made by BurnOutputText would go untested.
    EXPECT_EQ(BurnOutputText(QByteArray("ok\n\0lost\n", 9)), QStringLiteral("ok\n"));
    BurnOutputLines lines;
    // A lone carriage return yields one empty line. TakeLine's result therefore has to be used to
    // tell an empty line from no line at all; testing the text for emptiness would confuse the
    // two.
    lines.Append(BurnOutputText("\r"));
    QString line = QStringLiteral("x");
    ASSERT_TRUE(lines.TakeLine(&line));
    EXPECT_TRUE(line.isEmpty());
    EXPECT_FALSE(lines.TakeLine(&line));
}

TEST_F(JobFixture, MarkersSplitAcrossReadsAreRecognised)
{
    Access::setRunning(job, 1);
    // With an image of 4096 bytes, the 2048 reported below is 2 KB and exactly 50 percent.
    Access::setISOSize(job, 4096);
    job.InitPos();
    // InitPos already reports a remaining time; clearing here leaves the notes of the burn output
    // alone.
    recorder.notes.clear();
    // An unfinished line is kept inside the job and has no effect yet. The return value 1 means
    // the burn may go on.
    EXPECT_EQ(job.ProcessBurnOutput(QStringLiteral("xxxnowwrit")), 1);
    EXPECT_TRUE(recorder.values(JOB_NOTIFY_WRITTEN_KB).isEmpty());
    // Completes the size line and leaves "xxxA write" behind as the next unfinished line, so the
    // error is not seen before the following call.
    EXPECT_EQ(job.ProcessBurnOutput(QStringLiteral("edisosize: 2048\nxxxA write")), 1);
    EXPECT_EQ(recorder.values(JOB_NOTIFY_WRITTEN_KB), QVector<int>{2});
    EXPECT_EQ(recorder.values(JOB_NOTIFY_PERCENT), QVector<int>{50});
    // The size line is the one complete line so far, and it is what marks writing as started;
    // WaitWriteStarted waits for this flag.
    EXPECT_EQ(Access::writeStarted(job), 1);
    // The rest of the error line arrives, the two pieces join into one marker, and the return
    // value turns to 0 while the error code is stored.
    EXPECT_EQ(job.ProcessBurnOutput(QStringLiteral(" error occured.\n")), 0);
    EXPECT_EQ(job.GetErrorCode(), JOB_ERROR_WRITE);
    Access::setRunning(job, 0);
}

TEST_F(JobFixture, FixationAndTracksAreNotified)
{
    // Fixation is reported by a send, and sends are dropped unless the job counts as running.
    Access::setRunning(job, 1);
    job.ProcessBurnOutput(QStringLiteral("xxxOpentrack 1\nFixa"));
    EXPECT_TRUE(recorder.values(JOB_NOTIFY_TRACK).isEmpty());  // only audio burns announce tracks
    EXPECT_EQ(job.ProcessBurnOutput(QStringLiteral("ting...\nFixating time: 3s\n")), 1);
    // Exactly two notes come from the three lines. The first is a send, with value 0 for the start
    // of fixation; value 1 follows when the line with the fixating time arrives.
    ASSERT_EQ(recorder.notes.size(), 2);
    EXPECT_FALSE(recorder.notes[0].post);
    EXPECT_EQ(recorder.values(JOB_NOTIFY_FIXATING), (QVector<int>{0, 1}));
    EXPECT_EQ(job.ProcessBurnOutput(QStringLiteral("xxxCannot open next track.\n")), 0);
    EXPECT_EQ(job.GetErrorCode(), JOB_ERROR_SESSION);
    Access::setRunning(job, 0);
}

TEST_F(JobFixture, ProgressOfAHalfWrittenDVDImage)
{
    Access::setISOSize(job, 4700000000LL);
    job.InitPos();  // no drive: 4700000000 / 10485760 + 5000 ms
    // The division gives 448 ms, so the estimate is 5448 ms and the whole seconds reported are 5.
    EXPECT_EQ(recorder.values(JOB_NOTIFY_REMAIN_TIME), QVector<int>{(448 + 5000) / 1000});
    recorder.notes.clear();
    job.UpdatePos(2350000000LL);
    // 2350000000 / 1024 is 2294921.875, and the fraction is cut off.
    EXPECT_EQ(recorder.values(JOB_NOTIFY_WRITTEN_KB), QVector<int>{2294921});
    EXPECT_EQ(recorder.values(JOB_NOTIFY_PERCENT), QVector<int>{50});
    // The remaining time depends on how long the test has been running, so its presence is checked
    // and not its value.
    EXPECT_EQ(recorder.values(JOB_NOTIFY_REMAIN_TIME).size(), 1);
    recorder.notes.clear();
    job.UpdatePos(2350000000LL);  // nothing new
    EXPECT_TRUE(recorder.notes.isEmpty());

    EXPECT_EQ(ProgressPercent(2350000000LL, 4700000000LL), 50);
    EXPECT_EQ(ProgressPercent(100, 0), 0);  // an empty image never divides by zero
    // By proportion alone, 120000 ms at 50 percent would make 240000 ms. The expected 180 seconds
    // left need a total of at least 300000 ms, so the estimate carries about a minute on top.
    const qint64 total = TotalMsAtPercent(120000, 50);
    EXPECT_EQ((total - 120000) / 1000, 180);
    // With 0 as the last argument the estimate is 1696750 + 60000 = 1756750 ms. With 8 the divisor
    // becomes 60000 and the added minute is gone, which leaves 78333 ms. A disc type of 0 has no
    // estimate and gives 0.
    EXPECT_EQ(InitialTotalMs(4700000000LL, true, DT_DVD_PLUS_R, 0), 4700000000LL / 2770 + 60000);
    EXPECT_EQ(InitialTotalMs(4700000000LL, true, DT_DVD_PLUS_R, 8), 4700000000LL / 60000);
    EXPECT_EQ(InitialTotalMs(4700000000LL, true, 0, 8), 0);
}

TEST_F(JobFixture, EraseTimerFinishesInTwoStepsThenShowsHundred)
{
    EraseTimer& timer = Access::eraseTimer(job);
    timer.InitTime(DT_CD_RW, 1);
    ASSERT_EQ(timer.Total(), 600);
    // Step moves the timer without notifying: the list checked below starts at 34, with nothing
    // from these ten steps.
    for (int i = 0; i < 10; ++i)
        timer.Step();
    timer.FinishErase(&job, 0);
    // Ten of 600 steps are done, so 590 are left. Finishing covers them in two jumps of about a
    // third each, ending at 404, which is 67 percent; the closing 100 is reported apart from the
    // timer's position.
    EXPECT_EQ(timer.Current(), 404);
    EXPECT_EQ(recorder.values(JOB_NOTIFY_PROGRESS), (QVector<int>{34, 67, 100}));

    recorder.notes.clear();
    timer.InitTime(DT_DVD_PLUS_RW, 0);
    ASSERT_EQ(timer.Total(), 30);
    // One update more than the total of 30. The estimate stops at 99, because 100 is kept for the
    // real end of the erase, reported by FinishErase.
    for (int i = 0; i < 31; ++i)
        job.updateEraseTimer();
    EXPECT_EQ(recorder.values(JOB_NOTIFY_PROGRESS).last(), 99);
    recorder.notes.clear();
    timer.FinishErase(&job, 0);  // already past the estimate: only 100
    EXPECT_EQ(recorder.values(JOB_NOTIFY_PROGRESS), QVector<int>{100});

    timer.InitTime(DT_DVD_PLUS_R, 0);  // not erasable: no estimate, and no division by it
    EXPECT_EQ(timer.Total(), 0);
    EXPECT_EQ(timer.Step(), 0);
}

// The drive's own erase reports and the timer's estimate both give the progress: it never goes
// back within one erase, and starts again with the next.
TEST_F(JobFixture, EraseProgressNeverGoesBack)
{
    EraseTimer& timer = Access::eraseTimer(job);
    timer.InitTime(DT_DVD_PLUS_RW, 0);
    job.ShowEraseProgress(76);  // as the drive reported it
    job.updateEraseTimer();     // the estimate: 3
    timer.FinishErase(&job, 0); // 36 and 69, then 100
    // The values 3, 36 and 69 are all below the 76 already shown, so they are dropped and just the
    // final 100 gets through.
    EXPECT_EQ(recorder.values(JOB_NOTIFY_PROGRESS), (QVector<int>{76, 100}));

    recorder.notes.clear();
    // InitTime also forgets the highest value shown. Without that, the 3 of this new erase would
    // be held back by the 100 of the last one.
    timer.InitTime(DT_DVD_PLUS_RW, 0);
    job.updateEraseTimer();
    EXPECT_EQ(recorder.values(JOB_NOTIFY_PROGRESS), QVector<int>{3});
}

TEST(BurnCommandLines, HeadsAndTails)
{
    // A command has two forms that must agree: logText, one line for reading, and arguments, the
    // list in which an element may contain blanks without any quoting.
    struct Case {
        const char* name;
        BurnHeadSettings settings;
        QString logText;
        QStringList arguments;
    };
    BurnHeadSettings plain;
    plain.scsiBus = QStringLiteral("1");
    plain.scsiTarget = QStringLiteral("0");
    plain.scsiLun = QStringLiteral("0");
    BurnHeadSettings speed = plain;
    speed.speed = QStringLiteral("16");
    // The blanks around the option are part of the text. They end up in logText, hence the two
    // blanks after speed=16 in the expected line, but not in the argument list.
    speed.speedArg = QStringLiteral(" speed=16 ");
    BurnHeadSettings refused = plain;  // a speed the drive check did not accept
    // Sets speed without speedArg. The expected command has no speed option, so it is speedArg
    // that decides whether one is passed.
    refused.speed = QStringLiteral("16");
    BurnHeadSettings dao = plain;
    dao.dao = true;
    BurnHeadSettings newImage = plain;
    newImage.newDVDPlusRW = true;
    // Differs from newImage in its kind alone, which is enough to add -force after -format.
    BurnHeadSettings newShared = newImage;
    newShared.kind = BurnKind::SharedImage;
    BurnHeadSettings audio = plain;
    // The dao flag is left unset here, yet -dao is expected: the audio kind brings it by itself.
    audio.kind = BurnKind::AudioCD;
    const QString tool = BurnToolName();
    const QStringList tail = {QStringLiteral("driveropts=burnfree"), QStringLiteral("autoreload=0")};
    const QStringList dev = {QStringLiteral("-v"), QStringLiteral("dev=1,0,0")};
    const Case cases[] = {
        {"plain", plain, tool + " -v dev=1,0,0 driveropts=burnfree autoreload=0", dev + tail},
        {"speed", speed, tool + " -v dev=1,0,0 speed=16  driveropts=burnfree autoreload=0",
         dev + QStringList{QStringLiteral("speed=16")} + tail},
        {"refused speed", refused, tool + " -v dev=1,0,0 driveropts=burnfree autoreload=0", dev + tail},
        {"dao", dao, tool + " -v dev=1,0,0 -dao driveropts=burnfree autoreload=0",
         dev + QStringList{QStringLiteral("-dao")} + tail},
        {"new DVD+RW image", newImage, tool + " -v dev=1,0,0 -format driveropts=burnfree autoreload=0",
         dev + QStringList{QStringLiteral("-format")} + tail},
        {"new DVD+RW shared", newShared,
         tool + " -v dev=1,0,0 -format -force driveropts=burnfree autoreload=0",
         dev + QStringList{QStringLiteral("-format"), QStringLiteral("-force")} + tail},
        {"audio always dao", audio, tool + " -v dev=1,0,0 -dao driveropts=burnfree autoreload=0",
         dev + QStringList{QStringLiteral("-dao")} + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BurnCommand command = BurnCommandHead(c.settings);
        EXPECT_EQ(command.logText, c.logText);
        EXPECT_EQ(command.arguments, c.arguments);
    }

    BurnCommand image = BurnCommandHead(plain);
    const QString path = QStringLiteral("/tmp/my \"disc\" image.iso");
    AppendImageTail(image, path);
    // The quotes around "disc" are not escaped in the log text, so that text cannot be split back
    // into arguments. The argument list carries the path unchanged.
    EXPECT_TRUE(image.logText.endsWith(QStringLiteral(" \"/tmp/my \"disc\" image.iso\"")));
    EXPECT_EQ(image.arguments.last(), path);
}

TEST_F(JobFixture, AudioTailPassesEachTrackAsOneArgument)
{
    QTemporaryDir dir;
    const QString one = dir.filePath(QStringLiteral("track one.wav"));
    const QString two = dir.filePath(QStringLiteral("two.wav"));
    // The track files have to exist, because AppendAudioTail leaves out files it does not find:
    // missing.wav sits between the two in the input and appears in neither form of the command.
    ASSERT_TRUE(quibtest::writeFile(one, "RIFF"));
    ASSERT_TRUE(quibtest::writeFile(two, "RIFF"));
    BurnHeadSettings audio;
    audio.scsiBus = QStringLiteral("0");
    audio.scsiTarget = QStringLiteral("1");
    audio.scsiLun = QStringLiteral("0");
    audio.kind = BurnKind::AudioCD;
    BurnCommand command = BurnCommandHead(audio);
    AppendAudioTail(command, QStringLiteral("/tmp/audiocdtext_7.dat"),
                    {one, dir.filePath(QStringLiteral("missing.wav")), two});
    // Six arguments are the whole tail: the text file, -audio, -pad, two tracks and the closing
    // option. A track name with a blank stays one argument and gets no quotes; those belong to the
    // log text.
    EXPECT_EQ(command.arguments.mid(command.arguments.size() - 6),
              (QStringList{QStringLiteral("textfile=/tmp/audiocdtext_7.dat"),
                           QStringLiteral("-audio"), QStringLiteral("-pad"), one, two,
                           QStringLiteral("-usercheckstop=1")}));
    EXPECT_TRUE(command.logText.endsWith(QStringLiteral(
        " textfile=\"/tmp/audiocdtext_7.dat\" -audio -pad \"%1\" \"%2\" -usercheckstop=1")
                                             .arg(one, two)));

    BurnCommand noText = BurnCommandHead(audio);
    // Without a text file name the option is left out altogether.
    AppendAudioTail(noText, QString(), {one});
    EXPECT_FALSE(noText.logText.contains(QStringLiteral("textfile")));
}

TEST(BurnCommandLines, SpeedOptionNeedsAWholeNumberAndUnchangedSpeeds)
{
    // Builds a speed list from plain numbers; the other fields keep their defaults.
    auto speeds = [](std::initializer_list<int> kbs) {
        QVector<BurnDiscSpeed> list;
        for (int kb : kbs) {
            BurnDiscSpeed speed;
            speed.speedKB = kb;
            list << speed;
        }
        return list;
    };
    struct Case {
        const char* speed;
        QVector<BurnDiscSpeed> recorded, probed;
        QString expected;
    };
    // The first row is the one that yields an option: a whole number above 0, and two lists that
    // agree. The others break one condition at a time: a fraction, zero, a differing second speed,
    // a shorter probed list. The last row shows that agreement is not enough, since two empty
    // lists match and still give nothing.
    const Case cases[] = {
        {"16", speeds({2770, 22160}), speeds({2770, 22160}), QStringLiteral(" speed=16 ")},
        {"2.4", speeds({2770, 22160}), speeds({2770, 22160}), QString()},
        {"0", speeds({2770}), speeds({2770}), QString()},
        {"16", speeds({2770, 22160}), speeds({2770, 11080}), QString()},
        {"16", speeds({2770, 22160}), speeds({2770}), QString()},
        {"16", speeds({}), speeds({}), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        EXPECT_EQ(SpeedArgument(QString::fromLatin1(c.speed), c.recorded, c.probed), c.expected);
    }
}

TEST(JobCommands, TempFileIsCreatedExclusivelyAndOwnerOnly)
{
    QTemporaryDir dir;
    // Directs temporary files into this test's own directory, so the path can be checked and
    // everything disappears with it.
    quibtest::ScopedTempPath temp(dir.path());
    const QString first = ImBurnerJobCmd::GetTempFile(QStringLiteral("audiocdtext_"),
                                                       QStringLiteral("dat"));
    // The first file still exists at this point, so the same prefix and extension have to lead to
    // another number.
    const QString second = ImBurnerJobCmd::GetTempFile(QStringLiteral("audiocdtext_"),
                                                        QStringLiteral("dat"));
    ASSERT_FALSE(first.isEmpty());
    EXPECT_NE(first, second);
    const QFileInfo info(first);
    EXPECT_EQ(info.absolutePath(), QDir(dir.path()).absolutePath());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^audiocdtext_\\d+\\.dat$"))
                    .match(info.fileName()).hasMatch());
    EXPECT_TRUE(info.isFile());
    EXPECT_EQ(info.size(), 0);
    // Qt reports the rights of the owner and those of the current user separately, and the test's
    // user owns the file, so both pairs appear. An exact comparison also proves that group and
    // others have no rights.
    EXPECT_EQ(info.permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                  | QFileDevice::WriteUser);

    // A directory that cannot take files: a null name after bounded attempts.
    quibtest::ScopedTempPath missing(dir.filePath(QStringLiteral("gone")));
    EXPECT_TRUE(ImBurnerJobCmd::GetTempFile(QStringLiteral("a"), QStringLiteral("b")).isNull());
}

TEST(JobCommands, WaveFilesOfAFolder)
{
    QTemporaryDir dir;
    // Covers a plain match, a hidden file that must be listed too, a foreign extension, and an
    // extension in capitals.
    for (const char* name : {"a.wav", ".hidden.wav", "b.txt", "c.WAV"})
        ASSERT_TRUE(quibtest::writeFile(dir.filePath(QString::fromLatin1(name)), "x"));
    // A directory whose name fits the pattern must not be listed as a track.
    QDir().mkpath(dir.filePath(QStringLiteral("sub.wav")));
    QStringList files = ImBurnerJobCmd::ListWaveFiles(dir.path(), QStringLiteral("*.wav"));
    // Sorted because the order of the listing is not part of what is checked.
    files.sort();
    const QString base = QDir(dir.path()).absolutePath() + QLatin1Char('/');
    // Name filters ignore letter case.
    EXPECT_EQ(files, (QStringList{base + ".hidden.wav", base + "a.wav", base + "c.WAV"}));
}

TEST(MkIsoOutput, SizeAndErrorLines)
{
    QString pending;
    // The unfinished "isos" stays in pending for the next call. The noise line is dropped and does
    // not count as a bad size line.
    MkIsoStdoutResult found = ReadMkIsoStdout(pending, "noise\r\nisos");
    EXPECT_EQ(found.isoSize, 0);
    EXPECT_EQ(pending, QStringLiteral("isos"));
    // The first piece completes "isosize= 123456789012", whose blank is tolerated and whose value
    // needs 64 bits. The two lines after it carry no usable size: they are returned as bad lines
    // and do not overwrite the size already found.
    found = ReadMkIsoStdout(pending, "ize= 123456789012\nisosize=0\nisosize=abc\n");
    EXPECT_EQ(found.isoSize, 123456789012LL);
    EXPECT_EQ(found.badLines, (QStringList{QStringLiteral("isosize=0"), QStringLiteral("isosize=abc")}));

    QString errPending;
    // Four kinds of input in one read: the progress line and the ***bs*** line are dropped, the
    // error line is returned with its line end, and the unfinished "part" waits in errPending.
    const QStringList lines = ReadMkIsoStderr(
        errPending, " 10.00% done, estimate finish\nmkisofs: Cannot open 'a b.txt'\r\n***bs***\npart");
    EXPECT_EQ(lines, QStringList{QStringLiteral("mkisofs: Cannot open 'a b.txt'\r\n")});
    EXPECT_EQ(errPending, QStringLiteral("part"));

    QString file;
    // The result tells the cause: 15 for a file that cannot be read, 14 for one that cannot be
    // opened or found, 0 for a line that is no known error.
    EXPECT_EQ(AnalyzeMkIsoErrorLine(QStringLiteral("Cannot read 'x.bin' (5)"), &file), 15);
    EXPECT_EQ(file, QStringLiteral("x.bin"));  // the name alone, without the closing quote
    // The apostrophe in the name must not be taken for the closing quote, or the result would be
    // just "Bob".
    EXPECT_EQ(AnalyzeMkIsoErrorLine(QStringLiteral("mkisofs: Cannot open 'Bob's file': denied"), &file),
              14);
    EXPECT_EQ(file, QStringLiteral("Bob's file"));
    EXPECT_EQ(AnalyzeMkIsoErrorLine(QStringLiteral("Non-existent or inaccessible: 'y'"), &file), 14);
    // Letter case counts: with a small c the line is not recognised.
    EXPECT_EQ(AnalyzeMkIsoErrorLine(QStringLiteral("cannot read 'z'"), &file), 0);
}

TEST(MkIsoOutput, ToolLinesLoseTheToolsNameAndTellWarnings)
{
    struct Case {
        const char* line;
        const char* text;
        bool warning;
    };
    // Just a leading tool name is removed, with or without .exe, so the "p.txt:" behind it stays.
    // A path in front of a colon is not a tool name and is kept. Progress and blank lines give an
    // empty text, which tells the caller there is nothing to show.
    const Case cases[] = {
        {"cdrecord: the audio file x.wav is mono\r\n", "the audio file x.wav is mono", false},
        {"Bluvist: warning: '/a' has no BDMV folder", "warning: '/a' has no BDMV folder", true},
        {"mkisofs.exe: p.txt: line 1: no '='", "p.txt: line 1: no '='", false},
        {"/tmp/some file: Cannot open 'x'", "/tmp/some file: Cannot open 'x'", false},
        {" 10.00% done, estimate finish", "", false},
        {"  \r\n", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ToolLine found = ClassifyToolLine(QString::fromLatin1(c.line));
        EXPECT_EQ(found.text, QString::fromLatin1(c.text));
        EXPECT_EQ(found.warning, c.warning);
    }
}

TEST_F(JobFixture, ToolMessageIsTheLastErrorLineElseTheLastWarning)
{
    const auto burn = ImBurnerJob::BurnSide;
    const auto image = ImBurnerJob::ImageSide;
    QString pending;
    // One read holds a complete warning and the start of an error. The warning shows for now,
    // since the unfinished line is not judged yet.
    job.TakeToolErrorText(burn, &pending, "cdrecord: warning: slow\ncdrecord: cannot op", false);
    EXPECT_EQ(job.GetToolMessage(), QStringLiteral("warning: slow"));
    job.TakeToolErrorText(burn, &pending, "en the disc\ncdrecord: warning: later\n", false);
    EXPECT_EQ(job.GetToolMessage(), QStringLiteral("cannot open the disc"));  // no warning over it
    // This text has no line end, so it stays pending and the earlier error remains the message.
    job.TakeToolErrorText(burn, &pending, "cdrecord: the last reason", false);
    EXPECT_EQ(job.GetToolMessage(), QStringLiteral("cannot open the disc"));
    job.TakeToolErrorText(burn, &pending, QByteArray(), true);  // the tool ended: its last line counts
    EXPECT_EQ(job.GetToolMessage(), QStringLiteral("the last reason"));
    EXPECT_TRUE(pending.isEmpty());

    // The image side: its warning does not hide the burning tool's error; its error shows
    // when the burning tool said nothing, or when the producer's cause is the job's error.
    QString imagePending;
    job.TakeToolErrorText(image, &imagePending, "Bluvist: warning: no BDMV\n", false);
    EXPECT_EQ(job.GetToolMessage(), QStringLiteral("the last reason"));
    // Emptying the burning side's message uncovers the warning stored for the image side, which
    // had been kept and not thrown away.
    job.SetToolMessage(burn, QString());
    EXPECT_EQ(job.GetToolMessage(), QStringLiteral("warning: no BDMV"));
    // Both sides now hold an error. The burning tool's wins as long as nothing says that the image
    // tool caused the failure.
    job.TakeToolErrorText(burn, &pending, "cdrecord: the stream was cut\n", false);
    job.TakeToolErrorText(image, &imagePending, "mkisofs: Cannot read 'x'\n", false);
    EXPECT_EQ(job.GetToolMessage(), QStringLiteral("the stream was cut"));
    // Recognising the line as a read error makes the producer the cause, and that turns the
    // preference round to the image side's text.
    job.AnalyzeMkISOError(QStringLiteral("mkisofs: Cannot read 'x'"));  // the producer's cause
    EXPECT_EQ(job.GetToolMessage(), QStringLiteral("Cannot read 'x'"));
    job.ClearToolMessages();
    EXPECT_TRUE(job.GetToolMessage().isEmpty());
}

namespace {

// A global, because a Qt message handler is a plain function and cannot carry state of its own.
QStringList g_debugLines;

void collectDebug(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Other categories and levels may log during the call and must not disturb the exact
    // comparison. qstrcmp also copes with a null category.
    if (type == QtDebugMsg && qstrcmp(context.category, "quibburnercdr") == 0)
        g_debugLines << message;
}

} // namespace

TEST_F(JobFixture, SizeCheckLinesGoToTheDebugCategoryNeverToStandardOutput)
{
    ImDiscInfo disc;
    // The disc holds 1000 and the image is 999, so the check passes; both numbers then have to
    // turn up in the two debug lines.
    disc.SetCapability(1000);
    Access::setDiscInfo(job, &disc);
    Access::setISOSize(job, 999);
    // Standard output into a file for the call: nothing may arrive there.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString captured = dir.filePath(QStringLiteral("stdout"));
    // Text already buffered by the test runner has to leave before the redirection, or it would
    // land in the captured file and fail the test.
    std::fflush(stdout);
    // freopen gives up the old target of stdout, so this duplicate is the way back to it.
    const int savedOut = ::dup(STDOUT_FILENO);
    ASSERT_TRUE(std::freopen(QFile::encodeName(captured).constData(), "w", stdout) != nullptr);
    // Read before the filter rule below switches the category on; afterwards the default could no
    // longer be seen.
    const bool offByDefault = !lcQuibDebug().isDebugEnabled();
    QLoggingCategory::setFilterRules(QStringLiteral("quibburnercdr.debug=true"));
    g_debugLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectDebug);
    bool cancelled = false;
    const int passed = Access::check(job).CheckDiscSizeIsEnough(&cancelled);
    // The handler, the filter and standard output are all restored before the first expectation,
    // so that a failure is printed where the runner normally writes.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    // Pushes anything the call printed into the captured file. Left in the buffer, it would go to
    // the restored output and escape the check.
    std::fflush(stdout);
    ::dup2(savedOut, STDOUT_FILENO);
    ::close(savedOut);
    // The disc is a local of this test and is destroyed before the fixture's job, so the job must
    // not keep its address.
    Access::setDiscInfo(job, nullptr);
    EXPECT_TRUE(offByDefault);
    EXPECT_EQ(passed, 1);
    EXPECT_TRUE(quibtest::readFile(captured).isEmpty()) << quibtest::readFile(captured).constData();
    EXPECT_EQ(g_debugLines,
              (QStringList{QStringLiteral("##### CheckDiscSizeIsEnough pDiscInfo->GetCapability() = 1000"),
                           QStringLiteral("##### CheckDiscSizeIsEnough m_pBurnerJob->m_iISOSize = 999")}));
}

TEST_F(JobFixture, NotificationsNeedACallbackACommandAndForSendsARunningJob)
{
    job.SetCmdID(0);
    // The last argument chooses a post (true) or a send (false). Posts are used here because an
    // idle job drops sends anyway, which would hide the effect of the missing ID or callback.
    EXPECT_EQ(job.NotifyStatus(JOB_NOTIFY_PERCENT, 1, true), 0);
    job.SetCmdID(5);
    job.SetCallBack(nullptr);
    EXPECT_EQ(job.NotifyStatus(JOB_NOTIFY_PERCENT, 2, true), 0);
    job.SetCallBack(&recorder);
    EXPECT_TRUE(recorder.notes.isEmpty());

    recorder.reply = 3;
    EXPECT_EQ(job.NotifyStatus(JOB_NOTIFY_CHECK, 0, false), 0);  // not running: dropped
    EXPECT_TRUE(recorder.notes.isEmpty());
    Access::setRunning(job, 1);
    // A send on the job's own thread is delivered directly instead of waiting for itself.
    EXPECT_EQ(job.NotifyStatus(JOB_NOTIFY_CHECK, 4, false), 3);
    ASSERT_EQ(recorder.notes.size(), 1);
    EXPECT_FALSE(recorder.notes[0].post);
    EXPECT_EQ(recorder.notes[0].value, 4);
    Access::setRunning(job, 0);
}

TEST_F(JobFixture, SettersAndReservedOperations)
{
    // The capital X is taken off and the rest read as a number. The small x below stays in the
    // text, so that text is no number and the speed is 0.
    job.SetSpeed(QStringLiteral("16X"));
    EXPECT_EQ(Access::speedText(job), QStringLiteral("16"));
    EXPECT_EQ(Access::speed(job), 16);
    job.SetSpeed(QStringLiteral("24x"));
    EXPECT_EQ(Access::speedText(job), QStringLiteral("24x"));
    EXPECT_EQ(Access::speed(job), 0);
    EXPECT_EQ(job.SetAutoErase(3), 3);
    EXPECT_TRUE(job.GetReservedText().isEmpty());
    EXPECT_TRUE(job.GetReservedName().isEmpty());
    EXPECT_EQ(job.GetReservedSizeA(), 0);
    EXPECT_EQ(job.GetReservedSizeB(), 0);
    // Starts nothing and returns 0, but its first argument is stored as the command ID.
    EXPECT_EQ(job.StartGetSize(7, 0, 0), 0);
    EXPECT_EQ(job.GetCmdID(), 7);
    EXPECT_FALSE(job.IsRunning());
    // Releasing a null job has to be harmless.
    IBurnerJob::Release(nullptr);
}

TEST_F(JobFixture, StartOperationsCheckTheirArgumentsWithoutADrive)
{
    QTemporaryDir dir;
    EXPECT_EQ(job.StartBurner(QStringLiteral("V"), dir.filePath(QStringLiteral("x.iso")), 1, 0), 0);
    EXPECT_EQ(job.StartErase(QStringLiteral("V"), 1, 1), 0);
    EXPECT_EQ(Access::fullErase(job), 1);  // stored even though the start failed
    EXPECT_EQ(job.StartBurnerFolder(QStringLiteral("V"), dir.path(), QStringLiteral("L"), 1, 0), 0);
    EXPECT_EQ(job.GetErrorCode(), JOB_ERROR_OPEN_DRIVE);

    // Neither "new" nor "dir" exists yet, so a start that fails has two folders of its own to take
    // back.
    const QString iso = dir.filePath(QStringLiteral("new/dir/out.iso"));
    const QString missing = dir.filePath(QStringLiteral("nothing"));
    EXPECT_EQ(job.StartMakeISOFromFolder(iso, missing, QStringLiteral("L"), 2), 0);
    EXPECT_EQ(job.GetErrorCode(), JOB_ERROR_NO_FOLDER);
    // An empty folder is no folder (not the current directory).
    EXPECT_EQ(job.StartMakeISOFromFolder(iso, QString(), QStringLiteral("L"), 2), 0);
    EXPECT_EQ(job.GetErrorCode(), JOB_ERROR_NO_FOLDER);
    // The output is made before the folder is checked, and taken back with its new folders
    // when the start fails; the folder that existed stays.
    EXPECT_FALSE(QFileInfo::exists(iso));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("new"))));
    EXPECT_TRUE(QFileInfo(dir.path()).isDir());
    // The same two paths as in the first attempt, but this start reports the output path as the
    // cause where the other one reported the folder.
    EXPECT_EQ(job.StartMakeBDISOFromBDFolder(iso, missing, QStringLiteral("L"), 2), 0);
    EXPECT_EQ(job.GetErrorCode(), JOB_ERROR_OUTPUT_PATH);
    EXPECT_FALSE(job.IsRunning());
    // Failures of start operations are sent while the job is idle, so nothing arrives.
    EXPECT_TRUE(recorder.notes.isEmpty());
}

TEST_F(JobFixture, ConsumerIsWokenByTheProducerOrByAStop)
{
    // The stop comes second on purpose: the check after the loop relies on the flag that
    // StopBurner leaves behind.
    for (bool byStop : {false, true}) {
        SCOPED_TRACE(byStop ? "stop" : "producer");
        Access::setRunning(job, 1);
        Access::setWaitProducer(job, 1);
        // On a stop the image is not ready, which is why ConsumerWait must report failure there.
        // With the producer it is ready before the wake-up.
        Access::setImageReady(job, byStop ? 0 : 1);
        std::atomic<int> result{-1};
        // ConsumerWait blocks, so it needs a thread of its own. The wake-up may come before or
        // after the wait begins, and both orders have to work. The initial -1 would show that the
        // wait did not return.
        quibtest::BoundedThread consumer([&] { result = job.ConsumerWait() ? 1 : 0; });
        if (byStop)
            job.StopBurner();
        else
            job.ProducerReady();
        consumer.join(30000, "the consumer's wait");
        EXPECT_EQ(result.load(), byStop ? 0 : 1);
    }
    Access::setRunning(job, 0);
    // The producer's wait for the writer ends on a stop too (StopBurner set the flag).
    job.WaitWriteStarted();
    EXPECT_EQ(Access::writeStarted(job), 1);
}

namespace {

// Plays the producer of an on-the-fly job against its consumer: creates the shared image,
// announces `size`, releases the consumer and writes until `stopAfter` bytes (then stops the
// job once the writer has written to `output`) or the end. Returns the last write result.
int ProduceInto(ImBurnerJob& job, qint64 size, qint64 stopAfter, const QByteArray& data,
                const QString& output)
{
    ISharvexFile* holder = nullptr;
    QString name;
    // Returns -100 when no share could be created, a value the cases do not expect from a write.
    if (!ImBurnerJobCmd::GetCanUseMem(&holder, &name))
        return -100;
    // Name and size have to be in place before imageReady is set and ProducerReady wakes the
    // consumer, since the consumer goes on to use them right away.
    Access::setShareName(job, name);
    holder->SetShareSize(size);
    Access::setISOSize(job, size);
    Access::setImageReady(job, 1);
    job.ProducerReady();
    int result = 0;
    // Advances by what the last write accepted, not by what was offered. A result of 0 or less
    // leaves through the break, so it is not added to done.
    for (qint64 done = 0; done < size; done += result) {
        if (done >= stopAfter) {
            // Stop once the writer has copied something, so a partial file exists.
            QElapsedTimer waited;
            waited.start();
            // Waits up to 10 seconds for 4096 bytes in the output. The limit keeps a writer that
            // makes no progress from hanging the producer.
            while (QFileInfo(output).size() < 4096 && waited.elapsed() < 10000)
                QThread::msleep(1);
            job.StopBurner();
            // Makes sure the stop is asked for once: done stays below size inside the loop, so the
            // condition cannot be met again. Callers pass size from the start for a run without a
            // stop.
            stopAfter = size;
        }
        // Writes at most 4096 bytes. For the 2111488 bytes used below that is 515 full blocks and
        // a last one of 2048.
        result = holder->WriteShare(data.constData() + done, int(qMin<qint64>(4096, size - done)), 1);
        if (result <= 0)
            break;
    }
    ImBurnerJobCmd::EndHolder(&holder);
    return result;
}

bool WaitForEnd(ImBurnerJob& job)
{
    QElapsedTimer timer;
    timer.start();
    // The worker's notifications reach the job through this thread's event loop, so sleeping here
    // instead would leave them undelivered. The loop gives up after 30 seconds.
    while (job.IsRunning() && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // One more round for anything queued just before the job stopped running.
    QCoreApplication::processEvents();
    return !job.IsRunning();
}

} // namespace

TEST_F(JobFixture, IsoWriterCopiesTheSharedImageOrStopsItsProducer)
{
    struct Case {
        const char* name;
        bool outputWritable;
        bool stop;
        int end;          // the end notification
        int endValue;
    };
    const Case cases[] = {
        {"complete copy", true, false, JOB_NOTIFY_FINISHED, 0},
        {"stop during the copy", true, true, JOB_NOTIFY_USER_STOP, 0},
        // The writer gives up; the producer must not stay blocked on a ring nobody reads.
        {"output cannot be opened", false, false, JOB_NOTIFY_FAILED, JOB_ERROR_OUTPUT_WRITE},
    };
    const qint64 size = 2 * 1048576 + 2048 * 7;  // more than the ring holds
    QByteArray data(int(size), 0);
    // The factor 7 repeats every 256 bytes, so all 4096-byte blocks would look alike without i /
    // 4096. That term shifts neighbouring blocks by one: byte 0 is 0 and byte 4096 is 1. A block
    // that is lost, doubled or swapped therefore shows up in the comparison.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 7 + i / 4096) & 0xff);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.notes.clear();
        QTemporaryDir dir;
        // A missing parent directory is what makes the writer's open fail.
        const QString iso = c.outputWritable ? dir.filePath(QStringLiteral("out.iso"))
                                             : dir.filePath(QStringLiteral("no/such/dir/out.iso"));
        Access::setISOFile(job, iso);
        // The consumer starts first and waits, because startConsumer has cleared imageReady; the
        // producer created next releases it.
        Access::startConsumer(job, WORKER_WRITE_ISO);
        std::atomic<int> last{0};
        // The lambda uses this case's locals by reference, so the producer is joined before they
        // go out of scope. It stops after 65536 bytes in the stop case.
        quibtest::BoundedThread producer(
            [&] { last = ProduceInto(job, size, c.stop ? 65536 : size, data, iso); });
        ASSERT_TRUE(WaitForEnd(job));
        producer.join(30000, "the producer");
        const QVector<int> ends = recorder.values(c.end);
        ASSERT_EQ(ends.size(), 1);
        EXPECT_EQ(ends.first(), c.endValue);
        // Adding up the three kinds of ending proves that the job reported one of them once, and
        // not, say, a failure followed by a stop.
        EXPECT_EQ(recorder.values(JOB_NOTIFY_FINISHED).size() + recorder.values(JOB_NOTIFY_FAILED).size()
                      + recorder.values(JOB_NOTIFY_USER_STOP).size(),
                  1);
        QFile out(iso);
        if (!c.outputWritable) {
            // The writer gave up before reading anything, and the blocked producer learned of it
            // through the result of its write.
            EXPECT_EQ(last.load(), int(SharvexStopped));
            EXPECT_FALSE(out.exists());
        } else if (c.stop) {
            ASSERT_TRUE(out.open(QIODevice::ReadOnly));
            const QByteArray partial = out.readAll();
            EXPECT_LT(partial.size(), size);  // a partial file stays
            // Whatever was copied before the stop must be an unbroken beginning of the image.
            EXPECT_EQ(partial, data.left(partial.size()));
        } else {
            ASSERT_TRUE(out.open(QIODevice::ReadOnly));
            EXPECT_EQ(out.readAll(), data);
            EXPECT_EQ(recorder.values(JOB_NOTIFY_PERCENT).last(), 100);
        }
    }
}

TEST(JobCommands, SharedImagesGetFreshNamesAndReportTheAnnouncedSize)
{
    ISharvexFile* first = nullptr;
    ISharvexFile* second = nullptr;
    QString firstName, secondName;
    ASSERT_EQ(ImBurnerJobCmd::GetCanUseMem(&first, &firstName), 1);
    // Created while the first share is still held, so the names have to differ.
    ASSERT_EQ(ImBurnerJobCmd::GetCanUseMem(&second, &secondName), 1);
    const QRegularExpression pattern(QStringLiteral("^burn\\d+\\.txt\\.xxx_mem$"));
    EXPECT_TRUE(pattern.match(firstName).hasMatch()) << firstName.toStdString();
    EXPECT_NE(firstName, secondName);

    EXPECT_EQ(ImBurnerJobCmd::GetISOSize(&second), 0);  // nothing announced yet
    // A second instance that opens the share by name stands in for the side that announces the
    // size; the holder then sees the value through the share.
    ISharvexFile* writer = ISharvexFile::CreateInstance();
    ASSERT_TRUE(writer->OpenShare(secondName.toLocal8Bit().constData()));
    // The cast comes before the shift because 5 << 30 is 5368709120, too large for a 32-bit int.
    // It also shows that the size passes through the share in full.
    writer->SetShareSize(qint64(5) << 30);
    EXPECT_EQ(ImBurnerJobCmd::GetISOSize(&second), qint64(5) << 30);
    ISharvexFile::Release(writer);

    ImBurnerJobCmd::EndHolder(&first);
    ImBurnerJobCmd::EndHolder(&second);
    // EndHolder clears the caller's pointer, which is what makes the later calls with the emptied
    // second holder harmless: the size reads as 0 and a repeated EndHolder does nothing.
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(ImBurnerJobCmd::GetISOSize(&second), 0);
    ImBurnerJobCmd::EndHolder(&second);  // an empty holder is left alone
    ISharvexFile* probe = ISharvexFile::CreateInstance();
    EXPECT_FALSE(probe->OpenShare(firstName.toLocal8Bit().constData()));  // nothing left behind
    ISharvexFile::Release(probe);
}
