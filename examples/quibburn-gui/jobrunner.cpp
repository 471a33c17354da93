/*
 * Carries one disc or image task from its request to its end message. start() resets the state
 * and, for a task with a drive, scans for burners on a worker thread; onPrepared() then calls
 * startJob(), which a file task reaches directly. From there the job's notifications drive the
 * flow: OnPostStatus() turns them into signals, and OnSendStatus() also answers the job's
 * questions. An end is noted by recordEnd(), where the first one wins, and finishJob() runs later
 * from the event loop to release the job and emit finished(). m_depth counts the notifications
 * being handled and holds that release back.
 */
#include "jobrunner.h"

#include <quibburnercdr/disctypes.h>
#include <quibburnercdr/idevicemanager.h>
#include <quibburnercdr/imdiscinfo.h>

#include <QtCore/QFileInfo>
#include <QtCore/QThread>

namespace {

// The callbacks ignore their command argument and one job runs at a time, so a single value serves
// all operations.
const int kCommand = 1;

// ISO images burn from their file; the other formats are decoded while they burn.
bool isPlainIso(const QString& path)
{
    // Only the last extension counts, in any case: "Backup.v2.ISO" gives "iso". The content of the
    // file is not looked at.
    const QString extension = QFileInfo(path).suffix().toLower();
    return extension == QLatin1String("iso") || extension == QLatin1String("tmp");
}

} // namespace

// A kind that is not listed counts as writing a disc, and through usesDrive() as needing the
// burner scan, so a new file task has to be added here.
bool JobRequest::writesDisc() const
{
    switch (kind) {
    case MakeIsoFromFolder:
    case MakeIsoFromProject:
    case MakeBlurayIso:
    case ConvertToIso:
    case SaveDiscAsIso:
        return false;
    default:
        return true;
    }
}

// The verify setting has effect for data burns and copies only: an audio burn, an erase or a file
// task gives false even when it is set.
bool JobRequest::verifies() const
{
    switch (kind) {
    case BurnImage:
    case BurnFolder:
    case BurnProject:
    case BurnBluray:
    case CopyDisc:
        return verify;
    default:
        return false;
    }
}

JobRunner::JobRunner(QObject* parent)
    : QObject(parent)
{
}

JobRunner::~JobRunner()
{
    if (!m_running)
        return;
    m_stopRequested = true;
    if (m_prepare) {
        // The scan uses m_manager on the worker thread, so it has to be over before the manager is
        // released below; StopScan() shortens the wait.
        m_manager->StopScan();
        m_prepare->wait();
        delete m_prepare;
    }
    // Release stops the job and waits for its workers; no notification follows.
    IBurnerJob::Release(m_job);
    IDeviceManager::Release(m_manager);
}

bool JobRunner::start(const JobRequest& request)
{
    if (m_running)
        return false;
    m_request = request;
    // Set before any work begins: the callbacks drop notifications while this is false, and a
    // start call can send one before it returns.
    m_running = true;
    m_stopRequested = false;
    m_ended = false;
    m_wrote = false;
    m_blankAsked = false;
    m_blankDeclined = false;
    m_verifyResult = kNoVerifyResult;
    m_finishPending = false;
    m_finishQueued = false;
    m_endValue = 0;
    m_endText.clear();
    m_errorFile.clear();
    m_disc = DiscFacts();
    m_neededBytes = 0;
    m_manager = IDeviceManager::Create();
    // A file task skips the scan. Even if its job fails to start, the result here is true, because
    // that end is reported through finished() from the event loop.
    if (!request.usesDrive()) {
        startJob();
        return true;
    }
    setStep(JobStep::Preparing);
    IDeviceManager* manager = m_manager;
    std::atomic<int>* found = &m_burnersFound;
    // The burner count comes back through the atomic, which onPrepared() reads after the thread
    // has ended.
    m_prepare = QThread::create([manager, found] { found->store(manager->ScanBurners()); });
    m_prepare->setObjectName(QStringLiteral("job drive scan"));
    // Connected before the thread starts, so that a quick scan cannot end unnoticed. The signal is
    // emitted on the worker thread, so Qt queues the call to the thread of this object.
    connect(m_prepare, &QThread::finished, this, &JobRunner::onPrepared);
    m_prepare->start();
    return true;
}

void JobRunner::stop()
{
    if (!m_running || m_ended)
        return;
    // The flag matters beyond the calls below: onPrepared() tests it when the scan is over, and
    // OnSendStatus() answers the job's questions with "give up" once it is set.
    m_stopRequested = true;
    if (m_prepare)
        m_manager->StopScan();
    else if (m_job)
        m_job->StopBurner();
}

void JobRunner::onPrepared()
{
    // The finished signal comes while the thread is still winding down, and a QThread must not be
    // deleted before it has ended.
    m_prepare->wait();
    delete m_prepare;
    // From here on stop() addresses the job instead of the scan.
    m_prepare = nullptr;
    // Tested before the burner count, so that a scan cut short with nothing found is reported as
    // stopped and not as a missing burner.
    if (m_stopRequested) {
        recordEnd(JobOutcome::Stopped, 0);
        return;
    }
    if (m_burnersFound.load() == 0) {
        m_endText = tr("No burner was found. Check that the drive is connected and not used "
                       "by another program, then start again.");
        recordEnd(JobOutcome::Failed, 0);
        return;
    }
    startJob();
}

void JobRunner::startJob()
{
    m_job = IBurnerJob::Create(m_manager);
    if (!m_job) {
        m_endText = tr("The job could not be created: the computer is out of memory.");
        recordEnd(JobOutcome::Failed, 0);
        return;
    }
    // The callback and all settings are in place before the operation starts, so a failure sent
    // from inside the start call is received too.
    m_job->SetCallBack(this);
    m_job->SetSpeed(m_request.speed);
    m_job->SetDAO(m_request.dao ? 1 : 0);
    m_job->SetUDF(m_request.udf ? 1 : 0);
    m_job->SetISOLevel(m_request.isoLevel);
    m_job->SetVerify(m_request.verifies() ? 1 : 0);
    if (m_request.kind == JobRequest::BurnAudio)
        m_job->SetCDText(m_request.cdText);
    // This step is shown until a notification changes it. Writing for a file task and Reading for
    // a saved disc also set m_wrote, so a later stop is worded as leaving a partial file.
    setStep(m_request.kind == JobRequest::SaveDiscAsIso ? JobStep::Reading
            : m_request.writesDisc()                     ? JobStep::Checking
                                                         : JobStep::Writing);
    // A failing start may already have recorded its end through JOB_NOTIFY_FAILED. Going on would
    // fill m_endText, which endMessage() prefers over the text for the reported code.
    if (startOperation() == 1 || m_ended)
        return;
    // A positive code is left to failureText() in endMessage(); without one, the message is
    // composed here from the drives and files of the request.
    const int code = m_job->GetErrorCode();
    if (code > 0) {
        recordEnd(JobOutcome::Failed, code);
        return;
    }
    m_endText = m_request.writesDisc()
                    ? tr("The job did not start: drive %1 was not found, or the source cannot "
                         "be used. Check the drive and the source, then start again.")
                          .arg(m_request.kind == JobRequest::CopyDisc
                                   ? m_request.drive + QLatin1Char('/') + m_request.target
                                   : m_request.drive)
                    : m_request.kind == JobRequest::SaveDiscAsIso
                    ? tr("The job did not start: drive %1 was not found, or the file %2 cannot "
                         "be created. Check the drive and choose another file, then start again.")
                          .arg(m_request.drive, m_request.output)
                    : tr("The job did not start: the source cannot be used or the output file "
                         "cannot be created. Check both, then start again.");
    recordEnd(JobOutcome::Failed, 0);
}

// Passes on the result of the start call, where 1 means the job is under way. A kind without a
// case gives 0, which startJob() handles as a failed start.
int JobRunner::startOperation()
{
    const JobRequest& r = m_request;
    const int full = r.fullErase ? 1 : 0;
    switch (r.kind) {
    case JobRequest::BurnImage:
        return isPlainIso(r.source) ? m_job->StartBurner(r.drive, r.source, kCommand, full)
                                    : m_job->StartBurnerRFile(r.drive, r.source, kCommand, full);
    case JobRequest::BurnFolder:
        return m_job->StartBurnerFolder(r.drive, r.source, r.label, kCommand, full);
    case JobRequest::BurnProject:
        return m_job->StartBurnerProject(r.drive, r.source, r.label, kCommand, full);
    case JobRequest::BurnBluray:
        return m_job->StartBurnerBDFolder(r.drive, r.source, r.label, kCommand, full);
    case JobRequest::BurnAudio:
        return m_job->StartBurnCD(r.drive, r.tracks, kCommand, full);
    case JobRequest::Erase:
        return m_job->StartErase(r.drive, kCommand, full);
    case JobRequest::MakeIsoFromFolder:
        return m_job->StartMakeISOFromFolder(r.output, r.source, r.label, kCommand);
    case JobRequest::MakeIsoFromProject:
        return m_job->StartMakeISOFromProject(r.output, r.source, r.label, kCommand);
    case JobRequest::MakeBlurayIso:
        return m_job->StartMakeBDISOFromBDFolder(r.output, r.source, r.label, kCommand);
    case JobRequest::ConvertToIso:
        return m_job->StartConvertISOFile(r.output, r.source, kCommand, 0);
    case JobRequest::SaveDiscAsIso:
        return m_job->StartSaveDiscAsISO(r.drive, r.output, kCommand);
    case JobRequest::CopyDisc:
        return m_job->StartCopyDisc(r.drive, r.target, kCommand);
    }
    return 0;
}

void JobRunner::setStep(JobStep step)
{
    if (m_step == step)
        return;
    m_step = step;
    // m_wrote stays set until the next start() and tells endMessage() whether a stop came before
    // any output. Reading in a copy with one drive is left out, since nothing is written in that
    // phase.
    if (step == JobStep::Writing || step == JobStep::Erasing
        || (step == JobStep::Reading && m_request.kind == JobRequest::SaveDiscAsIso))
        m_wrote = true;
    emit stepChanged(step);
}

// A percentage does not say whether the job reads or writes, so the request decides: a copy from D
// to D reads until the blank disc is asked for and writes after that, while a copy from D to E is
// shown as writing.
bool JobRunner::readsNow() const
{
    return m_request.kind == JobRequest::SaveDiscAsIso
           || (m_request.kind == JobRequest::CopyDisc && m_request.drive == m_request.target
               && !m_blankAsked);
}

void JobRunner::OnPostStatus(int, int wParam, int lParam)
{
    if (!m_running || m_ended)
        return;
    switch (wParam) {
    case JOB_NOTIFY_PERCENT:
        // A write percentage that arrives during fixating or verifying must not move the step
        // back.
        if (m_step != JobStep::Fixating && m_step != JobStep::Verifying)
            setStep(readsNow() ? JobStep::Reading : JobStep::Writing);
        emit progressChanged(lParam);
        break;
    case JOB_NOTIFY_VERIFY_START:
        setStep(JobStep::Verifying);
        emit progressChanged(0);
        break;
    case JOB_NOTIFY_VERIFY_PERCENT:
        setStep(JobStep::Verifying);
        emit progressChanged(lParam);
        break;
    case JOB_NOTIFY_VERIFY_RESULT:
        // Only kept for endMessage(); the job still ends through a notification of its own.
        m_verifyResult = lParam;
        break;
    case JOB_NOTIFY_PROGRESS:
        setStep(JobStep::Erasing);
        emit progressChanged(lParam);
        break;
    case JOB_NOTIFY_WRITTEN_KB:
        // Widened before multiplying: 4194304 KB are 4294967296 bytes, more than a 32-bit int
        // holds.
        emit writtenChanged(qint64(lParam) * 1024);
        break;
    case JOB_NOTIFY_REMAIN_TIME:
        emit remainingChanged(lParam);
        break;
    case JOB_NOTIFY_TRACK:
        setStep(JobStep::Writing);
        emit trackChanged(lParam);
        break;
    case JOB_NOTIFY_ERASE_STATE:
        // 0 marks the start of an erase. Any other value takes a burn back to its checks, while a
        // plain erase task stays in its step until the end.
        if (lParam == 0) {
            setStep(JobStep::Erasing);
            emit progressChanged(0);
        } else if (m_request.kind != JobRequest::Erase) {
            setStep(JobStep::Checking);
        }
        break;
    case JOB_NOTIFY_FINISHED:
        recordEnd(JobOutcome::Finished, 0);
        break;
    case JOB_NOTIFY_FAILED:
        recordEnd(JobOutcome::Failed, lParam);
        break;
    case JOB_NOTIFY_USER_STOP:
        recordEnd(JobOutcome::Stopped, 0);
        break;
    case JOB_NOTIFY_CHECK_RESULT:
        recordEnd(lParam == 0 ? JobOutcome::Finished : JobOutcome::Failed, JOB_ERROR_NONE);
        break;
    default:
        break;
    }
}

int JobRunner::OnSendStatus(int, int wParam, int lParam)
{
    if (!m_running || m_ended)
        return 0;
    // Raised after the early return above, so each increase meets one decrease in
    // leaveNotification(). An asker with an event loop of its own can let finishJob() run while
    // this call is on the stack; the count is what makes it wait.
    ++m_depth;
    switch (wParam) {
    case JOB_NOTIFY_FIXATING:
        if (lParam == 0)
            setStep(JobStep::Fixating);
        break;
    case JOB_NOTIFY_DISC_CHANGED: {
        // The worker waits inside this notification, so its records hold still.
        m_disc = DiscFacts();
        // Without disc information the fresh record stands, so facts of an earlier disc do not
        // linger in the next question.
        if (ImDiscInfo* disc = m_job->GetDiscInfo()) {
            m_disc.present = true;
            m_disc.discType = disc->GetDiscType();
            m_disc.typeName = DiscTypeToName(disc->GetDiscType());
            if (m_disc.typeName.isEmpty())
                m_disc.typeName = disc->GetDiscTypeName();
            m_disc.capacity = disc->GetCapability();
            m_disc.dataSize = disc->GetDataSize();
            m_disc.empty = disc->IsEmpty();
            m_disc.rewritable = disc->DiscIsWriteAndErase();
        }
        m_neededBytes = m_job->GetISOSize();
        emit discRead(m_disc, m_neededBytes);
        break;
    }
    case JOB_NOTIFY_CHECK: {
        m_neededBytes = m_job->GetISOSize();
        // The question is built from the facts that the latest JOB_NOTIFY_DISC_CHANGED stored in
        // m_disc.
        const CheckQuestion question = checkQuestion(lParam, m_request.drive, m_disc,
                                                     m_neededBytes,
                                                     m_request.kind == JobRequest::Erase);
        // A stop asked for while the drive was checked is the answer "give up".
        const bool goOn = !m_stopRequested && m_asker && m_asker(question);
        // The flag is read again because stop() can be called from the asker's event loop while
        // the question is open; a "go on" given then no longer counts.
        m_job->SetNotifyResult(goOn && !m_stopRequested ? 1 : 0);
        break;
    }
    case JOB_NOTIFY_INSERT_BLANK: {
        // Set before asking, so that readsNow() takes later percentages of a copy with one drive
        // as writing.
        m_blankAsked = true;
        const bool goOn = !m_stopRequested && m_asker
                          && m_asker(insertBlankQuestion(m_request.drive));
        // A stop during the question counts as declining as well; recordEnd() combines both flags
        // to tell a stop from a missing blank disc.
        m_blankDeclined = !goOn || m_stopRequested;
        m_job->SetNotifyResult(m_blankDeclined ? 0 : 1);
        if (!m_blankDeclined)
            setStep(JobStep::Checking);
        break;
    }
    case JOB_NOTIFY_FAILED:
        // Sent by a start operation that fails before its worker runs.
        recordEnd(JobOutcome::Failed, lParam);
        break;
    default:
        break;
    }
    leaveNotification();
    return 0;
}

void JobRunner::leaveNotification()
{
    // Only the outermost notification lets a postponed finish go, since the inner ones return into
    // code that still uses the job.
    if (--m_depth == 0 && m_finishPending) {
        m_finishPending = false;
        scheduleFinish();
    }
}

void JobRunner::recordEnd(JobOutcome outcome, int value)
{
    // Later ends are ignored, so a failure that is both notified and returned by the start call
    // leads to one finished() with the first outcome.
    if (m_ended)
        return;
    m_ended = true;
    // A stop while the copy asked for the blank disc gave that question up.
    if (outcome == JobOutcome::Failed && value == JOB_ERROR_NONE && m_blankDeclined
        && m_stopRequested)
        outcome = JobOutcome::Stopped;
    m_outcome = outcome;
    m_endValue = value;
    // These texts are fetched now because finishJob() releases the job before endMessage() runs.
    // The file name is asked for only when the source could not be opened or read.
    if (m_job && outcome == JobOutcome::Failed) {
        if (value == JOB_ERROR_SOURCE_OPEN || value == JOB_ERROR_SOURCE_READ)
            m_errorFile = m_job->GetMkISOErrorFile();
        m_toolMessage = m_job->GetToolMessage();
    }
    scheduleFinish();
}

void JobRunner::scheduleFinish()
{
    if (m_depth > 0) {
        m_finishPending = true;
        return;
    }
    if (m_finishQueued)
        return;
    m_finishQueued = true;
    // Queued even at depth 0: OnPostStatus() is not counted in m_depth, and the job must not be
    // released from inside its own callback.
    QMetaObject::invokeMethod(this, &JobRunner::finishJob, Qt::QueuedConnection);
}

void JobRunner::finishJob()
{
    // Cleared before the depth test, because otherwise scheduleFinish() would refuse to queue the
    // call again once the open notification is left.
    m_finishQueued = false;
    if (m_depth > 0) {
        // Reached from an event loop nested in a notification of this job.
        m_finishPending = true;
        return;
    }
    // The job goes before the manager it was created with.
    IBurnerJob::Release(m_job);
    m_job = nullptr;
    IDeviceManager::Release(m_manager);
    m_manager = nullptr;
    // Cleared before finished() is emitted, so that a slot of that signal can start the next job.
    m_running = false;
    // Told by the step the job ended in.
    const QString message = endMessage();
    setStep(JobStep::Idle);
    emit finished(m_outcome, message);
}

QString JobRunner::endMessage() const
{
    switch (m_outcome) {
    case JobOutcome::Finished:
        switch (m_request.kind) {
        case JobRequest::Erase:
            return tr("Done: the disc in drive %1 is erased.").arg(m_request.drive);
        case JobRequest::MakeIsoFromFolder:
        case JobRequest::MakeIsoFromProject:
        case JobRequest::MakeBlurayIso:
        case JobRequest::ConvertToIso:
            return tr("Done: the image was saved as %1.").arg(m_request.output);
        case JobRequest::SaveDiscAsIso:
            return tr("Done: the disc in drive %1 was saved as %2.")
                .arg(m_request.drive, m_request.output);
        default:
            break;
        }
        {
            const QString done
                = m_request.kind == JobRequest::CopyDisc
                      ? (m_request.drive == m_request.target
                             ? tr("Done: the disc was copied in drive %1.").arg(m_request.drive)
                             : tr("Done: the disc in drive %1 was copied to the disc in drive "
                                  "%2.")
                                   .arg(m_request.drive, m_request.target))
                      : tr("Done: the disc in drive %1 is written.").arg(m_request.drive);
            // Still the value set by start(): no verify result was notified, so none is mentioned.
            if (m_verifyResult == kNoVerifyResult)
                return done;
            return done + QLatin1Char(' ')
                   + verifyResultText(m_verifyResult, m_request.writeDrive());
        }
    case JobOutcome::Stopped:
        // startJob() sets m_wrote for this task when it enters Reading, so it is false here only
        // if the stop came during the drive scan.
        if (m_request.kind == JobRequest::SaveDiscAsIso)
            return m_wrote ? tr("Stopped. The file %1 holds the first part of the disc only: "
                                "delete it, or save the disc again.")
                                 .arg(m_request.output)
                           : tr("Stopped before anything was read.");
        // Tested before the texts for a partial disc, because the writing is over by then and
        // advice to erase the disc would be wrong.
        if (m_step == JobStep::Verifying)
            return tr("Stopped while verifying: the disc in drive %1 is written, but it was "
                      "not checked to the end.")
                .arg(m_request.writeDrive());
        if (!m_wrote)
            return tr("Stopped before anything was written.");
        if (m_request.kind == JobRequest::Erase)
            return tr("Stopped. The disc may be partly erased: erase it again before use.");
        return m_request.writesDisc()
                   ? tr("Stopped. The disc holds part of the data: erase it (if it is "
                        "rewritable) before writing it again.")
                   : tr("Stopped. The file %1 holds part of the image.").arg(m_request.output);
    case JobOutcome::Failed:
        break;
    }
    // For a failure the first match below wins: the runner's own text, a declined blank disc, a
    // verify result, the tool's message, and last the text for the code alone.
    if (!m_endText.isEmpty())
        return tr("Failed: %1").arg(m_endText);
    if (m_blankDeclined && m_endValue == JOB_ERROR_NONE)
        return tr("Not copied: no blank disc was put in drive %1, so nothing was written. "
                  "Start the copy again with a blank disc at hand.")
            .arg(m_request.target);
    // A verify error whose result is -1 or was not notified gets no verify text and goes on to the
    // cases below.
    if (m_endValue == JOB_ERROR_VERIFY && m_verifyResult != kNoVerifyResult
        && m_verifyResult != -1)
        return tr("Failed: %1\n%2")
            .arg(failureText(m_endValue, m_errorFile),
                 verifyResultText(m_verifyResult, m_request.writeDrive()));
    // The tool's own words, when it said why.
    if (!m_toolMessage.isEmpty())
        return tr("Failed: %1\n(%2)").arg(failureText(m_endValue, m_errorFile), m_toolMessage);
    return tr("Failed: %1").arg(failureText(m_endValue, m_errorFile));
}
