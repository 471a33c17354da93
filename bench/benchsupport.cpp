#include "benchsupport.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <functional>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace {

const size_t kBlock = 1 << 20;

template <typename Call, typename Byte>
bool transferAll(Call call, int fd, Byte* p, size_t length)
{
    while (length > 0) {
        const ssize_t n = call(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= size_t(n);
    }
    return true;
}

bool writeWordFile(const std::string& path, uint64_t bytes,
                   const std::function<void(std::vector<uint64_t>&)>& fill)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::vector<uint64_t> block(kBlock / 8);
    bool ok = true;
    for (uint64_t done = 0; ok && done < bytes;) {
        fill(block);
        const size_t count = size_t(std::min<uint64_t>(kBlock, bytes - done));
        ok = writeAll(fd, block.data(), count);
        done += count;
    }
    return ::close(fd) == 0 && ok;
}

std::string directoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

} // namespace

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool writeAll(int fd, const void* data, size_t length)
{
    return transferAll(::write, fd, static_cast<const char*>(data), length);
}

bool readAll(int fd, void* data, size_t length)
{
    return transferAll(::read, fd, static_cast<char*>(data), length);
}

bool makeDirs(const std::string& path)
{
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            const std::string part = path.substr(0, i);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}

bool writeRandomFile(const std::string& path, uint64_t bytes, std::mt19937_64& random)
{
    return writeWordFile(path, bytes, [&random](std::vector<uint64_t>& block) {
        for (uint64_t& word : block)
            word = random();
    });
}

bool writeDataFile(const std::string& path, uint64_t bytes, uint64_t seed)
{
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    return writeWordFile(path, bytes, [&x](std::vector<uint64_t>& block) {
        for (uint64_t& word : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
    });
}

bool makeBlurayTree(const std::string& root, uint64_t mib, Tree* tree)
{
    tree->root = root;
    const uint64_t streams = std::max<uint64_t>(1, mib / 1024);
    uint64_t seed = 1;
    const auto add = [&](const std::string& relative, uint64_t bytes) {
        const std::string path = root + "/" + relative;
        tree->files.push_back(path);
        tree->bytes += bytes;
        return makeDirs(directoryOf(path)) && writeDataFile(path, bytes, seed++);
    };
    bool ok = add("BDMV/index.bdmv", 278) && add("BDMV/MovieObject.bdmv", 2048)
              && add("BDMV/BACKUP/index.bdmv", 278) && add("BDMV/BACKUP/MovieObject.bdmv", 2048);
    for (uint64_t i = 0; ok && i < streams; ++i) {
        char n[32];
        std::snprintf(n, sizeof n, "%05llu", static_cast<unsigned long long>(i));
        const std::string name = n;
        ok = add("BDMV/PLAYLIST/" + name + ".mpls", 4000)
             && add("BDMV/CLIPINF/" + name + ".clpi", 4000)
             && add("BDMV/BACKUP/PLAYLIST/" + name + ".mpls", 4000)
             && add("BDMV/BACKUP/CLIPINF/" + name + ".clpi", 4000)
             && add("BDMV/STREAM/" + name + ".m2ts", (mib << 20) / streams);
    }
    return ok && makeDirs(root + "/CERTIFICATE/BACKUP") && makeDirs(root + "/BDMV/AUXDATA");
}

double readTree(const Tree& tree)
{
    std::vector<char> buffer(kBlock);
    const Clock::time_point start = Clock::now();
    for (const std::string& file : tree.files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        while (::read(fd, buffer.data(), buffer.size()) > 0) {
        }
        ::close(fd);
    }
    return secondsSince(start);
}

std::string selfDirectory()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return ".";
    buffer[n] = 0;
    const std::string path = buffer;
    return path.substr(0, path.rfind('/'));
}

long peakKiB(int who)
{
    rusage usage {};
    ::getrusage(who, &usage);
    return usage.ru_maxrss;
}

ArgumentList::ArgumentList(const std::vector<std::string>& args)
    : m_storage(args)
{
    for (std::string& arg : m_storage)
        m_pointers.push_back(&arg[0]);
    m_pointers.push_back(nullptr);
}

pid_t startProcess(const std::vector<std::string>& args, bool searchPath, int output)
{
    ArgumentList argv(args);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(output >= 0 ? output : null, 1);
            ::dup2(null, 2);
        }
        if (searchPath)
            ::execvp(argv.data()[0], argv.data());
        else
            ::execv(argv.data()[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

bool ProcessEnd::succeeded() const
{
    return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int ProcessEnd::exitCode() const
{
    return waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProcessEnd waitProcess(pid_t pid)
{
    ProcessEnd end;
    rusage usage {};
    if (pid <= 0 || ::wait4(pid, &end.status, 0, &usage) != pid)
        return end;
    end.waited = true;
    end.maxRssKiB = usage.ru_maxrss;
    return end;
}

ProcessEnd runProcess(const std::vector<std::string>& args, bool searchPath, std::string* capture)
{
    int pipeFds[2] = {-1, -1};
    if (capture && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return ProcessEnd();
    const Clock::time_point start = Clock::now();
    const pid_t pid = startProcess(args, searchPath, pipeFds[1]);
    if (capture) {
        ::close(pipeFds[1]);
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
            capture->append(buffer, size_t(n));
        ::close(pipeFds[0]);
    }
    ProcessEnd end = waitProcess(pid);
    if (end.waited)
        end.seconds = secondsSince(start);
    return end;
}

} // namespace bench
