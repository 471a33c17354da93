#ifndef QUIB_JOB_IMAGEBURN_H
#define QUIB_JOB_IMAGEBURN_H

#include <functional>

class BurnCommands;
class ImBurnerCheck;
class JobReporter;
struct JobRun;
struct JobSettings;

// Worker 1: burns the run's image file, on the job's main worker thread, after the checks.
class ImageBurn
{
public:
    ImageBurn(ImBurnerCheck& check, BurnCommands& commands, const JobSettings& settings)
        : m_check(check)
        , m_commands(commands)
        , m_settings(settings)
    {
    }
    // Checks, burns and posts the one end notification; 1 when the burn finished. A burn that
    // was stopped after the tool had done is aborted on the drive.
    int run(JobRun& run, JobReporter& reporter);

    // With SetVerify: reads the disc back after a burn that went well; 1 when it holds what
    // was written (else 0 with the run's error code set, or 0 when stopped).
    std::function<int(JobRun& run)> verify;
    // Runs right before the end notification (a copy removes its temporary image there, so
    // that a caller who hears of the end finds it gone).
    std::function<void()> beforeEnd;

private:
    int Burn(JobRun& run, bool dao);

    ImBurnerCheck& m_check;
    BurnCommands& m_commands;
    const JobSettings& m_settings;
};

#endif
