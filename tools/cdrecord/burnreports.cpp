#include "tools/cdrecord/burnreports.h"

#include "contracts/burnlines.h"

namespace quib::cdrecord {

using contracts::BurnMarker;

QString writtenSizeLine(qint64 bytes)
{
    return contracts::writtenSizeLine(bytes);
}

QString openTrackLine(int number)
{
    return contracts::openTrackLine(number);
}

QString fixatingLine()
{
    return contracts::markerLine(BurnMarker::Fixating);
}

QString fixatingTimeLine(qint64 milliseconds)
{
    return contracts::fixatingTimeLine(milliseconds);
}

QString burnFinishedLine()
{
    return contracts::markerLine(BurnMarker::BurnFinished);
}

QString failureLine(BurnFailure failure)
{
    BurnMarker marker = BurnMarker::WriteError;
    switch (failure) {
    case BurnFailure::NoDisc:
        marker = BurnMarker::DiskTypeError;
        break;
    case BurnFailure::CannotOpenSession:
        marker = BurnMarker::CannotOpenSession;
        break;
    case BurnFailure::CannotOpenTrack:
        marker = BurnMarker::CannotOpenTrack;
        break;
    case BurnFailure::WriteError:
        marker = BurnMarker::WriteError;
        break;
    }
    return contracts::markerLine(marker);
}

ControlLine classifyControlLine(const QByteArray& line)
{
    const std::optional<contracts::ControlMarker> marker = contracts::classifyControlLine(line);
    if (!marker)
        return ControlLine::Other;
    return *marker == contracts::ControlMarker::UserStop ? ControlLine::UserStop
                                                         : ControlLine::HasFinished;
}

} // namespace quib::cdrecord
