/*
 * Burns a run's audio files as an audio CD, passing the outcome along in the run's error code and
 * a 0 or 1 result. The CD-TEXT file is settled first, then the checks run, and the burn starts
 * only if they were not cancelled and the run is still going. Success and failure alike end in the
 * one EndRun call.
 */
#include "job/audioburn.h"

#include "commands/imburnerjobcmd.h"
#include "core/trace.h"
#include "core/utils.h"
#include "job/burncommands.h"
#include "job/checkworkers.h"
#include "job/imburnercheck.h"
#include "job/jobreporter.h"
#include "job/jobrun.h"

bool AudioBurn::MakeCDTextFile(JobRun& run, QString* path)
{
    path->clear();
    // No CD-TEXT items is a success with an empty path, so the burn goes ahead without a text
    // file.
    if (m_cdText.GetAudioCDCDTextItem().isEmpty())
        return true;
    // The burning tool never gets an empty or partial text file, and the user's CD-TEXT is never
    // dropped: the job fails before the disc is touched.
    switch (ImBurnerJobCmd::MakeCDTextFile(m_cdText, path)) {
    case ImBurnerJobCmd::CDTextFile::Made:
        return true;
    case ImBurnerJobCmd::CDTextFile::NoTempFile:
        QUIB_TRACE_IN("ImBurnerJob::MakeAudioCDTextFile", "%s",
                      "no CD-TEXT file in the temporary folder");
        run.errorCode = JOB_ERROR_TEMP_FILE;
        break;
    case ImBurnerJobCmd::CDTextFile::NotWritten:
        QUIB_TRACE_IN("ImBurnerJob::MakeAudioCDTextFile", "%s", "the CD-TEXT does not fit");
        run.errorCode = JOB_ERROR_CDTEXT;
        break;
    }
    path->clear();
    return false;
}

int AudioBurn::Burn(JobRun& run, const QString& cdTextFile)
{
    m_commands.BeginProgress();
    BurnCommand command;
    if (!m_commands.Begin(BurnKind::AudioCD, true, "ImBurnerJob::BurnCDImp", &command))
        return 0;
    // The tail goes on after Begin has accepted the command; a refusal there returns 0 with no
    // tool run.
    AppendAudioTail(command, cdTextFile, run.fileList);
    bool started = false;
    const int result = m_commands.Run(command, false, "ImBurnerJob::BurnCDImp", &started);
    return BurnCommands::StrictResult(run, result, started);
}

int AudioBurn::run(JobRun& run, JobReporter& reporter)
{
    run.errorCode = JOB_ERROR_NONE;
    m_settings.discKind = 2;
    run.isoSize = AudioTrackBytes(run.fileList);
    int result = 0;
    QString cdTextFile;
    if (MakeCDTextFile(run, &cdTextFile)) {
        const bool cancelled = RunBurnChecks(m_check, run, &ImBurnerCheck::AudioBurnSequence);
        if (!cancelled && run.running) {
            m_commands.SetSpeedParameter();
            if (run.running)
                result = Burn(run, cdTextFile);
        }
        // Removed only after Burn returns, because the command uses the file; cancelled checks
        // reach this too.
        ImBurnerJobCmd::RemoveCDTextFile(cdTextFile);
    }
    // A stop during the burn overrides even a result of 1.
    if (!run.running)
        result = 0;
    EndRun(run, reporter, result);
    run.trackNotify = 0;
    return result;
}
