#include "job/imagehandover.h"


#include <QtCore/QElapsedTimer>
#include <QtCore/QMutexLocker>

namespace {

const unsigned long kConsumerPassMs = 100;
const unsigned long kProducerPollMs = 50;

} // namespace

HandOverFlag& HandOverFlag::operator=(int value)
{
    m_value.store(value);
    if (value)
        m_owner.WakeProducer();
    return *this;
}

ImageHandOver::ImageHandOver()
    : waitProducer(1)
    , writeStarted(*this)
    , imageReady(0)
    , stopProducer(0)
{
}

void ImageHandOver::Reset()
{
    imageReady = 0;
    {
        QMutexLocker locker(&m_mutex);
        waitProducer = 1;
    }
    writeStarted = 0;
}

void ImageHandOver::ProducerReady()
{
    QMutexLocker locker(&m_mutex);
    waitProducer = 0;
    m_cond.wakeAll();
}

const char* ImageHandOver::ConsumerWait(const std::atomic<int>& running,
                                        const std::function<bool()>& producerEnded, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    QMutexLocker locker(&m_mutex);
    // A predicate loop: a wake that is not for us (or a spurious one) waits again. Timed
    // passes, so that a producer that ended without releasing us, or one that takes too long,
    // is noticed.
    while (waitProducer && running) {
        if (producerEnded())
            return "the image producer ended without making the image size known";
        if (clock.elapsed() >= limitMs)
            return "the image producer did not make the image size known in time";
        m_cond.wait(&m_mutex, kConsumerPassMs);
    }
    return nullptr;
}

void ImageHandOver::WakeProducer()
{
    // Under the mutex: a producer between its look at the flag and its wait cannot miss it.
    QMutexLocker locker(&m_mutex);
    m_started.wakeAll();
}

void ImageHandOver::WaitWriteStarted(const std::atomic<int>& running)
{
    QMutexLocker locker(&m_mutex);
    // Timed passes: a cleared running flag wakes nobody.
    while (!writeStarted && running && !stopProducer)
        m_started.wait(&m_mutex, kProducerPollMs);
}

void ImageHandOver::ReleaseAll(const std::function<void()>& whileLocked)
{
    {
        QMutexLocker locker(&m_mutex);
        whileLocked();
        waitProducer = 0;
        m_cond.wakeAll();
    }
    writeStarted = 1;  // takes the mutex to wake the producer
}
