#include "job/imageburn.h"

#include "core/trace.h"
#include "job/burncommands.h"
#include "job/burntoolrun.h"
#include "job/checkworkers.h"
#include "job/imburnercheck.h"
#include "job/jobreporter.h"
#include "job/jobrun.h"

int ImageBurn::Burn(JobRun& run, bool dao)
{
    BurnCommand command;
    if (!m_commands.Begin(BurnKind::ImageFile, dao, "ImBurnerJob::StartBurnerFileCmd", &command))
        return 0;
    AppendImageTail(command, run.imageFile);
    bool started = false;
    const int result = m_commands.Tool().Run(command.logText, command.arguments, true, &started);
    if (!started)
        QUIB_TRACE_IN("ImBurnerJob::StartBurnerFileCmd", "%s", "");
    m_commands.Tool().Finish();
    return result;
}

int ImageBurn::run(JobRun& run, JobReporter& reporter)
{
    run.errorCode = JOB_ERROR_NONE;
    const bool cancelled = RunBurnChecks(m_check, run, &ImBurnerCheck::ImageBurnSequence);
    int ok = 0;
    if (!cancelled && run.running) {
        m_commands.SetSpeedParameter();
        m_commands.BeginProgress();
        ok = Burn(run, m_settings.dao != 0);
    }
    int result = ok;
    if (!run.running) {
        if (ok)
            m_commands.AbortBurner();
        result = 0;
    }
    LogFormat("burned finished***");
    return EndRun(run, reporter, result);
}
