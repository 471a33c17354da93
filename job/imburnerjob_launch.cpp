// What every start operation shares: the prologue, the drive and image checks, the steps of
// the chains, and the start of the worker threads.

#include "job/imburnerjob.h"

#include "commands/jobleftovers.h"
#include "core/trace.h"
#include "core/utils.h"
#include "job/startsteps.h"

#include <quibburnercdr/idatasource.h>
#include <quibburnercdr/idevicemanager.h>
#include <quibburnercdr/imburner.h>
#include <quibburnercdr/imdiscinfo.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QMutexLocker>

namespace {

// How long a start operation waits for the previous run.
const int kPreviousRunWaitMs = 5000;

// What a build may lack: the trace of a start whose worker is not part of it.
QString MissingWorker(int mode)
{
    const char* name = "the worker";
    switch (mode) {
    case WORKER_FOLDER_PRODUCER:
        name = "the folder image producer";
        break;
    case WORKER_PROJECT_PRODUCER:
        name = "the project image producer";
        break;
    case WORKER_BD_PRODUCER:
        name = "the Blu-ray image producer";
        break;
    case WORKER_REMOTE_PRODUCER:
        name = "the converted-image producer";
        break;
    case WORKER_CONVERT:
        name = "the image conversion";
        break;
    default:
        break;
    }
    return QString::fromLatin1(name) + QStringLiteral(" is not part of this build");
}

} // namespace

// ---- drive and image ------------------------------------------------------------------------

int ImBurnerJob::CreateDstBurner(const QString& driveLetter)
{
    ImBurner* burner = m_pDeviceManager ? m_pDeviceManager->OpenBurner(driveLetter) : nullptr;
    if (burner == nullptr) {
        QUIB_TRACE_IN("ImBurnerJob::CreateDstBurner", "%s", "");
        return 0;
    }
    ImBurner::Release(m_run.burner);
    m_run.burner = burner;
    m_run.disc = nullptr;
    {
        QMutexLocker locker(&m_discMutex);
        delete m_pPublishedDisc.exchange(nullptr);
    }
    return 1;
}

int ImBurnerJob::CheckISOImageFile(const QString& path)
{
    ImDataSouceFactory factory;
    IDataSource* source = factory.Open(path);
    if (source == nullptr) {
        QUIB_TRACE_IN("ImBurnerJob::CheckISOImageFile", "%s", "");
        return 0;
    }
    int result = 0;
    if (source->Open(path)) {
        m_run.isoSize = source->GetSize();
        result = 1;
    }
    IDataSource::Release(source);
    return result;
}

bool ImBurnerJob::FolderExists(const QString& path)
{
    // QDir("") is the current directory: an empty path is no folder.
    return !path.isEmpty() && QDir(path).exists();
}

// ---- threads --------------------------------------------------------------------------------

bool ImBurnerJob::HasWorker(int mode)
{
    switch (mode) {
    case WORKER_BURN_IMAGE:
    case WORKER_DISC_CHECK:
    case WORKER_ERASE:
    case WORKER_BURN_AUDIO:
    case WORKER_BURN_SHARED:
    case WORKER_WRITE_ISO:
    case WORKER_FOLDER_PRODUCER:
    case WORKER_PROJECT_PRODUCER:
    case WORKER_BD_PRODUCER:
    case WORKER_CONVERT:
    case WORKER_REMOTE_PRODUCER:
    case WORKER_DISC_READ_PRODUCER:
    case WORKER_COPY_ONE_DRIVE:
        return true;
    default:
        return false;
    }
}

void ImBurnerJob::MarkRunStarted()
{
    m_run.running = 1;
    m_run.stopTools = 0;
    m_handOver.stopProducer = 0;
    ClearToolMessages();
}

void ImBurnerJob::Launch(BurnerThread& thread, int mode)
{
    thread.mode = mode;
    thread.entry = [this, mode] { RunWorker(mode); };
    thread.start(QThread::InheritPriority);
}

int ImBurnerJob::StartWorker(BurnerThread& thread, int mode)
{
    if (!HasWorker(mode)) {
        QUIB_TRACE_IN("ImBurnerJob::StartWorker", "no worker %d in this build", mode);
        return 0;
    }
    MarkRunStarted();
    Launch(thread, mode);
    return 1;
}

int ImBurnerJob::StartOnTheFly(int producerMode, int consumerMode)
{
    if (!HasWorker(producerMode) || !HasWorker(consumerMode)) {
        QUIB_TRACE_IN("ImBurnerJob::StartOnTheFly", "no workers %d and %d in this build",
                      producerMode, consumerMode);
        return 0;
    }
    MarkRunStarted();
    // Reset here, before either thread runs: a consumer that reset it when it starts could
    // wipe the code of a producer that already failed.
    m_run.errorCode = JOB_ERROR_NONE;
    m_run.sourceError = 0;
    m_handOver.Reset();
    Launch(m_makeISOThread, producerMode);
    Launch(m_burnThread, consumerMode);
    return 1;
}

void ImBurnerJob::WaitThreadStop(BurnerThread& thread, int ms)
{
    for (;;) {
        if (thread.wait(100))
            break;
        if (ms - 100 < 1)
            break;
        ms -= 100;
        QCoreApplication::processEvents();
    }
}

bool ImBurnerJob::PrepareStart(const char* operation)
{
    if (IsRunning())
        WaitThreadStop(m_burnThread, kPreviousRunWaitMs);
    // A run that does not end in time is not ended by force (it may own a tool or a lock):
    // this start fails instead.
    if (IsRunning()) {
        QUIB_TRACE_IN(operation, "%s", "");
        return false;
    }
    // The previous run's image producer may still be ending its tool after its consumer has
    // ended (stopped, or given up). It ends once it sees the running flag cleared, so it is
    // waited for before a new run sets the flag again; a running thread cannot be restarted.
    if (m_makeISOThread.isRunning())
        WaitThreadStop(m_makeISOThread, kPreviousRunWaitMs);
    if (m_makeISOThread.isRunning()) {
        QUIB_TRACE_IN(operation, "%s", "the previous image producer still runs");
        return false;
    }
    QUIB_TSAN_ACQUIRE(&m_makeISOThread);
    // No worker runs: copies of the disc record replaced meanwhile have no reader left.
    FreeRetiredDiscs();
    // What jobs of processes that died left (shared images, temporary files) goes now.
    ReclaimJobLeftovers();
    return true;
}

int ImBurnerJob::FailStart(int code)
{
    m_run.errorCode = code;
    NotifyStatus(JOB_NOTIFY_FAILED, code, false);
    return 0;
}

// ---- steps shared by the start operations ---------------------------------------------------

StartSteps ImBurnerJob::BeginStart(const char* operation)
{
    StartSteps steps(operation);
    steps.RequireQuietly([this, operation] { return PrepareStart(operation); }, StartSteps::Refused);
    return steps;
}

std::function<int()> ImBurnerJob::Failing(int code)
{
    return [this, code] { return FailStart(code); };
}

std::function<bool()> ImBurnerJob::DriveOpens(const QString& driveLetter)
{
    return [this, driveLetter] { return CreateDstBurner(driveLetter) != 0; };
}

std::function<bool()> ImBurnerJob::ImageOpens(const QString& imageFile)
{
    return [this, imageFile] { return CheckISOImageFile(imageFile) != 0; };
}

std::function<bool()> ImBurnerJob::OutputWritable(const QString& isoFile, CreatedPaths* created)
{
    return [isoFile, created] { return EnsureFileWritable(isoFile, true, created); };
}

std::function<void()> ImBurnerJob::TakeLabel(const QString& volumeLabel)
{
    return [this, volumeLabel] {
        QMutexLocker locker(&m_textMutex);
        m_strVolumeLabel = volumeLabel;
    };
}

StartSteps& ImBurnerJob::RequireWorker(StartSteps& steps, int mode)
{
    return steps.Require([mode] { return HasWorker(mode); }, StartSteps::Refused, MissingWorker(mode));
}

int ImBurnerJob::TakeCommandWhenIdle(int iCmd, bool waitForRun)
{
    if (waitForRun && IsRunning())
        WaitThreadStop(m_burnThread, kPreviousRunWaitMs);
    if (IsRunning()) {
        QUIB_TRACE("%s", "");
        return 0;
    }
    SetCmdID(iCmd);
    return 0;
}
