/*
 * Prepares and runs burn commands on the run's drive. SetSpeedParameter probes the drive and keeps
 * a speed argument, Begin puts that argument and the drive's address into a command head, and Run
 * hands the command to the burning tool. Begin marks the command as running, so that the tool's
 * output is parsed, and Run clears that mark. SetSpeedParameter has to come before Begin, or the
 * head carries the argument of an earlier probe or none.
 */
#include "job/burncommands.h"

#include "commands/imburnerjobcmd.h"
#include "core/trace.h"
#include "drive/burncmdhost.h"
#include "drive/imburncmdprocess.h"
#include "job/burntoolrun.h"
#include "job/jobreporter.h"
#include "job/jobrun.h"

#include <quibburnercdr/imburner.h>
#include <quibburnercdr/imburnerinfo.h>
#include <quibburnercdr/imdiscinfo.h>

BurnCommands::BurnCommands(JobRun& run, JobReporter& reporter, BurnToolRun& tool,
                           IDeviceManager* manager, std::function<QString()> speedText,
                           const std::atomic<int>& speed)
    : m_run(run)
    , m_reporter(reporter)
    , m_tool(tool)
    , m_pDeviceManager(manager)
    , m_speedText(std::move(speedText))
    , m_speed(speed)
{
}

void BurnCommands::BeginProgress()
{
    // Without a drive or disc information the disc type is passed as -1.
    ImDiscInfo* disc = m_run.burner ? m_run.burner->GetMemberDiscInfo() : nullptr;
    m_reporter.BeginProgress(m_run.isoSize, m_run.burner != nullptr,
                             disc ? disc->GetDiscType() : -1, m_speed);
}

void BurnCommands::SetSpeedParameter()
{
    // Cleared first, so that each early return leaves no argument from an earlier setting or
    // drive.
    m_strSpeedArg.clear();
    const QString speed = m_speedText();
    if (speed.isEmpty())
        return;
    ImBurnerInfo* info = m_run.burner ? m_run.burner->GetBurnerInfo() : nullptr;
    if (info == nullptr) {
        QUIB_TRACE_IN("ImBurnerJob::SetSpeedParameter", "%s", "");
        return;
    }
    // The probe gets a record of its own with just the address and media mask, so SpeedArgument
    // receives the known speeds and the probed ones separately.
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

bool BurnCommands::Begin(BurnKind kind, bool dao, const char* traceName, BurnCommand* command)
{
    ImBurnerInfo* info = m_run.burner ? m_run.burner->GetBurnerInfo() : nullptr;
    if (info == nullptr) {
        QUIB_TRACE_IN(traceName, "%s", "");
        return false;
    }
    // Comes after the drive test, so a false return leaves no command marked as running.
    m_tool.Begin();
    BurnHeadSettings settings;
    settings.scsiBus = info->scsiBus;
    settings.scsiTarget = info->scsiTarget;
    settings.scsiLun = info->scsiLun;
    settings.speed = m_speedText();
    settings.speedArg = m_strSpeedArg;
    settings.newDVDPlusRW = ImBurnerJobCmd::IsNewDVDPlusRW(m_run.burner) != 0;
    if (settings.newDVDPlusRW)
        LogFormat("dvd+rw need format");
    settings.dao = dao;
    settings.kind = kind;
    *command = BurnCommandHead(settings);
    return true;
}

int BurnCommands::Run(const BurnCommand& command, bool killOnStop, const char* traceName,
                      bool* started)
{
    const int result = m_tool.Run(command.logText, command.arguments, killOnStop, started);
    if (!*started)
        QUIB_TRACE_IN(traceName, "%s", "");
    // ProcessEnd also clears the mark, but it is not reached when the tool did not start or the
    // wait returned 0.
    m_tool.Finish();
    return result;
}

int BurnCommands::StrictResult(JobRun& run, int result, bool started)
{
    if (!started) {
        run.errorCode = JOB_ERROR_TOOL_START;
        return 0;
    }
    // A recorded code of 0 or more turns even a result of 1 into 0.
    return run.errorCode >= 0 ? 0 : result;
}

void BurnCommands::AbortBurner()
{
    if (m_run.burner == nullptr)
        return;
    // The abort follows a stop, so it does not obey the job's stop; it has its own limit.
    ImBurnCmdProcess process(BurnCmdHost::Of(m_pDeviceManager));
    process.AbortBurn(m_run.burner->GetBurnerInfo());
}
