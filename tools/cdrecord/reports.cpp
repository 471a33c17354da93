/*
 * Builds each report as a string from the plain structures passed in, touching no drive and
 * keeping no state besides a constant rule table. Profile numbers go through findProfile(), whose
 * entries supply the names, family and kind that decide which lines appear. The media report picks
 * its status words from the rule table by kind and state; the capability report first sorts
 * profiles into written and read-only ones and derives media, features and speeds from there. Many
 * lines are assembled by helpers in contracts, so a change of wording there shows up here.
 */
#include "tools/cdrecord/reports.h"

#include "contracts/burnlines.h"
#include "contracts/drivereports.h"

#include "tools/cdrecord/profiles.h"

#include <QtCore/QStringList>

#include <algorithm>
#include <cmath>

namespace quib::cdrecord {

using vdrive::MediumFamily;
using vdrive::MediumKind;

namespace {

// Type words of the capacity table, spelled as readers of cdrecord output expect them.
const char* const kUnformatted = contracts::kUnformattedType;
const char* const kFormatted = contracts::kFormattedType;
const char* const kNoMedia = contracts::kNoMediaType;
const char* const kEmpty = contracts::kDiskStatusEmpty;

// How each kind of disc reports each state. Readers judge a disc by the type words and the
// disk status: "Unformated or Blank Media" is blank exactly when the status contains "empty",
// "Formatted Media" is never blank, "No Media Present or Unknown Capacity" always is; a
// DVD+RW or BD-RE is new (needs formatting) exactly when the status is "empty". Formatted
// overwrite media therefore report "complete", as real drives do, and a blank one is told
// apart by its type words.
const DiscStatusRule kDiscStatusRules[] = {
    {MediumKind::WriteOnce, DiscState::Blank, kEmpty, kUnformatted, true},
    {MediumKind::WriteOnce, DiscState::Appendable, "incomplete/appendable", kFormatted, true},
    {MediumKind::WriteOnce, DiscState::Complete, "complete", kFormatted, false},
    {MediumKind::SequentialErase, DiscState::Blank, kEmpty, kUnformatted, true},
    {MediumKind::SequentialErase, DiscState::Appendable, "incomplete/appendable", kFormatted, true},
    {MediumKind::SequentialErase, DiscState::Complete, "complete", kFormatted, false},
    {MediumKind::Overwrite, DiscState::Unformatted, kEmpty, kUnformatted, true},
    {MediumKind::Overwrite, DiscState::Blank, "complete", kNoMedia, true},
    {MediumKind::Overwrite, DiscState::Appendable, "complete", kFormatted, false},
    {MediumKind::Overwrite, DiscState::Complete, "complete", kFormatted, false},
    {MediumKind::ReadOnly, DiscState::Complete, "complete", kFormatted, false},
};

// Makes a text exactly `width` characters long. The cut is needed because leftJustified() only
// pads by default: with width 4, "1.0" becomes "1.0 " and "1.00a" becomes "1.00".
QString field(const QString& text, int width)
{
    return text.left(width).leftJustified(width, QLatin1Char(' '));
}

// Gives speedKB / unitKB as text without a trailing ".0". With a unit of 1000, 4940 gives "4.9",
// 5020 gives "5" and 12600 gives "13".
QString factorText(int speedKB, int unitKB)
{
    const double factor = double(speedKB) / unitKB;
    if (factor >= 10.0)
        return QString::number(qRound(factor));
    // Rounded before the test for a whole number, so 9.96 becomes 10.0 and prints as "10", not
    // "10.0".
    const double tenths = std::round(factor * 10.0) / 10.0;
    if (tenths == std::floor(tenths))
        return QString::number(int(tenths));
    return QString::number(tenths, 'f', 1);
}

// cdrecord's minute:second/frame form of a sector address (150 sectors of lead-in offset;
// negative addresses count back from 100 minutes).
QString msf(qint64 sectors)
{
    // A second has 75 frames, so 4500 make a minute and 450000 make 100 minutes. Sector 359849
    // becomes 359999 frames and prints as 79:59/74; sector -11634 becomes -11484, wraps to 438516
    // and prints as 97:26/66.
    qint64 frames = sectors + 150;
    // Wrapped before the divisions, which truncate toward zero and would give negative parts.
    if (frames < 0)
        frames += 450000;
    return QString::asprintf("%02d:%02d/%02d", int(frames / 4500), int(frames / 75 % 60),
                             int(frames % 75));
}

QString capacityRow(qint64 sectors, int formatCode, const char* words)
{
    return contracts::capacityRow(sectors, 2048, formatCode, words);
}

} // namespace

// The number before the bracket is bus * 100 + target, so bus 1, target 0 shows as 100; nothing
// else of the address enters it.
QString formatBusDeviceLine(const BusDevice& device)
{
    const DeviceAddress& a = device.address;
    return contracts::busDeviceLine(a.toString(), a.bus * 100 + a.target, device.vendor,
                                    device.product, device.revision);
}

// Starts a new header whenever the bus differs from that of the previous device, so devices of one
// bus must stand together or its header is repeated. An empty list gives an empty string.
QString formatScanBus(const QVector<BusDevice>& devices)
{
    QString out;
    int bus = -1;
    for (const BusDevice& device : devices) {
        if (device.address.bus != bus) {
            bus = device.address.bus;
            out += QStringLiteral("scsibus%1:\n").arg(bus);
        }
        out += formatBusDeviceLine(device) + QLatin1Char('\n');
    }
    return out;
}

QString speedFactors(int speedKB)
{
    return QStringLiteral("CD %1x, DVD %2x, BD %3x")
        .arg(factorText(speedKB, familyUnitKB(MediumFamily::CD)),
             factorText(speedKB, familyUnitKB(MediumFamily::DVD)),
             factorText(speedKB, familyUnitKB(MediumFamily::BD)));
}

QString formatCapabilities(const CapabilityReport& report)
{
    // Entries are compared by pointer, which relies on findProfile() returning the same one for
    // the same number. A profile named in both lists then stays with the written ones only.
    QVector<const ProfileInfo*> written;
    QVector<const ProfileInfo*> readOnly;
    for (int profile : report.writeProfiles) {
        if (const ProfileInfo* info = findProfile(profile))
            written.append(info);
    }
    for (int profile : report.readProfiles) {
        const ProfileInfo* info = findProfile(profile);
        if (info && !written.contains(info))
            readOnly.append(info);
    }

    QString out;
    out += QStringLiteral("Device type    : Removable CD-ROM\n");
    out += QStringLiteral("Vendor_info    : '%1'\n").arg(field(report.vendor, 8));
    out += QStringLiteral("Identification : '%1'\n").arg(field(report.product, 16));
    out += QStringLiteral("Revision       : '%1'\n").arg(field(report.revision, 4));
    out += QStringLiteral("\nDrive capabilities, per MMC-3 page 2A:\n\n");

    // Media names that already have their lines. Profiles can share a medium name, and a medium
    // that is written gets no second entry as read-only.
    QStringList listed;
    bool family[3] = {false, false, false};
    for (const ProfileInfo* info : qAsConst(written)) {
        family[int(info->family)] = true;
        const QString name = QLatin1String(info->mediumName);
        if (listed.contains(name))
            continue;
        listed.append(name);
        out += contracts::mediaCapabilityLines(name);
    }
    for (const ProfileInfo* info : qAsConst(readOnly)) {
        family[int(info->family)] = true;
        const QString name = QLatin1String(info->mediumName);
        if (listed.contains(name))
            continue;
        listed.append(name);
        out += QStringLiteral("  Does read %1 media\n").arg(name);
    }

    out += QStringLiteral("\nSupported profiles:\n");
    // One line per profile, without the check for repeated medium names: two profiles of one
    // medium are both listed here.
    for (const ProfileInfo* info : written + readOnly)
        out += QLatin1String(contracts::kProfileKey) + QLatin1String(info->name)
               + QLatin1Char('\n');
    if (const ProfileInfo* current = findProfile(report.currentProfile))
        out += QStringLiteral("Current: %1\n").arg(QLatin1String(current->name));

    // True if at least one of the given profile numbers is among the written ones; a profile the
    // drive only reads does not turn on a write feature.
    const auto writes = [&written](std::initializer_list<int> profiles) {
        for (const ProfileInfo* info : written) {
            if (std::find(profiles.begin(), profiles.end(), info->profile) != profiles.end())
                return true;
        }
        return false;
    };
    QStringList features = {QStringLiteral("Profile List"), QStringLiteral("Core"),
                            QStringLiteral("Morphing"), QStringLiteral("Removable Medium"),
                            QStringLiteral("Random Readable")};
    // The family flags come from written and read-only profiles alike, so a drive that writes a
    // family is also reported as reading it.
    if (family[int(MediumFamily::CD)])
        features << QStringLiteral("CD Read");
    if (family[int(MediumFamily::DVD)])
        features << QStringLiteral("DVD Read");
    if (family[int(MediumFamily::BD)])
        features << QStringLiteral("BD Read");
    if (writes({0x12}))
        features << QStringLiteral("Random Writable");
    if (writes({0x09, 0x0A}))
        features << QStringLiteral("CD Track at Once") << QStringLiteral("CD Mastering");
    if (writes({0x11, 0x13, 0x14, 0x15, 0x16}))
        features << QStringLiteral("DVD-R/-RW Write");
    if (writes({0x1A}))
        features << QStringLiteral("DVD+RW");
    if (writes({0x1B}))
        features << QStringLiteral("DVD+R");
    if (writes({0x2B}))
        features << QStringLiteral("DVD+R Double Layer");
    if (writes({0x41, 0x42, 0x43}))
        features << QLatin1String(contracts::kBluRayWriteFeature);
    out += QLatin1String(contracts::kFeaturesKey) + features.join(QStringLiteral(", "))
           + QLatin1Char('\n');

    QVector<int> speeds = report.writeSpeedsKB;
    std::sort(speeds.begin(), speeds.end(), std::greater<int>());
    // A given maximum of 0 is kept; only a negative one falls back to the list, or to 0 when the
    // list is empty. With speeds 2000 and 8000 and a maximum of -1, the result is 8000.
    const int maximum = report.maxWriteSpeedKB >= 0 ? report.maxWriteSpeedKB
                                                    : (speeds.isEmpty() ? 0 : speeds.first());
    out += QStringLiteral("\n  %1%2 %3 (%4)\n")
               .arg(QLatin1String(contracts::kMaxWriteSpeedKey))
               .arg(maximum)
               .arg(QLatin1String(contracts::kSpeedUnit), speedFactors(maximum));
    out += QStringLiteral("  Current write speed: %1 kB/s (%2)\n")
               .arg(maximum)
               .arg(speedFactors(maximum));
    out += QStringLiteral("  %1 %2\n")
               .arg(QLatin1String(contracts::kWriteSpeedCountKey))
               .arg(speeds.size());
    for (int i = 0; i < speeds.size(); ++i) {
        out += contracts::writeSpeedLine(i, speeds.at(i), speedFactors(speeds.at(i)));
    }
    return out;
}

// First replaces states a kind cannot have, then searches the table. The reference points into
// that constant table, so it outlives the call.
const DiscStatusRule& discStatusRule(MediumKind kind, DiscState state)
{
    if (kind == MediumKind::ReadOnly)
        state = DiscState::Complete;
    else if (state == DiscState::Unformatted && kind != MediumKind::Overwrite)
        state = DiscState::Blank;
    // After the replacement above, each of the four kinds in the table has a row for every state
    // it can still have, so the search succeeds for them.
    for (const DiscStatusRule& rule : kDiscStatusRules) {
        if (rule.kind == kind && rule.state == state)
            return rule;
    }
    return kDiscStatusRules[0];
}

QString formatMediaInfo(const DiscDescription& disc)
{
    const ProfileInfo* info = findProfile(disc.profile);
    if (!info)
        return QString();
    const DiscStatusRule& rule = discStatusRule(info->kind, disc.state);
    const bool erasable =
        info->kind == MediumKind::SequentialErase || info->kind == MediumKind::Overwrite;

    QString out;
    out += QStringLiteral("Mounted media class:      %1\n")
               .arg(QLatin1String(familyName(info->family)));
    out += contracts::mediaReportField(contracts::kMediaTypeKey, QLatin1String(info->name));
    out +=
        erasable ? QStringLiteral("Disk Is erasable\n") : QStringLiteral("Disk Is not erasable\n");
    out += QStringLiteral("data type:                standard\n");
    out += contracts::mediaReportField(contracts::kDiskStatusKey, QLatin1String(rule.diskStatus));

    // Given for CDs except read-only ones. When the lead-out is unknown (-1), the disc's capacity
    // is shown in its place.
    if (info->family == MediumFamily::CD && info->kind != MediumKind::ReadOnly) {
        const qint64 leadOut =
            disc.leadOutSectors >= 0 ? disc.leadOutSectors : disc.capacitySectors;
        out += QStringLiteral("\nATIP info from disk:\n");
        out += QStringLiteral("  Indicated writing power: 4\n");
        out += QStringLiteral("  ATIP start of lead in:  -11634 (%1)\n").arg(msf(-11634));
        out += QStringLiteral("  %1 %2 (%3)\n")
                   .arg(QLatin1String(contracts::kLeadOutKey))
                   .arg(leadOut)
                   .arg(msf(leadOut));
    }

    // Only an appendable disc has its used sectors taken off: 359849 in all with 100000 used
    // leaves 259849, and more used than the capacity gives 0. Blank and unformatted discs report
    // the full capacity and ignore usedSectors.
    if (rule.remainingSize) {
        const qint64 remaining = disc.state == DiscState::Appendable
                                     ? std::max<qint64>(0, disc.capacitySectors - disc.usedSectors)
                                     : disc.capacitySectors;
        out += QLatin1Char('\n')
               + contracts::mediaReportField(contracts::kRemainingSizeKey,
                                             QString::number(remaining));
    }

    out += QLatin1Char('\n') + QLatin1String(contracts::kCapacityTableHeader) + QLatin1Char('\n');
    out += capacityRow(disc.capacitySectors, info->formatCode, rule.capacityType);
    out += capacityRow(disc.capacitySectors, info->formatCode, rule.capacityType);
    // A whole factor of the disc's own family, without the decimal factorText() would keep: 4.9
    // becomes 5. The conversion to double keeps integer division from cutting it to 4.
    out += contracts::driveSpeedLine(
        QString::number(qRound(double(disc.currentSpeedKB) / familyUnitKB(info->family))));
    return out;
}

QString formatNoDisc()
{
    return contracts::markerLine(contracts::BurnMarker::NoDisc);
}

QString driveBusyLine(const DeviceAddress& address)
{
    return contracts::driveBusyLine(address.toString());
}

} // namespace quib::cdrecord
