#ifndef QUIB_TOOLS_CDRECORD_BURNREPORTS_H
#define QUIB_TOOLS_CDRECORD_BURNREPORTS_H

// The lines of a burn as pure functions: what the tool prints on standard output while it
// writes a disc, and how it reads the lines that arrive on its standard input. The markers
// and the lines' layout are the contract's (contracts/burnlines.h), which the library reads
// them with.

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace quib::cdrecord {

// "xxxnowwritedisosize: 1048576\n": bytes written so far, all tracks together.
QString writtenSizeLine(qint64 bytes);
// "xxxOpentrack 1\n": track `number` (1 first) begins.
QString openTrackLine(int number);
// "Fixating...\n": all data is written, the disc is being closed.
QString fixatingLine();
// "Fixating time:    0.125s\n".
QString fixatingTimeLine(qint64 milliseconds);
// "xxxBurnFinished\n": the burn went well; the tool now waits for the acknowledgement.
QString burnFinishedLine();

// Why a burn failed, as far as the error markers tell it apart.
enum class BurnFailure {
    NoDisc,             // no disc, an open tray, a medium of unknown type
    CannotOpenSession,  // the disc cannot be written this way: not blank, not writable,
                        // needs formatting, wrong family, or the drive refuses a session
    CannotOpenTrack,    // the burn does not fit the disc
    WriteError,         // writing failed after it began
};

// The marker line of a failure, with its line break.
QString failureLine(BurnFailure failure);

enum class ControlLine { Other, UserStop, HasFinished };

// One line of standard input (without or with its line break; blanks and a carriage return
// around it are ignored).
ControlLine classifyControlLine(const QByteArray& line);

} // namespace quib::cdrecord

#endif
