#ifndef QUIB_JOB_IMBURNERCHECK_H
#define QUIB_JOB_IMBURNERCHECK_H

#include <quibburnercdr/imburner.h>

#include <functional>

class EraseProgress;
class EraseTimer;
class ImDiscInfo;
class JobReporter;
struct JobRun;
struct JobSettings;

// The checks a job makes before it writes, run on the job's worker thread. Each check takes
// `cancelled`, sets it to false first and returns 1 (pass) or 0 (fail); it sets `*cancelled`
// only when the user answered 0 to its JOB_NOTIFY_CHECK question. A failure without
// cancelling means: run the sequence again. Questions and disc changes are blocking
// notifications through the job's reporter.
class ImBurnerCheck
{
public:
    // What the checks need of the job besides its run, settings and reporter.
    struct Hooks {
        // Publishes a disc record (may be null) as the job's own, with JOB_NOTIFY_DISC_CHANGED.
        std::function<void(const ImDiscInfo* disc)> publishDisc;
        // Starts (1) or stops (0) the erase timer on the owner's thread.
        std::function<void(int start)> runTimer;
        EraseTimer* timer;
        EraseProgress* progress;
    };

    ImBurnerCheck(JobRun& run, const JobSettings& settings, JobReporter& reporter, Hooks hooks);

    // 1 when the device of the job's drive can be opened.
    int GetDevice();
    // Probes the disc until there is one (asking the user while there is none); publishes each
    // result as the job's disc record with JOB_NOTIFY_DISC_CHANGED. A probe that passes its
    // time limit cancels the run with JOB_ERROR_DRIVE_NOT_RESPONDING, without asking.
    int WaitForDisc(bool* cancelled);
    int IsDiscNeedCDOrDVD(bool* cancelled);
    int IsCanWriteDisc(bool* cancelled);
    int IsCanWriteDisc2(bool* cancelled);
    int CheckDiscSizeIsEnough(bool* cancelled);
    int CheckAudioCDDiscSizeIsEnough(bool* cancelled);
    // Passes an empty disc; erases a used rewritable one when allowed (asking unless the job
    // erases automatically). 1 when the disc can be written now; 0 after an erase whose disc
    // must be read again, and after a failed erase (then EraseFailed() is true). After a failed
    // erase the next run asks the erase question again even when the job erases
    // automatically; a refusal then, or a second failed erase in the same job run, gives up
    // with `*cancelled` set and error 21, so a drive whose erase keeps failing ends the job.
    int DiscIsEmpty(bool* cancelled);

    // Forgets what the previous job run found (failed erases, a disc found not erasable);
    // called by a worker before its first sequence.
    void BeginRun();

    // The sequences: checks in order, stopping at the first that fails.
    int ImageBurnSequence(bool* cancelled);
    int DiscCheckSequence(bool* cancelled);
    // An empty disc passes; a used rewritable one is erased. A disc that can be neither
    // written nor erased (a ROM disc, a closed CD-R, a finalised DVD+R) is asked about once;
    // after "go on" the disc is read again and, when it still cannot be erased, the sequence
    // gives up with `*cancelled` set and error 16, as it does on "give up".
    int EraseSequence(bool* cancelled);
    int AudioBurnSequence(bool* cancelled);

    // 0 when GetDevice failed in the last run of a sequence, else 1.
    int DeviceOk() const { return m_iDeviceOk; }
    // True when the last DiscIsEmpty ran the erase command and it failed.
    bool EraseFailed() const { return m_bEraseFailed; }
    // True when the last WaitForDisc gave up because the drive did not answer its disc probe
    // in time (the job's error is then JOB_ERROR_DRIVE_NOT_RESPONDING and the run cancelled).
    bool DriveNotResponding() const { return m_bNotResponding; }

private:
    // Asks `reason` and returns the answer; `*cancelled` is set on 0.
    int Ask(int reason, bool* cancelled);

    // Fails the run: `*cancelled` set and the job's error code `code`; returns 0.
    int GiveUp(int code, bool* cancelled);

    JobRun& m_run;
    const JobSettings& m_settings;
    JobReporter& m_reporter;
    Hooks m_hooks;
    int m_iDeviceOk;
    bool m_bEraseFailed;
    bool m_bNotResponding;
    int m_iEraseFailures;        // failed erases in this job run
    bool m_bNotErasableAsked;    // the question about a disc that cannot be erased was asked
};

#endif
