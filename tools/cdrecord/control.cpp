#include "tools/cdrecord/control.h"

#include "tools/cdrecord/burnreports.h"

#include <QtCore/QByteArray>

#include <cerrno>
#include <chrono>

#include <poll.h>
#include <unistd.h>

namespace quib::cdrecord {

FdControl::FdControl(int fd)
    : m_fd(fd)
    , m_parent(::getppid())
{
    if (::pipe(m_wake) != 0)
        m_wake[0] = m_wake[1] = -1;
    m_reader = std::thread([this] { readLines(); });
}

FdControl::~FdControl()
{
    if (m_wake[1] >= 0) {
        const char byte = 0;
        while (::write(m_wake[1], &byte, 1) < 0 && errno == EINTR) {}
    }
    m_reader.join();
    for (int end : m_wake) {
        if (end >= 0)
            ::close(end);
    }
}

bool FdControl::stopRequested()
{
    return m_stop.load() || applicationGone();
}

bool FdControl::applicationGone()
{
    return ::getppid() != m_parent;
}

BurnControl::Wait FdControl::waitForFinished(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [this] { return m_finished || m_closed; });
    if (m_finished)
        return Wait::Acknowledged;
    return m_closed ? Wait::InputClosed : Wait::TimedOut;
}

void FdControl::take(const QByteArray& line)
{
    switch (classifyControlLine(line)) {
    case ControlLine::UserStop:
        m_stop.store(true);
        break;
    case ControlLine::HasFinished: {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
        m_changed.notify_all();
        break;
    }
    case ControlLine::Other:
        break;
    }
}

void FdControl::readLines()
{
    QByteArray pending;
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // Without a wake pipe the reader looks for its end ten times a second.
        const int ready = ::poll(fds, m_wake[0] >= 0 ? 2 : 1, m_wake[0] >= 0 ? -1 : 100);
        if (ready < 0 && errno == EINTR)
            continue;
        if (m_wake[0] >= 0 && fds[1].revents != 0)
            return;
        if (ready < 0 || fds[0].revents & POLLNVAL)
            break;
        if (ready == 0)
            continue;
        const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count <= 0)
            break;
        pending.append(buffer, int(count));
        for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            take(pending.left(end));
            pending.remove(0, end + 1);
        }
        if (pending.size() > 65536)  // no line of ours is that long
            pending.clear();
    }
    take(pending);  // a last line without its line break
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
}

} // namespace quib::cdrecord
