#include "job/imburnerjob.h"

#include "commands/imburnerjobcmd.h"
#include "commands/jobleftovers.h"
#include "core/toolrun.h"
#include "core/trace.h"
#include "core/utils.h"
#include "job/imageconversion.h"
#include "job/imburnercheck.h"
#include "job/mkisooutput.h"
#include "sharvex/sharvexfile.h"

#include <quibburnercdr/idatasource.h>
#include <quibburnercdr/idevicemanager.h>
#include <quibburnercdr/imburner.h>
#include <quibburnercdr/imdiscinfo.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QMutexLocker>

namespace {

// How long a consumer waits for its producer to make the image size known (test.ini limit
// "image-size"): a large tree takes the image tool minutes to measure.
const int kImageSizeWaitMs = 1800000;
// How long a stopped producer may take to end its tool (it gives it a few seconds of grace).
const unsigned long kProducerEndMs = 15000;

} // namespace

ImBurnerJob::ImBurnerJob(IDeviceManager* manager)
    : m_reporter(this, m_run.running,
                 {[this](int iCmd, int wParam, int lParam) { emit renderedPost(iCmd, wParam, lParam); },
                  [this](int iCmd, int wParam, int lParam) { emit renderedSend(iCmd, wParam, lParam); },
                  [this](int iCmd, int wParam, int lParam) { updateStatusSend(iCmd, wParam, lParam); }})
    , m_pPublishedDisc(nullptr)
    , m_pPendingDisc(nullptr)
    , m_bDiscPending(false)
    , m_pDeviceManager(manager)
    , m_pBurnerCheck(nullptr)
    , m_burnThread(this)
    , m_makeISOThread(this)
    , m_iSpeed(0)
    , m_eraseTimer(this)
    , m_pBurnProcess(nullptr)
    , m_pMkISOProcess(nullptr)
    , m_iBurnPhase(0)
{
    connect(this, &ImBurnerJob::renderedSend, this, &ImBurnerJob::updateStatusSend,
            Qt::BlockingQueuedConnection);
    connect(this, &ImBurnerJob::renderedPost, this, &ImBurnerJob::updateStatusPost);
    m_pBurnerCheck = new ImBurnerCheck(
        m_run, m_settings, m_reporter,
        {[this](const ImDiscInfo* disc) { PublishDiscInfo(disc); },
         [this](int start) { StartOrStopEraseTimer(start); }, &m_eraseTimer, this});
    // The processes are made by the workers on their own threads (a QProcess driven from a
    // thread other than its own misbehaves), so none is created here.
    connect(this, &ImBurnerJob::sigStartTimer, this, &ImBurnerJob::slotStartOrStopTimer,
            Qt::BlockingQueuedConnection);
    connect(&m_eraseTimer, &QTimer::timeout, this, &ImBurnerJob::updateEraseTimer);
    m_strVolumeLabel = QStringLiteral("My DVD");
}

ImBurnerJob::~ImBurnerJob()
{
    m_reporter.destroying = 1;
    if (m_burnThread.isRunning() || m_makeISOThread.isRunning())
        StopBurner();
    // A worker may be blocked in a call queued to this thread (a blocking notification, the
    // erase timer): deliver those calls while waiting, or the wait would never end. The slots
    // no longer reach the callback, and the tools see the stop at their next poll.
    while (m_burnThread.isRunning() || m_makeISOThread.isRunning()) {
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        m_burnThread.wait(20);
        m_makeISOThread.wait(20);
    }
    QUIB_TSAN_ACQUIRE(&m_burnThread);
    QUIB_TSAN_ACQUIRE(&m_makeISOThread);
    m_eraseTimer.stop();
    delete m_pBurnerCheck;
    m_pBurnerCheck = nullptr;
    ImBurner::Release(m_run.burner);
    m_run.burner = nullptr;
    FreeRetiredDiscs();
    delete m_pPendingDisc;
    delete m_pPublishedDisc.exchange(nullptr);
}

// ---- settings -------------------------------------------------------------------------------

int ImBurnerJob::SetCmdID(int iCmd)
{
    m_reporter.cmd = iCmd;
    return iCmd;
}

int ImBurnerJob::GetCmdID()
{
    return m_reporter.cmd;
}

bool ImBurnerJob::IsRunning()
{
    const bool running = m_burnThread.isRunning();
    if (!running)
        QUIB_TSAN_ACQUIRE(&m_burnThread);
    return running;
}

int ImBurnerJob::SetNotifyResult(int result)
{
    m_reporter.notifyResult = result;
    return result;
}

bool ImBurnerJob::SetOptionA(bool value)
{
    m_settings.optionA = value;
    return value;
}

bool ImBurnerJob::SetOptionB(bool value)
{
    m_settings.optionB = value;
    return value;
}

IBurnerJobCallBack* ImBurnerJob::SetCallBack(IBurnerJobCallBack* callBack)
{
    m_reporter.callBack = callBack;
    return callBack;
}

int ImBurnerJob::SetAutoErase(int autoErase)
{
    m_settings.autoErase = autoErase;
    return autoErase;
}

int ImBurnerJob::SetKeepOnEraseRefused(int keep)
{
    m_settings.keepOnEraseRefused = keep;
    return keep;
}

int ImBurnerJob::SetEraseBeforeWrite(int erase)
{
    m_settings.eraseBeforeWrite = erase;
    return erase;
}

int ImBurnerJob::SetIgnoreDiscCheck(int ignore)
{
    m_settings.ignoreDiscCheck = ignore;
    return ignore;
}

qint64 ImBurnerJob::GetISOSize()
{
    return m_run.isoSize;
}

int ImBurnerJob::SetDiscKind(int kind)
{
    m_settings.discKind = kind;
    return kind;
}

int ImBurnerJob::SetISOLevel(int level)
{
    m_settings.isoLevel = level;
    return level;
}

int ImBurnerJob::SetUDF(int udf)
{
    m_settings.udf = udf;
    return udf;
}

int ImBurnerJob::SetDAO(int dao)
{
    m_settings.dao = dao;
    return dao;
}

int ImBurnerJob::SetOptionC(int value)
{
    m_settings.optionC = value;
    return value;
}

int ImBurnerJob::GetBurnFailed()
{
    return m_run.burnFailed;
}

int ImBurnerJob::GetErrorCode()
{
    return m_run.errorCode;
}

int ImBurnerJob::SetOptionD(int value)
{
    m_settings.optionD = value;
    return value;
}

int ImBurnerJob::SetOptionE(int value)
{
    m_settings.optionE = value;
    return value;
}

void ImBurnerJob::ReservedCall()
{
}

void ImBurnerJob::SetSpeed(QString speed)
{
    speed.remove(QLatin1Char('X'), Qt::CaseSensitive);
    const int value = speed.toInt();
    QMutexLocker locker(&m_textMutex);
    m_strSpeed = speed;
    m_iSpeed = value;
}

QString ImBurnerJob::SpeedText() const
{
    QMutexLocker locker(&m_textMutex);
    return m_strSpeed;
}

ImDiscInfo* ImBurnerJob::GetDiscInfo()
{
    return m_pPublishedDisc;
}

void ImBurnerJob::PublishDiscInfo(const ImDiscInfo* disc)
{
    ImDiscInfo* copy = disc ? new ImDiscInfo(*disc) : nullptr;
    {
        QMutexLocker locker(&m_discMutex);
        delete m_pPendingDisc;
        m_pPendingDisc = copy;
        m_bDiscPending = true;
    }
    // Delivered: the owner's thread has taken the copy in updateStatusSend, between two
    // notifications. Not delivered (no callback, no command number, stopped): taken here.
    NotifyStatus(JOB_NOTIFY_DISC_CHANGED, 0, false);
    TakePendingDisc(QThread::currentThread() == thread());
}

void ImBurnerJob::TakePendingDisc(bool ownerThread)
{
    QMutexLocker locker(&m_discMutex);
    if (!m_bDiscPending)
        return;
    m_bDiscPending = false;
    ImDiscInfo* old = m_pPublishedDisc.exchange(m_pPendingDisc);
    m_pPendingDisc = nullptr;
    if (ownerThread)
        delete old;
    else if (old)
        m_retiredDiscs.append(old);
}

void ImBurnerJob::FreeRetiredDiscs()
{
    QMutexLocker locker(&m_discMutex);
    qDeleteAll(m_retiredDiscs);
    m_retiredDiscs.clear();
}

qint64 ImBurnerJob::GetReservedSizeA()
{
    return 0;
}

QString ImBurnerJob::GetReservedName()
{
    return QString();
}

QString ImBurnerJob::GetReservedText()
{
    QMutexLocker locker(&m_textMutex);
    return m_strReserved;
}

QString ImBurnerJob::GetMkISOErrorFile()
{
    QMutexLocker locker(&m_textMutex);
    return m_strMkISOError;
}

qint64 ImBurnerJob::GetReservedSizeB()
{
    return 0;
}

void ImBurnerJob::SetCDText(const AudioCDTextMaker& maker)
{
    QMutexLocker locker(&m_textMutex);
    m_cdTextMaker = maker;
}

QString ImBurnerJob::GetToolMessage()
{
    QMutexLocker locker(&m_textMutex);
    const ToolMessage& burn = m_toolMessages[BurnSide];
    const ToolMessage& image = m_toolMessages[ImageSide];
    // A producer's cause replaced the burning tool's error (on the cut stream): so does its
    // reason. Otherwise the burning tool's own words come first.
    if (m_run.sourceError > 0 && !image.text.isEmpty())
        return image.text;
    if (burn.isError)
        return burn.text;
    if (image.isError)
        return image.text;
    return burn.text.isEmpty() ? image.text : burn.text;  // warnings at most
}

void ImBurnerJob::SetToolMessage(ToolSide side, const QString& message)
{
    QMutexLocker locker(&m_textMutex);
    m_toolMessages[side].text = message;
    m_toolMessages[side].isError = !message.isEmpty();
}

void ImBurnerJob::ClearToolMessages()
{
    SetToolMessage(BurnSide, QString());
    SetToolMessage(ImageSide, QString());
}

void ImBurnerJob::TakeToolLine(ToolSide side, const QString& line)
{
    const ToolLine found = ClassifyToolLine(line);
    if (found.text.isEmpty())
        return;
    QMutexLocker locker(&m_textMutex);
    ToolMessage& message = m_toolMessages[side];
    if (found.warning && message.isError)
        return;
    message.text = found.text;
    message.isError = !found.warning;
}

void ImBurnerJob::TakeToolErrorText(ToolSide side, QString* pending, const QByteArray& bytes,
                                    bool atEnd)
{
    *pending += QString::fromLocal8Bit(bytes);
    int end;
    while ((end = pending->indexOf(QLatin1Char('\n'))) >= 0) {
        TakeToolLine(side, pending->left(end));
        pending->remove(0, end + 1);
    }
    if (atEnd) {
        TakeToolLine(side, *pending);
        pending->clear();
    }
}

void ImBurnerJob::SetProducerError(int code)
{
    m_run.errorCode = code;
    m_run.sourceError = code;
}

// ---- notifications --------------------------------------------------------------------------

int ImBurnerJob::NotifyStatus(int wParam, int lParam, bool bPost)
{
    return m_reporter.Notify(wParam, lParam, bPost);
}

int ImBurnerJob::updateStatusSend(int iCmd, int wParam, int lParam)
{
    // The new disc record becomes the one GetDiscInfo gives right before the caller hears of it.
    if (wParam == JOB_NOTIFY_DISC_CHANGED)
        TakePendingDisc(true);
    return m_reporter.DeliverSend(iCmd, wParam, lParam);
}

int ImBurnerJob::updateStatusPost(int iCmd, int wParam, int lParam)
{
    m_reporter.DeliverPost(iCmd, wParam, lParam);
    return 0;
}

// ---- erase timer ----------------------------------------------------------------------------

void ImBurnerJob::slotStartOrStopTimer(int iStart)
{
    if (iStart)
        m_eraseTimer.start(1000);
    else
        m_eraseTimer.stop();
}

void ImBurnerJob::StartOrStopEraseTimer(int start)
{
    if (QThread::currentThread() == thread())
        slotStartOrStopTimer(start);
    else
        emit sigStartTimer(start);
}

void ImBurnerJob::updateEraseTimer()
{
    ReportProgress(m_eraseTimer.Step(), true);
}

void ImBurnerJob::ReportProgress(int percent, bool capAt99)
{
    if (capAt99 && percent > 99)
        percent = 99;
    NotifyStatus(JOB_NOTIFY_PROGRESS, percent, true);
}

// ---- image-tool output ----------------------------------------------------------------------

void ImBurnerJob::processMkISOStdoutReady()
{
    if (m_pMkISOProcess == nullptr)
        return;
    const QByteArray bytes = m_pMkISOProcess->readAllStandardOutput();
    MkIsoStdoutResult found;
    {
        QMutexLocker locker(&m_textMutex);
        found = ReadMkIsoStdout(m_strMkISOOut, bytes);
    }
    for (const QString& line : found.badLines)
        QUIB_TRACE_IN("ImBurnerJob::processMkISOStdoutReady", "%s", line.toLocal8Bit().constData());
    if (found.isoSize > 0) {
        m_run.isoSize = found.isoSize;
        m_handOver.imageReady = 1;
    }
}

void ImBurnerJob::processMkISOStderrtReady()
{
    if (m_pMkISOProcess == nullptr)
        return;
    const QByteArray bytes = m_pMkISOProcess->readAllStandardError();
    QStringList lines;
    {
        QMutexLocker locker(&m_textMutex);
        lines = ReadMkIsoStderr(m_strMkISOErr, bytes);
    }
    for (const QString& line : lines) {
        AnalyzeMkISOError(line);
        TakeToolLine(ImageSide, line);
        QMutexLocker locker(&m_textMutex);
        if (m_strMkISOLog.size() > 2048) {
            BurnCDRUtils::LogLine(QStringLiteral("mkiso log:") + m_strMkISOLog);
            m_strMkISOLog.clear();
        }
        m_strMkISOLog += line;
    }
    QMutexLocker locker(&m_textMutex);
    if (!m_strMkISOError.isEmpty())
        m_strMkISOLog.clear();
}

void ImBurnerJob::AnalyzeMkISOError(const QString& line)
{
    QString file;
    const int code = AnalyzeMkIsoErrorLine(line, &file);
    if (code == 0)
        return;
    {
        QMutexLocker locker(&m_textMutex);
        m_strMkISOError = file;
    }
    m_run.errorCode = code;
    m_run.sourceError = code;
}

void ImBurnerJob::processMkBDISOStdoutReady()
{
}

void ImBurnerJob::on_Mkiso_Finished(int exitCode, QProcess::ExitStatus exitStatus)
{
    qCDebug(lcQuibDebug) << "Transcode process exit";
    qCDebug(lcQuibDebug) << "Exit code: " << exitCode;
    qCDebug(lcQuibDebug) << "Exit status: " << exitStatus;
}

void ImBurnerJob::on_Mkiso_Error(QProcess::ProcessError error)
{
    qCDebug(lcQuibDebug) << "Transcode process Error: " << error;
}

void ImBurnerJob::StopBurner()
{
    // The drive layer's runs of this job (disc probe, capability probe, erase) end too.
    m_run.stopTools = 1;
    if (m_run.burner)
        m_run.burner->Stop();
    m_handOver.ReleaseAll([this] {
        m_run.running = 0;
        StopSharvex();
    });
    LogFormat("stop burn ***");
}

void ImBurnerJob::StopSharvex()
{
    QString name;
    {
        QMutexLocker locker(&m_textMutex);
        name = m_strShareName;  // read under the lock like ShareName()
    }
    ISharvexFile* file = ISharvexFile::CreateInstance();
    if (file && !name.isEmpty() && file->OpenShare(name.toLocal8Bit().constData()))
        file->StopShare();
    ISharvexFile::Release(file);
}

void ImBurnerJob::ProducerReady()
{
    m_handOver.ProducerReady();
}

bool ImBurnerJob::ConsumerWait()
{
    const int limitMs = quib::ToolLimitMs("image-size", kImageSizeWaitMs);
    const char* givenUp = m_handOver.ConsumerWait(
        m_run.running, [this] { return m_makeISOThread.isFinished(); }, limitMs);
    if (givenUp != nullptr) {
        QUIB_TRACE_IN("ImBurnerJob::ConsumerWait", "%s", givenUp);
        if (m_run.errorCode < 0)
            m_run.errorCode = JOB_ERROR_IMAGE_TOOL_START;
        StopProducer();
        return false;
    }
    return m_handOver.imageReady != 0;
}

void ImBurnerJob::WaitWriteStarted()
{
    // Also ends once the job no longer runs (nobody will report a write then) and once the
    // consumer has given this producer up.
    m_handOver.WaitWriteStarted(m_run.running);
}

void ImBurnerJob::StopProducer()
{
    m_handOver.stopProducer = 1;
    StopSharvex();
    m_handOver.writeStarted = 1;
    if (!m_makeISOThread.wait(kProducerEndMs))
        QUIB_TRACE_IN("ImBurnerJob::StopProducer", "%s", "the image producer does not end");
}

void ImBurnerJob::RunWorker(int mode)
{
    switch (mode) {
    case WORKER_BURN_IMAGE:
        BurnImageWorker();
        break;
    case WORKER_DISC_CHECK:
        DiscCheckWorker();
        break;
    case WORKER_ERASE:
        EraseWorker();
        break;
    case WORKER_BURN_AUDIO:
        BurnAudioWorker();
        break;
    case WORKER_BURN_SHARED:
        BurnSharedImageWorker();
        break;
    case WORKER_WRITE_ISO:
        IsoFileWriter(Consumer()).run(m_run, m_reporter);
        break;
    case WORKER_FOLDER_PRODUCER:
        MakeSharvexFromFolderFunc();
        break;
    case WORKER_PROJECT_PRODUCER:
        MakeSharvexFromProjectFileFunc();
        break;
    case WORKER_BD_PRODUCER:
        MakeBDSharvexFromFolderFunc();
        break;
    case WORKER_CONVERT:
        ImageConversion([this] { InitPos(); },
                        [this](const QString& reason) { SetToolMessage(ImageSide, reason); })
            .run(m_run, m_reporter);
        break;
    case WORKER_REMOTE_PRODUCER:
        ReadISOFromMorvane();
        break;
    default:
        QUIB_TRACE_IN("BurnerThread::run", "%s", "");
        break;
    }
}

// ---- workers of the checks ------------------------------------------------------------------

bool ImBurnerJob::CheckLoop(int (ImBurnerCheck::*sequence)(bool*))
{
    m_pBurnerCheck->BeginRun();
    for (;;) {
        bool cancelled = false;
        if ((m_pBurnerCheck->*sequence)(&cancelled))
            return false;
        if (!m_pBurnerCheck->DeviceOk()) {
            m_run.errorCode = JOB_ERROR_OPEN_DRIVE;
            return true;
        }
        if (!m_run.running || cancelled)
            return cancelled;
    }
}

int ImBurnerJob::EndWorker(int result)
{
    return EndRun(m_run, m_reporter, result);
}

int ImBurnerJob::DiscCheckWorker()
{
    bool cancelled = false;
    m_run.errorCode = JOB_ERROR_NONE;
    m_pBurnerCheck->BeginRun();
    while (!m_pBurnerCheck->DiscCheckSequence(&cancelled) && m_run.running && !cancelled) {
    }
    if (!m_run.running) {
        NotifyStatus(JOB_NOTIFY_USER_STOP, 0, true);
    } else if (m_pBurnerCheck->DriveNotResponding()) {
        // Not a finding about the disc: the check could not be made.
        m_run.burnFailed = 1;
        NotifyStatus(JOB_NOTIFY_FAILED, m_run.errorCode, true);
    } else {
        NotifyStatus(JOB_NOTIFY_CHECK_RESULT, cancelled ? 1 : 0, true);
    }
    m_run.running = 0;
    return cancelled ? 0 : 1;
}

int ImBurnerJob::EraseWorker()
{
    bool cancelled = false;
    m_run.errorCode = JOB_ERROR_NONE;
    QElapsedTimer elapsed;
    elapsed.start();
    m_pBurnerCheck->BeginRun();
    while (!m_pBurnerCheck->EraseSequence(&cancelled) && m_run.running && !cancelled) {
    }
    NotifyStatus(JOB_NOTIFY_ELAPSED, static_cast<int>(elapsed.elapsed()), true);
    int result = 1;
    if (!m_run.running) {
        NotifyStatus(JOB_NOTIFY_USER_STOP, 0, true);
        result = 0;
    } else if (cancelled) {
        m_run.burnFailed = 1;
        NotifyStatus(JOB_NOTIFY_FAILED, m_run.errorCode, true);
        result = 0;
    } else {
        NotifyStatus(JOB_NOTIFY_FINISHED, 0, true);
    }
    m_run.running = 0;
    return result;
}
