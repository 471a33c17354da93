#include "job/erasetimer.h"

#include "core/trace.h"
#include "core/utils.h"

#include <quibburnercdr/disctypes.h>

EraseTimer::EraseTimer(QObject* parent)
    : QTimer(parent)
    , m_iTotal(0)
    , m_iCurrent(0)
{
}

EraseTimer::~EraseTimer() = default;

int EraseTimer::EstimatedSeconds(int discType, int full)
{
    switch (discType) {
    case DT_CD_RW:
        return full ? 600 : 120;
    case DT_DVD_RAM:
    case DT_DVD_RW_RO:
    case DT_DVD_RW_SEQ:
        return full ? 1800 : 180;
    case DT_DVD_PLUS_RW:
        return full ? 1800 : 30;
    case DT_BD_RE:
        return full ? 3600 : 30;
    default:
        return 0;
    }
}

void EraseTimer::InitTime(int discType, int full)
{
    if (m_onInit)
        m_onInit();
    m_iCurrent = 0;
    m_iTotal = EstimatedSeconds(discType, full);
    if (m_iTotal == 0)
        QUIB_TRACE_IN("EraseTimer::InitTime", "%s", "");
}

int EraseTimer::Step()
{
    const int current = ++m_iCurrent;
    const int total = m_iTotal;
    if (total <= 0)
        return 0;
    return static_cast<int>(static_cast<qint64>(current) * 100 / total);
}

EraseProgress::EraseProgress(std::function<void()> tick, std::function<void(int percent)> show)
    : m_tick(std::move(tick))
    , m_show(std::move(show))
{
}

void EraseProgress::ShowEraseTick()
{
    m_tick();
}

void EraseProgress::ShowEraseProgress(int percent)
{
    m_show(percent);
}

void EraseTimer::FinishErase(EraseProgress* progress, unsigned long pauseMs)
{
    const int current = m_iCurrent;
    const int total = m_iTotal;
    if (current < total) {
        const int step = (total - current) / 3;
        for (int i = 0; i < 2; ++i) {
            m_iCurrent += step;
            progress->ShowEraseTick();
            MyThread::SleepMs(pauseMs);
        }
    }
    progress->ShowEraseProgress(100);
}
