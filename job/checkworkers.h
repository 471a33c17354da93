#ifndef QUIB_JOB_CHECKWORKERS_H
#define QUIB_JOB_CHECKWORKERS_H

class ImBurnerCheck;
class JobReporter;
struct JobRun;

// Worker 2: checks the disc in the run's drive until the checks pass, the user gives up or the
// run stops. Posts JOB_NOTIFY_CHECK_RESULT (1 when the user gave up), the stop, or a failure
// when the drive did not answer; 1 when the user did not give up.
class DiscCheck
{
public:
    explicit DiscCheck(ImBurnerCheck& check)
        : m_check(check)
    {
    }

    int run(JobRun& run, JobReporter& reporter);

private:
    ImBurnerCheck& m_check;
};

// Worker 4: erases the disc in the run's drive. Posts JOB_NOTIFY_ELAPSED, then the one end
// notification; 1 when the erase finished.
class DiscErase
{
public:
    explicit DiscErase(ImBurnerCheck& check)
        : m_check(check)
    {
    }

    int run(JobRun& run, JobReporter& reporter);

private:
    ImBurnerCheck& m_check;
};

// The checks before a burn: runs `sequence` of `check` until it passes, the user gives up, the
// drive cannot be opened (error 1) or the run stops. True when the run counts as cancelled.
bool RunBurnChecks(ImBurnerCheck& check, JobRun& run, int (ImBurnerCheck::*sequence)(bool*));

#endif
