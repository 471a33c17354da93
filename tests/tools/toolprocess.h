#ifndef QUIB_TESTS_TOOLS_TOOLPROCESS_H
#define QUIB_TESTS_TOOLS_TOOLPROCESS_H

// The burning tool as a running process of a test: its output read line by line as it comes,
// its standard input written to.

#include "contracts/burnlines.h"
#include "helpers/testsupport.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QProcess>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace quibtest {

// The bytes a progress line reports as written; -1 for every other line.
inline qint64 writtenSize(const QString& line)
{
    const std::optional<quib::contracts::BurnLineMatch> match =
        quib::contracts::matchBurnLine(line);
    return match && match->marker == quib::contracts::BurnMarker::WrittenSize ? match->number
                                                                               : -1;
}

// The text of a marker line as the tool prints it, without its line break.
inline QString markerText(quib::contracts::BurnMarker marker)
{
    return QLatin1String(quib::contracts::burnMarkerText(marker));
}

// How long a test waits for the tool at most.
constexpr int kToolDeadlineMs = 30000;

// The tool running a burn: its output read line by line as it comes, its input written to.
class ToolProcess
{
public:
    ToolProcess(const QStringList& arguments, const QProcessEnvironment& env)
    {
        m_process.setProcessEnvironment(env);
        m_process.start(quibtest::binDir() + QStringLiteral("/cdrecord"), arguments);
        EXPECT_TRUE(m_process.waitForStarted(kToolDeadlineMs));
    }
    ~ToolProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kToolDeadlineMs);
        }
    }

    // Waits for a line that `wanted` accepts; false when the tool ended or the time is up.
    bool waitForLine(const std::function<bool(const QString&)>& wanted,
                     int timeoutMs = kToolDeadlineMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            const bool ended = m_process.state() == QProcess::NotRunning;
            take();
            while (m_checked < m_lines.size()) {
                if (wanted(m_lines.at(m_checked++)))
                    return true;
            }
            if (ended || deadline.hasExpired())
                return false;
            m_process.waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 1, 100)));
        }
    }
    bool waitForLine(const QString& line)
    {
        return waitForLine([&](const QString& l) { return l == line; });
    }

    void send(const QByteArray& text)
    {
        m_process.write(text);
        m_process.waitForBytesWritten(kToolDeadlineMs);
    }
    bool waitForExit(int timeoutMs = kToolDeadlineMs)
    {
        const bool ended =
            m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
        take();
        return ended;
    }
    bool exitedWith(int code) const
    {
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == code;
    }
    bool crashed() const { return m_process.exitStatus() == QProcess::CrashExit; }

    // Ends a burn as the library does ("xxxHasFinished" once the tool reports the finished
    // burn) and waits for the exit: its code, 0 or 1, else -1.
    int finishBurn()
    {
        using namespace quib::contracts;
        if (waitForLine(QLatin1String(burnMarkerText(BurnMarker::BurnFinished))))
            send(controlLine(ControlMarker::HasFinished));
        EXPECT_TRUE(waitForExit());
        return exitedWith(0) ? 0 : exitedWith(1) ? 1 : -1;
    }

    // Waits until standard error has said `text`; false when the tool ended or the time is up.
    bool waitForErrorText(const QByteArray& text, int timeoutMs = kToolDeadlineMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            const bool ended = m_process.state() == QProcess::NotRunning;
            if (errors().contains(text))
                return true;
            if (ended || deadline.hasExpired())
                return false;
            m_process.setReadChannel(QProcess::StandardError);
            m_process.waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 1, 100)));
            m_process.setReadChannel(QProcess::StandardOutput);
        }
    }

    QString output() const { return m_output; }
    QByteArray errors()
    {
        m_errors += m_process.readAllStandardError();
        return m_errors;
    }

private:
    void take()
    {
        m_output += QString::fromLatin1(m_process.readAllStandardOutput());
        const QStringList parts = m_output.split(QLatin1Char('\n'));
        for (int i = int(m_lines.size()); i + 1 < parts.size(); ++i)
            m_lines.append(parts.at(i));
    }

    QProcess m_process;
    QString m_output;
    QByteArray m_errors;
    QStringList m_lines;
    int m_checked = 0;
};

} // namespace quibtest

#endif
