/*
 * Drives one external tool through the caller's QProcess and measures its limits with a clock.
 * Launch() sets the folder and environment and starts tool and clock; Start() also waits until the
 * tool runs, then restarts the clock. A caller can then alternate Pass(), which waits briefly and
 * notes when the output last changed, with OverLimit(), which compares those times with the
 * limits. End() stops a tool that still runs, and the static helpers cut its text into lines.
 */
#include "core/toolrun.h"

#include "core/trace.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>

namespace quib {

int ToolLimitMs(const char* key, int defaultMs)
{
    bool ok = false;
    // `ok` stays false for text that is no number; zero and negative values also give the default,
    // so test.ini cannot switch a limit off here.
    const int value = ReadTestIniValue(QStringLiteral("limits"), QLatin1String(key), defaultMs)
                          .toInt(&ok);
    return ok && value > 0 ? value : defaultMs;
}

ToolRun::ToolRun(QProcess& process)
    : m_process(process)
    , m_lastOutputMs(0)
    , m_seenBytes(0)
    , m_runMs(0)
    , m_quietMs(0)
{
}

void ToolRun::SetLimits(int runMs, int quietMs)
{
    m_runMs = runMs > 0 ? runMs : 0;
    m_quietMs = quietMs > 0 ? quietMs : 0;
}

bool ToolRun::Launch(const QString& program, const QStringList& arguments,
                     const QString& workingDirectory)
{
    // Never a bare name: the system would look it up in PATH.
    if (program.isEmpty() || QDir::isRelativePath(program))
        return false;
    m_process.setWorkingDirectory(workingDirectory);
    // setProcessEnvironment replaces the inherited environment as a whole, so this starts from the
    // system's own and sets only LC_ALL.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    m_process.setProcessEnvironment(environment);
    m_process.start(program, arguments, QIODevice::ReadWrite);
    m_clock.start();
    m_lastOutputMs = 0;
    m_seenBytes = 0;
    return true;
}

bool ToolRun::Start(const QString& program, const QStringList& arguments,
                    const QString& workingDirectory, int startMs)
{
    if (!Launch(program, arguments, workingDirectory))
        return false;
    if (!m_process.waitForStarted(startMs))
        return false;
    // The limits count from the moment the tool runs.
    m_clock.restart();
    return true;
}

bool ToolRun::Pass(int passMs)
{
    bool ended = m_process.state() == QProcess::NotRunning;
    if (!ended) {
        QElapsedTimer pass;
        pass.start();
        // A tool that prints is looked at at once; one that is silent gets the whole pass.
        if (!m_process.waitForReadyRead(passMs)) {
            // waitForReadyRead can return before its time is up, for example when the tool ends.
            // After 30 of 100 ms, 70 remain here; a negative rest must become 0, since
            // waitForFinished takes -1 as no time limit.
            const int left = passMs - static_cast<int>(pass.elapsed());
            m_process.waitForFinished(left > 0 ? left : 0);
        }
        // waitForFinished is false for a tool that already ended inside another wait.
        ended = m_process.state() == QProcess::NotRunning;
    }
    // Output read by the caller since the last pass also counts as a sign of life.
    const qint64 seen = m_process.bytesAvailable();
    if (seen != m_seenBytes) {
        m_seenBytes = seen;
        m_lastOutputMs = ElapsedMs();
    }
    return ended;
}

bool ToolRun::OverLimit() const
{
    if (!m_clock.isValid())
        return false;
    const qint64 elapsed = m_clock.elapsed();
    if (m_runMs > 0 && elapsed >= m_runMs)
        return true;
    // With a quiet limit of 5000 and the last output at 2000, this turns true at 7000; new output
    // noted by Pass() moves that point on.
    return m_quietMs > 0 && elapsed - m_lastOutputMs >= m_quietMs;
}

qint64 ToolRun::ElapsedMs() const
{
    return m_clock.isValid() ? m_clock.elapsed() : 0;
}

bool ToolRun::End(const QByteArray& stopLine, int graceMs,
                  const std::function<bool()>& keepWaiting)
{
    if (m_process.state() == QProcess::NotRunning)
        return false;
    if (!stopLine.isEmpty()) {
        m_process.write(stopLine);
        m_process.waitForBytesWritten(kToolPassMs);
    }
    m_process.closeWriteChannel();
    QElapsedTimer grace;
    grace.start();
    // `keepWaiting` is asked again about every kToolPassMs, so a false answer cuts the grace
    // short; a `graceMs` of 0 skips the loop.
    while (grace.elapsed() < graceMs && (!keepWaiting || keepWaiting())) {
        if (m_process.waitForFinished(kToolPassMs) || m_process.state() == QProcess::NotRunning)
            return false;
    }
    if (m_process.state() == QProcess::NotRunning)
        return false;
    m_process.kill();
    m_process.waitForFinished(kToolStartMs);
    return true;
}

QString ToolRun::NormalizeLineEnds(QString text)
{
    // The pair goes first: replacing single "\r" first would turn each "\r\n" into two line ends.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

bool ToolRun::TakeLine(QString& buffer, QString* line)
{
    const int end = buffer.indexOf(QLatin1Char('\n'));
    if (end < 0)
        return false;
    *line = buffer.left(end);
    buffer.remove(0, end + 1);
    return true;
}

} // namespace quib
