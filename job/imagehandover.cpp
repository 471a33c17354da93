#include "job/imagehandover.h"

#include "core/utils.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QMutexLocker>

namespace {

const unsigned long kConsumerPassMs = 100;
const unsigned long kProducerPollMs = 50;

} // namespace

ImageHandOver::ImageHandOver()
    : waitProducer(1)
    , writeStarted(0)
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

void ImageHandOver::WaitWriteStarted(const std::atomic<int>& running) const
{
    while (!writeStarted && running && !stopProducer)
        MyThread::SleepMs(kProducerPollMs);
}

void ImageHandOver::ReleaseAll(const std::function<void()>& whileLocked)
{
    QMutexLocker locker(&m_mutex);
    whileLocked();
    waitProducer = 0;
    writeStarted = 1;
    m_cond.wakeAll();
}
