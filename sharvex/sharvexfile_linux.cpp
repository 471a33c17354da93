// Shares on Linux: POSIX shared memory ("/" + name under /dev/shm), a robust process-shared
// mutex and two process-shared condition variables inside the header.

#include "sharvex/sharvexos.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sharvex {
namespace {

// Maps a share's memory into the process and supplies the lock, timed sleep and wake that work on
// it across processes, plus the test whether a given process still runs. Segment::create or
// Segment::open sets the descriptor, mapping, size and device/inode pair together, and close
// resets them all. After create, initSync must run before the first lock, because lock, wait and
// wake use objects stored in the mapped header itself. Both lock and wait take over a mutex whose
// holder died, so their results must be checked before shared state is touched.
struct LinuxSync {
    pthread_mutex_t mutex;
    pthread_cond_t readable;  // the reader sleeps on it
    pthread_cond_t writable;  // the writer sleeps on it
};
static_assert(sizeof(LinuxSync) <= kSyncBytes, "sync objects larger than their room");

LinuxSync* syncOf(char* base)
{
    return reinterpret_cast<LinuxSync*>(reinterpret_cast<Header*>(base)->sync);
}

// Fields of /proc/PID/stat: the state letter and the start time (clock ticks after boot).
// False when the file cannot be read; `missing` tells whether it does not exist.
bool readProcStat(uint32_t pid, char& state, uint64_t& startTime, bool& missing)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    // Only these two errors prove that the process is gone. Any other failure, such as running out
    // of descriptors, leaves `missing` false, and processAlive then falls back to kill.
    missing = fd < 0 && (errno == ENOENT || errno == ESRCH);
    if (fd < 0)
        return false;
    char text[1024];
    ssize_t length;
    do
        length = ::read(fd, text, sizeof text - 1);
    while (length < 0 && errno == EINTR);
    ::close(fd);
    if (length <= 0) {
        // The process can end between open and read, which shows as an empty read or ESRCH.
        missing = length == 0 || errno == ESRCH;
        return false;
    }
    text[length] = '\0';
    // The command name in parentheses may hold blanks and parentheses: fields follow the last ')'.
    const char* p = std::strrchr(text, ')');
    if (!p || p[1] != ' ')
        return false;
    p += 2;
    state = *p;
    // Field 3 is the state, field 22 the start time.
    for (int field = 3; field < 22; ++field) {
        // Each pass steps over one blank, so 19 passes lead from field 3 to field 22; text that
        // ends earlier gives false.
        p = std::strchr(p, ' ');
        if (!p)
            return false;
        ++p;
    }
    char* end = nullptr;
    startTime = std::strtoull(p, &end, 10);
    return end != p;
}

// Turns a duration into the absolute time pthread_cond_timedwait expects, on the clock that
// initSync sets for both condition variables; the two must stay the same.
int monotonicDeadline(int ms, timespec& deadline)
{
    if (::clock_gettime(CLOCK_MONOTONIC, &deadline) != 0)
        return -1;
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += long(ms % 1000) * 1000000L;
    // The wait rejects a nanosecond part of a full second or more. With ms = 100 and 950000000 ns
    // on the clock the sum is 1050000000, which becomes one more second and 50000000 ns. Both
    // parts are below a second, so one carry is enough.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return 0;
}

} // namespace

ProcessId currentProcess()
{
    ProcessId self;
    self.pid = uint32_t(::getpid());
    char state;
    bool missing;
    if (!readProcStat(self.pid, state, self.startTime, missing))
        self.startTime = 0;
    return self;
}

// /proc comes first because the start time exposes a reused id: if 5000 was recorded and the
// process now under that id shows 9000, the result is false. In the kill fallback, an error other
// than ESRCH, such as EPERM, still means that a process exists.
bool processAlive(const ProcessId& process)
{
    if (process.pid == 0)
        return false;
    char state = 0;
    uint64_t startTime = 0;
    bool missing = false;
    if (readProcStat(process.pid, state, startTime, missing)) {
        // kill(pid, 0) would still succeed on a zombie, whose parent has not reaped it yet.
        if (state == 'Z' || state == 'X')
            return false;
        return process.startTime == 0 || startTime == process.startTime;
    }
    if (missing)
        return false;
    // No /proc: the id alone.
    return ::kill(pid_t(process.pid), 0) == 0 || errno != ESRCH;
}

unsigned processorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts only processors this process may use, which can be fewer than are
    // online. The call fails when the kernel's mask does not fit `set`; the online count then
    // serves.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return unsigned(count);
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? unsigned(online) : 1;
}

Segment::CreateResult Segment::create(const char* name, size_t bytes)
{
    close();
    const int written = std::snprintf(m_name, sizeof m_name, "/%s", name);
    // An empty name gives just "/", length 1, and is refused. A 255-byte name gives 256, which
    // with its terminator exactly fills m_name.
    if (written <= 1 || size_t(written) >= sizeof m_name)
        return CreateResult::Failed;
    // O_EXCL lets just one of several simultaneous creators succeed, so the failure path below can
    // unlink the name knowing that this call made it.
    const int fd = ::shm_open(m_name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return errno == EEXIST ? CreateResult::NameTaken : CreateResult::Failed;
    struct stat info;
    // The umask may have taken bits from the owner; it can never add any for others.
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && ::fstat(fd, &info) == 0;
    // Reserve the pages now: a full /dev/shm then fails here instead of killing a later write
    // with SIGBUS.
    ok = ok && ::posix_fallocate(fd, 0, off_t(bytes)) == 0;
    void* base = ok ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (base == MAP_FAILED) {
        ::shm_unlink(m_name);
        ::close(fd);
        m_name[0] = '\0';
        return CreateResult::Failed;
    }
    m_fd = fd;
    m_base = static_cast<char*>(base);
    m_bytes = bytes;
    // The pair identifies this very object, whatever its name later refers to; removeName compares
    // against it.
    m_device = uint64_t(info.st_dev);
    m_inode = uint64_t(info.st_ino);
    return CreateResult::Created;
}

bool Segment::initSync()
{
    LinuxSync* sync = syncOf(m_base);
    pthread_mutexattr_t mutexAttr;
    if (::pthread_mutexattr_init(&mutexAttr) != 0)
        return false;
    bool ok = ::pthread_mutexattr_setpshared(&mutexAttr, PTHREAD_PROCESS_SHARED) == 0
        && ::pthread_mutexattr_setrobust(&mutexAttr, PTHREAD_MUTEX_ROBUST) == 0
        && ::pthread_mutex_init(&sync->mutex, &mutexAttr) == 0;
    ::pthread_mutexattr_destroy(&mutexAttr);
    if (!ok)
        return false;
    pthread_condattr_t condAttr;
    if (::pthread_condattr_init(&condAttr) != 0)
        return false;
    // Timeouts on the monotonic clock are unaffected when someone sets the system time.
    ok = ::pthread_condattr_setpshared(&condAttr, PTHREAD_PROCESS_SHARED) == 0
        && ::pthread_condattr_setclock(&condAttr, CLOCK_MONOTONIC) == 0
        && ::pthread_cond_init(&sync->readable, &condAttr) == 0
        && ::pthread_cond_init(&sync->writable, &condAttr) == 0;
    ::pthread_condattr_destroy(&condAttr);
    return ok;
}

bool Segment::open(const char* name, bool* pending)
{
    close();
    if (pending)
        *pending = false;
    const int written = std::snprintf(m_name, sizeof m_name, "/%s", name);
    if (written <= 1 || size_t(written) >= sizeof m_name)
        return false;
    // glibc opens the object with O_NOFOLLOW.
    const int fd = ::shm_open(m_name, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct stat info;
    // The checks look at the opened descriptor, not the name, so they hold for the same object
    // that is mapped below.
    const bool ownerOnly = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
        && info.st_uid == ::geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
    // A refused object counts as 0 bytes, which fails the range test and leaves `pending` false,
    // since that also requires ownerOnly.
    const size_t bytes = ownerOnly ? size_t(info.st_size) : 0;
    void* base = MAP_FAILED;
    if (bytes >= kHeaderBytes && bytes <= size_t(kHeaderBytes) + kMaxCapacity)
        base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    else if (ownerOnly && bytes < kHeaderBytes && pending)
        *pending = true;  // its creator has not sized it yet
    if (base == MAP_FAILED) {
        ::close(fd);
        m_name[0] = '\0';
        return false;
    }
    m_fd = fd;
    m_base = static_cast<char*>(base);
    m_bytes = bytes;
    m_device = uint64_t(info.st_dev);
    m_inode = uint64_t(info.st_ino);
    return true;
}

// Leaves the name in the system, so removeName must come first when the share is to disappear.
// Repeated calls do no harm, as every member returns to its unopened state.
void Segment::close()
{
    if (m_base)
        ::munmap(m_base, m_bytes);
    if (m_fd >= 0)
        ::close(m_fd);
    m_base = nullptr;
    m_bytes = 0;
    m_fd = -1;
    m_device = 0;
    m_inode = 0;
    m_name[0] = '\0';
}

void Segment::removeName()
{
    if (m_fd < 0 || m_name[0] == '\0')
        return;
    const int fd = ::shm_open(m_name, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return;
    struct stat info;
    // The open m_fd keeps this object's inode from being reused, so an equal pair means the same
    // share and not a newer one.
    const bool same = ::fstat(fd, &info) == 0 && uint64_t(info.st_dev) == m_device
        && uint64_t(info.st_ino) == m_inode;
    ::close(fd);
    if (same)
        ::shm_unlink(m_name);
}

bool Segment::leftoversPossible()
{
    return true;
}

void Segment::forEachName(void (*visit)(const char* name, void* context), void* context)
{
    // glibc keeps POSIX shared memory as files of /dev/shm.
    const int dirFd = ::open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    // On success `dir` takes over dirFd and closedir closes it; only the failure branch closes it
    // directly.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    const uid_t self = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        // Some file systems report no entry type, so DT_UNKNOWN passes here and fstatat decides.
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
            continue;
        struct stat info;
        if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(info.st_mode) || info.st_uid != self)
            continue;
        visit(entry->d_name, context);
    }
    ::closedir(dir);
}

bool Segment::lock()
{
    pthread_mutex_t* mutex = &syncOf(m_base)->mutex;
    const int result = ::pthread_mutex_lock(mutex);
    // The lock is already held here. Unlocking without marking the mutex consistent would make it
    // permanently unusable for every process.
    if (result == EOWNERDEAD)
        return ::pthread_mutex_consistent(mutex) == 0;
    return result == 0;
}

void Segment::unlock()
{
    ::pthread_mutex_unlock(&syncOf(m_base)->mutex);
}

bool Segment::wait(Side side, int ms)
{
    LinuxSync* sync = syncOf(m_base);
    pthread_cond_t* cond = side == Side::Reader ? &sync->readable : &sync->writable;
    timespec deadline;
    // Without a deadline this returns at once with the lock still held, like an early wake.
    if (monotonicDeadline(ms, deadline) != 0)
        return true;
    const int result = ::pthread_cond_timedwait(cond, &sync->mutex, &deadline);
    if (result == EOWNERDEAD)
        return ::pthread_mutex_consistent(&sync->mutex) == 0;
    // A wake, a timeout and a spurious return all give true, so the caller must test its condition
    // again.
    return result != ENOTRECOVERABLE;
}

// Holding the lock keeps the wake from falling between a sleeper's last check and its sleep, where
// it would be lost.
void Segment::wake(Side side)
{
    LinuxSync* sync = syncOf(m_base);
    ::pthread_cond_broadcast(side == Side::Reader ? &sync->readable : &sync->writable);
}

void Segment::sleepMs(int ms)
{
    timespec delay{ms / 1000, long(ms % 1000) * 1000000L};
    // An interrupted nanosleep stores the remaining time in `delay`, so signals do not restart the
    // full period.
    while (::nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

} // namespace sharvex
