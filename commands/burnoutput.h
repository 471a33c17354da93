#ifndef QUIB_COMMANDS_BURNOUTPUT_H
#define QUIB_COMMANDS_BURNOUTPUT_H

// The burning tool's output while it burns: the text of a chunk, its lines, and the markers
// that classify them. The markers are part of the tool's contract letter for letter; every one
// is searched case-sensitively anywhere in the line.

#include <quibburnercdr/quibglobal.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>

// Tests of one line. The value, where there is one, is the text after the first occurrence of
// the marker, trimmed; numbers are decimal and a text that is not one reads as 0. Outputs are
// written only on a match.
QUIB_TEST_EXPORT bool IsWrittenSizeLine(const QString& line, qint64* bytes);   // "xxxnowwritedisosize:"
QUIB_TEST_EXPORT bool IsDriveSpeedLine(const QString& line, QString* speed);   // "xxxDrive current speed: "
QUIB_TEST_EXPORT bool IsFixatingLine(const QString& line);                     // "Fixating..."
QUIB_TEST_EXPORT bool IsFixatingTimeLine(const QString& line);                 // "Fixating time:"
QUIB_TEST_EXPORT bool IsCannotOpenLine(const QString& line);    // "xxxCannot open new session." or "xxxCannot open next track."
QUIB_TEST_EXPORT bool IsDiskTypeErrorLine(const QString& line);                // "Cannot get disk type."
QUIB_TEST_EXPORT bool IsWriteErrorLine(const QString& line);                   // "xxxA write error occured."
QUIB_TEST_EXPORT bool IsOpenTrackLine(const QString& line, qint64* track);     // "xxxOpentrack "
QUIB_TEST_EXPORT bool IsBurnFinishedLine(const QString& line);                 // "xxxBurnFinished"
// The drive is in use by another program; the tool touched nothing.
QUIB_TEST_EXPORT bool IsDriveBusyLine(const QString& line);                    // "xxxDrive busy:"

// What a line is, by the first of the tests above (in that order) that matches.
enum class BurnLineKind {
    Other,
    WrittenSize,
    DriveSpeed,
    Fixating,
    FixatingTime,
    CannotOpen,
    DiskTypeError,
    WriteError,
    OpenTrack,
    BurnFinished,
    DriveBusy,
};

struct BurnLine {
    BurnLineKind kind = BurnLineKind::Other;
    qint64 number = 0;   // bytes written (WrittenSize) or track number (OpenTrack)
    QString text;        // the speed (DriveSpeed)
};

QUIB_TEST_EXPORT BurnLine ClassifyBurnLine(const QString& line);

// The text of a chunk of output bytes: 8-bit text up to the first zero byte, "\r\n" and then
// every remaining "\r" turned into "\n" (a progress line rewritten in place becomes a line).
QUIB_TEST_EXPORT QString BurnOutputText(const QByteArray& bytes);

// Cuts output text into lines across chunks: an incomplete last line is kept and completed by
// the next chunk, so a marker split between two reads is still seen whole.
class QUIB_TEST_EXPORT BurnOutputLines
{
public:
    void Append(const QString& text) { m_pending += text; }
    // Takes the next complete line (without its "\n"); false when none is complete.
    bool TakeLine(QString* line);
    // The incomplete rest, removed (the last line of a tool that has ended).
    QString TakeRest();
    void Clear() { m_pending.clear(); }

private:
    QString m_pending;
};

#endif
