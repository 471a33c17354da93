// Burn jobs end to end: the job runs on this thread's event loop, the burning tool on virtual
// drives. Each test runs in its own application folder (see jobharness.h), against the scripted
// stand-in and, once it burns, the real tool.

#include "helpers/testsupport.h"
#include "jobs/jobharness.h"

#include <quibburnercdr/audiocdtext.h>
#include <quibburnercdr/disctypes.h>
#include <quibburnercdr/iburnerjob.h>
#include <quibburnercdr/idevicemanager.h>
#include <quibburnercdr/imburner.h>
#include <quibburnercdr/imburnerinfo.h>
#include <quibburnercdr/imdiscinfo.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtCore/QtEndian>

#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace jobtest;

namespace {

// Upper limit in milliseconds for waiting until a job ends or the tool reaches a given state.
// Tests that measure how fast a stop works compare the clock with smaller limits of their own, so
// raising this one does not loosen them.
const int kEndTimeoutMs = 60000;

// Runs the test body in the child; skips the real tool while it cannot burn.
#define RUN_AS_CHILD(tool, needsBurn)                                                       \
    do {                                                                                    \
        if ((tool) == Tool::Real && (needsBurn) && !RealToolBurns())                        \
            GTEST_SKIP() << "the real burning tool does not burn yet";                      \
        if (RunAsChild(tool))                                                               \
            return;                                                                         \
    } while (0)

// Builds the drive file's one section, [V], whose name the tests later pass to the job as the
// drive. An empty `media` gives a drive without a disc. `extra` must consist of whole lines ending
// in a line feed, such as "rate=400\n", because it is glued to the end of the section.
QString driveIni(const QString& media, const QString& state, const QString& extra = QString())
{
    // `media` and `state` are filled in by one arg() call, and `extra` is added after it, so a
    // percent sign in `extra` would reach the file unchanged.
    return QStringLiteral("[V]\nvendor=QUIB\nproduct=TEST WRITER\naddress=1,0,0\n"
                          "writes=CD-R,CD-RW,DVD-R,DVD-RW,DVD+R,DVD+RW,BD-R,BD-RE\n"
                          "speeds=2770,5540,11080,22160\nmedia=%1\nstate=%2\ncontent=disc.bin\n")
               .arg(media, state)
           + extra;
}

// Creates the file to burn from a size and a seed and returns its path. Callers pass whole sectors
// of 2048 bytes, for example 512 * 2048 = 1,048,576, and later compare the drive's content with
// this same file.
QString writeImage(const QString& name, qint64 size, int seed)
{
    const QString path = WorkFile(name);
    quibtest::writeFile(path, MakeBytes(size, seed));
    return path;
}

// The tool beside the running program, which is the test's own application folder in the child.
// Looking for processes of this path therefore tells whether this test left a tool running, not
// whether some other program did.
QString toolPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/cdrecord");
}

// The arguments of every burn the stand-in ran, one list per burn.
QVector<QStringList> standInBurns()
{
    // The file holds one argument per line and a line "--" after the last argument of a burn:
    // "-v", "dev=1,0,0", "--" gives one list of two. The lists pile up over the runs that share a
    // work folder, so a test with several burns looks at the last list or compares counts.
    QVector<QStringList> burns;
    QStringList current;
    const QStringList lines =
        QString::fromLocal8Bit(quibtest::readFile(WorkFile(QStringLiteral("args.txt"))))
            .split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // A list is stored when its "--" is reached, so arguments without that closing line are
        // dropped. An argument that contains a line feed arrives here as two entries.
        if (line == QLatin1String("--")) {
            burns << current;
            current.clear();
        } else if (!line.isEmpty()) {
            current << line;
        }
    }
    return burns;
}

// Scanned drives; the stand-in tool records its command lines in the work folder.
struct FlowSession : Session {
    // The base is told not to scan, because the variable has to be in the environment first: a
    // child process gets a copy of the environment when it starts. Tests check `found` against 1
    // before they use the drive.
    FlowSession()
        : Session(false)
    {
        qputenv("QUIB_FAKE_ARGS_FILE", QFile::encodeName(WorkFile(QStringLiteral("args.txt"))));
        found = manager->ScanBurners();
    }
};

// Has no state of its own and carries just the parameter, the tool to burn with. What a test needs
// is built in its body, in the child process, through a FlowSession or by hand.
class JobFlow : public ::testing::TestWithParam<Tool>
{
};

// Turns the parameter into the last part of the test's name, as in
// Tools/JobFlow.BurnsAnImageByteForByte/StandIn. GoogleTest wants these parts unique and made of
// letters, digits or underscores.
std::string toolName(const ::testing::TestParamInfo<Tool>& info)
{
    return info.param == Tool::StandIn ? "StandIn" : "Real";
}

} // namespace

TEST_P(JobFlow, BurnsAnImageByteForByte)
{
    // The parent process leaves the test here once the child has run, so the lines below run in
    // the child. The macro contains `return` and GTEST_SKIP and therefore has to stand directly in
    // the test body, not in a helper.
    RUN_AS_CHILD(GetParam(), true);
    WriteDrives(driveIni(QStringLiteral("DVD+R"), QStringLiteral("blank")));
    // Blanks and quotes in the name show that the path travels as one argument and is not split or
    // unquoted on the way. 1536 sectors of 2048 bytes are 3,145,728 bytes, hence the 3072 KB
    // expected as the last written count.
    const QString image = writeImage(QStringLiteral("my \"disc\" image.iso"), 1536 * 2048, 1);
    FlowSession s;
    ASSERT_EQ(s.found, 1);
    // The text form "16X" has to come out as speed=16 on the command line, and SetDAO(1) as -dao;
    // both are compared below.
    s.job->SetSpeed(QStringLiteral("16X"));
    s.job->SetDAO(1);
    ASSERT_EQ(s.job->StartBurner(QStringLiteral("V"), image, 42, 0), 1);
    ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
    EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FINISHED);
    EXPECT_EQ(quibtest::readFile(DriveValue(QStringLiteral("V"), QStringLiteral("content"))),
              quibtest::readFile(image));
    EXPECT_EQ(DriveValue(QStringLiteral("V"), QStringLiteral("state")), QStringLiteral("complete"));

    const Recorder& r = s.recorder;
    ASSERT_FALSE(r.Values(JOB_NOTIFY_PERCENT).isEmpty());
    EXPECT_EQ(r.Values(JOB_NOTIFY_PERCENT).first(), 0);
    EXPECT_EQ(r.Values(JOB_NOTIFY_PERCENT).last(), 100);
    EXPECT_EQ(r.Values(JOB_NOTIFY_WRITTEN_KB).last(), 3072);
    EXPECT_EQ(r.Values(JOB_NOTIFY_FIXATING), (QVector<int>{0, 1}));
    EXPECT_FALSE(r.SentAsPost(JOB_NOTIFY_FIXATING));
    EXPECT_FALSE(r.SentAsPost(JOB_NOTIFY_DISC_CHANGED));
    EXPECT_EQ(r.Count(JOB_NOTIFY_FAILED), 0);
    // A blank disc that is large enough raises no question. The recorder has no answer function
    // here, so the burn must get through without one.
    EXPECT_TRUE(r.Values(JOB_NOTIFY_CHECK).isEmpty());
    // The number given to StartBurner comes back with the notes, which lets a receiver tell to
    // which command a note belongs.
    for (int command : r.commands)
        EXPECT_EQ(command, 42);
    EXPECT_EQ(s.job->GetISOSize(), 1536 * 2048);
    ASSERT_NE(s.job->GetDiscInfo(), nullptr);
    EXPECT_EQ(s.job->GetDiscInfo()->GetDiscType(), int(DT_DVD_PLUS_R));

    if (GetParam() == Tool::StandIn) {
        const QVector<QStringList> burns = standInBurns();
        ASSERT_EQ(burns.size(), 1);
        // The whole list is compared, so an added, missing or moved option fails the test. The
        // image comes last, as a single entry with its quotes and blanks intact.
        EXPECT_EQ(burns[0], (QStringList{QStringLiteral("-v"), QStringLiteral("dev=1,0,0"),
                                         QStringLiteral("speed=16"), QStringLiteral("-dao"),
                                         QStringLiteral("driveropts=burnfree"),
                                         QStringLiteral("autoreload=0"), image}));
    }
    EXPECT_TRUE(ProcessesOf(toolPath()).isEmpty());
}

// Drives the job into its questions one at a time. An answer of 1 means go on and 0 means give up;
// the job then has to finish with the image on the disc or fail without having begun to burn.
TEST_P(JobFlow, QuestionsAreAskedAndAnswered)
{
    RUN_AS_CHILD(GetParam(), true);
    // One row describes the disc put in the drive, the job's disc kind, the answer given to
    // whatever is asked, the questions expected in order, and the code of the final note. A disc
    // kind of -1 raises no question about the disc's family, while 2 makes the job ask for a CD
    // when it finds a DVD+R.
    struct Case {
        const char* name;
        QString media, state, extra;
        int discKind;
        int answer;
        QVector<int> reasons;
        int endCode;
    };
    // The first two rows are answered with 1 and finish; the last three are answered with 0 and
    // fail. capacity=100 makes the disc too small for the image of 1,048,576 bytes, though its
    // type would fit.
    const Case cases[] = {
        {"no disc, then one is loaded", QString(), QStringLiteral("blank"), QString(), -1, 1,
         {JOB_CHECK_NO_DISC}, JOB_NOTIFY_FINISHED},
        {"used rewritable erased", QStringLiteral("DVD+RW"), QStringLiteral("complete"), QString(),
         -1, 1, {JOB_CHECK_ERASE}, JOB_NOTIFY_FINISHED},
        {"too small", QStringLiteral("DVD+R"), QStringLiteral("blank"),
         QStringLiteral("capacity=100\n"), -1, 0, {JOB_CHECK_TOO_SMALL}, JOB_NOTIFY_FAILED},
        {"wrong family", QStringLiteral("DVD+R"), QStringLiteral("blank"), QString(), 2, 0,
         {JOB_CHECK_WANT_CD}, JOB_NOTIFY_FAILED},
        {"used write-once", QStringLiteral("DVD+R"), QStringLiteral("complete"), QString(), -1, 0,
         {JOB_CHECK_NOT_EMPTY}, JOB_NOTIFY_FAILED},
    };
    const QString image = writeImage(QStringLiteral("image.iso"), 512 * 2048, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteDrives(driveIni(c.media, c.state, c.extra));
        // The drive file is rewritten before the session is made, so the scan sees this row's disc
        // and nothing is left of the disc burned in the row before.
        FlowSession s;
        ASSERT_EQ(s.found, 1);
        s.job->SetDiscKind(c.discKind);
        bool firstDiscMissing = false;
        // Called while the job waits for its answer. For the missing disc it plays the user: it
        // puts a DVD+R into the drive before it returns 1, so the job finds a disc when it looks
        // again. Without that change the answer 1 would lead back to an empty drive.
        s.recorder.answer = [&](int reason) {
            if (reason == JOB_CHECK_NO_DISC) {
                // Noted at the moment of the question and checked after the job, because a disc is
                // loaded on the next line and the job may have a record by the end.
                firstDiscMissing = s.job->GetDiscInfo() == nullptr;
                ChangeDrive(QStringLiteral("V"), QStringLiteral("media"), QStringLiteral("DVD+R"));
            }
            return c.answer;
        };
        ASSERT_EQ(s.job->StartBurner(QStringLiteral("V"), image, 1, 0), 1);
        ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
        EXPECT_EQ(s.recorder.endCode, c.endCode);
        EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_CHECK), c.reasons);
        EXPECT_FALSE(s.recorder.SentAsPost(JOB_NOTIFY_CHECK));
        const QByteArray content =
            quibtest::readFile(DriveValue(QStringLiteral("V"), QStringLiteral("content")));
        if (c.endCode == JOB_NOTIFY_FINISHED) {
            EXPECT_EQ(content, quibtest::readFile(image));
        } else {
            // Giving up ends in JOB_NOTIFY_FAILED but with no error code, so a caller can tell a
            // refusal by the user from a real error such as JOB_ERROR_WRITE. GetBurnFailed still
            // reports 1.
            EXPECT_EQ(s.recorder.endValue, JOB_ERROR_NONE);  // the user gave up
            EXPECT_EQ(s.job->GetBurnFailed(), 1);
            EXPECT_TRUE(s.recorder.Values(JOB_NOTIFY_PERCENT).isEmpty());  // no burn began
        }
        if (c.reasons.first() == JOB_CHECK_NO_DISC) {
            EXPECT_TRUE(firstDiscMissing);
        }
        // The accepted erase runs inside the burn job: its state goes 0 then 1, it reports success
        // once, and its progress reaches 100 before the job goes on to write the image.
        if (c.reasons.first() == JOB_CHECK_ERASE) {
            EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_ERASE_STATE), (QVector<int>{0, 1}));
            EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_ERASE_DONE), QVector<int>{1});
            EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_PROGRESS).last(), 100);
        }
    }
}

// Checks a quick erase through to the drive itself. It needs no burning ability from the real
// tool, hence `false` in the macro, so it also runs while the burn tests are skipped.
TEST(JobErase, ErasesAVirtualDVDPlusRWWithProgressToHundred)
{
    RUN_AS_CHILD(Tool::Real, false);
    WriteDrives(driveIni(QStringLiteral("DVD+RW"), QStringLiteral("complete")));
    // Gives the used disc 131,072 bytes of data, so that the size of 0 at the end can only come
    // from the erase.
    quibtest::writeFile(WorkFile(QStringLiteral("disc.bin")), MakeBytes(64 * 2048, 4));
    FlowSession s;
    ASSERT_EQ(s.found, 1);
    // Says yes to the erase question alone. An unexpected question gets 0 and ends the job as
    // failed, instead of being passed over unnoticed.
    s.recorder.answer = [](int reason) { return reason == JOB_CHECK_ERASE ? 1 : 0; };
    ASSERT_EQ(s.job->StartErase(QStringLiteral("V"), 9, 0), 1);
    ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
    EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FINISHED);
    EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_CHECK), QVector<int>{JOB_CHECK_ERASE});
    EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_ERASE_STATE), (QVector<int>{0, 1}));
    EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_ERASE_DONE), QVector<int>{1});
    const QVector<int> progress = s.recorder.Values(JOB_NOTIFY_PROGRESS);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), 100);
    // Progress may repeat a value but must not step back: 0, 40, 40, 100 passes and 0, 40, 30 does
    // not.
    for (int i = 1; i < progress.size(); ++i)
        EXPECT_LE(progress[i - 1], progress[i]);
    EXPECT_EQ(s.recorder.Count(JOB_NOTIFY_ELAPSED), 1);
    EXPECT_EQ(DriveValue(QStringLiteral("V"), QStringLiteral("state")), QStringLiteral("blank"));
    EXPECT_EQ(QFileInfo(WorkFile(QStringLiteral("disc.bin"))).size(), 0);
}

// The sequence is question, yes, failed erase, the same question again, no, end. That gives two
// checks, one erase result of 0 and a final JOB_NOTIFY_FAILED.
TEST(JobErase, AFailedEraseIsAskedAgainAndNeverReportedAsFinished)
{
    RUN_AS_CHILD(Tool::StandIn, false);
    WriteDrives(driveIni(QStringLiteral("DVD+RW"), QStringLiteral("complete")));
    qputenv("QUIB_FAKE_BURN", "blank-fails");
    FlowSession s;
    ASSERT_EQ(s.found, 1);
    int asked = 0;
    // The count is raised before the comparison: the first call sees 1 and returns 1, the second
    // sees 2 and returns 0, which stops the job from trying again.
    s.recorder.answer = [&](int) { return ++asked == 1 ? 1 : 0; };  // yes once, then give up
    ASSERT_EQ(s.job->StartErase(QStringLiteral("V"), 9, 0), 1);
    ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
    EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FAILED);
    EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_CHECK), (QVector<int>{JOB_CHECK_ERASE, JOB_CHECK_ERASE}));
    EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_ERASE_DONE), QVector<int>{0});
    EXPECT_EQ(s.recorder.Count(JOB_NOTIFY_FINISHED), 0);
    qunsetenv("QUIB_FAKE_BURN");
}

// With a disc that cannot be erased the answer makes no difference: both going on and giving up
// must end in JOB_ERROR_NOT_ERASABLE, with the disc as it was.
TEST(JobErase, ADiscThatCannotBeErasedFailsTheJobWhateverTheAnswer)
{
    RUN_AS_CHILD(Tool::Real, false);
    const QByteArray content = MakeBytes(64 * 2048, 6);
    struct Case {
        const char* media;
        const char* state;
    };
    // A pressed disc and two write-once discs, one CD and one DVD. With two answers for each disc
    // the loops make six runs.
    const Case discs[] = {{"DVD-ROM", "complete"}, {"CD-R", "complete"}, {"DVD+R", "complete"}};
    for (const Case& disc : discs) {
        for (int answer : {1, 0}) {
            SCOPED_TRACE(std::string(disc.media) + (answer ? ", go on" : ", give up"));
            // Drive file and content are written again for each run, so a run that did damage the
            // disc cannot make the next one fail too.
            WriteDrives(driveIni(QLatin1String(disc.media), QLatin1String(disc.state)));
            quibtest::writeFile(WorkFile(QStringLiteral("disc.bin")), content);
            FlowSession s;
            ASSERT_EQ(s.found, 1);
            s.recorder.answer = [answer](int) { return answer; };
            ASSERT_EQ(s.job->StartErase(QStringLiteral("V"), 9, 0), 1);
            ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
            EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FAILED);
            EXPECT_EQ(s.recorder.endValue, JOB_ERROR_NOT_ERASABLE);
            EXPECT_EQ(s.job->GetErrorCode(), JOB_ERROR_NOT_ERASABLE);
            EXPECT_EQ(s.recorder.Count(JOB_NOTIFY_FINISHED), 0);
            // No erase result may be reported, since an erase must not even begin on such a disc;
            // the state and the content checked below confirm it on the drive.
            EXPECT_EQ(s.recorder.Count(JOB_NOTIFY_ERASE_DONE), 0);
            // "Go on" reads the disc once more (another may have been inserted), no more.
            EXPECT_LE(s.recorder.Values(JOB_NOTIFY_CHECK).count(JOB_CHECK_NOT_EMPTY), 1);
            EXPECT_EQ(DriveValue(QStringLiteral("V"), QStringLiteral("state")),
                      QLatin1String(disc.state));
            EXPECT_EQ(quibtest::readFile(WorkFile(QStringLiteral("disc.bin"))), content);
        }
    }
}

// Guards against an endless loop of question and erase. The drive fails at each erase and the
// answer stays 1, so the job itself has to stop; in both rows it does so after the second failure.
TEST(JobErase, AnEraseThatKeepsFailingEndsTheJob)
{
    RUN_AS_CHILD(Tool::Real, false);
    // Each failed erase costs the erase progress's two closing seconds.
    struct Case {
        const char* name;
        int autoErase;
        int answer;                // to every question
        QVector<int> questions;    // the questions asked
        QVector<int> erases;       // JOB_NOTIFY_ERASE_DONE values
    };
    // With automatic erasing the first try comes without a question, so the order is erase,
    // question, erase: one question for two failures. Without it the order is question, erase,
    // question, erase: two questions for two failures.
    const Case cases[] = {
        {"automatic, yes to the retry", 1, 1, {JOB_CHECK_ERASE}, {0, 0}},
        {"asked, always yes", 0, 1, {JOB_CHECK_ERASE, JOB_CHECK_ERASE}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault sits in the drive file, so it stays in force for the second try as well.
        WriteDrives(driveIni(QStringLiteral("DVD+RW"), QStringLiteral("complete"),
                             QStringLiteral("fault=erase-error\n")));
        FlowSession s;
        ASSERT_EQ(s.found, 1);
        s.job->SetAutoErase(c.autoErase);
        const int answer = c.answer;
        s.recorder.answer = [answer](int) { return answer; };
        ASSERT_EQ(s.job->StartErase(QStringLiteral("V"), 9, 0), 1);
        ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
        EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FAILED);
        EXPECT_EQ(s.recorder.endValue, JOB_ERROR_ERASE);
        EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_CHECK), c.questions);
        EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_ERASE_DONE), c.erases);
        EXPECT_EQ(DriveValue(QStringLiteral("V"), QStringLiteral("state")), QStringLiteral("complete"));
    }
}

// The text has to be checked before anything else happens: no disc is read, no tool is started for
// a burn, no temporary file stays behind and the disc is still blank.
TEST(JobAudio, CDTextThatDoesNotFitFailsBeforeTheDiscIsTouched)
{
    RUN_AS_CHILD(Tool::StandIn, false);
    WriteDrives(driveIni(QStringLiteral("CD-R"), QStringLiteral("blank")));
    const QString wave = WorkFile(QStringLiteral("track.wav"));
    quibtest::writeFile(wave, MakeWave(4410, 3));
    // 30 titles of 121 characters: about 330 packs, more than CD-TEXT holds.
    AudioCDTextMaker maker;
    QStringList files;
    // A title of 121 characters and its closing zero take 122 bytes, so 30 titles take 3660. At 12
    // bytes of text per pack that is 305 packs for the titles alone. The tracks share one wave
    // file, since their sound plays no part here.
    for (int i = 0; i < 30; ++i) {
        AudioCDTextItem item;
        item.title = QString(121, QLatin1Char('a' + i % 26));
        maker.PushBack(item);
        files << wave;
    }
    FlowSession s;
    ASSERT_EQ(s.found, 1);
    // Saying yes to whatever is asked rules out that the job failed because a question was turned
    // down.
    s.recorder.answer = [](int) { return 1; };
    s.job->SetCDText(maker);
    ASSERT_EQ(s.job->StartBurnCD(QStringLiteral("V"), files, 6, 0), 1);
    ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
    EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FAILED);
    EXPECT_EQ(s.recorder.endValue, JOB_ERROR_CDTEXT);
    EXPECT_TRUE(standInBurns().isEmpty());
    EXPECT_EQ(s.recorder.Count(JOB_NOTIFY_DISC_CHANGED), 0);
    EXPECT_TRUE(QDir(WorkFile(QStringLiteral("tmp")))
                    .entryList({QStringLiteral("audiocdtext_*.dat")}, QDir::Files)
                    .isEmpty());
    EXPECT_EQ(DriveValue(QStringLiteral("V"), QStringLiteral("state")), QStringLiteral("blank"));
}

// Two runs on one job: the first must hand on the tool's own words about a bad file, the second
// must succeed and show that those words are gone.
TEST(JobAudio, TheBurningToolsReasonIsTheToolMessage)
{
    RUN_AS_CHILD(Tool::Real, true);
    WriteDrives(driveIni(QStringLiteral("CD-R"), QStringLiteral("blank")));
    // A mono WAV: the tool refuses it before the drive is touched and says why on stderr.
    QByteArray mono = MakeWave(4410, 4);
    // Replaces the low byte of the little-endian channel count, 2 becoming 1; the high byte is
    // zero already. The two fields below must be changed with it, or the header would contradict
    // itself: one channel of 2 bytes at 44,100 Hz gives 88,200 bytes per second and blocks of 2
    // bytes.
    mono[22] = 1;                                              // channels
    char field[4];
    qToLittleEndian<quint32>(44100 * 2, field);                // bytes per second
    mono.replace(28, 4, field, 4);
    qToLittleEndian<quint16>(2, field);                        // block align
    mono.replace(32, 2, field, 2);
    const QString wave = WorkFile(QStringLiteral("mono.wav"));
    quibtest::writeFile(wave, mono);
    FlowSession s;
    ASSERT_EQ(s.found, 1);
    ASSERT_EQ(s.job->StartBurnCD(QStringLiteral("V"), {wave}, 6, 0), 1);
    ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
    EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FAILED);
    EXPECT_EQ(s.recorder.endValue, JOB_ERROR_TOOL_EXIT);
    const QString message = s.job->GetToolMessage();
    // The message has to name the file by its full path and give the reason, so that a user with
    // many tracks knows which one to replace.
    EXPECT_TRUE(message.contains(wave) && message.contains(QLatin1String("1 channel")))
        << message.toStdString();
    // The tool's name at the start of its line is cut off before the message is stored.
    EXPECT_FALSE(message.startsWith(QLatin1String("cdrecord"))) << message.toStdString();
    // A new run starts without the old message.
    WriteDrives(driveIni(QStringLiteral("CD-R"), QStringLiteral("blank")));
    const QString good = WorkFile(QStringLiteral("good.wav"));
    quibtest::writeFile(good, MakeWave(4410, 5));
    // The session's recorder already holds the notes and the end of the failed run, so the second
    // run gets a recorder of its own.
    Recorder second(s.job);
    s.job->SetCallBack(&second);
    ASSERT_EQ(s.job->StartBurnCD(QStringLiteral("V"), {good}, 6, 0), 1);
    ASSERT_TRUE(second.WaitForEnd(kEndTimeoutMs));
    EXPECT_EQ(second.endCode, JOB_NOTIFY_FINISHED);
    EXPECT_TRUE(s.job->GetToolMessage().isEmpty()) << s.job->GetToolMessage().toStdString();
    // `second` is destroyed before the session, as it was declared later. Without this line the
    // job would still point at it while the session is taken down.
    s.job->SetCallBack(&s.recorder);
}

// The stop comes from inside a notification, while the tool is writing. The job must end with
// JOB_NOTIFY_USER_STOP and with neither of the two other endings, and leave no tool running.
TEST_P(JobFlow, StopDuringAPacedBurnEndsWithUserStop)
{
    RUN_AS_CHILD(GetParam(), true);
    const bool real = GetParam() == Tool::Real;
    // The two kinds of burn are stopped in different ways, as the trace texts say, so both are
    // run.
    for (bool audio : {false, true}) {
        SCOPED_TRACE(audio ? "audio (stopped through the tool's input)" : "image (tool killed)");
        const QString rate = QStringLiteral("rate=400\n");
        WriteDrives(driveIni(audio ? QStringLiteral("CD-R") : QStringLiteral("DVD+R"),
                             QStringLiteral("blank"), real ? rate : QString()));
        qputenv("QUIB_FAKE_BURN", "rate=400");
        FlowSession s;
        ASSERT_EQ(s.found, 1);
        // Waits for 10 percent so that writing is well under way. Further percent notes may arrive
        // after the first stop and call StopBurner again, so repeated calls must do no harm.
        s.recorder.onNote = [&](const Note& note) {
            if (note.code == JOB_NOTIFY_PERCENT && note.value >= 10)
                s.job->StopBurner();
        };
        if (audio) {
            const QString wave = WorkFile(QStringLiteral("long.wav"));
            quibtest::writeFile(wave, MakeWave(1000000, 5));
            ASSERT_EQ(s.job->StartBurnCD(QStringLiteral("V"), {wave}, 3, 0), 1);
        } else {
            const QString image = writeImage(QStringLiteral("big.iso"), 2000 * 2048, 6);
            ASSERT_EQ(s.job->StartBurner(QStringLiteral("V"), image, 3, 0), 1);
        }
        ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
        EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_USER_STOP);
        EXPECT_EQ(s.recorder.Count(JOB_NOTIFY_FINISHED) + s.recorder.Count(JOB_NOTIFY_FAILED), 0);
        EXPECT_LT(s.recorder.Values(JOB_NOTIFY_PERCENT).last(), 100);
        // The final note may come before the job has fully wound up, so the test waits for the job
        // to be idle before it looks for tools left behind.
        EXPECT_TRUE(Recorder::WaitUntil([&] { return !s.job->IsRunning(); }, 10000));
        EXPECT_TRUE(ProcessesOf(toolPath()).isEmpty());
        qunsetenv("QUIB_FAKE_BURN");
    }
}

// Each way a burn can go wrong must arrive as its own code, the same one in the final note and in
// GetErrorCode, whichever tool reported it.
TEST_P(JobFlow, InjectedFaultsGiveTheirErrorCodes)
{
    RUN_AS_CHILD(GetParam(), true);
    const bool real = GetParam() == Tool::Real;
    struct Case {
        const char* name;
        const char* script;  // the stand-in's
        const char* fault;   // the virtual drive's, for the real tool; null: stand-in only
        int code;
    };
    // A tool that crashes and one that exits with a non-zero code both give JOB_ERROR_TOOL_EXIT.
    // The last row sends the markers in pieces, so the write error has to be recognised from
    // joined output and not be mistaken for a plain bad exit.
    const Case cases[] = {
        {"write error", "write-error@300000", "write-error@300000", JOB_ERROR_WRITE},
        {"no session", "no-session", "no-session", JOB_ERROR_SESSION},
        {"crash", "crash@300000", "crash@300000", JOB_ERROR_TOOL_EXIT},
        {"non-zero exit", "exit=3", nullptr, JOB_ERROR_TOOL_EXIT},
        {"split markers, then a write error", "split,write-error@200000", nullptr, JOB_ERROR_WRITE},
    };
    const QString image = writeImage(QStringLiteral("image.iso"), 512 * 2048, 7);
    for (const Case& c : cases) {
        if (real && c.fault == nullptr)
            continue;
        SCOPED_TRACE(c.name);
        WriteDrives(driveIni(QStringLiteral("DVD+R"), QStringLiteral("blank"),
                             real ? QStringLiteral("fault=%1\n").arg(QLatin1String(c.fault))
                                  : QString()));
        // Overwritten in each round and removed after the loop. It is set for the real tool too,
        // whose fault comes from the drive file instead.
        qputenv("QUIB_FAKE_BURN", c.script);
        FlowSession s;
        ASSERT_EQ(s.found, 1);
        ASSERT_EQ(s.job->StartBurner(QStringLiteral("V"), image, 4, 0), 1);
        ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
        EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FAILED);
        EXPECT_EQ(s.recorder.endValue, c.code);
        EXPECT_EQ(s.job->GetErrorCode(), c.code);
        EXPECT_EQ(s.job->GetBurnFailed(), 1);
        EXPECT_TRUE(Recorder::WaitUntil([&] { return !s.job->IsRunning(); }, 10000));
        EXPECT_TRUE(ProcessesOf(toolPath()).isEmpty());
    }
    qunsetenv("QUIB_FAKE_BURN");
}

TEST_P(JobFlow, SplitMarkersStillFinishTheBurn)
{
    if (GetParam() == Tool::Real)
        GTEST_SKIP() << "only the stand-in splits its lines on purpose";
    RUN_AS_CHILD(GetParam(), true);
    WriteDrives(driveIni(QStringLiteral("DVD+R"), QStringLiteral("blank")));
    qputenv("QUIB_FAKE_BURN", "split");
    const QString image = writeImage(QStringLiteral("image.iso"), 64 * 2048, 8);
    FlowSession s;
    ASSERT_EQ(s.job->StartBurner(QStringLiteral("V"), image, 1, 0), 1);
    ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
    // Without the completed tail the end-of-burn line is lost and the tool exits 7.
    EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FINISHED);
    // 64 sectors of 2048 bytes are 131,072 bytes, or 128 KB; the last count has to be complete
    // although its line came in pieces.
    EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_WRITTEN_KB).last(), 128);
    EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_FIXATING), (QVector<int>{0, 1}));
}

// Burns the same two tracks twice in one session, first with the temporary CD-TEXT file deleted
// after the burn, then with test.ini telling the job to keep it. The kept file is what makes its
// layout and permissions visible.
TEST_P(JobFlow, AudioBurnWithCDTextAnnouncesTracks)
{
    RUN_AS_CHILD(GetParam(), true);
    WriteDrives(driveIni(QStringLiteral("CD-R"), QStringLiteral("blank")));
    const QString one = WorkFile(QStringLiteral("track one.wav"));
    const QString two = WorkFile(QStringLiteral("two.wav"));
    quibtest::writeFile(one, MakeWave(44100, 9));
    quibtest::writeFile(two, MakeWave(22050, 10));
    AudioCDTextMaker maker;
    QString performer = QStringLiteral("The Testers");
    maker.SetDefaultPerformer(performer);
    AudioCDTextItem first;
    first.albumTitle = QStringLiteral("Album");
    first.title = QStringLiteral("One");
    AudioCDTextItem second;
    second.title = QStringLiteral("Two");
    maker.PushBack(first);
    maker.PushBack(second);
    const QDir temp(WorkFile(QStringLiteral("tmp")));
    const QStringList pattern{QStringLiteral("audiocdtext_*.dat")};
    const QString testIni = QCoreApplication::applicationDirPath() + QStringLiteral("/test.ini");

    FlowSession s;
    ASSERT_EQ(s.found, 1);
    s.job->SetCDText(maker);
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "test.ini keeps the CD-TEXT file" : "CD-TEXT file deleted");
        if (keep) {
            quibtest::writeFile(testIni, "[del]\naudiocdtext=0\n");
            // The first round has used up the CD-R. It is made blank again, or the second round
            // would meet a used write-once disc and ask a question.
            ChangeDrive(QStringLiteral("V"), QStringLiteral("state"), QStringLiteral("blank"));
        }
        // Track numbers and percentages are compared as complete lists, so each round needs a
        // recorder without notes from the one before.
        Recorder fresh(s.job);
        s.job->SetCallBack(&fresh);
        ASSERT_EQ(s.job->StartBurnCD(QStringLiteral("V"), {one, two}, 6, 0), 1);
        ASSERT_TRUE(fresh.WaitForEnd(kEndTimeoutMs));
        EXPECT_EQ(fresh.endCode, JOB_NOTIFY_FINISHED);
        EXPECT_EQ(fresh.Values(JOB_NOTIFY_TRACK), (QVector<int>{1, 2}));
        // The size estimate counts the WAV headers too, so the tool's count may end short of it.
        EXPECT_GE(fresh.Values(JOB_NOTIFY_PERCENT).last(), 90);
        const QStringList left = temp.entryList(pattern, QDir::Files);
        EXPECT_EQ(left.size(), keep ? 1 : 0);
        if (keep && !left.isEmpty()) {
            const QFileInfo info(temp.filePath(left.first()));
            // Readable and writable by the owner alone, mode 0600. Qt reports the rights of the
            // owner and of the current user separately, and here they are the same person, so both
            // pairs of flags are expected.
            EXPECT_EQ(info.permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                              | QFileDevice::ReadUser | QFileDevice::WriteUser);
            // The file is a header of 4 bytes followed by packs of 18 bytes: three packs make 58
            // bytes, and (58 - 4) % 18 is 0. The next check rules out a file with the header and
            // no pack.
            EXPECT_EQ((info.size() - 4) % 18, 0);
            EXPECT_GT(info.size(), 4);
        }
        if (GetParam() == Tool::StandIn) {
            const QVector<QStringList> burns = standInBurns();
            ASSERT_FALSE(burns.isEmpty());
            const QStringList& args = burns.last();
            ASSERT_GE(args.size(), 5);
            EXPECT_TRUE(args.contains(QStringLiteral("-dao")));
            // The last five arguments are fixed in content and order: the audio options, the
            // tracks in the order they were given, and the switch for stopping through the tool's
            // input.
            EXPECT_EQ(args.mid(args.size() - 5),
                      (QStringList{QStringLiteral("-audio"), QStringLiteral("-pad"), one, two,
                                   QStringLiteral("-usercheckstop=1")}));
            // The text file stands directly before -audio. Its name has a part that changes from
            // run to run, so the folder and the beginning of the name are compared.
            const QString textArg = args.at(args.size() - 6);
            EXPECT_TRUE(textArg.startsWith(QStringLiteral("textfile=") + temp.absolutePath()
                                           + QStringLiteral("/audiocdtext_")))
                << textArg.toStdString();
        }
        // `fresh` goes out of scope with this round, so the job must be given a recorder that
        // outlives it.
        s.job->SetCallBack(&s.recorder);
    }
    QFile::remove(testIni);
}

// Tries one strange but usable temporary folder and five that cannot be used. In the first the
// text must reach the disc unchanged; in the others the job must fail with JOB_ERROR_TEMP_FILE and
// leave the disc blank.
TEST_P(JobFlow, CDTextComesFromAnyUsableTemporaryFolderOrTheBurnFailsWith19)
{
    RUN_AS_CHILD(GetParam(), true);
    WriteDrives(driveIni(QStringLiteral("CD-R"), QStringLiteral("blank")));
    const QString wave = WorkFile(QStringLiteral("one.wav"));
    quibtest::writeFile(wave, MakeWave(22050, 3));
    AudioCDTextMaker maker;
    AudioCDTextItem item;
    item.title = QStringLiteral("Odd \"paths\"");
    maker.PushBack(item);
    const QString reference = WorkFile(QStringLiteral("reference.cdt"));
    // Written directly by the maker, outside the job, as the measure for what the drive received
    // with the real tool.
    maker.CreateCDTextFile(reference);

    // Quotes, blanks, a leading '-' and a line feed: usable, and used as it is.
    const QString odd = WorkFile(QStringLiteral("tmp/-odd \"q\"  b\nl"));
    QDir().mkpath(odd);
    quibtest::writeFile(WorkFile(QStringLiteral("a file")), "x");
    const QString readOnly = WorkFile(QStringLiteral("read-only"));
    QDir().mkpath(readOnly);
    ::chmod(QFile::encodeName(readOnly).constData(), 0555);
    // Built as raw bytes and created with mkdir, because the byte 0xff does not occur in UTF-8 and
    // would not survive a trip through QString. The folder does exist, so the failure expected
    // here comes from its name.
    const QByteArray notUtf8 = QFile::encodeName(WorkDir()) + "/t\xff";
    ::mkdir(notUtf8.constData(), 0700);
    const struct {
        const char* name;
        QByteArray tmpdir;
        bool usable;
    } cases[] = {
        {"quotes, blanks, a dash and a line feed", QFile::encodeName(odd), true},
        {"missing", QFile::encodeName(WorkFile(QStringLiteral("no such folder"))), false},
        {"a file", QFile::encodeName(WorkFile(QStringLiteral("a file"))), false},
        {"/proc", "/proc", false},
        {"a name that is not UTF-8", notUtf8, false},
        {"read-only", QFile::encodeName(readOnly), false},
    };
    FlowSession s;
    ASSERT_EQ(s.found, 1);
    s.job->SetCDText(maker);
    // TMPDIR is changed for the whole process, so its value is kept and put back after each run.
    const QByteArray saved = qgetenv("TMPDIR");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (qstrcmp(c.name, "read-only") == 0 && ::geteuid() == 0)
            continue;  // permissions do not stop root
        // The usable folder comes first in the table and its burn uses up the disc; the later
        // cases need a blank one to show that it stays blank.
        ChangeDrive(QStringLiteral("V"), QStringLiteral("state"), QStringLiteral("blank"));
        // The argument file grows over the loop, so "nothing was burned" means that the count has
        // not changed, not that it is zero.
        const int burnsBefore = standInBurns().size();
        Recorder fresh(s.job);
        s.job->SetCallBack(&fresh);
        qputenv("TMPDIR", c.tmpdir);
        ASSERT_EQ(s.job->StartBurnCD(QStringLiteral("V"), {wave}, 6, 0), 1);
        const bool ended = fresh.WaitForEnd(kEndTimeoutMs);
        // TMPDIR and the callback are put back before ASSERT_TRUE(ended), which leaves the
        // function on failure. Otherwise the job could be left with a pointer to the destroyed
        // `fresh`.
        qputenv("TMPDIR", saved);
        s.job->SetCallBack(&s.recorder);
        ASSERT_TRUE(ended);
        if (!c.usable) {
            // Never "done" without the text: nothing was burned.
            EXPECT_EQ(fresh.endCode, JOB_NOTIFY_FAILED);
            EXPECT_EQ(fresh.endValue, JOB_ERROR_TEMP_FILE);
            EXPECT_EQ(DriveValue(QStringLiteral("V"), QStringLiteral("state")), QStringLiteral("blank"));
            EXPECT_EQ(standInBurns().size(), burnsBefore);
            continue;
        }
        EXPECT_EQ(fresh.endCode, JOB_NOTIFY_FINISHED) << fresh.endValue;
        EXPECT_TRUE(QDir(odd).entryList({QStringLiteral("audiocdtext_*")}, QDir::Files).isEmpty());
        if (GetParam() == Tool::Real) {
            // The drive file names the file in which the drive keeps the text it was sent, which
            // is compared byte for byte with the reference.
            const QString cdText = DriveValue(QStringLiteral("V"), QStringLiteral("cdtext"));
            ASSERT_FALSE(cdText.isEmpty());
            EXPECT_EQ(quibtest::readFile(cdText), quibtest::readFile(reference));
        } else {
            // The stand-in records one argument per line: joined again, the line feed is back.
            const QString args = standInBurns().last().join(QLatin1Char('\n'));
            EXPECT_TRUE(args.contains(QStringLiteral("\ntextfile=") + odd + QStringLiteral("/audiocdtext_")))
                << args.toStdString();
        }
    }
}

// A job without a receiver must still do its work. Both ways of having none are tried, a command
// number of 0 and a null callback, and the image has to be on the disc in either case.
TEST_P(JobFlow, WithoutCallbackOrCommandNumberNothingIsDelivered)
{
    RUN_AS_CHILD(GetParam(), true);
    const QString image = writeImage(QStringLiteral("image.iso"), 256 * 2048, 11);
    for (bool noCallback : {false, true}) {
        SCOPED_TRACE(noCallback ? "no callback" : "command number 0");
        WriteDrives(driveIni(QStringLiteral("DVD+R"), QStringLiteral("blank")));
        FlowSession s;
        ASSERT_EQ(s.found, 1);
        if (noCallback)
            s.job->SetCallBack(nullptr);
        // The run without a callback uses the number 8, so that its silence is due to the missing
        // callback alone and not also to the number 0.
        ASSERT_EQ(s.job->StartBurner(QStringLiteral("V"), image, noCallback ? 8 : 0, 0), 1);
        // There is no final note to wait for in these runs, so the test polls IsRunning and then
        // asks GetBurnFailed how the burn went.
        EXPECT_TRUE(Recorder::WaitUntil([&] { return !s.job->IsRunning(); }, kEndTimeoutMs));
        EXPECT_TRUE(s.recorder.notes.isEmpty());
        EXPECT_EQ(s.job->GetBurnFailed(), 0);
        EXPECT_EQ(quibtest::readFile(DriveValue(QStringLiteral("V"), QStringLiteral("content"))),
                  quibtest::readFile(image));
    }
}

// Release is called in the middle of a burn. It must return within ten seconds with the tool gone,
// and no note may reach the recorder afterwards.
TEST_P(JobFlow, ADestroyedJobStopsAndLeavesNoToolBehind)
{
    RUN_AS_CHILD(GetParam(), true);
    const bool real = GetParam() == Tool::Real;
    // The stand-in ignores the stop message, so only ending the tool by force ends the burn.
    WriteDrives(driveIni(QStringLiteral("CD-R"), QStringLiteral("blank"),
                         real ? QStringLiteral("rate=300\n") : QString()));
    qputenv("QUIB_FAKE_BURN", "rate=300,ignore-stop");
    const QString wave = WorkFile(QStringLiteral("long.wav"));
    quibtest::writeFile(wave, MakeWave(1000000, 12));
    // Manager and job are made by hand, without a session, because the test has to release the job
    // itself at a chosen moment and go on using the recorder.
    IDeviceManager* manager = IDeviceManager::Create();
    ASSERT_EQ(manager->ScanBurners(), 1);
    IBurnerJob* job = IBurnerJob::Create(manager);
    Recorder recorder(job);
    job->SetCallBack(&recorder);
    ASSERT_EQ(job->StartBurnCD(QStringLiteral("V"), {wave}, 2, 0), 1);
    // Reaching 5 percent proves that the tool is writing, so the release meets a running burn and
    // not one still being prepared.
    ASSERT_TRUE(Recorder::WaitUntil(
        [&] {
            const QVector<int> percent = recorder.Values(JOB_NOTIFY_PERCENT);
            return !percent.isEmpty() && percent.last() >= 5;
        },
        kEndTimeoutMs));
    // Proves that the search does find the running tool; without it the empty result after Release
    // would mean little.
    EXPECT_FALSE(ProcessesOf(toolPath()).isEmpty());
    QElapsedTimer timer;
    timer.start();
    IBurnerJob::Release(job);
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_TRUE(ProcessesOf(toolPath()).isEmpty());
    const int delivered = recorder.notes.size();
    // The condition cannot come true, so this simply keeps the event loop turning for 300 ms. A
    // note still queued at Release would be delivered in that time and raise the count.
    Recorder::WaitUntil([] { return false; }, 300);
    EXPECT_EQ(recorder.notes.size(), delivered);  // nothing after Release
    // The job was created from the manager, so it is released first and the manager after it.
    IDeviceManager::Release(manager);
    qunsetenv("QUIB_FAKE_BURN");
}

// One program burns while this one tries a burn, a full erase, a disc check and direct drive
// commands on the same drive. They must be turned away with a reason, the first burn must come out
// intact, and the drive must be usable again afterwards.
TEST(JobBusyDrive, JobsOfAnotherProgramLeaveADriveInUseAlone)
{
    RUN_AS_CHILD(Tool::Real, true);
    // About eight seconds of writing at the drive's pace: time for the second program's jobs,
    // under the thread checker too.
    WriteDrives(driveIni(QStringLiteral("DVD+RW"), QStringLiteral("blank"),
                         QStringLiteral("rate=750\n")));
    // 3000 sectors of 2048 bytes are 6000 KB; at rate=750 that takes 6000 / 750 = 8 seconds, the
    // time the jobs below have to finish in.
    const QByteArray first = MakeBytes(3000 * 2048, 21);
    const QString firstImage = WorkFile(QStringLiteral("first.iso"));
    quibtest::writeFile(firstImage, first);
    const QString secondImage = writeImage(QStringLiteral("second.iso"), 100 * 2048, 22);

    // The first burn: another application (the example program) on the same drives.
    QProcess other;
    // Puts the other program's error output into the same stream, so that the failure messages
    // below show it as well.
    other.setProcessChannelMode(QProcess::MergedChannels);
    // The build's folder, where the example program finds the real tool beside itself.
    const QString buildBin = QFileInfo(qEnvironmentVariable("QUIB_REAL_CDRECORD")).path();
    other.start(buildBin + QStringLiteral("/quibburn"),
                {QStringLiteral("burn"), QStringLiteral("V"), firstImage, QStringLiteral("--yes")});
    ASSERT_TRUE(other.waitForStarted(kEndTimeoutMs));
    // The disc's state turns from blank to appendable once writing has begun. Scanning earlier
    // could find the drive still free, and the jobs below would then compete for it.
    const bool writing = Recorder::WaitUntil(
        [] { return DriveValue(QStringLiteral("V"), QStringLiteral("state")) == "appendable"; },
        kEndTimeoutMs);
    ASSERT_TRUE(writing) << other.readAll().toStdString();

    FlowSession s;
    ASSERT_EQ(s.found, 1);
    EXPECT_EQ(s.manager->GetBurnerInfo(0)->busy, 1);
    // The user of this program allows an erase (as one would for a used disc) when
    // `allowErase`, and gives up at any other question.
    const auto run = [&](const std::function<int()>& start, QVector<int>* asked, bool allowErase) {
        // Runs one job with a recorder of its own, collects the questions in `asked` and returns
        // the final code and value. The session's recorder is put back before the local one is
        // destroyed.
        Recorder recorder(s.job);
        recorder.answer = [asked, allowErase](int reason) {
            *asked << reason;
            return reason == JOB_CHECK_ERASE && allowErase ? 1 : 0;
        };
        s.job->SetCallBack(&recorder);
        EXPECT_EQ(start(), 1);
        EXPECT_TRUE(recorder.WaitForEnd(kEndTimeoutMs));
        s.job->SetCallBack(&s.recorder);
        // Even with permission to erase, no erase may start. This also holds for the last call,
        // where the drive is free but the erase question is answered with 0.
        EXPECT_EQ(recorder.Count(JOB_NOTIFY_ERASE_STATE), 0);
        return std::make_pair(recorder.endCode, recorder.endValue);
    };
    struct Start {
        const char* name;
        std::function<int()> start;
        int endCode;
        int endValue;
    };
    // Burn and erase fail with JOB_ERROR_DRIVE_BUSY. The disc check does not count as failed: it
    // ends with JOB_NOTIFY_CHECK_RESULT and the value 1.
    const Start starts[] = {
        {"burn", [&] { return s.job->StartBurner(QStringLiteral("V"), secondImage, 1, 0); },
         JOB_NOTIFY_FAILED, JOB_ERROR_DRIVE_BUSY},
        {"erase", [&] { return s.job->StartErase(QStringLiteral("V"), 2, 1); },
         JOB_NOTIFY_FAILED, JOB_ERROR_DRIVE_BUSY},
        {"disc check", [&] { return s.job->StartBurnerCheck(QStringLiteral("V"), 2048, 3, 0); },
         JOB_NOTIFY_CHECK_RESULT, 1},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        QVector<int> asked;
        const std::pair<int, int> end = run(start.start, &asked, true);
        // The busy drive has to be the one question. An erase question here would mean that the
        // job had looked at the disc while the other program was writing to it.
        EXPECT_EQ(asked, QVector<int>{JOB_CHECK_DRIVE_BUSY});
        EXPECT_EQ(end.first, start.endCode);
        EXPECT_EQ(end.second, start.endValue);
    }
    // The drive commands of a handle are refused as well, and say why.
    ImBurner* burner = s.manager->OpenBurner(QStringLiteral("V"));
    // Opening the drive works while it is busy; it is the commands that are refused, with a null
    // disc record or a 0 from EjectDisc. `busy` is read after each of them, since it tells this
    // refusal from an empty or broken drive.
    ASSERT_NE(burner, nullptr);
    EXPECT_EQ(burner->GetDiscInfo(), nullptr);
    EXPECT_EQ(burner->GetBurnerInfo()->busy, 1);
    EXPECT_EQ(burner->EjectDisc(0), 0);
    EXPECT_EQ(burner->GetBurnerInfo()->busy, 1);
    ImBurner::Release(burner);
    EXPECT_NE(DriveValue(QStringLiteral("V"), QStringLiteral("tray")), QStringLiteral("open"));
    // Still writing when the last job ended: the drive was in use for all of them.
    EXPECT_EQ(other.state(), QProcess::Running);

    ASSERT_TRUE(other.waitForFinished(kEndTimeoutMs));
    const QString output = QString::fromLocal8Bit(other.readAll());
    EXPECT_EQ(other.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String("done"))) << output.toStdString();
    // Compared inside EXPECT_TRUE, so a mismatch does not print two arrays of six million bytes.
    EXPECT_TRUE(quibtest::readFile(WorkFile(QStringLiteral("disc.bin"))) == first);
    EXPECT_EQ(DriveValue(QStringLiteral("V"), QStringLiteral("state")), QStringLiteral("complete"));

    // Once the other program has ended, the drive is free again.
    QVector<int> asked;
    // The erase question shows that the job could read the disc again and found a used DVD+RW. It
    // is answered with 0, so the burned data stays.
    run([&] { return s.job->StartBurnerCheck(QStringLiteral("V"), 2048, 4, 0); }, &asked, false);
    EXPECT_EQ(asked, QVector<int>{JOB_CHECK_ERASE});
}

// A drive that answered the scan and then hangs (fault=hang written after the scan): its disc
// probe never ends by itself.
struct HangingDriveSession : Session {
    // The base scans first and the fault is written after that; the other way round the scan
    // itself would meet the hanging drive. The checks are EXPECT, because GoogleTest's ASSERT
    // macros return from the function and cannot be used in a constructor.
    HangingDriveSession()
        : Session(true)
    {
        EXPECT_EQ(found, 1);
        EXPECT_TRUE(ChangeDrive(QStringLiteral("V"), QStringLiteral("fault"), QStringLiteral("hang")));
    }
};

bool toolRuns()
{
    return !ProcessesOf(toolPath()).isEmpty();
}

// The probe does not end by itself, so a job that merely waited for it would hang here. Both ways
// out are timed: StopBurner, and destroying the session with the probe still running.
TEST(JobLifecycle, AStopOrAReleaseEndsAHangingDiscProbeWithinSeconds)
{
    RUN_AS_CHILD(Tool::Real, false);
    const QString image = writeImage(QStringLiteral("image.iso"), 64 * 2048, 5);
    for (bool release : {false, true}) {
        SCOPED_TRACE(release ? "Release" : "StopBurner");
        WriteDrives(driveIni(QStringLiteral("DVD+R"), QStringLiteral("blank")));
        // Held by pointer so that the session can be destroyed in the middle of the test, inside
        // the timed part.
        auto s = std::make_unique<HangingDriveSession>();
        ASSERT_EQ(s->job->StartBurner(QStringLiteral("V"), image, 3, 0), 1);
        ASSERT_TRUE(Recorder::WaitUntil(toolRuns, kEndTimeoutMs));
        QElapsedTimer clock;
        clock.start();
        if (release) {
            s.reset();
        } else {
            s->job->StopBurner();
            ASSERT_TRUE(s->recorder.WaitForEnd(20000));
            EXPECT_EQ(s->recorder.endCode, JOB_NOTIFY_USER_STOP);
            // A probe cut short must not be taken for an empty drive, which would bring up the
            // question about a missing disc.
            EXPECT_EQ(s->recorder.Count(JOB_NOTIFY_CHECK), 0);
        }
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_TRUE(Recorder::WaitUntil([] { return !toolRuns(); }, 5000));
        // Ends the stopped session before the next round rewrites the drive file. After the
        // release round the pointer is already empty and this does nothing.
        s.reset();
    }
}

// Here nobody stops the job: it has to give up on the probe by its own time limit and report
// JOB_ERROR_DRIVE_NOT_RESPONDING, whether it was started as a burn, a check or an erase.
TEST(JobLifecycle, ADiscProbeThatDoesNotAnswerFailsTheJobWithItsCode)
{
    RUN_AS_CHILD(Tool::Real, false);
    const QString testIni = QCoreApplication::applicationDirPath() + QStringLiteral("/test.ini");
    // Sets the limit for the disc probe, so that three hanging probes in a row do not make the
    // test long. It is in place before the session exists and is removed at the end.
    ASSERT_TRUE(quibtest::writeFile(testIni, "[limits]\nminfo=1000\n"));
    const QString image = writeImage(QStringLiteral("image.iso"), 64 * 2048, 6);
    WriteDrives(driveIni(QStringLiteral("DVD+RW"), QStringLiteral("complete")));
    HangingDriveSession s;
    const struct {
        const char* name;
        std::function<int()> start;
    } cases[] = {
        {"burn", [&] { return s.job->StartBurner(QStringLiteral("V"), image, 4, 0); }},
        {"check", [&] { return s.job->StartBurnerCheck(QStringLiteral("V"), 2048, 5, 0); }},
        {"erase", [&] { return s.job->StartErase(QStringLiteral("V"), 6, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder fresh(s.job);
        fresh.answer = [](int) { return 1; };  // a question would mean another probe
        s.job->SetCallBack(&fresh);
        QElapsedTimer clock;
        clock.start();
        ASSERT_EQ(c.start(), 1);
        ASSERT_TRUE(fresh.WaitForEnd(20000));
        EXPECT_EQ(fresh.endCode, JOB_NOTIFY_FAILED);
        EXPECT_EQ(fresh.endValue, JOB_ERROR_DRIVE_NOT_RESPONDING);
        EXPECT_EQ(s.job->GetErrorCode(), JOB_ERROR_DRIVE_NOT_RESPONDING);
        EXPECT_EQ(fresh.Count(JOB_NOTIFY_CHECK), 0);
        EXPECT_LT(clock.elapsed(), 15000);
        // The next round starts a job on the same object, so this one must be idle first, not just
        // have sent its final note.
        ASSERT_TRUE(Recorder::WaitUntil([&] { return !s.job->IsRunning(); }, kEndTimeoutMs));
        EXPECT_FALSE(toolRuns());
        s.job->SetCallBack(&s.recorder);
    }
    QFile::remove(testIni);
}

// The callback keeps the pointer it got from GetDiscInfo. The job then probes the disc a second
// time, and the old record must stay readable during that probe and after it was stopped.
TEST(JobLifecycle, TheDiscRecordReadInACallbackStaysValidWhileTheJobProbesAgain)
{
    RUN_AS_CHILD(Tool::Real, false);
    WriteDrives(driveIni(QStringLiteral("DVD+R"), QStringLiteral("blank")));
    FlowSession s;
    ASSERT_EQ(s.found, 1);
    const ImDiscInfo* seen = nullptr;
    int changes = 0;
    s.recorder.onNote = [&](const Note& note) {
        if (note.code == JOB_NOTIFY_DISC_CHANGED) {
            seen = s.job->GetDiscInfo();
            ++changes;
        }
    };
    // Too small: asked once, answered "go on"; the disc is probed again, and that probe hangs.
    s.recorder.answer = [](int reason) {
        if (reason != JOB_CHECK_TOO_SMALL)
            return 0;
        ChangeDrive(QStringLiteral("V"), QStringLiteral("fault"), QStringLiteral("hang"));
        return 1;
    };
    // A reader on the job's thread while the probe runs.
    int reads = 0;
    // The timer fires on the job's own thread, so it can read the record only if the job leaves
    // the event loop running during the probe. It may fire before the first disc note, when `seen`
    // is still null.
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, [&] {
        if (seen == nullptr)
            return;
        EXPECT_EQ(seen->GetDiscType(), DT_DVD_PLUS_R);
        EXPECT_EQ(seen->GetDiscTypeName(), QStringLiteral("DVD+R"));
        ++reads;
    });
    reader.start(1);
    // Asks for 100 GiB, which is 107,374,182,400 bytes, while the DVD+R offers 2295104 * 2048 =
    // 4,700,372,992, so the "too small" question is certain.
    ASSERT_EQ(s.job->StartBurnerCheck(QStringLiteral("V"), qint64(100) << 30, 7, 0), 1);
    // One question asked and a tool running together mean that the second probe has begun, since
    // the first was over before the question.
    ASSERT_TRUE(Recorder::WaitUntil(
        [&] { return s.recorder.Count(JOB_NOTIFY_CHECK) == 1 && toolRuns(); }, kEndTimeoutMs));
    // Reads made before this point do not count. More than 20 further ones are needed, and they
    // take place while the second probe hangs.
    const int readsBefore = reads;
    ASSERT_TRUE(Recorder::WaitUntil([&] { return reads > readsBefore + 20; }, kEndTimeoutMs));
    s.job->StopBurner();
    ASSERT_TRUE(s.recorder.WaitForEnd(20000));
    EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_USER_STOP);
    reader.stop();
    // The stopped probe found nothing, and nobody was told: the copy read in the callback is
    // still the job's, intact, until the next start.
    EXPECT_EQ(changes, 1);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->GetDiscType(), DT_DVD_PLUS_R);
    EXPECT_EQ(seen->GetCapability(), qint64(2295104) * 2048);
    // The job has no current disc after the stopped probe, and yet the older record behind `seen`
    // is still alive. A null here therefore does not mean that a pointer fetched earlier has
    // become invalid.
    EXPECT_EQ(s.job->GetDiscInfo(), nullptr);
}

TEST(JobLifecycle, ABurnThatIgnoresItsStopLineIsKilledAfterTheGrace)
{
    RUN_AS_CHILD(Tool::StandIn, false);
    const QString testIni = QCoreApplication::applicationDirPath() + QStringLiteral("/test.ini");
    // Sets the grace to 1000 ms; the test expects the end between 900 ms and 10 seconds after the
    // stop.
    ASSERT_TRUE(quibtest::writeFile(testIni, "[limits]\nburn-stop-grace=1000\n"));
    WriteDrives(driveIni(QStringLiteral("CD-R"), QStringLiteral("blank")));
    qputenv("QUIB_FAKE_BURN", "rate=300,ignore-stop");
    const QString wave = WorkFile(QStringLiteral("long.wav"));
    quibtest::writeFile(wave, MakeWave(1000000, 14));
    FlowSession s;
    ASSERT_EQ(s.found, 1);
    ASSERT_EQ(s.job->StartBurnCD(QStringLiteral("V"), {wave}, 2, 0), 1);
    // A written count above nothing shows that the burn has begun, so the stop takes the path for
    // a tool that is already writing.
    ASSERT_TRUE(Recorder::WaitUntil([&] { return s.recorder.Count(JOB_NOTIFY_WRITTEN_KB) > 0; },
                                    kEndTimeoutMs));
    QElapsedTimer clock;
    clock.start();
    s.job->StopBurner();
    ASSERT_TRUE(s.recorder.WaitForEnd(20000));
    EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_USER_STOP);
    // The lower limit proves that the tool was given its time and was not killed at once. It is
    // 100 ms below the grace to allow for inexact timers.
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(Recorder::WaitUntil([] { return !toolRuns(); }, 5000));
    qunsetenv("QUIB_FAKE_BURN");
    QFile::remove(testIni);
}

// Stops a full erase soon after it has begun. The job must end quickly as stopped by the user, and
// the disc must count as used, with the front of its data wiped and the end still there.
TEST(JobErase, AStopEndsAFullEraseWithinSecondsAndLeavesAUsedDisc)
{
    RUN_AS_CHILD(Tool::Real, false);
    // A full erase of this CD-RW takes the drive over ten minutes.
    WriteDrives(driveIni(QStringLiteral("CD-RW"), QStringLiteral("complete"),
                         QStringLiteral("rate=1000\n")));
    const QByteArray data = MakeBytes(8 * 1024 * 1024, 13);
    const QString content = WorkFile(QStringLiteral("disc.bin"));
    ASSERT_TRUE(quibtest::writeFile(content, data));
    FlowSession s;
    ASSERT_EQ(s.found, 1);
    s.recorder.answer = [](int reason) { return reason == JOB_CHECK_ERASE ? 1 : 0; };
    // The last argument, 1, asks for the full erase, which overwrites the data from the front; the
    // other erase tests that reach the tool pass 0.
    ASSERT_EQ(s.job->StartErase(QStringLiteral("V"), 9, 1), 1);
    // The erase has begun on the disc: its first bytes are zero.
    ASSERT_TRUE(Recorder::WaitUntil(
        [&] { return quibtest::readFile(content).left(4096) == QByteArray(4096, '\0'); },
        kEndTimeoutMs));
    QElapsedTimer clock;
    clock.start();
    s.job->StopBurner();
    ASSERT_TRUE(s.recorder.WaitForEnd(20000));
    EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_USER_STOP);
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(Recorder::WaitUntil([] { return !toolRuns(); }, 5000));
    EXPECT_EQ(s.recorder.Count(JOB_NOTIFY_FINISHED), 0);
    // As after an aborted blank: still a used disc, its data partly gone.
    EXPECT_EQ(DriveValue(QStringLiteral("V"), QStringLiteral("state")), QStringLiteral("complete"));
    const QByteArray left = quibtest::readFile(content);
    ASSERT_EQ(left.size(), data.size());
    // The last 4096 bytes are unchanged, so the erase really was cut short. This relies on the
    // stop arriving before the erase gets to the end of the 8 MiB.
    EXPECT_EQ(left.right(4096), data.right(4096));
}

// Creates two runs of each JobFlow test, one per tool, with toolName supplying the endings StandIn
// and Real. A new TEST_P in this suite is included without a change here.
INSTANTIATE_TEST_SUITE_P(Tools, JobFlow, ::testing::Values(Tool::StandIn, Tool::Real), toolName);
