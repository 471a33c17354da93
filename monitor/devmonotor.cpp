#include "monitor/devmonotor.h"

#include "core/toolrun.h"
#include "core/trace.h"
#include "core/utils.h"
#include "monitor/devmonitorlines.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>

namespace {

// A tool that ends sooner than this after its start is started again only this long after
// its previous start, so a tool that cannot keep running does not make the monitor spawn
// processes in a tight loop.
constexpr qint64 kMinRestartIntervalMs = 1000;

// How long the destructor waits for the killed tool to end.
constexpr int kKillWaitMs = 5000;

} // namespace

DevMonotor::DevMonotor()
    : running(0)
{
    // Connected once for the monitor's life, so that each event of a restarted tool reaches
    // its slot once.
    connect(&process, &QProcess::readyReadStandardOutput, this, &DevMonotor::on_tpStdoutReady);
    connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &DevMonotor::on_tpFinished);
    connect(&process, &QProcess::errorOccurred, this, &DevMonotor::on_tpError);
    // The tool's standard error is not looked at; dropping it keeps it from piling up.
    process.setStandardErrorFile(QProcess::nullDevice());

    restartTimer.setSingleShot(true);
    connect(&restartTimer, &QTimer::timeout, this, &DevMonotor::restartTool);
}

DevMonotor::~DevMonotor()
{
    Stop();
    process.disconnect(this);
    if (process.state() != QProcess::NotRunning)
        process.waitForFinished(kKillWaitMs);
}

QString DevMonotor::ToolPath()
{
#if defined(Q_OS_WIN)
    static const char toolName[] = "tavrel.exe";
#else
    static const char toolName[] = "tavrel";
#endif
    // Empty without an application directory: never a bare name looked up in PATH.
    return ApplicationToolPath(QLatin1String(toolName));
}

void DevMonotor::Start()
{
    running = 1;
    // Also while starting: a second start of the same process object would be refused.
    if (process.state() != QProcess::NotRunning) {
        QUIB_TRACE("%s", "");
        return;
    }
    restartTimer.stop();
    // A piece of the previous run's last line must not be joined to the next run's first.
    buffer.clear();
    runClock.start();
    // By absolute path with an argument list, with LC_ALL=C; the start's outcome comes through
    // the process's signals. A path that cannot be started (no application directory) is
    // reported as a tool that was not found.
    quib::ToolRun tool(process);
    if (!tool.Launch(ToolPath(), { QString::number(QCoreApplication::applicationPid()) },
                     QCoreApplication::applicationDirPath()))
        on_tpError(QProcess::FailedToStart);
}

void DevMonotor::Stop()
{
    running = 0;
    restartTimer.stop();
    if (process.state() != QProcess::NotRunning)
        process.kill();
}

void DevMonotor::on_tpStdoutReady()
{
    const QByteArray data = process.readAllStandardOutput();
    if (data.isEmpty() || running != 1)
        return;
    const QStringList lines = quib::monitor::takeToolLines(&buffer, data);
    QPointer<DevMonotor> alive(this);
    for (const QString& line : lines) {
        const auto event = quib::monitor::parseToolLine(line);
        if (!event)
            continue;
        emit Notify(event->device, event->arrive ? 1 : 0);
        // A receiver may have stopped or released the monitor.
        if (!alive || running != 1)
            return;
    }
}

void DevMonotor::on_tpFinished(int, QProcess::ExitStatus)
{
    if (running != 1)
        return;
    const qint64 ranMs = runClock.isValid() ? runClock.elapsed() : kMinRestartIntervalMs;
    // Started from the event loop rather than from inside the process's own finished signal.
    restartTimer.start(int(qMax<qint64>(0, kMinRestartIntervalMs - ranMs)));
}

void DevMonotor::on_tpError(QProcess::ProcessError errnum)
{
    if (running != 1)
        return;
    QUIB_TRACE("start monitor error:%s", quib::monitor::processErrorName(int(errnum)));
}

void DevMonotor::restartTool()
{
    if (running == 1)
        Start();
}
