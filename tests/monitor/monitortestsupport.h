#ifndef QUIB_TESTS_MONITORTESTSUPPORT_H
#define QUIB_TESTS_MONITORTESTSUPPORT_H

// Waits and process helpers shared by the monitor and device-change tool tests.

#include <QtCore/QByteArray>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

namespace quibtest {

// quibtest::waitUntil (helpers/testsupport.h) waits for a condition.
// True when process `pid` has ended: it no longer exists or is a zombie.
bool processEnded(qint64 pid);

// Sets an environment variable while the object lives.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const QByteArray& value);
    ~ScopedEnv();

private:
    const char* m_name;
    QByteArray m_saved;
    bool m_hadValue;
};

// The complete lines a child process printed, collected while the event loop runs.
class LineReader
{
public:
    explicit LineReader(QProcess* process);
    // Waits until at least `count` lines have come (or `timeoutMs` passed); all lines so far.
    QStringList waitForLines(int count, int timeoutMs);
    QStringList lines();

private:
    QProcess* m_process;
    QByteArray m_pending;
    QStringList m_lines;
};

// The process identifier written to the device-change tool's ready file; 0 while none.
qint64 readyPid(const QString& readyFile);

} // namespace quibtest

#endif
