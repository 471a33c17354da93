#include "job/burntoolrun.h"

#include "contracts/burnlines.h"
#include "core/toolrun.h"
#include "core/trace.h"
#include "drive/imburncmdprocess.h"
#include "job/imagehandover.h"
#include "job/jobreporter.h"
#include "job/jobrun.h"
#include "job/toolmessages.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>

namespace {

const int kToolPollMs = quib::kToolPassMs;
// After an error line the tool ends by itself; it is killed when it has not within this time.
const int kToolEndGraceMs = 5000;
// After its stop line the tool ends the burn within a moment; it is killed after this time.
const int kStopGraceMs = 10000;

} // namespace

BurnToolRun::BurnToolRun(JobRun& run, JobReporter& reporter, ImageHandOver& handOver,
                         ToolMessages& messages, std::function<void()> stopShare)
    : m_run(run)
    , m_reporter(reporter)
    , m_handOver(handOver)
    , m_messages(messages)
    , m_stopShare(std::move(stopShare))
{
}

int BurnToolRun::ProcessOutput(const QString& text)
{
    int result = 1;
    m_output.Append(text);
    QString line;
    while (m_run.running && result && m_output.TakeLine(&line)) {
        if (!line.isEmpty())
            HandleLine(line, &result);
    }
    return result;
}

void BurnToolRun::HandleLine(const QString& line, int* result)
{
    // The streamed image's checksum, kept for the verify (SetVerify).
    if (const auto read = quib::contracts::matchReadLine(line);
        read && read->marker == quib::contracts::ReadMarker::ImageChecksum) {
        m_run.imageChecksum = read->text;
        return;
    }
    const BurnLine found = ClassifyBurnLine(line);
    switch (found.kind) {
    case BurnLineKind::WrittenSize:
        m_handOver.writeStarted = 1;
        m_reporter.Progress(found.number, m_run.isoSize);
        return;
    case BurnLineKind::DriveSpeed:
        return;
    case BurnLineKind::Fixating:
        LogFormat("start sealed ***");
        m_reporter.Send(JOB_NOTIFY_FIXATING, 0);
        return;
    case BurnLineKind::FixatingTime:
        m_reporter.Send(JOB_NOTIFY_FIXATING, 1);
        LogFormat("sealed end: isosize: %s", QByteArray::number(m_run.isoSize.load()).constData());
        return;
    case BurnLineKind::CannotOpen:
    case BurnLineKind::DiskTypeError:
        m_run.errorCode = JOB_ERROR_SESSION;
        *result = 0;
        return;
    case BurnLineKind::WriteError:
        m_run.errorCode = JOB_ERROR_WRITE;
        *result = 0;
        return;
    case BurnLineKind::DriveBusy:
        m_run.errorCode = JOB_ERROR_DRIVE_BUSY;
        *result = 0;
        return;
    case BurnLineKind::OpenTrack:
        if (m_run.trackNotify)
            m_reporter.Post(JOB_NOTIFY_TRACK, static_cast<int>(found.number));
        break;
    case BurnLineKind::BurnFinished:
        if (m_pProcess) {
            m_pProcess->write(quib::contracts::controlLine(quib::contracts::ControlMarker::HasFinished));
            m_pProcess->waitForBytesWritten(kToolPollMs);
        }
        else
            QUIB_TRACE_IN("ImBurnerJob::ProcessBurnOutput", "%s", "no tool to answer");
        break;
    case BurnLineKind::Other:
        break;
    }
    LogFormat("%s", line.toLocal8Bit().constData());
}

int BurnToolRun::ReadOutput()
{
    // Standard error carries the tool's reasons: the last error line is the tool message.
    m_messages.TakeText(ToolMessages::BurnSide, &m_strErrPending,
                        m_pProcess->readAllStandardError(), false);
    const QByteArray bytes = m_pProcess->readAllStandardOutput();
    if (bytes.isEmpty())
        return 1;
    const QString text = BurnOutputText(bytes);
    if (m_bCommandRunning)
        return ProcessOutput(text);
    return 1;
}

int BurnToolRun::ProcessEnd()
{
    int result = 0;
    if (m_bCommandRunning && m_pProcess) {
        const QProcess::ExitStatus status = m_pProcess->exitStatus();
        const int code = m_pProcess->exitCode();
        if (status == QProcess::NormalExit && code == 0) {
            result = 1;
        } else if (status == QProcess::NormalExit) {
            m_run.errorCode = JOB_ERROR_TOOL_EXIT;
            LogFormat("cdrecord exit with %d", code);
        } else {
            m_run.errorCode = JOB_ERROR_TOOL_EXIT;
            LogFormat("cdrecord exit not QProcess::NormalExit burnproexitstatus = %d",
                      static_cast<int>(status));
        }
    } else {
        QUIB_TRACE_IN("ImBurnerJob::ProcessEnd", "%s", "");
    }
    m_bCommandRunning = false;
    return result;
}

int BurnToolRun::Wait(bool killOnStop)
{
    QProcess* process = m_pProcess;
    int result = 1;
    bool stopWritten = false;
    QElapsedTimer sinceStop;
    const int stopGraceMs = quib::ToolLimitMs("burn-stop-grace", kStopGraceMs);
    for (;;) {
        // Each pass waits up to 100 ms for the end, but returns as soon as the tool prints,
        // so a marker that needs an answer gets it at once. waitForFinished is false for a
        // tool that already ended inside another wait, so the state decides.
        bool ended = process->state() == QProcess::NotRunning;
        if (!ended) {
            QElapsedTimer pass;
            pass.start();
            if (!process->waitForReadyRead(kToolPollMs)) {
                const int left = kToolPollMs - static_cast<int>(pass.elapsed());
                process->waitForFinished(qMax(left, 0));
            }
            ended = process->state() == QProcess::NotRunning;
        }
        if (ended)
            process->closeWriteChannel();
        if (m_run.running) {
            result = ReadOutput();
            if (result && ended)
                result = ProcessOutput(QStringLiteral("\n"));  // a last line without "\n"
            if (!result)
                return 0;
        }
        // A job being destroyed does not wait for a tool to stop politely.
        if (!m_run.running && (killOnStop || m_reporter.destroying)) {
            process->kill();
            process->waitForFinished(quib::kToolStartMs);
            return result;
        }
        if (!m_run.running && !stopWritten && !ended) {
            m_stopShare();
            process->write(quib::contracts::controlLine(quib::contracts::ControlMarker::UserStop));
            process->waitForBytesWritten(kToolPollMs);
            stopWritten = true;
            sinceStop.start();
        }
        if (ended)
            return result;
        // A tool that does not end after its stop line is ended by force.
        if (stopWritten && sinceStop.elapsed() >= stopGraceMs) {
            LogFormat("cdrecord did not end after the stop; killed");
            process->kill();
            process->waitForFinished(quib::kToolStartMs);
            return result;
        }
    }
}

int BurnToolRun::Run(const QString& logText, const QStringList& arguments, bool killOnStop,
                     bool* started)
{
    LogFormat("start burn ***%s", logText.toLocal8Bit().constData());
    // The process belongs to this thread: made, driven and ended here.
    QProcess process;
    quib::ToolRun tool(process);
    m_output.Clear();
    m_strErrPending.clear();
    m_pProcess = &process;
    int result = 0;
    // By absolute path with an argument list (no shell, no PATH lookup), with LC_ALL=C.
    *started = tool.Start(ImBurnCmdProcess::ToolPath(), arguments,
                          QCoreApplication::applicationDirPath());
    if (*started) {
        result = Wait(killOnStop);
        if (result)
            result = ProcessEnd();
    }
    // Left early (an error line): give the tool time to end by itself, unless stopped.
    tool.End(QByteArray(), kToolEndGraceMs,
             [this] { return m_run.running && !m_reporter.destroying; });
    // The reason follows the marker line on standard error: read what is left of it.
    if (*started)
        m_messages.TakeText(ToolMessages::BurnSide, &m_strErrPending,
                            process.readAllStandardError(), true);
    m_pProcess = nullptr;
    m_output.Clear();
    return result;
}
