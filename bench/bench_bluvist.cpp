// bench_bluvist [MIB [ROUNDS]]: writes a BDMV tree of about MIB mebibytes (default 4096: m2ts
// streams of 1 GiB of pseudo-random data, written once into a temporary folder and read once
// so that every run finds it in the page cache) and times, best of ROUNDS (default 2):
//   - Bluvist into a shared image read by this process, the bytes discarded (the data path
//     of the library's on-the-fly burn);
//   - the same with the bytes written to a file (the output genisoimage produces);
//   - genisoimage -udf -o FILE on the same tree, the nearest peer on Debian;
//   - reading the tree's files (the page-cache read rate, a limit for both).
// Bluvist's peak memory (maximum resident set) is measured at MIB and at MIB/16 to show
// whether it grows with the data. Prints times, rates and the ratios to genisoimage.
// Exit 1 when a run failed or bytes went missing.

#include "benchsupport.h"
#include "sharvex/sharvexfile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using bench::Clock;
using bench::selfDirectory;
using bench::ProcessEnd;
using bench::Tree;
using bench::writeAll;

constexpr size_t kBlock = 1 << 20;

std::string xmlEscaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

struct RunResult {
    bool ok = false;
    double seconds = 0;
    long maxRssKiB = 0;
    uint64_t bytes = 0;
};

RunResult runBluvist(const std::string& tool, const Tree& tree, const std::string& work,
                     const std::string& outputFile)
{
    RunResult result;
    static int counter = 0;
    const std::string share = "burn" + std::to_string(::getpid()) + std::to_string(++counter)
                              + ".txt.xxx_mem";
    const std::string job = work + "/burnbd" + std::to_string(counter) + ".xml";
    {
        const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n <BDJOB Index=\"1\" "
                                 "Type=\"BD-DISC\" Mode=\"BDMV\" InputFolder=\""
                                 + xmlEscaped(tree.root) + "\" OutputName=\"" + share
                                 + "\" VOL=\"BENCH\"/>\n</root>\n";
        const int fd = ::open(job.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || !writeAll(fd, text.data(), text.size()) || ::close(fd) != 0)
            return result;
    }
    ISharvexFile* reader = ISharvexFile::CreateInstance();
    if (!reader || !reader->CreateShare(share.c_str(), 0x100000)) {
        ISharvexFile::Release(reader);
        return result;
    }
    const int out = outputFile.empty() ? -1
                                       : ::open(outputFile.c_str(),
                                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> buffer(kBlock);
    const Clock::time_point start = Clock::now();
    const pid_t pid = bench::startProcess({tool, job});
    int n = 0;
    bool written = true;
    while ((n = reader->ReadShare(buffer.data(), int(buffer.size()), 1)) > 0) {
        result.bytes += uint64_t(n);
        if (out >= 0)
            written = writeAll(out, buffer.data(), size_t(n)) && written;
    }
    const ProcessEnd end = bench::waitProcess(pid);
    result.maxRssKiB = end.maxRssKiB;
    result.seconds = bench::secondsSince(start);
    const long long announced = reader->GetShareSize();
    result.ok = end.succeeded() && n == 0 && written && announced == (long long)result.bytes;
    reader->Release();
    if (out >= 0)
        ::close(out);
    ::unlink(job.c_str());
    return result;
}

RunResult runGenisoimage(const Tree& tree, const std::string& outputFile)
{
    RunResult result;
    const ProcessEnd end
        = bench::runProcess({"genisoimage", "-quiet", "-udf", "-o", outputFile, tree.root}, true);
    result.ok = end.succeeded();
    result.maxRssKiB = end.maxRssKiB;
    result.seconds = end.seconds;
    struct stat st {};
    if (::stat(outputFile.c_str(), &st) == 0)
        result.bytes = uint64_t(st.st_size);
    return result;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

template <typename Run>
RunResult best(int rounds, Run run, bool* ok)
{
    RunResult bestRun;
    for (int i = 0; i < rounds; ++i) {
        const RunResult r = run();
        if (!r.ok)
            *ok = false;
        if (i == 0 || r.seconds < bestRun.seconds)
            bestRun = r;
        bestRun.maxRssKiB = std::max(bestRun.maxRssKiB, r.maxRssKiB);
    }
    return bestRun;
}

void print(const char* name, const RunResult& r)
{
    std::printf("%-44s %8.2f s %8.0f MiB/s  peak %7.1f MiB  %s\n", name, r.seconds,
                double(r.bytes) / double(1 << 20) / r.seconds, double(r.maxRssKiB) / 1024.0,
                r.ok ? "" : "FAILED");
}

} // namespace

int main(int argc, char** argv)
{
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4096;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    ::signal(SIGPIPE, SIG_IGN);
    const std::string tool = selfDirectory() + "/Bluvist";
    if (::access(tool.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bench_bluvist: %s not found\n", tool.c_str());
        return 1;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_bluvist.XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("bench_bluvist: mkdtemp");
        return 1;
    }
    const std::string work = pattern;
    Tree big;
    Tree small;
    std::printf("writing a %llu MiB BDMV tree and a %llu MiB one in %s ...\n",
                (unsigned long long)mib, (unsigned long long)std::max<uint64_t>(64, mib / 16),
                work.c_str());
    std::fflush(stdout);
    bool ok = bench::makeBlurayTree(work + "/big", mib, &big)
              && bench::makeBlurayTree(work + "/small", std::max<uint64_t>(64, mib / 16), &small);
    if (!ok) {
        std::fprintf(stderr, "bench_bluvist: cannot write the trees\n");
        ::nftw(work.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
        return 1;
    }
    bench::readTree(big); // into the page cache
    RunResult cache;
    cache.ok = true;
    cache.bytes = big.bytes;
    cache.seconds = 1e9;
    for (int i = 0; i < rounds; ++i)
        cache.seconds = std::min(cache.seconds, bench::readTree(big));

    const std::string output = work + "/out.img";
    auto discard = [&] { return runBluvist(tool, big, work, std::string()); };
    auto toFile = [&] {
        const RunResult r = runBluvist(tool, big, work, output);
        ::unlink(output.c_str());
        return r;
    };
    auto peer = [&] {
        const RunResult r = runGenisoimage(big, output);
        ::unlink(output.c_str());
        return r;
    };
    const RunResult bluvistDiscard = best(rounds, discard, &ok);
    const RunResult bluvistFile = best(rounds, toFile, &ok);
    bool peerOk = true;
    const RunResult genisoimage = best(rounds, peer, &peerOk);
    const RunResult smallRun = runBluvist(tool, small, work, std::string());
    ok = ok && smallRun.ok;

    std::printf("\ntree: %.0f MiB in %zu files\n", double(big.bytes) / (1 << 20), big.files.size());
    print("page-cache read of the tree (limit)", cache);
    print("Bluvist -> shared image -> discarded", bluvistDiscard);
    print("Bluvist -> shared image -> file", bluvistFile);
    if (peerOk)
        print("genisoimage -udf -o FILE", genisoimage);
    else
        std::printf("genisoimage -udf -o FILE: failed or not installed (Debian genisoimage)\n");
    std::printf("Bluvist peak memory: %.1f MiB for %.0f MiB of data, %.1f MiB for %.0f MiB\n",
                double(bluvistDiscard.maxRssKiB) / 1024, double(big.bytes) / (1 << 20),
                double(smallRun.maxRssKiB) / 1024, double(small.bytes) / (1 << 20));
    if (peerOk) {
        std::printf("time ratio Bluvist/genisoimage: %.2f (discarded), %.2f (to a file); "
                    "target at most 1.0\n",
                    bluvistDiscard.seconds / genisoimage.seconds,
                    bluvistFile.seconds / genisoimage.seconds);
    }
    ::nftw(work.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return ok ? 0 : 1;
}
