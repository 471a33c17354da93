#include "commands/burnoutput.h"

namespace {

const QString kWrittenSize = QStringLiteral("xxxnowwritedisosize:");
const QString kDriveSpeed = QStringLiteral("xxxDrive current speed: ");
const QString kFixating = QStringLiteral("Fixating...");
const QString kFixatingTime = QStringLiteral("Fixating time:");
const QString kCannotOpenSession = QStringLiteral("xxxCannot open new session.");
const QString kCannotOpenTrack = QStringLiteral("xxxCannot open next track.");
const QString kDiskType = QStringLiteral("Cannot get disk type.");
const QString kWriteError = QStringLiteral("xxxA write error occured.");
const QString kOpenTrack = QStringLiteral("xxxOpentrack ");
const QString kBurnFinished = QStringLiteral("xxxBurnFinished");
const QString kDriveBusy = QStringLiteral("xxxDrive busy:");

// The text after the first `marker`, trimmed; null when the marker is missing.
QString valueAfter(const QString& line, const QString& marker)
{
    const int at = line.indexOf(marker);
    if (at < 0)
        return QString();
    return line.mid(at + marker.size()).trimmed();
}

bool numberAfter(const QString& line, const QString& marker, qint64* value)
{
    const QString text = valueAfter(line, marker);
    if (text.isNull())
        return false;
    if (value)
        *value = text.toLongLong();  // 0 for a text that is not a number
    return true;
}

} // namespace

bool IsWrittenSizeLine(const QString& line, qint64* bytes)
{
    return numberAfter(line, kWrittenSize, bytes);
}

bool IsDriveSpeedLine(const QString& line, QString* speed)
{
    const QString text = valueAfter(line, kDriveSpeed);
    if (text.isNull())
        return false;
    if (speed)
        *speed = text;
    return true;
}

bool IsFixatingLine(const QString& line)
{
    return line.contains(kFixating);
}

bool IsFixatingTimeLine(const QString& line)
{
    return line.contains(kFixatingTime);
}

bool IsCannotOpenLine(const QString& line)
{
    return line.contains(kCannotOpenSession) || line.contains(kCannotOpenTrack);
}

bool IsDiskTypeErrorLine(const QString& line)
{
    return line.contains(kDiskType);
}

bool IsWriteErrorLine(const QString& line)
{
    return line.contains(kWriteError);
}

bool IsOpenTrackLine(const QString& line, qint64* track)
{
    return numberAfter(line, kOpenTrack, track);
}

bool IsBurnFinishedLine(const QString& line)
{
    return line.contains(kBurnFinished);
}

bool IsDriveBusyLine(const QString& line)
{
    return line.contains(kDriveBusy);
}

BurnLine ClassifyBurnLine(const QString& line)
{
    BurnLine result;
    if (IsWrittenSizeLine(line, &result.number))
        result.kind = BurnLineKind::WrittenSize;
    else if (IsDriveSpeedLine(line, &result.text))
        result.kind = BurnLineKind::DriveSpeed;
    else if (IsFixatingLine(line))
        result.kind = BurnLineKind::Fixating;
    else if (IsFixatingTimeLine(line))
        result.kind = BurnLineKind::FixatingTime;
    else if (IsCannotOpenLine(line))
        result.kind = BurnLineKind::CannotOpen;
    else if (IsDiskTypeErrorLine(line))
        result.kind = BurnLineKind::DiskTypeError;
    else if (IsWriteErrorLine(line))
        result.kind = BurnLineKind::WriteError;
    else if (IsOpenTrackLine(line, &result.number))
        result.kind = BurnLineKind::OpenTrack;
    else if (IsBurnFinishedLine(line))
        result.kind = BurnLineKind::BurnFinished;
    else if (IsDriveBusyLine(line))
        result.kind = BurnLineKind::DriveBusy;
    return result;
}

QString BurnOutputText(const QByteArray& bytes)
{
    const int zero = bytes.indexOf('\0');
    QString text = QString::fromLocal8Bit(zero < 0 ? bytes : bytes.left(zero));
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

bool BurnOutputLines::TakeLine(QString* line)
{
    const int end = m_pending.indexOf(QLatin1Char('\n'));
    if (end < 0)
        return false;
    *line = m_pending.left(end);
    m_pending.remove(0, end + 1);
    return true;
}

QString BurnOutputLines::TakeRest()
{
    QString rest;
    rest.swap(m_pending);
    return rest;
}
