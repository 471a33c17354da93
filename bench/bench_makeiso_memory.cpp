// bench_makeiso_memory [DIR] [--rounds N]: the image tool's memory and time on many files.
// Makes 200,000 empty files (200 to a folder, 40-character names) in a temporary folder in DIR
// (by default /tmp), runs `mkisofs -iso-level 3` (Joliet and Rock Ridge) and the same with
// -UDF on them, then adds folders up to 1,000,000 files and runs both again. The first run of
// each is checked: the image streams through a pipe into this process, which reads its volume
// descriptors, path tables and every ECMA-119 and Joliet folder as they pass and counts the
// files and folders against the tree and the bytes against the volume size. Then N timed rounds
// (default 2) write to /dev/null; the best time counts, the highest peak memory (the child's
// maximum resident set from wait4). Prints time, time per file and peak memory against the
// targets: under 100 MiB at 200,000 files, under 256 MiB at 1,000,000, and linear in time (the
// time per file at 1,000,000 at most 1.5 times that at 200,000), and the memory each file
// beyond the first 200,000 takes. The tree is deleted at the end. Exit 1 when an image is
// wrong or a target is missed.
#include "benchsupport.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::selfDirectory;

constexpr int kFilesPerFolder = 200;
constexpr long kTargetKiB[2] = {100 * 1024, 256 * 1024};
constexpr double kLinearLimit = 1.5;

std::string folderName(int folder)
{
    char name[32];
    std::snprintf(name, sizeof name, "folder %05d", folder);
    return name;
}

// Folders [from, to) of kFilesPerFolder empty files each.
bool makeFolders(const std::string& root, int from, int to)
{
    for (int f = from; f < to; ++f) {
        const std::string folder = root + '/' + folderName(f);
        if (::mkdir(folder.c_str(), 0700) != 0)
            return false;
        for (int i = 0; i < kFilesPerFolder; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/file %07d of the memory benchmark.dat", f * kFilesPerFolder + i);
            const int fd = ::open((folder + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0)
                return false;
            ::close(fd);
        }
    }
    return true;
}

uint32_t le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads an image front to back as it streams past: the primary and the Joliet volume
// descriptor, their L path tables and every folder extent they name.
class StreamCheck
{
public:
    void block(uint64_t lba, const unsigned char* b)
    {
        if (lba == 16 || lba == 17) {
            Tree& t = m_trees[lba - 16];
            if (b[0] != (lba == 16 ? 1 : 2) || std::memcmp(b + 1, "CD001", 5) != 0) {
                fail(lba == 16 ? "no primary volume descriptor" : "no Joliet volume descriptor");
                return;
            }
            if (lba == 16)
                m_volumeBlocks = le32(b + 80);
            t.tableBytes = le32(b + 132);
            t.tableLba = le32(b + 140);
            t.present = true;
        }
        for (int k = 0; k < 2; ++k) {
            Tree& t = m_trees[k];
            if (t.present && lba >= t.tableLba && t.table.size() < t.tableBytes) {
                t.table.append(reinterpret_cast<const char*>(b), std::min<size_t>(2048, t.tableBytes - t.table.size()));
                if (t.table.size() == t.tableBytes)
                    readTable(k);
            }
        }
        const auto start = m_folderAt.find(uint32_t(lba));
        if (start != m_folderAt.end()) {
            // "." gives the extent's length.
            m_current = start->second;
            m_extentEnd = lba + (le32(b + 10) + 2047) / 2048;
        }
        if (m_current >= 0 && lba < m_extentEnd)
            readRecords(m_current, b);
        else
            m_current = -1;
    }

    void fail(const std::string& why)
    {
        if (m_problem.empty())
            m_problem = why;
    }

    // "same", or what differs.
    std::string verdict(uint64_t bytes, long files, long folders) const
    {
        if (!m_problem.empty())
            return m_problem;
        if (bytes != uint64_t(m_volumeBlocks) * 2048)
            return "the image has " + std::to_string(bytes) + " bytes, its volume "
                   + std::to_string(uint64_t(m_volumeBlocks) * 2048);
        for (int k = 0; k < 2; ++k) {
            const Tree& t = m_trees[k];
            if (t.files != files || t.folders != folders || t.records != folders)
                return std::string(k == 0 ? "ECMA-119" : "Joliet") + " tree: " + std::to_string(t.files)
                       + " files, " + std::to_string(t.folders) + " folders in the path table, "
                       + std::to_string(t.records) + " read; expected " + std::to_string(files)
                       + " and " + std::to_string(folders);
        }
        return "same";
    }

private:
    struct Tree {
        bool present = false;
        uint32_t tableLba = 0;
        uint32_t tableBytes = 0;
        std::string table;
        long folders = 0;  // in the path table
        long records = 0;  // folder extents read
        long files = 0;
    };

    void readTable(int k)
    {
        Tree& t = m_trees[k];
        const auto* p = reinterpret_cast<const unsigned char*>(t.table.data());
        size_t at = 0;
        while (at + 8 <= t.table.size() && p[at] != 0) {
            m_folderAt[le32(p + at + 2)] = k;
            ++t.folders;
            at += 8 + p[at] + (p[at] & 1);
        }
    }

    void readRecords(int k, const unsigned char* b)
    {
        Tree& t = m_trees[k];
        for (int at = 0; at < 2048 && b[at] != 0; at += b[at]) {
            const int idLength = b[at + 32];
            const bool dot = idLength == 1 && (b[at + 33] == 0 || b[at + 33] == 1);
            if (dot) {
                if (b[at + 33] == 0)
                    ++t.records;
                continue;
            }
            // A multi-extent file counts once, at its last extent.
            if (!(b[at + 25] & 0x02) && !(b[at + 25] & 0x80))
                ++t.files;
        }
    }

    Tree m_trees[2];
    std::map<uint32_t, int> m_folderAt;
    uint32_t m_volumeBlocks = 0;
    int m_current = -1;
    uint64_t m_extentEnd = 0;
    std::string m_problem;
};

struct Run {
    bool ok = false;
    double seconds = 0;
    long maxKiB = 0;
    std::string check;
};

// The tool with the image on descriptor 3: a pipe read here (checked) or /dev/null.
Run runTool(const std::vector<std::string>& args, bool checked, long files, long folders)
{
    Run run;
    int pipeFds[2] = {-1, -1};
    if (checked && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return run;
    const int sink = checked ? pipeFds[1] : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    bench::ArgumentList argv(args);
    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (sink == 3)
            ::fcntl(3, F_SETFD, 0);
        else
            ::dup2(sink, 3);
        ::execv(argv.data()[0], argv.data());
        ::_exit(127);
    }
    ::close(sink);
    StreamCheck check;
    uint64_t bytes = 0;
    if (checked) {
        std::vector<unsigned char> buffer(1 << 20);
        size_t filled = 0;
        for (;;) {
            const ssize_t n = ::read(pipeFds[0], buffer.data() + filled, buffer.size() - filled);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            filled += size_t(n);
            size_t used = 0;
            for (; used + 2048 <= filled; used += 2048, bytes += 2048)
                check.block(bytes / 2048, buffer.data() + used);
            std::memmove(buffer.data(), buffer.data() + used, filled - used);
            filled -= used;
        }
        bytes += filled;
        ::close(pipeFds[0]);
    }
    const bench::ProcessEnd end = bench::waitProcess(pid);
    run.seconds = bench::secondsSince(start);
    run.maxKiB = end.maxRssKiB;
    run.ok = end.succeeded();
    run.check = !run.ok ? "the tool failed" : checked ? check.verdict(bytes, files, folders) : "same";
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string base = "/tmp";
    int rounds = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (arg[0] != '-')
            base = arg;
        else
            rounds = 0;
    }
    const std::string tool = selfDirectory() + "/mkisofs";
    if (rounds < 1 || ::access(tool.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "usage: bench_makeiso_memory [DIR] [--rounds N] (mkisofs beside it)\n");
        return 2;
    }
    std::string pattern = base + "/bench_makeiso_memory-XXXXXX";
    if (!::mkdtemp(&pattern[0])) {
        std::fprintf(stderr, "bench_makeiso_memory: cannot make a folder in %s\n", base.c_str());
        return 2;
    }
    const std::string dir = pattern;
    const std::string root = dir + "/tree";
    const std::string list = dir + "/list";
    bool good = ::mkdir(root.c_str(), 0700) == 0;
    {
        const int fd = ::open(list.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        good = good && fd >= 0 && bench::writeAll(fd, root.data(), root.size());
        if (fd >= 0)
            ::close(fd);
    }

    std::printf("bench_makeiso_memory: mkisofs on empty files, %d to a folder, best of %d timed rounds\n",
                kFilesPerFolder, rounds);
    const long sizes[2] = {200000, 1000000};
    const char* settings[2] = {"ISO level 3, Joliet, Rock Ridge", "the same with UDF"};
    double perFile[2][2] = {};
    long peakKiB[2][2] = {};
    bool met = true;
    int folders = 0;
    for (int s = 0; s < 2 && good; ++s) {
        const int wanted = int(sizes[s] / kFilesPerFolder);
        const Clock::time_point made = Clock::now();
        if (!makeFolders(root, folders, wanted)) {
            std::fprintf(stderr, "bench_makeiso_memory: cannot make the tree in %s: %s\n", root.c_str(),
                         std::strerror(errno));
            good = false;
            break;
        }
        folders = wanted;
        std::printf("%ld files in %d folders (made in %.1f s)\n", sizes[s], folders, bench::secondsSince(made));
        for (int u = 0; u < 2; ++u) {
            std::vector<std::string> args{tool};
            if (u == 1)
                args.push_back("-UDF");
            for (const char* a : {"-iso-level", "3", "--path-list", list.c_str(), "-o", "/dev/fd/3"})
                args.push_back(a);
            const Run checked = runTool(args, true, sizes[s], folders + 1);
            Run best = checked;
            best.seconds = 1e300;
            for (int r = 0; r < rounds && checked.check == "same"; ++r) {
                const Run timed = runTool(args, false, 0, 0);
                if (!timed.ok) {
                    best.check = "a timed round failed";
                    break;
                }
                best.seconds = std::min(best.seconds, timed.seconds);
                best.maxKiB = std::max(best.maxKiB, timed.maxKiB);
            }
            const bool memoryMet = best.maxKiB < kTargetKiB[s];
            if (best.check != "same") {
                std::printf("  %-32s image %s\n", settings[u], best.check.c_str());
                met = false;
                continue;
            }
            perFile[s][u] = best.seconds / double(sizes[s]);
            peakKiB[s][u] = best.maxKiB;
            std::printf("  %-32s %7.3f s  %5.2f us/file  peak %7.1f MiB (target under %ld MiB: %s)  image same\n",
                        settings[u], best.seconds, perFile[s][u] * 1e6, best.maxKiB / 1024.0,
                        kTargetKiB[s] / 1024, memoryMet ? "met" : "MISSED");
            met = met && memoryMet;
        }
    }
    if (good) {
        for (int u = 0; u < 2; ++u) {
            if (perFile[0][u] <= 0 || perFile[1][u] <= 0)
                continue;
            const double ratio = perFile[1][u] / perFile[0][u];
            std::printf("time per file, 1,000,000 / 200,000, %s: %.2f (linear: at most %.1f: %s)\n", settings[u],
                        ratio, kLinearLimit, ratio <= kLinearLimit ? "met" : "MISSED");
            met = met && ratio <= kLinearLimit;
            std::printf("memory per file beyond 200,000, %s: %.0f bytes\n", settings[u],
                        double(peakKiB[1][u] - peakKiB[0][u]) * 1024.0 / double(sizes[1] - sizes[0]));
        }
    }
    const std::string remove = dir;
    std::vector<std::string> rm{"/bin/rm", "-rf", remove};
    bench::runProcess(rm);
    return good && met ? 0 : 1;
}
