#include "commands/jobleftovers.h"

#include "contracts/sharedimagename.h"
#include "core/leftovers.h"
#include "core/trace.h"
#include "sharvex/sharvexfile.h"

#include <QtCore/QDir>

void ReclaimJobLeftovers()
{
    const int shares = ISharvexFile::ReclaimLeftovers(quib::contracts::kSharedImagePrefix,
                                                       quib::contracts::kSharedImageSuffix);
    const int files = SweepTempLeftovers(QDir::tempPath());
    if (shares > 0 || files > 0)
        LogFormat("reclaimed %d shared images and %d temporary files of ended processes", shares,
                  files);
}
