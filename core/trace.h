#ifndef QUIB_CORE_TRACE_H
#define QUIB_CORE_TRACE_H

// The trace (always on) and the run log (switched on by test.ini), plus test.ini itself.
// Both logs live in the temporary directory, rotate into a second generation at a size limit,
// and never fail the operation that writes them. Every function here may be called from any
// thread; one lock per log file keeps lines whole and rotation race-free.

#include "platform/platform.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QString>
#include <QtCore/QVariant>

#if defined(__GNUC__)
#  define QUIB_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#  define QUIB_PRINTF_FORMAT(fmt, args)
#endif

// The library's debug lines, for its developers: the category "quibburnercdr", whose debug
// messages are off by default and shown on standard error (by Qt's message handler, never on
// standard output) with QT_LOGGING_RULES="quibburnercdr.debug=true".
const QLoggingCategory& lcQuibDebug();

// Size at or above which a log file becomes its second generation (".2.log").
constexpr qint64 kTraceRotateBytes = 8192;
constexpr qint64 kRunLogRotateBytes = 102400;

// Full path of the library's own file; null when the loader cannot tell.
QString GetModuleFilePath();

// Path of the first-generation trace file: the temporary directory followed by the library's
// file name (from its last separator) and ".1.log". Empty when either is unknown.
QString TraceFilePath();

// Path of the first-generation run-log file, "burnlogtest.1.log" in the temporary directory.
QString RunLogFilePath();

// The user's own name for a log whose name `path` ("name.1.log") is taken by something that is
// not a regular file of this user (another user's file, a link, a named pipe, a folder): in the
// same folder, "name-UID.1.log". The log then writes there, and says so in the first line.
QString LogFallbackPath(const QString& path);

// Formats printf-style into 1024 bytes (text cut at 1023 bytes) and appends it as one line to
// the trace file. Always returns true.
bool WriteTrace(const char* format, ...) QUIB_PRINTF_FORMAT(1, 2);

// One trace point: a location line "file(line): in function : time errorcode" and then the
// message line. `errorCode` must be taken before anything else runs (QUIB_TRACE does that);
// `function` may be a compiler signature (Q_FUNC_INFO), of which the qualified name is kept.
bool TracePoint(quint32 errorCode, const char* file, int line,
                                 const char* function, const char* format, ...)
    QUIB_PRINTF_FORMAT(5, 6);

// "Class::function" out of a compiler signature such as "static int Class::function(QString)".
QString QualifiedFunctionName(const char* signature);

// Writes a trace point in the enclosing function: QUIB_TRACE("open failed:%s", name).
#define QUIB_TRACE(...)                                                                    \
    do {                                                                                   \
        const quint32 quibTraceError_ = ::quib::platform::lastSystemError();               \
        ::TracePoint(quibTraceError_, __FILE__, __LINE__, Q_FUNC_INFO, __VA_ARGS__);       \
    } while (0)

// The same, naming the function explicitly (for code whose signature would mislead).
#define QUIB_TRACE_IN(functionName, ...)                                                   \
    do {                                                                                   \
        const quint32 quibTraceError_ = ::quib::platform::lastSystemError();               \
        ::TracePoint(quibTraceError_, __FILE__, __LINE__, functionName, __VA_ARGS__);      \
    } while (0)

// When test.ini switches the run log on ([global] log non-zero), formats printf-style into
// 1023 bytes (text cut at 1022 bytes) and writes it through BurnCDRUtils::LogLine.
// Always returns true.
bool LogFormat(const char* format, ...) QUIB_PRINTF_FORMAT(1, 2);

// Reads `key` of `group` from test.ini in the application's directory, at each call; the
// default when the file or the key is missing.
QVariant ReadTestIniValue(const QString& group, const QString& key,
                                           const QVariant& defaultValue);

class BurnCDRUtils
{
public:
    // Appends "dd.MM.yyyy hh:mm:ss.zzz : text" to the run log, whatever test.ini says.
    // Always returns true.
    static bool LogLine(const QString& text);
};

#endif
