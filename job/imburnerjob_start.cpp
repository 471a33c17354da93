#include "job/imburnerjob.h"

#include "commands/imburnerjobcmd.h"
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

// The start operations: each checks what it was given, in its own order, fills the run and
// starts its worker (or its producer and consumer).

namespace {

// How long a start operation waits for the previous run.
const int kPreviousRunWaitMs = 5000;

int Refused()
{
    return 0;
}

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
        return true;
    default:
        return false;
    }
}

int ImBurnerJob::StartWorker(BurnerThread& thread, int mode)
{
    if (!HasWorker(mode)) {
        QUIB_TRACE_IN("ImBurnerJob::StartWorker", "no worker %d in this build", mode);
        return 0;
    }
    m_run.running = 1;
    m_run.stopTools = 0;
    m_handOver.stopProducer = 0;
    ClearToolMessages();
    thread.mode = mode;
    thread.entry = [this, mode] { RunWorker(mode); };
    thread.start(QThread::InheritPriority);
    return 1;
}

int ImBurnerJob::StartOnTheFly(int producerMode, int consumerMode)
{
    if (!HasWorker(producerMode) || !HasWorker(consumerMode)) {
        QUIB_TRACE_IN("ImBurnerJob::StartOnTheFly", "no workers %d and %d in this build",
                      producerMode, consumerMode);
        return 0;
    }
    m_run.running = 1;
    m_run.stopTools = 0;
    m_handOver.stopProducer = 0;
    ClearToolMessages();
    // Reset here, before either thread runs: a consumer that reset it when it starts could
    // wipe the code of a producer that already failed.
    m_run.errorCode = JOB_ERROR_NONE;
    m_run.sourceError = 0;
    m_handOver.Reset();
    m_makeISOThread.mode = producerMode;
    m_makeISOThread.entry = [this, producerMode] { RunWorker(producerMode); };
    m_makeISOThread.start(QThread::InheritPriority);
    m_burnThread.mode = consumerMode;
    m_burnThread.entry = [this, consumerMode] { RunWorker(consumerMode); };
    m_burnThread.start(QThread::InheritPriority);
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

namespace {

// Takes back what a start operation's output check created (the empty output file, missing
// folders on its way) unless the start succeeds: a refused start leaves the disk as it was.
class CreatedOutputGuard
{
public:
    CreatedOutputGuard() = default;
    CreatedOutputGuard(const CreatedOutputGuard&) = delete;
    CreatedOutputGuard& operator=(const CreatedOutputGuard&) = delete;
    ~CreatedOutputGuard() { RemoveCreatedPaths(&paths); }

    // The start's result; what was created stays when the worker started.
    int KeepIf(int started)
    {
        if (started)
            paths = CreatedPaths();
        return started;
    }

    CreatedPaths paths;
};

} // namespace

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
    steps.RequireQuietly([this, operation] { return PrepareStart(operation); }, Refused);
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
    return steps.Require([mode] { return HasWorker(mode); }, Refused, MissingWorker(mode));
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

// ---- start operations -----------------------------------------------------------------------

int ImBurnerJob::StartBurner(const QString& driveLetter, const QString& imageFile, int iCmd,
                             int fullErase)
{
    return BeginStart("ImBurnerJob::StartBurner")
        .Require(DriveOpens(driveLetter), Refused)
        .Do([&] { SetCmdID(iCmd); })
        .Require(ImageOpens(imageFile), Refused)
        .Do([&] {
            m_run.fullErase = fullErase;
            // The tool runs in the application's directory: give it the file checked here.
            m_run.imageFile = QFileInfo(imageFile).absoluteFilePath();
            LogFormat("ImBurnerJob::StartBurner before StartBurnThreadFile");
        })
        .Start([&] { return StartWorker(m_burnThread, WORKER_BURN_IMAGE); });
}

int ImBurnerJob::StartBurnerCheck(const QString& driveLetter, qint64 isoSize, int iCmd,
                                  int fullErase)
{
    return BeginStart("ImBurnerJob::StartBurnerCheck")
        .Require(DriveOpens(driveLetter), Refused)
        .Do([&] {
            SetCmdID(iCmd);
            m_run.fullErase = fullErase;
            m_run.isoSize = isoSize;
            LogFormat("ImBurnerJob::StartBurner before StartBurnCheck");
        })
        .Start([&] { return StartWorker(m_burnThread, WORKER_DISC_CHECK); });
}

int ImBurnerJob::StartErase(const QString& driveLetter, int iCmd, int fullErase)
{
    m_run.fullErase = fullErase;
    return BeginStart("ImBurnerJob::StartErase")
        .Do([&] { SetCmdID(iCmd); })
        .Require(DriveOpens(driveLetter), Refused)
        .Require([this] { return m_run.burner != nullptr; }, Refused)
        .Start([&] { return StartWorker(m_burnThread, WORKER_ERASE); });
}

int ImBurnerJob::StartBurnerFolder(const QString& driveLetter, const QString& folder,
                                   const QString& volumeLabel, int iCmd, int fullErase)
{
    StartSteps steps = BeginStart("ImBurnerJob::StartBurnerFolder");
    steps.Require(DriveOpens(driveLetter), Failing(JOB_ERROR_OPEN_DRIVE))
        .Do([&] { SetCmdID(iCmd); })
        .Do(TakeLabel(volumeLabel))
        .Require([&] { return FolderExists(folder); }, Failing(JOB_ERROR_NO_FOLDER), folder)
        .Do([&] {
            m_run.fullErase = fullErase;
            m_run.imageFile = folder;
        });
    return RequireWorker(steps, WORKER_FOLDER_PRODUCER)
        .Do([] { LogFormat("ImBurnerJob::StartBurnerFolder before StartBurnThreadFolder"); })
        .Start([this] { return StartOnTheFly(WORKER_FOLDER_PRODUCER, WORKER_BURN_SHARED); });
}

int ImBurnerJob::StartBurnerBDFolder(const QString& driveLetter, const QString& bdFolder,
                                     const QString& volumeLabel, int iCmd, int fullErase)
{
    StartSteps steps = BeginStart("ImBurnerJob::StartBurnerBDFolder");
    steps.Require(DriveOpens(driveLetter), Failing(JOB_ERROR_OPEN_DRIVE))
        .Do([&] { SetCmdID(iCmd); })
        .Do(TakeLabel(volumeLabel))
        .Require([&] { return FolderExists(bdFolder); }, Failing(JOB_ERROR_NO_FOLDER), bdFolder)
        .Do([&] {
            m_run.fullErase = fullErase;
            // The tool runs in the application's directory: give it the folder checked here.
            m_run.imageFile = QFileInfo(bdFolder).absoluteFilePath();
        });
    return RequireWorker(steps, WORKER_BD_PRODUCER)
        .Do([] { LogFormat("ImBurnerJob::StartBurnerFolder before StartBurnThreadFolder"); })
        .Start([this] { return StartOnTheFly(WORKER_BD_PRODUCER, WORKER_BURN_SHARED); });
}

int ImBurnerJob::StartMakeISOFromFolder(const QString& isoFile, const QString& folder,
                                        const QString& volumeLabel, int iCmd)
{
    CreatedOutputGuard output;
    StartSteps steps = BeginStart("ImBurnerJob::StartMakeISOFromFolder");
    steps.Require(OutputWritable(isoFile, &output.paths), Failing(JOB_ERROR_OUTPUT_PATH), folder)
        .Do([&] { SetCmdID(iCmd); })
        .Do(TakeLabel(volumeLabel))
        .Require([&] { return FolderExists(folder); }, Failing(JOB_ERROR_NO_FOLDER), folder)
        .Do([&] {
            m_run.imageFile = folder;
            m_run.isoFile = isoFile;
        });
    return RequireWorker(steps, WORKER_FOLDER_PRODUCER)
        .Do([] { LogFormat("ImBurnerJob::StartMakeISOFromFolder before StartMakeISOFolder"); })
        .Start([&] {
            return output.KeepIf(StartOnTheFly(WORKER_FOLDER_PRODUCER, WORKER_WRITE_ISO));
        });
}

int ImBurnerJob::StartMakeBDISOFromBDFolder(const QString& isoFile, const QString& bdFolder,
                                            const QString& volumeLabel, int iCmd)
{
    CreatedOutputGuard output;
    StartSteps steps = BeginStart("ImBurnerJob::StartMakeBDISOFromBDFolder");
    steps.RequireQuietly(OutputWritable(isoFile, &output.paths), Failing(JOB_ERROR_OUTPUT_PATH))
        .Do([&] { SetCmdID(iCmd); })
        .Do(TakeLabel(volumeLabel))
        .RequireQuietly([&] { return FolderExists(bdFolder); }, Failing(JOB_ERROR_OUTPUT_PATH))
        .Do([&] {
            // The tool runs in the application's directory: give it the folder checked here.
            m_run.imageFile = QFileInfo(bdFolder).absoluteFilePath();
            m_run.isoFile = isoFile;
        });
    return RequireWorker(steps, WORKER_BD_PRODUCER)
        .Do([] { LogFormat("ImBurnerJob::StartMakeISOFromFolder before StartMakeBDISOFolder"); })
        .Start([&] { return output.KeepIf(StartOnTheFly(WORKER_BD_PRODUCER, WORKER_WRITE_ISO)); });
}

int ImBurnerJob::StartBurnerProject(const QString& driveLetter, const QString& projectFile,
                                    const QString& volumeLabel, int iCmd, int fullErase)
{
    StartSteps steps = BeginStart("ImBurnerJob::StartBurnerProject");
    steps.Require(DriveOpens(driveLetter), Refused)
        .Do([&] { SetCmdID(iCmd); })
        .Do(TakeLabel(volumeLabel))
        .Do([&] { m_run.fullErase = fullErase; })
        .Require([&] { return QFileInfo(projectFile).isFile(); }, Refused)
        .Do([&] { m_run.projectFile = projectFile; });
    return RequireWorker(steps, WORKER_PROJECT_PRODUCER)
        .Do([] { LogFormat("ImBurnerJob::StartBurnerProject before StartBurnThreadProject"); })
        .Start([this] { return StartOnTheFly(WORKER_PROJECT_PRODUCER, WORKER_BURN_SHARED); });
}

int ImBurnerJob::StartMakeISOFromProject(const QString& isoFile, const QString& projectFile,
                                         const QString& volumeLabel, int iCmd)
{
    CreatedOutputGuard output;
    StartSteps steps = BeginStart("ImBurnerJob::StartMakeISOFromProject");
    steps.Require(OutputWritable(isoFile, &output.paths), Refused)
        .Do([&] { SetCmdID(iCmd); })
        .Do(TakeLabel(volumeLabel))
        .Require([&] { return QFileInfo(projectFile).isFile(); }, Refused)
        .Do([&] {
            m_run.projectFile = projectFile;
            m_run.isoFile = isoFile;
        });
    return RequireWorker(steps, WORKER_PROJECT_PRODUCER)
        .Do([] { LogFormat("ImBurnerJob::StartMakeISOFromProject before StartMakeISOProject"); })
        .Start([&] {
            return output.KeepIf(StartOnTheFly(WORKER_PROJECT_PRODUCER, WORKER_WRITE_ISO));
        });
}

int ImBurnerJob::StartBurnerRFile(const QString& driveLetter, const QString& imageFile, int iCmd,
                                  int fullErase)
{
    StartSteps steps = BeginStart("ImBurnerJob::StartBurnerRFile");
    steps.Require(DriveOpens(driveLetter), Refused)
        .Do([&] { SetCmdID(iCmd); })
        .Require(ImageOpens(imageFile), Refused)
        .Do([&] {
            m_run.fullErase = fullErase;
            m_run.imageFile = imageFile;
        });
    return RequireWorker(steps, WORKER_REMOTE_PRODUCER)
        .Do([] { LogFormat("ImBurnerJob::StartBurnerRFile before StartBurnRemoteFile"); })
        .Start([this] { return StartOnTheFly(WORKER_REMOTE_PRODUCER, WORKER_BURN_SHARED); });
}

int ImBurnerJob::StartConvertISOFile(const QString& isoFile, const QString& imageFile, int iCmd,
                                     int)
{
    CreatedOutputGuard output;
    StartSteps steps = BeginStart("ImBurnerJob::StartConvertISOFile");
    steps.Require(OutputWritable(isoFile, &output.paths), Refused)
        .Do([&] { SetCmdID(iCmd); })
        .Require(ImageOpens(imageFile), Refused)
        .Do([&] {
            m_run.imageFile = imageFile;
            m_run.isoFile = isoFile;
        });
    return RequireWorker(steps, WORKER_CONVERT).Start([&] {
        return output.KeepIf(StartWorker(m_burnThread, WORKER_CONVERT));
    });
}

int ImBurnerJob::StartBurnCD(const QString& driveLetter, const QStringList& files, int iCmd,
                             int fullErase)
{
    return BeginStart("ImBurnerJob::StartBurnCD")
        .Do([&] {
            SetCmdID(iCmd);
            m_run.fullErase = fullErase;
        })
        .Require(DriveOpens(driveLetter), Refused)
        .Require([&] { return CountExistingFiles(files) != 0; }, Failing(JOB_ERROR_OUTPUT_PATH))
        .Do([&] {
            // The tool runs in the application's directory: relative names are made absolute.
            m_run.fileList.clear();
            for (const QString& file : files)
                m_run.fileList << QFileInfo(file).absoluteFilePath();
            m_run.trackNotify = 1;
        })
        .Start([this] { return StartWorker(m_burnThread, WORKER_BURN_AUDIO); });
}

int ImBurnerJob::StartBurnCD2(const QString& driveLetter, const QString& folder, int iCmd,
                              int fullErase)
{
    return BeginStart("ImBurnerJob::StartBurnCD2")
        .Do([&] {
            SetCmdID(iCmd);
            m_run.fullErase = fullErase;
        })
        .Require(DriveOpens(driveLetter), Refused)
        .Do([&] {
            m_run.fileList = ImBurnerJobCmd::ListWaveFiles(folder, QStringLiteral("*.wav"));
            m_run.trackNotify = 1;
        })
        .Start([this] { return StartWorker(m_burnThread, WORKER_BURN_AUDIO); });
}

// The operations without a worker only take the command number of an idle job.

int ImBurnerJob::StartMakeISO(int iCmd, int, int, int)
{
    return TakeCommandWhenIdle(iCmd, false);
}

int ImBurnerJob::StartCopyCDRom(int, int iCmd, int)
{
    return TakeCommandWhenIdle(iCmd, false);
}

int ImBurnerJob::StartCopyFile(int iCmd, int, int)
{
    return TakeCommandWhenIdle(iCmd, true);
}

int ImBurnerJob::StartMakeAndBurnISO(int iCmd, int, int, int)
{
    return TakeCommandWhenIdle(iCmd, true);
}

int ImBurnerJob::StartGetSize(int iCmd, int, int)
{
    return TakeCommandWhenIdle(iCmd, false);
}
