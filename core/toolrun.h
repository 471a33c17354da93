#ifndef QUIB_CORE_TOOLRUN_H
#define QUIB_CORE_TOOLRUN_H

// One run of an external tool on a QProcess, the way every tool of the library is run: by
// absolute path with an argument list (no shell, no PATH lookup), in a given working directory,
// with LC_ALL=C, a limit on the start, optional limits on the run, and an end that gives the
// tool its stop line and a grace before it is killed. The process is made and driven by one
// thread, the caller's; nothing here is shared between threads.

#include <quibburnercdr/quibglobal.h>

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

class QProcess;

namespace quib {

// How long a tool may take to start.
constexpr int kToolStartMs = 30000;
// One pass of a wait loop: the longest a loop waits before it looks at its stop flag again.
constexpr int kToolPassMs = 100;

// The limit `key` of the group "limits" of test.ini in milliseconds, `defaultMs` when it is
// missing or not a positive number.
int ToolLimitMs(const char* key, int defaultMs);

class ToolRun
{
public:
    // `process` is not owned; it must not run yet.
    explicit ToolRun(QProcess& process);

    // Limits of the run, from its start: `runMs` in all, `quietMs` without any new standard
    // output (0: no limit). Set before or after Start().
    void SetLimits(int runMs, int quietMs);

    // Starts `program`, which must be an absolute path, with `arguments` for reading and
    // writing. False when the path is empty or relative, or when the tool is not running within
    // `startMs`.
    bool Start(const QString& program, const QStringList& arguments,
               const QString& workingDirectory, int startMs = kToolStartMs);

    // Starts `program` as Start() does but without waiting for it: the start's outcome comes
    // through the process's signals (started, errorOccurred). False, and nothing started, when
    // the path is empty or relative. For tools driven from an event loop.
    bool Launch(const QString& program, const QStringList& arguments,
                const QString& workingDirectory);

    // Waits up to `passMs` for the end, returning early when output arrives. True once the tool
    // no longer runs. Notes new output for the quiet limit.
    bool Pass(int passMs = kToolPassMs);
    // True when a limit of SetLimits has passed (the tool may still run: End() it).
    bool OverLimit() const;
    // Milliseconds since Start().
    qint64 ElapsedMs() const;

    // Ends a tool that still runs: closes its input after writing `stopLine` (when not empty),
    // lets it end by itself for up to `graceMs` while `keepWaiting` (when given) is true, then
    // kills it and waits for it. Nothing happens for a tool that no longer runs. True when the
    // tool had to be killed.
    bool End(const QByteArray& stopLine, int graceMs,
             const std::function<bool()>& keepWaiting = std::function<bool()>());

    // Output text with "\r\n" and "\r" read as "\n".
    static QString NormalizeLineEnds(QString text);
    // Takes the text before the first "\n" of `buffer` into `*line` and removes it with the
    // "\n"; false (nothing changed) when `buffer` holds no "\n".
    static bool TakeLine(QString& buffer, QString* line);

private:
    QProcess& m_process;
    QElapsedTimer m_clock;
    qint64 m_lastOutputMs;
    qint64 m_seenBytes;
    int m_runMs;
    int m_quietMs;
};

} // namespace quib

#endif
