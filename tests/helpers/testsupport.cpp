#include "helpers/testsupport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace quibtest {

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < timeoutMs) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return condition();
}

QString binDir()
{
    return QCoreApplication::applicationDirPath();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

ScopedTempPath::ScopedTempPath(const QString& dir)
    : m_saved(qgetenv("TMPDIR"))
    , m_hadValue(qEnvironmentVariableIsSet("TMPDIR"))
{
    qputenv("TMPDIR", QFile::encodeName(dir));
}

ScopedTempPath::~ScopedTempPath()
{
    if (m_hadValue)
        qputenv("TMPDIR", m_saved);
    else
        qunsetenv("TMPDIR");
}

RunResult runProgram(const QString& program, const QStringList& arguments,
                     const QProcessEnvironment& env, int timeoutMs)
{
    RunResult result;
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(timeoutMs))
        return result;
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        result.exitCode = process.exitCode();
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

AppDir::AppDir(const QString& dir)
    : m_dir(dir)
{
    QDir().mkpath(dir);
}

bool AppDir::add(const QString& name)
{
    const QString from = binDir() + QLatin1Char('/') + name;
    const QString to = filePath(name);
    QFile::remove(to);
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    return QFile::copy(from, to);
}

QString AppDir::filePath(const QString& name) const
{
    return m_dir + QLatin1Char('/') + name;
}

RunResult AppDir::run(const QString& name, const QStringList& arguments,
                      const QProcessEnvironment& env, int timeoutMs) const
{
    return runProgram(filePath(name), arguments, env, timeoutMs);
}

QProcessEnvironment utf8Environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

BoundedThread::BoundedThread(std::function<void()> body)
    : m_thread([this, body] {
        body();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
        m_ended.notify_all();
    })
{
}

BoundedThread::~BoundedThread()
{
    if (m_thread.joinable())
        join(120000, "thread");
}

void BoundedThread::join(int timeoutMs, const char* what)
{
    if (!m_thread.joinable())
        return;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_done; })) {
            ADD_FAILURE() << what << " still running after " << timeoutMs << " ms";
            std::fflush(stdout);
            std::_Exit(1);
        }
    }
    m_thread.join();
}

} // namespace quibtest
