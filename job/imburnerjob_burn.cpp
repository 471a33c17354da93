// The burn workers and their command routines, the burning tool's run and the reading of its
// output. Everything here runs on the job's main worker thread, except that the progress and
// output handlers may also be called directly (tests) on the owner's thread.

#include "job/imburnerjob.h"

#include "commands/burncommandline.h"
#include "commands/imburnerjobcmd.h"
#include "contracts/burnlines.h"
#include "core/disctypes.h"
#include "core/trace.h"
#include "core/utils.h"
#include "core/toolrun.h"
#include "drive/burncmdhost.h"
#include "drive/imburncmdprocess.h"
#include "job/imburnercheck.h"
#include "job/jobprogress.h"

#include <quibburnercdr/imburner.h>
#include <quibburnercdr/imburnerinfo.h>
#include <quibburnercdr/imdiscinfo.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QMutexLocker>

namespace {

const int kBurnPhaseRunning = 7;
const int kToolStartTimeoutMs = quib::kToolStartMs;
const int kToolPollMs = quib::kToolPassMs;
// After an error line the tool ends by itself; it is killed when it has not within this time.
const int kToolEndGraceMs = 5000;
// After its stop line the tool ends the burn within a moment; it is killed after this time.
const int kStopGraceMs = 10000;

QByteArray local8(const QString& text)
{
    return text.toLocal8Bit();
}

} // namespace

// ---- progress -------------------------------------------------------------------------------

void ImBurnerJob::InitPos()
{
    ImDiscInfo* disc = m_run.burner ? m_run.burner->GetMemberDiscInfo() : nullptr;
    m_reporter.BeginProgress(m_run.isoSize, m_run.burner != nullptr,
                             disc ? disc->GetDiscType() : -1, m_iSpeed);
}

void ImBurnerJob::UpdatePos(qint64 bytesWritten)
{
    m_reporter.Progress(bytesWritten, m_run.isoSize);
}

// ---- the burning tool's output --------------------------------------------------------------

int ImBurnerJob::ProcessBurnOutput(const QString& text)
{
    int result = 1;
    m_burnOutput.Append(text);
    QString line;
    while (m_run.running && result && m_burnOutput.TakeLine(&line)) {
        if (!line.isEmpty())
            HandleBurnLine(line, &result);
    }
    return result;
}

void ImBurnerJob::HandleBurnLine(const QString& line, int* result)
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
        UpdatePos(found.number);
        return;
    case BurnLineKind::DriveSpeed:
        return;
    case BurnLineKind::Fixating:
        LogFormat("start sealed ***");
        NotifyStatus(JOB_NOTIFY_FIXATING, 0, false);
        return;
    case BurnLineKind::FixatingTime:
        NotifyStatus(JOB_NOTIFY_FIXATING, 1, false);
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
            NotifyStatus(JOB_NOTIFY_TRACK, static_cast<int>(found.number), true);
        break;
    case BurnLineKind::BurnFinished:
        if (m_pBurnProcess) {
            m_pBurnProcess->write(quib::contracts::controlLine(quib::contracts::ControlMarker::HasFinished));
            m_pBurnProcess->waitForBytesWritten(kToolPollMs);
        }
        else
            QUIB_TRACE_IN("ImBurnerJob::ProcessBurnOutput", "%s", "no tool to answer");
        break;
    case BurnLineKind::Other:
        break;
    }
    LogFormat("%s", local8(line).constData());
}

int ImBurnerJob::ReadBurnOutput()
{
    // Standard error carries the tool's reasons: the last error line is the tool message.
    TakeToolErrorText(BurnSide, &m_strBurnErr, m_pBurnProcess->readAllStandardError(), false);
    const QByteArray bytes = m_pBurnProcess->readAllStandardOutput();
    if (bytes.isEmpty())
        return 1;
    const QString text = BurnOutputText(bytes);
    if (m_iBurnPhase == kBurnPhaseRunning)
        return ProcessBurnOutput(text);
    return 1;
}

int ImBurnerJob::ProcessEnd()
{
    int result = 0;
    if (m_iBurnPhase == kBurnPhaseRunning && m_pBurnProcess) {
        const QProcess::ExitStatus status = m_pBurnProcess->exitStatus();
        const int code = m_pBurnProcess->exitCode();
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
    m_iBurnPhase = 0;
    return result;
}

// ---- the tools' processes -------------------------------------------------------------------

bool ImBurnerJob::StartTool(QProcess& process, const QString& program,
                            const QStringList& arguments)
{
    // By absolute path with an argument list (no shell, no PATH lookup), with LC_ALL=C.
    quib::ToolRun run(process);
    return run.Start(program, arguments, QCoreApplication::applicationDirPath());
}

bool ImBurnerJob::ToolEnded(QProcess& process)
{
    // waitForFinished is false for a tool that already ended inside another wait.
    return process.waitForFinished(kToolPollMs) || process.state() == QProcess::NotRunning;
}

bool ImBurnerJob::EndTool(QProcess& process, int graceMs, bool whileRunning)
{
    quib::ToolRun run(process);
    return run.End(QByteArray(), graceMs,
                   [this, whileRunning] { return (m_run.running || !whileRunning) && !m_reporter.destroying; });
}

// ---- running the burning tool ---------------------------------------------------------------

int ImBurnerJob::WaitBurnProcess(bool killOnStop)
{
    QProcess* process = m_pBurnProcess;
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
            result = ReadBurnOutput();
            if (result && ended)
                result = ProcessBurnOutput(QStringLiteral("\n"));  // a last line without "\n"
            if (!result)
                return 0;
        }
        // A job being destroyed does not wait for a tool to stop politely.
        if (!m_run.running && (killOnStop || m_reporter.destroying)) {
            process->kill();
            process->waitForFinished(kToolStartTimeoutMs);
            return result;
        }
        if (!m_run.running && !stopWritten && !ended) {
            StopSharvex();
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
            process->waitForFinished(kToolStartTimeoutMs);
            return result;
        }
    }
}

int ImBurnerJob::RunBurnTool(const QString& logText, const QStringList& arguments,
                             bool killOnStop, bool* started)
{
    LogFormat("start burn ***%s", local8(logText).constData());
    // The process belongs to this thread: made, driven and ended here.
    QProcess process;
    m_burnOutput.Clear();
    m_strBurnErr.clear();
    m_pBurnProcess = &process;
    int result = 0;
    *started = StartTool(process, ImBurnCmdProcess::ToolPath(), arguments);
    if (*started) {
        result = WaitBurnProcess(killOnStop);
        if (result)
            result = ProcessEnd();
    }
    // Left early (an error line): give the tool time to end by itself, unless stopped.
    EndTool(process, kToolEndGraceMs, true);
    // The reason follows the marker line on standard error: read what is left of it.
    if (*started)
        TakeToolErrorText(BurnSide, &m_strBurnErr, process.readAllStandardError(), true);
    m_pBurnProcess = nullptr;
    m_burnOutput.Clear();
    return result;
}

void ImBurnerJob::SetSpeedParameter()
{
    m_strSpeedArg.clear();
    const QString speed = SpeedText();
    if (speed.isEmpty())
        return;
    ImBurnerInfo* info = m_run.burner ? m_run.burner->GetBurnerInfo() : nullptr;
    if (info == nullptr) {
        QUIB_TRACE_IN("ImBurnerJob::SetSpeedParameter", "%s", "");
        return;
    }
    ImBurnerInfo fresh;
    fresh.driveLetter = info->driveLetter;
    fresh.scsiBus = info->scsiBus;
    fresh.scsiTarget = info->scsiTarget;
    fresh.scsiLun = info->scsiLun;
    fresh.mediaMask = info->mediaMask;
    // A stop of the job ends the probe.
    StoppableCmdHost host(BurnCmdHost::Of(m_pDeviceManager), &m_run.stopTools);
    ImBurnCmdProcess probe(&host);
    probe.StartScanPrcap(&fresh);
    m_strSpeedArg = SpeedArgument(speed, info->speeds, fresh.speeds);
}

bool ImBurnerJob::BeginBurnCommand(BurnKind kind, bool dao, const char* traceName,
                                   BurnCommand* command)
{
    ImBurnerInfo* info = m_run.burner ? m_run.burner->GetBurnerInfo() : nullptr;
    if (info == nullptr) {
        QUIB_TRACE_IN(traceName, "%s", "");
        return false;
    }
    m_iBurnPhase = kBurnPhaseRunning;
    BurnHeadSettings settings;
    settings.scsiBus = info->scsiBus;
    settings.scsiTarget = info->scsiTarget;
    settings.scsiLun = info->scsiLun;
    settings.speed = SpeedText();
    settings.speedArg = m_strSpeedArg;
    settings.newDVDPlusRW = ImBurnerJobCmd::IsNewDVDPlusRW(m_run.burner) != 0;
    if (settings.newDVDPlusRW)
        LogFormat("dvd+rw need format");
    settings.dao = dao;
    settings.kind = kind;
    *command = BurnCommandHead(settings);
    return true;
}

int ImBurnerJob::StartBurnerFileCmd(const QString& imageFile)
{
    BurnCommand command;
    if (!BeginBurnCommand(BurnKind::ImageFile, m_settings.dao != 0, "ImBurnerJob::StartBurnerFileCmd",
                          &command))
        return 0;
    AppendImageTail(command, imageFile);
    bool started = false;
    const int result = RunBurnTool(command.logText, command.arguments, true, &started);
    if (!started)
        QUIB_TRACE_IN("ImBurnerJob::StartBurnerFileCmd", "%s", "");
    m_iBurnPhase = 0;
    return result;
}

bool ImBurnerJob::MakeAudioCDTextFile(QString* path)
{
    path->clear();
    AudioCDTextMaker maker;
    {
        QMutexLocker locker(&m_textMutex);
        maker = m_cdTextMaker;
    }
    if (maker.GetAudioCDCDTextItem().isEmpty())
        return true;
    // The burning tool never gets an empty or partial text file, and the user's CD-TEXT is never
    // dropped: the job fails before the disc is touched.
    switch (ImBurnerJobCmd::MakeCDTextFile(maker, path)) {
    case ImBurnerJobCmd::CDTextFile::Made:
        return true;
    case ImBurnerJobCmd::CDTextFile::NoTempFile:
        QUIB_TRACE_IN("ImBurnerJob::MakeAudioCDTextFile", "%s",
                      "no CD-TEXT file in the temporary folder");
        m_run.errorCode = JOB_ERROR_TEMP_FILE;
        break;
    case ImBurnerJobCmd::CDTextFile::NotWritten:
        QUIB_TRACE_IN("ImBurnerJob::MakeAudioCDTextFile", "%s", "the CD-TEXT does not fit");
        m_run.errorCode = JOB_ERROR_CDTEXT;
        break;
    }
    path->clear();
    return false;
}

int ImBurnerJob::BurnCDImp(const QString& cdTextFile)
{
    InitPos();
    BurnCommand command;
    if (!BeginBurnCommand(BurnKind::AudioCD, true, "ImBurnerJob::BurnCDImp", &command))
        return 0;
    AppendAudioTail(command, cdTextFile, m_run.fileList);
    bool started = false;
    int result = RunBurnTool(command.logText, command.arguments, false, &started);
    if (!started) {
        QUIB_TRACE_IN("ImBurnerJob::BurnCDImp", "%s", "");
        m_run.errorCode = JOB_ERROR_TOOL_START;
        result = 0;
    }
    m_iBurnPhase = 0;
    if (m_run.errorCode >= 0)
        result = 0;
    return result;
}

void ImBurnerJob::AbortBurner()
{
    if (m_run.burner == nullptr)
        return;
    // The abort follows a stop, so it does not obey the job's stop; it has its own limit.
    ImBurnCmdProcess process(BurnCmdHost::Of(m_pDeviceManager));
    process.AbortBurn(m_run.burner->GetBurnerInfo());
}

// ---- burn workers ---------------------------------------------------------------------------

int ImBurnerJob::BurnImageWorker()
{
    m_run.errorCode = JOB_ERROR_NONE;
    const bool cancelled = CheckLoop(&ImBurnerCheck::ImageBurnSequence);
    int ok = 0;
    if (!cancelled && m_run.running) {
        SetSpeedParameter();
        InitPos();
        ok = StartBurnerFileCmd(m_run.imageFile);
        if (ok && m_run.running && m_settings.verify)
            ok = VerifyAfterBurn(m_run.imageFile);
    }
    int result = ok;
    if (!m_run.running) {
        if (ok)
            AbortBurner();
        result = 0;
    }
    LogFormat("burned finished***");
    return EndWorker(result);
}

int ImBurnerJob::BurnAudioWorker()
{
    m_run.errorCode = JOB_ERROR_NONE;
    SetDiscKind(2);
    m_run.isoSize = AudioTrackBytes(m_run.fileList);
    int result = 0;
    QString cdTextFile;
    if (MakeAudioCDTextFile(&cdTextFile)) {
        const bool cancelled = CheckLoop(&ImBurnerCheck::AudioBurnSequence);
        if (!cancelled && m_run.running) {
            SetSpeedParameter();
            if (m_run.running)
                result = BurnCDImp(cdTextFile);
        }
        ImBurnerJobCmd::RemoveCDTextFile(cdTextFile);
    }
    if (!m_run.running)
        result = 0;
    EndWorker(result);
    m_run.trackNotify = 0;
    return result;
}
