#ifndef QUIB_CONTRACTS_DRIVEREPORTS_H
#define QUIB_CONTRACTS_DRIVEREPORTS_H

// The lines, keys and words of the burning tool's drive reports that the library reads: the
// bus scan (-scanbus), the capability report (-prcap) and the media report (-minfo). The tool
// lays the reports out as cdrecord does (reports.h of the tool) and writes the lines below
// through their writers; the library reads them through the readers beside them, and finds
// each keyed value by its key anywhere in a line. Keys and patterns are case-sensitive.

#include <QtCore/QString>

#include <optional>

namespace quib::contracts {

// ---- bus scan (-scanbus) ---------------------------------------------------------------------
//
//     \t1,0,0\t  100) 'VENDOR  ' 'PRODUCT         ' 'REV ' Removable CD-ROM

// A device line without its line break: the address "B,T,L", the device number (three wide),
// vendor, product and revision (padded to 8, 16 and 4) in single quotes, "Removable CD-ROM".
QString busDeviceLine(const QString& address, int number, const QString& vendor,
                      const QString& product, const QString& revision);

// What a bus-scan line says. A line that begins with a device address but has no readable
// description has empty texts.
struct BusDeviceLine {
    QString bus, target, lun;
    QString vendor, product, revision;  // as printed (padded)
    QString kind;  // "CD-ROM" of "Removable CD-ROM", the one word after the revision otherwise
};
// A line with a device address ("\t" then "B,T,L" then blanks) and something after it;
// nothing for every other line.
std::optional<BusDeviceLine> parseBusDeviceLine(const QString& line);
// The address "B,T,L" at the start of `text`, followed by a blank; empty when there is none.
QString busDeviceLineAddress(const QString& text);

// ---- capability report (-prcap) --------------------------------------------------------------

extern const char kProfileKey[];            // "Profile: " + profile name
extern const char kFeaturesKey[];           // "Features: " + feature names, ", " between
extern const char kBluRayWriteFeature[];    // "BD Write": a feature of Blu-ray writers
extern const char kMaxWriteSpeedKey[];      // "Maximum write speed: " + "N kB/s (factors)"
extern const char kWriteSpeedCountKey[];    // "Number of supported write speeds:" + " N"
extern const char kSpeedUnit[];             // "kB/s"

// The media lines of a medium the drive writes: "  Does read NAME media\n  Does write NAME
// media\n".
QString mediaCapabilityLines(const QString& name);
// The medium's name of a "Does write NAME media" line (one to three blanks before "Does"); null
// for every other line.
QString writtenMediaName(const QString& line);

// A write-speed line: "  Write speed # I: N kB/s CLV/PCAV (factors)\n".
QString writeSpeedLine(int index, int speedKB, const QString& factors);
// What a write-speed line says: its speed, and the text after "kB/s" (which holds the factors
// in parentheses).
struct WriteSpeedLine {
    int speedKB = 0;
    QString rest;
};
std::optional<WriteSpeedLine> parseWriteSpeedLine(const QString& line);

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

// A row of the capacity table: sectors, block length, format code (hex) and the type words,
// with its line break.
QString capacityRow(qint64 sectors, int blockLength, int formatCode, const char* words);
// The first number of a row (its sectors); nothing when the row has none.
std::optional<quint64> capacityRowSectors(const QString& row);
// The type words of a row with the table's layout, trimmed; nothing for another row.
std::optional<QString> capacityRowType(const QString& row);

// A field of the media report: `key`, blanks up to column 26 (at least one), `value`, "\n".
QString mediaReportField(const char* key, const QString& value);

} // namespace quib::contracts

#endif
