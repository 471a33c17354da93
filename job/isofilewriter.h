#ifndef QUIB_JOB_ISOFILEWRITER_H
#define QUIB_JOB_ISOFILEWRITER_H

#include "job/imagehandover.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QString>

class JobReporter;
struct JobRun;

// When a writer of `total` bytes posts its progress: each post is an event for the owner's
// thread, so not at every block. Due at each new percent (the caller sees every one), when at
// least 1 MiB came and 50 ms passed since the last post, and at the last byte.
class ProgressPacing
{
public:
    static constexpr qint64 kMinBytes = 1 << 20;
    static constexpr qint64 kMinMs = 50;

    explicit ProgressPacing(qint64 total);
    // Whether the progress at `written` bytes is to be posted, `elapsedMs` after the start;
    // true also records it as posted.
    bool Due(qint64 written, qint64 elapsedMs);
    // The same with the time since construction.
    bool Due(qint64 written) { return Due(written, m_clock.elapsed()); }

private:
    qint64 m_total;
    qint64 m_postedBytes = 0;
    qint64 m_postedMs = 0;
    int m_postedPercent = 0;
    QElapsedTimer m_clock;
};

// Worker 15: writes the shared image into the run's ISO file, on the job's main worker thread,
// while a producer builds it. The end is reported after the producer has ended.
class IsoFileWriter
{
public:
    explicit IsoFileWriter(ConsumerSide side);

    // Waits for the image, copies it and posts the one end notification; 1 when the ISO file
    // was written whole. A producer's cause of failure replaces the writer's own.
    int run(JobRun& run, JobReporter& reporter);

private:
    // Copies the shared image into the ISO file; 1 when all of it was written.
    int Copy(JobRun& run, JobReporter& reporter);

    ConsumerSide m_side;
};

#endif
