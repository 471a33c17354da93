#ifndef QUIB_TOOLS_CDRECORD_CONTROL_H
#define QUIB_TOOLS_CDRECORD_CONTROL_H

// What the burning tool hears during a burn: "xxxUser Stop" and "xxxHasFinished" lines on
// its standard input.

#include <QtCore/QByteArray>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/types.h>

namespace quib::cdrecord {

class BurnControl
{
public:
    virtual ~BurnControl() = default;

    // True once a "xxxUser Stop" line arrived, or once applicationGone().
    virtual bool stopRequested() = 0;
    // True once the process that started the tool has ended (the application was killed): a
    // burn then stops whether it honours "xxxUser Stop" or not, since nobody follows it.
    virtual bool applicationGone() { return false; }

    enum class Wait { Acknowledged, InputClosed, TimedOut };
    // Waits up to `timeoutMs` for a "xxxHasFinished" line (also one that came before).
    virtual Wait waitForFinished(int timeoutMs) = 0;
};

// Reads lines from a file descriptor on a thread of its own, from construction until
// destruction (which returns at once, also while the other side keeps quiet). Other lines
// are ignored; the end of the input ends the reading. The application counts as gone once
// the tool's parent process has changed (a parent that ends passes its children on).
class FdControl : public BurnControl
{
public:
    explicit FdControl(int fd);
    ~FdControl() override;
    FdControl(const FdControl&) = delete;
    FdControl& operator=(const FdControl&) = delete;

    bool stopRequested() override;
    bool applicationGone() override;
    Wait waitForFinished(int timeoutMs) override;

private:
    void readLines();
    void take(const QByteArray& line);

    int m_fd;
    pid_t m_parent;  // the parent at construction
    int m_wake[2] = {-1, -1};  // a pipe whose write end wakes the reader for its end
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_finished = false;  // guarded by m_mutex
    bool m_closed = false;    // guarded by m_mutex
    std::thread m_reader;
};

} // namespace quib::cdrecord

#endif
