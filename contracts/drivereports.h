#ifndef QUIB_CONTRACTS_DRIVEREPORTS_H
#define QUIB_CONTRACTS_DRIVEREPORTS_H

// The keys and words of the burning tool's drive reports that the library reads: the
// capability report (-prcap) and the media report (-minfo). The tool lays the reports out as
// cdrecord does (reports.h of the tool); the library finds each value by its key anywhere in
// a line. Keys are case-sensitive.

#include <QtCore/QString>

namespace quib::contracts {

// ---- capability report (-prcap) --------------------------------------------------------------

extern const char kProfileKey[];            // "Profile: " + profile name
extern const char kFeaturesKey[];           // "Features: " + feature names, ", " between
extern const char kBluRayWriteFeature[];    // "BD Write": a feature of Blu-ray writers
extern const char kMaxWriteSpeedKey[];      // "Maximum write speed: " + "N kB/s (factors)"
extern const char kWriteSpeedCountKey[];    // "Number of supported write speeds:" + " N"
extern const char kSpeedUnit[];             // "kB/s"

// ---- media report (-minfo) -------------------------------------------------------------------

extern const char kMediaTypeKey[];          // "Mounted media type:" + profile name
extern const char kDiskStatusKey[];         // "disk status:" + status words
extern const char kLeadOutKey[];            // "ATIP start of lead out:" + sectors and (MSF)
extern const char kRemainingSizeKey[];      // "Remaining writable size:" + sectors
extern const char kCapacityTableHeader[];   // "Capacity  Blklen/Sparesz.  Format-type  Type"

// Disk status words: a disc with nothing on it says "empty".
extern const char kDiskStatusEmpty[];       // "empty"

// The type words of a capacity-table row.
extern const char kUnformattedType[];       // "Unformated or Blank Media"
extern const char kFormattedType[];         // "Formatted Media"
extern const char kNoMediaType[];           // "No Media Present or Unknown Capacity"

// A field of the media report: `key`, blanks up to column 26 (at least one), `value`, "\n".
QString mediaReportField(const char* key, const QString& value);

} // namespace quib::contracts

#endif
