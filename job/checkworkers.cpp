/*
 * Repeats a sequence of ImBurnerCheck for the check worker, the erase worker and the checks before
 * a burn. Each loop goes on until the sequence returns nonzero, the user cancels or run.running
 * drops to 0, after a BeginRun that precedes the first pass.
 */
#include "job/checkworkers.h"

#include "job/imburnercheck.h"
#include "job/jobreporter.h"
#include "job/jobrun.h"

#include <QtCore/QElapsedTimer>

int DiscCheck::run(JobRun& run, JobReporter& reporter)
{
    bool cancelled = false;
    run.errorCode = JOB_ERROR_NONE;
    m_check.BeginRun();
    while (!m_check.DiscCheckSequence(&cancelled) && run.running && !cancelled) {
    }
    // The stop is tested first, so a stopped run is not reported as a drive failure.
    if (!run.running) {
        reporter.Post(JOB_NOTIFY_USER_STOP, 0);
    } else if (m_check.DriveNotResponding()) {
        // Not a finding about the disc: the check could not be made.
        run.burnFailed = 1;
        reporter.Post(JOB_NOTIFY_FAILED, run.errorCode);
    } else {
        reporter.Post(JOB_NOTIFY_CHECK_RESULT, cancelled ? 1 : 0);
    }
    run.running = 0;
    return cancelled ? 0 : 1;
}

int DiscErase::run(JobRun& run, JobReporter& reporter)
{
    bool cancelled = false;
    run.errorCode = JOB_ERROR_NONE;
    QElapsedTimer elapsed;
    elapsed.start();
    m_check.BeginRun();
    while (!m_check.EraseSequence(&cancelled) && run.running && !cancelled) {
    }
    reporter.Post(JOB_NOTIFY_ELAPSED, static_cast<int>(elapsed.elapsed()));
    // A stop also leaves this at 1, so the return value relies on OutcomeOf instead.
    const int result = cancelled ? 0 : 1;
    const bool finished = reporter.OutcomeOf(result) == JobReporter::Finished;
    EndRun(run, reporter, result);
    return finished ? 1 : 0;
}

bool RunBurnChecks(ImBurnerCheck& check, JobRun& run, int (ImBurnerCheck::*sequence)(bool*))
{
    check.BeginRun();
    for (;;) {
        bool cancelled = false;
        if ((check.*sequence)(&cancelled))
            return false;
        if (!check.DeviceOk()) {
            run.errorCode = JOB_ERROR_OPEN_DRIVE;
            return true;
        }
        // A stop without a cancel returns false, just like passed checks, so false alone does not
        // prove that they passed.
        if (!run.running || cancelled)
            return cancelled;
    }
}
