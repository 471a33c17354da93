#ifndef QUIB_JOB_JOBPROGRESS_H
#define QUIB_JOB_JOBPROGRESS_H

// The arithmetic of a burn's progress: pure functions over byte counts and milliseconds.

#include <quibburnercdr/quibglobal.h>

// Percent of `total` bytes that `written` is, truncated; 0 when `total` is not positive.
int ProgressPercent(qint64 written, qint64 total);

// Estimated total milliseconds of a burn before any byte is written.
// `hasBurner` false: total / 10485760 + 5000. Else `discType` 0 (no disc record): 0.
// Else `speed` not positive: total / (the 2x rate of the disc type in kB/s) + 60000.
// Else total / 60000.
qint64 InitialTotalMs(qint64 totalBytes, bool hasBurner, int discType, int speed);

// Estimated total milliseconds once `percent` (1 to 100) was reached after `elapsedMs`:
// elapsed × 100 / percent plus one minute for the end of the burn.
qint64 TotalMsAtPercent(qint64 elapsedMs, int percent);

#endif
