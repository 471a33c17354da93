#include "job/imageburn.h"

#include "core/trace.h"
#include "job/burncommands.h"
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
    return m_commands.Run(command, true, "ImBurnerJob::StartBurnerFileCmd", &started);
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
        if (ok && run.running && m_settings.verify && verify)
            ok = verify(run);
    }
    int result = ok;
    if (!run.running) {
        if (ok)
            m_commands.AbortBurner();
        result = 0;
    }
    LogFormat("burned finished***");
    if (beforeEnd)
        beforeEnd();
    return EndRun(run, reporter, result);
}
