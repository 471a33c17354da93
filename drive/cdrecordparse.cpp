#include "drive/cdrecordparse.h"

#include "contracts/burnlines.h"
#include "contracts/drivereports.h"
#include "core/disctypes.h"
#include "core/toolrun.h"
#include "core/trace.h"

#include <QtCore/QRegularExpression>

#include <algorithm>

namespace quib::drive {

using quib::ToolRun;

namespace {

// Runs `change` with `lock` held, or without a lock when it is null.
template <typename Change>
void underLock(QMutex* lock, Change change)
{
    if (lock) {
        QMutexLocker locker(lock);
        change();
    } else {
        change();
    }
}

// The text after the first occurrence of `marker`; null when it does not occur.
QString textAfter(const QString& line, const QString& marker)
{
    const int at = line.indexOf(marker);
    return at < 0 ? QString() : line.mid(at + marker.size());
}

QString cutBefore(const QString& text, QChar c)
{
    const int at = text.indexOf(c);
    return at < 0 ? text : text.left(at);
}

quint64 unsignedNumber(const QString& text)
{
    bool ok = false;
    const quint64 value = text.trimmed().toULongLong(&ok);
    return ok ? value : 0;
}

int intNumber(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : 0;
}

BurnDiscSpeed speedWithFactors(int speedKB, const QString& factors)
{
    BurnDiscSpeed speed;
    speed.speedKB = speedKB;
    speed.dvdX = SpeedFactorText(factors, QStringLiteral("DVD"));
    speed.cdX = SpeedFactorText(factors, QStringLiteral("CD"));
    speed.bdX = SpeedFactorText(factors, QStringLiteral("BD"));
    return speed;
}

} // namespace

QString outputText(const QByteArray& bytes)
{
    return ToolRun::NormalizeLineEnds(QString::fromLatin1(bytes));
}

bool takeLine(QString& buffer, QString* line)
{
    return ToolRun::TakeLine(buffer, line);
}

// ---- bus scan -------------------------------------------------------------------------

QString pendingScanAddress(const QString& rest)
{
    if (rest.contains(QLatin1Char('\n')))
        return QString();
    return contracts::busDeviceLineAddress(rest);
}

std::optional<BusScanDevice> parseBusScanLine(const QString& line)
{
    const std::optional<contracts::BusDeviceLine> found = contracts::parseBusDeviceLine(line);
    if (!found || DeviceKindFromName(found->kind) != 0)
        return std::nullopt;
    BusScanDevice device;
    device.bus = found->bus;
    device.target = found->target;
    device.lun = found->lun;
    device.vendor = found->vendor.trimmed();
    device.product = found->product.trimmed();
    device.name = (device.vendor + QLatin1Char(' ') + device.product).trimmed();
    return device;
}

int claimCdromDrive(QVector<CdromDrive>& drives, BusScanDevice& device)
{
    const QString prefix = device.vendor + QLatin1Char(' ') + device.product;
    for (int i = 0; i < drives.size(); ++i) {
        CdromDrive& drive = drives[i];
        if (drive.used != 0 || !drive.caption.startsWith(prefix))
            continue;
        if (!drive.caption.isEmpty() && drive.caption != device.name)
            device.name = drive.caption;
        drive.used = 1;
        return i;
    }
    return -1;
}

// ---- capability report ----------------------------------------------------------------

bool readMediaLine(const QString& line, ImBurnerInfo& record, QMutex* lock)
{
    const QString name = contracts::writtenMediaName(line);
    if (!name.isNull()) {
        const int code = DiscTypeFromName(name);
        if (ImDiscInfo::DiscTypeIsCanBurnType(code)) {
            const int bit = DiscTypeToMediaMask(code);
            underLock(lock, [&] { record.mediaMask |= bit; });
        }
    }
    return false;
}

bool readProfileLine(const QString& line, ImBurnerInfo& record, QMutex* lock)
{
    static const QString marker = QLatin1String(contracts::kProfileKey);
    if (record.mediaMask == 0 || !line.contains(marker))
        return false;
    const int code = DiscTypeFromName(textAfter(line, marker).trimmed());
    const int bit = DiscTypeToMediaMask(code);
    if (ImDiscInfo::DiscTypeIsCanBurnType(code) && bit != 0)
        underLock(lock, [&] { record.mediaMask |= bit; });
    return false;
}

bool readFeaturesLine(const QString& line, ImBurnerInfo& record, QMutex* lock)
{
    static const QString marker = QLatin1String(contracts::kFeaturesKey);
    if (record.mediaMask == 0 || !line.contains(marker))
        return false;
    if (textAfter(line, marker).trimmed().contains(QLatin1String(contracts::kBluRayWriteFeature)))
        underLock(lock, [&] { record.mediaMask |= MEDIA_BD_R_SRM | MEDIA_BD_R_RRM | MEDIA_BD_RE; });
    return false;
}

bool readMaxSpeedLine(const QString& line, ImBurnerInfo& record, QMutex*)
{
    static const QString marker = QLatin1String(contracts::kMaxWriteSpeedKey);
    if (!line.contains(marker))
        return false;
    const QString text = textAfter(line, marker).trimmed();
    const int unit = text.indexOf(QLatin1String(contracts::kSpeedUnit));
    if (unit < 0)
        return false;
    BurnDiscSpeed speed = speedWithFactors(intNumber(text.left(unit)), text);
    record.SetMaxSpeed(speed);
    return true;
}

bool readSpeedLine(const QString& line, ImBurnerInfo& record, QMutex* lock)
{
    if (line.contains(QLatin1String(contracts::kWriteSpeedCountKey))) {
        underLock(lock, [&] { record.ClearSpeeds(); });
        return true;
    }
    const std::optional<contracts::WriteSpeedLine> found = contracts::parseWriteSpeedLine(line);
    if (!found)
        return false;
    const int speedKB = found->speedKB;
    const QString& rest = found->rest;
    const int open = rest.indexOf(QLatin1Char('('));
    if (speedKB > 0 && open >= 0) {
        BurnDiscSpeed speed = speedWithFactors(speedKB, rest.mid(open + 1));
        underLock(lock, [&] { record.AddSpeed(speed); });
    }
    return false;
}

std::optional<BusyAddress> parseDriveBusyLine(const QString& line)
{
    const std::optional<contracts::BusyDeviceAddress> address = contracts::parseDriveBusyLine(line);
    if (!address)
        return std::nullopt;
    return BusyAddress{ address->bus, address->target, address->lun };
}

bool hasDriveBusyLine(const QString& output)
{
    const QStringList lines = output.split(QLatin1Char('\n'));
    return std::any_of(lines.cbegin(), lines.cend(),
                       [](const QString& line) { return parseDriveBusyLine(line).has_value(); });
}

void readCapabilityLines(QString& buffer, ImBurnerInfo& record, QMutex* lock)
{
    using Reader = bool (*)(const QString&, ImBurnerInfo&, QMutex*);
    static const Reader readers[] = { readMediaLine, readProfileLine, readFeaturesLine,
                                      readMaxSpeedLine, readSpeedLine };
    QString line;
    while (takeLine(buffer, &line)) {
        if (line.isEmpty())
            continue;
        if (parseDriveBusyLine(line)) {
            underLock(lock, [&] { record.busy = 1; });
            continue;
        }
        for (Reader reader : readers) {
            if (reader(line, record, lock))
                break;
        }
    }
}

void sortSpeeds(QVector<BurnDiscSpeed>& speeds)
{
    std::stable_sort(speeds.begin(), speeds.end());
}

QString SpeedFactorText(const QString& text, const QString& marker)
{
    const int at = text.indexOf(marker);
    if (at < 0)
        return QString();
    const QString after = text.mid(at + marker.size()).trimmed().toUpper();
    const int x = after.indexOf(QLatin1Char('X'));
    return x < 0 ? QString() : after.left(x);
}

// ---- media report ---------------------------------------------------------------------

namespace {

// The first number of a capacity-table row as bytes, set as capability and data size; 0, and
// nothing set, when the row has no number.
qint64 readRowCapacity(const QString& row, ImDiscInfo& disc)
{
    const std::optional<quint64> sectors = contracts::capacityRowSectors(row);
    if (!sectors)
        return 0;
    const qint64 bytes = qint64(*sectors) * 2048;
    disc.SetCapability(bytes);
    disc.SetDataSize(bytes);
    return bytes;
}

bool isDoubleLayer(int code)
{
    return code == DT_DVD_R_DL || code == DT_DVD_R_DL_JUMP || code == DT_DVD_PLUS_R_DL;
}

bool isSingleLayerDvd(int code)
{
    switch (code) {
    case DT_DVD_ROM: case DT_DVD_R: case DT_DVD_RAM: case DT_DVD_RW_RO: case DT_DVD_RW_SEQ:
    case DT_DVD_PLUS_RW: case DT_DVD_PLUS_R:
        return true;
    default:
        return false;
    }
}

// Capacity of a single-layer DVD: 2297888 sectors of 2048 bytes.
constexpr qint64 kSingleLayerDvdBytes = 4706074624LL;

} // namespace

QString GetDiscStatus(const QString& row)
{
    const std::optional<QString> type = contracts::capacityRowType(row);
    if (!type) {
        QUIB_TRACE_IN("ImBurnCmdProcess::GetDiscStatus", "%s", "");
        return QString();
    }
    return *type;
}

int readMediaReport(QString& buffer, ImDiscInfo& disc)
{
    static const QString tableHeader = QLatin1String(contracts::kCapacityTableHeader);
    static const QString mediaTypeMarker = QLatin1String(contracts::kMediaTypeKey);
    static const QString leadOutMarker = QLatin1String(contracts::kLeadOutKey);
    static const QString diskStatusMarker = QLatin1String(contracts::kDiskStatusKey);
    static const QString currentSpeedMarker =
        QLatin1String(contracts::burnMarkerText(contracts::BurnMarker::DriveSpeed));
    static const QString noDiscMarker =
        QLatin1String(contracts::burnMarkerText(contracts::BurnMarker::NoDisc));
    static const QString remainingMarker = QLatin1String(contracts::kRemainingSizeKey);
    static const QRegularExpression lowerCase(QStringLiteral("[a-z]"));

    QString mediaType, leadOut, diskStatus, formatType, currentSpeed, remaining, savedRow1;
    bool mediaTypeFound = false;

    QString line;
    while (takeLine(buffer, &line)) {
        if (line.isEmpty())
            continue;
        if (line.contains(tableHeader)) {
            QString row1, row2;
            if (!takeLine(buffer, &row1)) {
                QUIB_TRACE_IN("ImBurnCmdProcess::processScanMinfoEnd", "%s", "");
                continue;
            }
            formatType = GetDiscStatus(row1);
            if (!takeLine(buffer, &row2))
                continue;
            // A CD's size comes from its lead-out, not from the table.
            if (!leadOut.isNull())
                continue;
            savedRow1 = row1;
            if (readRowCapacity(row2, disc) == 0)
                readRowCapacity(row1, disc);
        } else if (line.contains(mediaTypeMarker)) {
            mediaType = textAfter(line, mediaTypeMarker).trimmed();
            const QRegularExpressionMatch lower = lowerCase.match(mediaType);
            if (lower.hasMatch())
                mediaType = mediaType.left(lower.capturedStart()).trimmed();
            const int blank = mediaType.indexOf(QLatin1Char(' '));
            const int dvdRw = mediaType.indexOf(QLatin1String("DVD-RW"));
            disc.SetDiscTypeName(dvdRw >= 0 && blank >= 0 ? mediaType.mid(dvdRw, blank)
                                                          : mediaType);
            disc.SetDiscType(DiscTypeFromName(mediaType));
            mediaTypeFound = true;
        } else if (line.contains(leadOutMarker)) {
            leadOut = cutBefore(textAfter(line, leadOutMarker), QLatin1Char('(')).trimmed();
            const qint64 bytes = qint64(unsignedNumber(leadOut)) * 2048;
            disc.SetCapability(bytes);
            disc.SetDataSize(bytes);
        } else if (line.contains(diskStatusMarker)) {
            diskStatus = textAfter(line, diskStatusMarker).trimmed();
        } else if (line.contains(currentSpeedMarker)) {
            currentSpeed = textAfter(line, currentSpeedMarker).trimmed();
            disc.SetWriteXSpeed(unsignedNumber(currentSpeed));
        } else if (line.contains(noDiscMarker)) {
            return 0;
        } else if (line.contains(remainingMarker)) {
            remaining = cutBefore(textAfter(line, remainingMarker), QLatin1Char('(')).trimmed();
            if (isDoubleLayer(disc.GetDiscType())) {
                const qint64 bytes = qint64(unsignedNumber(remaining)) * 2048;
                if (bytes > 0) {
                    disc.SetCapability(bytes);
                    disc.SetDataSize(bytes);
                }
            }
        }
    }

    if (!mediaTypeFound)
        return 0;
    const int type = disc.GetDiscType();
    // A BD-RE's first row is its formatted size; the second may be a spare-area variant.
    if (type == DT_BD_RE && !savedRow1.isNull())
        readRowCapacity(savedRow1, disc);

    bool empty = false;
    if (formatType == QLatin1String(contracts::kUnformattedType))
        empty = diskStatus.contains(QLatin1String(contracts::kDiskStatusEmpty));
    else if (formatType == QLatin1String(contracts::kNoMediaType))
        empty = true;
    disc.SetEmpty(empty);
    const bool writable = ImDiscInfo::DiscTypeIsCanBurnType(type);
    const bool rewritable = IsRewritableDiscType(type);
    disc.SetIsCanBurnEx(writable);
    disc.SetDiscIsWriteAndErase(rewritable);
    if (!writable || (!empty && !rewritable))
        disc.SetCapability(0);
    if (type == DT_DVD_PLUS_RW || type == DT_BD_RE)
        disc.SetNewDisc(diskStatus == QLatin1String(contracts::kDiskStatusEmpty) ? 1 : 0);
    if (isSingleLayerDvd(type) && disc.GetCapability() > kSingleLayerDvdBytes) {
        disc.SetCapability(kSingleLayerDvdBytes);
        disc.SetDataSize(kSingleLayerDvdBytes);
    }
    return 1;
}

} // namespace quib::drive
