#ifndef QUIB_JOB_ERASETIMER_H
#define QUIB_JOB_ERASETIMER_H

#include <quibburnercdr/quibglobal.h>

#include <QtCore/QTimer>

#include <atomic>

#include <functional>

// Where an erase's progress is shown (the job): two functions that its owner sets.
class EraseProgress
{
public:
    // `tick`: one tick of the timer, counted and shown, capped at 99; `show`: shows a
    // percentage as it is.
    EraseProgress(std::function<void()> tick, std::function<void(int percent)> show);

    void ShowEraseTick();
    void ShowEraseProgress(int percent);

private:
    std::function<void()> m_tick;
    std::function<void(int)> m_show;
};

// Progress of an erase driven by time alone: one tick per second against an estimated duration
// per disc type and erase mode. The timer lives in the job's thread; the counters are atomic
// because the worker thread steps them too (FinishErase).
class EraseTimer : public QTimer
{
    Q_OBJECT

public:
    explicit EraseTimer(QObject* parent = nullptr);
    ~EraseTimer() override;

    // Estimated duration in seconds of an erase of `discType`, full when `full` is non-zero;
    // 0 for a type that is not erased.
    static int EstimatedSeconds(int discType, int full);

    // Resets both counters and sets the total from EstimatedSeconds; a type without an
    // estimate keeps the total at 0 and writes a trace. Calls the function of SetOnInit first.
    void InitTime(int discType, int full);
    // What begins with each erase's estimate (the job lets its progress start again).
    void SetOnInit(std::function<void()> onInit) { m_onInit = std::move(onInit); }
    // Counts one tick and returns ticks × 100 / total (integer division); 0 while the total
    // is 0. Not capped: the caller caps at 99.
    int Step();
    // After the erase command returned, on the worker thread: when the count is below the
    // total, advances it twice by a third of what is left, letting `progress` show each step
    // (ShowEraseTick, so each also counts one tick) and pausing `pauseMs` after each; then
    // shows 100.
    void FinishErase(EraseProgress* progress, unsigned long pauseMs = 1000);

    int Total() const { return m_iTotal.load(); }
    int Current() const { return m_iCurrent.load(); }

private:
    std::atomic<int> m_iTotal;
    std::atomic<int> m_iCurrent;
    std::function<void()> m_onInit;
};

#endif
