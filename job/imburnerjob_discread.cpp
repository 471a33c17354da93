// Saving a disc as an ISO image file: the burning tool reads the disc's data track into a
// shared image (the producer, on m_makeISOThread) and the ISO file writer (worker 15) writes
// it to the file, with the file writer's progress, output rules and end.

#include "job/imburnerjob.h"

#include "commands/imburnerjobcmd.h"
#include "core/trace.h"
#include "core/utils.h"
#include "job/discread.h"
#include "job/discverify.h"
#include "job/imageburn.h"
#include "job/startsteps.h"

#include <quibburnercdr/idevicemanager.h>
#include <quibburnercdr/imburner.h>
#include <quibburnercdr/imburnerinfo.h>

#include <QtCore/QFile>

namespace {

// The address of a drive for the burning tool's read; empty fields without a drive.
DiscReadRequest AddressOf(ImBurner* burner)
{
    DiscReadRequest request;
    ImBurnerInfo* info = burner ? burner->GetBurnerInfo() : nullptr;
    if (info != nullptr) {
        request.scsiBus = info->scsiBus;
        request.scsiTarget = info->scsiTarget;
        request.scsiLun = info->scsiLun;
    }
    return request;
}

// Two empty addresses also compare equal, so this proves nothing unless at least one side is known
// to have a drive.
bool SameDrive(const DiscReadRequest& a, const DiscReadRequest& b)
{
    return a.scsiBus == b.scsiBus && a.scsiTarget == b.scsiTarget && a.scsiLun == b.scsiLun;
}

} // namespace

// Runs two workers at once: the producer fills the shared image from the disc while the file
// writer empties it into `isoFile`. The result only tells whether the threads were started; later
// failures arrive through the run's error code.
int ImBurnerJob::StartSaveDiscAsISO(const QString& driveLetter, const QString& isoFile,
                                    int iCmd)
{
    CreatedOutputGuard output;
    StartSteps steps = BeginStart("ImBurnerJob::StartSaveDiscAsISO");
    steps.Require(DriveOpens(driveLetter), Failing(JOB_ERROR_OPEN_DRIVE))
        .Do([&] { SetCmdID(iCmd); })
        .Require(OutputWritable(isoFile, &output.paths), StartSteps::Refused)
        .Do([&] {
            // DriveOpens has to come before this step, because it puts the drive into
            // m_run.burner, from which the address is taken. The size stays 0 until the read tool
            // reports it.
            m_run.isoFile = isoFile;
            m_run.isoSize = 0;
            m_readSource = AddressOf(m_run.burner);
        });
    // Only the producer is required here; StartOnTheFly checks both workers again and returns 0 if
    // either is missing, which also reaches the output guard through KeepIf.
    return RequireWorker(steps, WORKER_DISC_READ_PRODUCER).Start([&] {
        return output.KeepIf(StartOnTheFly(WORKER_DISC_READ_PRODUCER, WORKER_WRITE_ISO));
    });
}

// Runs on the producer thread and returns 1 only for a finished read. The consumer is released
// early by onSize, or at the end if no size was ever reported.
int ImBurnerJob::ReadDiscProducer()
{
    static const char kTraceName[] = "ImBurnerJob::ReadDiscProducer";
    SetShareName(QString());
    ISharvexFile* holder = nullptr;
    int result = 0;
    if (m_readSource.scsiBus.isEmpty()) {
        QUIB_TRACE_IN(kTraceName, "%s", "no drive");
        SetProducerError(m_run, JOB_ERROR_OPEN_DRIVE);
    } else if (!NewReadShare(&holder)) {
        QUIB_TRACE_IN(kTraceName, "%s", "no shared image");
        SetProducerError(m_run, JOB_ERROR_SHARED_IMAGE);
    } else {
        // A copy takes the share name as its output, so m_readSource keeps only the drive address.
        DiscReadRequest request = m_readSource;
        request.output = ShareName();
        DiscReadTool tool(m_run.running, m_reporter.destroying);
        // The tool has announced the size on the shared image before it says so.
        tool.onSize = [this](qint64 size) {
            // The size and the ready flag are set before ProducerReady, since the consumer goes on
            // from there and needs both.
            m_run.isoSize = size;
            m_handOver.imageReady = 1;
            ProducerReady();
        };
        // Carries text over from one callback to the next, so it has to live outside the callback
        // and until the tool's run has returned.
        QString pending;
        tool.onErrorText = [this, &pending](const QByteArray& bytes, bool atEnd) {
            TakeToolErrorText(ImageSide, &pending, bytes, atEnd);
        };
        const DiscReadOutcome outcome = tool.run(request);
        if (outcome.kind == DiscReadOutcome::Finished) {
            result = 1;
            // The image is complete in the shared image; it stays attached until the writer
            // has opened it.
            WaitWriteStarted();
        } else if (outcome.kind != DiscReadOutcome::Stopped && m_run.running) {
            // A stopped read, or one that ends after the running flag was cleared, skips this
            // branch and records no producer error.
            QUIB_TRACE_IN(kTraceName, "the read ended with %d (sector %lld)",
                          static_cast<int>(outcome.kind),
                          static_cast<long long>(outcome.sector));
            SetProducerError(m_run, DiscReadErrorCode(outcome));
            StopSharvex();  // the writer must not wait for bytes that never come
        }
    }
    // Reached on every path, even with `holder` still null. The share is given up before the
    // consumer is released, so a failed read leaves nothing attached when the job's end is
    // reported.
    ImBurnerJobCmd::EndHolder(&holder);
    ProducerReady();
    return result;
}

int ImBurnerJob::SetVerify(int verify)
{
    m_settings.verify = verify;
    return verify;
}

// Reads back from the drive that burned, not from m_readSource, and compares with the checksum and
// size stored in the run. Without a drive it sets the error code and returns 0.
int ImBurnerJob::VerifyAfterBurn(const QString& imageFile)
{
    const DiscReadRequest drive = AddressOf(m_run.burner);
    if (drive.scsiBus.isEmpty()) {
        QUIB_TRACE_IN("ImBurnerJob::VerifyAfterBurn", "%s", "no drive");
        m_run.errorCode = JOB_ERROR_OPEN_DRIVE;
        return 0;
    }
    VerifyTarget target;
    target.imageFile = imageFile;
    target.checksum = m_run.imageChecksum;
    target.size = m_run.isoSize;
    QString pending;
    return VerifyDisc(m_run, m_reporter, drive, target, m_reporter.destroying,
                      [this, &pending](const QByteArray& bytes, bool atEnd) {
                          TakeToolErrorText(BurnSide, &pending, bytes, atEnd);
                      });
}

int ImBurnerJob::StartCopyDisc(const QString& srcLetter, const QString& dstLetter, int iCmd)
{
    StartSteps steps = BeginStart("ImBurnerJob::StartCopyDisc");
    steps.Require(
             [&] {
                 ImBurner* source =
                     m_pDeviceManager ? m_pDeviceManager->OpenBurner(srcLetter) : nullptr;
                 // The source drive is opened only for its address and released before the target
                 // is opened, so both letters may name the same drive.
                 m_readSource = AddressOf(source);
                 ImBurner::Release(source);
                 return !m_readSource.scsiBus.isEmpty();
             },
             Failing(JOB_ERROR_OPEN_DRIVE), QStringLiteral("no source drive"))
        .Require(DriveOpens(dstLetter), Failing(JOB_ERROR_OPEN_DRIVE))
        .Do([&] {
            SetCmdID(iCmd);
            m_run.fullErase = 0;
            m_run.isoSize = 0;
            m_run.imageFile.clear();
        });
    // Addresses are compared, not letters. With source and target both at bus 1, target 0, LUN 0,
    // the copy goes through a temporary file; if the target number differs, reading and burning
    // run together over a shared image.
    if (SameDrive(m_readSource, AddressOf(m_run.burner)))
        return RequireWorker(steps, WORKER_COPY_ONE_DRIVE).Start([this] {
            return StartWorker(m_burnThread, WORKER_COPY_ONE_DRIVE);
        });
    return RequireWorker(steps, WORKER_DISC_READ_PRODUCER).Start([this] {
        return StartOnTheFly(WORKER_DISC_READ_PRODUCER, WORKER_BURN_SHARED);
    });
}

// Works in sequence on the burn thread: read the disc into a temporary file, ask for a blank, then
// burn that file.
int ImBurnerJob::CopyWithOneDrive()
{
    static const char kTraceName[] = "ImBurnerJob::CopyWithOneDrive";
    // StartWorker does not reset the code as StartOnTheFly does, so an earlier run's error would
    // otherwise remain.
    m_run.errorCode = JOB_ERROR_NONE;
    // Exclusive and owner-only; removed on every way out (a killed application's is swept by
    // the next run).
    const QString image = ImBurnerJobCmd::GetTempFile(QStringLiteral("disccopy_"),
                                                      QStringLiteral("iso"));
    if (image.isEmpty()) {
        QUIB_TRACE_IN(kTraceName, "%s", "no temporary image");
        m_run.errorCode = JOB_ERROR_TEMP_FILE;
        return EndRun(m_run, m_reporter, 0);
    }
    // Holds `image` by reference, which stays valid because RunImageBurn returns before this
    // function does. A test setting of 0 keeps the file.
    const auto removeImage = [&image] {
        if (ReadTestIniValue(QStringLiteral("del"), QStringLiteral("disccopy"), 1).toInt() != 0)
            QFile::remove(image);
    };
    DiscReadRequest request = m_readSource;
    request.output = image;
    DiscReadTool tool(m_run.running, m_reporter.destroying);
    tool.onSize = [this](qint64 size) {
        // No consumer waits here, so the size only feeds the progress display and no ready flag is
        // raised.
        m_run.isoSize = size;
        InitPos();
    };
    tool.onProgress = [this](qint64 bytes) { UpdatePos(bytes); };
    QString pending;
    tool.onErrorText = [this, &pending](const QByteArray& bytes, bool atEnd) {
        TakeToolErrorText(BurnSide, &pending, bytes, atEnd);
    };
    const DiscReadOutcome outcome = tool.run(request);
    if (outcome.kind != DiscReadOutcome::Finished) {
        // After a stop the code stays JOB_ERROR_NONE, and the run ends with result 0 alone.
        if (outcome.kind != DiscReadOutcome::Stopped && m_run.running)
            m_run.errorCode = DiscReadErrorCode(outcome);
        removeImage();
        return EndRun(m_run, m_reporter, 0);
    }
    m_reporter.notifyResult = 0;
    const int answer = NotifyStatus(JOB_NOTIFY_INSERT_BLANK, 0, false);
    // The running flag is tested again because a stop can come while the question is open. An
    // answer of 0 ends the copy without an error code.
    if (!m_run.running || answer == 0) {
        LogFormat("copy: no blank disc given");
        removeImage();
        return EndRun(m_run, m_reporter, 0);
    }
    // Removal is passed along instead of done here, since both the burn and the verification still
    // need the file.
    m_run.imageFile = image;
    return RunImageBurn(removeImage);
}

bool ImBurnerJob::NewReadShare(ISharvexFile** holder)
{
    // The run's shared image, made into the empty `holder`; its name becomes the job's.
    QString name;
    // On failure the job's share name stays as the caller left it, which is empty in
    // ReadDiscProducer.
    if (!ImBurnerJobCmd::GetCanUseMem(holder, &name))
        return false;
    SetShareName(name);
    return true;
}

int ImBurnerJob::RunImageBurn(std::function<void()> beforeEnd)
{
    ImageBurn burn(*m_pBurnerCheck, m_burnCommands, m_settings);
    // The path comes from the run handed to the callback, so a one-drive copy is verified against
    // its temporary image.
    burn.verify = [this](JobRun& run) { return VerifyAfterBurn(run.imageFile); };
    burn.beforeEnd = std::move(beforeEnd);
    return burn.run(m_run, m_reporter);
}
