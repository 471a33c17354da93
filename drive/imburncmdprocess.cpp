#include "drive/imburncmdprocess.h"

#include "core/trace.h"
#include "core/utils.h"
#include "drive/burncmdhost.h"
#include "drive/cdrecordparse.h"

#include <quibburnercdr/imburnerinfo.h>
#include <quibburnercdr/imdiscinfo.h>

#include <QtCore/QDebug>
#include <QtCore/QFileInfo>

namespace {

// Time limits (see the header).
constexpr int kScanQuietMs = 20000;
constexpr int kPrcapMs = 60000;
constexpr int kMinfoMs = 60000;
constexpr int kTrayMs = 60000;
constexpr int kLockMs = 30000;
constexpr int kAbortMs = 30000;
constexpr int kBlankFastMs = 600000;
constexpr int kBlankAllMs = 14400000;
constexpr int kBlankGraceMs = 2000;
// A scan runs again after each device that does not answer, this many times at most.
constexpr int kMaxScanRestarts = 16;

#if defined(Q_OS_WIN)
const char kToolName[] = "cdrecord.exe";
#else
const char kToolName[] = "cdrecord";
#endif

// The burning tool's exit status for a drive in use by another program.
constexpr int kDriveBusyExitCode = 4;

QStringList deviceArguments(const ImBurnerInfo* record)
{
    return { QStringLiteral("-v"),
             QLatin1String("dev=") + record->scsiBus + QLatin1Char(',') + record->scsiTarget
                 + QLatin1Char(',') + record->scsiLun };
}

} // namespace

ImBurnCmdProcess::ImBurnCmdProcess(BurnCmdHost* cmdHost)
    : mode(ModeIdle)
    , host(cmdHost)
    , run(*this)
    , timedOut(false)
{
}

ImBurnCmdProcess::~ImBurnCmdProcess()
{
    qCDebug(lcQuibDebug, "~ImBurnCmdProcess()");
    if (state() != QProcess::NotRunning)
        killTool();
}

QString ImBurnCmdProcess::ToolPath()
{
    return ApplicationToolPath(QLatin1String(kToolName));
}

bool ImBurnCmdProcess::stopped() const
{
    return host != nullptr && host->ToolRunStopped();
}

void ImBurnCmdProcess::killTool()
{
    kill();
    waitForFinished(quib::kToolStartMs);
}

bool ImBurnCmdProcess::startTool(int newMode, const QStringList& arguments, const char* traceName,
                                 const char* limitKey, int runLimitMs, int quietLimitMs)
{
    mode = newMode;
    timedOut = false;
    commandLine = QLatin1String(kToolName) + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
    LogFormat("%s", commandLine.toLocal8Bit().constData());
    const QString program = ToolPath();
    if (quietLimitMs > 0)
        run.SetLimits(0, quib::ToolLimitMs(limitKey, quietLimitMs));
    else
        run.SetLimits(quib::ToolLimitMs(limitKey, runLimitMs), 0);
    if (!run.Start(program, arguments, QFileInfo(program).path())) {
        QUIB_TRACE_IN(traceName, "%s", "");
        return false;
    }
    return true;
}

bool ImBurnCmdProcess::overLimit(const char* traceName)
{
    if (!run.OverLimit())
        return false;
    timedOut = true;
    QUIB_TRACE_IN(traceName, "%s did not end within %lld ms; killed",
                  commandLine.toLocal8Bit().constData(), static_cast<long long>(run.ElapsedMs()));
    killTool();
    return true;
}

void ImBurnCmdProcess::on_tpStdoutReady()
{
    const QByteArray bytes = readAllStandardOutput();
    if (bytes.isEmpty())
        return;
    const QString text = quib::drive::outputText(bytes);
    switch (mode) {
    case ModeScanBus:
        SplitScanBusLines(text);
        break;
    case ModeCollect:
        outputBuffer += text;
        break;
    case ModeEject:
    case ModeLoad:
        break;
    default:
        QUIB_TRACE_IN("ImBurnCmdProcess::on_tpStdoutReady", "%s", "");
        break;
    }
}

void ImBurnCmdProcess::on_tpStdoutReadyBurnerInfo(ImBurnerInfo* record)
{
    const QByteArray bytes = readAllStandardOutput();
    if (bytes.isEmpty())
        return;
    const QString text = quib::drive::outputText(bytes);
    if (mode != ModeProbeCaps || record == nullptr) {
        QUIB_TRACE_IN("ImBurnCmdProcess::on_tpStdoutReadyBurnerInfo", "%s", "");
        return;
    }
    outputBuffer += text;
    quib::drive::readCapabilityLines(outputBuffer, *record, host ? host->RecordMutex() : nullptr);
}

void ImBurnCmdProcess::on_tpStderrReady()
{
    readAllStandardError();
}

void ImBurnCmdProcess::WaitForTool()
{
    closeWriteChannel();
    for (;;) {
        const bool finished = run.Pass();
        if (stopped()) {
            killTool();
            return;
        }
        on_tpStdoutReady();
        on_tpStderrReady();
        if (finished || overLimit("ImBurnCmdProcess::WaitForTool"))
            return;
    }
}

void ImBurnCmdProcess::waitForCapabilities(ImBurnerInfo* record)
{
    closeWriteChannel();
    for (;;) {
        const bool finished = run.Pass();
        if (stopped()) {
            killTool();
            return;
        }
        on_tpStdoutReadyBurnerInfo(record);
        on_tpStderrReady();
        if (finished || overLimit("ImBurnCmdProcess::StartScanPrcap"))
            return;
    }
}

// ---- bus scan -------------------------------------------------------------------------

int ImBurnCmdProcess::StartScanBUS()
{
    static const char kTraceName[] = "ImBurnCmdProcess::StartScanBUS";
    outputBuffer.clear();
    if (host == nullptr) {
        QUIB_TRACE("%s", "");
        return 0;
    }
    if (stopped())
        return 0;
    int result = 0;
    QStringList arguments{ QStringLiteral("-scanbus") };
    for (int restarts = 0;; ++restarts) {
        if (!startTool(ModeScanBus, arguments, kTraceName, "scanbus", 0, kScanQuietMs))
            break;
        result = 1;
        WaitForTool();
        if (!timedOut || stopped())
            break;
        // The lines before the silent device were read; the devices after it come from a scan
        // of their own.
        const QString address = quib::drive::pendingScanAddress(outputBuffer);
        if (address.isEmpty() || restarts >= kMaxScanRestarts) {
            QUIB_TRACE_IN(kTraceName, "%s", "the bus scan stopped answering; devices after it are not known");
            break;
        }
        QUIB_TRACE_IN(kTraceName, "the device at %s does not answer; it is left out",
                      address.toLocal8Bit().constData());
        outputBuffer.clear();
        arguments = QStringList{ QStringLiteral("-scanbus"), QStringLiteral("scanafter=") + address };
    }
    mode = ModeIdle;
    return result;
}

void ImBurnCmdProcess::SplitScanBusLines(QString text)
{
    outputBuffer += text;
    QString line;
    while (quib::drive::takeLine(outputBuffer, &line)) {
        if (!line.isEmpty())
            processScanBusLine(line);
    }
}

void ImBurnCmdProcess::processScanBusLine(QString line)
{
    if (const std::optional<quib::drive::BusyAddress> busy = quib::drive::parseDriveBusyLine(line)) {
        markBusy(*busy);
        return;
    }
    std::optional<quib::drive::BusScanDevice> device = quib::drive::parseBusScanLine(line);
    if (!device)
        return;
    QString driveLetter;
    const int claimed = quib::drive::claimCdromDrive(cdromDrives, *device);
    if (claimed >= 0) {
        driveLetter = cdromDrives[claimed].letter;
        LogFormat("GetDriveLetter2  %s bus=%s target=%s,lun=%s",
                  driveLetter.toLocal8Bit().constData(), device->bus.toLocal8Bit().constData(),
                  device->target.toLocal8Bit().constData(), device->lun.toLocal8Bit().constData());
    }
    if (device->vendor.isEmpty()) {
        QUIB_TRACE("%s", "");
        return;
    }
    if (host == nullptr || driveLetter.isEmpty())
        return;
    QMutexLocker locker(host->RecordMutex());
    ImBurnerInfo* record = host->ScannedBurner(driveLetter);
    if (record != nullptr && !record->present) {
        record->driveLetter = driveLetter;
        record->name = device->name;
        record->scsiBus = device->bus;
        record->scsiTarget = device->target;
        record->scsiLun = device->lun;
        record->present = true;
    }
}

void ImBurnCmdProcess::markBusy(const quib::drive::BusyAddress& address)
{
    if (host == nullptr)
        return;
    QMutexLocker locker(host->RecordMutex());
    for (ImBurnerInfo* record : host->ScannedBurners()) {
        if (record->present && record->scsiBus == address.bus
            && record->scsiTarget == address.target && record->scsiLun == address.lun)
            record->busy = 1;
    }
}

void ImBurnCmdProcess::setBusy(ImBurnerInfo* record, bool busy)
{
    QMutexLocker locker(host ? host->RecordMutex() : nullptr);
    record->busy = busy ? 1 : 0;
}

int ImBurnCmdProcess::CollectCdromDrives()
{
    cdromDrives = CollectCdromDriveList();
    return 0;
}

// ---- capability probe -----------------------------------------------------------------

int ImBurnCmdProcess::StartScanPrcap(ImBurnerInfo* record)
{
    outputBuffer.clear();
    if (host == nullptr || record == nullptr) {
        QUIB_TRACE("%s", "");
        return 0;
    }
    if (stopped())
        return 0;
    setBusy(record, false);
    int result = 0;
    if (startTool(ModeProbeCaps, deviceArguments(record) << QStringLiteral("-prcap"),
                  "ImBurnCmdProcess::StartScanPrcap", "prcap", kPrcapMs)) {
        waitForCapabilities(record);
        QMutexLocker locker(host->RecordMutex());
        quib::drive::sortSpeeds(record->speeds);
        result = timedOut ? 0 : 1;
    }
    mode = ModeIdle;
    return result;
}

QString ImBurnCmdProcess::SpeedFactorText(const QString& text, const QString& marker)
{
    return quib::drive::SpeedFactorText(text, marker);
}

// ---- disc probe -----------------------------------------------------------------------

int ImBurnCmdProcess::GetDisc(ImBurnerInfo* burner, ImDiscInfo** disc)
{
    if (burner == nullptr || disc == nullptr) {
        QUIB_TRACE("%s", "");
        return 0;
    }
    if (*disc == nullptr) {
        *disc = new ImDiscInfo;
        (*disc)->SetDriverCharacter(burner->driveLetter);
    }
    outputBuffer.clear();
    timedOut = false;
    if (host == nullptr) {
        QUIB_TRACE("%s", "");
        return 0;
    }
    if (stopped())
        return 0;
    int result = 0;
    if (startTool(ModeCollect, deviceArguments(burner) << QStringLiteral("-force")
                                                       << QStringLiteral("-minfo"),
                  "ImBurnCmdProcess::GetDisc", "minfo", kMinfoMs)) {
        WaitForTool();
        setBusy(burner, quib::drive::hasDriveBusyLine(outputBuffer));
        // A report cut short by the limit is not a disc.
        if (!timedOut)
            result = processScanMinfoEnd(*disc) != 0 ? 1 : 0;
    }
    mode = ModeIdle;
    return result;
}

int ImBurnCmdProcess::processScanMinfoEnd(ImDiscInfo* disc)
{
    if (disc == nullptr)
        return 0;
    return quib::drive::readMediaReport(outputBuffer, *disc);
}

QString ImBurnCmdProcess::GetDiscStatus(QString line)
{
    return quib::drive::GetDiscStatus(line);
}

// ---- drive commands -------------------------------------------------------------------

int ImBurnCmdProcess::runDriveCommand(ImBurnerInfo* record, int newMode,
                                      const QStringList& options, const char* limitKey,
                                      int limitMs, bool stoppable, const char* traceName)
{
    int result = 0;
    if (startTool(newMode, deviceArguments(record) + options, traceName, limitKey, limitMs)) {
        closeWriteChannel();
        bool stoppedHere = false;
        for (;;) {
            if (run.Pass())
                break;
            if (stoppable && stopped()) {
                stoppedHere = true;
                abortErase(record);
                break;
            }
            if (overLimit(traceName))
                break;
        }
        // The tool's verdict counts: a tray that did not move or a disc that was not erased
        // is a failure even though the tool ran.
        setBusy(record, exitStatus() == QProcess::NormalExit && exitCode() == kDriveBusyExitCode);
        if (stoppedHere || timedOut) {
            result = 0;
        } else if (exitStatus() == QProcess::NormalExit && exitCode() == 0) {
            result = 1;
        } else {
            QUIB_TRACE_IN(traceName, "%s exit status %d code %d",
                          commandLine.toLocal8Bit().constData(), int(exitStatus()), exitCode());
        }
    }
    mode = ModeIdle;
    return result;
}

void ImBurnCmdProcess::abortErase(ImBurnerInfo* record)
{
    // The drive is told first, as a real drive needs; the erase then gets a short grace to end
    // by itself before it is killed.
    ImBurnCmdProcess abort(nullptr);
    abort.AbortBurn(record);
    const bool killed = run.End(QByteArray(), quib::ToolLimitMs("blank-grace", kBlankGraceMs));
    QUIB_TRACE_IN("ImBurnCmdProcess::Erase", "%s stopped%s",
                  commandLine.toLocal8Bit().constData(), killed ? " (killed)" : "");
}

int ImBurnCmdProcess::AbortBurn(ImBurnerInfo* record)
{
    if (record == nullptr) {
        QUIB_TRACE("%s", "");
        return 0;
    }
    return runDriveCommand(record, ModeAbort, { QStringLiteral("-abort") }, "abort", kAbortMs,
                           false, "ImBurnCmdProcess::AbortBurn");
}

int ImBurnCmdProcess::EjectDevice(ImBurnerInfo* record)
{
    if (record == nullptr) {
        QUIB_TRACE("%s", "");
        return 0;
    }
    return runDriveCommand(record, ModeEject,
                           { QStringLiteral("-force"), QStringLiteral("-eject") }, "tray",
                           kTrayMs, false, "ImBurnCmdProcess::EjectDevice");
}

int ImBurnCmdProcess::CloseDevice(ImBurnerInfo* record)
{
    if (record == nullptr) {
        QUIB_TRACE("%s", "");
        return 0;
    }
    return runDriveCommand(record, ModeLoad, { QStringLiteral("-load") }, "tray", kTrayMs, false,
                           "ImBurnCmdProcess::CloseDevice");
}

int ImBurnCmdProcess::Erase(ImBurnerInfo* record, int full)
{
    if (record == nullptr) {
        QUIB_TRACE("%s", "");
        return 0;
    }
    if (stopped())
        return 0;
    return runDriveCommand(record, ModeBlank,
                           { full ? QStringLiteral("-blank=all") : QStringLiteral("-blank=fast") },
                           full ? "blank-all" : "blank-fast", full ? kBlankAllMs : kBlankFastMs,
                           true, "ImBurnCmdProcess::Erase");
}

int ImBurnCmdProcess::LockCDROM(ImBurnerInfo* record, int lock)
{
    if (record == nullptr) {
        QUIB_TRACE("%s", "");
        return 0;
    }
    QStringList options;
    if (lock)
        options << QStringLiteral("-lock");
    return runDriveCommand(record, ModeLock, options, "lock", kLockMs, false,
                           "ImBurnCmdProcess::LockCDROM");
}
