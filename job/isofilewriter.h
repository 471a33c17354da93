#ifndef QUIB_JOB_ISOFILEWRITER_H
#define QUIB_JOB_ISOFILEWRITER_H

#include "job/imagehandover.h"

class JobReporter;
struct JobRun;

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
