#ifndef QUIB_JOB_AUDIOBURN_H
#define QUIB_JOB_AUDIOBURN_H

#include <quibburnercdr/audiocdtext.h>

#include <QtCore/QString>

class BurnCommands;
class ImBurnerCheck;
class JobReporter;
struct JobRun;
struct JobSettings;

// Worker 5: burns the run's audio files as an audio CD (with the CD-TEXT of `cdText`), on the
// job's main worker thread, after the checks. The job's disc kind becomes 2 (audio CD).
class AudioBurn
{
public:
    AudioBurn(ImBurnerCheck& check, BurnCommands& commands, JobSettings& settings,
              AudioCDTextMaker cdText)
        : m_check(check)
        , m_commands(commands)
        , m_settings(settings)
        , m_cdText(std::move(cdText))
    {
    }
    // Checks, burns and posts the one end notification; 1 when the burn finished. The track
    // notifications of the run end with it.
    int run(JobRun& run, JobReporter& reporter);

private:
    // Builds the CD-TEXT file for the burn into `*path` (empty when the maker has no items);
    // false, with error 17 (19 without a temporary file) and no file left, when it does not fit.
    bool MakeCDTextFile(JobRun& run, QString* path);
    int Burn(JobRun& run, const QString& cdTextFile);

    ImBurnerCheck& m_check;
    BurnCommands& m_commands;
    JobSettings& m_settings;
    AudioCDTextMaker m_cdText;
};

#endif
