#ifndef QUIB_TOOLS_CDRECORD_READRUN_H
#define QUIB_TOOLS_CDRECORD_READRUN_H

// A read command (-readdata) from its command line to its exit status: the drive held, the
// data track read sector by sector into a file or a shared image and/or compared with a file,
// progress and result lines on standard output.

#include "tools/cdrecord/backend.h"
#include "tools/cdrecord/control.h"

#include <QtCore/QIODevice>

namespace quib::cdrecord {

// How often a sector that failed is read again before the read fails.
constexpr int kReadAttempts = 3;

// Runs the read of `command` on `backend`. Lines: "xxxReadSize:" once the disc was opened,
// "xxxnowreaddisosize:" as it goes (at most one per 50 ms), "xxxReadFinished" at the end.
// A sector that stays unreadable after kReadAttempts reads ends the read with "xxxRead error
// at sector N" (nothing is made up for it); the first sector unlike compare=FILE ends it with
// "xxxCompare differs at sector N". A disc that holds fewer bytes than readsize= (or the
// compared file) fails at its first missing sector as a read error. "xxxUser Stop" from
// `control` stops it (ExitStopped), as does a shared image stopped by its reader; the bytes
// written so far stay in the output file, a shared image is stopped. Returns ExitOk, ExitFailed, ExitStopped or ExitBusy.
int runRead(const Command& command, Backend& backend, BurnControl& control,
            const ToolHooks& hooks, QIODevice& out, QIODevice& err);

} // namespace quib::cdrecord

#endif
