#ifndef QUIBBURN_GUI_JOBRUNNER_H
#define QUIBBURN_GUI_JOBRUNNER_H

#include "jobtexts.h"

#include <quibburnercdr/audiocdtext.h>
#include <quibburnercdr/iburnerjob.h>

#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <atomic>
#include <functional>

class IDeviceManager;
class QThread;

// One task of the application, with the settings it runs with.
struct JobRequest {
    enum Kind {
        BurnImage,          // an ISO image, or another format decoded while it burns
        BurnFolder,
        BurnProject,
        BurnBluray,         // a folder holding BDMV
        BurnAudio,          // WAV files with CD-TEXT
        Erase,
        MakeIsoFromFolder,
        MakeIsoFromProject,
        MakeBlurayIso,
        ConvertToIso,
        SaveDiscAsIso,      // the data of the disc in `drive` into the file `output`
        CopyDisc,           // the disc in `drive` to the disc in `target` (the same: one drive)
    };

    Kind kind = BurnImage;
    QString drive;          // the drive letter of a disc task (the source of a copy)
    QString target;         // the drive a copy writes to
    QString source;         // image, folder, project file or Blu-ray folder
    QString output;         // the ISO file of a file task
    QStringList tracks;     // the WAV files of an audio CD
    AudioCDTextMaker cdText;
    QString label;          // volume label
    QString speed;          // "16X"; empty lets the burning tool choose
    bool dao = false;
    bool udf = false;
    int isoLevel = 1;
    bool fullErase = false; // a full (not a fast) erase, also of a used disc before writing
    bool verify = false;    // read a data burn back and compare it with what was written

    bool writesDisc() const;
    // A disc task: the drive is looked for first (a read of a disc is one, too).
    bool usesDrive() const { return writesDisc() || kind == SaveDiscAsIso; }
    // The drive that is written: the target of a copy, else `drive`.
    QString writeDrive() const { return kind == CopyDisc ? target : drive; }
    bool verifies() const;
};

// The step a job is in, as the user sees it.
enum class JobStep { Idle, Preparing, Checking, Erasing, Reading, Writing, Fixating, Verifying };
enum class JobOutcome { Finished, Failed, Stopped };

// Runs one job at a time and turns its notifications into Qt signals on the GUI thread.
//
// A disc task first refreshes a device manager of its own on a worker thread (the bus scan
// blocks while its tool runs, and a hanging drive would freeze the window), then creates the
// job on the GUI thread. The questions of the pre-burn checks reach the asker inside the
// job's blocking notification: the job's worker waits while the asker runs, typically a modal
// dialog with its own event loop, so the window keeps working meanwhile. The job is released
// only once no notification of it is on the stack.
class JobRunner : public QObject, public IBurnerJobCallBack
{
    Q_OBJECT

public:
    // Answers a question of the checks: true goes on (erase, retry), false gives up.
    using Asker = std::function<bool(const CheckQuestion&)>;

    explicit JobRunner(QObject* parent = nullptr);
    // Stops a running job and waits for it (and its tools) to end.
    ~JobRunner() override;

    void setAsker(Asker asker) { m_asker = std::move(asker); }
    // False when a job runs already; else the job starts and finished() follows exactly once.
    bool start(const JobRequest& request);
    // Asks the running job to stop; finished(Stopped) follows (or the job's own end, when it
    // was ending anyway). Works in every step, also while the drive is looked for.
    void stop();
    bool isRunning() const { return m_running; }
    bool isStopping() const { return m_stopRequested; }
    JobStep step() const { return m_step; }
    const JobRequest& request() const { return m_request; }
    // True while a notification of the job is being handled (a question may be open).
    bool inNotification() const { return m_depth > 0; }

    void OnPostStatus(int iCmd, int wParam, int lParam) override;
    int OnSendStatus(int iCmd, int wParam, int lParam) override;

Q_SIGNALS:
    void stepChanged(JobStep step);
    void progressChanged(int percent);      // of the current step (erase, read, write, verify)
    void writtenChanged(qint64 bytes);
    void remainingChanged(int seconds);
    void trackChanged(int track);           // the burning tool opened track `track` (from 1)
    void discRead(const DiscFacts& disc, qint64 neededBytes);
    void finished(JobOutcome outcome, const QString& message);

private:
    void onPrepared();
    void startJob();
    int startOperation();
    void setStep(JobStep step);
    // The job reads a disc now (a disc saved as an image, a copy with one drive before the
    // blank disc is asked for).
    bool readsNow() const;
    void recordEnd(JobOutcome outcome, int value);
    void scheduleFinish();
    void finishJob();
    QString endMessage() const;
    void leaveNotification();

    Asker m_asker;
    JobRequest m_request;
    IDeviceManager* m_manager = nullptr;
    IBurnerJob* m_job = nullptr;
    QThread* m_prepare = nullptr;
    std::atomic<int> m_burnersFound{0};
    bool m_running = false;
    bool m_stopRequested = false;
    JobStep m_step = JobStep::Idle;
    int m_depth = 0;
    bool m_finishPending = false;
    bool m_finishQueued = false;
    bool m_ended = false;
    bool m_wrote = false;  // the writing step was reached
    bool m_blankAsked = false;     // a copy with one drive has read its source
    bool m_blankDeclined = false;  // ... and no blank disc was put in
    static const int kNoVerifyResult = -3;
    int m_verifyResult = kNoVerifyResult;  // of JOB_NOTIFY_VERIFY_RESULT
    JobOutcome m_outcome = JobOutcome::Failed;
    int m_endValue = 0;
    QString m_endText;     // a failure found by the runner itself
    QString m_errorFile;
    QString m_toolMessage;  // the tool's last error line (GetToolMessage) of a failed job
    DiscFacts m_disc;
    qint64 m_neededBytes = 0;
};

#endif
