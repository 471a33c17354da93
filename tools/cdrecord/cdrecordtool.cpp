#include "tools/cdrecord/cdrecordtool.h"

#include "tools/cdrecord/burnrun.h"
#include "tools/cdrecord/libburnbackend.h"
#include "tools/cdrecord/readrun.h"
#include "tools/cdrecord/virtualbackend.h"
#include "vdrive/virtualdrives.h"

#include <algorithm>
#include <optional>

namespace quib::cdrecord {

namespace {

void write(QIODevice& device, const QString& text)
{
    device.write(text.toLocal8Bit());
}

int fail(QIODevice& err, const QString& message)
{
    write(err, QStringLiteral("cdrecord: %1\n").arg(message));
    return ExitFailed;
}

int scanBus(const Command& command, Backend& virtualBackend, Backend* realBackend,
            const ToolHooks& hooks, QIODevice& out, QIODevice& err)
{
    QVector<ScannedDevice> devices;
    QString error;
    int status = ExitOk;
    if (!virtualBackend.scan(&devices, &error))
        status = fail(err, error);
    QVector<ScannedDevice> real;
    if (realBackend && !realBackend->scan(&real, &error))
        status = fail(err, error);
    for (const ScannedDevice& device : qAsConst(real)) {
        const bool taken =
            std::any_of(devices.cbegin(), devices.cend(), [&](const ScannedDevice& d) {
                return d.device.address == device.device.address;
            });
        if (taken)
            write(err, QStringLiteral("cdrecord: drive '%1 %2' at %3 hidden by a virtual drive\n")
                           .arg(device.device.vendor, device.device.product,
                                device.device.address.toString()));
        else
            devices.append(device);
    }
    std::stable_sort(devices.begin(), devices.end(),
                     [](const ScannedDevice& a, const ScannedDevice& b) {
                         return a.device.address < b.device.address;
                     });
    if (command.hasScanAfter) {
        devices.erase(std::remove_if(devices.begin(), devices.end(),
                                     [&](const ScannedDevice& d) {
                                         return !(command.scanAfter < d.device.address);
                                     }),
                      devices.end());
    }

    // Line by line, as the devices are asked: a device line's address is out before the
    // device is asked, so a hanging drive hangs the scan inside its own line, after the lines
    // before it. Drives held by another run get a busy line after the device lines.
    int bus = -1;
    QString busyLines;
    for (const ScannedDevice& device : qAsConst(devices)) {
        if (device.device.address.bus != bus) {
            bus = device.device.address.bus;
            write(out, QStringLiteral("scsibus%1:\n").arg(bus));
        }
        const QString line = formatBusDeviceLine(device.device);
        const int described = line.indexOf(QLatin1String(") ")) + 2;
        write(out, line.left(described));
        if (device.hangs)
            hooks.hang();
        write(out, line.mid(described) + QLatin1Char('\n'));
        if (device.busy)
            busyLines += driveBusyLine(device.device.address);
    }
    write(out, busyLines);
    return status;
}

// A burn that hears nothing: never stopped, never acknowledged.
class DeafControl : public BurnControl
{
public:
    bool stopRequested() override { return false; }
    Wait waitForFinished(int) override { return Wait::InputClosed; }
};

} // namespace

int reportBusy(const DeviceAddress& address, QIODevice& out, QIODevice& err)
{
    write(out, driveBusyLine(address));
    write(err, QStringLiteral("cdrecord: dev=%1 is in use by another program; try again when "
                              "it has finished\n")
                   .arg(address.toString()));
    return ExitBusy;
}

int holdDrive(Backend& backend, const DeviceAddress& address, DriveHold& hold, QIODevice& out,
              QIODevice& err, int patienceMs)
{
    HoldFile file;
    QString error;
    if (!backend.holdFile(address, &file, &error))
        return fail(err, error);
    switch (hold.take(file, &error, patienceMs)) {
    case DriveHold::Take::Held:
        return ExitOk;
    case DriveHold::Take::Busy:
        return reportBusy(address, out, err);
    case DriveHold::Take::Failed:
        break;
    }
    return fail(err, error);
}

ToolSettings settingsFromEnvironment(const QString& appDir)
{
    ToolSettings settings;
    settings.descriptionPath = vdrive::descriptionPath(appDir);
    settings.stdioPaths = parseStdioPathList(qEnvironmentVariable("QUIB_CDRECORD_STDIO"));
    bool ok = false;
    const int waitMs = qEnvironmentVariable("QUIB_CDRECORD_SHARE_WAIT_MS").toInt(&ok);
    if (ok && waitMs > 0)
        settings.shareSizeWaitMs = waitMs;
    return settings;
}

int runCommand(const Command& command, const ToolSettings& settings, const ToolHooks& hooks,
               QIODevice& out, QIODevice& err, int controlFd)
{
    VirtualBackend virtualBackend(settings.descriptionPath, hooks);
    std::optional<LibburnBackend> realBackend;
    if (settings.realDrives)
        realBackend.emplace(settings.stdioPaths, hooks);
    std::optional<FdControl> control;
    if (command.error.isEmpty()
        && (command.operation == Operation::Burn || command.operation == Operation::ReadData))
        control.emplace(controlFd);
    return runCommand(command, virtualBackend, realBackend ? &*realBackend : nullptr,
                      control ? &*control : nullptr, hooks, out, err, settings.shareSizeWaitMs);
}

int runCommand(const Command& command, Backend& virtualBackend, Backend* realBackend,
               BurnControl* control, const ToolHooks& hooks, QIODevice& out, QIODevice& err,
               int shareSizeWaitMs)
{
    if (!command.error.isEmpty()) {
        write(err, QStringLiteral("cdrecord: %1\n").arg(command.error));
        write(err, usageText());
        return ExitUsage;
    }
    if (command.operation == Operation::Help) {
        write(out, usageText());
        return ExitOk;
    }
    if (command.operation == Operation::ScanBus)
        return scanBus(command, virtualBackend, realBackend, hooks, out, err);

    // A virtual drive wins over a real one at the same address; an address nobody serves goes
    // to the virtual drives, whose failure tells why (no such drive, unreadable description).
    const DeviceAddress& address = command.device;
    Backend* backend = &virtualBackend;
    if (realBackend && realBackend->handles(address) && !virtualBackend.handles(address))
        backend = realBackend;

    if (command.operation == Operation::Burn) {
        DeafControl deaf;
        return runBurn(command, *backend, control ? *control : deaf, hooks, shareSizeWaitMs, out,
                       err);
    }

    if (command.operation == Operation::ReadData) {
        DeafControl deaf;
        return runRead(command, *backend, control ? *control : deaf, hooks, out, err);
    }

    // Probes look without taking the drive; tray and erase commands hold it for their run,
    // as a burn does, so that none of them reaches a drive another run is writing.
    DriveHold hold;
    switch (command.operation) {
    case Operation::Capabilities:
    case Operation::MediaInfo: {
        HoldFile file;
        QString error;
        if (backend->holdFile(address, &file, &error) && DriveHold::heldElsewhere(file))
            return reportBusy(address, out, err);
        break;
    }
    case Operation::Eject:
    case Operation::Load:
    case Operation::Lock:
    case Operation::Unlock:
        // Tray and lock commands take an instant: one waits for another as a real drive queues
        // them; a drive held by a burn or an erase is still reported busy after the wait.
        if (const int status = holdDrive(*backend, address, hold, out, err,
                                         DriveHold::kTrayPatienceMs);
            status != ExitOk)
            return status;
        break;
    case Operation::Blank:
        if (const int status = holdDrive(*backend, address, hold, out, err); status != ExitOk)
            return status;
        break;
    default:
        break;
    }

    QString error;
    bool ok = false;
    switch (command.operation) {
    case Operation::Capabilities: {
        CapabilityReport report;
        ok = backend->capabilities(address, &report, &error);
        if (ok)
            write(out, formatCapabilities(report));
        break;
    }
    case Operation::MediaInfo: {
        std::optional<DiscDescription> disc;
        ok = backend->mediaInfo(address, &disc, &error);
        if (ok && !disc) {
            write(out, formatNoDisc());
        } else if (ok) {
            const QString report = formatMediaInfo(*disc);
            ok = !report.isEmpty();
            if (ok)
                write(out, report);
            else
                error = QStringLiteral("the disc in dev=%1 has an unknown profile")
                            .arg(address.toString());
        }
        break;
    }
    case Operation::Eject:
        ok = backend->eject(address, &error);
        break;
    case Operation::Load:
        ok = backend->load(address, &error);
        break;
    case Operation::Lock:
    case Operation::Unlock:
        ok = backend->setLocked(address, command.operation == Operation::Lock, &error);
        break;
    case Operation::Abort:
        ok = backend->abort(address, &error);
        break;
    case Operation::Blank: {
        int shown = -10;
        ok = backend->blank(
            address, command.blankMode,
            [&](int percent) {
                if (shown < 0)  // the first report comes once the disc was found erasable
                    write(out, QStringLiteral("Blanking %1 of dev=%2\n")
                                   .arg(command.blankMode == BlankMode::Fast
                                            ? QStringLiteral("the start")
                                            : QStringLiteral("the whole disc"),
                                        address.toString()));
                if (percent / 10 != shown / 10) {
                    shown = percent;
                    write(out, QStringLiteral("Blanking: %1%\n").arg(percent));
                }
            },
            &error);
        if (ok)
            write(out, QStringLiteral("Blanking done.\n"));
        break;
    }
    case Operation::ScanBus:
    case Operation::Burn:
    case Operation::ReadData:
    case Operation::Help:
        break;
    }
    return ok ? ExitOk : fail(err, error);
}

} // namespace quib::cdrecord
