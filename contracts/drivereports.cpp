#include "contracts/drivereports.h"

namespace quib::contracts {

const char kProfileKey[] = "Profile: ";
const char kFeaturesKey[] = "Features: ";
const char kBluRayWriteFeature[] = "BD Write";
const char kMaxWriteSpeedKey[] = "Maximum write speed: ";
const char kWriteSpeedCountKey[] = "Number of supported write speeds:";
const char kSpeedUnit[] = "kB/s";

const char kMediaTypeKey[] = "Mounted media type:";
const char kDiskStatusKey[] = "disk status:";
const char kLeadOutKey[] = "ATIP start of lead out:";
const char kRemainingSizeKey[] = "Remaining writable size:";
const char kCapacityTableHeader[] = "Capacity  Blklen/Sparesz.  Format-type  Type";

const char kDiskStatusEmpty[] = "empty";

const char kUnformattedType[] = "Unformated or Blank Media";
const char kFormattedType[] = "Formatted Media";
const char kNoMediaType[] = "No Media Present or Unknown Capacity";

QString mediaReportField(const char* key, const QString& value)
{
    const QString text = QLatin1String(key) + QLatin1Char(' ');
    return text.leftJustified(26) + value + QLatin1Char('\n');
}

} // namespace quib::contracts
