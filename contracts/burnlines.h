#ifndef QUIB_CONTRACTS_BURNLINES_H
#define QUIB_CONTRACTS_BURNLINES_H

// The burning tool's marker lines: what it prints on standard output while it burns and in its
// drive reports, and what it reads on standard input during a burn. The tool prints every
// such line through the writers here and the library reads them through the readers here.
// Markers are searched case-sensitively anywhere in an output line; numbers are decimal and a
// text that is not a number reads as 0.

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

namespace quib::contracts {

// Markers of the tool's standard output.
enum class BurnMarker {
    WrittenSize,        // "xxxnowwritedisosize: 1048576": bytes written so far, all tracks
    DriveSpeed,         // "xxxDrive current speed: 16": the drive's current write speed
    Fixating,           // "Fixating...": all data is written, the disc is being closed
    FixatingTime,       // "Fixating time:   12.345s"
    CannotOpenSession,  // "xxxCannot open new session.": the disc cannot be written this way
    CannotOpenTrack,    // "xxxCannot open next track.": the burn does not fit the disc
    DiskTypeError,      // "Cannot get disk type.": no disc, an open tray, an unknown medium
    WriteError,         // "xxxA write error occured.": writing failed after it began
    OpenTrack,          // "xxxOpentrack 1": track 1 (the first) begins
    BurnFinished,       // "xxxBurnFinished": the burn went well; the tool awaits the answer
    DriveBusy,          // "xxxDrive busy: dev=1,0,0": another program holds the drive
    NoDisc,             // "xxxNo disc(-minfo).": the media report of an empty drive
};

// What follows a marker in its line.
enum class MarkerValue { None, Number, Text };

struct BurnMarkerRule {
    BurnMarker marker;
    const char* text;  // the marker, letter for letter
    MarkerValue value;
};

// The markers of a burn's output in the order a reader tests them: the first rule whose text
// occurs in a line classifies it. NoDisc belongs to the media report only and is not listed.
extern const BurnMarkerRule kBurnLineRules[11];

// The text of `marker`.
const char* burnMarkerText(BurnMarker marker);

// ---- writers (each line with its "\n") -----------------------------------------------------

QString writtenSizeLine(qint64 bytes);             // "xxxnowwritedisosize: 4700000000\n"
QString driveSpeedLine(const QString& speed);      // "xxxDrive current speed: 16\n"
QString fixatingTimeLine(qint64 milliseconds);     // "Fixating time:   12.345s\n"
QString openTrackLine(int number);                 // "xxxOpentrack 2\n"
QString driveBusyLine(const QString& address);     // "xxxDrive busy: dev=1,0,0\n" ("B,T,L")
// The line of a marker that carries no value: Fixating, CannotOpenSession, CannotOpenTrack,
// DiskTypeError, WriteError, BurnFinished, NoDisc.
QString markerLine(BurnMarker marker);

// ---- readers -------------------------------------------------------------------------------

// The text after the first occurrence of `marker` in `line`, trimmed; null when the marker
// does not occur.
QString textAfterMarker(const QString& line, BurnMarker marker);

struct BurnLineMatch {
    BurnMarker marker = BurnMarker::WrittenSize;
    qint64 number = 0;  // the number after a Number marker
    QString text;       // the text after a Text marker
};

// The first rule of kBurnLineRules that `line` matches, with its value; nothing for a line
// without any of their markers.
std::optional<BurnLineMatch> matchBurnLine(const QString& line);

// The device address of a busy line that is exactly "xxxDrive busy: dev=B,T,L" (blanks after
// it allowed); nothing for every other line.
struct BusyDeviceAddress {
    QString bus;
    QString target;
    QString lun;
};
std::optional<BusyDeviceAddress> parseDriveBusyLine(const QString& line);

// ---- a read of the disc (cdrecord -readdata) -----------------------------------------------

// Markers of the tool's standard output while it reads the data track of a disc.
enum class ReadMarker {
    ReadSize,        // "xxxReadSize: 1048576": bytes the read delivers, before the first one
    ReadBytes,       // "xxxnowreaddisosize: 65536": bytes read so far
    ReadRetry,       // "xxxRead retry at sector 17": a sector failed and is read again
    ReadError,       // "xxxRead error at sector 17": the sector stayed unreadable; the read failed
    CompareDiffers,  // "xxxCompare differs at sector 17": the first sector unlike the compared file
    NothingToRead,   // "xxxNo data to read.": the disc is blank or holds no data track
    ReadFinished,    // "xxxReadFinished": every byte was read (and compared)
    ReadChecksum,    // "xxxReadChecksum: 9f86...": SHA-256 (hex) of the bytes read (-checksum)
    ImageChecksum,   // "xxxImageChecksum: 9f86...": SHA-256 (hex) of the shared image a burn
                     // wrote (-checksum), before "xxxBurnFinished"
};

struct ReadMarkerRule {
    ReadMarker marker;
    const char* text;
    MarkerValue value;
};

// The markers of a read's output in the order a reader tests them. A read also prints the
// burn's DiskTypeError line when there is no disc and its DriveBusy line for a held drive.
extern const ReadMarkerRule kReadLineRules[9];

const char* readMarkerText(ReadMarker marker);

// The line of `marker`: with `number` for the Number markers, without a value for the others.
QString readLine(ReadMarker marker, qint64 number = 0);
// The line of a Text marker (the checksums) with `text`.
QString readTextLine(ReadMarker marker, const QString& text);

struct ReadLineMatch {
    ReadMarker marker = ReadMarker::ReadSize;
    qint64 number = 0;
    QString text;  // after a Text marker, trimmed
};

// The first rule of kReadLineRules that `line` matches, with its number or text.
std::optional<ReadLineMatch> matchReadLine(const QString& line);

// ---- standard input during a burn ------------------------------------------------------------

enum class ControlMarker {
    UserStop,     // "xxxUser Stop": stop the burn
    HasFinished,  // "xxxHasFinished": the answer to "xxxBurnFinished"
};

const char* controlMarkerText(ControlMarker marker);

// The line the library sends: the marker and "\n".
QByteArray controlLine(ControlMarker marker);

// One line the tool reads (with or without its line break; blanks and a carriage return around
// it are ignored); nothing for a line that is not exactly a control marker.
std::optional<ControlMarker> classifyControlLine(const QByteArray& line);

} // namespace quib::contracts

#endif
