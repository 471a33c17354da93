#ifndef QUIB_CORE_DISCTYPES_H
#define QUIB_CORE_DISCTYPES_H

#include <quibburnercdr/disctypes.h>

// SCSI device kind of a bus-scan type word ("CD-ROM" 0 ... "WORM" 9), ignoring letter case;
// -1 for anything else.
int DeviceKindFromName(const QString& text);

// True when the code's display name contains "DVD" (codes 16 to 22, 26, 27, 43).
bool IsDVDTypeByName(int discType);

// kB/s of a speed factor: ×1385 for DVD codes, ×176 for every other code, cut toward zero.
int SpeedFactorToKB(int discType, float factor);

#endif
