#ifndef QUIB_DRIVE_IMBURNCMDPROCESS_H
#define QUIB_DRIVE_IMBURNCMDPROCESS_H

// Runs the burning tool for everything except burning: the bus scan, the capability and disc
// probes and the drive commands. One object per operation, used by one thread, which it
// blocks until the tool ends. The tool is `cdrecord` (cdrecord.exe on Windows) in the
// application's directory, started by absolute path with an argument list, in that directory,
// with LC_ALL=C.

#include "drive/cdromdrives.h"

#include <quibburnercdr/imburnerinfo.h>

#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

class IDeviceManager;
class ImDeviceManager;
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

    // `manager` (not owned, may be null) receives the records of a bus scan and gives the
    // stop flag and the lock of its records.
    explicit ImBurnCmdProcess(IDeviceManager* manager);
    ~ImBurnCmdProcess() override;

    // The burning tool's full path; empty without a QCoreApplication.
    static QString ToolPath();

    // Runs "-scanbus" and ties each CD-ROM device line to an entry of the drive list (call
    // CollectCdromDrives first), filling the manager's records. 1 when the tool started and
    // its output was read (also when a stop killed it); 0 without a manager, when the manager
    // is stopped, or when the tool does not start within 30 s (with a trace).
    int StartScanBUS();
    // Appends `text` to the output buffer and reads every complete line with
    // processScanBusLine; an unterminated last piece stays in the buffer.
    void SplitScanBusLines(QString text);
    // One bus-scan line: a CD-ROM device line claims a drive of the list and, when it does,
    // creates or fills the manager's record for that drive letter (not when that record is
    // already present in this scan).
    void processScanBusLine(QString line);

    // Runs "-prcap" for `record` and fills its media mask, maximum speed and speeds (sorted
    // ascending by speed). 1 when the tool started and its output was read (also when a stop
    // killed it); 0 without a manager, when stopped, or when the tool does not start.
    int StartScanPrcap(ImBurnerInfo* record);
    // The factor after `marker` in a factor list ("48" for "CD" in "(CD 48x, DVD 16x)").
    static QString SpeedFactorText(const QString& text, const QString& marker);

    // Runs "-force -minfo" for `burner` and reads the media report into `*disc`, which is
    // created (owned by the caller) when it is null and updated in place otherwise. 1 when a
    // media type was read; 0 when there is no disc, no manager, the manager is stopped before
    // the start, or the tool does not start.
    int GetDisc(ImBurnerInfo* burner, ImDiscInfo** disc);
    // Reads the collected media report into `disc`; see readMediaReport.
    int processScanMinfoEnd(ImDiscInfo* disc);
    // The type words of the capacity table's first row; null (with a trace) when it does not
    // have the table's layout.
    static QString GetDiscStatus(QString line);

    // Drive commands. Each runs the tool once on the record's device and waits for its end
    // without reading its output, ignoring the stop flag. 1 when the tool ended normally with
    // exit code 0; 0 when it does not start within 30 s, crashes or exits non-zero (each with
    // a trace).
    int AbortBurn(ImBurnerInfo* record);              // "-abort"; a null record gives 0
    int EjectDevice(ImBurnerInfo* record);            // "-force -eject"
    int CloseDevice(ImBurnerInfo* record);            // "-load"
    int Erase(ImBurnerInfo* record, int full);        // "-blank=all" or "-blank=fast"
    int LockCDROM(ImBurnerInfo* record, int lock);    // "-lock", or the device alone for 0

    // The wait loop of the bus scan and the disc probe: closes the tool's input, then pumps
    // its output in 100-ms passes until it ends, or kills it when the manager is stopped.
    // No overall time limit.
    void WaitForTool();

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
    // Starts the tool with `arguments` in `newMode`; false (with a trace under `traceName`)
    // when it does not start within 30 s.
    bool startTool(int newMode, const QStringList& arguments, const char* traceName);
    // The wait loop of the capability probe.
    void waitForCapabilities(ImBurnerInfo* record);
    // A drive command: runs `options` after the record's device, waits in passes of `waitMs`.
    int runDriveCommand(ImBurnerInfo* record, int newMode, const QStringList& options,
                        int waitMs, const char* traceName);
    bool stopped() const;
    void killTool();
    ImDeviceManager* manager() const;

    int mode;
    IDeviceManager* deviceManager;
    QString outputBuffer;
    QVector<CdromDrive> cdromDrives;
    QString commandLine;
};

#endif
