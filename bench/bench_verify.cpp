// bench_verify [MiB] [DIR]: the verify of a burn of MiB mebibytes (default 1024) and the read
// of that disc, against cmp of the same two files, in the same run and folder (DIR, by default
// the temporary directory). A virtual drive holds the burned disc (its content file a copy of
// the image); the burning tool compares it with the image (-readdata compare=IMAGE) and reads
// it into a file (-readdata -o FILE). Prints each time, the ratio to cmp (1.0: as fast as cmp,
// higher: faster), and the burning tool's peak memory at a quarter and at the whole size, which
// stays flat.
#include "benchsupport.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

using bench::ProcessEnd;
using bench::selfDirectory;

bool writeText(const std::string& path, const std::string& text)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && ok;
}

// The best of `rounds` runs of `args` (the page cache warm after the first); the last end.
ProcessEnd best(const std::vector<std::string>& args, bool searchPath, int rounds, double* seconds)
{
    ProcessEnd end;
    *seconds = -1;
    for (int i = 0; i < rounds; ++i) {
        end = bench::runProcess(args, searchPath);
        if (!end.succeeded())
            return end;
        if (*seconds < 0 || end.seconds < *seconds)
            *seconds = end.seconds;
    }
    return end;
}

// Describes drive V holding a burned disc of `bytes` in `content`.
bool describeDrive(const std::string& ini, const std::string& content, uint64_t bytes)
{
    return writeText(ini, "[V]\naddress=1,0,0\nmedia=BD-R\nstate=complete\ncontent=" + content
                              + "\nwritten=" + std::to_string((bytes + 2047) / 2048) + "\n");
}

} // namespace

int main(int argc, char** argv)
{
    const long long mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const std::string base = argc > 2 ? argv[2] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    if (mib <= 0) {
        std::fprintf(stderr, "usage: bench_verify [MiB] [DIR]\n");
        return 2;
    }
    std::string dir = base + "/bench_verify-XXXXXX";
    if (!::mkdtemp(dir.data())) {
        std::fprintf(stderr, "bench_verify: cannot make a folder in %s\n", base.c_str());
        return 1;
    }
    const uint64_t bytes = uint64_t(mib) << 20;
    const std::string image = dir + "/image.iso";
    const std::string disc = dir + "/disc.bin";
    const std::string quarter = dir + "/quarter.bin";
    const std::string ini = dir + "/drives.ini";
    const std::string out = dir + "/read.iso";
    const std::string tool = selfDirectory() + "/cdrecord";
    int status = 0;
    ::setenv("QUIB_VIRTUAL_DRIVES", ini.c_str(), 1);
    if (!bench::writeDataFile(image, bytes, 16) || !bench::writeDataFile(quarter, bytes / 4, 16)
        || !bench::runProcess({"/bin/cp", image, disc}).succeeded()) {
        std::fprintf(stderr, "bench_verify: cannot write the files in %s\n", dir.c_str());
        status = 1;
    }

    double cmpSeconds = -1;
    double verifySeconds = -1;
    double readSeconds = -1;
    double quarterSeconds = -1;
    long verifyKiB = 0;
    long quarterKiB = 0;
    long readKiB = 0;
    if (status == 0) {
        // The same two files each time, the page cache warm: cmp, the verify, cmp again.
        ProcessEnd end = best({"cmp", image, disc}, true, 2, &cmpSeconds);
        describeDrive(ini, disc, bytes);
        const ProcessEnd verify = best({tool, "-v", "dev=1,0,0", "-readdata", "compare=" + image},
                                       false, 3, &verifySeconds);
        double again = -1;
        end = best({"cmp", image, disc}, true, 2, &again);
        if (again > 0 && again < cmpSeconds)
            cmpSeconds = again;
        const ProcessEnd read = best({tool, "-v", "dev=1,0,0", "-readdata", "-o", out}, false, 2,
                                     &readSeconds);
        ::unlink(out.c_str());
        describeDrive(ini, quarter, bytes / 4);
        const ProcessEnd small = best(
            {tool, "-v", "dev=1,0,0", "-readdata", "compare=" + quarter}, false, 2, &quarterSeconds);
        if (!end.succeeded() || !verify.succeeded() || !read.succeeded() || !small.succeeded()) {
            std::fprintf(stderr, "bench_verify: a run failed (cmp %d, verify %d, read %d)\n",
                         end.exitCode(), verify.exitCode(), read.exitCode());
            status = 1;
        }
        verifyKiB = verify.maxRssKiB;
        readKiB = read.maxRssKiB;
        quarterKiB = small.maxRssKiB;
    }
    if (status == 0) {
        const double mb = double(bytes) / 1e6;
        std::printf("verify of a %lld MiB burn against cmp of the same two files\n", mib);
        std::printf("  cmp            %7.3f s  %8.1f MB/s\n", cmpSeconds, mb / cmpSeconds);
        std::printf("  verify         %7.3f s  %8.1f MB/s  ratio %.2f (target >= 0.8)\n",
                    verifySeconds, mb / verifySeconds, cmpSeconds / verifySeconds);
        std::printf("  read to a file %7.3f s  %8.1f MB/s  ratio %.2f\n", readSeconds,
                    mb / readSeconds, cmpSeconds / readSeconds);
        std::printf("  peak memory of the burning tool: verify %ld KiB (%lld MiB), %ld KiB "
                    "(%lld MiB); read %ld KiB\n",
                    quarterKiB, mib / 4, verifyKiB, mib, readKiB);
    }
    for (const std::string& path : {image, disc, quarter, ini, ini + ".V.hold", out})
        ::unlink(path.c_str());
    ::rmdir(dir.c_str());
    return status;
}
