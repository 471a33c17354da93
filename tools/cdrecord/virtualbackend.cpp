/*
 * Answers questions about virtual drives and carries out tray, lock and erase commands on them,
 * working on a description file instead of hardware. An operation on one drive starts in find(),
 * which loads the description anew and picks the drive by address, so no drive data is kept
 * between calls. Queries turn that drive into a report; edits go through change(), which checks
 * the address again under the description's lock. blank() spends the erase time without that lock,
 * zeroing content as it goes, and looks at the disc once more before recording it as blank.
 */
#include "tools/cdrecord/virtualbackend.h"

#include "tools/cdrecord/profiles.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QUrl>

#include <algorithm>

namespace quib::cdrecord {

using vdrive::MediumFamily;
using vdrive::MediumKind;
using vdrive::MediumType;
using vdrive::VirtualDrive;

namespace {

// Rounds up, so a last partial sector counts: 2049 bytes give (2049 + 2047) / 2048 = 2 sectors,
// 2048 bytes give 1. A drive without content, or whose content is missing or not a regular file,
// has 0.
qint64 contentSectors(const VirtualDrive& drive)
{
    if (drive.contentPath.isEmpty())
        return 0;
    const QFileInfo info(drive.contentPath);
    return info.isFile() ? (info.size() + 2047) / 2048 : 0;
}

// Why the drive's disc cannot be erased now; empty when it can.
QString eraseObstacle(const VirtualDrive& drive)
{
    if (drive.trayOpen)
        return QStringLiteral("the tray of drive %1 is open").arg(drive.letter);
    if (drive.media.isEmpty())
        return QStringLiteral("no disc in drive %1").arg(drive.letter);
    // A medium name that is not in the table gets the same answer as a write-once disc: without a
    // known type nothing says that it can be erased.
    const MediumType* medium = vdrive::findMediumType(drive.media);
    if (!medium || !vdrive::isRewritable(*medium))
        return QStringLiteral("the disc in drive %1 is a %2, which cannot be erased")
            .arg(drive.letter, drive.media);
    return QString();
}

// Leaves the content file existing with length 0, creating it when it is missing. A drive without
// a content path has nothing to empty and succeeds.
bool emptyContent(const VirtualDrive& drive, QString* error)
{
    if (drive.contentPath.isEmpty())
        return true;
    const QFileInfo info(drive.contentPath);
    // A directory or device at the content path is refused before the open, so that truncation is
    // tried on regular files or missing ones only.
    if (info.exists() && !info.isFile()) {
        *error = QStringLiteral("the content of drive %1, %2, is not a regular file")
                     .arg(drive.letter, drive.contentPath);
        return false;
    }
    QFile file(drive.contentPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot empty %1: %2").arg(drive.contentPath, file.errorString());
        return false;
    }
    return true;
}

// Zeroes the bytes [from, to) of an existing content file, as far as it reaches: the part of
// the disc an erase has passed. A missing or shorter file is left as it is.
void zeroContent(const VirtualDrive& drive, qint64 from, qint64 to)
{
    if (drive.contentPath.isEmpty() || to <= from)
        return;
    QFile file(drive.contentPath);
    // ReadWrite keeps the old bytes, whereas WriteOnly alone would truncate the file at once. It
    // would also create a missing file, hence the isFile() test before it.
    if (!QFileInfo(drive.contentPath).isFile() || !file.open(QIODevice::ReadWrite))
        return;
    // Clipping to the file's size keeps the zeroing from making the file longer; a range that
    // starts at or past the end writes nothing.
    to = std::min(to, file.size());
    if (to <= from || !file.seek(from))
        return;
    static const QByteArray zeros(65536, '\0');
    // Goes in pieces of up to 64 KiB: 100000 bytes take one write of 65536 and one of 34464. A
    // short write ends the zeroing silently, since the end of an erase truncates the whole file in
    // emptyContent() anyway.
    for (qint64 at = from; at < to;) {
        const qint64 n = std::min<qint64>(zeros.size(), to - at);
        if (file.write(zeros.constData(), n) != n)
            return;
        at += n;
    }
}

bool sameAddress(const VirtualDrive& drive, const DeviceAddress& address)
{
    return drive.bus == address.bus && drive.target == address.target && drive.lun == address.lun;
}

} // namespace

HoldFile virtualHoldFile(const QString& descriptionPath, const QString& letter)
{
    // The encoding leaves "." and "~" alone unless told otherwise, so they are listed explicitly.
    // The letter "a.b" becomes "a%2Eb", and a slash is encoded too, which keeps the hold file in
    // the description's directory.
    const QByteArray name = QUrl::toPercentEncoding(letter, QByteArray(), QByteArray(".~"));
    return {descriptionPath + QLatin1Char('.') + QString::fromLatin1(name)
                + QStringLiteral(".hold"),
            true};
}

DiscState discStateFromText(const QString& state)
{
    if (state == QLatin1String("appendable"))
        return DiscState::Appendable;
    if (state == QLatin1String("complete"))
        return DiscState::Complete;
    if (state == QLatin1String("unformatted"))
        return DiscState::Unformatted;
    // Every other text, an empty or unknown one included, is reported as blank.
    return DiscState::Blank;
}

CapabilityReport describeVirtualDrive(const VirtualDrive& drive)
{
    CapabilityReport report;
    report.vendor = drive.vendor;
    report.product = drive.product;
    report.revision = drive.revision;
    // The start value counts only while no known writable medium was seen; the first one replaces
    // it even when it is lower. A drive that writes just CD media therefore reads CDs and not
    // DVDs, while one that writes CD and DVD media reads both. This relies on the families being
    // ordered CD, DVD, BD.
    MediumFamily fastest = MediumFamily::DVD;  // a drive that writes nothing reads DVDs
    bool writesAny = false;
    for (const QString& name : drive.writes) {
        const MediumType* medium = vdrive::findMediumType(name);
        if (!medium)
            continue;
        report.writeProfiles += profilesOfWrittenMedium(*medium);
        fastest = writesAny ? std::max(fastest, medium->family) : medium->family;
        writesAny = true;
    }
    for (MediumFamily family : {MediumFamily::CD, MediumFamily::DVD, MediumFamily::BD}) {
        if (family <= fastest)
            report.readProfiles.append(readOnlyProfile(family));
    }
    // The profile is 0 when there is no disc or when its medium type is unknown.
    const MediumType* disc = drive.hasDisc() ? vdrive::findMediumType(drive.media) : nullptr;
    report.currentProfile = disc ? disc->profile : 0;
    report.writeSpeedsKB = drive.speedsKB;
    return report;
}

DiscDescription describeVirtualDisc(const VirtualDrive& drive)
{
    DiscDescription disc;
    const MediumType* medium = vdrive::findMediumType(drive.media);
    if (!medium)
        return disc;
    disc.profile = medium->profile;
    disc.state = discStateFromText(drive.state);
    // The recorded sector count wins. The size of the content file stands in for it when none is
    // recorded, as with a pressed disc given just by its content.
    disc.usedSectors = drive.writtenSectors > 0 ? drive.writtenSectors : contentSectors(drive);
    // A read-only disc without a stated capacity is exactly as large as its data. Other discs, and
    // an empty read-only one, get the capacity that the drive's entry yields.
    if (medium->kind == MediumKind::ReadOnly && drive.capacitySectors == 0 && disc.usedSectors > 0)
        disc.capacitySectors = disc.usedSectors;
    else
        disc.capacitySectors = vdrive::effectiveCapacitySectors(drive);
    // The highest listed speed is reported as the current one, whatever order the description
    // lists them in.
    for (int speed : drive.speedsKB)
        disc.currentSpeedKB = std::max(disc.currentSpeedKB, speed);
    return disc;
}

VirtualBackend::VirtualBackend(const QString& descriptionPath, const ToolHooks& hooks)
    : m_path(descriptionPath)
    , m_hooks(hooks)
{}

bool VirtualBackend::scan(QVector<ScannedDevice>* devices, QString* error)
{
    QString readError;
    const QVector<VirtualDrive> drives = vdrive::loadDrives(m_path, &readError);
    if (!readError.isEmpty()) {
        *error = readError;
        return false;
    }
    QVector<ScannedDevice> found;
    for (const VirtualDrive& drive : drives) {
        for (const QString& problem : drive.problems)
            m_hooks.warn(QStringLiteral("virtual drive %1: %2").arg(drive.letter, problem));
        // Noting the letter here keeps find() from repeating the same problems when a later
        // operation of this run looks the drive up.
        m_warnedLetters.append(drive.letter);
        const DeviceAddress address{drive.bus, drive.target, drive.lun};
        // The first drive with an address keeps it. find() also takes the first match in the
        // description's order, so the drive listed by a scan is the one that later operations
        // reach.
        const bool taken = std::any_of(found.cbegin(), found.cend(), [&](const ScannedDevice& d) {
            return d.device.address == address;
        });
        if (taken) {
            m_hooks.warn(QStringLiteral("virtual drive %1: address %2 is already taken, drive "
                                        "left out")
                             .arg(drive.letter, address.toString()));
            continue;
        }
        vdrive::Fault fault;
        vdrive::parseFault(drive.fault, &fault);
        // The last two values tell whether the drive hangs and whether someone else holds it. The
        // hold is asked on the file that holdFile() names, so both must go on using
        // virtualHoldFile().
        found.append({{address, drive.vendor, drive.product, drive.revision},
                      fault.kind == vdrive::Fault::Hang,
                      DriveHold::heldElsewhere(virtualHoldFile(m_path, drive.letter))});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const ScannedDevice& a, const ScannedDevice& b) {
                         return a.device.address < b.device.address;
                     });
    *devices += found;
    return true;
}

// Looks through a fresh copy of the description, so edits made by other processes since the last
// operation are seen. `error` may be null, as handles() passes it; `*drive` is written only on
// success.
bool VirtualBackend::find(const DeviceAddress& address, VirtualDrive* drive, QString* error)
{
    QString readError;
    const QVector<VirtualDrive> drives = vdrive::loadDrives(m_path, &readError);
    if (!readError.isEmpty()) {
        if (error)
            *error = readError;
        return false;
    }
    for (const VirtualDrive& candidate : drives) {
        if (!sameAddress(candidate, address))
            continue;
        if (!m_warnedLetters.contains(candidate.letter)) {
            for (const QString& problem : candidate.problems)
                m_hooks.warn(QStringLiteral("virtual drive %1: %2").arg(candidate.letter, problem));
            m_warnedLetters.append(candidate.letter);
        }
        *drive = candidate;
        return true;
    }
    if (error)
        *error = QStringLiteral("no device at dev=%1").arg(address.toString());
    return false;
}

// Finds the drive by address, but updateDrive() addresses it by letter, so the letter has to be
// looked up first. That lookup happens before the update, and `edit` therefore works on the
// drive's current entry, not on the copy found here. An `edit` that returns false gives its reason
// in its second argument.
bool VirtualBackend::change(const DeviceAddress& address,
                            const std::function<bool(VirtualDrive&, QString*)>& edit,
                            QString* error)
{
    VirtualDrive drive;
    if (!find(address, &drive, error))
        return false;
    return vdrive::updateDrive(
        m_path, drive.letter,
        [&](VirtualDrive& current, QString* why) {
            // The description may have been rewritten between the lookup and this point. Without
            // this test the edit could go to a drive that kept its letter but now sits at another
            // address.
            if (!sameAddress(current, address)) {
                *why = QStringLiteral("drive %1 changed its address meanwhile").arg(current.letter);
                return false;
            }
            return edit(current, why);
        },
        error);
}

bool VirtualBackend::handles(const DeviceAddress& address)
{
    VirtualDrive drive;
    return find(address, &drive, nullptr);
}

bool VirtualBackend::holdFile(const DeviceAddress& address, HoldFile* file, QString* error)
{
    VirtualDrive drive;
    if (!find(address, &drive, error))
        return false;
    *file = virtualHoldFile(m_path, drive.letter);
    return true;
}

bool VirtualBackend::capabilities(const DeviceAddress& address, CapabilityReport* report,
                                  QString* error)
{
    VirtualDrive drive;
    if (!find(address, &drive, error))
        return false;
    vdrive::Fault fault;
    vdrive::parseFault(drive.fault, &fault);
    if (fault.kind == vdrive::Fault::Hang)
        m_hooks.hang();
    *report = describeVirtualDrive(drive);
    return true;
}

bool VirtualBackend::mediaInfo(const DeviceAddress& address, std::optional<DiscDescription>* disc,
                               QString* error)
{
    VirtualDrive drive;
    if (!find(address, &drive, error))
        return false;
    vdrive::Fault fault;
    vdrive::parseFault(drive.fault, &fault);
    if (fault.kind == vdrive::Fault::Hang)
        m_hooks.hang();
    // No disc is an answer, not a failure: the optional stays empty and the call still succeeds.
    // The reset clears whatever the caller had in it.
    disc->reset();
    if (drive.hasDisc())
        *disc = describeVirtualDisc(drive);
    return true;
}

bool VirtualBackend::eject(const DeviceAddress& address, QString* error)
{
    // Like a software eject of a real drive, this also lifts a tray lock.
    return change(
        address,
        [](VirtualDrive& drive, QString*) {
            // The medium stays in the drive's entry, so load() brings the same disc back with its
            // recorded state.
            drive.trayOpen = true;
            drive.locked = false;
            return true;
        },
        error);
}

bool VirtualBackend::load(const DeviceAddress& address, QString* error)
{
    return change(
        address,
        [](VirtualDrive& drive, QString*) {
            drive.trayOpen = false;
            return true;
        },
        error);
}

bool VirtualBackend::setLocked(const DeviceAddress& address, bool locked, QString* error)
{
    return change(
        address,
        [locked](VirtualDrive& drive, QString*) {
            drive.locked = locked;
            return true;
        },
        error);
}

bool VirtualBackend::blank(const DeviceAddress& address, BlankMode mode,
                           const ProgressFunction& progress, QString* error)
{
    VirtualDrive drive;
    if (!find(address, &drive, error))
        return false;
    const QString obstacle = eraseObstacle(drive);
    if (!obstacle.isEmpty()) {
        *error = obstacle;
        return false;
    }

    // The drive's time for the erase, without holding the description's lock.
    const qint64 discBytes = vdrive::effectiveCapacitySectors(drive) * 2048;
    // A fast erase covers at most the whole disc, since a disc smaller than the fast amount limits
    // it.
    const qint64 bytes = mode == BlankMode::Fast ? std::min(kFastBlankBytes, discBytes) : discBytes;
    // One kB per second is one byte per millisecond, so bytes divided by the rate give
    // milliseconds: 2048000 bytes at 1000 kB/s take 2048 ms. A rate of 0 gives no time at all, and
    // the loop below is skipped.
    const qint64 totalMs = drive.rateKBps > 0 ? bytes / drive.rateKBps : 0;  // kB = 1000 bytes
    // The erase passes over the disc from its start: the part passed is zeroed as it goes, so
    // an erase that is aborted or killed leaves a used disc (its state unchanged) whose data
    // is partly gone, as an interrupted blank of a real drive does. Only the end of the erase
    // makes the disc blank.
    progress(0);
    qint64 zeroed = 0;
    for (qint64 doneMs = 0; doneMs < totalMs;) {
        // The last step is cut to what is left: 250 ms pass as 100, 100 and 50, reported as 40, 80
        // and 100 percent.
        const qint64 step = std::min<qint64>(100, totalMs - doneMs);
        m_hooks.sleep(int(step));
        doneMs += step;
        // Computed from the whole elapsed time and not added up step by step, so rounding does not
        // build up and the last step reaches exactly `bytes`.
        const qint64 reached = bytes * doneMs / totalMs;
        zeroContent(drive, zeroed, reached);
        zeroed = reached;
        progress(int(doneMs * 100 / totalMs));
    }

    // The fault is looked at after the erase time has passed and before the description is
    // changed, so the failing disc keeps its recorded state.
    vdrive::Fault fault;
    if (vdrive::parseFault(drive.fault, &fault) && fault.kind == vdrive::Fault::EraseError) {
        *error = QStringLiteral("drive %1 failed to erase the disc (fault=erase-error)")
                     .arg(drive.letter);
        return false;
    }

    const QString media = drive.media;
    const bool ok = change(
        address,
        [&media](VirtualDrive& current, QString* why) {
            // The wait ran without the lock, so the tray may have been opened or the disc
            // exchanged since the first check. Both are tested again here, under the lock, before
            // any content is emptied.
            const QString obstacle = eraseObstacle(current);
            if (!obstacle.isEmpty() || current.media != media) {
                *why = obstacle.isEmpty()
                           ? QStringLiteral("the disc in drive %1 was changed during the erase")
                                 .arg(current.letter)
                           : obstacle;
                return false;
            }
            // The content is emptied before the state is set: if that fails, the edit fails with
            // it, and a disc with old data is not recorded as blank.
            if (!emptyContent(current, why))
                return false;
            if (!current.cdTextPath.isEmpty())
                QFile::remove(current.cdTextPath);
            // An unformatted disc stays so, because erasing does not format it; a burn will still
            // ask for -format.
            if (current.state != QLatin1String("unformatted"))
                current.state = QStringLiteral("blank");
            current.writtenSectors = 0;
            current.cdText.clear();
            current.cdTextPath.clear();
            return true;
        },
        error);
    if (ok)
        progress(100);
    return ok;
}

bool VirtualBackend::abort(const DeviceAddress& address, QString* error)
{
    // A virtual drive's write runs inside the burning process and ends with it: nothing is
    // left to stop.
    VirtualDrive drive;
    return find(address, &drive, error);
}

} // namespace quib::cdrecord
