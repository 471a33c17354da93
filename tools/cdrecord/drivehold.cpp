#include "tools/cdrecord/drivehold.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quib::cdrecord {

namespace {

// Read-only: a lock needs no write access, so a file made by another user serves too.
// O_NONBLOCK: a device node opens without waiting for a disc, a FIFO without a writer.
int openFile(const HoldFile& file, bool forHold)
{
    const int create = forHold && file.create ? O_CREAT : 0;
    return ::open(QFile::encodeName(file.path).constData(),
                  O_RDONLY | O_CLOEXEC | O_NONBLOCK | create, 0644);
}

bool lockTaken(int error)
{
    return error == EWOULDBLOCK || error == EAGAIN;
}

} // namespace

DriveHold::~DriveHold()
{
    release();
}

void DriveHold::release()
{
    if (m_fd >= 0)
        ::close(m_fd);  // closing the only descriptor ends the lock
    m_fd = -1;
}

DriveHold::Take DriveHold::take(const HoldFile& file, QString* error, int patienceMs)
{
    release();
    if (file.path.isEmpty())
        return Take::Held;
    const int fd = openFile(file, true);
    if (fd < 0) {
        if (!file.create && errno == ENOENT)
            return Take::Held;
        *error = QStringLiteral("cannot open %1 to hold the drive: %2")
                     .arg(file.path, QString::fromLocal8Bit(std::strerror(errno)));
        return Take::Failed;
    }
    const QDeadlineTimer deadline(patienceMs);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            return Take::Held;
        }
        const int why = errno;
        if (why == EINTR)
            continue;
        if (!lockTaken(why) || deadline.hasExpired()) {
            ::close(fd);
            if (lockTaken(why))
                return Take::Busy;
            *error = QStringLiteral("cannot lock %1 to hold the drive: %2")
                         .arg(file.path, QString::fromLocal8Bit(std::strerror(why)));
            return Take::Failed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool DriveHold::heldElsewhere(const HoldFile& file)
{
    if (file.path.isEmpty())
        return false;
    const int fd = openFile(file, false);
    if (fd < 0)
        return false;
    int result = 0;
    do {
        result = ::flock(fd, LOCK_SH | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    const bool held = result != 0 && lockTaken(errno);
    ::close(fd);  // also ends the shared lock at once
    return held;
}

} // namespace quib::cdrecord
