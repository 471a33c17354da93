// The monitor with tool processes: a scripted stand-in tool in an application directory of its
// own (driven through monitorprobe), and the real device-change tool beside the tests on
// virtual drives, whose trays are moved through the library's burner handle.
#include "core/trace.h"
#include "helpers/testsupport.h"
#include "monitortestsupport.h"

#include <quibburnercdr/idevicemanager.h>
#include <quibburnercdr/idevmonitor.h>
#include <quibburnercdr/imburner.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPair>
#include <QtCore/QProcess>

#include <memory>

#include <signal.h>

using namespace quibtest;

namespace {

constexpr int kWaitMs = 20000;

// One DVD writer holding a blank DVD+R, tray closed.
const char oneDrive[] =
    "[V]\n"
    "vendor=QUIB\nproduct=DVD WRITER\naddress=1,0,0\n"
    "writes=CD-R,DVD+R\nmedia=DVD+R\nstate=blank\ntray=closed\n";

QByteArray chunks(const QByteArrayList& pieces)
{
    QByteArrayList encoded;
    for (const QByteArray& piece : pieces)
        encoded.append(piece.toPercentEncoding());
    return encoded.join(' ');
}

QString toolName()
{
    return QStringLiteral("tavrel");
}

// ---------------------------------------------------------------------------------------------
// A stand-in tool: monitorprobe and the stand-in (as the tool) in an application directory.

class MonitorStandInTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        m_app.reset(new AppDir(path(QStringLiteral("app"))));
        ASSERT_TRUE(m_app->add(QStringLiteral("monitorprobe")));
        QDir().mkpath(path(QStringLiteral("tmp")));
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("QUIB_STANDIN_LOG"), path(QStringLiteral("starts.log")));
        m_env.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
    }
    void TearDown() override
    {
        if (m_probe.state() != QProcess::NotRunning) {
            m_probe.closeWriteChannel();
            if (!m_probe.waitForFinished(kWaitMs))
                m_probe.kill();
            m_probe.waitForFinished(kWaitMs);
        }
    }

    bool addStandIn()
    {
        const QString to = m_app->filePath(toolName());
        return QFile::copy(binDir() + QStringLiteral("/tavrelstandin"), to)
               && QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                | QFileDevice::ExeOwner);
    }
    void startProbe()
    {
        m_probe.setProcessEnvironment(m_env);
        m_probe.start(m_app->filePath(QStringLiteral("monitorprobe")), QStringList());
        ASSERT_TRUE(m_probe.waitForStarted(kWaitMs));
    }
    QStringList starts() const
    {
        return QString::fromLocal8Bit(readFile(path(QStringLiteral("starts.log"))))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QByteArray probeTrace() const
    {
        return readFile(path(QStringLiteral("tmp/") + QLatin1String(QUIB_LIBRARY_FILE_NAME)
                             + QLatin1String(".1.log")));
    }

    std::unique_ptr<AppDir> m_app;
    QProcessEnvironment m_env;
    QProcess m_probe;
};

TEST_F(MonitorStandInTest, ToolOutputBecomesNotifyInOrder)
{
    ASSERT_TRUE(addStandIn());
    m_env.insert(QStringLiteral("QUIB_STANDIN_CHUNKS"),
                 QString::fromLatin1(chunks({ "arrive E:\r\nremove E:\r\n",
                                              "12:00:01.250 remove G:", "\n",
                                              "\n\r\n", "no event here\n",
                                              "arr", "ive H:\r" })));
    startProbe();
    LineReader reader(&m_probe);
    const QStringList expected = { "notify E:|1", "notify E:|0", "notify G:|0", "notify H:|1" };
    EXPECT_EQ(reader.waitForLines(expected.size(), kWaitMs), expected);

    // One start, with the host's process identifier, in the application's directory.
    const QStringList runs = starts();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs.first(), QString::number(m_probe.processId()) + QLatin1Char('|')
                                + QFileInfo(m_app->filePath(toolName())).canonicalPath());
}

TEST_F(MonitorStandInTest, ToolThatEndsAtOnceIsRestartedWithoutSpinning)
{
    ASSERT_TRUE(addStandIn());
    m_env.insert(QStringLiteral("QUIB_STANDIN_CHUNKS"), QString::fromLatin1(chunks({ "arrive X\n" })));
    m_env.insert(QStringLiteral("QUIB_STANDIN_EXIT"), QStringLiteral("1"));
    QElapsedTimer clock;
    clock.start();
    startProbe();
    LineReader reader(&m_probe);
    // Each run prints one event and ends; the monitor keeps starting it, about once a second.
    EXPECT_EQ(reader.waitForLines(3, kWaitMs),
              QStringList({ "notify X|1", "notify X|1", "notify X|1" }));
    EXPECT_GE(clock.elapsed(), 1900);
    EXPECT_LE(starts().size(), 4);
}

TEST_F(MonitorStandInTest, UnfinishedLastLineOfAnEndedRunIsDropped)
{
    ASSERT_TRUE(addStandIn());
    // The first run ends in the middle of a line; the next ones print a whole line.
    m_env.insert(QStringLiteral("QUIB_STANDIN_CHUNKS"), QString::fromLatin1(chunks({ "arrive A" })));
    m_env.insert(QStringLiteral("QUIB_STANDIN_EXIT"), QStringLiteral("1"));
    m_env.insert(QStringLiteral("QUIB_STANDIN_LATER_CHUNKS"),
                 QString::fromLatin1(chunks({ "remove B\n" })));
    startProbe();
    LineReader reader(&m_probe);
    EXPECT_EQ(reader.waitForLines(1, kWaitMs), QStringList({ "notify B|0" }));
}

TEST_F(MonitorStandInTest, MissingToolIsTracedAndStartTriesAgain)
{
    m_env.insert(QStringLiteral("QUIB_STANDIN_CHUNKS"), QString::fromLatin1(chunks({ "arrive late\n" })));
    startProbe();
    EXPECT_TRUE(waitUntil(
        [&] {
            return probeTrace().contains(
                "in DevMonotor::on_tpError : ");
        },
        kWaitMs));
    EXPECT_TRUE(probeTrace().contains("start monitor error:### file not found, resource error"));
    EXPECT_TRUE(starts().isEmpty());

    // Not retried by itself; the next Start() finds the tool.
    ASSERT_TRUE(addStandIn());
    m_probe.write("start\n");
    LineReader reader(&m_probe);
    EXPECT_EQ(reader.waitForLines(1, kWaitMs), QStringList({ "notify late|1" }));
    EXPECT_EQ(starts().size(), 1);
}

// ---------------------------------------------------------------------------------------------
// The real tool, beside the tests, on a virtual drive of the test's own description.

class MonitorToolTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_TRUE(QFileInfo(binDir() + QLatin1Char('/') + toolName()).isExecutable())
            << "the device-change tool is not built";
        m_temp.reset(new ScopedTempPath(path()));
        m_drives.reset(new ScopedEnv("QUIB_VIRTUAL_DRIVES", QFile::encodeName(path("drives.ini"))));
        m_ready.reset(new ScopedEnv("QUIB_TAVREL_READY_FILE", QFile::encodeName(readyFile())));
        ASSERT_TRUE(writeFile(path("drives.ini"), oneDrive));
        m_monitor = IDevMonitor::Create();
        QObject::connect(m_monitor, &IDevMonitor::Notify, [this](const QString& device, int arrive) {
            m_events.append(qMakePair(device, arrive));
        });
    }
    void TearDown() override
    {
        IDevMonitor::Release(m_monitor);
        if (m_burner)
            ImBurner::Release(m_burner);
        IDeviceManager::Release(m_manager);
    }

    QString readyFile() const { return path(QStringLiteral("ready")); }
    // Starts the monitor and waits until its tool watches; the tool's process identifier.
    qint64 startAndWait()
    {
        m_monitor->Start();
        return waitForTool();
    }
    qint64 waitForTool()
    {
        waitUntil([&] { return readyPid(readyFile()) > 0; }, kWaitMs);
        return readyPid(readyFile());
    }
    bool openBurner()
    {
        m_manager = IDeviceManager::Create();
        if (m_manager->ScanBurners() != 1)
            return false;
        m_burner = m_manager->OpenBurner(QStringLiteral("V"));
        return m_burner != nullptr;
    }
    // Opens and closes the tray, waiting for each event; the events seen.
    QVector<QPair<QString, int>> ejectAndLoad()
    {
        const int before = m_events.size();
        EXPECT_EQ(m_burner->EjectDisc(0), 1);
        waitUntil([&] { return m_events.size() > before; }, kWaitMs);
        EXPECT_EQ(m_burner->CloseDoor(0), 1);
        waitUntil([&] { return m_events.size() > before + 1; }, kWaitMs);
        return m_events.mid(before);
    }
    QByteArray trace() const { return readFile(TraceFilePath()); }

    std::unique_ptr<ScopedTempPath> m_temp;
    std::unique_ptr<ScopedEnv> m_drives;
    std::unique_ptr<ScopedEnv> m_ready;
    IDevMonitor* m_monitor = nullptr;
    IDeviceManager* m_manager = nullptr;
    ImBurner* m_burner = nullptr;
    QVector<QPair<QString, int>> m_events;
};

const QVector<QPair<QString, int>> kEjectThenLoad = { { QStringLiteral("V"), 0 },
                                                      { QStringLiteral("V"), 1 } };

TEST_F(MonitorToolTest, EjectAndLoadThroughBurnerGiveRemoveThenArrive)
{
    ASSERT_TRUE(openBurner());
    ASSERT_GT(startAndWait(), 0);
    EXPECT_EQ(ejectAndLoad(), kEjectThenLoad);
}

TEST_F(MonitorToolTest, KilledToolIsRestartedAndHandledOnce)
{
    ASSERT_TRUE(openBurner());
    qint64 tool = startAndWait();
    ASSERT_GT(tool, 0);
    for (int kill = 1; kill <= 2; ++kill) {
        SCOPED_TRACE(kill);
        ASSERT_TRUE(QFile::remove(readyFile()));
        ASSERT_EQ(::kill(pid_t(tool), SIGKILL), 0);
        const qint64 next = waitForTool();
        ASSERT_GT(next, 0);
        EXPECT_NE(next, tool);
        EXPECT_TRUE(processEnded(tool));
        tool = next;
        // Each end of the tool reaches the handlers once: one error trace per crash, and no
        // second start that would find the tool running.
        EXPECT_EQ(trace().count("start monitor error:Crashed"), kill);
        EXPECT_FALSE(trace().contains("in DevMonotor::Start : "));
    }
    EXPECT_EQ(ejectAndLoad(), kEjectThenLoad);
}

TEST_F(MonitorToolTest, StartWhileRunningOnlyTraces)
{
    const qint64 tool = startAndWait();
    ASSERT_GT(tool, 0);
    ASSERT_TRUE(QFile::remove(readyFile()));
    m_monitor->Start();
    EXPECT_TRUE(trace().contains("in DevMonotor::Start : "));
    waitUntil([] { return false; }, 500);
    EXPECT_FALSE(processEnded(tool));
    EXPECT_FALSE(QFileInfo::exists(readyFile()));
}

TEST_F(MonitorToolTest, StopThenToolEndGivesNoRestartAndStartsAgainLater)
{
    ASSERT_TRUE(openBurner());
    const qint64 tool = startAndWait();
    ASSERT_GT(tool, 0);
    ASSERT_TRUE(QFile::remove(readyFile()));
    m_monitor->Stop();
    EXPECT_TRUE(waitUntil([&] { return processEnded(tool); }, kWaitMs));
    // Long enough for a restart, also a delayed one, to show.
    waitUntil([] { return false; }, 1500);
    EXPECT_FALSE(QFileInfo::exists(readyFile()));
    EXPECT_FALSE(trace().contains("start monitor error"));

    // Changes while stopped are not reported.
    EXPECT_EQ(m_burner->EjectDisc(0), 1);
    EXPECT_EQ(m_burner->CloseDoor(0), 1);
    waitUntil([] { return false; }, 300);
    EXPECT_TRUE(m_events.isEmpty());

    ASSERT_GT(startAndWait(), 0);
    EXPECT_EQ(ejectAndLoad(), kEjectThenLoad);
}

TEST_F(MonitorToolTest, ToolEndsWhenItsHostProcessEnds)
{
    QProcess host;
    host.start(binDir() + QStringLiteral("/monitorprobe"), QStringList());
    ASSERT_TRUE(host.waitForStarted(kWaitMs));
    const qint64 tool = waitForTool();
    ASSERT_GT(tool, 0);
    EXPECT_FALSE(processEnded(tool));
    host.kill();  // no chance to stop its monitor
    ASSERT_TRUE(host.waitForFinished(kWaitMs));
    EXPECT_TRUE(waitUntil([&] { return processEnded(tool); }, kWaitMs));
}

} // namespace
