#ifndef QUIBBURNERCDR_IBURNERJOB_H
#define QUIBBURNERCDR_IBURNERJOB_H

#include <quibburnercdr/quibglobal.h>

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

class AudioCDTextMaker;
class IDeviceManager;
class ImDiscInfo;

/// Notification codes: the `wParam` of IBurnerJobCallBack::OnPostStatus / OnSendStatus. The
/// `lParam` carries the value named here. "post" notifications arrive queued on the job's
/// thread while the job goes on; "send" notifications make the job wait until OnSendStatus has
/// returned (that is where the caller answers with IBurnerJob::SetNotifyResult).
enum JobNotify : int {
    JOB_NOTIFY_PERCENT = 0,        ///< post: percent of the image written, 0 to 100
    JOB_NOTIFY_FINISHED = 1,       ///< post: the job ended successfully; 0
    JOB_NOTIFY_FAILED = 2,         ///< post (send from a start operation): the job failed; an
                                   ///< error code of JobError
    JOB_NOTIFY_FIXATING = 3,       ///< send: 0 fixation of the disc begins, 1 it ended
    JOB_NOTIFY_CHECK = 4,          ///< send: a pre-burn check needs the user; a JobCheckReason.
                                   ///< Answer non-zero to go on (retry), 0 to give up
    JOB_NOTIFY_REMAIN_TIME = 5,    ///< post: estimated time left, seconds
    JOB_NOTIFY_WRITTEN_KB = 6,     ///< post: amount written, kilobytes (bytes / 1024)
    // 7 and 8 are not sent.
    JOB_NOTIFY_ELAPSED = 9,        ///< duration of the erase (post) or burn (send), milliseconds
    JOB_NOTIFY_ERASE_DONE = 10,    ///< send: an erase before writing ended; 1 erased, 0 failed
    // 11 is not sent.
    JOB_NOTIFY_PROGRESS = 12,      ///< post: progress of an erase, percent
    // 13 is not sent.
    JOB_NOTIFY_ERASE_STATE = 14,   ///< post: the drive's erase command 0 started, 1 ended
    JOB_NOTIFY_DISC_CHANGED = 15,  ///< send: the disc was read again; GetDiscInfo() gives it
                                   ///< (null: no disc); 0
    JOB_NOTIFY_CHECK_RESULT = 16,  ///< post: end of StartBurnerCheck; 0 the disc passed, 1 not
    JOB_NOTIFY_USER_STOP = 17,     ///< post: the job ended because it was stopped; 0
    JOB_NOTIFY_TRACK = 18,         ///< post: the burning tool opened a track; its number
    JOB_NOTIFY_VERIFY_START = 19,  ///< post: the disc is read back for SetVerify; 0
    JOB_NOTIFY_VERIFY_PERCENT = 20,  ///< post: percent of the disc read back, 0 to 100
    JOB_NOTIFY_VERIFY_RESULT = 21, ///< post: the verify's result: -1 the disc holds what was
                                   ///< written; else the first sector (2048 bytes) that
                                   ///< differs, or -2 when a streamed burn (known by its
                                   ///< checksum only) differs somewhere. The job then fails
                                   ///< with JOB_ERROR_VERIFY
    JOB_NOTIFY_INSERT_BLANK = 22,  ///< send: StartCopyDisc with one drive has read the source
                                   ///< disc; put a blank disc in and answer non-zero to burn
                                   ///< it, 0 to give up (the job fails with JOB_ERROR_NONE)
};

/// Reasons of JOB_NOTIFY_CHECK.
enum JobCheckReason : int {
    JOB_CHECK_NO_DISC = 0,           ///< no disc in the drive
    JOB_CHECK_NOT_WRITABLE_TYPE = 1, ///< the drive cannot write this type of disc
    JOB_CHECK_ERASE = 2,             ///< the disc is not empty but rewritable: erase it?
    JOB_CHECK_NOT_EMPTY = 3,         ///< not empty and not erasable, or not writable this way
    JOB_CHECK_TOO_SMALL = 4,         ///< not enough space on the disc
    JOB_CHECK_WANT_CD = 5,           ///< a CD is wanted, a writable DVD or BD is in the drive
    JOB_CHECK_FAMILY1_GOT_CD = 6,    ///< disc family 1 is wanted, a CD is in the drive
    JOB_CHECK_FAMILY4_GOT_CD = 7,    ///< disc family 4 is wanted, a CD is in the drive
    JOB_CHECK_DRIVE_BUSY = 8,        ///< the drive is in use by another program (burning or
                                     ///< erasing); answer non-zero to look again, 0 to give up
                                     ///< (the job then fails with JOB_ERROR_DRIVE_BUSY)
};

/// Error codes: GetErrorCode() and the value of JOB_NOTIFY_FAILED.
enum JobError : int {
    JOB_ERROR_NONE = -1,              ///< no error recorded (every worker starts with it)
    JOB_ERROR_OPEN_DRIVE = 1,         ///< the target drive could not be opened
    JOB_ERROR_SOURCE_IMAGE = 2,       ///< the image to convert could not be opened
    JOB_ERROR_SESSION = 3,            ///< the burning tool could not open a new session or
                                      ///< track, or could not get the disc type
    JOB_ERROR_WRITE = 4,              ///< the burning tool reported a write error
    JOB_ERROR_OUTPUT_PATH = 5,        ///< the output image path cannot be created, or no
                                      ///< audio file exists
    JOB_ERROR_NO_FOLDER = 6,          ///< the source folder does not exist
    JOB_ERROR_OUTPUT_WRITE = 7,       ///< the output image file cannot be opened or written
    JOB_ERROR_TOOL_EXIT = 9,          ///< the burning tool ended abnormally or with a non-zero
                                      ///< exit code
    JOB_ERROR_IMAGE_TOOL_CRASH = 11,  ///< the image tool ended abnormally
    JOB_ERROR_TOOL_START = 12,        ///< the burning tool did not start
    JOB_ERROR_IMAGE_TOOL_START = 13,  ///< the image tool or its shared image could not be started
    JOB_ERROR_SOURCE_OPEN = 14,       ///< the image tool could not open or find a source file
    JOB_ERROR_SOURCE_READ = 15,       ///< the image tool could not read a source file
    JOB_ERROR_NOT_ERASABLE = 16,      ///< an erase job found a disc that cannot be erased (not
                                      ///< rewritable and not empty: a ROM disc, a closed CD-R,
                                      ///< a finalised DVD+R); the disc is left as it was
    JOB_ERROR_CDTEXT = 17,            ///< an audio burn's CD-TEXT (SetCDText) could not be made
                                      ///< into its file: it does not fit CD-TEXT (more than 99
                                      ///< tracks or 256 packs) or the file could not be written;
                                      ///< the job failed before the disc was checked or written
    JOB_ERROR_DRIVE_BUSY = 18,        ///< the drive is in use by another program: the burning
                                      ///< tool refused it, or the user gave up waiting for it
                                      ///< (JOB_CHECK_DRIVE_BUSY)
    JOB_ERROR_TEMP_FILE = 19,         ///< a temporary file the job needs (the CD-TEXT file, the
                                      ///< path-list file, the Blu-ray job file) could not be made
                                      ///< or written in the temporary folder (TMPDIR missing,
                                      ///< not a folder, read-only); nothing was written
    JOB_ERROR_SHARED_IMAGE = 20,      ///< the shared image of a streamed image burn could not be
                                      ///< made (no room for it in shared memory)
    JOB_ERROR_ERASE = 21,             ///< the drive's erase failed (the disc may be left half
                                      ///< erased)
    JOB_ERROR_DRIVE_NOT_RESPONDING = 22,  ///< the drive did not answer the disc probe within
                                          ///< its time limit (the probe was ended)
    JOB_ERROR_READ = 23,              ///< the disc could not be read (StartSaveDiscAsISO): no
                                      ///< disc, a blank disc or one without a data track, or a
                                      ///< sector that stayed unreadable after a few attempts
                                      ///< (GetToolMessage() names it); nothing is made up for it
    JOB_ERROR_VERIFY = 24,            ///< the disc read back after a burn (SetVerify) differs
                                      ///< from what was written (JOB_NOTIFY_VERIFY_RESULT)
};

/// The application's receiver of job notifications (not owned by the job). The job calls only
/// OnPostStatus and OnSendStatus, always on the thread that created the job. The destructor and
/// Reserved() take the first two places of the class's virtual table and are the application's.
class QUIB_EXPORT IBurnerJobCallBack
{
public:
    virtual ~IBurnerJobCallBack();
    /// Never called by the job; does nothing unless the application gives it a meaning.
    virtual void Reserved();
    /// A posted notification: `iCmd` is the job's command number, `wParam` a JobNotify code,
    /// `lParam` its value.
    virtual void OnPostStatus(int iCmd, int wParam, int lParam) = 0;
    /// A blocking notification; the job waits until it returns. Its result is ignored: a reply
    /// (JOB_NOTIFY_CHECK above all) is given with IBurnerJob::SetNotifyResult from inside.
    virtual int OnSendStatus(int iCmd, int wParam, int lParam) = 0;
};

/// A burn job: burns an image file or an audio CD, erases or checks a disc (and, in later
/// builds, burns folders and projects and builds images). Made by Create() on a device manager
/// and ended by Release() before that manager. The thread that creates the job must run a Qt
/// event loop: notifications and the job's timers are delivered there. One start operation runs
/// at a time; the job may be reused after the end notification. The setters may be called from
/// that thread at any time; a running job reads them when it needs them.
///
/// Start operations return 1 when their worker was started, else 0 (with a trace); the outcome
/// arrives as exactly one of JOB_NOTIFY_FINISHED, JOB_NOTIFY_FAILED, JOB_NOTIFY_USER_STOP (or,
/// for StartBurnerCheck, JOB_NOTIFY_CHECK_RESULT). While the command number is 0 or no callback
/// is set, nothing is delivered. `driveLetter` is a drive letter as the device manager knows it;
/// `fullErase` non-zero asks for a full erase when a used rewritable disc must be erased first.
class QUIB_EXPORT IBurnerJob : public QObject
{
    Q_OBJECT

public:
    /// A new job on `manager` (not owned; null gives a job whose disc operations fail); null
    /// when memory runs out.
    static IBurnerJob* Create(IDeviceManager* manager);
    /// Stops a running job, waits for its workers and their tools to end, and destroys the job.
    /// Returns within a few seconds: every tool the job or its drive handle runs is ended (its
    /// stop line where it has one, then a kill after a short grace). No callback is made once
    /// it has begun. Does nothing on a null object; callers holding a possibly null pointer use
    /// the static form.
    void Release();
    /// Release() on `job`; does nothing when it is null.
    static void Release(IBurnerJob* job);

    /// The command number every notification carries (0: nothing is delivered); returns it.
    virtual int SetCmdID(int iCmd) = 0;
    /// The command number of the job.
    virtual int GetCmdID() = 0;
    virtual bool IsRunning() = 0;                             ///< the main worker runs
    virtual int SetNotifyResult(int result) = 0;              ///< reply to a blocking notification
    /// Options A to E are stored only; they change nothing. Each returns the value stored.
    ///@{
    virtual bool SetOptionA(bool value) = 0;
    virtual bool SetOptionB(bool value) = 0;
    ///@}
    /// The receiver of the notifications (not owned); returns the one it replaces.
    virtual IBurnerJobCallBack* SetCallBack(IBurnerJobCallBack* callBack) = 0;
    virtual int SetAutoErase(int autoErase) = 0;              ///< erase a used disc without asking
    virtual int SetKeepOnEraseRefused(int keep) = 0;          ///< a refused erase asks again
    virtual int SetEraseBeforeWrite(int erase) = 0;           ///< 0: write a used disc unerased
    virtual int SetIgnoreDiscCheck(int ignore) = 0;           ///< the disc check always passes
    /// Stops the running job; returns at once. The worker ends by itself with
    /// JOB_NOTIFY_USER_STOP within a few seconds: a disc probe or erase in progress is ended
    /// (an erase after the drive's abort), a burn gets its stop line.
    virtual void StopBurner() = 0;
    /// Burns the ISO image file `imageFile` (".iso" or ".tmp") to the disc in `driveLetter`.
    virtual int StartBurner(const QString& driveLetter, const QString& imageFile, int iCmd,
                            int fullErase) = 0;
    /// Checks that the disc in the drive can take `isoSize` bytes; JOB_NOTIFY_CHECK_RESULT.
    virtual int StartBurnerCheck(const QString& driveLetter, qint64 isoSize, int iCmd,
                                 int fullErase) = 0;
    /// Erases the rewritable disc in `driveLetter`, fully when `fullErase` is non-zero.
    virtual int StartErase(const QString& driveLetter, int iCmd, int fullErase) = 0;
    /// Burns `folder` as an ISO 9660 image (Joliet, Rock Ridge; UDF with SetUDF) named
    /// `volumeLabel`, built by the image tool while the disc is written.
    virtual int StartBurnerFolder(const QString& driveLetter, const QString& folder,
                                  const QString& volumeLabel, int iCmd, int fullErase) = 0;
    /// Saves `folder` as the ISO image file `isoFile` (created, or emptied).
    virtual int StartMakeISOFromFolder(const QString& isoFile, const QString& folder,
                                       const QString& volumeLabel, int iCmd) = 0;
    /// Saves the Blu-ray folder `bdFolder` (with its BDMV folder) as a UDF 2.50 image file.
    virtual int StartMakeBDISOFromBDFolder(const QString& isoFile, const QString& bdFolder,
                                           const QString& volumeLabel, int iCmd) = 0;
    /// Burns the graft points of the project file `projectFile` ("path on disc=local path"
    /// lines) as an ISO image built while the disc is written.
    virtual int StartBurnerProject(const QString& driveLetter, const QString& projectFile,
                                   const QString& volumeLabel, int iCmd, int fullErase) = 0;
    /// Saves the graft points of `projectFile` as the ISO image file `isoFile`.
    virtual int StartMakeISOFromProject(const QString& isoFile, const QString& projectFile,
                                        const QString& volumeLabel, int iCmd) = 0;
    /// Burns an image of another format (NRG, BIN/IMG, MDF, CDI, PDI, B5I/B6I, DMG), its user
    /// data decoded while the disc is written.
    virtual int StartBurnerRFile(const QString& driveLetter, const QString& imageFile, int iCmd,
                                 int fullErase) = 0;
    /// Converts an image of another format into the ISO image file `isoFile`.
    virtual int StartConvertISOFile(const QString& isoFile, const QString& imageFile, int iCmd,
                                    int unused) = 0;
    /// Burns the Blu-ray folder `bdFolder` as a UDF 2.50 image built while the disc is written.
    virtual int StartBurnerBDFolder(const QString& driveLetter, const QString& bdFolder,
                                    const QString& volumeLabel, int iCmd, int fullErase) = 0;
    virtual qint64 GetISOSize() = 0;                          ///< bytes of the job's image
    /// The disc family wanted: -1 any, 1 and 4 no CD, 2 a CD; anything else never passes.
    virtual int SetDiscKind(int kind) = 0;
    /// The ISO 9660 level of images built from folders and projects: 1 (default), 2 or 3 (files
    /// of 4 GiB and more).
    virtual int SetISOLevel(int level) = 0;
    /// Non-zero: images built from folders and projects also get a UDF file system.
    virtual int SetUDF(int udf) = 0;
    virtual int SetDAO(int dao) = 0;                          ///< disc-at-once for data burns
    /// Stored only, like options A and B; each returns the value stored.
    ///@{
    virtual int SetOptionC(int value) = 0;
    virtual int SetOptionD(int value) = 0;
    ///@}
    virtual int GetBurnFailed() = 0;                          ///< 1 once a run has failed
    virtual int GetErrorCode() = 0;                           ///< a JobError
    /// Burns the WAV files (PCM, 16-bit stereo, 44.1 kHz) as audio tracks, with the CD-TEXT of
    /// SetCDText when it has items. Fails with JOB_ERROR_OUTPUT_PATH when a file is missing.
    virtual int StartBurnCD(const QString& driveLetter, const QStringList& files, int iCmd,
                            int fullErase) = 0;
    /// The same with every *.wav file of `folder`.
    virtual int StartBurnCD2(const QString& driveLetter, const QString& folder, int iCmd,
                             int fullErase) = 0;
    /// These operations start no work: while the job is idle they store the command number;
    /// they always return 0 (StartGetSize too).
    ///@{
    virtual int StartMakeISO(int iCmd, int unused1, int unused2, int unused3) = 0;
    virtual int StartCopyCDRom(int unused1, int iCmd, int unused2) = 0;
    virtual int StartCopyFile(int iCmd, int unused1, int unused2) = 0;
    virtual int StartMakeAndBurnISO(int iCmd, int unused1, int unused2, int unused3) = 0;
    ///@}
    virtual void ReservedCall() = 0;                          ///< does nothing
    /// The write speed as a factor text ("16X"; every upper-case X is dropped); a text that is
    /// not a whole number lets the burning tool choose.
    virtual void SetSpeed(QString speed) = 0;
    /// The disc record of the last disc read by the checks: the job's own copy, owned by the job
    /// and replaced only when JOB_NOTIFY_DISC_CHANGED is delivered (or, when it is not
    /// delivered, kept until the next start operation), so a pointer read in a callback or
    /// while the job is idle stays valid until the next JOB_NOTIFY_DISC_CHANGED, the next start
    /// operation or the job's end. Read it on the job's thread. Null: no disc.
    virtual ImDiscInfo* GetDiscInfo() = 0;
    /// Starts no work: stores the command number while the job is idle; returns 0.
    virtual int StartGetSize(int iCmd, int unused1, int unused2) = 0;
    virtual qint64 GetReservedSizeA() = 0;                    ///< 0
    virtual QString GetReservedName() = 0;                    ///< empty
    virtual QString GetReservedText() = 0;                    ///< empty
    virtual QString GetMkISOErrorFile() = 0;                  ///< the file the image tool could
                                                              ///< not use
    virtual qint64 GetReservedSizeB() = 0;                    ///< 0
    virtual void SetCDText(const AudioCDTextMaker& maker) = 0;  ///< copied
    /// Why the last run failed in the words of the tool that failed: the last error line the
    /// burning tool or the image tool printed on its standard error (without the tool's name),
    /// or, for the jobs that read an image of another format, the image-format library's reason
    /// for refusing it; without an error line, the last warning. When both tools spoke, the
    /// burning tool's words, unless the image side's failure is the job's error code (then the
    /// burning tool only saw a cut stream). Kept apart from the error code; empty when no tool
    /// said anything. Cleared when a start operation starts a worker; final once the end
    /// notification arrived.
    virtual QString GetToolMessage() = 0;
    /// How images built from folders, projects and Blu-ray folders treat symbolic links inside
    /// the source folders. 0 (default): a link is stored as a link (Rock Ridge and UDF; the Joliet tree
    /// leaves it out) and never followed, whatever it points at. Non-zero: links are followed
    /// and their targets stored; a link that cannot be followed (dangling, or leading to a
    /// folder that holds it) is stored as a link and named in a warning (GetToolMessage)
    /// instead of failing the image. Graft points of a project always name what a link there
    /// points at. Read when the image tool starts; returns the value stored.
    virtual int SetFollowLinks(int follow) = 0;
    /// Saves the data track of the disc in `driveLetter` as the ISO image file `isoFile`
    /// (created, or emptied; the same checks as StartConvertISOFile): the burning tool reads
    /// the disc sector by sector (never changing it) into a shared image that the job writes
    /// to the file. Progress as for the other image files (JOB_NOTIFY_PERCENT,
    /// JOB_NOTIFY_WRITTEN_KB); a stop keeps what was written. Fails with JOB_ERROR_READ when
    /// the disc cannot be read, JOB_ERROR_DRIVE_BUSY when another program holds the drive,
    /// JOB_ERROR_OUTPUT_WRITE when the file cannot be written, JOB_ERROR_OPEN_DRIVE for an
    /// unknown drive. Audio tracks are not read.
    virtual int StartSaveDiscAsISO(const QString& driveLetter, const QString& isoFile,
                                   int iCmd) = 0;
    /// Non-zero: every data burn (StartBurner, StartBurnerFolder, StartBurnerProject,
    /// StartBurnerBDFolder, StartBurnerRFile) reads the disc back after fixation and compares
    /// it with what was written: an image file with the file, a streamed image with the SHA-256
    /// of the stream, which the burning tool computes as it burns (no temporary image). Then
    /// JOB_NOTIFY_VERIFY_START, JOB_NOTIFY_VERIFY_PERCENT and JOB_NOTIFY_VERIFY_RESULT; a
    /// difference fails the job with JOB_ERROR_VERIFY, an unreadable sector with
    /// JOB_ERROR_READ; a stop while verifying ends it with JOB_NOTIFY_USER_STOP. Audio CDs are
    /// not verified. Returns the value stored (0 by default).
    virtual int SetVerify(int verify) = 0;
    /// Copies the data disc in `srcLetter` to the disc in `dstLetter`. Two drives: the
    /// source is read while the target is written, through a shared image (no temporary
    /// image); the target's checks are those of a burn of the source's size. One drive (the
    /// same letter): the source is read into a temporary image file (created exclusively,
    /// owner-only, deleted at the end), then JOB_NOTIFY_INSERT_BLANK asks for the blank disc
    /// and the image is burned as StartBurner burns one. Progress: JOB_NOTIFY_PERCENT and
    /// JOB_NOTIFY_WRITTEN_KB of the read, then of the burn (one drive), or of the burn alone
    /// (two drives). SetVerify applies. Fails with JOB_ERROR_READ when the source cannot be
    /// read, JOB_ERROR_TEMP_FILE without room for the temporary image, else as a burn.
    virtual int StartCopyDisc(const QString& srcLetter, const QString& dstLetter, int iCmd) = 0;

protected:
    IBurnerJob();
    ~IBurnerJob() override;
};

#endif
