/*
 * Runs the worker function stored in entry on its own thread, or just traces when none is set.
 */
#include "job/burnerthread.h"

#include "core/trace.h"

BurnerThread::BurnerThread(QObject* parent)
    : QThread(parent)
    , mode(0)
{
}

BurnerThread::~BurnerThread() = default;

void BurnerThread::run()
{
    if (!entry) {
        QUIB_TRACE_IN("BurnerThread::run", "%s", "");
        return;
    }
    entry();
    QUIB_TSAN_RELEASE(this);
}
