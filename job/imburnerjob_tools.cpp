// What the tools say: the tool messages of both sides (GetToolMessage) and the image tool's
// standard output and standard error.

#include "job/imburnerjob.h"

#include "core/trace.h"
#include "core/utils.h"
#include "job/mkisooutput.h"

#include <QtCore/QDebug>
#include <QtCore/QMutexLocker>

// ---- tool messages --------------------------------------------------------------------------

QString ImBurnerJob::GetToolMessage()
{
    // One lock covers both messages, so the choice is made on a matching pair. The returned text
    // is copied before the lock is released.
    QMutexLocker locker(&m_textMutex);
    const ToolMessage& burn = m_toolMessages[BurnSide];
    const ToolMessage& image = m_toolMessages[ImageSide];
    // A producer's cause replaced the burning tool's error (on the cut stream): so does its
    // reason. Otherwise the burning tool's own words come first.
    if (m_run.sourceError > 0 && !image.text.isEmpty())
        return image.text;
    if (burn.isError)
        return burn.text;
    // An image error outranks a burn warning: with a warning on the burn side and an error on the
    // image side, the image text is returned.
    if (image.isError)
        return image.text;
    return burn.text.isEmpty() ? image.text : burn.text;  // warnings at most
}

void ImBurnerJob::SetToolMessage(ToolSide side, const QString& message)
{
    QMutexLocker locker(&m_textMutex);
    m_toolMessages[side].text = message;
    // Text set this way counts as an error; an empty text clears the flag too, which
    // ClearToolMessages relies on.
    m_toolMessages[side].isError = !message.isEmpty();
}

void ImBurnerJob::ClearToolMessages()
{
    SetToolMessage(BurnSide, QString());
    SetToolMessage(ImageSide, QString());
}

void ImBurnerJob::TakeToolLine(ToolSide side, const QString& line)
{
    const ToolLine found = ClassifyToolLine(line);
    if (found.text.isEmpty())
        return;
    QMutexLocker locker(&m_textMutex);
    ToolMessage& message = m_toolMessages[side];
    // A warning never hides an error, but a later error replaces an earlier one: after error A,
    // warning B and error C the message is C.
    if (found.warning && message.isError)
        return;
    message.text = found.text;
    message.isError = !found.warning;
}

void ImBurnerJob::TakeToolErrorText(ToolSide side, QString* pending, const QByteArray& bytes,
                                    bool atEnd)
{
    *pending += QString::fromLocal8Bit(bytes);
    int end;
    // Output arrives in pieces that need not end at a line break. With "ab" pending and "c\nde"
    // read, "abc" is taken as a line and "de" waits for the next call.
    while ((end = pending->indexOf(QLatin1Char('\n'))) >= 0) {
        TakeToolLine(side, pending->left(end));
        pending->remove(0, end + 1);
    }
    // The last line may lack its line break, so the rest is taken as a line. Clearing it keeps it
    // out of the next run.
    if (atEnd) {
        TakeToolLine(side, *pending);
        pending->clear();
    }
}

void ImBurnerJob::SetProducerError(int code)
{
    // The burning side may still overwrite errorCode when its stream is cut. sourceError keeps the
    // producer's cause, and the shared burn copies it back after a failure.
    m_run.errorCode = code;
    m_run.sourceError = code;
}

// ---- image-tool output ----------------------------------------------------------------------

void ImBurnerJob::processMkISOStdoutReady()
{
    if (m_pMkISOProcess == nullptr)
        return;
    const QByteArray bytes = m_pMkISOProcess->readAllStandardOutput();
    MkIsoStdoutResult found;
    {
        QMutexLocker locker(&m_textMutex);
        found = ReadMkIsoStdout(m_strMkISOOut, bytes);
    }
    for (const QString& line : found.badLines)
        QUIB_TRACE_IN("ImBurnerJob::processMkISOStdoutReady", "%s", line.toLocal8Bit().constData());
    if (found.isoSize > 0) {
        // The size is stored before imageReady is set, because a consumer released by the flag
        // goes on to use the size. A read without a size leaves both as they are.
        m_run.isoSize = found.isoSize;
        m_handOver.imageReady = 1;
    }
}

void ImBurnerJob::processMkISOStderrtReady()
{
    if (m_pMkISOProcess == nullptr)
        return;
    const QByteArray bytes = m_pMkISOProcess->readAllStandardError();
    QStringList lines;
    {
        QMutexLocker locker(&m_textMutex);
        lines = ReadMkIsoStderr(m_strMkISOErr, bytes);
    }
    for (const QString& line : lines) {
        // This call and the next lock m_textMutex themselves, so the lock for the log is taken
        // only after them.
        AnalyzeMkISOError(line);
        TakeToolLine(ImageSide, line);
        QMutexLocker locker(&m_textMutex);
        // The length is tested before the line is added: a log of 2048 characters still takes a
        // line of 100, and the 2148 are written out when the next line comes.
        if (m_strMkISOLog.size() > 2048) {
            BurnCDRUtils::LogLine(QStringLiteral("mkiso log:") + m_strMkISOLog);
            m_strMkISOLog.clear();
        }
        m_strMkISOLog += line;
    }
    QMutexLocker locker(&m_textMutex);
    if (!m_strMkISOError.isEmpty())
        m_strMkISOLog.clear();
}

void ImBurnerJob::AnalyzeMkISOError(const QString& line)
{
    QString file;
    const int code = AnalyzeMkIsoErrorLine(line, &file);
    // A line that is no known error leaves the code and file of an earlier error in place.
    if (code == 0)
        return;
    {
        QMutexLocker locker(&m_textMutex);
        m_strMkISOError = file;
    }
    m_run.errorCode = code;
    m_run.sourceError = code;
}

void ImBurnerJob::processMkBDISOStdoutReady()
{
}

// Only logs: the exit code and status do not change the result of the run here.
void ImBurnerJob::on_Mkiso_Finished(int exitCode, QProcess::ExitStatus exitStatus)
{
    qCDebug(lcQuibDebug) << "Transcode process exit";
    qCDebug(lcQuibDebug) << "Exit code: " << exitCode;
    qCDebug(lcQuibDebug) << "Exit status: " << exitStatus;
}

void ImBurnerJob::on_Mkiso_Error(QProcess::ProcessError error)
{
    qCDebug(lcQuibDebug) << "Transcode process Error: " << error;
}
