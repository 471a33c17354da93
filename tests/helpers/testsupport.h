#ifndef QUIB_TESTS_TESTSUPPORT_H
#define QUIB_TESTS_TESTSUPPORT_H

#include <QtCore/QByteArray>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quibtest {

// The directory of the test executables and of every tool of the build.
QString binDir();

QByteArray readFile(const QString& path);
// Waits until `condition` holds or `timeoutMs` passed, running this thread's events every
// 20 ms meanwhile; the condition's last value.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs);
bool writeFile(const QString& path, const QByteArray& data);

// Points the process's temporary directory (TMPDIR) at `dir` while the object lives.
class ScopedTempPath
{
public:
    explicit ScopedTempPath(const QString& dir);
    ~ScopedTempPath();

private:
    QByteArray m_saved;
    bool m_hadValue;
};

struct RunResult {
    int exitCode = -1;
    bool finished = false;
    QByteArray out;
    QByteArray err;
};

// Runs `program` with `arguments` and waits at most `timeoutMs`; a program still running then
// is killed and the result says it did not finish.
RunResult runProgram(const QString& program, const QStringList& arguments,
                     const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                     int timeoutMs = 60000);

// The system environment with a UTF-8 locale, for outside tools that take file names in the
// locale's character set.
QProcessEnvironment utf8Environment();

// A thread of a test, waited for with a deadline. A body still running at the deadline is a
// fault of the code under test; its frame refers to the test's locals, so the failure is
// reported and the test process ends.
class BoundedThread
{
public:
    explicit BoundedThread(std::function<void()> body);
    ~BoundedThread();
    BoundedThread(const BoundedThread&) = delete;
    BoundedThread& operator=(const BoundedThread&) = delete;

    // Waits at most `timeoutMs` for the body to end, then joins it; nothing once joined.
    void join(int timeoutMs, const char* what);

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    std::thread m_thread;
};

// A test's own folder, removed at the end of the test.
class TempDirTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString& name = QString()) const
    {
        return name.isEmpty() ? m_dir.path() : m_dir.filePath(name);
    }

    QTemporaryDir m_dir;
};

// A private application directory: executables of the build copied into a folder of its own,
// so that a test can give them their own test.ini or their own set of tools.
class AppDir
{
public:
    explicit AppDir(const QString& dir);
    // Copies (or hard-links) `name` from binDir(); false when it cannot.
    bool add(const QString& name);
    QString filePath(const QString& name) const;
    RunResult run(const QString& name, const QStringList& arguments,
                  const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                  int timeoutMs = 60000) const;

private:
    QString m_dir;
};

} // namespace quibtest

#endif
