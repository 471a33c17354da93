/*
 * Reads a disc with the burning tool and turns what the tool prints into a DiscReadOutcome. The
 * run repeats a pass, a drain of the output and the stop and limit tests until one of them ends
 * the loop. Each line goes through takeLine, which fills the outcome, sets flags or calls the
 * callbacks. The verdict is formed after the last output is taken, and DiscReadErrorCode maps it
 * to a job error code.
 */
#include "job/discread.h"

#include "commands/burncommandline.h"
#include "contracts/burnlines.h"
#include "core/toolrun.h"
#include "core/trace.h"
#include "core/utils.h"
#include "drive/imburncmdprocess.h"

#include <quibburnercdr/iburnerjob.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>

namespace {

// How long a stopped read may take to end after its stop line before it is killed.
const int kStopGraceMs = 5000;
// How long a read may print nothing before it counts as hanging (test.ini "read-quiet").
const int kQuietMs = 300000;

// Builds the log text and the argument list together, so the two accessors below describe the same
// command. An empty path, a limit of 0 or less and an unset checksum each leave their option out;
// a limit of 2048 adds "readsize=2048".
BurnCommand ReadCommand(const DiscReadRequest& request)
{
    BurnCommand command = BurnToolCommand(request.scsiBus, request.scsiTarget, request.scsiLun);
    AppendArgument(command, QStringLiteral("-readdata"));
    if (!request.output.isEmpty()) {
        AppendArgument(command, QStringLiteral("-o"));
        AppendQuotedArgument(command, request.output);
    }
    if (!request.compare.isEmpty())
        AppendQuotedArgument(command, QStringLiteral("compare=") + request.compare);
    if (request.limit > 0)
        AppendArgument(command, QStringLiteral("readsize=%1").arg(request.limit));
    if (request.checksum)
        AppendArgument(command, QStringLiteral("-checksum"));
    return command;
}

} // namespace

QString DiscReadLogText(const DiscReadRequest& request)
{
    return ReadCommand(request).logText;
}

QStringList DiscReadArguments(const DiscReadRequest& request)
{
    return ReadCommand(request).arguments;
}

// Finished and Stopped both give JOB_ERROR_NONE, so a caller has to look at the kind to tell a
// complete read from a stopped one.
int DiscReadErrorCode(const DiscReadOutcome& outcome)
{
    switch (outcome.kind) {
    case DiscReadOutcome::ReadError:
    case DiscReadOutcome::NoDisc:
    case DiscReadOutcome::NoData:
        return JOB_ERROR_READ;
    case DiscReadOutcome::Differs:
        return JOB_ERROR_VERIFY;
    case DiscReadOutcome::Busy:
        return JOB_ERROR_DRIVE_BUSY;
    case DiscReadOutcome::NotStarted:
        return JOB_ERROR_TOOL_START;
    case DiscReadOutcome::ToolFailed:
        return JOB_ERROR_TOOL_EXIT;
    case DiscReadOutcome::Finished:
    case DiscReadOutcome::Stopped:
        break;
    }
    return JOB_ERROR_NONE;
}

DiscReadTool::DiscReadTool(const std::atomic<int>& running, const std::atomic<int>& destroying)
    : m_running(running)
    , m_destroying(destroying)
{
}

// Read markers are tried first, and lines that match none are tried as burn markers. ReadError and
// Differs set the kind at once, while busy, no disc, no data and finished are kept as flags that
// run weighs after the tool's end.
void DiscReadTool::takeLine(const QString& line, DiscReadOutcome* outcome)
{
    using quib::contracts::BurnMarker;
    using quib::contracts::ReadMarker;
    if (const auto match = quib::contracts::matchReadLine(line)) {
        switch (match->marker) {
        case ReadMarker::ReadSize:
            outcome->size = match->number;
            if (onSize)
                onSize(match->number);
            break;
        case ReadMarker::ReadBytes:
            outcome->bytesRead = match->number;
            if (onProgress)
                onProgress(match->number);
            break;
        case ReadMarker::ReadRetry:
            LogFormat("read retry at sector %lld", static_cast<long long>(match->number));
            break;
        case ReadMarker::ReadError:
            outcome->kind = DiscReadOutcome::ReadError;
            outcome->sector = match->number;
            break;
        case ReadMarker::CompareDiffers:
            outcome->kind = DiscReadOutcome::Differs;
            outcome->sector = match->number;
            break;
        case ReadMarker::NothingToRead:
            m_noData = true;
            break;
        case ReadMarker::ReadFinished:
            m_finished = true;
            break;
        case ReadMarker::ReadChecksum:
            outcome->checksum = match->text;
            break;
        case ReadMarker::ImageChecksum:
            break;
        }
        return;
    }
    if (const auto match = quib::contracts::matchBurnLine(line)) {
        if (match->marker == BurnMarker::DriveBusy)
            m_busy = true;
        else if (match->marker == BurnMarker::DiskTypeError)
            m_noDisc = true;
    }
}

DiscReadOutcome DiscReadTool::run(const DiscReadRequest& request)
{
    DiscReadOutcome outcome;
    outcome.kind = DiscReadOutcome::ToolFailed;
    LogFormat("start read ***%s", DiscReadLogText(request).toLocal8Bit().constData());
    QProcess process;
    quib::ToolRun tool(process);
    tool.SetLimits(0, quib::ToolLimitMs("read-quiet", kQuietMs));
    if (!tool.Start(ImBurnCmdProcess::ToolPath(), DiscReadArguments(request),
                    QCoreApplication::applicationDirPath())) {
        outcome.kind = DiscReadOutcome::NotStarted;
        return outcome;
    }
    QString pending;
    // Text without a line end waits in pending for the next call, so a marker split over two reads
    // is still handled as one line. At the end the remainder is taken as a line of its own.
    const auto takeOutput = [&](bool atEnd) {
        pending += quib::ToolRun::NormalizeLineEnds(
            QString::fromLocal8Bit(process.readAllStandardOutput()));
        QString line;
        while (quib::ToolRun::TakeLine(pending, &line))
            takeLine(line, &outcome);
        if (atEnd && !pending.isEmpty()) {
            takeLine(pending, &outcome);
            pending.clear();
        }
        if (onErrorText)
            onErrorText(process.readAllStandardError(), atEnd);
    };
    bool stopped = false;
    bool overLimit = false;
    for (;;) {
        const bool ended = tool.Pass();
        // Drained before the loop can be left, so output that is ready counts even on the pass
        // that sees the end, a stop or the limit.
        takeOutput(false);
        if (ended)
            break;
        if (!m_running) {
            stopped = true;
            break;
        }
        if (tool.OverLimit()) {
            overLimit = true;
            break;
        }
    }
    // Skipped when the tool ended by itself. Otherwise the tool gets its stop line and up to 5000
    // ms to end, or no time when the job is being destroyed; the callback gives up the wait if
    // destruction begins meanwhile.
    if (stopped || overLimit) {
        tool.End(quib::contracts::controlLine(quib::contracts::ControlMarker::UserStop),
                 m_destroying ? 0 : kStopGraceMs, [this] { return !m_destroying.load(); });
    }
    takeOutput(true);
    if (overLimit)
        LogFormat("the read printed nothing for too long; ended");
    // The running flag is read again because a stop can arrive after the loop ended for another
    // reason. A stop outranks the other findings, even a read error already recorded.
    if (stopped || !m_running) {
        outcome.kind = DiscReadOutcome::Stopped;
        return outcome;
    }
    const bool clean = process.exitStatus() == QProcess::NormalExit;
    // An abnormal end becomes -1, so its code cannot be mistaken for the 0 or 3 tested below.
    const int code = clean ? process.exitCode() : -1;
    LogFormat("read tool exit %d", code);
    // These kinds came from a line that names the sector, so they are kept whatever the exit code
    // or the flags say.
    if (outcome.kind == DiscReadOutcome::ReadError || outcome.kind == DiscReadOutcome::Differs)
        return outcome;
    // Exit 3: its shared image was stopped by the side that reads it (which has its own end).
    if (clean && code == 3) {
        outcome.kind = DiscReadOutcome::Stopped;
        return outcome;
    }
    // Named causes come before the general verdict: busy wins over no disc, and no disc over no
    // data. Finished needs a normal exit with code 0, the finish marker and no limit overrun, so
    // code 0 without the marker gives ToolFailed.
    if (m_busy)
        outcome.kind = DiscReadOutcome::Busy;
    else if (m_noDisc)
        outcome.kind = DiscReadOutcome::NoDisc;
    else if (m_noData)
        outcome.kind = DiscReadOutcome::NoData;
    else if (clean && code == 0 && m_finished && !overLimit)
        outcome.kind = DiscReadOutcome::Finished;
    else
        outcome.kind = DiscReadOutcome::ToolFailed;
    return outcome;
}
