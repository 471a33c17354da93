// The burn workers and their command routines. Everything here runs on the job's main worker
// thread, except that the progress handlers may also be called directly (tests) on the owner's
// thread.

#include "job/imburnerjob.h"

#include "commands/burncommandline.h"
#include "commands/imburnerjobcmd.h"
#include "core/disctypes.h"
#include "core/trace.h"
#include "core/utils.h"
#include "drive/burncmdhost.h"
#include "drive/imburncmdprocess.h"
#include "job/imburnercheck.h"
#include "job/jobprogress.h"

#include <quibburnercdr/imburner.h>
#include <quibburnercdr/imburnerinfo.h>
#include <quibburnercdr/imdiscinfo.h>

#include <QtCore/QMutexLocker>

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
    m_burnTool.Begin();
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
    const int result = m_burnTool.Run(command.logText, command.arguments, true, &started);
    if (!started)
        QUIB_TRACE_IN("ImBurnerJob::StartBurnerFileCmd", "%s", "");
    m_burnTool.Finish();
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
    int result = m_burnTool.Run(command.logText, command.arguments, false, &started);
    if (!started) {
        QUIB_TRACE_IN("ImBurnerJob::BurnCDImp", "%s", "");
        m_run.errorCode = JOB_ERROR_TOOL_START;
        result = 0;
    }
    m_burnTool.Finish();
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
