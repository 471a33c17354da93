#ifndef QUIB_JOB_IMBURNERCHECK_H
#define QUIB_JOB_IMBURNERCHECK_H

#include <quibburnercdr/imburner.h>

class ImBurnerJob;

// The checks a job makes before it writes, run on the job's worker thread. Each check takes
// `cancelled`, sets it to false first and returns 1 (pass) or 0 (fail); it sets `*cancelled`
// only when the user answered 0 to its JOB_NOTIFY_CHECK question. A failure without
// cancelling means: run the sequence again. Questions and disc changes are blocking
// notifications through the job.
class ImBurnerCheck
{
public:
    explicit ImBurnerCheck(ImBurnerJob* job);

    // 1 when the device of the job's drive can be opened.
    int GetDevice();
    // Probes the disc until there is one (asking the user while there is none); publishes each
    // result as the job's disc record with JOB_NOTIFY_DISC_CHANGED.
    int WaitForDisc(bool* cancelled);
    int IsDiscNeedCDOrDVD(bool* cancelled);
    int IsCanWriteDisc(bool* cancelled);
    int IsCanWriteDisc2(bool* cancelled);
    int CheckDiscSizeIsEnough(bool* cancelled);
    int CheckAudioCDDiscSizeIsEnough(bool* cancelled);
    // Passes an empty disc; erases a used rewritable one when allowed (asking unless the job
    // erases automatically). 1 when the disc can be written now; 0 after an erase whose disc
    // must be read again, and after a failed erase (then EraseFailed() is true).
    int DiscIsEmpty(bool* cancelled);

    // The sequences: checks in order, stopping at the first that fails.
    int ImageBurnSequence(bool* cancelled);
    int DiscCheckSequence(bool* cancelled);
    int EraseSequence(bool* cancelled);
    int AudioBurnSequence(bool* cancelled);

    // 0 when GetDevice failed in the last run of a sequence, else 1.
    int DeviceOk() const { return m_iDeviceOk; }
    // True when the last DiscIsEmpty ran the erase command and it failed.
    bool EraseFailed() const { return m_bEraseFailed; }

private:
    // Asks `reason` and returns the answer; `*cancelled` is set on 0.
    int Ask(int reason, bool* cancelled);

    ImBurnerJob* m_pBurnerJob;
    int m_iDeviceOk;
    bool m_bEraseFailed;
};

// Turns a drive handle's erase reports into job notifications; lives on the stack of
// DiscIsEmpty while an erase runs.
class BurnerCmdErase : public IBurnerCmdCallBack
{
public:
    explicit BurnerCmdErase(ImBurnerJob* job);
    // status 0: JOB_NOTIFY_PROGRESS with `value`; status 1: JOB_NOTIFY_ERASE_STATE with
    // `value`; other statuses, or no job, write a trace. Returns 1.
    int burnerCmdCallStatus(int status, int value, int reserved) override;

private:
    ImBurnerJob* m_pJob;
};

#endif
