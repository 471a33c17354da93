#ifndef QUIB_DRIVE_CDRECORDPARSE_H
#define QUIB_DRIVE_CDRECORDPARSE_H

// The burning tool's text output as the drive subsystem reads it: bus-scan device lines, the
// capability report of -prcap and the media report of -minfo. Small functions over text and
// records; no processes. Patterns are case-sensitive; numbers are decimal and a text that is
// not a number reads as 0.

#include "drive/cdromdrives.h"

#include <quibburnercdr/imburnerinfo.h>
#include <quibburnercdr/imdiscinfo.h>

#include <QtCore/QByteArray>
#include <QtCore/QMutex>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace quib::drive {

// Output bytes as 8-bit text with "\r\n" and then "\r" turned into "\n".
QString outputText(const QByteArray& bytes);

// Takes the text before the first "\n" off the front of `buffer` (the "\n" goes too) into
// `line`; false, and nothing taken, when `buffer` holds no "\n".
bool takeLine(QString& buffer, QString* line);

// ---- bus scan (-scanbus) ----------------------------------------------------------------
//
//     \t1,0,0\t  100) 'VENDOR  ' 'PRODUCT         ' 'REV ' Removable CD-ROM

struct BusScanDevice {
    QString bus;
    QString target;
    QString lun;
    QString vendor;   // trimmed; empty when the line has no readable description
    QString product;  // trimmed
    QString name;     // vendor + " " + product, trimmed
};

// A device line of a CD-ROM class device ("CD-ROM", or "Removable" followed by "CD-ROM", in
// any letter case); nothing for every other line.
std::optional<BusScanDevice> parseBusScanLine(const QString& line);

// The address "B,T,L" of a device line that the tool began and never ended: the last,
// unterminated piece of a bus scan's output (the tool prints a line's address before it asks
// the device). Empty when `rest` does not begin with a device address.
QString pendingScanAddress(const QString& rest);

// Ties `device` to the first entry of `drives` not yet used whose caption begins with
// vendor + " " + product: marks it used and, when its caption is non-empty and differs from
// the device's name, makes the caption the name. Returns the entry's index, -1 when none.
int claimCdromDrive(QVector<CdromDrive>& drives, BusScanDevice& device);

// ---- a drive in use by another program (every run) ---------------------------------------
//
//     xxxDrive busy: dev=1,0,0

// The device address of a busy line ("1", "0", "0"); nothing for every other line.
struct BusyAddress {
    QString bus;
    QString target;
    QString lun;
};
std::optional<BusyAddress> parseDriveBusyLine(const QString& line);

// Whether `output` holds a busy line.
bool hasDriveBusyLine(const QString& output);

// ---- capability report (-prcap) ---------------------------------------------------------
//
//       Does write DVD-R media
//     Profile: DVD+R
//     Features: ... BD Write ...
//       Maximum write speed: 22160 kB/s (CD 125x, DVD 16x, BD 4x)
//       Number of supported write speeds: 2
//       Write speed # 0: 22160 kB/s CLV/PCAV (CD 125x, DVD 16x, BD 4x)
//
// Each reader takes one line and the record it fills; `lock` (may be null) is held while the
// media mask and the speed list change. A reader returns true when it has taken the line, so
// that the readers after it do not see it.

// "Does write NAME media": the medium's media bit, when it is a writable medium.
bool readMediaLine(const QString& line, ImBurnerInfo& record, QMutex* lock);
// "Profile: NAME", once the mask is non-zero: the profile's media bit.
bool readProfileLine(const QString& line, ImBurnerInfo& record, QMutex* lock);
// "Features: ..." with "BD Write", once the mask is non-zero: the three Blu-ray bits.
bool readFeaturesLine(const QString& line, ImBurnerInfo& record, QMutex* lock);
// "Maximum write speed: N kB/s (factors)": the record's maxSpeed. Taken only with "kB/s".
bool readMaxSpeedLine(const QString& line, ImBurnerInfo& record, QMutex* lock);
// "Number of supported write speeds:" empties the speed list; a "Write speed # I: N kB/s ...
// (factors)" line with N > 0 and a "(" adds a speed.
bool readSpeedLine(const QString& line, ImBurnerInfo& record, QMutex* lock);

// Takes every complete line off `buffer` and offers each non-empty one to the readers above,
// in their order; a busy line sets the record's `busy` instead. An unterminated last piece
// stays in `buffer`.
void readCapabilityLines(QString& buffer, ImBurnerInfo& record, QMutex* lock);

// Sorts `speeds` in ascending order of speedKB.
void sortSpeeds(QVector<BurnDiscSpeed>& speeds);

// The factor after `marker` in a factor list: "48" for "CD" in "(CD 48x, DVD 16x, BD 8x)".
// The text after the marker's first occurrence, trimmed and upper-cased, up to its first "X";
// empty when the marker or the "X" is missing.
QString SpeedFactorText(const QString& text, const QString& marker);

// ---- media report (-minfo) --------------------------------------------------------------
//
//     Mounted media type:      DVD+RW
//     disk status:             complete
//     ATIP start of lead out:  359849 (79:59/74)
//     Remaining writable size: 4173824
//     Capacity  Blklen/Sparesz.  Format-type  Type
//      2295104      2048           0x26        Formatted Media
//      2295104      2048           0x26        ...
//     xxxDrive current speed: 8
//     xxxNo disc(-minfo).

// Reads the complete lines of `buffer` (taking them off it) into `disc`, which is updated in
// place: fields the text does not set keep their values. 1 when a media type was read; 0 when
// none was, or the tool reported no disc (fields set by earlier lines stay set).
int readMediaReport(QString& buffer, ImDiscInfo& disc);

// The type words of a capacity-table row ("Formatted Media"); null, with a trace, when the row
// does not have the table's layout.
QString GetDiscStatus(const QString& row);

} // namespace quib::drive

#endif
