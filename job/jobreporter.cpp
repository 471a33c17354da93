#include "job/jobreporter.h"

#include "core/trace.h"
#include "core/utils.h"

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
