// The start operations: each checks what it was given, in its own order, fills the run and
// starts its worker (or its producer and consumer). What they share is in
// imburnerjob_launch.cpp.

#include "job/imburnerjob.h"

#include "commands/imburnerjobcmd.h"
#include "core/trace.h"
#include "core/utils.h"
#include "job/startsteps.h"

#include <QtCore/QFileInfo>

// Turns a caller's request into a filled m_run and a started worker. A typical method builds a
// chain of steps from BeginStart: checks mixed with the copying of its arguments into m_run, and
// last the start, so that the worker finds its input in place. Burning a ready image, checking or
// erasing a disc, burning audio and converting run as one worker on m_burnThread, while folders,
// projects and remote files go through StartOnTheFly with a producer and a consumer number. The
// order of the steps differs between the methods and decides what is already set when a check
// fails.
int ImBurnerJob::StartBurner(const QString& driveLetter, const QString& imageFile, int iCmd,
                             int fullErase)
{
    return BeginStart("ImBurnerJob::StartBurner")
        .Require(DriveOpens(driveLetter), StartSteps::Refused)
        .Do([&] { SetCmdID(iCmd); })
        .Require(ImageOpens(imageFile), StartSteps::Refused)
        .Do([&] {
            m_run.fullErase = fullErase;
            // The tool runs in the application's directory: give it the file checked here.
            m_run.imageFile = QFileInfo(imageFile).absoluteFilePath();
            LogFormat("ImBurnerJob::StartBurner before StartBurnThreadFile");
        })
        .Start([&] { return StartWorker(m_burnThread, WORKER_BURN_IMAGE); });
}

// There is no image to open here, so the drive is the one thing checked and the caller supplies
// the size. It goes into m_run.isoSize, the same field that processMkISOStdoutReady fills from the
// image tool's output when an image is built during the run.
int ImBurnerJob::StartBurnerCheck(const QString& driveLetter, qint64 isoSize, int iCmd,
                                  int fullErase)
{
    return BeginStart("ImBurnerJob::StartBurnerCheck")
        .Require(DriveOpens(driveLetter), StartSteps::Refused)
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
    // Here the command number is taken before the drive is checked, the reverse of StartBurner, so
    // a refused drive leaves the new number set. The burner test is a lambda because m_run.burner
    // has to be read when its step is reached, not when the chain is written down.
    return BeginStart("ImBurnerJob::StartErase")
        .Do([&] { SetCmdID(iCmd); })
        .Require(DriveOpens(driveLetter), StartSteps::Refused)
        .Require([this] { return m_run.burner != nullptr; }, StartSteps::Refused)
        .Start([&] { return StartWorker(m_burnThread, WORKER_ERASE); });
}

// The folder is not imaged to disk first: the producer builds the image into a share while the
// shared burn reads it. Failed checks carry their own job error codes here, where StartBurner
// answers with the plain refusal.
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
            // For a folder run imageFile holds the source folder, not an image file.
            m_run.imageFile = folder;
        });
    // The chain is kept in a named variable because RequireWorker takes it as an argument. It is
    // asked about the producer's number, and it stands before the start so that it can still
    // prevent it.
    return RequireWorker(steps, WORKER_FOLDER_PRODUCER)
        .Do([] { LogFormat("ImBurnerJob::StartBurnerFolder before StartBurnThreadFolder"); })
        .Start([this] { return StartOnTheFly(WORKER_FOLDER_PRODUCER, WORKER_BURN_SHARED); });
}

// Differs from StartBurnerFolder in the producer, which is BluRayProducer, and in the path, which
// is made absolute. The consumer is the same shared burn, so the hand-over and the error handling
// after the start do not differ.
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

// The same producer as in StartBurnerFolder, but its consumer writes the shared image to isoFile
// instead of a disc. No drive is opened and fullErase plays no part.
int ImBurnerJob::StartMakeISOFromFolder(const QString& isoFile, const QString& folder,
                                        const QString& volumeLabel, int iCmd)
{
    // Declared before the steps, because OutputWritable gets a pointer to its paths and locals are
    // destroyed in reverse order: the guard outlives the chain that uses it.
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
            // The result of the start passes through the guard, which learns from it whether the
            // run began. A check that fails earlier never gets here, so KeepIf is not called for
            // it.
            return output.KeepIf(StartOnTheFly(WORKER_FOLDER_PRODUCER, WORKER_WRITE_ISO));
        });
}

int ImBurnerJob::StartMakeBDISOFromBDFolder(const QString& isoFile, const QString& bdFolder,
                                            const QString& volumeLabel, int iCmd)
{
    CreatedOutputGuard output;
    StartSteps steps = BeginStart("ImBurnerJob::StartMakeBDISOFromBDFolder");
    // Both checks of this method use the quiet form and the same code: a missing source folder
    // gives JOB_ERROR_OUTPUT_PATH, where StartMakeISOFromFolder gives JOB_ERROR_NO_FOLDER. A
    // caller that tells the cases apart by code depends on this.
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
    // fullErase is stored before the project file is tested, so it is already set when the file is
    // refused. isFile() is false for a missing path and also for a folder.
    steps.Require(DriveOpens(driveLetter), StartSteps::Refused)
        .Do([&] { SetCmdID(iCmd); })
        .Do(TakeLabel(volumeLabel))
        .Do([&] { m_run.fullErase = fullErase; })
        .Require([&] { return QFileInfo(projectFile).isFile(); }, StartSteps::Refused)
        .Do([&] { m_run.projectFile = projectFile; });
    // The project goes in projectFile and imageFile is left alone; the producer number selects the
    // MkIsoProject form of the command in RunWorker.
    return RequireWorker(steps, WORKER_PROJECT_PRODUCER)
        .Do([] { LogFormat("ImBurnerJob::StartBurnerProject before StartBurnThreadProject"); })
        .Start([this] { return StartOnTheFly(WORKER_PROJECT_PRODUCER, WORKER_BURN_SHARED); });
}

int ImBurnerJob::StartMakeISOFromProject(const QString& isoFile, const QString& projectFile,
                                         const QString& volumeLabel, int iCmd)
{
    // The output is tested before the project file, so the guard may already hold paths when the
    // project is refused.
    CreatedOutputGuard output;
    StartSteps steps = BeginStart("ImBurnerJob::StartMakeISOFromProject");
    steps.Require(OutputWritable(isoFile, &output.paths), StartSteps::Refused)
        .Do([&] { SetCmdID(iCmd); })
        .Do(TakeLabel(volumeLabel))
        .Require([&] { return QFileInfo(projectFile).isFile(); }, StartSteps::Refused)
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

// Takes an image file like StartBurner, but burns it through a share: ImageSourceProducer feeds
// the image in and the shared burn reads it, instead of the burning tool opening the file itself.
int ImBurnerJob::StartBurnerRFile(const QString& driveLetter, const QString& imageFile, int iCmd,
                                  int fullErase)
{
    StartSteps steps = BeginStart("ImBurnerJob::StartBurnerRFile");
    steps.Require(DriveOpens(driveLetter), StartSteps::Refused)
        .Do([&] { SetCmdID(iCmd); })
        .Require(ImageOpens(imageFile), StartSteps::Refused)
        .Do([&] {
            m_run.fullErase = fullErase;
            m_run.imageFile = imageFile;
        });
    return RequireWorker(steps, WORKER_REMOTE_PRODUCER)
        .Do([] { LogFormat("ImBurnerJob::StartBurnerRFile before StartBurnRemoteFile"); })
        .Start([this] { return StartOnTheFly(WORKER_REMOTE_PRODUCER, WORKER_BURN_SHARED); });
}

// The last parameter is unnamed and ignored. isoFile is the output and imageFile the source, in
// that order.
int ImBurnerJob::StartConvertISOFile(const QString& isoFile, const QString& imageFile, int iCmd,
                                     int)
{
    CreatedOutputGuard output;
    StartSteps steps = BeginStart("ImBurnerJob::StartConvertISOFile");
    steps.Require(OutputWritable(isoFile, &output.paths), StartSteps::Refused)
        .Do([&] { SetCmdID(iCmd); })
        .Require(ImageOpens(imageFile), StartSteps::Refused)
        .Do([&] {
            m_run.imageFile = imageFile;
            m_run.isoFile = isoFile;
        });
    // A conversion reads and writes in one worker, so it needs no hand-over and starts on
    // m_burnThread like a plain burn. The guard still gets the result, as the output was prepared
    // before the start.
    return RequireWorker(steps, WORKER_CONVERT).Start([&] {
        return output.KeepIf(StartWorker(m_burnThread, WORKER_CONVERT));
    });
}

int ImBurnerJob::StartBurnCD(const QString& driveLetter, const QStringList& files, int iCmd,
                             int fullErase)
{
    // One existing file is enough to pass the count. With three names of which one is missing the
    // count is 2, the check passes and all three names go into the list; with an empty list the
    // count is 0 and the start fails.
    return BeginStart("ImBurnerJob::StartBurnCD")
        .Do([&] {
            SetCmdID(iCmd);
            m_run.fullErase = fullErase;
        })
        .Require(DriveOpens(driveLetter), StartSteps::Refused)
        .Require([&] { return CountExistingFiles(files) != 0; }, Failing(JOB_ERROR_OUTPUT_PATH))
        .Do([&] {
            // The tool runs in the application's directory: relative names are made absolute.
            m_run.fileList.clear();
            // The list was cleared first because the loop appends: names of an earlier audio burn
            // would otherwise be burned again.
            for (const QString& file : files)
                m_run.fileList << QFileInfo(file).absoluteFilePath();
            m_run.trackNotify = 1;
        })
        .Start([this] { return StartWorker(m_burnThread, WORKER_BURN_AUDIO); });
}

// Like StartBurnCD, but the tracks come from the *.wav files of a folder. The assignment replaces
// the whole list, so no clearing is needed.
int ImBurnerJob::StartBurnCD2(const QString& driveLetter, const QString& folder, int iCmd,
                              int fullErase)
{
    return BeginStart("ImBurnerJob::StartBurnCD2")
        .Do([&] {
            SetCmdID(iCmd);
            m_run.fullErase = fullErase;
        })
        .Require(DriveOpens(driveLetter), StartSteps::Refused)
        .Do([&] {
            m_run.fileList = ImBurnerJobCmd::ListWaveFiles(folder, QStringLiteral("*.wav"));
            // Set by the two audio starts and by no other start here.
            m_run.trackNotify = 1;
        })
        .Start([this] { return StartWorker(m_burnThread, WORKER_BURN_AUDIO); });
}

// The operations without a worker only take the command number of an idle job.

int ImBurnerJob::StartMakeISO(int iCmd, int, int, int)
{
    return TakeCommandWhenIdle(iCmd, false);
}

// The command number is the second parameter here, while the other four operations of this group
// take it first. The unnamed parameters are ignored.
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
