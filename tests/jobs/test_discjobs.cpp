// Jobs that read a disc, end to end with the real burning tool on virtual drives: saving a
// disc as an ISO image file. Each test runs in its own application folder (see jobharness.h).

#include "helpers/testsupport.h"
#include "jobs/jobharness.h"

#include <quibburnercdr/iburnerjob.h>
#include <quibburnercdr/idevicemanager.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

using namespace jobtest;

namespace {

// Runs disc jobs against virtual drives described by ini text and checks the notes, error codes
// and files they leave behind. A test writes the content files and drive settings first, then
// builds a DiscSession, which scans those drives, then starts one job and waits for its end note.
// The jobs covered are saving a disc to an image, burning with verification, and copying with two
// drives or one. Drives are addressed by their section name in the ini text, and what the jobs did
// to them is read back through DriveValue and the content files.
const int kEndTimeoutMs = 60000;

// A macro and not a function, because the return has to leave the test body itself. When
// RunAsChild returns true the test ends there, so the lines after it run just where it returned
// false. It therefore has to come before the first WorkFile or WriteDrives call of a test.
#define RUN_AS_CHILD()                                                                      \
    do {                                                                                    \
        if (RunAsChild(Tool::Real))                                                         \
            return;                                                                         \
    } while (0)

// The caller's keys are appended to the end of section V, so each must be a full key=value line
// with its own newline. The media and state keys are left to the caller because they differ from
// test to test; disc.bin in the work folder backs the disc's content.
QString driveIni(const QString& keys)
{
    return QStringLiteral("[V]\nvendor=QUIB\nproduct=TEST WRITER\naddress=1,0,0\n"
                          "writes=CD-R,CD-RW,DVD-R,DVD-RW,DVD+R,DVD+RW,BD-R,BD-RE\n"
                          "content=disc.bin\n")
           + keys;
}

// The burning tool is expected beside the test executable. ProcessesOf takes this path to check
// that a job left no tool process running.
QString toolPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/cdrecord");
}

// The scan happens in the constructor, so WriteDrives must have been called before a DiscSession
// is declared. Tests compare found with the number of sections they wrote, which stops a test
// early when the drives were not picked up.
struct DiscSession : Session {
    DiscSession()
        : Session(false)
    {
        found = manager->ScanBurners();
    }
};

} // namespace

TEST(SaveDiscAsISO, TheDiscBecomesTheImageFileWithProgress)
{
    RUN_AS_CHILD();
    // 3000 sectors of 2048 bytes, matching written=3000 in the drive settings below.
    const QByteArray data = MakeBytes(3000 * 2048, 1);
    quibtest::writeFile(WorkFile(QStringLiteral("disc.bin")), data);
    WriteDrives(driveIni(QStringLiteral("media=DVD+R\nstate=complete\nwritten=3000\n")));
    DiscSession s;
    ASSERT_EQ(s.found, 1);
    const QString iso = WorkFile(QStringLiteral("saved disc.iso"));
    ASSERT_EQ(s.job->StartSaveDiscAsISO(QStringLiteral("V"), iso, 7), 1);
    ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
    EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FINISHED) << s.job->GetToolMessage().toStdString();
    EXPECT_TRUE(quibtest::readFile(iso) == data);
    // The size is reported in bytes, here 3000 * 2048 = 6144000.
    EXPECT_EQ(s.job->GetISOSize(), data.size());
    const Recorder& r = s.recorder;
    ASSERT_FALSE(r.Values(JOB_NOTIFY_PERCENT).isEmpty());
    EXPECT_EQ(r.Values(JOB_NOTIFY_PERCENT).first(), 0);
    EXPECT_EQ(r.Values(JOB_NOTIFY_PERCENT).last(), 100);
    // The last progress value covers the whole disc: 6144000 / 1024 = 6000 KB.
    EXPECT_EQ(r.Values(JOB_NOTIFY_WRITTEN_KB).last(), data.size() / 1024);
    // The 7 handed to StartSaveDiscAsISO has to come back with each note, so a receiver can tell
    // which job a note belongs to.
    for (int command : r.commands)
        EXPECT_EQ(command, 7);
    // Reading must leave the disc as it was, both its state and its content.
    EXPECT_EQ(DriveValue(QStringLiteral("V"), QStringLiteral("state")), QStringLiteral("complete"));
    EXPECT_TRUE(quibtest::readFile(WorkFile(QStringLiteral("disc.bin"))) == data);
    EXPECT_TRUE(ProcessesOf(toolPath()).isEmpty());
}

// Three different causes must end with the same code, JOB_ERROR_READ; the tool message is what
// tells them apart. The drive itself is still found in all three cases, even with no disc in it,
// so the failure comes from the job and not from the scan.
TEST(SaveDiscAsISO, DiscsThatCannotBeReadFailWithTheReadError)
{
    RUN_AS_CHILD();
    struct Case {
        const char* name;
        const char* keys;
        const char* message;  // in the tool message
    };
    // The fault is given as a byte offset and reported as a sector: 1000000 / 2048 = 488.28, so
    // sector 488. The offset lies inside the 600 * 2048 = 1228800 bytes of the disc.
    const Case cases[] = {
        {"unreadable sector", "media=DVD+R\nstate=complete\nwritten=600\nfault=read-error@1000000\n",
         "sector 488"},
        {"blank disc", "media=DVD+R\nstate=blank\n", "blank"},
        {"no disc", "media=\n", "no disc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quibtest::writeFile(WorkFile(QStringLiteral("disc.bin")), MakeBytes(600 * 2048, 2));
        WriteDrives(driveIni(QLatin1String(c.keys)));
        DiscSession s;
        ASSERT_EQ(s.found, 1);
        const QString iso = WorkFile(QStringLiteral("out.iso"));
        ASSERT_EQ(s.job->StartSaveDiscAsISO(QStringLiteral("V"), iso, 1), 1);
        ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
        EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FAILED);
        EXPECT_EQ(s.recorder.endValue, JOB_ERROR_READ);
        // The same error must be available from the job after its end, not just in the end note.
        EXPECT_EQ(s.job->GetErrorCode(), JOB_ERROR_READ);
        EXPECT_TRUE(s.job->GetToolMessage().contains(QLatin1String(c.message)))
            << s.job->GetToolMessage().toStdString();
        EXPECT_TRUE(ProcessesOf(toolPath()).isEmpty());
    }
}

TEST(SaveDiscAsISO, AStopEndsWithUserStopAndKeepsThePartialFile)
{
    RUN_AS_CHILD();
    const QByteArray data = MakeBytes(2000 * 2048, 3);
    quibtest::writeFile(WorkFile(QStringLiteral("disc.bin")), data);
    WriteDrives(driveIni(QStringLiteral("media=DVD-ROM\nrate=400\n")));
    DiscSession s;
    ASSERT_EQ(s.found, 1);
    // Installed before the job starts so that no early note is missed. The condition stays true
    // after 10 percent, so StopBurner may be called again for later notes.
    s.recorder.onNote = [&](const Note& note) {
        if (note.code == JOB_NOTIFY_PERCENT && note.value >= 10)
            s.job->StopBurner();
    };
    const QString iso = WorkFile(QStringLiteral("partial.iso"));
    ASSERT_EQ(s.job->StartSaveDiscAsISO(QStringLiteral("V"), iso, 2), 1);
    ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
    EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_USER_STOP);
    // A stopped job reports neither success nor failure in addition to the user stop.
    EXPECT_EQ(s.recorder.Count(JOB_NOTIFY_FINISHED) + s.recorder.Count(JOB_NOTIFY_FAILED), 0);
    const QByteArray kept = quibtest::readFile(iso);
    // The stop comes at 10 percent or later, so something has been written, but the read must not
    // have reached the end. What was kept has to be an exact prefix of the disc, with no gap or
    // filler.
    EXPECT_GT(kept.size(), 0);
    EXPECT_LT(kept.size(), data.size());
    EXPECT_TRUE(kept == data.left(kept.size()));
    // The job may still count as running for a moment after its end note, so this polls instead of
    // checking once.
    EXPECT_TRUE(Recorder::WaitUntil([&] { return !s.job->IsRunning(); }, 10000));
    EXPECT_TRUE(ProcessesOf(toolPath()).isEmpty());
}

// Burns an image with verification switched on, once cleanly and once with a corrupted byte. The
// verify result is -1 when disc and file agree, otherwise the number of the sector that differs.
TEST(VerifyAfterBurn, AnImageBurnIsComparedWithItsFile)
{
    RUN_AS_CHILD();
    const QString image = WorkFile(QStringLiteral("image.iso"));
    const QByteArray data = MakeBytes(1500 * 2048, 4);
    quibtest::writeFile(image, data);
    struct Case {
        const char* fault;
        int endCode;
        int result;  // JOB_NOTIFY_VERIFY_RESULT
    };
    // Byte 2000000 falls in sector 2000000 / 2048 = 976, within the 1500 sectors of the image. The
    // integer division gives the same number that the tool message check below looks for.
    const Case cases[] = {
        {"", JOB_NOTIFY_FINISHED, -1},
        {"fault=corrupt@2000000\n", JOB_NOTIFY_FAILED, 2000000 / 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        WriteDrives(driveIni(QStringLiteral("media=DVD+R\nstate=blank\n") + QLatin1String(c.fault)));
        DiscSession s;
        ASSERT_EQ(s.found, 1);
        EXPECT_EQ(s.job->SetVerify(1), 1);
        ASSERT_EQ(s.job->StartBurner(QStringLiteral("V"), image, 5, 0), 1);
        ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
        const Recorder& r = s.recorder;
        EXPECT_EQ(r.endCode, c.endCode) << s.job->GetToolMessage().toStdString();
        EXPECT_EQ(r.Count(JOB_NOTIFY_VERIFY_START), 1);
        ASSERT_FALSE(r.Values(JOB_NOTIFY_VERIFY_PERCENT).isEmpty());
        // Comparing the whole list also proves that the result was sent exactly once.
        EXPECT_EQ(r.Values(JOB_NOTIFY_VERIFY_RESULT), QVector<int>({c.result}));
        if (c.endCode == JOB_NOTIFY_FAILED) {
            EXPECT_EQ(r.endValue, JOB_ERROR_VERIFY);
            EXPECT_TRUE(s.job->GetToolMessage().contains(QStringLiteral("sector 976")))
                << s.job->GetToolMessage().toStdString();
        } else {
            EXPECT_EQ(r.Values(JOB_NOTIFY_VERIFY_PERCENT).last(), 100);
        }
        // The verify comes after the burn's fixation, and nothing after the result but the end.
        int fixated = -1, started = -1, result = -1;
        // Records the position of each note in the order received, so the sequence of the phases
        // can be compared and not just their presence.
        for (int i = 0; i < r.notes.size(); ++i) {
            if (r.notes[i].code == JOB_NOTIFY_FIXATING && r.notes[i].value == 1)
                fixated = i;
            if (r.notes[i].code == JOB_NOTIFY_VERIFY_START)
                started = i;
            if (r.notes[i].code == JOB_NOTIFY_VERIFY_RESULT)
                result = i;
        }
        EXPECT_LT(fixated, started);
        // The last note is the end note, so the result has to sit right before it: with 40 notes,
        // the result is at index 38 and the end at 39.
        EXPECT_EQ(result, r.notes.size() - 2);
        EXPECT_TRUE(ProcessesOf(toolPath()).isEmpty());
    }
}

// A folder burn has no image file to compare the disc with, so a checksum of the stream stands in.
// A checksum shows that something differs but not where, which is why a mismatch gives -2 here and
// not a sector number.
TEST(VerifyAfterBurn, AStreamedBurnIsComparedWithTheStreamsChecksum)
{
    RUN_AS_CHILD();
    const QString folder = WorkFile(QStringLiteral("folder"));
    QDir().mkpath(folder + QStringLiteral("/sub"));
    quibtest::writeFile(folder + QStringLiteral("/a.bin"), MakeBytes(900 * 1024, 5));
    quibtest::writeFile(folder + QStringLiteral("/sub/b.txt"), "text");
    for (bool corrupt : {false, true}) {
        SCOPED_TRACE(corrupt ? "corrupt" : "good");
        // Removes what the previous round burned, so the second round cannot be judged by old
        // content.
        QFile::remove(WorkFile(QStringLiteral("disc.bin")));
        // Offset 300000 is well inside the burned data, since a.bin alone has 900 * 1024 = 921600
        // bytes.
        WriteDrives(driveIni(QStringLiteral("media=DVD+R\nstate=blank\n")
                             + (corrupt ? QStringLiteral("fault=corrupt@300000\n") : QString())));
        DiscSession s;
        ASSERT_EQ(s.found, 1);
        s.job->SetVerify(1);
        ASSERT_EQ(s.job->StartBurnerFolder(QStringLiteral("V"), folder, QStringLiteral("VERIFY"), 6, 0),
                  1);
        ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
        const Recorder& r = s.recorder;
        EXPECT_EQ(r.endCode, corrupt ? JOB_NOTIFY_FAILED : JOB_NOTIFY_FINISHED)
            << s.job->GetToolMessage().toStdString();
        EXPECT_EQ(r.Count(JOB_NOTIFY_VERIFY_START), 1);
        EXPECT_EQ(r.Values(JOB_NOTIFY_VERIFY_RESULT), QVector<int>({corrupt ? -2 : -1}));
        if (corrupt) {
            EXPECT_EQ(r.endValue, JOB_ERROR_VERIFY);
        }
        EXPECT_TRUE(ProcessesOf(toolPath()).isEmpty());
    }
}

// Stops the job in its second phase. The burn is already done by then, so the disc must stay
// complete while the job still ends as a user stop.
TEST(VerifyAfterBurn, AStopWhileVerifyingEndsWithUserStop)
{
    RUN_AS_CHILD();
    const QString image = WorkFile(QStringLiteral("image.iso"));
    quibtest::writeFile(image, MakeBytes(2000 * 2048, 6));
    WriteDrives(driveIni(QStringLiteral("media=DVD+R\nstate=blank\nrate=8000\n")));
    DiscSession s;
    ASSERT_EQ(s.found, 1);
    s.job->SetVerify(1);
    s.recorder.onNote = [&](const Note& note) {
        // Waits for verify progress and not for burn progress; reacting to JOB_NOTIFY_PERCENT
        // would stop the burn itself.
        if (note.code == JOB_NOTIFY_VERIFY_PERCENT && note.value >= 10)
            s.job->StopBurner();
    };
    ASSERT_EQ(s.job->StartBurner(QStringLiteral("V"), image, 8, 0), 1);
    ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
    EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_USER_STOP)
        << s.recorder.endValue << " " << s.job->GetToolMessage().toStdString();
    // An interrupted comparison has no outcome to report, neither a match nor a mismatch.
    EXPECT_EQ(s.recorder.Count(JOB_NOTIFY_VERIFY_RESULT), 0);
    EXPECT_EQ(DriveValue(QStringLiteral("V"), QStringLiteral("state")), QStringLiteral("complete"));
    EXPECT_TRUE(Recorder::WaitUntil([&] { return !s.job->IsRunning(); }, 10000));
    EXPECT_TRUE(ProcessesOf(toolPath()).isEmpty());
}

// The verify setting is on, yet an audio burn must finish without starting a verify and without
// treating that as an error.
TEST(VerifyAfterBurn, AudioCDsAreNotVerified)
{
    RUN_AS_CHILD();
    const QString wave = WorkFile(QStringLiteral("a.wav"));
    quibtest::writeFile(wave, MakeWave(44100, 7));
    WriteDrives(driveIni(QStringLiteral("media=CD-R\nstate=blank\n")));
    DiscSession s;
    ASSERT_EQ(s.found, 1);
    s.job->SetVerify(1);
    ASSERT_EQ(s.job->StartBurnCD(QStringLiteral("V"), {wave}, 9, 0), 1);
    ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
    EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FINISHED) << s.job->GetToolMessage().toStdString();
    EXPECT_EQ(s.recorder.Count(JOB_NOTIFY_VERIFY_START), 0);
}

namespace {

// Source drive S (a pressed DVD-ROM with `data`) and target drive W (a blank DVD+R).
QString twoDrives()
{
    // The two sections need different addresses to be found as two drives. Each has its own
    // content file, so source and copy can be compared afterwards.
    return QStringLiteral("[S]\nvendor=QUIB\nproduct=SOURCE\naddress=1,0,0\nwrites=DVD+R\n"
                          "media=DVD-ROM\ncontent=source.bin\n"
                          "[W]\nvendor=QUIB\nproduct=TARGET\naddress=1,1,0\nwrites=DVD+R\n"
                          "media=DVD+R\nstate=blank\ncontent=target.bin\n");
}

} // namespace

// With separate drives the data goes straight from one to the other: no blank disc is asked for
// and no disccopy_ file is left in the temporary folder. The second half reuses the drives with a
// fault on the source.
TEST(CopyDisc, TwoDrivesCopyOnTheFly)
{
    RUN_AS_CHILD();
    const QByteArray data = MakeBytes(1800 * 2048, 8);
    quibtest::writeFile(WorkFile(QStringLiteral("source.bin")), data);
    WriteDrives(twoDrives());
    DiscSession s;
    ASSERT_EQ(s.found, 2);
    s.job->SetVerify(1);
    ASSERT_EQ(s.job->StartCopyDisc(QStringLiteral("S"), QStringLiteral("W"), 4), 1);
    ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
    EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FINISHED) << s.job->GetToolMessage().toStdString();
    EXPECT_TRUE(quibtest::readFile(WorkFile(QStringLiteral("target.bin"))) == data);
    EXPECT_EQ(DriveValue(QStringLiteral("W"), QStringLiteral("state")), QStringLiteral("complete"));
    EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_VERIFY_RESULT), QVector<int>({-1}));
    EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_PERCENT).last(), 100);
    EXPECT_EQ(s.recorder.Count(JOB_NOTIFY_INSERT_BLANK), 0);
    EXPECT_EQ(s.job->GetISOSize(), data.size());
    // No temporary image is made.
    EXPECT_TRUE(QDir(QDir::tempPath()).entryList({QStringLiteral("disccopy_*")}, QDir::Files).isEmpty());
    EXPECT_TRUE(ProcessesOf(toolPath()).isEmpty());

    // A source that cannot be read fails the copy with the read error.
    ChangeDrive(QStringLiteral("S"), QStringLiteral("fault"), QStringLiteral("read-error@10000"));
    // The first copy left W complete, so it is made blank again; otherwise the target could be the
    // reason for the failure instead of the source.
    ChangeDrive(QStringLiteral("W"), QStringLiteral("state"), QStringLiteral("blank"));
    // A new session scans the changed drives and starts with an empty recorder, so notes of the
    // first copy cannot mix in.
    DiscSession again;
    ASSERT_EQ(again.job->StartCopyDisc(QStringLiteral("S"), QStringLiteral("W"), 4), 1);
    ASSERT_TRUE(again.recorder.WaitForEnd(kEndTimeoutMs));
    EXPECT_EQ(again.recorder.endCode, JOB_NOTIFY_FAILED);
    EXPECT_EQ(again.recorder.endValue, JOB_ERROR_READ) << again.job->GetToolMessage().toStdString();
    EXPECT_TRUE(ProcessesOf(toolPath()).isEmpty());
}

// Source and target are the same drive, so the disc is first read into a temporary image, then the
// job asks for a blank disc and burns the image. Answer 1 goes on with the burn, 0 declines it;
// the temporary image must be gone either way.
TEST(CopyDisc, OneDriveAsksForTheBlankDiscBetweenReadAndBurn)
{
    RUN_AS_CHILD();
    const QByteArray data = MakeBytes(1200 * 2048, 9);
    quibtest::writeFile(WorkFile(QStringLiteral("source.bin")), data);
    for (int answer : {1, 0}) {
        SCOPED_TRACE(answer);
        // Also undoes the disc swap that the handler made in the previous round, so each round
        // starts with the source disc in the drive.
        WriteDrives(QStringLiteral("[S]\nvendor=QUIB\nproduct=BOTH\naddress=1,0,0\nwrites=DVD+R\n"
                                   "media=DVD-ROM\ncontent=source.bin\n"));
        DiscSession s;
        ASSERT_EQ(s.found, 1);
        QStringList temporary;
        // The temporary image has to be examined in here, while the job waits for its answer,
        // because it is deleted by the end of the job. Its name is kept for the check after the
        // end.
        s.recorder.onNote = [&](const Note& note) {
            if (note.code != JOB_NOTIFY_INSERT_BLANK)
                return;
            temporary = QDir(QDir::tempPath())
                            .entryList({QStringLiteral("disccopy_*.iso")}, QDir::Files);
            // Created owner-only, holding the source disc.
            const QString made = QDir::tempPath() + QStringLiteral("/") + temporary.value(0);
            // In Qt's permission flags the last two hex digits are group (0x0070) and others
            // (0x0007), so the mask must leave nothing set.
            EXPECT_EQ(QFileInfo(made).permissions() & 0x0077, QFileDevice::Permissions());
            EXPECT_TRUE(quibtest::readFile(made) == data);
            // The user swaps the disc and says so.
            ChangeDrive(QStringLiteral("S"), QStringLiteral("media"), QStringLiteral("DVD+R"));
            ChangeDrive(QStringLiteral("S"), QStringLiteral("state"), QStringLiteral("blank"));
            // The new disc gets its own content file, so the burn does not overwrite source.bin,
            // which the next round reads again.
            ChangeDrive(QStringLiteral("S"), QStringLiteral("content"), QStringLiteral("copy.bin"));
            s.job->SetNotifyResult(answer);
        };
        ASSERT_EQ(s.job->StartCopyDisc(QStringLiteral("S"), QStringLiteral("S"), 3), 1);
        ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
        EXPECT_EQ(s.recorder.Count(JOB_NOTIFY_INSERT_BLANK), 1)
            << s.recorder.endValue << " " << s.job->GetToolMessage().toStdString();
        // The answer is set while the handler runs, so this note must be sent in a way that waits
        // for the handler, not posted.
        EXPECT_FALSE(s.recorder.SentAsPost(JOB_NOTIFY_INSERT_BLANK));
        ASSERT_EQ(temporary.size(), 1);
        const QFileInfo image(QDir::tempPath() + QStringLiteral("/") + temporary.first());
        EXPECT_FALSE(image.exists());  // deleted at the end
        if (answer) {
            EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FINISHED)
                << s.job->GetToolMessage().toStdString();
            EXPECT_TRUE(quibtest::readFile(WorkFile(QStringLiteral("copy.bin"))) == data);
        } else {
            EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FAILED);
            // Declining ends the job as failed but with no error code, which sets it apart from a
            // read or verify failure. The disc is still blank, so nothing was burned.
            EXPECT_EQ(s.recorder.endValue, JOB_ERROR_NONE);
            EXPECT_EQ(DriveValue(QStringLiteral("S"), QStringLiteral("state")),
                      QStringLiteral("blank"));
        }
        EXPECT_TRUE(ProcessesOf(toolPath()).isEmpty());
        QFile::remove(WorkFile(QStringLiteral("copy.bin")));
    }
}
