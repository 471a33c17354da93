/*
 * Decides whether the disc in the drive can take the job, asking the user where it cannot and
 * erasing it where that is allowed. WaitForDisc stores the disc record in the run, and the later
 * checks read it from there, so it comes first in each sequence. Results travel on two channels:
 * the return value says pass or fail, and `*cancelled` says whether a failure ends the job or the
 * sequence may be run again. Failed erases and the question about an unerasable disc are
 * remembered between sequences until BeginRun.
 */
#include "job/imburnercheck.h"

#include "core/trace.h"
#include "drive/erasereports.h"
#include "job/erasetimer.h"
#include "job/jobreporter.h"
#include "job/jobrun.h"
#include "platform/platform.h"

#include <quibburnercdr/disctypes.h>
#include <quibburnercdr/imburnerinfo.h>
#include <quibburnercdr/imdiscinfo.h>

namespace {

// Diagnostic lines of the size checks: the library's debug category, never standard output.
void printLine(const QByteArray& line)
{
    qCDebug(lcQuibDebug, "%s", line.constData());
}

} // namespace

// Run, settings and reporter are held by reference and must outlive this object; a setting changed
// later is seen by the next check.
ImBurnerCheck::ImBurnerCheck(JobRun& run, const JobSettings& settings, JobReporter& reporter,
                             Hooks hooks)
    : m_run(run)
    , m_settings(settings)
    , m_reporter(reporter)
    , m_hooks(std::move(hooks))
    , m_iDeviceOk(1)
    , m_bEraseFailed(false)
    , m_bNotResponding(false)
    , m_iEraseFailures(0)
    , m_bNotErasableAsked(false)
{
}

// The count and the flag must survive from one sequence to the next within a job run, so the
// sequences do not reset them. Calling this before each sequence would let a failing erase repeat
// without end.
void ImBurnerCheck::BeginRun()
{
    m_bEraseFailed = false;
    m_iEraseFailures = 0;
    m_bNotErasableAsked = false;
}

// Returns 0 so that a check can fail and give up in one return statement.
int ImBurnerCheck::GiveUp(int code, bool* cancelled)
{
    m_run.errorCode = code;
    *cancelled = true;
    return 0;
}

// Sets no error code; a caller that wants one sets it itself. The disc checks that ask through
// here fail whatever the answer is: a nonzero answer just leaves `*cancelled` false, so that the
// sequence can be run again on a changed disc.
int ImBurnerCheck::Ask(int reason, bool* cancelled)
{
    const int answer = m_reporter.Send(JOB_NOTIFY_CHECK, reason);
    if (answer == 0)
        *cancelled = true;
    return answer;
}

int ImBurnerCheck::GetDevice()
{
    ImBurner* burner = m_run.burner;
    if (burner == nullptr) {
        QUIB_TRACE_IN("ImBurnerCheck::GetDevice", "%s", "");
        return 0;
    }
    ImBurnerInfo* info = burner->GetBurnerInfo();
    if (info == nullptr) {
        QUIB_TRACE_IN("ImBurnerCheck::GetDevice", "%s", "");
        return 0;
    }
    if (info->driveLetter.isEmpty()) {
        QUIB_TRACE_IN("ImBurnerCheck::GetDevice", "%s", "");
        return 0;
    }
    // The device is opened for shared reading and closed at once: this tests access and keeps no
    // handle for the checks that follow.
    quib::platform::ScsiDevice device;
    const bool opened = device.OpenReadShared(info->driveLetter);
    device.Close();
    return opened ? 1 : 0;
}

int ImBurnerCheck::WaitForDisc(bool* cancelled)
{
    *cancelled = false;
    ImBurner* burner = m_run.burner;
    if (burner == nullptr) {
        QUIB_TRACE_IN("ImBurnerCheck::WaitForDisc", "%s", "");
        return 0;
    }
    m_bNotResponding = false;
    ImDiscInfo* disc = burner->GetDiscInfo();
    while (disc == nullptr) {
        // Cleared before any question, so that no old record stays in the run while the drive has
        // no readable disc.
        m_run.disc = nullptr;
        // A drive that does not answer is no empty drive: asking for a disc would only hang
        // again for the whole limit.
        if (burner->LastCommandTimedOut()) {
            m_bNotResponding = true;
            m_run.errorCode = JOB_ERROR_DRIVE_NOT_RESPONDING;
            *cancelled = true;
            break;
        }
        m_hooks.publishDisc(nullptr);
        // A drive another program is writing is not looked at, let alone erased: the user
        // waits for it or gives up.
        const ImBurnerInfo* info = burner->GetBurnerInfo();
        // Looked up anew in each pass, so the question changes from busy to no disc once the other
        // program has finished.
        const bool busy = info != nullptr && info->busy;
        if (Ask(busy ? JOB_CHECK_DRIVE_BUSY : JOB_CHECK_NO_DISC, cancelled) == 0) {
            if (busy)
                m_run.errorCode = JOB_ERROR_DRIVE_BUSY;
            break;
        }
        // One answered question is enough here: the loop ends without a disc and this returns 0,
        // which DiscCheckSequence turns into a pass.
        if (m_settings.ignoreDiscCheck)
            break;
        // A stopped job does not wait for a disc any longer.
        if (!m_run.running)
            break;
        disc = burner->GetDiscInfo();
    }
    // Reached on every way out of the loop, so a null record is published as well. The run keeps
    // the record itself for the later checks, while the job's hook publishes a copy.
    m_run.disc = disc;
    m_hooks.publishDisc(disc);
    return disc ? 1 : 0;
}

int ImBurnerCheck::IsDiscNeedCDOrDVD(bool* cancelled)
{
    *cancelled = false;
    ImDiscInfo* disc = m_run.disc;
    if (disc == nullptr) {
        QUIB_TRACE_IN("ImBurnerCheck::IsDiscNeedCDOrDVD", "%s", "");
        return 0;
    }
    const int type = disc->GetDiscType();
    const bool isCD = type == DT_CD_R || type == DT_CD_RW;
    int reason = -1;
    // Kind -1 takes any disc, kinds 1 and 4 refuse CD-R and CD-RW, and kind 2 refuses the DVD and
    // BD types listed. With kind 2, DT_DVD_R asks JOB_CHECK_WANT_CD and fails, while DT_CD_R falls
    // to the default and passes.
    switch (m_settings.discKind) {
    case -1:
        return 1;
    case 1:
        if (!isCD)
            return 1;
        reason = JOB_CHECK_FAMILY1_GOT_CD;
        break;
    case 2:
        switch (type) {
        case DT_DVD_R: case DT_DVD_RAM: case DT_DVD_RW_RO: case DT_DVD_RW_SEQ:
        case DT_DVD_PLUS_RW: case DT_DVD_PLUS_R: case DT_DVD_PLUS_R_DL: case DT_DVD_R_DL:
        case DT_DVD_R_DL_JUMP: case DT_BD_R_SRM: case DT_BD_R_RRM: case DT_BD_RE:
            reason = JOB_CHECK_WANT_CD;
            break;
        default:
            return 1;
        }
        break;
    case 4:
        if (!isCD)
            return 1;
        reason = JOB_CHECK_FAMILY4_GOT_CD;
        break;
    default:
        return 0;
    }
    Ask(reason, cancelled);
    return 0;
}

int ImBurnerCheck::IsCanWriteDisc(bool* cancelled)
{
    *cancelled = false;
    ImDiscInfo* disc = m_run.disc;
    if (disc == nullptr) {
        QUIB_TRACE_IN("ImBurnerCheck::IsCanWriteDisc", "%s", "");
        return 0;
    }
    // Judges the type alone; whether this particular disc still has room or old data is left to
    // the checks after it.
    if (ImDiscInfo::DiscTypeIsCanBurnType(disc->GetDiscType()))
        return 1;
    Ask(JOB_CHECK_NOT_WRITABLE_TYPE, cancelled);
    return 0;
}

int ImBurnerCheck::IsCanWriteDisc2(bool* cancelled)
{
    *cancelled = false;
    ImDiscInfo* disc = m_run.disc;
    if (disc == nullptr) {
        QUIB_TRACE_IN("ImBurnerCheck::IsCanWriteDisc2", "%s", "");
        return 0;
    }
    // A used rewritable disc passes here because DiscIsEmpty deals with its contents later; a used
    // write-once disc is asked about.
    if (disc->IsEmpty() || IsRewritableDiscType(disc->GetDiscType()))
        return 1;
    Ask(JOB_CHECK_NOT_EMPTY, cancelled);
    return 0;
}

int ImBurnerCheck::CheckDiscSizeIsEnough(bool* cancelled)
{
    *cancelled = false;
    ImDiscInfo* disc = m_run.disc;
    if (disc == nullptr) {
        QUIB_TRACE_IN("ImBurnerCheck::CheckDiscSizeIsEnough", "%s", "");
        return 0;
    }
    const qint64 capability = disc->GetCapability();
    const qint64 size = m_run.isoSize;
    printLine("##### CheckDiscSizeIsEnough pDiscInfo->GetCapability() = "
              + QByteArray::number(capability));
    printLine("##### CheckDiscSizeIsEnough m_pBurnerJob->m_iISOSize = " + QByteArray::number(size));
    // The comparison is strict: a capacity equal to the image size fails too.
    if (capability > size)
        return 1;
    Ask(JOB_CHECK_TOO_SMALL, cancelled);
    return 0;
}

int ImBurnerCheck::CheckAudioCDDiscSizeIsEnough(bool* cancelled)
{
    *cancelled = false;
    ImDiscInfo* disc = m_run.disc;
    if (disc == nullptr) {
        QUIB_TRACE_IN("ImBurnerCheck::CheckAudioCDDiscSizeIsEnough", "%s", "");
        return 0;
    }
    // Capacity is counted in 2048-byte data sectors but the audio in 2352-byte sectors, so sectors
    // are compared, not bytes. A capacity of 737280000 bytes gives 360000 sectors; audio of
    // 846249600 bytes gives 359800, and with the 200 spare sectors it just passes. One more audio
    // sector fails.
    const int cdSectors = static_cast<int>(disc->GetCapability() / 2048);
    const qint64 fileSectors = m_run.isoSize / 2352;
    printLine("##### CheckAudioCDDiscSizeIsEnough cdSectors = " + QByteArray::number(cdSectors));
    printLine("##### CheckAudioCDDiscSizeIsEnough iFileSectorNumber = "
              + QByteArray::number(fileSectors));
    if (cdSectors >= fileSectors + 200)
        return 1;
    Ask(JOB_CHECK_TOO_SMALL, cancelled);
    return 0;
}

int ImBurnerCheck::DiscIsEmpty(bool* cancelled)
{
    *cancelled = false;
    // Cleared before the early returns, so EraseFailed() speaks of this call alone.
    m_bEraseFailed = false;
    ImDiscInfo* disc = m_run.disc;
    if (disc == nullptr || m_run.burner == nullptr) {
        QUIB_TRACE_IN("ImBurnerCheck::DiscIsEmpty", "%s", "");
        return 0;
    }
    ImBurner* burner = m_run.burner;
    // The handle's erase reports become job notifications.
    EraseReports eraseReports([this](int percent) { m_reporter.Post(JOB_NOTIFY_PROGRESS, percent); },
                              [this](int state) { m_reporter.Post(JOB_NOTIFY_ERASE_STATE, state); });
    // Registered for this call only; every way out below unregisters it.
    struct Registration {
        ImBurner* burner;
        ~Registration() { burner->SetImBurnerJob(nullptr); }
    } registration{burner};
    // The reports object lives on this stack frame. The registration is declared after it and so
    // destroyed first, which means the burner loses the pointer before the object is gone.
    burner->SetImBurnerJob(&eraseReports);

    if (disc->IsEmpty())
        return 1;
    if (!disc->DiscIsWriteAndErase()) {
        Ask(JOB_CHECK_NOT_EMPTY, cancelled);
        return 0;
    }
    // After a failed erase the user decides whether to try once more, automatic or not.
    const bool failedBefore = m_iEraseFailures > 0;
    if (m_settings.autoErase == 0 || failedBefore) {
        // Sent directly and not through Ask, because a refusal does not always cancel: with
        // keepOnEraseRefused set it just fails the check.
        if (m_reporter.Send(JOB_NOTIFY_CHECK, JOB_CHECK_ERASE) == 0) {
            if (failedBefore)
                return GiveUp(JOB_ERROR_ERASE, cancelled);
            if (m_settings.keepOnEraseRefused == 0)
                *cancelled = true;
            return 0;
        }
    }
    // With erasing before writing switched off, a used rewritable disc passes as it is, once the
    // question above was agreed to or not needed.
    if (m_settings.eraseBeforeWrite == 0)
        return 1;

    const int discType = disc->GetDiscType();
    const int full = m_run.fullErase;
    // The estimate is set up before the ticks start, since each tick takes its percentage from
    // this timer.
    m_hooks.timer->InitTime(discType, full);
    m_hooks.runTimer(1);
    const int erasedOk = burner->Erase(full);
    int result = 0;
    bool erased = false;
    if (erasedOk) {
        erased = true;
        // These types are written in place after an erase; the others must be read again,
        // which the next run of the sequence does.
        result = (discType == DT_DVD_PLUS_RW || discType == DT_BD_RE || discType == DT_DVD_RAM
                  || discType == DT_CD_RW)
                     ? 1
                     : 0;
    } else {
        m_bEraseFailed = true;
        // With autoErase on, the first failure returns 0 uncancelled; the next sequence finds the
        // count at 1 and asks. Agreeing and failing again makes it 2, which gives up below.
        ++m_iEraseFailures;
    }
    m_hooks.timer->FinishErase(m_hooks.progress);
    m_hooks.runTimer(0);
    // Sent after the timer has been stopped, for a failed erase as well, with 0 as its value.
    m_reporter.Send(JOB_NOTIFY_ERASE_DONE, erased ? 1 : 0);
    // A second failure is the drive's answer: no more attempts.
    if (m_bEraseFailed && m_iEraseFailures >= 2)
        return GiveUp(JOB_ERROR_ERASE, cancelled);
    return result;
}

int ImBurnerCheck::ImageBurnSequence(bool* cancelled)
{
    *cancelled = false;
    m_iDeviceOk = 1;
    if (!GetDevice()) {
        // `*cancelled` stays false here, so DeviceOk() is what tells this failure from a disc
        // check that failed.
        m_iDeviceOk = 0;
        return 0;
    }
    // Stopping at the first failure matters: each check resets `*cancelled`, so running another
    // would lose the user's refusal. The size is checked before DiscIsEmpty so that a disc too
    // small for the image is not erased for nothing.
    return WaitForDisc(cancelled) && IsDiscNeedCDOrDVD(cancelled) && IsCanWriteDisc(cancelled)
           && IsCanWriteDisc2(cancelled) && CheckDiscSizeIsEnough(cancelled)
           && DiscIsEmpty(cancelled);
}

int ImBurnerCheck::DiscCheckSequence(bool* cancelled)
{
    *cancelled = false;
    m_iDeviceOk = 1;
    const int passed = WaitForDisc(cancelled) && IsDiscNeedCDOrDVD(cancelled)
                       && IsCanWriteDisc(cancelled) && IsCanWriteDisc2(cancelled)
                       && CheckDiscSizeIsEnough(cancelled) && DiscIsEmpty(cancelled);
    // The checks still run, ask and may erase even when their result is ignored. `*cancelled` can
    // be set although 1 is returned, so the caller must look at both.
    return m_settings.ignoreDiscCheck ? 1 : passed;
}

int ImBurnerCheck::EraseSequence(bool* cancelled)
{
    *cancelled = false;
    m_iDeviceOk = 1;
    // The result is not used; only a cancelled wait ends the sequence here.
    WaitForDisc(cancelled);
    if (*cancelled)
        return 0;
    const ImDiscInfo* disc = m_run.disc;
    // Worked out before DiscIsEmpty, whose 0 alone does not tell an unerasable disc from a refused
    // or failed erase.
    const bool notErasable = disc && !disc->IsEmpty() && !disc->DiscIsWriteAndErase();
    // Asked already, and the disc read again still cannot be erased.
    if (notErasable && m_bNotErasableAsked)
        return GiveUp(JOB_ERROR_NOT_ERASABLE, cancelled);
    IsCanWriteDisc(cancelled);
    if (*cancelled)
        return notErasable ? GiveUp(JOB_ERROR_NOT_ERASABLE, cancelled) : 0;
    if (DiscIsEmpty(cancelled))
        return 1;
    // The disc is unchanged: never a finished erase. "Go on" reads the disc again.
    if (notErasable) {
        // Remembered for the next sequence: if the disc read then is still unerasable, it gives up
        // with JOB_ERROR_NOT_ERASABLE before asking anything.
        m_bNotErasableAsked = true;
        return *cancelled ? GiveUp(JOB_ERROR_NOT_ERASABLE, cancelled) : 0;
    }
    // An erase that failed is not a finished erase job: run again (asking again), unless
    // DiscIsEmpty gave up.
    if (m_bEraseFailed)
        return 0;
    // DiscIsEmpty also returns 0 after a successful erase of a type that must be read again, such
    // as DT_DVD_RW_SEQ. A burn needs that second reading, but for an erase job the work is done.
    return *cancelled ? 0 : 1;
}

int ImBurnerCheck::AudioBurnSequence(bool* cancelled)
{
    *cancelled = false;
    m_iDeviceOk = 1;
    if (!WaitForDisc(cancelled) || *cancelled)
        return 0;
    // Same order as for an image, with the size check that counts audio sectors. The device is not
    // opened beforehand, so DeviceOk() stays 1.
    return IsDiscNeedCDOrDVD(cancelled) && IsCanWriteDisc(cancelled) && IsCanWriteDisc2(cancelled)
           && CheckAudioCDDiscSizeIsEnough(cancelled) && DiscIsEmpty(cancelled);
}
