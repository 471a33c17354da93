// bench_sharvex [MIB [ROUNDS]]: moves MIB mebibytes (default 4096) from one process to another
// in 64 KiB calls through a shared image (1 MiB ring, as the library creates it) and through a
// pipe, and copies them with memcpy in one thread (64 KiB blocks over a 1 MiB buffer), all in
// the same run. Prints the rate of each (best of ROUNDS, default 3) and the ratios of the
// shared image to the pipe and to memcpy. Then the shared image again with one side slowed
// down (an FNV-1a hash over every byte it moves, about the pace of a disc or a busy producer):
// the other side waits, and its CPU time, its copies into or out of the ring included, is
// printed against the wall time of the run (target: under 10%), with its count of sleeps and
// the part beyond its copies (taken at the memcpy rate, which underestimates copies into a
// ring that the other process reads). Run it once as it is and once under
// `taskset -c 0,1` for two cores. Exit 1 when bytes went missing.

#include "benchsupport.h"
#include "sharvex/sharvexfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using bench::Clock;
using bench::readAll;
using bench::writeAll;

constexpr int kBlock = 65536;
constexpr int kRing = 0x100000;

// CPU time (user and system) of the calling process so far, in seconds.
double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Times the calling process gave up the processor to wait so far (its sleeps).
long sleepCount()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

// What a child reports: its count of bytes, the CPU time its body took and its sleeps.
struct ChildResult {
    long long count = -1;
    double cpu = 0;
    long sleeps = 0;
};

// A child process that reports one 64-bit count and its CPU time through a pipe. `body` runs
// in the child, which then ends without running the parent's destructors.
template <typename Body>
pid_t forkChild(int& resultFd, Body body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const double before = cpuSeconds();
        const long sleepsBefore = sleepCount();
        ChildResult result;
        result.count = body();
        result.cpu = cpuSeconds() - before;
        result.sleeps = sleepCount() - sleepsBefore;
        writeAll(fds[1], &result, sizeof result);
        ::_exit(0);
    }
    ::close(fds[1]);
    resultFd = fds[0];
    return pid;
}

ChildResult finishChildResult(pid_t pid, int resultFd)
{
    ChildResult result;
    if (!readAll(resultFd, &result, sizeof result))
        result.count = -1;
    ::close(resultFd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return result;
}

long long finishChild(pid_t pid, int resultFd)
{
    return finishChildResult(pid, resultFd).count;
}

// The slow side's work per block: FNV-1a over every byte (a dependency chain of about a byte
// per few cycles). The result goes into `sink` so that the loop is kept.
void slowWork(const char* data, size_t length, uint64_t& sink)
{
    uint64_t h = sink ^ 0xcbf29ce484222325ull;
    for (size_t i = 0; i < length; ++i)
        h = (h ^ uint8_t(data[i])) * 0x100000001b3ull;
    sink = h;
}

enum class Slow { None, Reader, Writer };

// The processors this process may run on.
int processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// One shared-image run and the CPU time of each side.
struct ShareRun {
    double rate = 0;
    double seconds = 0;
    double writerCpu = 0;
    double readerCpu = 0;
    long writerSleeps = 0;
    long readerSleeps = 0;
};

double benchMemcpy(long long total)
{
    std::vector<char> source(kBlock, 'm');
    std::vector<char> target(kRing);
    const Clock::time_point start = Clock::now();
    size_t offset = 0;
    for (long long done = 0; done < total; done += kBlock) {
        std::memcpy(target.data() + offset, source.data(), kBlock);
        offset = (offset + kBlock) % target.size();
        // Keeps the compiler from dropping copies whose result nobody reads.
        __asm__ __volatile__("" : : "r"(target.data()) : "memory");
    }
    return double(total) / bench::secondsSince(start);
}

double benchPipe(long long total, bool& ok)
{
    int data[2];
    if (::pipe(data) != 0) {
        ok = false;
        return 0;
    }
    int resultFd = -1;
    const pid_t pid = forkChild(resultFd, [&] {
        ::close(data[1]);
        std::vector<char> block(kBlock);
        long long count = 0;
        ssize_t n;
        while ((n = ::read(data[0], block.data(), kBlock)) > 0 || (n < 0 && errno == EINTR))
            count += n > 0 ? n : 0;
        return count;
    });
    ::close(data[0]);
    std::vector<char> block(kBlock, 'p');
    const Clock::time_point start = Clock::now();
    for (long long done = 0; done < total; done += kBlock) {
        if (!writeAll(data[1], block.data(), kBlock)) {
            ok = false;
            break;
        }
    }
    ::close(data[1]);
    const long long received = finishChild(pid, resultFd);
    const double rate = double(total) / bench::secondsSince(start);
    ok = ok && received == total;
    return rate;
}

ShareRun benchShare(long long total, int round, bool& ok, Slow slow = Slow::None)
{
    ShareRun run;
    const std::string name = "bench_sharvex." + std::to_string(::getpid()) + "."
        + std::to_string(round) + "." + std::to_string(int(slow)) + ".xxx_mem";
    ISharvexFile* writer = ISharvexFile::CreateInstance();
    if (!writer || !writer->CreateShare(name.c_str(), kRing)) {
        ISharvexFile::Release(writer);
        ok = false;
        return run;
    }
    writer->SetShareSize(total);
    int ready[2];
    if (::pipe(ready) != 0) {
        ISharvexFile::Release(writer);
        ok = false;
        return run;
    }
    int resultFd = -1;
    const pid_t pid = forkChild(resultFd, [&] {
        ::close(ready[0]);
        // The inherited writer object belongs to the parent: the child opens a new one.
        ISharvexFile* reader = ISharvexFile::CreateInstance();
        const char attached = reader && reader->OpenShare(name.c_str()) ? 1 : 0;
        writeAll(ready[1], &attached, 1);
        ::close(ready[1]);
        long long count = 0;
        uint64_t sink = 0;
        if (attached) {
            std::vector<char> block(kBlock);
            int n;
            while ((n = reader->ReadShare(block.data(), kBlock, 1)) > 0) {
                if (slow == Slow::Reader)
                    slowWork(block.data(), size_t(n), sink);
                count += n;
            }
            if (n < 0)
                count = n;
        }
        ISharvexFile::Release(reader);
        __asm__ __volatile__("" : : "r"(sink) : "memory");
        return count;
    });
    ::close(ready[1]);
    char attached = 0;
    readAll(ready[0], &attached, 1);
    ::close(ready[0]);
    std::vector<char> block(kBlock, 's');
    uint64_t sink = 0;
    const double cpuBefore = cpuSeconds();
    const long sleepsBefore = sleepCount();
    const Clock::time_point start = Clock::now();
    for (long long done = 0; attached && done < total; done += kBlock) {
        if (slow == Slow::Writer)
            slowWork(block.data(), block.size(), sink);
        if (writer->WriteShare(block.data(), kBlock, 1) != kBlock) {
            ok = false;
            break;
        }
    }
    run.writerCpu = cpuSeconds() - cpuBefore;
    run.writerSleeps = sleepCount() - sleepsBefore;
    const ChildResult received = finishChildResult(pid, resultFd);
    run.seconds = bench::secondsSince(start);
    run.rate = double(total) / run.seconds;
    run.readerCpu = received.cpu;
    run.readerSleeps = received.sleeps;
    __asm__ __volatile__("" : : "r"(sink) : "memory");
    ISharvexFile::Release(writer);
    ok = ok && attached && received.count == total;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    const long long mebibytes = argc > 1 ? std::atoll(argv[1]) : 4096;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (mebibytes <= 0) {
        std::fprintf(stderr, "usage: bench_sharvex [MIB [ROUNDS]]\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const long long total = mebibytes * 1024 * 1024;
    double memcpyRate = 0, pipeRate = 0, shareRate = 0;
    bool ok = true;
    for (int round = 0; round < rounds; ++round) {
        memcpyRate = std::max(memcpyRate, benchMemcpy(total));
        pipeRate = std::max(pipeRate, benchPipe(total, ok));
        shareRate = std::max(shareRate, benchShare(total, round, ok).rate);
    }
    const double giga = 1e9;
    std::printf("bench_sharvex: %lld MiB in 64 KiB calls, best of %d rounds\n", mebibytes, rounds);
    std::printf("  memcpy, one thread, 64 KiB blocks over 1 MiB:  %6.2f GB/s\n", memcpyRate / giga);
    std::printf("  pipe, two processes, 64 KiB writes:             %6.2f GB/s\n", pipeRate / giga);
    std::printf("  shared image, two processes, 1 MiB ring:        %6.2f GB/s\n", shareRate / giga);
    std::printf("  shared/pipe:   %5.2f (target at least 3)\n", shareRate / pipeRate);
    std::printf("  shared/memcpy: %5.2f\n", shareRate / memcpyRate);

    // One side slowed down: the other waits. Its CPU time beyond its own copies is what the
    // waiting costs; the copies are taken at the memcpy rate of this run.
    const double copySeconds = double(total) / memcpyRate;
    std::printf("  one side slow (FNV-1a over each byte), best of %d rounds, on %d processors:\n",
                rounds, processors());
    for (const Slow slow : {Slow::Reader, Slow::Writer}) {
        ShareRun best;
        for (int round = 0; round < rounds; ++round) {
            const ShareRun run = benchShare(total, round, ok, slow);
            if (best.seconds == 0 || run.seconds < best.seconds)
                best = run;
        }
        const bool readerWaits = slow == Slow::Writer;
        const double waiting = readerWaits ? best.readerCpu : best.writerCpu;
        const long sleeps = readerWaits ? best.readerSleeps : best.writerSleeps;
        std::printf("    slow %s: %6.2f GB/s, %.3f s; the waiting %s: CPU %.3f s = %4.1f%% of the "
                    "wall time (copies included; target under 10%%), %ld sleeps; beyond its "
                    "copies at the memcpy rate: %4.1f%%\n",
                    readerWaits ? "writer" : "reader", best.rate / giga, best.seconds,
                    readerWaits ? "reader" : "writer", waiting, 100.0 * waiting / best.seconds,
                    sleeps, 100.0 * std::max(0.0, waiting - copySeconds) / best.seconds);
    }
    if (!ok) {
        std::printf("bytes went missing\n");
        return 1;
    }
    return 0;
}
