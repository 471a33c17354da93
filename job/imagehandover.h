#ifndef QUIB_JOB_IMAGEHANDOVER_H
#define QUIB_JOB_IMAGEHANDOVER_H

#include <QtCore/QMutex>
#include <QtCore/QString>
#include <QtCore/QWaitCondition>

#include <atomic>
#include <functional>

// The hand-over between the image producer and the consumer of a run that burns or writes an
// image while it is being built: one mutex, one wait condition and the flags both sides poll.
// The consumer waits until the producer has released it (the image size is then known or
// never will be); the producer waits until the consumer's tool writes.
class ImageHandOver
{
public:
    ImageHandOver();

    // Before either worker of a run starts: the consumer waits, nothing is written yet.
    void Reset();
    // The producer releases the consumer.
    void ProducerReady();
    // The consumer's wait: until the producer releases it or `running` is cleared. Bounded:
    // gives up when `producerEnded` says the producer ended without releasing it, or after
    // `limitMs`. Null when released (or stopped), else why it gave up.
    const char* ConsumerWait(const std::atomic<int>& running,
                             const std::function<bool()>& producerEnded, int limitMs);
    // The producer's wait (50-ms polls) until the consumer writes, `running` is cleared or
    // the consumer has given the producer up.
    void WaitWriteStarted(const std::atomic<int>& running) const;
    // Releases both sides at once (a stop); `whileLocked` runs under the mutex first.
    void ReleaseAll(const std::function<void()>& whileLocked);

    // Flags; waitProducer is also changed under the mutex.
    std::atomic<int> waitProducer;   // the consumer waits for the producer
    std::atomic<int> writeStarted;   // the consumer's tool writes (or the producer need not wait)
    std::atomic<int> imageReady;     // the producer made the image size known
    std::atomic<int> stopProducer;   // the consumer gave the producer up

private:
    QMutex m_mutex;
    QWaitCondition m_cond;
};

// What a consumer of the shared image needs of its job: the wait for the producer (true when
// the image size is known), the wait for the producer's end, the stop of the shared image,
// the shared image's name, the start of the progress, and the hand-over itself.
struct ConsumerSide {
    std::function<bool()> waitForImage;
    std::function<void()> waitProducerEnd;
    std::function<void()> stopShare;
    std::function<QString()> shareName;
    std::function<void()> beginProgress;
    ImageHandOver* handOver;
};

// What a producer of the shared image needs of its job: the stop of the shared image, its name
// (set by the producer once it made one, read by the consumer), and the hand-over itself.
struct ProducerSide {
    std::function<void()> stopShare;
    std::function<QString()> shareName;
    std::function<void(const QString&)> setShareName;
    ImageHandOver* handOver;
};

#endif
