#ifndef QUIB_TOOLS_CDRECORD_CDRECORDTOOL_H
#define QUIB_TOOLS_CDRECORD_CDRECORDTOOL_H

// The burning tool's work for one command line: which backend serves the device, which
// report is printed, which exit status results. main() only wires it to the process.

#include "tools/cdrecord/backend.h"
#include "tools/cdrecord/control.h"
#include "tools/cdrecord/options.h"
#include "tools/cdrecord/sharedimage.h"

#include <QtCore/QIODevice>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace quib::cdrecord {

enum ExitStatus {
    ExitOk = 0,
    ExitFailed = 1,  // the operation failed; the reason is on standard error
    ExitUsage = 2,   // the command line is unusable
    ExitStopped = 3, // a burn stopped by "xxxUser Stop"
    ExitBusy = 4,    // the drive is in use by another program ("xxxDrive busy:" on stdout)
};

struct ToolSettings {
    QString descriptionPath;  // the virtual-drive description
    QStringList stdioPaths;   // libburn pseudo-drives (bus 10)
    bool realDrives = true;   // whether libburn is asked at all
    int shareSizeWaitMs = kShareSizeWaitMs;  // how long a shared image may keep its size back
};

// The settings of a run from the environment: QUIB_VIRTUAL_DRIVES (else virtualdrives.ini
// in `appDir`), QUIB_CDRECORD_STDIO and QUIB_CDRECORD_SHARE_WAIT_MS (milliseconds, more than
// 0; anything else leaves the default).
ToolSettings settingsFromEnvironment(const QString& appDir);

// Runs `command` against the virtual drives and libburn, writing reports to `out` and
// messages to `err`; returns the exit status. `out` should be unbuffered: a hang fault
// blocks for good after the lines before it were written. A burn reads its control lines
// from the file descriptor `controlFd` (standard input).
int runCommand(const Command& command, const ToolSettings& settings, const ToolHooks& hooks,
               QIODevice& out, QIODevice& err, int controlFd = 0);

// The same with the backends and the burn's control given (tests); `realBackend` and
// `control` may be null (a burn then hears nothing).
int runCommand(const Command& command, Backend& virtualBackend, Backend* realBackend,
               BurnControl* control, const ToolHooks& hooks, QIODevice& out, QIODevice& err,
               int shareSizeWaitMs = kShareSizeWaitMs);

// Prints that the drive at `address` is in use by another program: the busy line on `out`,
// the reason on `err`. Returns ExitBusy.
int reportBusy(const DeviceAddress& address, QIODevice& out, QIODevice& err);

// Takes the hold of the drive at `address` for the rest of the run, waiting up to `patienceMs`
// for another holder. ExitOk when held; otherwise reports why (busy: reportBusy) and returns
// the exit status.
int holdDrive(Backend& backend, const DeviceAddress& address, DriveHold& hold, QIODevice& out,
              QIODevice& err, int patienceMs = DriveHold::kPatienceMs);

} // namespace quib::cdrecord

#endif
