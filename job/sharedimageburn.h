#ifndef QUIB_JOB_SHAREDIMAGEBURN_H
#define QUIB_JOB_SHAREDIMAGEBURN_H

#include "job/imagehandover.h"

#include <functional>

class BurnCommands;
class ImBurnerCheck;
class JobReporter;
struct JobRun;
struct JobSettings;

// Worker 3: burns the shared image while a producer builds it, on the job's main worker thread.
// The error code was reset before the producer started, so the burn keeps what the producer
// recorded. A burn that gives up while the job still runs stops the share: the producer's tool
// is blocked on a full ring that nobody reads any more, and only the stop ends it.
class SharedImageBurn
{
public:
    SharedImageBurn(ImBurnerCheck& check, BurnCommands& commands, const JobSettings& settings,
                    ConsumerSide side)
        : m_check(check)
        , m_commands(commands)
        , m_settings(settings)
        , m_side(std::move(side))
    {
    }
    // Waits for the image, checks, burns, waits for the producer's end and posts the one end
    // notification; 1 when the burn finished. A producer's cause of failure replaces the
    // burn's own.
    int run(JobRun& run, JobReporter& reporter);

    // With SetVerify: reads the disc back after a burn that went well; 1 when it holds what
    // was written (else 0 with the run's error code set, or 0 when stopped).
    std::function<int(JobRun& run)> verify;

private:
    int Burn(JobRun& run);

    ImBurnerCheck& m_check;
    BurnCommands& m_commands;
    const JobSettings& m_settings;
    ConsumerSide m_side;
};

#endif
