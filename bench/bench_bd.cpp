// bench_bd [MIB [ROUNDS [OUTDIR]]]: the library's Blu-ray image path against genisoimage. Writes
// a BDMV tree of about MIB mebibytes (default 4096, m2ts streams of 1 GiB of pseudo-random data)
// and one of MIB/16, reads the big one once so that every run finds it in the page cache, and
// times, best of ROUNDS (default 3, the two alternating):
//   - StartMakeBDISOFromBDFolder on the tree to an image file in OUTDIR (default: beside the
//     tree) and to one in tmpfs (/dev/shm; the job writes regular files only, so /dev/null is
//     no output for it), a job in a process of its own: worker 18 runs Bluvist into a shared
//     image, worker 15 writes the file;
//   - genisoimage -udf -o FILE on the same tree, to the same outputs, the nearest peer on Debian;
//   - reading the tree's files (the page-cache read rate, a limit for both).
// The peak memory (maximum resident set) of the job's process and of Bluvist is measured for
// both trees to show whether it grows with the data. Prints times, rates and the time ratio.
// Exit 1 when a run failed or the image has the wrong size.

#include "benchjobs.h"

#include <quibburnercdr/iburnerjob.h>
#include <quibburnercdr/idevicemanager.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

using bench::JobEnd;
using bench::ProcessEnd;
using bench::Tree;

// bench_bd --job FOLDER IMAGE: prints "job END VALUE SIZE PEAKKIB TOOLPEAKKIB" (this process's
// peak memory and its image tool's) and exits 0 when the job finished.
int runJob(const QString& folder, const QString& image)
{
    IDeviceManager* manager = IDeviceManager::Create();
    const JobEnd end = bench::runJob(manager, [&](IBurnerJob* job) {
        return job->StartMakeBDISOFromBDFolder(image, folder, QStringLiteral("BENCH"), 1);
    });
    IDeviceManager::Release(manager);
    std::printf("job %d %d %lld %ld %ld\n", end.code, end.value, (long long)end.imageBytes,
                bench::peakKiB(RUSAGE_SELF), bench::peakKiB(RUSAGE_CHILDREN));
    return end.code == JOB_NOTIFY_FINISHED ? 0 : 1;
}

// ---- timed child processes ----

struct Run {
    bool ok = false;
    double seconds = 0;
    long peakKiB = 0;      // the process itself (the job's process, without its tool)
    long toolPeakKiB = 0;  // the job's image tool
    qint64 imageBytes = 0;
};

Run measured(const ProcessEnd& end)
{
    Run run;
    run.ok = end.succeeded();
    run.seconds = end.seconds;
    run.peakKiB = end.maxRssKiB;
    return run;
}

// Removes an image file.
void removeOutput(const QString& image)
{
    if (QFileInfo(image).isFile())
        QFile::remove(image);
}

Run libraryRun(const Tree& tree, const QString& image)
{
    std::string out;
    ::sync();
    Run run = measured(bench::runProcess(
        {bench::localPath(QCoreApplication::applicationFilePath()), "--job", tree.root,
         bench::localPath(image)},
        false, &out));
    const QList<QByteArray> words = QByteArray::fromStdString(out).trimmed().split(' ');
    if (words.size() == 6 && words[0] == "job") {
        run.imageBytes = words[3].toLongLong();
        run.peakKiB = words[4].toLong();
        run.toolPeakKiB = words[5].toLong();
    } else {
        run.ok = false;
    }
    // The image holds the data and its descriptors, and the file is all of it.
    const QFileInfo output(image);
    run.ok = run.ok && run.imageBytes > qint64(tree.bytes)
             && (!output.isFile() || output.size() == run.imageBytes);
    removeOutput(image);
    return run;
}

Run peerRun(const Tree& tree, const QString& image)
{
    ::sync();
    Run run = measured(bench::runProcess(
        {"genisoimage", "-quiet", "-udf", "-o", bench::localPath(image), tree.root}, true));
    run.imageBytes = QFileInfo(image).size();
    removeOutput(image);
    return run;
}

// Keeps the fastest run; ok only when every run was, peaks the highest of all.
void keepBest(Run* best, const Run& r, bool first)
{
    const bool ok = (first || best->ok) && r.ok;
    const long peak = std::max(first ? 0 : best->peakKiB, r.peakKiB);
    const long toolPeak = std::max(first ? 0 : best->toolPeakKiB, r.toolPeakKiB);
    if (first || r.seconds < best->seconds)
        *best = r;
    best->ok = ok;
    best->peakKiB = peak;
    best->toolPeakKiB = toolPeak;
}

void print(const char* name, const Run& r, qint64 bytes)
{
    std::printf("%-46s %8.2f s %8.0f MiB/s  %s\n", name, r.seconds,
                double(bytes) / double(1 << 20) / r.seconds, r.ok ? "" : "FAILED");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--job"))
        return runJob(args[2], args[3]);
    const qint64 mib = args.size() > 1 ? args[1].toLongLong() : 4096;
    const int rounds = args.size() > 2 ? std::max(1, args[2].toInt()) : 3;
    if (mib <= 0)
        return 2;
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/bench_bd.XXXXXX"));
    const QString outDir = args.size() > 3 ? args[3] : work.path();
    if (!work.isValid() || !QFileInfo(outDir).isDir())
        return 1;
    Tree big;
    Tree small;
    const qint64 smallMib = std::max<qint64>(64, mib / 16);
    std::printf("writing a %lld MiB BDMV tree and a %lld MiB one in %s; images go to %s ...\n",
                (long long)mib, (long long)smallMib, qPrintable(work.path()), qPrintable(outDir));
    std::fflush(stdout);
    if (!bench::makeBlurayTree(bench::localPath(work.filePath(QStringLiteral("big"))), mib, &big)
        || !bench::makeBlurayTree(bench::localPath(work.filePath(QStringLiteral("small"))), smallMib,
                                  &small)) {
        std::fprintf(stderr, "bench_bd: cannot write the trees\n");
        return 1;
    }
    bench::readTree(big);
    Run cache;
    cache.ok = true;
    cache.seconds = 1e9;
    for (int i = 0; i < rounds; ++i)
        cache.seconds = std::min(cache.seconds, bench::readTree(big));

    // The rounds alternate the two, so that the machine's slow phases (page-cache writeback)
    // hit both alike.
    const QString image = QDir(outDir).filePath(QStringLiteral("bench_bd_out.iso"));
    // Writing into tmpfs costs no writeback: the nearest to /dev/null that the job accepts.
    const QString shm = QStringLiteral("/dev/shm");
    const QString null = QFileInfo(shm).isDir() && QFileInfo(shm).isWritable()
        ? QDir(shm).filePath(QStringLiteral("bench_bd_%1.iso").arg(::getpid()))
        : image;
    Run library, peer, libraryNull, peerNull;
    for (int i = 0; i < rounds; ++i) {
        const bool first = i == 0;
        if (i % 2 == 0) {
            keepBest(&library, libraryRun(big, image), first);
            keepBest(&peer, peerRun(big, image), first);
        } else {
            keepBest(&peer, peerRun(big, image), first);
            keepBest(&library, libraryRun(big, image), first);
        }
        keepBest(&libraryNull, libraryRun(big, null), first);
        keepBest(&peerNull, peerRun(big, null), first);
    }
    const Run smallLibrary = libraryRun(small, null);

    std::printf("\ntree: %.0f MiB in %lld files, best of %d rounds\n", double(big.bytes) / (1 << 20),
                (long long)big.files.size(), rounds);
    print("page-cache read of the tree (limit)", cache, big.bytes);
    print("StartMakeBDISOFromBDFolder -> image file", library, library.imageBytes);
    print("genisoimage -udf -o FILE", peer, peer.imageBytes);
    print("StartMakeBDISOFromBDFolder -> tmpfs file", libraryNull, libraryNull.imageBytes);
    print("genisoimage -udf -o TMPFS-FILE", peerNull, peerNull.imageBytes);
    std::printf("peak memory, job process: %.1f MiB for %.0f MiB of data, %.1f MiB for %.0f MiB\n",
                library.peakKiB / 1024.0, double(big.bytes) / (1 << 20),
                smallLibrary.peakKiB / 1024.0, double(small.bytes) / (1 << 20));
    std::printf("peak memory, Bluvist:     %.1f MiB for %.0f MiB of data, %.1f MiB for %.0f MiB\n",
                library.toolPeakKiB / 1024.0, double(big.bytes) / (1 << 20),
                smallLibrary.toolPeakKiB / 1024.0, double(small.bytes) / (1 << 20));
    if (peer.ok && peerNull.ok)
        std::printf("time ratio library/genisoimage: %.2f (to a file), %.2f (to tmpfs); "
                    "target at most 1.0\n",
                    library.seconds / peer.seconds, libraryNull.seconds / peerNull.seconds);
    else
        std::printf("genisoimage failed or is not installed (Debian genisoimage)\n");
    return library.ok && libraryNull.ok && smallLibrary.ok ? 0 : 1;
}
