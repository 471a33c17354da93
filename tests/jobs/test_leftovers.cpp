// What an application leaves when it dies during a job: shared images in /dev/shm and the
// temporary files of its jobs. The tools that outlive the application remove the shared image
// they were attached to; what is left after that (a share only the dead application held, the
// temporary files) goes at the next job start of the same user, unless test.ini keeps it.
// Each test runs in its own application folder (see jobharness.h), its temporary directory
// inside the work folder.

#include "helpers/testsupport.h"
#include "jobs/jobharness.h"
#include "morvane/morvanetestsupport.h"

#include <quibburnercdr/iburnerjob.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>

#include <csignal>

#include <sys/types.h>
#include <unistd.h>

using namespace jobtest;
using morvanetest::fixtureIso;

namespace {

const int kDeadlineMs = 20000;

// The build's folder of programs (the child runs from a copy of the application folder).
QString buildBinDir()
{
    return QFileInfo(QString::fromLocal8Bit(qgetenv("QUIB_REAL_CDRECORD"))).absolutePath();
}

// Hard-links (or copies) the build's program `name` into the application folder.
QString addToAppDir(const QString& name)
{
    const QString to = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
    if (!QFileInfo::exists(to)) {
        const QString from = buildBinDir() + QLatin1Char('/') + name;
        if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
            EXPECT_TRUE(QFile::copy(from, to)) << qPrintable(from);
        }
    }
    return to;
}

QString appTool(const char* name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
}

bool shareExists(const QString& name)
{
    return QFileInfo::exists(QStringLiteral("/dev/shm/") + name);
}

// The temporary files of jobs in the work folder's temporary directory.
QStringList tempFiles()
{
    return QDir(WorkFile(QStringLiteral("tmp")))
        .entryList({QStringLiteral("burn*.txt"), QStringLiteral("burnbd*.xml"),
                    QStringLiteral("audiocdtext_*.dat")},
                   QDir::Files | QDir::Hidden);
}

// A process id that no process has now: one of a program that ran and was reaped.
qint64 endedProcessId()
{
    QProcess process;
    process.start(QStringLiteral("/bin/true"), {});
    EXPECT_TRUE(process.waitForStarted(10000));
    const qint64 pid = process.processId();
    EXPECT_TRUE(process.waitForFinished(10000));
    return pid;
}

QString tempName(const char* prefix, qint64 pid, int random, const char* extension)
{
    return QStringLiteral("%1%2%3.%4")
        .arg(QLatin1String(prefix))
        .arg(pid)
        .arg(random, 6, 10, QLatin1Char('0'))
        .arg(QLatin1String(extension));
}

// Writes `data` to `path`, making its folder first.
bool put(const QString& path, const QByteArray& data)
{
    return QDir().mkpath(QFileInfo(path).absolutePath()) && quibtest::writeFile(path, data);
}

void writeTestIni(const QByteArray& text)
{
    EXPECT_TRUE(quibtest::writeFile(
        QCoreApplication::applicationDirPath() + QStringLiteral("/test.ini"), text));
}

// Starts an operation that fails at once, for the leftover sweep of the job's start.
void runNextJob()
{
    Session s(false);
    s.job->StartConvertISOFile(WorkFile(QStringLiteral("next.iso")),
                               WorkFile(QStringLiteral("none.nrg")), 1, 0);
    EXPECT_TRUE(Recorder::WaitUntil([&] { return !s.job->IsRunning(); }, kDeadlineMs));
}

// A share created by a helper process that holds it; dead once kill() is called.
class ShareHolder
{
public:
    explicit ShareHolder(const QString& name)
    {
        m_process.start(
            addToAppDir(QStringLiteral("sharvexpeer")),
            {QStringLiteral("hold"), name, QStringLiteral("--create"), QStringLiteral("65536")});
        m_ready = m_process.waitForStarted(10000) && waitForReady();
    }
    ~ShareHolder() { kill(); }
    bool ready() const { return m_ready; }
    void kill()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

private:
    bool waitForReady()
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_process.readAllStandardOutput().contains("ready")) {
            if (timer.elapsed() > kDeadlineMs || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(100);
        }
        return true;
    }

    QProcess m_process;
    bool m_ready = false;
};

QString randomShareName(const char* prefix)
{
    return QStringLiteral("%1%2.txt.xxx_mem")
        .arg(QLatin1String(prefix))
        .arg(QRandomGenerator::global()->bounded(0x7fffffffU));
}

} // namespace

TEST(Leftovers, AJobStartRemovesOnlyWhatEndedProcessesLeft)
{
    if (RunAsChild(Tool::Real))
        return;
    const QString tmp = WorkFile(QStringLiteral("tmp"));
    const qint64 ended = endedProcessId();
    QProcess living;
    living.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(living.waitForStarted(10000));

    struct File {
        QString name;
        bool removed;
    };
    const QVector<File> files = {
        {tempName("burn", ended, 1, "txt"), true},
        {tempName("burnbd", ended, 2, "xml"), true},
        {tempName("audiocdtext_", ended, 3, "dat"), true},
        {tempName("burn", QCoreApplication::applicationPid(), 4, "txt"), false},
        {tempName("burnbd", living.processId(), 5, "xml"), false},
        {QStringLiteral("burn16807.txt"), false},   // no creator recorded
        {tempName("burn", ended, 6, "iso"), false}, // not a kind of the jobs
        {QStringLiteral("burnx%1123456.txt").arg(ended), false},
    };
    for (const File& file : files)
        ASSERT_TRUE(quibtest::writeFile(tmp + QLatin1Char('/') + file.name, "x"));
    // A link and a folder under a dead creator's name stay, and so does what the link names.
    const QString target = WorkFile(QStringLiteral("precious"));
    ASSERT_TRUE(quibtest::writeFile(target, "keep"));
    const QString link = tmp + QLatin1Char('/') + tempName("burn", ended, 7, "txt");
    ASSERT_TRUE(QFile::link(target, link));
    const QString folder = tmp + QLatin1Char('/') + tempName("burnbd", ended, 8, "xml");
    ASSERT_TRUE(QDir().mkpath(folder));

    // Shares: one whose holder died, one whose holder lives, one of another name pattern.
    const QString dead = randomShareName("burn");
    const QString held = randomShareName("burn");
    const QString foreign = randomShareName("other");
    ShareHolder deadHolder(dead);
    ShareHolder liveHolder(held);
    ShareHolder foreignHolder(foreign);
    ASSERT_TRUE(deadHolder.ready() && liveHolder.ready() && foreignHolder.ready());
    deadHolder.kill();
    foreignHolder.kill();

    runNextJob();
    for (const File& file : files) {
        SCOPED_TRACE(file.name.toStdString());
        EXPECT_EQ(QFileInfo::exists(tmp + QLatin1Char('/') + file.name), !file.removed);
    }
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(quibtest::readFile(target), QByteArray("keep"));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_FALSE(shareExists(dead));
    EXPECT_TRUE(shareExists(held));
    EXPECT_TRUE(shareExists(foreign));
    QFile::remove(QStringLiteral("/dev/shm/") + foreign);

    // test.ini keeps the kinds it names, of dead processes too.
    writeTestIni("[del]\nmkisodirfile=0\nbsisoxml=0\naudiocdtext=0\n");
    const QString kept = tempName("burn", ended, 9, "txt");
    ASSERT_TRUE(quibtest::writeFile(tmp + QLatin1Char('/') + kept, "x"));
    runNextJob();
    EXPECT_TRUE(QFileInfo::exists(tmp + QLatin1Char('/') + kept));
    living.kill();
    living.waitForFinished(10000);
}

TEST(Leftovers, AKilledApplicationLeavesNothingBehind)
{
    if (RunAsChild(Tool::Real))
        return;
    if (!RealToolBurns())
        GTEST_SKIP() << "the burning tool does not burn yet";
    const QString app = addToAppDir(QStringLiteral("quibburn"));
    // Long enough at 400 kB/s that the burn is still running when the application is killed.
    const QString folder = WorkFile(QStringLiteral("folder"));
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(put(folder + QStringLiteral("/file%1.bin").arg(i), MakeBytes(1 << 20, i)));
    const QString bd = WorkFile(QStringLiteral("bd"));
    ASSERT_TRUE(put(bd + QStringLiteral("/BDMV/index.bdmv"), MakeBytes(278, 1)));
    ASSERT_TRUE(put(bd + QStringLiteral("/BDMV/STREAM/00000.m2ts"), MakeBytes(6 << 20, 2)));
    ASSERT_TRUE(QDir().mkpath(bd + QStringLiteral("/BDMV/PLAYLIST")));
    ASSERT_TRUE(QDir().mkpath(bd + QStringLiteral("/BDMV/CLIPINF")));
    ASSERT_TRUE(QDir().mkpath(bd + QStringLiteral("/CERTIFICATE")));
    // An image decoded while it burns, as every format other than ISO: the fixture's volume
    // descriptors and plenty of data behind them, as 2048-byte sectors.
    ASSERT_FALSE(fixtureIso().isEmpty()) << "xorriso is missing or failed";
    ASSERT_TRUE(put(WorkFile(QStringLiteral("image.bin")),
                    fixtureIso().left(17 * 2048) + MakeBytes(6 << 20, 3)));
    // An ISO image file is burned without stop lines: the tool must still end when its
    // application is gone, long before the 40 s this image takes.
    ASSERT_TRUE(put(WorkFile(QStringLiteral("image.iso")),
                    fixtureIso().left(17 * 2048) + MakeBytes(16 << 20, 6)));
    const QString waves = WorkFile(QStringLiteral("a.wav"));
    ASSERT_TRUE(quibtest::writeFile(waves, MakeWave(44100 * 20, 4)));

    struct Case {
        const char* name;
        QStringList arguments;
        const char* media; // of the virtual drive
        const char* state;
        int signal;
        bool atQuestion; // killed while the job asks (before the burn)
        bool noShare;    // a burn of files: no shared image
    };
    // clang-format off
    const Case cases[] = {
        {"folder burn, SIGKILL", {QStringLiteral("burn-folder"), QStringLiteral("V"), folder, QStringLiteral("--yes")},
         "DVD+R", "blank", SIGKILL, false, false},
        {"Blu-ray burn, SIGTERM", {QStringLiteral("burn-bd"), QStringLiteral("V"), bd, QStringLiteral("--yes")},
         "BD-R", "blank", SIGTERM, false, false},
        {"streamed image burn, SIGKILL",
         {QStringLiteral("burn"), QStringLiteral("V"), WorkFile(QStringLiteral("image.bin")), QStringLiteral("--yes")},
         "DVD+R", "blank", SIGKILL, false, false},
        {"ISO image burn, SIGKILL",
         {QStringLiteral("burn"), QStringLiteral("V"), WorkFile(QStringLiteral("image.iso")), QStringLiteral("--yes")},
         "DVD+R", "blank", SIGKILL, false, true},
        {"audio burn with CD-TEXT, SIGKILL",
         {QStringLiteral("audio"), QStringLiteral("V"), waves, QStringLiteral("--album"), QStringLiteral("Album"),
          QStringLiteral("--yes")},
         "CD-R", "blank", SIGKILL, false, true},
        // Only the application is attached to the share then: the next start reclaims it.
        {"streamed image burn at the erase question, SIGKILL",
         {QStringLiteral("burn"), QStringLiteral("V"), WorkFile(QStringLiteral("image.bin"))}, "DVD+RW", "complete",
         SIGKILL, true, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(WorkFile(QStringLiteral("disc.bin")));
        if (!c.atQuestion)
            ASSERT_TRUE(quibtest::writeFile(WorkFile(QStringLiteral("disc.bin")), QByteArray()));
        else
            ASSERT_TRUE(
                quibtest::writeFile(WorkFile(QStringLiteral("disc.bin")), MakeBytes(1 << 20, 5)));
        WriteDrives(
            QStringLiteral(
                "[V]\nvendor=QUIB\nproduct=TEST WRITER\naddress=1,0,0\n"
                "writes=CD-R,DVD+R,DVD+RW,BD-R\nmedia=%1\nstate=%2\ncontent=disc.bin\nrate=400\n")
                .arg(QLatin1String(c.media), QLatin1String(c.state)));
        QProcess victim;
        victim.setProcessChannelMode(QProcess::MergedChannels);
        victim.start(app, c.arguments);
        ASSERT_TRUE(victim.waitForStarted(10000));

        // The moment: the question is on the screen, or the burning tool writes the disc.
        QByteArray output;
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            victim.waitForReadyRead(50);
            output += victim.readAll();
            if (c.atQuestion && output.contains("[y/N]"))
                break;
            if (!c.atQuestion && !ProcessesOf(appTool("cdrecord")).isEmpty() &&
                QFileInfo(WorkFile(QStringLiteral("disc.bin"))).size() > 0)
                break;
            ASSERT_LT(timer.elapsed(), kDeadlineMs) << output.constData();
            ASSERT_EQ(victim.state(), QProcess::Running) << output.constData();
        }
        // The share the application has mapped.
        QString share;
        for (const QByteArray& line :
             quibtest::readFile(QStringLiteral("/proc/%1/maps").arg(victim.processId()))
                 .split('\n')) {
            const int at = line.indexOf("/dev/shm/burn");
            if (share.isEmpty() && at >= 0 && line.endsWith(".txt.xxx_mem"))
                share = QString::fromLocal8Bit(line.mid(at + 9));
        }
        ASSERT_FALSE(share.isEmpty() && !c.noShare) << output.constData();
        const QStringList leftBefore = tempFiles();
        ::kill(pid_t(victim.processId()), c.signal);
        ASSERT_TRUE(victim.waitForFinished(kDeadlineMs));
        output += victim.readAll();
        if (c.signal == SIGTERM) {
            // The example application stops the job as on Ctrl-C (143: by SIGTERM).
            EXPECT_EQ(victim.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(victim.exitCode(), 143) << output.constData();
        } else {
            EXPECT_EQ(victim.exitStatus(), QProcess::CrashExit);
        }

        // The tools end on their own once the application is gone.
        EXPECT_TRUE(Recorder::WaitUntil(
            [] {
                return ProcessesOf(appTool("cdrecord")).isEmpty() &&
                       ProcessesOf(appTool("mkisofs")).isEmpty() &&
                       ProcessesOf(appTool("Bluvist")).isEmpty();
            },
            kDeadlineMs));
        if (!share.isEmpty() && !c.atQuestion) {
            EXPECT_FALSE(shareExists(share))
                << "the tool that outlived the application removes the share";
        }
        // The next job start takes the rest.
        runNextJob();
        EXPECT_EQ(tempFiles(), QStringList())
            << "before the next start: " << leftBefore.join(QLatin1Char(' ')).toStdString();
        if (!share.isEmpty()) {
            EXPECT_FALSE(shareExists(share));
        }
    }
}
