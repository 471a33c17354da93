#ifndef QUIB_TOOLS_CDRECORD_REPORTS_H
#define QUIB_TOOLS_CDRECORD_REPORTS_H

// The tool's reports as pure functions: the bus scan, the capability report (-prcap) and the
// media report (-minfo), in the layout of cdrecord's own output. Every line a reader of these
// reports depends on is made here and nowhere else.

#include "tools/cdrecord/options.h"
#include "vdrive/virtualdrives.h"

#include <QtCore/QString>
#include <QtCore/QVector>

namespace quib::cdrecord {

// A device of the bus scan. Vendor, product and revision are INQUIRY texts (printable ASCII);
// longer texts are cut to 8, 16 and 4 characters.
struct BusDevice {
    DeviceAddress address;
    QString vendor;
    QString product;
    QString revision;
};

// "\t1,0,0\t100) 'VENDOR  ' 'PRODUCT         ' 'REV ' Removable CD-ROM" (no line break).
QString formatBusDeviceLine(const BusDevice& device);

// A "scsibus<N>:" header before the devices of each bus, then one line per device, in the
// order given (callers sort by address).
QString formatScanBus(const QVector<BusDevice>& devices);

struct CapabilityReport {
    QString vendor;
    QString product;
    QString revision;
    QVector<int> writeProfiles;  // MMC profiles the drive writes, in the order to list them
    QVector<int> readProfiles;   // profiles it only reads
    int currentProfile = 0;      // the loaded disc's profile; 0 without a disc
    QVector<int> writeSpeedsKB;  // write speeds in kB/s (1 to 99999), any order
    int maxWriteSpeedKB = -1;    // the maximum write speed; -1: the fastest of writeSpeedsKB
};

// The -prcap report. Media lines first ("  Does write DVD+R/DL media"), then the profiles
// ("Profile: BD-R sequential recording"), the feature list (with "BD Write" for a Blu-ray
// writer), the maximum speed and one line per write speed, fastest first. Profiles that
// findProfile() does not know are left out.
QString formatCapabilities(const CapabilityReport& report);

enum class DiscState { Blank, Appendable, Complete, Unformatted };

// The disc in a drive as a backend sees it.
struct DiscDescription {
    int profile = 0;  // MMC profile of the disc, one that findProfile() knows
    DiscState state = DiscState::Blank;
    qint64 capacitySectors = 0;  // 2048-byte sectors of the whole disc (read-only media: data)
    qint64 usedSectors = 0;      // sectors recorded so far (used for appendable discs)
    qint64 leadOutSectors = -1;  // ATIP start of lead-out of a writable CD; -1: capacity
    int currentSpeedKB = 0;      // the drive's current write speed for this disc
};

// What the media report says for a kind of medium in a state: the "disk status:" text, the
// type words of the capacity table, and whether a "Remaining writable size:" line is given.
struct DiscStatusRule {
    vdrive::MediumKind kind;
    DiscState state;
    const char* diskStatus;
    const char* capacityType;
    bool remainingSize;
};

// The rule for `kind` in `state`. A read-only disc is complete whatever the state says; a
// state a kind cannot have (an unformatted CD-R) is read as blank.
const DiscStatusRule& discStatusRule(vdrive::MediumKind kind, DiscState state);

// The -minfo report of a disc; empty when the profile is unknown.
QString formatMediaInfo(const DiscDescription& disc);

// The media report of an empty drive or an open tray.
QString formatNoDisc();

// "xxxDrive busy: dev=1,0,0\n": the drive at `address` is in use by another program. Printed
// by every run that finds it so (after its device line in a bus scan) instead of a report.
QString driveBusyLine(const DeviceAddress& address);

// A speed as factors of the three families: "CD 126x, DVD 16x, BD 4.9x". Factors of 10 and
// more are whole numbers, smaller ones keep one decimal when it is not 0.
QString speedFactors(int speedKB);

} // namespace quib::cdrecord

#endif
