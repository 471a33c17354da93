#include "job/jobreporter.h"

#include "core/trace.h"
#include "core/utils.h"
#include "job/jobprogress.h"
#include "job/jobrun.h"

namespace {

// The pause after a blocking notification has been delivered.
const unsigned long kSendPauseMs = 100;

} // namespace

JobReporter::JobReporter(const QObject* owner, const std::atomic<int>& running, Channel channel)
    : cmd(0)
    , notifyResult(0)
    , callBack(nullptr)
    , destroying(0)
    , m_owner(owner)
    , m_running(running)
    , m_channel(std::move(channel))
{
}

int JobReporter::Notify(int wParam, int lParam, bool post)
{
    const int iCmd = cmd;
    if (callBack.load() == nullptr || iCmd == 0 || destroying)
        return 0;
    if (wParam == JOB_NOTIFY_FAILED)
        LogFormat("qb_burn_failed = %d", lParam);
    if (wParam == JOB_NOTIFY_CHECK)
        LogFormat("notified_check w = %d, l = %d", wParam, lParam);
    if (post) {
        if (wParam == JOB_NOTIFY_PROGRESS) {
            QMutexLocker locker(&m_eraseProgressLock);
            if (lParam < m_erasePercent)
                return 0;
            m_erasePercent = lParam;
            m_channel.post(iCmd, wParam, lParam);
            return 0;
        }
        m_channel.post(iCmd, wParam, lParam);
        return 0;
    }
    if (!m_running)
        return 0;
    if (OnOwnerThread()) {
        // A blocking call to our own thread would wait for itself.
        m_channel.sendHere(iCmd, wParam, lParam);
        return notifyResult;
    }
    m_channel.send(iCmd, wParam, lParam);
    MyThread::SleepMs(kSendPauseMs);
    return notifyResult;
}

void JobReporter::BeginEraseProgress()
{
    QMutexLocker locker(&m_eraseProgressLock);
    m_erasePercent = -1;
}

int JobReporter::DeliverSend(int iCmd, int wParam, int lParam) const
{
    IBurnerJobCallBack* target = callBack;
    if (target == nullptr || destroying)
        return 0;
    return target->OnSendStatus(iCmd, wParam, lParam);
}

void JobReporter::DeliverPost(int iCmd, int wParam, int lParam) const
{
    IBurnerJobCallBack* target = callBack;
    if (target != nullptr && !destroying)
        target->OnPostStatus(iCmd, wParam, lParam);
}

JobReporter::Outcome JobReporter::OutcomeOf(int result) const
{
    if (!m_running)
        return Stopped;
    return result ? Finished : Failed;
}

void JobReporter::PostEnd(Outcome outcome, int errorCode)
{
    switch (outcome) {
    case Stopped:
        Post(JOB_NOTIFY_USER_STOP, 0);
        break;
    case Finished:
        Post(JOB_NOTIFY_FINISHED, 0);
        break;
    case Failed:
        Post(JOB_NOTIFY_FAILED, errorCode);
        break;
    }
}

void JobReporter::BeginProgress(qint64 totalBytes, bool hasBurner, int discType, int speed)
{
    m_iTotalMs = 0;
    m_iRemainMs = 0;
    m_iLastPercent = 0;
    m_iLastBytes = 0;
    m_iElapsedMs = 0;
    qint64 total = 0;
    if (!hasBurner)
        total = InitialTotalMs(totalBytes, false, 0, 0);
    else if (discType < 0)
        QUIB_TRACE_IN("ImBurnerJob::InitPos", "%s", "");
    else
        total = InitialTotalMs(totalBytes, true, discType, speed);
    m_iTotalMs = total;
    m_iRemainMs = total;
    m_progressTime.start();
    Post(JOB_NOTIFY_PERCENT, m_iLastPercent);
    Post(JOB_NOTIFY_REMAIN_TIME, static_cast<int>(m_iRemainMs / 1000));
}

void JobReporter::Progress(qint64 bytesWritten, qint64 totalBytes)
{
    if (bytesWritten > m_iLastBytes) {
        Post(JOB_NOTIFY_WRITTEN_KB, static_cast<int>(bytesWritten / 1024));
        m_iLastBytes = bytesWritten;
    }
    const int percent = ProgressPercent(bytesWritten, totalBytes);
    if (percent == m_iLastPercent)
        return;
    Post(JOB_NOTIFY_PERCENT, percent);
    m_iLastPercent = percent;
    m_iElapsedMs = m_progressTime.isValid() ? m_progressTime.elapsed() : 0;
    if (percent == 0) {
        QUIB_TRACE_IN("ImBurnerJob::UpdatePos", "%s", "");
        return;
    }
    m_iTotalMs = TotalMsAtPercent(m_iElapsedMs, percent);
    m_iRemainMs = m_iTotalMs - m_iElapsedMs;
    Post(JOB_NOTIFY_REMAIN_TIME, static_cast<int>(m_iRemainMs / 1000));
}

int EndRun(JobRun& run, JobReporter& reporter, int result)
{
    const JobReporter::Outcome outcome = reporter.OutcomeOf(result);
    if (outcome == JobReporter::Failed)
        run.burnFailed = 1;
    reporter.PostEnd(outcome, run.errorCode);
    run.running = 0;
    return result;
}
