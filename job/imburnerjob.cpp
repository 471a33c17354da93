// The job as its callers see it: construction and destruction, the settings (and the image
// tool's command line made of them), the published disc record, the notifications' slots and
// the erase timer. The start operations are in imburnerjob_start.cpp and
// imburnerjob_launch.cpp, the run's control in imburnerjob_run.cpp, the worker units in their
// own files.

#include "job/imburnerjob.h"

#include "commands/mkisocommandline.h"
#include "core/trace.h"
#include "core/utils.h"
#include "job/bdproducer.h"
#include "job/imburnercheck.h"

#include <quibburnercdr/imburner.h>
#include <quibburnercdr/imdiscinfo.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QMutexLocker>

ImBurnerJob::ImBurnerJob(IDeviceManager* manager)
    // The erase timer's view of the job: a tick, a plain percentage.
    : EraseProgress([this] { updateEraseTimer(); }, [this](int percent) { ReportProgress(percent, false); })
    , m_reporter(this, m_run.running,
                 {[this](int iCmd, int wParam, int lParam) {
                      // On this thread the post is delivered at once: the workers' posts still
                      // queued go first, so that the callback sees them in the order made.
                      if (QThread::currentThread() == thread())
                          QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
                      emit renderedPost(iCmd, wParam, lParam);
                  },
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
    , m_burnTool(m_run, m_reporter, m_handOver, m_toolMessages, [this] { StopSharvex(); })
    , m_imageTool(m_run, m_reporter, m_handOver, m_toolMessages)
    , m_burnCommands(m_run, m_reporter, m_burnTool, manager, [this] { return SpeedText(); }, m_iSpeed)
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
    m_eraseTimer.SetOnInit([this] { m_reporter.BeginEraseProgress(); });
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

int ImBurnerJob::SetFollowLinks(int follow)
{
    m_settings.followLinks = follow;
    return follow;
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
    return m_imageTool.ErrorFile();
}

QString ImBurnerJob::GetToolMessage()
{
    return m_toolMessages.Text(m_run.sourceError > 0);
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

QString ImBurnerJob::ShareName() const
{
    QMutexLocker locker(&m_textMutex);
    return m_strShareName;
}

void ImBurnerJob::SetShareName(const QString& name)
{
    QMutexLocker locker(&m_textMutex);
    m_strShareName = name;
}

QString ImBurnerJob::CreateBDXMFile()
{
    QString label;
    {
        QMutexLocker locker(&m_textMutex);
        label = m_strVolumeLabel;
    }
    return WriteBluRayJobFile(m_run.imageFile, ShareName(), label, m_settings.followLinks != 0);
}

QString ImBurnerJob::GetMkISOOptions()
{
    return MkISOCommand(MkIsoOptionsOnly, QString(), QString()).logText;
}

BurnCommand ImBurnerJob::MkISOCommand(MkIsoCommandKind kind, const QString& source,
                                      const QString& share)
{
    MkIsoSettings settings;
    settings.udf = m_settings.udf;
    settings.isoLevel = m_settings.isoLevel;
    settings.followLinks = m_settings.followLinks;
    {
        QMutexLocker locker(&m_textMutex);
        settings.volumeLabel = m_strVolumeLabel;
    }
    switch (kind) {
    case MkIsoFolder:
        return MkIsoFolderCommand(settings, source, share);
    case MkIsoProject:
        return MkIsoProjectCommand(settings, source, share);
    case MkIsoOptionsOnly:
        break;
    }
    return MkIsoOptions(settings);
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

// ---- progress -------------------------------------------------------------------------------

void ImBurnerJob::InitPos()
{
    m_burnCommands.BeginProgress();
}

void ImBurnerJob::UpdatePos(qint64 bytesWritten)
{
    m_reporter.Progress(bytesWritten, m_run.isoSize);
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
