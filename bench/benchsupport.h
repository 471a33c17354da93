#ifndef QUIB_BENCH_BENCHSUPPORT_H
#define QUIB_BENCH_BENCHSUPPORT_H

// Helpers the benchmarks share; POSIX only, no Qt (see benchjobs.h for the job helpers), so
// that the benchmarks without Qt keep a small process: its memory is part of what they measure.

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <sys/types.h>

namespace bench {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start);

// All of `length` bytes, retrying interrupted calls; false on an error or the end of the input.
bool writeAll(int fd, const void* data, size_t length);
bool readAll(int fd, void* data, size_t length);

// Creates `path` and its parents (owner-only).
bool makeDirs(const std::string& path);

// Writes `bytes` pseudo-random bytes to a new owner-only file in 1 MiB blocks; each block takes
// a whole block of 64-bit words from the generator, also the last, shorter one.
bool writeRandomFile(const std::string& path, uint64_t bytes, std::mt19937_64& random);
// The same with xorshift words from `seed`: cheap to make, incompressible, different per seed.
bool writeDataFile(const std::string& path, uint64_t bytes, uint64_t seed);

// A Blu-ray folder of about `mib` mebibytes: index, movie object, playlists and clip
// information (each with its BACKUP copy) and m2ts streams of up to 1 GiB of xorshift data.
struct Tree {
    std::string root;
    std::vector<std::string> files;
    uint64_t bytes = 0;
};
bool makeBlurayTree(const std::string& root, uint64_t mib, Tree* tree);
// Reads every file of the tree in 1 MiB calls; the seconds it took.
double readTree(const Tree& tree);

// The peak memory (maximum resident set, KiB) of RUSAGE_SELF or RUSAGE_CHILDREN.
long peakKiB(int who);
// The folder of the running program, where the tools it runs lie ("." when unknown).
std::string selfDirectory();

// A null-terminated argument vector over copies of `args`.
class ArgumentList
{
public:
    explicit ArgumentList(const std::vector<std::string>& args);
    char** data() { return m_pointers.data(); }

private:
    std::vector<std::string> m_storage;
    std::vector<char*> m_pointers;
};

// Starts `args` (args[0] a path or, with `searchPath`, a name looked up in PATH) with its
// standard output sent to `output` (-1: /dev/null) and its standard error to /dev/null.
// -1 when no process was made.
pid_t startProcess(const std::vector<std::string>& args, bool searchPath = false, int output = -1);

struct ProcessEnd {
    bool waited = false;  // false: the process was not made or not waited for
    int status = 0;       // the wait status
    long maxRssKiB = 0;   // its peak memory as wait4 reports it
    double seconds = 0;   // runProcess only: from its start to its end (0 when not waited)
    bool succeeded() const;
    int exitCode() const; // -1 when it did not exit
};

ProcessEnd waitProcess(pid_t pid);
// Starts `args` as startProcess does and waits for it; with `capture`, its standard output is
// collected there.
ProcessEnd runProcess(const std::vector<std::string>& args, bool searchPath = false,
                      std::string* capture = nullptr);

} // namespace bench

#endif
