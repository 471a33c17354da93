/*
 * Runs one image tool process for a producer and turns what it prints into job state: a size on
 * standard output makes the image ready, and lines on standard error give an error file, an error
 * code and a tool message. Start borrows the process, the reading and waiting calls work on it,
 * and End drops it. The mutex covers just the text members, so the error file can be read from
 * another thread.
 */
#include "job/imagetoolrun.h"

#include "core/toolrun.h"
#include "core/trace.h"
#include "core/utils.h"
#include "job/imagehandover.h"
#include "job/jobreporter.h"
#include "job/jobrun.h"
#include "job/mkisooutput.h"
#include "job/toolmessages.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMutexLocker>
#include <QtCore/QProcess>

namespace {

// How often the size is looked for while a tool that reports it elsewhere scans its tree.
const int kSizePollMs = 5;

} // namespace

ImageToolRun::ImageToolRun(JobRun& run, JobReporter& reporter, ImageHandOver& handOver,
                           ToolMessages& messages)
    : m_run(run)
    , m_reporter(reporter)
    , m_handOver(handOver)
    , m_messages(messages)
{
}

// Start does not call this: without it, an unfinished line of the last run would be joined to the
// first output of the next.
void ImageToolRun::Reset()
{
    QMutexLocker locker(&m_mutex);
    m_strOut.clear();
    m_strErr.clear();
    m_strLog.clear();
    m_strErrorFile.clear();
}

bool ImageToolRun::Start(QProcess& process, const QString& program, const QStringList& arguments)
{
    // Kept even when the launch below fails, so End() is needed then too, before the process
    // object goes away.
    m_pProcess = &process;
    // By absolute path with an argument list (no shell, no PATH lookup), with LC_ALL=C.
    quib::ToolRun tool(process);
    if (!tool.Start(program, arguments, QCoreApplication::applicationDirPath()))
        return false;
    process.closeWriteChannel();
    return true;
}

bool ImageToolRun::PassEnded(bool sizeOnOutput)
{
    // waitForFinished is false for a tool that already ended inside another wait.
    if (m_handOver.imageReady)
        return m_pProcess->waitForFinished(quib::kToolPassMs)
               || m_pProcess->state() == QProcess::NotRunning;
    // The size must be looked for elsewhere, so the caller gets control back after about 5 ms
    // instead of a full pass.
    if (!sizeOnOutput) {
        m_pProcess->waitForFinished(kSizePollMs);
        return m_pProcess->state() == QProcess::NotRunning;
    }
    // A tool that closed its output returns at once here: the rest of the pass waits for its end.
    QElapsedTimer pass;
    pass.start();
    if (!m_pProcess->waitForReadyRead(quib::kToolPassMs) && m_pProcess->state() != QProcess::NotRunning) {
        // If the output closes after 10 ms of a 100 ms pass, 90 ms are left; without this wait the
        // caller's polling would spin.
        const qint64 left = quib::kToolPassMs - pass.elapsed();
        if (left > 0)
            m_pProcess->waitForFinished(int(left));
    }
    return m_pProcess->state() == QProcess::NotRunning;
}

bool ImageToolRun::Crashed() const
{
    // End() forgets the process, after which this returns false, so ask before calling it.
    return m_pProcess && m_pProcess->exitStatus() != QProcess::NormalExit;
}

void ImageToolRun::CloseOutput()
{
    if (m_pProcess)
        m_pProcess->closeReadChannel(QProcess::StandardOutput);
}

void ImageToolRun::ReadSize()
{
    if (m_pProcess == nullptr)
        return;
    const QByteArray bytes = m_pProcess->readAllStandardOutput();
    MkIsoStdoutResult found;
    {
        QMutexLocker locker(&m_mutex);
        found = ReadMkIsoStdout(m_strOut, bytes);
    }
    for (const QString& line : found.badLines)
        QUIB_TRACE_IN("ImBurnerJob::processMkISOStdoutReady", "%s", line.toLocal8Bit().constData());
    if (found.isoSize > 0) {
        // The size is stored before the flag, so that whoever sees the image ready finds its size.
        m_run.isoSize = found.isoSize;
        m_handOver.imageReady = 1;
    }
}

void ImageToolRun::ReadErrors()
{
    if (m_pProcess == nullptr)
        return;
    const QByteArray bytes = m_pProcess->readAllStandardError();
    QStringList lines;
    {
        QMutexLocker locker(&m_mutex);
        lines = ReadMkIsoStderr(m_strErr, bytes);
    }
    for (const QString& line : lines) {
        // Called without the lock, because AnalyzeError takes the same non-recursive mutex itself.
        AnalyzeError(line);
        m_messages.TakeLine(ToolMessages::ImageSide, line);
        QMutexLocker locker(&m_mutex);
        if (m_strLog.size() > 2048) {
            BurnCDRUtils::LogLine(QStringLiteral("mkiso log:") + m_strLog);
            m_strLog.clear();
        }
        m_strLog += line;
    }
    QMutexLocker locker(&m_mutex);
    if (!m_strErrorFile.isEmpty())
        m_strLog.clear();
}

void ImageToolRun::AnalyzeError(const QString& line)
{
    QString file;
    const int code = AnalyzeMkIsoErrorLine(line, &file);
    // An unrecognised line leaves the file and code of an earlier one in place; a later recognised
    // line replaces the file.
    if (code == 0)
        return;
    {
        QMutexLocker locker(&m_mutex);
        m_strErrorFile = file;
    }
    SetProducerError(m_run, code);
}

bool ImageToolRun::End(int graceMs)
{
    bool killed = false;
    if (m_pProcess) {
        quib::ToolRun tool(*m_pProcess);
        killed = tool.End(QByteArray(), graceMs, [this] { return !m_reporter.destroying; });
    }
    m_pProcess = nullptr;
    return killed;
}

QString ImageToolRun::ErrorFile() const
{
    QMutexLocker locker(&m_mutex);
    return m_strErrorFile;
}
