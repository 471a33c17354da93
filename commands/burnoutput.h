#ifndef QUIB_COMMANDS_BURNOUTPUT_H
#define QUIB_COMMANDS_BURNOUTPUT_H

// The burning tool's output while it burns: the text of a chunk, its lines, and what each line
// is. The markers and their order are the contract's (contracts/burnlines.h); every one is
// searched case-sensitively anywhere in the line.

#include <quibburnercdr/quibglobal.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>

// Tests of one line. The value, where there is one, is the text after the first occurrence of
// the marker, trimmed; numbers are decimal and a text that is not one reads as 0. Outputs are
// written only on a match.
bool IsWrittenSizeLine(const QString& line, qint64* bytes);   // "xxxnowwritedisosize:"
bool IsDriveSpeedLine(const QString& line, QString* speed);   // "xxxDrive current speed: "
bool IsFixatingLine(const QString& line);                     // "Fixating..."
bool IsFixatingTimeLine(const QString& line);                 // "Fixating time:"
bool IsCannotOpenLine(const QString& line);    // "xxxCannot open new session." or "xxxCannot open next track."
bool IsDiskTypeErrorLine(const QString& line);                // "Cannot get disk type."
bool IsWriteErrorLine(const QString& line);                   // "xxxA write error occured."
bool IsOpenTrackLine(const QString& line, qint64* track);     // "xxxOpentrack "
bool IsBurnFinishedLine(const QString& line);                 // "xxxBurnFinished"
// The drive is in use by another program; the tool touched nothing.
bool IsDriveBusyLine(const QString& line);                    // "xxxDrive busy:"

// What a line is, by the first of the tests above (in that order) that matches: the order of
// the contract's rules.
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

BurnLine ClassifyBurnLine(const QString& line);

// The text of a chunk of output bytes: 8-bit text up to the first zero byte, "\r\n" and then
// every remaining "\r" turned into "\n" (a progress line rewritten in place becomes a line).
QString BurnOutputText(const QByteArray& bytes);

// Cuts output text into lines across chunks: an incomplete last line is kept and completed by
// the next chunk, so a marker split between two reads is still seen whole.
class BurnOutputLines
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
