#ifndef QUIB_JOB_DISCREAD_H
#define QUIB_JOB_DISCREAD_H

// One run of the burning tool's read mode ("-readdata") on the calling thread: the data track
// of the disc read into a file or a shared image, or compared with a file. The tool's
// process is made, driven and ended here; a cleared running flag stops it (its stop line,
// then a kill after a grace).

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <functional>

// What to read.
struct DiscReadRequest {
    QString scsiBus, scsiTarget, scsiLun;  // the drive's address
    QString output;   // "-o": a file or a shared image name; empty: none
    QString compare;  // "compare=": the file the disc is compared with; empty: none
    qint64 limit = -1;  // "readsize=": bytes to read; -1: the whole data track
    bool checksum = false;  // "-checksum": the SHA-256 of the bytes read is reported
};

// The tool's command line for `request` (the log text and the arguments).
QString DiscReadLogText(const DiscReadRequest& request);
QStringList DiscReadArguments(const DiscReadRequest& request);

// How a read ended.
struct DiscReadOutcome {
    enum Kind {
        Finished,    // every byte was read (and matched)
        Stopped,     // the running flag was cleared
        ReadError,   // `sector` stayed unreadable
        Differs,     // `sector` is the first unlike the compared file
        NoDisc,      // no disc in the drive, or the tray is open
        NoData,      // the disc is blank or holds no data track
        Busy,        // another program holds the drive
        ToolFailed,  // the tool ended otherwise (exit code, crash, killed)
        NotStarted,  // the tool did not start
    };
    Kind kind = ToolFailed;
    qint64 sector = -1;     // ReadError, Differs
    qint64 size = -1;       // the bytes the read delivers, once the tool said so
    qint64 bytesRead = 0;   // the last progress count
    QString checksum;       // the SHA-256 (hex) of the bytes read, with "-checksum"
};

// The job error code of an outcome that is not Finished or Stopped.
int DiscReadErrorCode(const DiscReadOutcome& outcome);

class DiscReadTool
{
public:
    // `running` is the job's running flag, `destroying` whether the job is being destroyed
    // (then a stopped tool is killed without a grace).
    DiscReadTool(const std::atomic<int>& running, const std::atomic<int>& destroying);

    // Called on the calling thread while the tool runs.
    std::function<void(qint64 size)> onSize;        // "xxxReadSize:"
    std::function<void(qint64 bytes)> onProgress;   // "xxxnowreaddisosize:"
    // Standard-error text as it comes; `atEnd` once the tool has ended.
    std::function<void(const QByteArray& bytes, bool atEnd)> onErrorText;

    DiscReadOutcome run(const DiscReadRequest& request);

private:
    void takeLine(const QString& line, DiscReadOutcome* outcome);

    const std::atomic<int>& m_running;
    const std::atomic<int>& m_destroying;
    bool m_busy = false;
    bool m_noDisc = false;
    bool m_noData = false;
    bool m_finished = false;
};

#endif
