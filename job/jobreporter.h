#ifndef QUIB_JOB_JOBREPORTER_H
#define QUIB_JOB_JOBREPORTER_H

#include <quibburnercdr/iburnerjob.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QThread>

#include <atomic>
#include <functional>

struct JobRun;

// The single path of a job's notifications to its callback. Nothing is delivered while no
// callback is set or the command number is 0, nor once destruction has begun. Post mode queues
// a notification to the owner's thread and returns 0 at once. Send mode delivers only while the
// job runs: from a worker it waits until the callback has returned on the owner's thread and
// 100 ms more; on the owner's thread it delivers directly. Send mode returns the caller's reply
// (the notify result). An erase's progress (JOB_NOTIFY_PROGRESS), which the erase timer's
// estimate and the drive's own reports both give, never goes back: a lower percent than the
// last one posted since BeginEraseProgress() is left out.
class JobReporter
{
public:
    // How a notification reaches the owner's thread: `post` queues it (on the owner's thread it
    // delivers it at once, after the posts still queued, so posts arrive in the order made),
    // `send` blocks until it was delivered there, `sendHere` delivers it on the owner's thread
    // itself.
    struct Channel {
        std::function<void(int iCmd, int wParam, int lParam)> post;
        std::function<void(int iCmd, int wParam, int lParam)> send;
        std::function<void(int iCmd, int wParam, int lParam)> sendHere;
    };

    // `owner` is the job (its thread is the owner's thread); `running` the job's running flag.
    JobReporter(const QObject* owner, const std::atomic<int>& running, Channel channel);

    int Notify(int wParam, int lParam, bool post);
    void Post(int wParam, int lParam) { Notify(wParam, lParam, true); }
    int Send(int wParam, int lParam) { return Notify(wParam, lParam, false); }
    bool OnOwnerThread() const { return QThread::currentThread() == m_owner->thread(); }

    // The delivery to the callback, on the owner's thread.
    int DeliverSend(int iCmd, int wParam, int lParam) const;
    void DeliverPost(int iCmd, int wParam, int lParam) const;

    // How a worker's run ended: stopped (the running flag was cleared), finished or failed.
    enum Outcome { Stopped, Finished, Failed };
    Outcome OutcomeOf(int result) const;
    // Posts the one end notification of `outcome` (JOB_NOTIFY_USER_STOP, JOB_NOTIFY_FINISHED,
    // or JOB_NOTIFY_FAILED with `errorCode`).
    void PostEnd(Outcome outcome, int errorCode);

    // Progress of the current tool run (on the worker that runs the tool). BeginProgress posts
    // 0 percent and the first estimate of the time left for `totalBytes`, from the drive's disc
    // type (`discType` below 0: no disc record; `hasBurner` false: no drive) and `speed`; Progress takes
    // the running total of bytes written.
    void BeginProgress(qint64 totalBytes, bool hasBurner, int discType, int speed);
    void Progress(qint64 bytesWritten, qint64 totalBytes);
    // An erase (or another try of one) begins: its progress starts again from 0.
    void BeginEraseProgress();

    // Settings (set by the owner's thread, read by every thread).
    std::atomic<int> cmd;
    std::atomic<int> notifyResult;
    std::atomic<IBurnerJobCallBack*> callBack;
    std::atomic<int> destroying;  // set first by the job's destructor

private:
    const QObject* m_owner;
    const std::atomic<int>& m_running;
    Channel m_channel;

    // The erase's highest percent posted; the lock keeps the check and the post in one order.
    QMutex m_eraseProgressLock;
    int m_erasePercent = -1;

    // Progress (worker only).
    qint64 m_iTotalMs = 0;
    qint64 m_iRemainMs = 0;
    int m_iLastPercent = 0;
    qint64 m_iLastBytes = 0;
    qint64 m_iElapsedMs = 0;
    QElapsedTimer m_progressTime;
};

// The end of a worker's run: posts exactly one of JOB_NOTIFY_USER_STOP, JOB_NOTIFY_FINISHED and
// JOB_NOTIFY_FAILED (marking the run failed) and clears the running flag; returns `result`.
int EndRun(JobRun& run, JobReporter& reporter, int result);

#endif
