#ifndef QUIB_DRIVE_IMBURNCMDPROCESS_H
#define QUIB_DRIVE_IMBURNCMDPROCESS_H

// Runs the burning tool for everything except burning: the bus scan, the capability and disc
// probes and the drive commands. One object per operation, used by one thread, which it
// blocks until the tool ends. The tool is `cdrecord` (cdrecord.exe on Windows) in the
// application's directory, run through quib::ToolRun (absolute path, argument list, that
// directory, LC_ALL=C).
//
// Every run has a time limit (milliseconds; each can be changed in the group "limits" of
// test.ini under the key named here):
//   bus scan      20000 without any output ("scanbus"): a device that does not answer is left
//                 out and the scan goes on after it
//   -prcap        60000 ("prcap")      -minfo        60000 ("minfo")
//   -eject/-load  60000 ("tray")       -lock         30000 ("lock")      -abort 30000 ("abort")
//   -blank=fast   600000 ("blank-fast")  -blank=all 14400000 ("blank-all")
// A tool over its limit is killed and the operation fails (TimedOut() tells). The host's stop
// flag ends the bus scan, the probes and the erase (the erase after the drive's -abort and a
// grace of 2000 ms, "blank-grace").

#include "drive/cdrecordparse.h"
#include "core/toolrun.h"
#include "drive/cdromdrives.h"

#include <quibburnercdr/imburnerinfo.h>

#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

class BurnCmdHost;
class ImDiscInfo;

class ImBurnCmdProcess : public QProcess
{
    Q_OBJECT

public:
    // What the current run's standard output is for.
    enum Mode {
        ModeIdle = 0,       // between runs
        ModeScanBus = 1,    // bus-scan lines
        ModeProbeCaps = 2,  // capability report
        ModeCollect = 3,    // media report, collected whole
        ModeEject = 4,
        ModeLoad = 5,
        ModeBlank = 6,
        ModeLock = 9,
        ModeAbort = 10,
    };

    // `host` (not owned, may be null) receives the records of a bus scan and gives the stop
    // flag and the lock of its records (for a device manager: BurnCmdHost::Of(manager)).
    explicit ImBurnCmdProcess(BurnCmdHost* host);
    ~ImBurnCmdProcess() override;

    // The burning tool's full path; empty without a QCoreApplication.
    static QString ToolPath();

    // Runs "-scanbus" and ties each CD-ROM device line to an entry of the drive list (call
    // CollectCdromDrives first), filling the host's records. 1 when the tool started and
    // its output was read (also when a stop killed it); 0 without a host, when the host
    // is stopped, or when the tool does not start within 30 s (with a trace). A scan that
    // stays silent over its limit is killed; when it was asking a device (its line begun and
    // not ended), that device is left out with a trace and the scan runs again for the
    // devices after it ("scanafter=B,T,L"), so one drive that hangs never hides the others.
    int StartScanBUS();
    // Appends `text` to the output buffer and reads every complete line with
    // processScanBusLine; an unterminated last piece stays in the buffer.
    void SplitScanBusLines(QString text);
    // One bus-scan line: a CD-ROM device line claims a drive of the list and, when it does,
    // creates or fills the manager's record for that drive letter (not when that record is
    // already present in this scan). A busy line marks the present records of its address busy.
    void processScanBusLine(QString line);

    // Runs "-prcap" for `record` and fills its media mask, maximum speed and speeds (sorted
    // ascending by speed); a drive in use by another program sets `busy` and gives no media.
    // 1 when the tool started and its output was read (also when a stop killed it); 0 without
    // a manager, when stopped, or when the tool does not start.
    int StartScanPrcap(ImBurnerInfo* record);
    // The factor after `marker` in a factor list ("48" for "CD" in "(CD 48x, DVD 16x)").
    static QString SpeedFactorText(const QString& text, const QString& marker);

    // Runs "-force -minfo" for `burner` and reads the media report into `*disc`, which is
    // created (owned by the caller) when it is null and updated in place otherwise. 1 when a
    // media type was read; 0 when there is no disc, the drive is in use by another program
    // (`burner->busy` is then 1), no manager, the manager is stopped before the start, or the
    // tool does not start.
    int GetDisc(ImBurnerInfo* burner, ImDiscInfo** disc);
    // Reads the collected media report into `disc`; see readMediaReport.
    int processScanMinfoEnd(ImDiscInfo* disc);
    // The type words of the capacity table's first row; null (with a trace) when it does not
    // have the table's layout.
    static QString GetDiscStatus(QString line);

    // Drive commands. Each runs the tool once on the record's device and waits for its end
    // without reading its output. Only the erase obeys the stop flag: it then runs the drive's
    // -abort, gives the erase a grace and kills it. 1 when the tool ended normally with exit
    // code 0; 0 when it does not start within 30 s, crashes, exits non-zero, passes its time
    // limit or is stopped (each with a trace). The record's `busy` tells afterwards whether the
    // tool refused a drive in use by another program (exit code 4).
    int AbortBurn(ImBurnerInfo* record);              // "-abort"; a null record gives 0
    int EjectDevice(ImBurnerInfo* record);            // "-force -eject"
    int CloseDevice(ImBurnerInfo* record);            // "-load"
    int Erase(ImBurnerInfo* record, int full);        // "-blank=all" or "-blank=fast"
    int LockCDROM(ImBurnerInfo* record, int lock);    // "-lock", or the device alone for 0

    // The wait loop of the bus scan and the disc probe: closes the tool's input, then pumps
    // its output in 100-ms passes until it ends, or kills it when the host is stopped or the
    // run's time limit has passed.
    void WaitForTool();
    // True when the last run was killed because it passed its time limit.
    bool TimedOut() const { return timedOut; }

    // Fills the drive list with the machine's optical drives and their captions. Always 0.
    int CollectCdromDrives();
    QVector<CdromDrive>& CdromDrives() { return cdromDrives; }

    int CurrentMode() const { return mode; }
    // The command line of the last run as text ("cdrecord -v dev=1,0,0 -prcap"), for logs.
    QString LastCommandLine() const { return commandLine; }

public slots:
    // Reads the available standard output and routes it by mode.
    void on_tpStdoutReady();
    // Reads the available standard output as the capability report of `record`.
    void on_tpStdoutReadyBurnerInfo(ImBurnerInfo* record);
    // Reads and drops the available standard error.
    void on_tpStderrReady();

private:
    // Starts the tool with `arguments` in `newMode` with the limits of `limitKey`; false (with
    // a trace under `traceName`) when it does not start within 30 s.
    bool startTool(int newMode, const QStringList& arguments, const char* traceName,
                   const char* limitKey, int runLimitMs, int quietLimitMs = 0);
    // The wait loop of the capability probe.
    void waitForCapabilities(ImBurnerInfo* record);
    // Ends the pass loop of a run: kills a tool over its limit (with a trace). True when the
    // loop must end.
    bool overLimit(const char* traceName);
    // A drive command: runs `options` after the record's device until it ends, passes its
    // limit or, with `stoppable`, the host is stopped.
    int runDriveCommand(ImBurnerInfo* record, int newMode, const QStringList& options,
                        const char* limitKey, int limitMs, bool stoppable,
                        const char* traceName);
    // The stop of an erase: the drive's -abort, a grace, then the kill.
    void abortErase(ImBurnerInfo* record);
    bool stopped() const;
    void killTool();
    // Sets `busy` on the present records at `address` (a busy line of the bus scan).
    void markBusy(const quib::drive::BusyAddress& address);
    // Sets the record's `busy` under the host's lock.
    void setBusy(ImBurnerInfo* record, bool busy);

    int mode;
    BurnCmdHost* host;
    QString outputBuffer;
    QVector<CdromDrive> cdromDrives;
    QString commandLine;
    quib::ToolRun run;
    bool timedOut;
};

#endif
