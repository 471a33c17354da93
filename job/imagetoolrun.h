#ifndef QUIB_JOB_IMAGETOOLRUN_H
#define QUIB_JOB_IMAGETOOLRUN_H

#include <QtCore/QMutex>
#include <QtCore/QString>
#include <QtCore/QStringList>

class ImageHandOver;
class JobReporter;
class QProcess;
class ToolMessages;
struct JobRun;

// The image tool's run of a producer (mkisofs or Bluvist), on the producer's thread: starts it
// by absolute path with an argument list, reads the image size from its standard output and its
// error lines from its standard error, and ends it with a grace before it is killed. One object
// per job serves its runs one after the other; the error file (the path the tool could not
// read or open) stays for the caller after the run.
class ImageToolRun
{
public:
    ImageToolRun(JobRun& run, JobReporter& reporter, ImageHandOver& handOver,
                 ToolMessages& messages);

    // Forgets the texts of the last run (its error file too).
    void Reset();
    // Starts `program` with `arguments` on `process` (which must live on this thread until
    // End()) in the application's directory, its input closed; false when it is not running
    // within 30 s.
    bool Start(QProcess& process, const QString& program, const QStringList& arguments);
    // Waits one poll pass (100 ms) for the tool's end; true once it no longer runs. Until the
    // image is ready a pass is cut short so that the consumer starts as soon as the size is
    // known: at the tool's next output when the size comes on standard output (`sizeOnOutput`),
    // otherwise after a few milliseconds.
    bool PassEnded(bool sizeOnOutput);
    // Of a tool that ended: true when it did not exit normally (killed, crashed).
    bool Crashed() const;
    // Stops reading the tool's standard output (a tool that reports its size elsewhere).
    void CloseOutput();
    // Reads the tool's standard output: a positive "isosize=" becomes the run's image size and
    // makes the image ready.
    void ReadSize();
    // Reads the tool's standard error: each line may set the error file and code, and becomes
    // the image side's tool message.
    void ReadErrors();
    // Applies one standard-error line (the error file and code 14 or 15).
    void AnalyzeError(const QString& line);
    // Lets a tool still running end by itself (its shared image is stopped) for up to
    // `graceMs`, at once while the job is destroyed, then kills it; true when it was killed.
    // Forgets the process.
    bool End(int graceMs);
    // The path the tool could not read or open (GetMkISOErrorFile); any thread.
    QString ErrorFile() const;

private:
    JobRun& m_run;
    JobReporter& m_reporter;
    ImageHandOver& m_handOver;
    ToolMessages& m_messages;

    QProcess* m_pProcess = nullptr;  // while a run goes on (producer thread)
    mutable QMutex m_mutex;          // guards the texts
    QString m_strOut;                // standard output not yet a line
    QString m_strErr;                // standard error not yet a line
    QString m_strLog;                // error lines not yet logged
    QString m_strErrorFile;
};

#endif
