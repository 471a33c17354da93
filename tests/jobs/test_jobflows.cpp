// Burn jobs end to end: the job runs on this thread's event loop, the burning tool on virtual
// drives. Each test runs in its own application folder (see jobharness.h), against the scripted
// stand-in and, once it burns, the real tool.

#include "helpers/testsupport.h"
#include "jobs/jobharness.h"

#include <quibburnercdr/audiocdtext.h>
#include <quibburnercdr/iburnerjob.h>
#include <quibburnercdr/idevicemanager.h>
#include <quibburnercdr/imdiscinfo.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QtEndian>

using namespace jobtest;

namespace {

const int kEndTimeoutMs = 60000;

// Runs the test body in the child; skips the real tool while it cannot burn.
#define RUN_AS_CHILD(tool, needsBurn)                                                       \
    do {                                                                                    \
        if ((tool) == Tool::Real && (needsBurn) && !RealToolBurns())                        \
            GTEST_SKIP() << "the real burning tool does not burn yet";                      \
        if (RunAsChild(tool))                                                               \
            return;                                                                         \
    } while (0)

QString driveIni(const QString& media, const QString& state, const QString& extra = QString())
{
    return QStringLiteral("[V]\nvendor=QUIB\nproduct=TEST WRITER\naddress=1,0,0\n"
                          "writes=CD-R,CD-RW,DVD-R,DVD-RW,DVD+R,DVD+RW,BD-R,BD-RE\n"
                          "speeds=2770,5540,11080,22160\nmedia=%1\nstate=%2\ncontent=disc.bin\n")
               .arg(media, state)
           + extra;
}

QString writeImage(const QString& name, qint64 size, int seed)
{
    const QString path = WorkFile(name);
    quibtest::writeFile(path, MakeBytes(size, seed));
    return path;
}

QString toolPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/cdrecord");
}

// The arguments of every burn the stand-in ran, one list per burn.
QVector<QStringList> standInBurns()
{
    QVector<QStringList> burns;
    QStringList current;
    const QStringList lines =
        QString::fromLocal8Bit(quibtest::readFile(WorkFile(QStringLiteral("args.txt"))))
            .split(QLatin1Char('\n'));
    for (const QString& line : lines) {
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
    FlowSession()
        : Session(false)
    {
        qputenv("QUIB_FAKE_ARGS_FILE", QFile::encodeName(WorkFile(QStringLiteral("args.txt"))));
        found = manager->ScanBurners();
    }
};

class JobFlow : public ::testing::TestWithParam<Tool>
{
};

std::string toolName(const ::testing::TestParamInfo<Tool>& info)
{
    return info.param == Tool::StandIn ? "StandIn" : "Real";
}

} // namespace

TEST_P(JobFlow, BurnsAnImageByteForByte)
{
    RUN_AS_CHILD(GetParam(), true);
    WriteDrives(driveIni(QStringLiteral("DVD+R"), QStringLiteral("blank")));
    const QString image = writeImage(QStringLiteral("my \"disc\" image.iso"), 1536 * 2048, 1);
    FlowSession s;
    ASSERT_EQ(s.found, 1);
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
    EXPECT_TRUE(r.Values(JOB_NOTIFY_CHECK).isEmpty());
    for (int command : r.commands)
        EXPECT_EQ(command, 42);
    EXPECT_EQ(s.job->GetISOSize(), 1536 * 2048);
    ASSERT_NE(s.job->GetDiscInfo(), nullptr);
    EXPECT_EQ(s.job->GetDiscInfo()->GetDiscType(), int(DT_DVD_PLUS_R));

    if (GetParam() == Tool::StandIn) {
        const QVector<QStringList> burns = standInBurns();
        ASSERT_EQ(burns.size(), 1);
        EXPECT_EQ(burns[0], (QStringList{QStringLiteral("-v"), QStringLiteral("dev=1,0,0"),
                                         QStringLiteral("speed=16"), QStringLiteral("-dao"),
                                         QStringLiteral("driveropts=burnfree"),
                                         QStringLiteral("autoreload=0"), image}));
    }
    EXPECT_TRUE(ProcessesOf(toolPath()).isEmpty());
}

TEST_P(JobFlow, QuestionsAreAskedAndAnswered)
{
    RUN_AS_CHILD(GetParam(), true);
    struct Case {
        const char* name;
        QString media, state, extra;
        int discKind;
        int answer;
        QVector<int> reasons;
        int endCode;
    };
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
        FlowSession s;
        ASSERT_EQ(s.found, 1);
        s.job->SetDiscKind(c.discKind);
        bool firstDiscMissing = false;
        s.recorder.answer = [&](int reason) {
            if (reason == JOB_CHECK_NO_DISC) {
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
            EXPECT_EQ(s.recorder.endValue, JOB_ERROR_NONE);  // the user gave up
            EXPECT_EQ(s.job->GetBurnFailed(), 1);
            EXPECT_TRUE(s.recorder.Values(JOB_NOTIFY_PERCENT).isEmpty());  // no burn began
        }
        if (c.reasons.first() == JOB_CHECK_NO_DISC) {
            EXPECT_TRUE(firstDiscMissing);
        }
        if (c.reasons.first() == JOB_CHECK_ERASE) {
            EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_ERASE_STATE), (QVector<int>{0, 1}));
            EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_ERASE_DONE), QVector<int>{1});
            EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_PROGRESS).last(), 100);
        }
    }
}

TEST(JobErase, ErasesAVirtualDVDPlusRWWithProgressToHundred)
{
    RUN_AS_CHILD(Tool::Real, false);
    WriteDrives(driveIni(QStringLiteral("DVD+RW"), QStringLiteral("complete")));
    quibtest::writeFile(WorkFile(QStringLiteral("disc.bin")), MakeBytes(64 * 2048, 4));
    FlowSession s;
    ASSERT_EQ(s.found, 1);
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
    for (int i = 1; i < progress.size(); ++i)
        EXPECT_LE(progress[i - 1], progress[i]);
    EXPECT_EQ(s.recorder.Count(JOB_NOTIFY_ELAPSED), 1);
    EXPECT_EQ(DriveValue(QStringLiteral("V"), QStringLiteral("state")), QStringLiteral("blank"));
    EXPECT_EQ(QFileInfo(WorkFile(QStringLiteral("disc.bin"))).size(), 0);
}

TEST(JobErase, AFailedEraseIsAskedAgainAndNeverReportedAsFinished)
{
    RUN_AS_CHILD(Tool::StandIn, false);
    WriteDrives(driveIni(QStringLiteral("DVD+RW"), QStringLiteral("complete")));
    qputenv("QUIB_FAKE_BURN", "blank-fails");
    FlowSession s;
    ASSERT_EQ(s.found, 1);
    int asked = 0;
    s.recorder.answer = [&](int) { return ++asked == 1 ? 1 : 0; };  // yes once, then give up
    ASSERT_EQ(s.job->StartErase(QStringLiteral("V"), 9, 0), 1);
    ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
    EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FAILED);
    EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_CHECK), (QVector<int>{JOB_CHECK_ERASE, JOB_CHECK_ERASE}));
    EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_ERASE_DONE), QVector<int>{0});
    EXPECT_EQ(s.recorder.Count(JOB_NOTIFY_FINISHED), 0);
    qunsetenv("QUIB_FAKE_BURN");
}

TEST(JobErase, ADiscThatCannotBeErasedFailsTheJobWhateverTheAnswer)
{
    RUN_AS_CHILD(Tool::Real, false);
    const QByteArray content = MakeBytes(64 * 2048, 6);
    struct Case {
        const char* media;
        const char* state;
    };
    const Case discs[] = {{"DVD-ROM", "complete"}, {"CD-R", "complete"}, {"DVD+R", "complete"}};
    for (const Case& disc : discs) {
        for (int answer : {1, 0}) {
            SCOPED_TRACE(std::string(disc.media) + (answer ? ", go on" : ", give up"));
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
            EXPECT_EQ(s.recorder.Count(JOB_NOTIFY_ERASE_DONE), 0);
            // "Go on" reads the disc once more (another may have been inserted), no more.
            EXPECT_LE(s.recorder.Values(JOB_NOTIFY_CHECK).count(JOB_CHECK_NOT_EMPTY), 1);
            EXPECT_EQ(DriveValue(QStringLiteral("V"), QStringLiteral("state")),
                      QLatin1String(disc.state));
            EXPECT_EQ(quibtest::readFile(WorkFile(QStringLiteral("disc.bin"))), content);
        }
    }
}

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
    const Case cases[] = {
        {"automatic, yes to the retry", 1, 1, {JOB_CHECK_ERASE}, {0, 0}},
        {"asked, always yes", 0, 1, {JOB_CHECK_ERASE, JOB_CHECK_ERASE}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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

TEST(JobAudio, CDTextThatDoesNotFitFailsBeforeTheDiscIsTouched)
{
    RUN_AS_CHILD(Tool::StandIn, false);
    WriteDrives(driveIni(QStringLiteral("CD-R"), QStringLiteral("blank")));
    const QString wave = WorkFile(QStringLiteral("track.wav"));
    quibtest::writeFile(wave, MakeWave(4410, 3));
    // 30 titles of 121 characters: about 330 packs, more than CD-TEXT holds.
    AudioCDTextMaker maker;
    QStringList files;
    for (int i = 0; i < 30; ++i) {
        AudioCDTextItem item;
        item.title = QString(121, QLatin1Char('a' + i % 26));
        maker.PushBack(item);
        files << wave;
    }
    FlowSession s;
    ASSERT_EQ(s.found, 1);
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

TEST(JobAudio, TheBurningToolsReasonIsTheToolMessage)
{
    RUN_AS_CHILD(Tool::Real, true);
    WriteDrives(driveIni(QStringLiteral("CD-R"), QStringLiteral("blank")));
    // A mono WAV: the tool refuses it before the drive is touched and says why on stderr.
    QByteArray mono = MakeWave(4410, 4);
    mono[22] = 1;                                              // channels
    qToLittleEndian<quint32>(44100 * 2, mono.data() + 28);     // bytes per second
    qToLittleEndian<quint16>(2, mono.data() + 32);             // block align
    const QString wave = WorkFile(QStringLiteral("mono.wav"));
    quibtest::writeFile(wave, mono);
    FlowSession s;
    ASSERT_EQ(s.found, 1);
    ASSERT_EQ(s.job->StartBurnCD(QStringLiteral("V"), {wave}, 6, 0), 1);
    ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
    EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FAILED);
    EXPECT_EQ(s.recorder.endValue, JOB_ERROR_TOOL_EXIT);
    const QString message = s.job->GetToolMessage();
    EXPECT_TRUE(message.contains(wave) && message.contains(QLatin1String("1 channel")))
        << message.toStdString();
    EXPECT_FALSE(message.startsWith(QLatin1String("cdrecord"))) << message.toStdString();
    // A new run starts without the old message.
    WriteDrives(driveIni(QStringLiteral("CD-R"), QStringLiteral("blank")));
    const QString good = WorkFile(QStringLiteral("good.wav"));
    quibtest::writeFile(good, MakeWave(4410, 5));
    Recorder second(s.job);
    s.job->SetCallBack(&second);
    ASSERT_EQ(s.job->StartBurnCD(QStringLiteral("V"), {good}, 6, 0), 1);
    ASSERT_TRUE(second.WaitForEnd(kEndTimeoutMs));
    EXPECT_EQ(second.endCode, JOB_NOTIFY_FINISHED);
    EXPECT_TRUE(s.job->GetToolMessage().isEmpty()) << s.job->GetToolMessage().toStdString();
    s.job->SetCallBack(&s.recorder);
}

TEST_P(JobFlow, StopDuringAPacedBurnEndsWithUserStop)
{
    RUN_AS_CHILD(GetParam(), true);
    const bool real = GetParam() == Tool::Real;
    for (bool audio : {false, true}) {
        SCOPED_TRACE(audio ? "audio (stopped through the tool's input)" : "image (tool killed)");
        const QString rate = QStringLiteral("rate=400\n");
        WriteDrives(driveIni(audio ? QStringLiteral("CD-R") : QStringLiteral("DVD+R"),
                             QStringLiteral("blank"), real ? rate : QString()));
        qputenv("QUIB_FAKE_BURN", "rate=400");
        FlowSession s;
        ASSERT_EQ(s.found, 1);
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
        EXPECT_TRUE(Recorder::WaitUntil([&] { return !s.job->IsRunning(); }, 10000));
        EXPECT_TRUE(ProcessesOf(toolPath()).isEmpty());
        qunsetenv("QUIB_FAKE_BURN");
    }
}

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
    EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_WRITTEN_KB).last(), 128);
    EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_FIXATING), (QVector<int>{0, 1}));
}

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
            ChangeDrive(QStringLiteral("V"), QStringLiteral("state"), QStringLiteral("blank"));
        }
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
            EXPECT_EQ(info.permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                              | QFileDevice::ReadUser | QFileDevice::WriteUser);
            EXPECT_EQ((info.size() - 4) % 18, 0);
            EXPECT_GT(info.size(), 4);
        }
        if (GetParam() == Tool::StandIn) {
            const QVector<QStringList> burns = standInBurns();
            ASSERT_FALSE(burns.isEmpty());
            const QStringList& args = burns.last();
            ASSERT_GE(args.size(), 5);
            EXPECT_TRUE(args.contains(QStringLiteral("-dao")));
            EXPECT_EQ(args.mid(args.size() - 5),
                      (QStringList{QStringLiteral("-audio"), QStringLiteral("-pad"), one, two,
                                   QStringLiteral("-usercheckstop=1")}));
            const QString textArg = args.at(args.size() - 6);
            EXPECT_TRUE(textArg.startsWith(QStringLiteral("textfile=") + temp.absolutePath()
                                           + QStringLiteral("/audiocdtext_")))
                << textArg.toStdString();
        }
        s.job->SetCallBack(&s.recorder);
    }
    QFile::remove(testIni);
}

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
        ASSERT_EQ(s.job->StartBurner(QStringLiteral("V"), image, noCallback ? 8 : 0, 0), 1);
        EXPECT_TRUE(Recorder::WaitUntil([&] { return !s.job->IsRunning(); }, kEndTimeoutMs));
        EXPECT_TRUE(s.recorder.notes.isEmpty());
        EXPECT_EQ(s.job->GetBurnFailed(), 0);
        EXPECT_EQ(quibtest::readFile(DriveValue(QStringLiteral("V"), QStringLiteral("content"))),
                  quibtest::readFile(image));
    }
}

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
    IDeviceManager* manager = IDeviceManager::Create();
    ASSERT_EQ(manager->ScanBurners(), 1);
    IBurnerJob* job = IBurnerJob::Create(manager);
    Recorder recorder(job);
    job->SetCallBack(&recorder);
    ASSERT_EQ(job->StartBurnCD(QStringLiteral("V"), {wave}, 2, 0), 1);
    ASSERT_TRUE(Recorder::WaitUntil(
        [&] {
            const QVector<int> percent = recorder.Values(JOB_NOTIFY_PERCENT);
            return !percent.isEmpty() && percent.last() >= 5;
        },
        kEndTimeoutMs));
    EXPECT_FALSE(ProcessesOf(toolPath()).isEmpty());
    QElapsedTimer timer;
    timer.start();
    IBurnerJob::Release(job);
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_TRUE(ProcessesOf(toolPath()).isEmpty());
    const int delivered = recorder.notes.size();
    Recorder::WaitUntil([] { return false; }, 300);
    EXPECT_EQ(recorder.notes.size(), delivered);  // nothing after Release
    IDeviceManager::Release(manager);
    qunsetenv("QUIB_FAKE_BURN");
}

INSTANTIATE_TEST_SUITE_P(Tools, JobFlow, ::testing::Values(Tool::StandIn, Tool::Real), toolName);
