#include "contracts/drivereports.h"

#include <QtCore/QRegularExpression>

namespace quib::contracts {

namespace {

QString padded(const QString& text, int width)
{
    return text.leftJustified(width, QLatin1Char(' '), true);
}

} // namespace

// ---- bus scan ------------------------------------------------------------------------------

QString busDeviceLine(const QString& address, int number, const QString& vendor,
                      const QString& product, const QString& revision)
{
    return QStringLiteral("\t%1\t%2) '%3' '%4' '%5' Removable CD-ROM")
        .arg(address)
        .arg(number, 3)
        .arg(padded(vendor, 8), padded(product, 16), padded(revision, 4));
}

std::optional<BusDeviceLine> parseBusDeviceLine(const QString& line)
{
    static const QRegularExpression address(
        QStringLiteral("\\t([\\d]{1,9}),([\\d]{1,9}),([\\d]{1,9})[\\t ]{1,5}"));
    static const QRegularExpression description(QStringLiteral(
        "[\\d]{1,9}\\) '([^']{1,128})' '([^']{1,128})' '([^']{1,128})' ([^ ]{1,128})"));
    const QRegularExpressionMatch a = address.match(line);
    if (!a.hasMatch())
        return std::nullopt;
    // Tool lines begin with the address, so its length is where the description starts.
    const QString rest = line.mid(a.capturedLength());
    if (rest.isEmpty())
        return std::nullopt;
    BusDeviceLine found;
    found.bus = a.captured(1);
    found.target = a.captured(2);
    found.lun = a.captured(3);
    const QRegularExpressionMatch d = description.match(rest);
    if (d.hasMatch()) {
        found.vendor = d.captured(1);
        found.product = d.captured(2);
        found.revision = d.captured(3);
        found.kind = d.captured(4).trimmed();
        if (found.kind == QLatin1String("Removable"))
            found.kind = rest.mid(d.capturedLength()).trimmed();
    }
    return found;
}

QString busDeviceLineAddress(const QString& text)
{
    static const QRegularExpression address(
        QStringLiteral("^\\t([\\d]{1,9}),([\\d]{1,9}),([\\d]{1,9})[\\t ]"));
    const QRegularExpressionMatch a = address.match(text);
    if (!a.hasMatch())
        return QString();
    return a.captured(1) + QLatin1Char(',') + a.captured(2) + QLatin1Char(',') + a.captured(3);
}

// ---- capability report ---------------------------------------------------------------------

QString mediaCapabilityLines(const QString& name)
{
    return QStringLiteral("  Does read %1 media\n  Does write %1 media\n").arg(name);
}

QString writtenMediaName(const QString& line)
{
    static const QRegularExpression media(
        QStringLiteral("[ \\t]{1,3}Does (write) ([^ ]{1,128}) media"));
    const QRegularExpressionMatch m = media.match(line);
    return m.hasMatch() ? m.captured(2).trimmed() : QString();
}

QString writeSpeedLine(int index, int speedKB, const QString& factors)
{
    return QStringLiteral("  Write speed # %1: %2 kB/s CLV/PCAV (%3)\n")
        .arg(index)
        .arg(speedKB)
        .arg(factors);
}

std::optional<WriteSpeedLine> parseWriteSpeedLine(const QString& line)
{
    static const QRegularExpression speedLine(QStringLiteral(
        "[ \\t]{1,3}Write speed[ \\t]{1,3}#[ \\t]{1,3}([\\d]{1,128}:)[ \\t]{1,3}([\\d]{1,5})"
        "[ \\t]{1,3}kB/s"));
    const QRegularExpressionMatch m = speedLine.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const int speedKB = m.captured(2).trimmed().toInt(&ok);
    return WriteSpeedLine{ok ? speedKB : 0, line.mid(m.capturedLength())};
}

// ---- media report --------------------------------------------------------------------------

QString capacityRow(qint64 sectors, int blockLength, int formatCode, const char* words)
{
    return QString::asprintf(" %9lld %9d       0x%02X       %s\n", static_cast<long long>(sectors),
                             blockLength, formatCode, words);
}

std::optional<quint64> capacityRowSectors(const QString& row)
{
    static const QRegularExpression number(QStringLiteral("[\\s\\t]{1,10}([\\d]{1,10})"));
    const QRegularExpressionMatch m = number.match(row);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const quint64 value = m.captured(1).trimmed().toULongLong(&ok);
    return ok ? value : 0;
}

std::optional<QString> capacityRowType(const QString& row)
{
    static const QRegularExpression layout(QStringLiteral(
        "[\\s\\t]{1,10}[\\d]{1,10}[\\s\\t]{1,20}[\\d]{1,10}[\\s\\t]{1,10}[\\dxa-fA-F]{1,10}"
        "[\\s\\t]{1,10}([a-zA-Z\\s]*)"));
    const QRegularExpressionMatch m = layout.match(row);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).trimmed();
}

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
