// Jobs that read a disc, end to end with the real burning tool on virtual drives: saving a
// disc as an ISO image file. Each test runs in its own application folder (see jobharness.h).

#include "helpers/testsupport.h"
#include "jobs/jobharness.h"

#include <quibburnercdr/iburnerjob.h>
#include <quibburnercdr/idevicemanager.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>

using namespace jobtest;

namespace {

const int kEndTimeoutMs = 60000;

#define RUN_AS_CHILD()                                                                      \
    do {                                                                                    \
        if (RunAsChild(Tool::Real))                                                         \
            return;                                                                         \
    } while (0)

QString driveIni(const QString& keys)
{
    return QStringLiteral("[V]\nvendor=QUIB\nproduct=TEST WRITER\naddress=1,0,0\n"
                          "writes=CD-R,CD-RW,DVD-R,DVD-RW,DVD+R,DVD+RW,BD-R,BD-RE\n"
                          "content=disc.bin\n")
           + keys;
}

QString toolPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/cdrecord");
}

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
    EXPECT_EQ(s.job->GetISOSize(), data.size());
    const Recorder& r = s.recorder;
    ASSERT_FALSE(r.Values(JOB_NOTIFY_PERCENT).isEmpty());
    EXPECT_EQ(r.Values(JOB_NOTIFY_PERCENT).first(), 0);
    EXPECT_EQ(r.Values(JOB_NOTIFY_PERCENT).last(), 100);
    EXPECT_EQ(r.Values(JOB_NOTIFY_WRITTEN_KB).last(), data.size() / 1024);
    for (int command : r.commands)
        EXPECT_EQ(command, 7);
    EXPECT_EQ(DriveValue(QStringLiteral("V"), QStringLiteral("state")), QStringLiteral("complete"));
    EXPECT_TRUE(quibtest::readFile(WorkFile(QStringLiteral("disc.bin"))) == data);
    EXPECT_TRUE(ProcessesOf(toolPath()).isEmpty());
}

TEST(SaveDiscAsISO, DiscsThatCannotBeReadFailWithTheReadError)
{
    RUN_AS_CHILD();
    struct Case {
        const char* name;
        const char* keys;
        const char* message;  // in the tool message
    };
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
    s.recorder.onNote = [&](const Note& note) {
        if (note.code == JOB_NOTIFY_PERCENT && note.value >= 10)
            s.job->StopBurner();
    };
    const QString iso = WorkFile(QStringLiteral("partial.iso"));
    ASSERT_EQ(s.job->StartSaveDiscAsISO(QStringLiteral("V"), iso, 2), 1);
    ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
    EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_USER_STOP);
    EXPECT_EQ(s.recorder.Count(JOB_NOTIFY_FINISHED) + s.recorder.Count(JOB_NOTIFY_FAILED), 0);
    const QByteArray kept = quibtest::readFile(iso);
    EXPECT_GT(kept.size(), 0);
    EXPECT_LT(kept.size(), data.size());
    EXPECT_TRUE(kept == data.left(kept.size()));
    EXPECT_TRUE(Recorder::WaitUntil([&] { return !s.job->IsRunning(); }, 10000));
    EXPECT_TRUE(ProcessesOf(toolPath()).isEmpty());
}
