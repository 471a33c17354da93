#include "monitortestsupport.h"

#include "helpers/testsupport.h"

#include <cerrno>
#include <signal.h>

namespace quibtest {

bool processEnded(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return true;
    // "PID (COMM) STATE ...": the state follows the last parenthesis.
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return true;
    const char state = stat.size() > close + 2 ? stat.at(close + 2) : '?';
    return state == 'Z' || state == 'X';
}

ScopedEnv::ScopedEnv(const char* name, const QByteArray& value)
    : m_name(name)
    , m_saved(qgetenv(name))
    , m_hadValue(qEnvironmentVariableIsSet(name))
{
    qputenv(name, value);
}

ScopedEnv::~ScopedEnv()
{
    if (m_hadValue)
        qputenv(m_name, m_saved);
    else
        qunsetenv(m_name);
}

LineReader::LineReader(QProcess* process)
    : m_process(process)
{
}

QStringList LineReader::lines()
{
    m_pending += m_process->readAllStandardOutput();
    for (int end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
        m_lines.append(QString::fromLocal8Bit(m_pending.left(end)));
        m_pending.remove(0, end + 1);
    }
    return m_lines;
}

QStringList LineReader::waitForLines(int count, int timeoutMs)
{
    waitUntil([&] { return lines().size() >= count; }, timeoutMs);
    return lines();
}

qint64 readyPid(const QString& readyFile)
{
    return readFile(readyFile).trimmed().toLongLong();
}

} // namespace quibtest
