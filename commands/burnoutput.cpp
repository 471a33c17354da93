/*
 * Turns the burning tool's raw output into classified lines. BurnOutputText converts a chunk of
 * bytes to text with uniform line ends, BurnOutputLines joins the chunks and hands out whole
 * lines, and ClassifyBurnLine or the single tests tell what a line means. Only BurnOutputLines
 * keeps state between calls.
 */
#include "commands/burnoutput.h"

#include "contracts/burnlines.h"

using quib::contracts::BurnMarker;
using quib::contracts::textAfterMarker;

namespace {

// A null text means the marker is absent, while an empty one still counts as a match and reads as
// 0. `value` may be null when only the match matters.
bool numberAfter(const QString& line, BurnMarker marker, qint64* value)
{
    const QString text = textAfterMarker(line, marker);
    if (text.isNull())
        return false;
    if (value)
        *value = text.toLongLong();  // 0 for a text that is not a number
    return true;
}

bool hasMarker(const QString& line, BurnMarker marker)
{
    return line.contains(QLatin1String(quib::contracts::burnMarkerText(marker)));
}

} // namespace

bool IsWrittenSizeLine(const QString& line, qint64* bytes)
{
    return numberAfter(line, BurnMarker::WrittenSize, bytes);
}

bool IsDriveSpeedLine(const QString& line, QString* speed)
{
    const QString text = textAfterMarker(line, BurnMarker::DriveSpeed);
    if (text.isNull())
        return false;
    if (speed)
        *speed = text;
    return true;
}

bool IsFixatingLine(const QString& line)
{
    return hasMarker(line, BurnMarker::Fixating);
}

bool IsFixatingTimeLine(const QString& line)
{
    return hasMarker(line, BurnMarker::FixatingTime);
}

bool IsCannotOpenLine(const QString& line)
{
    return hasMarker(line, BurnMarker::CannotOpenSession)
           || hasMarker(line, BurnMarker::CannotOpenTrack);
}

bool IsDiskTypeErrorLine(const QString& line)
{
    return hasMarker(line, BurnMarker::DiskTypeError);
}

bool IsWriteErrorLine(const QString& line)
{
    return hasMarker(line, BurnMarker::WriteError);
}

bool IsOpenTrackLine(const QString& line, qint64* track)
{
    return numberAfter(line, BurnMarker::OpenTrack, track);
}

bool IsBurnFinishedLine(const QString& line)
{
    return hasMarker(line, BurnMarker::BurnFinished);
}

bool IsDriveBusyLine(const QString& line)
{
    return hasMarker(line, BurnMarker::DriveBusy);
}

// One lookup decides the line, so a line with several markers gets a single kind. Without a match
// the result keeps its defaults: Other, 0 and an empty text.
BurnLine ClassifyBurnLine(const QString& line)
{
    BurnLine result;
    const std::optional<quib::contracts::BurnLineMatch> match = quib::contracts::matchBurnLine(line);
    if (!match)
        return result;
    result.number = match->number;
    result.text = match->text;
    switch (match->marker) {
    case BurnMarker::WrittenSize:
        result.kind = BurnLineKind::WrittenSize;
        break;
    case BurnMarker::DriveSpeed:
        result.kind = BurnLineKind::DriveSpeed;
        break;
    case BurnMarker::Fixating:
        result.kind = BurnLineKind::Fixating;
        break;
    case BurnMarker::FixatingTime:
        result.kind = BurnLineKind::FixatingTime;
        break;
    // Both markers share one kind, just as IsCannotOpenLine accepts either.
    case BurnMarker::CannotOpenSession:
    case BurnMarker::CannotOpenTrack:
        result.kind = BurnLineKind::CannotOpen;
        break;
    case BurnMarker::DiskTypeError:
        result.kind = BurnLineKind::DiskTypeError;
        break;
    case BurnMarker::WriteError:
        result.kind = BurnLineKind::WriteError;
        break;
    case BurnMarker::OpenTrack:
        result.kind = BurnLineKind::OpenTrack;
        break;
    case BurnMarker::BurnFinished:
        result.kind = BurnLineKind::BurnFinished;
        break;
    case BurnMarker::DriveBusy:
        result.kind = BurnLineKind::DriveBusy;
        break;
    // BurnLineKind has no value for this marker, so the kind stays Other although number and text
    // were copied.
    case BurnMarker::NoDisc:
        break;
    }
    return result;
}

QString BurnOutputText(const QByteArray& bytes)
{
    const int zero = bytes.indexOf('\0');
    QString text = QString::fromLocal8Bit(zero < 0 ? bytes : bytes.left(zero));
    // The pairs must go first, or each "\r\n" would end as two line ends with an empty line
    // between them. "10%\r20%\r\n" becomes "10%\n20%\n".
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Meant to be called until it returns false: after "ab\ncd" the first call gives "ab", the second
// fails and "cd" waits for the next chunk. `line` is untouched on failure.
bool BurnOutputLines::TakeLine(QString* line)
{
    const int end = m_pending.indexOf(QLatin1Char('\n'));
    if (end < 0)
        return false;
    *line = m_pending.left(end);
    // The line end goes too; otherwise the next call would find it at once and return an empty
    // line.
    m_pending.remove(0, end + 1);
    return true;
}

QString BurnOutputLines::TakeRest()
{
    QString rest;
    // Swapping with an empty string hands over the rest and clears the buffer in one step, so a
    // second call returns an empty text.
    rest.swap(m_pending);
    return rest;
}
