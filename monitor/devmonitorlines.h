#ifndef QUIB_MONITOR_DEVMONITORLINES_H
#define QUIB_MONITOR_DEVMONITORLINES_H

// The output of the device-change tool: text lines, each of which that contains "arrive " or
// "remove " reports one event for the device text after the marker. Pure functions, no
// process.

#include <quibburnercdr/quibglobal.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QStringView>

#include <optional>

namespace quib::monitor {

// Markers of an event line, each with its trailing blank.
inline constexpr char kArriveMarker[] = "arrive ";
inline constexpr char kRemoveMarker[] = "remove ";

struct DeviceEvent {
    QString device;   // the text after the marker, trimmed, uninterpreted
    bool arrive;      // true for "arrive ", false for "remove "
};

// Takes `chunk` as 8-bit text (local encoding) up to its first zero byte, turns "\r\n" and
// then every remaining "\r" into "\n", and appends it to `buffer`. Cuts every complete line
// off the front of `buffer` and returns the non-empty ones in order; an unterminated last
// piece stays in `buffer` until its line break arrives.
QStringList takeToolLines(QString* buffer, const QByteArray& chunk);

// The event of one line: "arrive " anywhere in the line wins over "remove "; the device text
// is the rest of the line after the first occurrence of the marker, trimmed (it may be empty).
// Nothing for a line with neither marker. Markers are case-sensitive.
std::optional<DeviceEvent> parseToolLine(QStringView line);

// The name written to the trace for a QProcess::ProcessError value; "Undefined" for a value
// outside the enumeration.
const char* processErrorName(int error);

} // namespace quib::monitor

#endif
