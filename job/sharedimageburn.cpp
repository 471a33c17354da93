#include "job/sharedimageburn.h"

#include "core/trace.h"
#include "job/burncommands.h"
#include "job/checkworkers.h"
#include "job/imburnercheck.h"
#include "job/jobreporter.h"
#include "job/jobrun.h"

#include <QtCore/QElapsedTimer>

int SharedImageBurn::Burn(JobRun& run)
{
    m_commands.BeginProgress();
    BurnCommand command;
    if (!m_commands.Begin(BurnKind::SharedImage, m_settings.dao != 0,
                          "ImBurnerJob::BurnFromShareMemoryImp", &command))
        return 0;
    AppendImageTail(command, m_side.shareName());
    run.imageChecksum.clear();
    if (m_settings.verify)
        AppendArgument(command, QStringLiteral("-checksum"));  // for the verify afterwards
    bool started = false;
    const int result =
        m_commands.Run(command, false, "ImBurnerJob::BurnFromShareMemoryImp", &started);
    // Stopped in every case: a tool that never started cannot read the image either.
    m_side.stopShare();
    return BurnCommands::StrictResult(run, result, started);
}

int SharedImageBurn::run(JobRun& run, JobReporter& reporter)
{
    QElapsedTimer elapsed;
    elapsed.start();
    int result = 0;
    if (m_side.waitForImage()) {
        const bool cancelled = RunBurnChecks(m_check, run, &ImBurnerCheck::ImageBurnSequence);
        if (cancelled) {
            m_side.stopShare();
        } else if (run.running) {
            m_commands.SetSpeedParameter();
            if (run.running) {
                result = Burn(run);
                m_side.handOver->writeStarted = 1;
            }
        }
        if (!run.running)
            result = 0;
        LogFormat("burned finished***");
        reporter.Send(JOB_NOTIFY_ELAPSED, static_cast<int>(elapsed.elapsed()));
        if (result && run.running && m_settings.verify && verify)
            result = verify(run);
    }
    m_side.waitProducerEnd();
    // A failed producer (a source the image tool could not use, the tool killed, an image
    // that cannot be read) also ends the burn (with a write error): the producer's cause is
    // the one the caller needs to hear of.
    if (!result && run.sourceError > 0)
        run.errorCode = run.sourceError.load();
    return EndRun(run, reporter, result);
}
