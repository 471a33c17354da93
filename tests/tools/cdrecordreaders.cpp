/*
 * Turns the captured text of a disc tool's run into plain result structs for four kinds of output:
 * bus scan, drive capabilities, media info and burn. Each whole-output reader first cuts its text
 * with completeLines, then takes the lines in order and fills one struct; no state survives
 * between calls. The contract functions recognise the structured lines, while fixed labels are
 * searched for here. Line order matters: a later line can override an earlier one, or count only
 * because of what came before. The media reader also settles its derived fields after the last
 * line.
 */
#include "tools/cdrecordreaders.h"

#include "contracts/burnlines.h"
#include "contracts/drivereports.h"

#include <quibburnercdr/disctypes.h>
#include <quibburnercdr/imdiscinfo.h>

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include <algorithm>

namespace quibtest {

namespace {

// Complete lines of an output: the piece after the last line feed is never read.
QStringList completeLines(const QString& output)
{
    QString text = output;
    // CRLF has to go first; replacing lone CRs first would turn each CRLF into two line feeds and
    // add an empty line. A lone CR thus ends a line too.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    // split gives at least one piece even for empty output, so there is always a last one to
    // remove. "a\nb" yields just "a", and text ending in a line feed loses only the empty piece
    // after it.
    lines.removeLast();
    return lines;
}

// The marker must be present: a failed indexOf gives -1 and mid would then start at the wrong
// place. Callers test with contains first.
QString afterMarker(const QString& line, const QString& marker)
{
    return line.mid(line.indexOf(marker) + marker.size());
}

// Returns the text between the marker and the next X, in upper case, or a null string if either is
// missing. With marker "CD", "CD 48x, DVD 8x" gives "48". The marker itself is matched
// case-sensitively.
QString speedFactorText(const QString& text, const QString& marker)
{
    const int at = text.indexOf(marker);
    if (at < 0)
        return QString();
    const QString rest = text.mid(at + marker.size()).trimmed().toUpper();
    const int x = rest.indexOf(QLatin1Char('X'));
    return x < 0 ? QString() : rest.left(x);
}

SpeedRead factors(int speedKB, const QString& text)
{
    SpeedRead speed;
    speed.speedKB = speedKB;
    speed.dvdX = speedFactorText(text, QStringLiteral("DVD"));
    speed.cdX = speedFactorText(text, QStringLiteral("CD"));
    speed.bdX = speedFactorText(text, QStringLiteral("BD"));
    return speed;
}

// Returns 0 both for a row without a sector count, which leaves disc untouched, and for a count of
// zero, which stores zeros. Otherwise both sizes are set: 2295104 sectors become 4700372992 bytes.
qint64 rowCapacity(const QString& row, DiscRead* disc)
{
    const std::optional<quint64> sectors = quib::contracts::capacityRowSectors(row);
    if (!sectors)
        return 0;
    const qint64 bytes = qint64(*sectors) * 2048;
    disc->capability = bytes;
    disc->dataSize = bytes;
    return bytes;
}

} // namespace

std::optional<ScannedLine> readScanBusLine(const QString& line)
{
    const std::optional<quib::contracts::BusDeviceLine> found =
        quib::contracts::parseBusDeviceLine(line);
    if (!found)
        return std::nullopt;
    ScannedLine scanned;
    scanned.vendor = found->vendor.trimmed();
    scanned.product = found->product.trimmed();
    scanned.kind = found->kind;
    // The vendor is tested after trimming, so one made of blanks counts as missing.
    if (scanned.kind.compare(QLatin1String("CD-ROM"), Qt::CaseInsensitive) != 0
        || scanned.vendor.isEmpty())
        return std::nullopt;
    scanned.bus = found->bus;
    scanned.target = found->target;
    scanned.lun = found->lun;
    return scanned;
}

QVector<ScannedLine> readScanBus(const QString& output)
{
    QVector<ScannedLine> lines;
    for (const QString& line : completeLines(output)) {
        if (const auto scanned = readScanBusLine(line))
            lines.append(*scanned);
    }
    return lines;
}

CapabilitiesRead readCapabilities(const QString& output)
{
    CapabilitiesRead read;
    // Names whose type is not burnable add nothing, so the mask stays 0 until a burnable one is
    // met.
    const auto addBit = [&read](const QString& name) {
        const int code = DiscTypeFromName(name);
        if (ImDiscInfo::DiscTypeIsCanBurnType(code))
            read.mediaMask |= DiscTypeToMediaMask(code);
    };
    for (const QString& line : completeLines(output)) {
        if (line.isEmpty())
            continue;
        const QString media = quib::contracts::writtenMediaName(line);
        if (!media.isNull())
            addBit(media);
        // Profile and Features lines count only once the mask is non-zero, so the same lines
        // printed before the first burnable written medium have no effect.
        if (read.mediaMask && line.contains(QLatin1String("Profile: ")))
            addBit(afterMarker(line, QStringLiteral("Profile: ")).trimmed());
        if (read.mediaMask && line.contains(QLatin1String("Features: "))
            && afterMarker(line, QStringLiteral("Features: ")).contains(QLatin1String("BD Write")))
            read.mediaMask |= 0xE00;
        if (line.contains(QLatin1String("Maximum write speed: "))) {
            const QString text =
                afterMarker(line, QStringLiteral("Maximum write speed: ")).trimmed();
            // Without the unit the line falls through to the tests below. With it, the number
            // before "kB/s" is the speed, 0 if it does not parse, and haveMaxSpeed is set either
            // way.
            if (text.contains(QLatin1String("kB/s"))) {
                read.maxSpeed =
                    factors(text.left(text.indexOf(QLatin1String("kB/s"))).trimmed().toInt(), text);
                read.haveMaxSpeed = true;
                continue;
            }
        }
        if (line.contains(QLatin1String("Number of supported write speeds:"))) {
            // A new heading drops the speeds gathered so far, so the last list wins.
            read.speeds.clear();
            continue;
        }
        if (const auto speed = quib::contracts::parseWriteSpeedLine(line)) {
            const int kB = speed->speedKB;
            const QString& rest = speed->rest;
            if (kB > 0 && rest.contains(QLatin1Char('(')))
                read.speeds.append(factors(kB, rest.mid(rest.indexOf(QLatin1Char('(')) + 1)));
        }
    }
    // A stable sort keeps entries of equal speed in the order they were printed.
    std::stable_sort(read.speeds.begin(), read.speeds.end(),
                     [](const SpeedRead& a, const SpeedRead& b) { return a.speedKB < b.speedKB; });
    return read;
}

DiscRead readMediaInfo(const QString& output)
{
    static const QRegularExpression lowerCase(QStringLiteral("[a-z]"));
    static const QString speedMarker =
        QLatin1String(quib::contracts::burnMarkerText(quib::contracts::BurnMarker::DriveSpeed));
    static const QString noDiscMarker =
        QLatin1String(quib::contracts::burnMarkerText(quib::contracts::BurnMarker::NoDisc));
    DiscRead disc;
    QString leadOut, diskStatus, format, savedRow1;
    bool haveLeadOut = false, haveRow1 = false, mediaFound = false;

    // The lines are used up as a queue because a capacity heading also consumes the two rows below
    // it.
    QStringList lines = completeLines(output);
    while (!lines.isEmpty()) {
        const QString line = lines.takeFirst();
        if (line.isEmpty())
            continue;
        if (line.contains(QLatin1String("Capacity  Blklen/Sparesz.  Format-type  Type"))) {
            if (lines.isEmpty())
                continue;
            const QString row1 = lines.takeFirst();
            format = quib::contracts::capacityRowType(row1).value_or(QString());
            if (lines.isEmpty())
                continue;
            // The second row is taken even when a lead-out is already known, so that it is not
            // read as a line of its own. The lead-out then keeps its sizes, while format has still
            // been updated from the first row.
            const QString row2 = lines.takeFirst();
            if (haveLeadOut)
                continue;
            savedRow1 = row1;
            haveRow1 = true;
            // The second row is preferred; the first is used only when the second gives no size.
            if (rowCapacity(row2, &disc) == 0)
                rowCapacity(row1, &disc);
        } else if (line.contains(QLatin1String("Mounted media type:"))) {
            QString type = afterMarker(line, QStringLiteral("Mounted media type:")).trimmed();
            // The name ends at the first lower-case letter: "BD-R sequential recording" becomes
            // "BD-R".
            const int lower = type.indexOf(lowerCase);
            if (lower >= 0)
                type = type.left(lower).trimmed();
            disc.discTypeName = type;
            if (type.contains(QLatin1String("DVD-RW")) && type.contains(QLatin1Char(' ')))
                disc.discTypeName =
                    type.mid(type.indexOf(QLatin1String("DVD-RW")), type.indexOf(QLatin1Char(' ')));
            // The code is looked up from the full type, not from the shortened DVD-RW name stored
            // above.
            disc.discType = DiscTypeFromName(type);
            mediaFound = true;
        } else if (line.contains(QLatin1String("ATIP start of lead out:"))) {
            leadOut = afterMarker(line, QStringLiteral("ATIP start of lead out:"));
            if (leadOut.contains(QLatin1Char('(')))
                leadOut = leadOut.left(leadOut.indexOf(QLatin1Char('(')));
            leadOut = leadOut.trimmed();
            haveLeadOut = true;
            // "359849 (79:59/74)" gives 359849 sectors, or 736970752 bytes. This replaces sizes
            // from capacity rows read earlier, and haveLeadOut blocks those that follow.
            disc.capability = disc.dataSize = qint64(leadOut.toULongLong()) * 2048;
        } else if (line.contains(QLatin1String("disk status:"))) {
            diskStatus = afterMarker(line, QStringLiteral("disk status:")).trimmed();
        } else if (line.contains(speedMarker)) {
            disc.writeXSpeed = afterMarker(line, speedMarker)
                                   .trimmed()
                                   .toULongLong();
        } else if (line.contains(noDiscMarker)) {
            // Reading stops here, but fields filled by earlier lines keep their values, so callers
            // must check result first.
            disc.result = 0;
            return disc;
        } else if (line.contains(QLatin1String("Remaining writable size:"))) {
            QString text = afterMarker(line, QStringLiteral("Remaining writable size:"));
            if (text.contains(QLatin1Char('(')))
                text = text.left(text.indexOf(QLatin1Char('(')));
            const int code = disc.discType;
            // The type must already be known, so this line has an effect only after the media type
            // line. A size of zero leaves the earlier one in place.
            if (code == 21 || code == 22 || code == 43) {
                const qint64 bytes = qint64(text.trimmed().toULongLong()) * 2048;
                if (bytes > 0)
                    disc.capability = disc.dataSize = bytes;
            }
        }
    }
    // Sizes may be set by now, but result stays 0 and the derived fields keep their defaults.
    if (!mediaFound)
        return disc;
    // This type goes by the first row, overriding the choice made in the loop. haveRow1 is false
    // if a lead-out came before the rows.
    if (disc.discType == 67 && haveRow1)
        rowCapacity(savedRow1, &disc);

    // The disk status decides only for this format; otherwise the format text alone does, and with
    // no capacity rows the disc counts as not empty.
    if (format == QLatin1String("Unformated or Blank Media"))
        disc.empty = diskStatus.contains(QLatin1String("empty"));
    else
        disc.empty = format == QLatin1String("No Media Present or Unknown Capacity");
    disc.canBurnEx = ImDiscInfo::DiscTypeIsCanBurnType(disc.discType);
    disc.writeAndErase = IsRewritableDiscType(disc.discType);
    // A disc that cannot take a burn reports no capability, yet dataSize keeps the size that was
    // read. This needs empty, canBurnEx and writeAndErase to be settled first.
    if (!disc.canBurnEx || (!disc.empty && !disc.writeAndErase))
        disc.capability = 0;
    if (disc.discType == 26 || disc.discType == 67)
        disc.newDisc = diskStatus == QLatin1String("empty") ? 1 : 0;
    const QVector<int> singleLayerDvd = {16, 17, 18, 19, 20, 26, 27};
    // The cap equals 2297888 sectors of 2048 bytes. A capability zeroed above never exceeds it, so
    // dataSize is then left uncapped.
    if (singleLayerDvd.contains(disc.discType) && disc.capability > 4706074624LL)
        disc.capability = disc.dataSize = 4706074624LL;
    disc.result = 1;
    return disc;
}

BurnRead readBurnOutput(const QString& output)
{
    using quib::contracts::BurnMarker;
    BurnRead read;
    // order records how the different markers interleave, which the separate vectors and flags
    // cannot show.
    for (const QString& line : completeLines(output)) {
        const std::optional<quib::contracts::BurnLineMatch> match =
            quib::contracts::matchBurnLine(line);
        if (!match)
            continue;
        switch (match->marker) {
        case BurnMarker::WrittenSize:
            read.writtenSizes.append(match->number);
            read.order.append(QStringLiteral("size"));
            break;
        case BurnMarker::Fixating:
            read.fixating = true;
            read.order.append(QStringLiteral("fixating"));
            break;
        case BurnMarker::FixatingTime:
            read.fixatingTime = true;
            read.order.append(QStringLiteral("fixatingtime"));
            break;
        case BurnMarker::CannotOpenSession:
        case BurnMarker::CannotOpenTrack:
        case BurnMarker::DiskTypeError:
            read.errorCode = 3;
            read.order.append(QStringLiteral("error"));
            // Returning at once means that nothing after the first error line is recorded, not
            // even a finish marker.
            return read;
        case BurnMarker::WriteError:
            read.errorCode = 4;
            read.order.append(QStringLiteral("error"));
            return read;
        case BurnMarker::OpenTrack:
            read.tracks.append(match->number);
            read.order.append(QStringLiteral("track"));
            break;
        case BurnMarker::BurnFinished:
            read.finished = true;
            read.order.append(QStringLiteral("finished"));
            break;
        // These markers are recognised but leave no trace, not even a word in order.
        case BurnMarker::DriveSpeed:
        case BurnMarker::DriveBusy:
        case BurnMarker::NoDisc:
            break;
        }
    }
    return read;
}

} // namespace quibtest
