#ifndef QUIB_JOB_BURNCOMMANDS_H
#define QUIB_JOB_BURNCOMMANDS_H

#include "commands/burncommandline.h"

#include <QtCore/QString>

#include <atomic>
#include <functional>

class BurnToolRun;
class IDeviceManager;
class JobReporter;
struct JobRun;

// What the burn units share on the job's main worker thread: the speed argument of the run's
// drive, the head of a burn command, the start of the progress, the burning tool's run and the
// abort of a burn the user stopped.
class BurnCommands
{
public:
    // `speedText` gives the job's speed setting as text (empty: the tool's default), `speed`
    // the same as a number; both are read at each use. `manager` is not owned.
    BurnCommands(JobRun& run, JobReporter& reporter, BurnToolRun& tool, IDeviceManager* manager,
                 std::function<QString()> speedText, const std::atomic<int>& speed);

    // Posts 0 percent and the first estimate of the time left for the run's image size.
    void BeginProgress();
    // Probes the drive's write speeds for the job's speed setting (a stop of the job ends the
    // probe) and keeps the speed argument of the next command.
    void SetSpeedParameter();
    // Enters the running phase with the head of a burn command of `kind` on the run's drive in
    // `*command` (writes "dvd+rw need format" to the run log when the disc is a new DVD+RW or
    // BD-RE); false (with a trace under `traceName`) without a drive.
    bool Begin(BurnKind kind, bool dao, const char* traceName, BurnCommand* command);
    // Runs the burning tool on `command` (begun with Begin) and ends the command; `*started`
    // tells whether the tool started (with a trace under `traceName` when not). `killOnStop` as
    // BurnToolRun::Run. 1 when the tool burned and exited with code 0.
    int Run(const BurnCommand& command, bool killOnStop, const char* traceName, bool* started);
    // The result of a burn that fails whenever its tool did not start (error
    // JOB_ERROR_TOOL_START) or an error code was recorded: 0 then, else `result`.
    static int StrictResult(JobRun& run, int result, bool started);
    // Aborts the burn on the run's drive after a stop (with a limit of its own).
    void AbortBurner();

private:
    JobRun& m_run;
    JobReporter& m_reporter;
    BurnToolRun& m_tool;
    IDeviceManager* m_pDeviceManager;
    std::function<QString()> m_speedText;
    const std::atomic<int>& m_speed;
    QString m_strSpeedArg;
};

#endif
