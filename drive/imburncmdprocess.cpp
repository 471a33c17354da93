#include "drive/imburncmdprocess.h"

#include "core/trace.h"
#include "core/utils.h"
#include "drive/cdrecordparse.h"
#include "drive/imdevicemanager.h"

#include <quibburnercdr/imburnerinfo.h>
#include <quibburnercdr/imdiscinfo.h>

#include <QtCore/QDebug>
#include <QtCore/QFileInfo>
#include <QtCore/QProcessEnvironment>

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kPassMs = 100;

#if defined(Q_OS_WIN)
const char kToolName[] = "cdrecord.exe";
#else
const char kToolName[] = "cdrecord";
#endif

QStringList deviceArguments(const ImBurnerInfo* record)
{
    return { QStringLiteral("-v"),
             QLatin1String("dev=") + record->scsiBus + QLatin1Char(',') + record->scsiTarget
                 + QLatin1Char(',') + record->scsiLun };
}

} // namespace

ImBurnCmdProcess::ImBurnCmdProcess(IDeviceManager* manager)
    : mode(ModeIdle)
    , deviceManager(manager)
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

ImDeviceManager* ImBurnCmdProcess::manager() const
{
    return qobject_cast<ImDeviceManager*>(deviceManager);
}

bool ImBurnCmdProcess::stopped() const
{
    const ImDeviceManager* m = manager();
    return m != nullptr && m->IsStopped();
}

void ImBurnCmdProcess::killTool()
{
    kill();
    waitForFinished(kStartTimeoutMs);
}

bool ImBurnCmdProcess::startTool(int newMode, const QStringList& arguments, const char* traceName)
{
    mode = newMode;
    commandLine = QLatin1String(kToolName) + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
    LogFormat("%s", commandLine.toLocal8Bit().constData());
    const QString program = ToolPath();
    if (program.isEmpty()) {
        QUIB_TRACE_IN(traceName, "%s", "");
        return false;
    }
    setWorkingDirectory(QFileInfo(program).path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    setProcessEnvironment(environment);
    start(program, arguments, QIODevice::ReadWrite);
    if (!waitForStarted(kStartTimeoutMs)) {
        QUIB_TRACE_IN(traceName, "%s", "");
        return false;
    }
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
    ImDeviceManager* m = manager();
    quib::drive::readCapabilityLines(outputBuffer, *record, m ? &m->Mutex() : nullptr);
}

void ImBurnCmdProcess::on_tpStderrReady()
{
    readAllStandardError();
}

void ImBurnCmdProcess::WaitForTool()
{
    closeWriteChannel();
    for (;;) {
        const bool finished = waitForFinished(kPassMs) || state() == QProcess::NotRunning;
        if (stopped()) {
            killTool();
            return;
        }
        on_tpStdoutReady();
        on_tpStderrReady();
        if (finished)
            return;
    }
}

void ImBurnCmdProcess::waitForCapabilities(ImBurnerInfo* record)
{
    closeWriteChannel();
    for (;;) {
        const bool finished = waitForFinished(kPassMs) || state() == QProcess::NotRunning;
        if (stopped()) {
            killTool();
            return;
        }
        on_tpStdoutReadyBurnerInfo(record);
        on_tpStderrReady();
        if (finished)
            return;
    }
}

// ---- bus scan -------------------------------------------------------------------------

int ImBurnCmdProcess::StartScanBUS()
{
    outputBuffer.clear();
    if (deviceManager == nullptr) {
        QUIB_TRACE("%s", "");
        return 0;
    }
    if (stopped())
        return 0;
    int result = 0;
    if (startTool(ModeScanBus, { QStringLiteral("-scanbus") }, "ImBurnCmdProcess::StartScanBUS")) {
        WaitForTool();
        result = 1;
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
    ImDeviceManager* m = manager();
    if (m == nullptr || driveLetter.isEmpty())
        return;
    QMutexLocker locker(&m->Mutex());
    ImBurnerInfo* record = m->FindOrCreateBurnerInfo(driveLetter);
    if (!record->present) {
        record->driveLetter = driveLetter;
        record->name = device->name;
        record->scsiBus = device->bus;
        record->scsiTarget = device->target;
        record->scsiLun = device->lun;
        record->present = true;
    }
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
    if (deviceManager == nullptr || record == nullptr) {
        QUIB_TRACE("%s", "");
        return 0;
    }
    if (stopped())
        return 0;
    int result = 0;
    if (startTool(ModeProbeCaps, deviceArguments(record) << QStringLiteral("-prcap"),
                  "ImBurnCmdProcess::StartScanPrcap")) {
        waitForCapabilities(record);
        ImDeviceManager* m = manager();
        QMutexLocker locker(m ? &m->Mutex() : nullptr);
        quib::drive::sortSpeeds(record->speeds);
        result = 1;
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
    if (deviceManager == nullptr) {
        QUIB_TRACE("%s", "");
        return 0;
    }
    if (stopped())
        return 0;
    int result = 0;
    if (startTool(ModeCollect, deviceArguments(burner) << QStringLiteral("-force")
                                                       << QStringLiteral("-minfo"),
                  "ImBurnCmdProcess::GetDisc")) {
        WaitForTool();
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
                                      const QStringList& options, int waitMs,
                                      const char* traceName)
{
    int result = 0;
    if (startTool(newMode, deviceArguments(record) + options, traceName)) {
        closeWriteChannel();
        while (state() != QProcess::NotRunning)
            waitForFinished(waitMs);
        // The tool's verdict counts: a tray that did not move or a disc that was not erased
        // is a failure even though the tool ran.
        if (exitStatus() == QProcess::NormalExit && exitCode() == 0) {
            result = 1;
        } else {
            QUIB_TRACE_IN(traceName, "%s exit status %d code %d",
                          commandLine.toLocal8Bit().constData(), int(exitStatus()), exitCode());
        }
    }
    mode = ModeIdle;
    return result;
}

int ImBurnCmdProcess::AbortBurn(ImBurnerInfo* record)
{
    if (record == nullptr) {
        QUIB_TRACE("%s", "");
        return 0;
    }
    return runDriveCommand(record, ModeAbort, { QStringLiteral("-abort") }, 1000,
                           "ImBurnCmdProcess::AbortBurn");
}

int ImBurnCmdProcess::EjectDevice(ImBurnerInfo* record)
{
    if (record == nullptr) {
        QUIB_TRACE("%s", "");
        return 0;
    }
    return runDriveCommand(record, ModeEject,
                           { QStringLiteral("-force"), QStringLiteral("-eject") }, 1000,
                           "ImBurnCmdProcess::EjectDevice");
}

int ImBurnCmdProcess::CloseDevice(ImBurnerInfo* record)
{
    if (record == nullptr) {
        QUIB_TRACE("%s", "");
        return 0;
    }
    return runDriveCommand(record, ModeLoad, { QStringLiteral("-load") }, 1000,
                           "ImBurnCmdProcess::CloseDevice");
}

int ImBurnCmdProcess::Erase(ImBurnerInfo* record, int full)
{
    if (record == nullptr) {
        QUIB_TRACE("%s", "");
        return 0;
    }
    return runDriveCommand(record, ModeBlank,
                           { full ? QStringLiteral("-blank=all") : QStringLiteral("-blank=fast") },
                           30000, "ImBurnCmdProcess::Erase");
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
    return runDriveCommand(record, ModeLock, options, 30000, "ImBurnCmdProcess::LockCDROM");
}
