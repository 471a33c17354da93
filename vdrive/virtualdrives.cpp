#include "vdrive/virtualdrives.h"

#include "vdrive/inifile.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLockFile>
#include <QtCore/QPair>
#include <QtCore/QRandomGenerator>
#include <QtCore/QSaveFile>
#include <QtCore/QThread>

#include <limits>

namespace quib::vdrive {

namespace {

const char kVendor[] = "vendor";
const char kProduct[] = "product";
const char kRevision[] = "revision";
const char kAddress[] = "address";
const char kWrites[] = "writes";
const char kSpeeds[] = "speeds";
const char kTray[] = "tray";
const char kLocked[] = "locked";
const char kMedia[] = "media";
const char kState[] = "state";
const char kCapacity[] = "capacity";
const char kContent[] = "content";
const char kRate[] = "rate";
const char kFault[] = "fault";
const char kWritten[] = "written";
const char kCdText[] = "cdtext";

const char* const kKnownKeys[] = {kVendor,   kProduct, kRevision, kAddress, kWrites,
                                  kSpeeds,   kTray,    kLocked,   kMedia,   kState,
                                  kCapacity, kContent, kRate,     kFault,
                                  kWritten,  kCdText};

const char* const kStates[] = {"blank", "appendable", "complete", "unformatted"};

// The largest speed the capability report can carry (five digits of kB/s).
const int kMaxSpeedKB = 99999;

const QVector<MediumType> kMediumTable = {
    {"CD-R", 0x09, MediumFamily::CD, MediumKind::WriteOnce, 359849},
    {"CD-RW", 0x0A, MediumFamily::CD, MediumKind::SequentialErase, 359849},
    {"DVD-R", 0x11, MediumFamily::DVD, MediumKind::WriteOnce, 2298496},
    {"DVD-RW", 0x14, MediumFamily::DVD, MediumKind::SequentialErase, 2298496},
    {"DVD+R", 0x1B, MediumFamily::DVD, MediumKind::WriteOnce, 2295104},
    {"DVD+RW", 0x1A, MediumFamily::DVD, MediumKind::Overwrite, 2295104},
    {"DVD+R DL", 0x2B, MediumFamily::DVD, MediumKind::WriteOnce, 4173824},
    {"DVD-R DL", 0x15, MediumFamily::DVD, MediumKind::WriteOnce, 4171712},
    {"DVD-RAM", 0x12, MediumFamily::DVD, MediumKind::Overwrite, 2236704},
    {"BD-R", 0x41, MediumFamily::BD, MediumKind::WriteOnce, 12219392},
    {"BD-RE", 0x43, MediumFamily::BD, MediumKind::Overwrite, 11826176},
    {"CD-ROM", 0x08, MediumFamily::CD, MediumKind::ReadOnly, 359849},
    {"DVD-ROM", 0x10, MediumFamily::DVD, MediumKind::ReadOnly, 2295104},
    {"BD-ROM", 0x40, MediumFamily::BD, MediumKind::ReadOnly, 12219392},
};

// Write speeds of a drive whose description lists none, by the fastest family it writes.
QVector<int> defaultSpeeds(const QStringList& writes)
{
    bool dvd = false;
    for (const QString& name : writes) {
        const MediumType* medium = findMediumType(name);
        if (medium && medium->family == MediumFamily::BD)
            return {8990, 17980, 26970, 35960};  // BD 2x, 4x, 6x, 8x
        dvd = dvd || (medium && medium->family == MediumFamily::DVD);
    }
    if (dvd)
        return {2770, 5540, 11080, 22160};  // DVD 2x, 4x, 8x, 16x
    if (!writes.isEmpty())
        return {1764, 4234, 7056, 8467};  // CD 10x, 24x, 40x, 48x
    return {};
}

// An INQUIRY text field: printable ASCII without the quote the bus scan uses as delimiter,
// at most `width` characters.
QString inquiryField(const QString& key, const QString& text, int width, QStringList* problems)
{
    QString clean;
    bool replaced = false;
    for (const QChar c : text) {
        const bool ok = c.unicode() >= 0x20 && c.unicode() < 0x7F && c != QLatin1Char('\'');
        clean += ok ? c : QLatin1Char('_');
        replaced = replaced || !ok;
    }
    if (replaced)
        problems->append(QStringLiteral("%1: characters other than printable ASCII or \"'\" "
                                        "replaced by '_'")
                             .arg(key));
    if (clean.size() > width) {
        problems->append(QStringLiteral("%1: longer than %2 characters, cut").arg(key).arg(width));
        clean.truncate(width);
    }
    return clean;
}

bool readCount(const QString& text, qint64 maximum, qint64* value)
{
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    if (!ok || number < 0 || number > maximum)
        return false;
    *value = number;
    return true;
}

VirtualDrive parseDrive(const IniFile& ini, const QString& group, int index, const QDir& folder)
{
    VirtualDrive drive;
    drive.letter = group;
    QStringList& problems = drive.problems;

    for (const QString& key : ini.keys(group)) {
        bool known = false;
        for (const char* name : kKnownKeys)
            known = known || key.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
        if (!known)
            problems.append(QStringLiteral("%1: unknown key, ignored").arg(key));
    }

    drive.vendor =
        inquiryField(kVendor, ini.value(group, kVendor, QStringLiteral("QUIB")), 8, &problems);
    drive.product = inquiryField(
        kProduct, ini.value(group, kProduct, QStringLiteral("VIRTUAL DRIVE")), 16, &problems);
    drive.revision =
        inquiryField(kRevision, ini.value(group, kRevision, QStringLiteral("1.00")), 4, &problems);

    drive.target = index;
    if (ini.contains(group, kAddress)) {
        const QStringList parts = ini.value(group, kAddress).split(QLatin1Char(','));
        qint64 numbers[3] = {0, 0, 0};
        bool ok = parts.size() == 3;
        for (int i = 0; ok && i < 3; ++i)
            ok = readCount(parts.at(i).trimmed(), 999999999, &numbers[i]);
        if (ok) {
            drive.bus = int(numbers[0]);
            drive.target = int(numbers[1]);
            drive.lun = int(numbers[2]);
        } else {
            problems.append(QStringLiteral("address: \"%1\" is not bus,target,lun")
                                .arg(ini.value(group, kAddress)));
        }
    }

    if (ini.contains(group, kWrites)) {
        const QStringList names =
            ini.value(group, kWrites).split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString& name : names) {
            const MediumType* medium = findMediumType(name.trimmed());
            if (!medium || medium->kind == MediumKind::ReadOnly)
                problems.append(
                    QStringLiteral("writes: \"%1\" is not a writable medium").arg(name.trimmed()));
            else if (!drive.writes.contains(QLatin1String(medium->name)))
                drive.writes.append(QLatin1String(medium->name));
        }
    } else {
        for (const MediumType& medium : mediumTypes()) {
            if (medium.kind != MediumKind::ReadOnly)
                drive.writes.append(QLatin1String(medium.name));
        }
    }

    if (ini.contains(group, kSpeeds)) {
        const QStringList texts =
            ini.value(group, kSpeeds).split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString& text : texts) {
            qint64 speed = 0;
            if (readCount(text.trimmed(), kMaxSpeedKB, &speed) && speed > 0)
                drive.speedsKB.append(int(speed));
            else
                problems.append(QStringLiteral("speeds: \"%1\" is not a speed of 1 to %2 kB/s")
                                    .arg(text.trimmed())
                                    .arg(kMaxSpeedKB));
        }
    } else {
        drive.speedsKB = defaultSpeeds(drive.writes);
    }

    const QString tray = ini.value(group, kTray, QStringLiteral("closed")).toLower();
    if (tray == QLatin1String("open"))
        drive.trayOpen = true;
    else if (tray != QLatin1String("closed"))
        problems.append(QStringLiteral("tray: \"%1\" is neither open nor closed").arg(tray));

    const QString locked = ini.value(group, kLocked, QStringLiteral("0")).toLower();
    if (locked == QLatin1String("1") || locked == QLatin1String("true")
        || locked == QLatin1String("yes"))
        drive.locked = true;
    else if (locked != QLatin1String("0") && locked != QLatin1String("false")
             && locked != QLatin1String("no"))
        problems.append(QStringLiteral("locked: \"%1\" is not 0 or 1").arg(locked));

    const QString media = ini.value(group, kMedia);
    const MediumType* medium = nullptr;
    if (!media.isEmpty()) {
        medium = findMediumType(media);
        if (medium)
            drive.media = QLatin1String(medium->name);
        else
            problems.append(QStringLiteral("media: \"%1\" is not a known medium").arg(media));
    }

    drive.state = QStringLiteral("blank");
    if (ini.contains(group, kState)) {
        const QString state = ini.value(group, kState).toLower();
        bool known = false;
        for (const char* name : kStates)
            known = known || state == QLatin1String(name);
        if (!known) {
            problems.append(QStringLiteral("state: \"%1\" is not blank, appendable, complete or "
                                           "unformatted")
                                .arg(state));
        } else if (state == QLatin1String("unformatted") && medium && medium->profile != 0x1A
                   && medium->profile != 0x43) {
            problems.append(QStringLiteral("state: only a DVD+RW or BD-RE can be unformatted; "
                                           "taken as blank"));
        } else {
            drive.state = state;
        }
    }

    qint64 number = 0;
    if (ini.contains(group, kCapacity)) {
        if (readCount(ini.value(group, kCapacity), 9999999999LL, &number))
            drive.capacitySectors = number;
        else
            problems.append(QStringLiteral("capacity: \"%1\" is not a number of sectors")
                                .arg(ini.value(group, kCapacity)));
    }

    drive.content = ini.value(group, kContent);
    if (!drive.content.isEmpty())
        drive.contentPath = QDir::cleanPath(folder.absoluteFilePath(drive.content));

    if (ini.contains(group, kRate)) {
        if (readCount(ini.value(group, kRate), 999999999, &number))
            drive.rateKBps = int(number);
        else
            problems.append(
                QStringLiteral("rate: \"%1\" is not a rate in kB/s").arg(ini.value(group, kRate)));
    }

    if (ini.contains(group, kWritten)) {
        if (readCount(ini.value(group, kWritten), 9999999999LL, &number))
            drive.writtenSectors = number;
        else
            problems.append(QStringLiteral("written: \"%1\" is not a number of sectors")
                                .arg(ini.value(group, kWritten)));
    }

    drive.cdText = ini.value(group, kCdText);
    if (!drive.cdText.isEmpty())
        drive.cdTextPath = QDir::cleanPath(folder.absoluteFilePath(drive.cdText));

    const QString fault = ini.value(group, kFault);
    Fault parsed;
    if (parseFault(fault, &parsed))
        drive.fault = fault.toLower();
    else
        problems.append(QStringLiteral("fault: \"%1\" is not a known fault").arg(fault));

    return drive;
}

// The description's keys of a drive, in the order a new group would list them.
QVector<QPair<QString, QString>> serialize(const VirtualDrive& drive)
{
    QStringList speeds;
    for (int speed : drive.speedsKB)
        speeds.append(QString::number(speed));
    return {
        {kVendor, drive.vendor},
        {kProduct, drive.product},
        {kRevision, drive.revision},
        {kAddress, QStringLiteral("%1,%2,%3").arg(drive.bus).arg(drive.target).arg(drive.lun)},
        {kWrites, drive.writes.join(QLatin1Char(','))},
        {kSpeeds, speeds.join(QLatin1Char(','))},
        {kTray, drive.trayOpen ? QStringLiteral("open") : QStringLiteral("closed")},
        {kLocked, drive.locked ? QStringLiteral("1") : QStringLiteral("0")},
        {kMedia, drive.media},
        {kState, drive.state},
        {kCapacity, QString::number(drive.capacitySectors)},
        {kContent, drive.content},
        {kRate, QString::number(drive.rateKBps)},
        {kFault, drive.fault},
        {kWritten, QString::number(drive.writtenSectors)},
        {kCdText, drive.cdText},
    };
}

bool readDescription(const QString& path, IniFile* ini, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read the virtual-drive description %1: %2")
                         .arg(path, file.errorString());
        return false;
    }
    *ini = IniFile::fromText(file.readAll());
    return true;
}

} // namespace

QString descriptionPath(const QString& appDir)
{
    const QString fromEnvironment = qEnvironmentVariable("QUIB_VIRTUAL_DRIVES");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QDir(appDir).filePath(QStringLiteral("virtualdrives.ini"));
}

QVector<VirtualDrive> loadDrives(const QString& path, QString* error)
{
    QVector<VirtualDrive> drives;
    if (!QFileInfo::exists(path))
        return drives;
    IniFile ini;
    if (!readDescription(path, &ini, error))
        return drives;
    const QDir folder = QFileInfo(path).absoluteDir();
    const QStringList groups = ini.groups();
    for (int i = 0; i < groups.size(); ++i) {
        if (!groups.at(i).isEmpty())
            drives.append(parseDrive(ini, groups.at(i), i, folder));
    }
    return drives;
}

bool updateDrive(const QString& path, const QString& letter,
                 const std::function<bool(VirtualDrive&, QString* error)>& change, QString* error,
                 int lockTimeoutMs)
{
    QString message;
    // Short polls instead of QLockFile's own waiting, whose pauses double up to seconds and
    // let a busy description starve a waiter; the lock is held for milliseconds only.
    QLockFile lock(path + QStringLiteral(".lock"));
    QDeadlineTimer deadline(lockTimeoutMs);
    bool locked = lock.tryLock(0);
    while (!locked && lock.error() == QLockFile::LockFailedError && !deadline.hasExpired()) {
        QThread::msleep(5 + QRandomGenerator::global()->bounded(10));
        locked = lock.tryLock(0);
    }
    if (!locked) {
        if (error)
            *error = QStringLiteral("cannot lock the virtual-drive description %1 (%2)")
                         .arg(path, lock.error() == QLockFile::LockFailedError
                                        ? QStringLiteral("held by another process")
                                        : QStringLiteral("cannot create %1.lock").arg(path));
        return false;
    }

    IniFile ini;
    if (!readDescription(path, &ini, error))
        return false;
    const QStringList groups = ini.groups();
    const int index = letter.isEmpty() ? -1 : int(groups.indexOf(letter));
    if (index < 0) {
        if (error)
            *error = QStringLiteral("no virtual drive %1 in %2").arg(letter, path);
        return false;
    }

    const VirtualDrive before = parseDrive(ini, letter, index, QFileInfo(path).absoluteDir());
    VirtualDrive after = before;
    if (!change(after, &message)) {
        if (error)
            *error = message;
        return false;
    }

    const auto oldValues = serialize(before);
    const auto newValues = serialize(after);
    bool changed = false;
    for (int i = 0; i < newValues.size(); ++i) {
        if (newValues.at(i).second != oldValues.at(i).second) {
            ini.setValue(letter, newValues.at(i).first, newValues.at(i).second);
            changed = true;
        }
    }
    if (!changed)
        return true;

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(ini.toText()) < 0 || !file.commit()) {
        if (error)
            *error = QStringLiteral("cannot write the virtual-drive description %1: %2")
                         .arg(path, file.errorString());
        return false;
    }
    return true;
}

const QVector<MediumType>& mediumTypes()
{
    return kMediumTable;
}

const MediumType* findMediumType(const QString& name)
{
    QString wanted = name.trimmed().toUpper();
    wanted.replace(QLatin1String("/DL"), QLatin1String(" DL"));
    for (const MediumType& medium : kMediumTable) {
        if (wanted == QLatin1String(medium.name))
            return &medium;
    }
    return nullptr;
}

bool isRewritable(const MediumType& medium)
{
    return medium.kind == MediumKind::SequentialErase || medium.kind == MediumKind::Overwrite;
}

qint64 nominalCapacitySectors(const QString& media)
{
    const MediumType* medium = findMediumType(media);
    return medium ? medium->nominalSectors : 0;
}

qint64 effectiveCapacitySectors(const VirtualDrive& drive)
{
    return drive.capacitySectors > 0 ? drive.capacitySectors : nominalCapacitySectors(drive.media);
}

bool parseFault(const QString& text, Fault* fault)
{
    *fault = Fault();
    const QString value = text.trimmed().toLower();
    if (value.isEmpty())
        return true;
    if (value == QLatin1String("hang")) {
        fault->kind = Fault::Hang;
        return true;
    }
    if (value == QLatin1String("no-session")) {
        fault->kind = Fault::NoSession;
        return true;
    }
    if (value == QLatin1String("erase-error")) {
        fault->kind = Fault::EraseError;
        return true;
    }
    const int at = value.indexOf(QLatin1Char('@'));
    const QString name = value.left(at);
    qint64 offset = 0;
    if (at < 0 || !readCount(value.mid(at + 1), std::numeric_limits<qint64>::max(), &offset))
        return false;
    if (name == QLatin1String("write-error"))
        fault->kind = Fault::WriteError;
    else if (name == QLatin1String("crash"))
        fault->kind = Fault::Crash;
    else if (name == QLatin1String("read-error"))
        fault->kind = Fault::ReadError;
    else if (name == QLatin1String("corrupt"))
        fault->kind = Fault::Corrupt;
    else
        return false;
    fault->atByte = offset;
    return true;
}

} // namespace quib::vdrive
