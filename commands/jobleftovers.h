#ifndef QUIB_COMMANDS_JOBLEFTOVERS_H
#define QUIB_COMMANDS_JOBLEFTOVERS_H

#include <quibburnercdr/quibglobal.h>

// Removes what jobs of processes that died left behind: the shared images "burnN.txt.xxx_mem"
// of the current user that no live process is attached to, and the temporary files of the
// temporary directory whose creator no longer runs (SweepTempLeftovers, which keeps the kinds
// test.ini keeps). Anything of a live process stays. Runs on the caller's thread; a few
// directory listings, no waiting. Writes a run-log line when it removed anything.
void ReclaimJobLeftovers();

#endif
