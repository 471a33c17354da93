#ifndef QUIB_JOB_BURNTOOLRUN_H
#define QUIB_JOB_BURNTOOLRUN_H

#include "commands/burnoutput.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

class ImageHandOver;
class JobReporter;
class QProcess;
class ToolMessages;
struct JobRun;

// One run of the burning tool for a burn command, on the worker thread that runs the command:
// starts it with an argument list, reads and classifies its output (commands/burnoutput.h),
// answers the markers that need an answer, gives it its stop line when the run stops, kills it
// when it does not end after a grace, and judges its end. The output handlers may also be fed
// directly (tests), on any one thread at a time.
class BurnToolRun
{
public:
    // `stopShare` stops the run's shared image (a stopped burn of one).
    BurnToolRun(JobRun& run, JobReporter& reporter, ImageHandOver& handOver,
                ToolMessages& messages, std::function<void()> stopShare);

    // Marks the burn command running (its output is read) or over.
    void Begin() { m_bCommandRunning = true; }
    void Finish() { m_bCommandRunning = false; }

    // Starts the tool with `arguments` (logging `logText`), waits for it and judges its end.
    // `*started` tells whether it started. With `killOnStop` a stop kills the tool at once;
    // otherwise it gets its stop line first. The process lives on the calling thread and is
    // ended and waited for on every way out. 1 when the tool burned and exited with code 0.
    int Run(const QString& logText, const QStringList& arguments, bool killOnStop, bool* started);

    // Handles a chunk of the tool's output while the run goes on; the incomplete last line is
    // kept for the next chunk. 1 to go on, 0 when an error line was seen (with the error code
    // recorded).
    int ProcessOutput(const QString& text);
    // Judges the end of the tool; 1 when it exited normally with code 0. Ends the command.
    int ProcessEnd();

private:
    int Wait(bool killOnStop);
    int ReadOutput();
    void HandleLine(const QString& line, int* result);

    JobRun& m_run;
    JobReporter& m_reporter;
    ImageHandOver& m_handOver;
    ToolMessages& m_messages;
    std::function<void()> m_stopShare;

    QProcess* m_pProcess = nullptr;  // while Run() runs
    bool m_bCommandRunning = false;
    BurnOutputLines m_output;        // output not yet cut into lines
    QString m_strErrPending;         // standard error not yet a line
};

#endif
