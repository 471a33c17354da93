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

qint64 appendToPrivateFile(const QString& path, const QByteArray& data, bool* nameTaken)
{
    const int saved = errno;
    qint64 size = -1;
    bool taken = false;
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: a named pipe planted at the name must not hold up the caller in open().
    const int fd = ::open(name.constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY
                              | O_CLOEXEC,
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
        } else {
            taken = true;
        }
        ::close(fd);
    } else {
        // Refused: something is there (a link, a folder, a pipe without reader, a file of
        // another user) or the folder itself cannot be written.
        struct stat st {};
        taken = ::lstat(name.constData(), &st) == 0;
    }
    if (nameTaken)
        *nameTaken = taken;
    errno = saved;
    return size;
}

QString userFileTag()
{
    return QString::number(geteuid());
}

bool createPrivateFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

namespace {

// Hands an open descriptor to `file`, which closes it from then on; blocking mode restored.
bool adoptDescriptor(QFile& file, int fd, QIODevice::OpenMode mode)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

// True when nothing is at `name` or a regular file is there (links followed).
bool missingOrRegular(const QByteArray& name, bool* exists)
{
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        *exists = false;
        return errno == ENOENT;
    }
    *exists = true;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    return true;
}

// Closes `fd` and fails unless it is a regular file.
bool keepIfRegular(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        return true;
    ::close(fd);
    errno = EINVAL;
    return false;
}

} // namespace

bool openRegularFileForReading(QFile& file, const QString& path)
{
    if (file.isOpen())
        file.close();
    const QByteArray name = QFile::encodeName(path);
    bool exists = false;
    // Checked before the open (opening a device may act on it) and again on the descriptor,
    // in case the name was replaced in between.
    if (name.isEmpty() || !missingOrRegular(name, &exists) || !exists)
        return false;
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || !keepIfRegular(fd))
        return false;
    return adoptDescriptor(file, fd, QIODevice::ReadOnly);
}

bool openOutputFile(QFile& file, const QString& path, QIODevice::OpenMode mode, bool* created)
{
    if (created)
        *created = false;
    if (file.isOpen())
        file.close();
    const QByteArray name = QFile::encodeName(path);
    bool exists = false;
    if (name.isEmpty() || !missingOrRegular(name, &exists))
        return false;
    const int common = O_RDWR | O_NOCTTY | O_CLOEXEC;
    bool made = false;
    int fd = -1;
    if (!exists) {
        fd = ::open(name.constData(), common | O_CREAT | O_EXCL, 0666);
        made = fd >= 0;
        if (fd < 0 && errno != EEXIST)
            return false;
        // A link to nothing: the file is made where it points, as a plain open would.
        struct stat st {};
        if (fd < 0 && ::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
            fd = ::open(name.constData(), common | O_CREAT | O_NONBLOCK, 0666);
            made = fd >= 0;
        }
    }
    if (fd < 0)
        fd = ::open(name.constData(), common | O_NONBLOCK);
    if (fd < 0 || !keepIfRegular(fd))
        return false;
    // An empty file is left alone: on ext4 truncating even an empty file marks it as replaced,
    // and its close then waits for the writeback of everything written since.
    struct stat st {};
    const bool empty = ::fstat(fd, &st) == 0 && st.st_size == 0;
    if ((mode & QIODevice::Truncate) && !empty && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        if (made)
            ::unlink(name.constData());
        errno = error;
        return false;
    }
    const QIODevice::OpenMode fileMode =
        (mode & ~QIODevice::Truncate) | QIODevice::ReadWrite;
    if (!adoptDescriptor(file, fd, fileMode)) {
        if (made)
            ::unlink(name.constData());
        return false;
    }
    if (created)
        *created = made;
    return true;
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
