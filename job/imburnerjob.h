#ifndef QUIB_JOB_IMBURNERJOB_H
#define QUIB_JOB_IMBURNERJOB_H

#include "commands/burncommandline.h"
#include "commands/burnoutput.h"
#include "job/burncommands.h"
#include "job/burnerthread.h"
#include "job/burntoolrun.h"
#include "job/discread.h"
#include "job/erasetimer.h"
#include "job/imagehandover.h"
#include "job/imagetoolrun.h"
#include "job/isofilewriter.h"
#include "job/jobreporter.h"
#include "job/jobrun.h"
#include "job/toolmessages.h"

#include <quibburnercdr/audiocdtext.h>
#include <quibburnercdr/iburnerjob.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QMutex>
#include <QtCore/QVector>

#include <atomic>
#include <functional>

class ImBurner;
class ImBurnerCheck;
class ISharvexFile;
class StartSteps;
struct CreatedPaths;

// The burn job. Threads:
// - the owner's thread (the one that created the job): the IBurnerJob operations, the slots,
//   the erase timer, the delivery of every notification to the callback;
// - m_burnThread: the main worker of every run; m_makeISOThread: the image producer of the
//   jobs that burn an image while it is being built.
// The job is the facade: its settings (m_settings), the state of the current run (m_run), the
// reporter of its notifications (m_reporter), the producer/consumer hand-over (m_handOver), the
// tools' runs and messages are objects of their own, and so are the checks and the worker units
// (RunWorker) that take no more than those. Fields that a worker reads while the owner's thread may change them are atomic or
// guarded by m_textMutex (texts). The rest is written by a start operation before it starts the
// worker, or by the worker alone.
class ImBurnerJob : public IBurnerJob, public EraseProgress
{
    Q_OBJECT

    friend class ImBurnerJobTestAccess;  // tests only

public:
    explicit ImBurnerJob(IDeviceManager* manager);
    // Stops a running job and waits for its workers, delivering the blocking calls they make
    // to this thread meanwhile (without calling the callback), so it cannot deadlock; a tool
    // still running is killed and waited for.
    ~ImBurnerJob() override;

    int SetCmdID(int iCmd) override;
    int GetCmdID() override;
    bool IsRunning() override;
    int SetNotifyResult(int result) override;
    bool SetOptionA(bool value) override;
    bool SetOptionB(bool value) override;
    IBurnerJobCallBack* SetCallBack(IBurnerJobCallBack* callBack) override;
    int SetAutoErase(int autoErase) override;
    int SetKeepOnEraseRefused(int keep) override;
    int SetEraseBeforeWrite(int erase) override;
    int SetIgnoreDiscCheck(int ignore) override;
    void StopBurner() override;
    int StartBurner(const QString& driveLetter, const QString& imageFile, int iCmd,
                    int fullErase) override;
    int StartBurnerCheck(const QString& driveLetter, qint64 isoSize, int iCmd,
                         int fullErase) override;
    int StartErase(const QString& driveLetter, int iCmd, int fullErase) override;
    int StartBurnerFolder(const QString& driveLetter, const QString& folder,
                          const QString& volumeLabel, int iCmd, int fullErase) override;
    int StartMakeISOFromFolder(const QString& isoFile, const QString& folder,
                               const QString& volumeLabel, int iCmd) override;
    int StartMakeBDISOFromBDFolder(const QString& isoFile, const QString& bdFolder,
                                   const QString& volumeLabel, int iCmd) override;
    int StartBurnerProject(const QString& driveLetter, const QString& projectFile,
                           const QString& volumeLabel, int iCmd, int fullErase) override;
    int StartMakeISOFromProject(const QString& isoFile, const QString& projectFile,
                                const QString& volumeLabel, int iCmd) override;
    int StartBurnerRFile(const QString& driveLetter, const QString& imageFile, int iCmd,
                         int fullErase) override;
    int StartConvertISOFile(const QString& isoFile, const QString& imageFile, int iCmd,
                            int unused) override;
    int StartBurnerBDFolder(const QString& driveLetter, const QString& bdFolder,
                            const QString& volumeLabel, int iCmd, int fullErase) override;
    qint64 GetISOSize() override;
    int SetDiscKind(int kind) override;
    int SetISOLevel(int level) override;
    int SetUDF(int udf) override;
    int SetDAO(int dao) override;
    int SetOptionC(int value) override;
    int GetBurnFailed() override;
    int GetErrorCode() override;
    int StartBurnCD(const QString& driveLetter, const QStringList& files, int iCmd,
                    int fullErase) override;
    int StartBurnCD2(const QString& driveLetter, const QString& folder, int iCmd,
                     int fullErase) override;
    int StartMakeISO(int iCmd, int unused1, int unused2, int unused3) override;
    int StartCopyCDRom(int unused1, int iCmd, int unused2) override;
    int StartCopyFile(int iCmd, int unused1, int unused2) override;
    int StartMakeAndBurnISO(int iCmd, int unused1, int unused2, int unused3) override;
    int SetOptionD(int value) override;
    void ReservedCall() override;
    void SetSpeed(QString speed) override;
    ImDiscInfo* GetDiscInfo() override;
    int StartGetSize(int iCmd, int unused1, int unused2) override;
    qint64 GetReservedSizeA() override;
    QString GetReservedName() override;
    QString GetReservedText() override;
    QString GetMkISOErrorFile() override;
    qint64 GetReservedSizeB() override;
    void SetCDText(const AudioCDTextMaker& maker) override;
    QString GetToolMessage() override;
    int SetFollowLinks(int follow) override;
    int StartSaveDiscAsISO(const QString& driveLetter, const QString& isoFile,
                           int iCmd) override;
    int SetVerify(int verify) override;
    int StartCopyDisc(const QString& srcLetter, const QString& dstLetter, int iCmd) override;

    // The single path of every notification. Nothing is delivered while no callback is set or
    // the command number is 0, nor once destruction has begun. Post mode (`bPost`) queues it
    // to the owner's thread and returns 0 at once. Send mode delivers only while the job runs:
    // from a worker it waits until OnSendStatus has returned on the owner's thread and 100 ms
    // more; on the owner's thread it calls OnSendStatus directly. Returns the caller's reply
    // (SetNotifyResult) in send mode.
    virtual int NotifyStatus(int wParam, int lParam, bool bPost);
    virtual int SetOptionE(int value);

    // Progress of the current tool run: InitPos starts it (posting 0 percent and the first
    // estimate of the time left), UpdatePos takes the running total of bytes written.
    void InitPos();
    void UpdatePos(qint64 bytesWritten);
    // Handles a chunk of the burning tool's output (while a burn runs); the incomplete last
    // line is kept for the next chunk. 1 to go on, 0 when an error line was seen (with the
    // error code recorded).
    int ProcessBurnOutput(const QString& text) { return m_burnTool.ProcessOutput(text); }
    // Posts JOB_NOTIFY_PROGRESS, capped at 99 when `capAt99`.
    void ReportProgress(int percent, bool capAt99);

    // The producer/consumer handshake of the jobs that burn while an image is being built.
    void ProducerReady();
    // The consumer's wait for the producer; true when the producer made the image size known.
    // Bounded: a producer that ends without releasing it, or that has not made the size known
    // within the limit "image-size" of test.ini (default 1800000 ms), is given up (and stopped).
    bool ConsumerWait();
    // The producer's wait (50-ms polls) until the burning tool writes, the job stops, the
    // consumer has ended or the consumer has given the producer up.
    void WaitWriteStarted();
    // True while a producer should go on: the job runs and its consumer has not given it up.
    bool ProducerGoesOn() const { return m_run.running && !m_handOver.stopProducer; }

    // Publishes the handle's disc record `disc` (may be null) as the job's own copy with
    // JOB_NOTIFY_DISC_CHANGED; on a worker thread.
    void PublishDiscInfo(const ImDiscInfo* disc);

signals:
    int renderedSend(int iCmd, int wParam, int lParam);
    int renderedPost(int iCmd, int wParam, int lParam);
    void sigStartTimer(int iStart);

public slots:
    int updateStatusSend(int iCmd, int wParam, int lParam);
    int updateStatusPost(int iCmd, int wParam, int lParam);
    void slotStartOrStopTimer(int iStart);
    void updateEraseTimer();

public:
    // Applies one standard-error line of the image tool (the error file and code 14 or 15).
    void AnalyzeMkISOError(const QString& line) { m_imageTool.AnalyzeError(line); }
    // Whose words a tool message is: the burning tool's (the main worker's), or those of the
    // image side (the image tool of a producer, the image-format library's reason).
    enum ToolSide { BurnSide = ToolMessages::BurnSide, ImageSide = ToolMessages::ImageSide };
    // Takes standard-error text of a tool (`pending` holds the incomplete last line; `atEnd`
    // takes it too) and gives each line to TakeToolLine.
    void TakeToolErrorText(ToolSide side, QString* pending, const QByteArray& bytes, bool atEnd)
    {
        m_toolMessages.TakeText(ToolMessages::Side(side), pending, bytes, atEnd);
    }
    // One standard-error line of a tool: an error line becomes the side's message, without
    // the tool's "name: " prefix; a warning ("warning: ...") only while no error line came.
    void TakeToolLine(ToolSide side, const QString& line)
    {
        m_toolMessages.TakeLine(ToolMessages::Side(side), line);
    }
    // Sets the side's message (an error reason; empty clears it).
    void SetToolMessage(ToolSide side, const QString& message)
    {
        m_toolMessages.Set(ToolMessages::Side(side), message);
    }
    // Clears both sides' messages (a start operation starting a worker).
    void ClearToolMessages() { m_toolMessages.Clear(); }
    // Writes the Blu-ray image tool's XML job (folder, shared image, volume label) to a new
    // owner-only temporary file and returns its name (the file stays empty when it cannot be
    // written); empty when no file could be made.
    QString CreateBDXMFile();

private:
    int CreateDstBurner(const QString& driveLetter);
    int CheckISOImageFile(const QString& path);
    static bool FolderExists(const QString& path);
    // The common prologue and guard of the start operations: true when no previous run is
    // still going after a wait of up to 5000 ms (with a trace in `operation` otherwise).
    bool PrepareStart(const char* operation);
    // Sets `m_run.errorCode` and sends JOB_NOTIFY_FAILED with it; returns 0.
    int FailStart(int code);
    // The steps the start operations share (imburnerjob_start.cpp): the prologue as the first
    // step; a failure that sends JOB_NOTIFY_FAILED with `code`; the drive, image and output
    // checks; the volume label; the check that this build has the worker of `mode`.
    StartSteps BeginStart(const char* operation);
    std::function<int()> Failing(int code);
    std::function<bool()> DriveOpens(const QString& driveLetter);
    std::function<bool()> ImageOpens(const QString& imageFile);
    static std::function<bool()> OutputWritable(const QString& isoFile, CreatedPaths* created);
    std::function<void()> TakeLabel(const QString& volumeLabel);
    static StartSteps& RequireWorker(StartSteps& steps, int mode);
    // The operations without a worker: the command number is taken when no run goes on (after
    // waiting for it with `waitForRun`); always 0.
    int TakeCommandWhenIdle(int iCmd, bool waitForRun);
    // Whether this build has the worker of `mode`.
    static bool HasWorker(int mode);
    // Marks the run started: running, no stop of tools or producer, no tool messages.
    void MarkRunStarted();
    // Starts `thread` on the worker of `mode`.
    void Launch(BurnerThread& thread, int mode);
    int StartWorker(BurnerThread& thread, int mode);
    int StartOnTheFly(int producerMode, int consumerMode);
    // Waits up to `ms` for `thread`, in 100-ms steps, running the caller's events between them.
    void WaitThreadStop(BurnerThread& thread, int ms);
    void StopSharvex();
    void StartOrStopEraseTimer(int start);
    // Makes the pending disc copy the published one. On the owner's thread the old copy is
    // deleted; on a worker it is kept until FreeRetiredDiscs (a reader may hold it).
    void TakePendingDisc(bool ownerThread);
    // Deletes the copies replaced without a delivered notification; owner's thread, idle job.
    void FreeRetiredDiscs();
    // Ends the producer of an on-the-fly job that its consumer gives up: its shared image is
    // stopped and its loops end their tool. Then waits for it (bounded).
    void StopProducer();

    // The image tool's options from the job's settings, as the run log shows them.
    QString GetMkISOOptions();
    enum MkIsoCommandKind { MkIsoOptionsOnly, MkIsoFolder, MkIsoProject };
    // The image tool's command line from the job's settings: the options only, or the whole
    // command for the path list or project file `source` and the shared image `share`.
    BurnCommand MkISOCommand(MkIsoCommandKind kind, const QString& source, const QString& share);

    // The producer of StartSaveDiscAsISO: the burning tool reads the disc into a new shared
    // image for the ISO file writer (imburnerjob_discread.cpp).
    int ReadDiscProducer();
    // The verify of SetVerify after a data burn that went well: the disc compared with
    // `imageFile`, or (empty) with the streamed image's checksum. 1 when it matches; 0 with
    // the error code set, or 0 when stopped.
    int VerifyAfterBurn(const QString& imageFile);
    // The copy with one drive: the disc read into a temporary image, the blank disc asked
    // for, the image burned (BurnImageWorker); the image is deleted before the end is posted.
    int CopyWithOneDrive();
    // Worker 1 (ImageBurn) on the run's image file, with the verify of SetVerify; `beforeEnd`
    // runs right before the end notification.
    int RunImageBurn(std::function<void()> beforeEnd = {});
    // Creates the shared image of a read into the empty `holder` as the job's share name.
    bool NewReadShare(ISharvexFile** holder);
    // The drive a read takes its disc from (set by the start operation; worker reads it).
    DiscReadRequest m_readSource;

    // Runs the worker unit of `mode` (on the thread that `Launch` started).
    void RunWorker(int mode);
    // A consumer's last step before its end notification: waits for the producer thread.
    void WaitProducerEnd();
    // What a consumer and a producer of the shared image need of the job.
    ConsumerSide Consumer();
    ProducerSide Producer();
    // The shared image's name, set by a producer before it releases the consumer.
    QString ShareName() const;
    void SetShareName(const QString& name);
    QString SpeedText() const;

    JobRun m_run;                          // the state of the current (or last) run
    JobSettings m_settings;                // options (set by the owner's thread, read by workers)
    JobReporter m_reporter;                // notifications; holds the command number and callback

    // The job's own copy of the last disc record (GetDiscInfo), owned; replaced under
    // m_discMutex by TakePendingDisc. Read by the owner's thread.
    std::atomic<ImDiscInfo*> m_pPublishedDisc;
    QMutex m_discMutex;
    ImDiscInfo* m_pPendingDisc;            // guarded by m_discMutex
    bool m_bDiscPending;                   // guarded by m_discMutex
    QVector<ImDiscInfo*> m_retiredDiscs;   // guarded by m_discMutex

    IDeviceManager* m_pDeviceManager;      // not owned; the run's drive handle is owned
    ImBurnerCheck* m_pBurnerCheck;         // owned

    BurnerThread m_burnThread;
    BurnerThread m_makeISOThread;

    QString m_strShareName;                // guarded by m_textMutex: ShareName(), SetShareName()

    mutable QMutex m_textMutex;            // guards the texts below
    QString m_strVolumeLabel;
    QString m_strSpeed;
    AudioCDTextMaker m_cdTextMaker;
    QString m_strReserved;

    std::atomic<int> m_iSpeed;

    ImageHandOver m_handOver;              // the producer/consumer hand-over of a run

    EraseTimer m_eraseTimer;

    // The tools' messages of both sides, the burning tool's run and the image tool's run of a
    // producer (each driven by the thread that runs its tool).
    ToolMessages m_toolMessages;
    BurnToolRun m_burnTool;
    ImageToolRun m_imageTool;
    BurnCommands m_burnCommands;           // what the burn units share (main worker only)
};

#endif
