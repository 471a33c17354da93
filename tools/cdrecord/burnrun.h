#ifndef QUIB_TOOLS_CDRECORD_BURNRUN_H
#define QUIB_TOOLS_CDRECORD_BURNRUN_H

// A burn command from its command line to its exit status: the input checked into a plan,
// the backend's burn reported line by line, the closing handshake with the caller.

#include "tools/cdrecord/backend.h"
#include "tools/cdrecord/control.h"

#include <QtCore/QIODevice>

namespace quib::cdrecord {

// How long a finished burn waits for "xxxHasFinished" before it exits anyway.
constexpr int kAcknowledgeTimeoutMs = 60000;

// Whether an image argument names a shared image that an image producer fills while the
// disc is written: exactly "burn<digits>.txt.xxx_mem". Such a name is no path (an argument
// with folders in it is a file).
bool isSharedImageName(const QString& argument);

// Whether `request` burns a shared image: a data burn of one such name.
bool isSharedImageBurn(const BurnRequest& request);

// Checks the burn's input and describes it: one image file (not empty) or, with -audio, WAV
// files of CD audio (without -pad each a whole number of sectors) and an optional CD-TEXT
// file. False with a message naming the file at fault; nothing is written then. A shared
// image is no file: its burn is prepared by runBurn, and here it is refused.
bool prepareBurn(const BurnRequest& request, BurnPlan* plan, QString* error);

// Runs the burn of `command` on `backend`. Output: the progress and result lines on `out`,
// messages on `err`. With -usercheckstop=1 a "xxxUser Stop" from `control` stops the burn.
// After "xxxBurnFinished" it waits for the acknowledgement (kAcknowledgeTimeoutMs at most).
// Returns ExitOk, ExitFailed or ExitStopped (of cdrecordtool.h), or ExitBusy when another
// run holds the drive; the drive is held from before the disc is looked at until the return.
//
// A shared-image burn waits up to `shareSizeWaitMs` for the image size before the disc is
// looked at, hears "xxxUser Stop" with or without -usercheckstop (the library stops it that
// way), and stops the share whenever it ends without having read the whole image, so that
// the producer ends too.
int runBurn(const Command& command, Backend& backend, BurnControl& control,
            const ToolHooks& hooks, int shareSizeWaitMs, QIODevice& out, QIODevice& err);

} // namespace quib::cdrecord

#endif
