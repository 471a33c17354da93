#include "platform/platform.h"

#include <dlfcn.h>
#include <climits>
#include <cstring>
#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace quib::platform {

namespace {
// An object of this library: its address tells the loader which file we are.
const char libraryAnchor = 0;
}

QString libraryFilePath()
{
    Dl_info info {};
    if (dladdr(&libraryAnchor, &info) == 0 || info.dli_fname == nullptr || !*info.dli_fname)
        return QString();
    return QString::fromLocal8Bit(info.dli_fname);
}

quint32 lastSystemError()
{
    return static_cast<quint32>(errno);
}

void setLastSystemError(quint32 code)
{
    errno = static_cast<int>(code);
}

void sleepMs(unsigned long ms)
{
    timespec request { static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L };
    timespec remaining {};
    while (nanosleep(&request, &remaining) == -1 && errno == EINTR)
        request = remaining;
}

qint64 appendToPrivateFile(const QString& path, const QByteArray& data)
{
    const int saved = errno;
    qint64 size = -1;
    const QByteArray name = path.toLocal8Bit();
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
            const char* p = data.constData();
            qint64 left = data.size();
            while (left > 0) {
                const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                p += n;
                left -= n;
            }
            if (fstat(fd, &st) == 0)
                size = st.st_size;
        }
        ::close(fd);
    }
    errno = saved;
    return size;
}

bool processRuns(qint64 pid)
{
    if (pid <= 0 || pid > qint64(INT_MAX))
        return false;
    const int saved = errno;
    bool runs = ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
    if (runs) {
        // kill() also reaches a zombie whose parent has not reaped it yet.
        const QByteArray statPath = "/proc/" + QByteArray::number(pid) + "/stat";
        const int fd = ::open(statPath.constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char text[512];
            const ssize_t length = ::read(fd, text, sizeof text - 1);
            ::close(fd);
            if (length > 0) {
                text[length] = '\0';
                const char* end = std::strrchr(text, ')');
                if (end && end[1] == ' ' && (end[2] == 'Z' || end[2] == 'X'))
                    runs = false;
            }
        }
    }
    errno = saved;
    return runs;
}

bool removeOwnFile(const QString& path)
{
    const int saved = errno;
    const QByteArray name = path.toLocal8Bit();
    struct stat st {};
    const bool removed = ::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode)
                         && st.st_uid == ::geteuid() && ::unlink(name.constData()) == 0;
    errno = saved;
    return removed;
}

} // namespace quib::platform
