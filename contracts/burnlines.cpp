#include "contracts/burnlines.h"

#include <QtCore/QRegularExpression>

namespace quib::contracts {

const BurnMarkerRule kBurnLineRules[11] = {
    {BurnMarker::WrittenSize, "xxxnowwritedisosize:", MarkerValue::Number},
    {BurnMarker::DriveSpeed, "xxxDrive current speed: ", MarkerValue::Text},
    {BurnMarker::Fixating, "Fixating...", MarkerValue::None},
    {BurnMarker::FixatingTime, "Fixating time:", MarkerValue::None},
    {BurnMarker::CannotOpenSession, "xxxCannot open new session.", MarkerValue::None},
    {BurnMarker::CannotOpenTrack, "xxxCannot open next track.", MarkerValue::None},
    {BurnMarker::DiskTypeError, "Cannot get disk type.", MarkerValue::None},
    {BurnMarker::WriteError, "xxxA write error occured.", MarkerValue::None},
    {BurnMarker::OpenTrack, "xxxOpentrack ", MarkerValue::Number},
    {BurnMarker::BurnFinished, "xxxBurnFinished", MarkerValue::None},
    {BurnMarker::DriveBusy, "xxxDrive busy:", MarkerValue::None},
};

namespace {

const char kNoDisc[] = "xxxNo disc(-minfo).";
const char kUserStop[] = "xxxUser Stop";
const char kHasFinished[] = "xxxHasFinished";

QLatin1String marker(BurnMarker which)
{
    return QLatin1String(burnMarkerText(which));
}

} // namespace

const char* burnMarkerText(BurnMarker marker)
{
    if (marker == BurnMarker::NoDisc)
        return kNoDisc;
    for (const BurnMarkerRule& rule : kBurnLineRules) {
        if (rule.marker == marker)
            return rule.text;
    }
    return "";
}

QString writtenSizeLine(qint64 bytes)
{
    return marker(BurnMarker::WrittenSize) + QLatin1Char(' ') + QString::number(bytes)
           + QLatin1Char('\n');
}

QString driveSpeedLine(const QString& speed)
{
    return marker(BurnMarker::DriveSpeed) + speed + QLatin1Char('\n');
}

QString fixatingTimeLine(qint64 milliseconds)
{
    return QString::asprintf("%s %4lld.%03llds\n", burnMarkerText(BurnMarker::FixatingTime),
                             static_cast<long long>(milliseconds / 1000),
                             static_cast<long long>(milliseconds % 1000));
}

QString openTrackLine(int number)
{
    return marker(BurnMarker::OpenTrack) + QString::number(number) + QLatin1Char('\n');
}

QString driveBusyLine(const QString& address)
{
    return marker(BurnMarker::DriveBusy) + QLatin1String(" dev=") + address + QLatin1Char('\n');
}

QString markerLine(BurnMarker which)
{
    return marker(which) + QLatin1Char('\n');
}

QString textAfterMarker(const QString& line, BurnMarker which)
{
    const QLatin1String text = marker(which);
    const int at = line.indexOf(text);
    if (at < 0)
        return QString();
    return line.mid(at + text.size()).trimmed();
}

std::optional<BurnLineMatch> matchBurnLine(const QString& line)
{
    for (const BurnMarkerRule& rule : kBurnLineRules) {
        BurnLineMatch match;
        match.marker = rule.marker;
        if (rule.value == MarkerValue::None) {
            if (!line.contains(QLatin1String(rule.text)))
                continue;
        } else {
            const QString value = textAfterMarker(line, rule.marker);
            if (value.isNull())
                continue;
            if (rule.value == MarkerValue::Number)
                match.number = value.toLongLong();
            else
                match.text = value;
        }
        return match;
    }
    return std::nullopt;
}

std::optional<BusyDeviceAddress> parseDriveBusyLine(const QString& line)
{
    static const QRegularExpression pattern(
        QStringLiteral("^") + QRegularExpression::escape(marker(BurnMarker::DriveBusy))
        + QStringLiteral(" dev=([0-9]{1,9}),([0-9]{1,9}),([0-9]{1,9})\\s*$"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return BusyDeviceAddress{match.captured(1), match.captured(2), match.captured(3)};
}

const ReadMarkerRule kReadLineRules[9] = {
    {ReadMarker::ReadSize, "xxxReadSize:", MarkerValue::Number},
    {ReadMarker::ReadBytes, "xxxnowreaddisosize:", MarkerValue::Number},
    {ReadMarker::ReadRetry, "xxxRead retry at sector ", MarkerValue::Number},
    {ReadMarker::ReadError, "xxxRead error at sector ", MarkerValue::Number},
    {ReadMarker::CompareDiffers, "xxxCompare differs at sector ", MarkerValue::Number},
    {ReadMarker::NothingToRead, "xxxNo data to read.", MarkerValue::None},
    {ReadMarker::ReadFinished, "xxxReadFinished", MarkerValue::None},
    {ReadMarker::ReadChecksum, "xxxReadChecksum: ", MarkerValue::Text},
    {ReadMarker::ImageChecksum, "xxxImageChecksum: ", MarkerValue::Text},
};

const char* readMarkerText(ReadMarker marker)
{
    for (const ReadMarkerRule& rule : kReadLineRules) {
        if (rule.marker == marker)
            return rule.text;
    }
    return "";
}

QString readLine(ReadMarker which, qint64 number)
{
    for (const ReadMarkerRule& rule : kReadLineRules) {
        if (rule.marker != which)
            continue;
        QString line = QLatin1String(rule.text);
        if (rule.value == MarkerValue::Number) {
            if (!line.endsWith(QLatin1Char(' ')))
                line += QLatin1Char(' ');
            line += QString::number(number);
        }
        return line + QLatin1Char('\n');
    }
    return QString();
}

QString readTextLine(ReadMarker which, const QString& text)
{
    return QLatin1String(readMarkerText(which)) + text + QLatin1Char('\n');
}

std::optional<ReadLineMatch> matchReadLine(const QString& line)
{
    for (const ReadMarkerRule& rule : kReadLineRules) {
        const QLatin1String text(rule.text);
        const int at = line.indexOf(text);
        if (at < 0)
            continue;
        ReadLineMatch match;
        match.marker = rule.marker;
        const QString value = line.mid(at + text.size()).trimmed();
        if (rule.value == MarkerValue::Number)
            match.number = value.toLongLong();
        else if (rule.value == MarkerValue::Text)
            match.text = value;
        return match;
    }
    return std::nullopt;
}

const char* controlMarkerText(ControlMarker marker)
{
    return marker == ControlMarker::UserStop ? kUserStop : kHasFinished;
}

QByteArray controlLine(ControlMarker marker)
{
    return QByteArray(controlMarkerText(marker)) + '\n';
}

std::optional<ControlMarker> classifyControlLine(const QByteArray& line)
{
    const QByteArray text = line.trimmed();
    if (text == kUserStop)
        return ControlMarker::UserStop;
    if (text == kHasFinished)
        return ControlMarker::HasFinished;
    return std::nullopt;
}

} // namespace quib::contracts
