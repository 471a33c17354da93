// bench_convert [MiB] [DIR]: converts images of about MiB mebibytes of user data (default 1024;
// an ISO image that xorriso builds from one file) to ISO files with a conversion job
// (StartConvertISOFile) and with the Debian converters, in the same run and folder (DIR, by
// default the temporary directory):
//   raw Mode 1 BIN + CUE   job, bchunk, iat
//   NRG v2 (DAO, 2048)     job, nrg2iso, iat
//   DMG (zlib chunks)      job, dmg2img
// and copies each image with cp for scale. Run it pinned to two cores as well
// (taskset -c 0,1 bench_convert): the DMG chunks are decoded on as many threads as cores. Every program runs as its own process, three times in
// turn with the others (the best run counts; all read a warm page cache; the output's file
// system is synced before each run); the table gives wall time, MB/s of user data,
// peak memory of that process, and whether its output is the user data. The job's process is
// this program again ("--convert OUT IMAGE"), and so is the maker of the images ("--make DIR
// MiB"). Peers that are not installed are left out.
#include "benchjobs.h"
#include "morvane/imagewriters.h"

#include <quibburnercdr/iburnerjob.h>
#include <quibburnercdr/idevicemanager.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

using namespace imagewriters;

const int kRounds = 3;

// ---- the job's side: this program run as "--convert OUT IMAGE" ------------------------------

int convertWithJob(const QString& output, const QString& image)
{
    IDeviceManager* manager = IDeviceManager::Create();
    const bench::JobEnd end = bench::runJob(
        manager, [&](IBurnerJob* job) { return job->StartConvertISOFile(output, image, 1, 0); });
    IDeviceManager::Release(manager);
    if (!end.started) {
        std::fprintf(stderr, "bench_convert: the conversion did not start\n");
        return 1;
    }
    if (end.code != JOB_NOTIFY_FINISHED) {
        std::fprintf(stderr, "bench_convert: the job ended with %d (%d)\n", end.code, end.value);
        return 1;
    }
    return 0;
}

// ---- fixtures -------------------------------------------------------------------------------

// The content of the one file of the ISO image: 64-KiB blocks alternately of random bytes and
// of text-like runs, so that the DMG chunks compress about 2:1.
bool writeTreeFile(const QString& path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    quint64 x = 0x9E3779B97F4A7C15ull;
    static const char words[] = "disc image user data sector track session ";
    QByteArray block(65536, '\0');
    for (qint64 at = 0, n = 0; at < bytes; at += block.size(), ++n) {
        char* p = block.data();
        if (n % 2 == 0) {
            for (int i = 0; i + 8 <= block.size(); i += 8) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                std::memcpy(p + i, &x, 8);
            }
        } else {
            for (int i = 0; i < block.size(); ++i)
                p[i] = words[(i + n) % (sizeof words - 1)];
        }
        if (file.write(block.constData(), qMin<qint64>(block.size(), bytes - at)) < 0)
            return false;
    }
    return file.flush();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

bool writeBin(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const int slice = 512 * 2048;
    for (int at = 0; at < data.size(); at += slice) {
        const QByteArray stored = storedSectors(data.mid(at, slice), 2352, 1, at / 2048);
        if (file.write(stored) != stored.size())
            return false;
    }
    return file.flush();
}

// 1-MiB zlib chunks (level 1: the fixture is made in seconds; decoding speed hardly depends
// on the level).
QByteArray dmgOf(const QByteArray& data)
{
    DmgLayout layout;
    layout.diskSectors = quint64(data.size() / 512);
    const int chunkSectors = 2048;
    std::vector<Bytef> out(compressBound(uLong(chunkSectors * 512)));
    for (quint64 sector = 0; sector < layout.diskSectors; sector += chunkSectors) {
        const quint64 count = qMin<quint64>(chunkSectors, layout.diskSectors - sector);
        uLongf size = uLongf(out.size());
        compress2(out.data(), &size, reinterpret_cast<const Bytef*>(data.constData() + sector * 512),
                  uLong(count * 512), 1);
        layout.chunks.append({DmgZlib, sector, count, quint64(layout.fork.size()), quint64(size)});
        layout.fork.append(reinterpret_cast<const char*>(out.data()), int(size));
    }
    return dmgImage(layout);
}

// Makes image.iso (xorriso) and from it image.bin + image.cue, image.nrg and image.dmg in `dir`.
int makeImages(const QString& dir, qint64 mib)
{
    const QString tree = dir + QStringLiteral("/tree");
    const QString iso = dir + QStringLiteral("/image.iso");
    if (!QDir().mkpath(tree) || !writeTreeFile(tree + QStringLiteral("/data.bin"), (mib << 20) - (1 << 20)))
        return 1;
    QProcess xorriso;
    xorriso.start(QStringLiteral("/usr/bin/xorriso"),
                  {QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-quiet"),
                   QStringLiteral("-V"), QStringLiteral("BENCH_CONVERT"), QStringLiteral("-o"), iso, tree});
    if (!xorriso.waitForFinished(-1) || xorriso.exitCode() != 0) {
        std::fprintf(stderr, "bench_convert: xorriso failed\n");
        return 1;
    }
    QFile::remove(tree + QStringLiteral("/data.bin"));
    QFile isoFile(iso);
    if (!isoFile.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray data = isoFile.readAll();
    const bool written = writeBin(dir + QStringLiteral("/image.bin"), data)
        && writeFile(dir + QStringLiteral("/image.cue"),
                     "FILE \"image.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n")
        && writeFile(dir + QStringLiteral("/image.nrg"), nrgImage({{data, 2048, 0x00, 150}}, 2, true))
        && writeFile(dir + QStringLiteral("/image.dmg"), dmgOf(data));
    return written ? 0 : 1;
}

// ---- running and measuring ------------------------------------------------------------------

struct Run {
    bool ok = false;
    double seconds = 0;
    long maxRssKiB = 0;
};

// Runs `program` with `arguments` (output to /dev/null) and waits for it; its own wall time and
// peak memory.
Run runMeasured(const QString& program, const QStringList& arguments)
{
    bench::ArgumentList argv(bench::localArgs(QStringList(program) + arguments));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    Run run;
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv.data()[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    // The peak is the child's own high-water mark (VmHWM), sampled while it runs: the maximum
    // that wait4() reports starts at the memory of this process, which the child's first exec
    // records.
    const QString statusPath = QStringLiteral("/proc/%1/status").arg(pid);
    int status = 0;
    rusage usage {};
    long highWater = 0;
    for (;;) {
        const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
        if (ended == pid)
            break;
        if (ended < 0)
            return run;
        QFile statusFile(statusPath);
        if (statusFile.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : statusFile.readAll().split('\n')) {
                if (line.startsWith("VmHWM:"))
                    highWater = qMax(highWater, line.mid(6).trimmed().split(' ').value(0).toLong());
            }
        }
        usleep(2000);
    }
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.maxRssKiB = highWater > 0 ? highWater : usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

struct Expected {
    QByteArray hash;
    qint64 size = 0;
};

// How the output compares with the user data.
QString verdict(const QString& output, const Expected& expected)
{
    const qint64 size = QFileInfo(output).size();
    if (bench::fileHash(output, expected.size) != expected.hash)
        return QStringLiteral("output DIFFERS from the user data");
    if (size == expected.size)
        return QStringLiteral("output = user data");
    return QStringLiteral("output = user data + %1 trailing bytes").arg(size - expected.size);
}

struct Converter {
    QString name;
    QString program;
    QStringList arguments;  // OUT stands for the output file
    QString output;         // the file the program writes
};

struct Result {
    QString name;
    Run best;
    QString verdict = QStringLiteral("(copy of the image file)");
    bool same = false;
    bool failed = false;
};

// One more run of `converter` into `result`: the better run counts, the first one is checked.
void measure(const Converter& converter, const Expected* expected, Result* result)
{
    result->name = converter.name;
    if (result->failed)
        return;
    QFile::remove(converter.output);
    // Dirty pages of the previous runs are written back first, not during this one.
    ::sync();
    const Run run = runMeasured(converter.program, converter.arguments);
    if (!run.ok) {
        result->failed = true;
    } else {
        if (!result->best.ok && expected) {
            result->verdict = verdict(converter.output, *expected);
            result->same = result->verdict == QLatin1String("output = user data");
        }
        if (!result->best.ok || run.seconds < result->best.seconds)
            result->best = run;
    }
    QFile::remove(converter.output);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--convert"))
        return convertWithJob(args[2], args[3]);
    if (args.size() == 4 && args[1] == QLatin1String("--make"))
        return makeImages(args[2], args[3].toLongLong());

    const qint64 mib = args.size() > 1 ? args[1].toLongLong() : 1024;
    QTemporaryDir dir(args.size() > 2 ? args[2] + QStringLiteral("/bench_convert-XXXXXX")
                                      : QDir::tempPath() + QStringLiteral("/bench_convert-XXXXXX"));
    // The maker holds one image in memory (Qt 5 byte arrays stop at 2 GiB).
    if (mib < 4 || mib > 1800 || !dir.isValid()) {
        std::fprintf(stderr, "usage: bench_convert [MiB (4..1800)] [DIR]\n");
        return 2;
    }
    if (!QFileInfo(QStringLiteral("/usr/bin/xorriso")).isExecutable()) {
        std::fprintf(stderr, "bench_convert: xorriso is needed for the images\n");
        return 2;
    }
    const QString self = QCoreApplication::applicationFilePath();
    const auto file = [&dir](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    const Run made = runMeasured(self, {QStringLiteral("--make"), dir.path(), QString::number(mib)});
    if (!made.ok) {
        std::fprintf(stderr, "bench_convert: cannot make the images in %s\n", qPrintable(dir.path()));
        return 1;
    }
    Expected expected;
    expected.size = QFileInfo(file("image.iso")).size();
    expected.hash = bench::fileHash(file("image.iso"));

    const QString out = file("out.iso");
    // The DMG target is a time ratio: the job's time at most 0.6 of dmg2img's (its chunks are
    // decoded on several threads); the others must be at least as fast as the fastest peer.
    const struct {
        const char* format;
        const char* image;
        QVector<Converter> peers;
        double timeTarget; // job time / fastest peer's time at most this; 0: speed ratio >= 1
    } formats[] = {
        {"raw Mode 1 BIN + CUE", "image.bin",
         {{QStringLiteral("bchunk"), QStringLiteral("/usr/bin/bchunk"),
           {file("image.bin"), file("image.cue"), file("bchunk")}, file("bchunk01.iso")},
          {QStringLiteral("iat"), QStringLiteral("/usr/bin/iat"), {file("image.bin"), out}, out}}, 0},
        {"NRG v2 DAO 2048", "image.nrg",
         {{QStringLiteral("nrg2iso"), QStringLiteral("/usr/bin/nrg2iso"), {file("image.nrg"), out}, out},
          {QStringLiteral("iat"), QStringLiteral("/usr/bin/iat"), {file("image.nrg"), out}, out}}, 0},
        {"DMG zlib chunks", "image.dmg",
         {{QStringLiteral("dmg2img"), QStringLiteral("/usr/bin/dmg2img"),
           {QStringLiteral("-s"), QStringLiteral("-i"), file("image.dmg"), QStringLiteral("-o"), out}, out}}, 0.6},
    };

    std::printf("user data        %.1f MB (an ISO image of one file), images made in %.1f s\n",
                expected.size / 1e6, made.seconds);
    const double mb = expected.size / 1e6;
    bool jobOk = true;
    for (const auto& format : formats) {
        const QString image = file(format.image);
        std::printf("\n%s (%.0f MB file)\n", format.format, QFileInfo(image).size() / 1e6);
        QVector<Converter> converters;
        converters << Converter{QStringLiteral("cp"), QStringLiteral("/bin/cp"), {image, file("copy")}, file("copy")};
        converters << Converter{QStringLiteral("conversion job"), self, {QStringLiteral("--convert"), out, image}, out};
        for (const Converter& peer : format.peers) {
            if (QFileInfo(peer.program).isExecutable())
                converters << peer;
        }
        // Rounds over all programs in turn, so that a slow phase of the machine hits each alike.
        QVector<Result> results(converters.size());
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i < converters.size(); ++i)
                measure(converters[i], i == 0 ? nullptr : &expected, &results[i]);
        }
        const Result& job = results[1];
        // The targets count correct peers only: one whose ISO is not the user data (nrg2iso
        // keeps the NRG's trailing chunks) is shown but not compared with.
        double fastestPeer = 0;
        QString fastestName;
        for (int i = 2; i < results.size(); ++i) {
            if (results[i].best.ok && !results[i].failed && results[i].same
                && (fastestPeer == 0 || results[i].best.seconds < fastestPeer)) {
                fastestPeer = results[i].best.seconds;
                fastestName = results[i].name;
            }
        }
        for (const Result& r : results) {
            if (r.failed || !r.best.ok) {
                std::printf("  %-15s failed\n", qPrintable(r.name));
                continue;
            }
            std::printf("  %-15s %8.3f s %8.1f MB/s  peak %7ld KiB  %s\n", qPrintable(r.name),
                        r.best.seconds, mb / r.best.seconds, r.best.maxRssKiB, qPrintable(r.verdict));
        }
        if (job.best.ok && fastestPeer > 0 && format.timeTarget > 0)
            std::printf("  job time / fastest correct peer's (%s) time: %.2f (target <= %.2f)\n",
                        qPrintable(fastestName), job.best.seconds / fastestPeer, format.timeTarget);
        else if (job.best.ok && fastestPeer > 0)
            std::printf("  job speed / fastest correct peer's (%s): %.2f (target >= 1.00)\n",
                        qPrintable(fastestName), fastestPeer / job.best.seconds);
        jobOk = jobOk && !job.failed && job.same;
    }
    return jobOk ? 0 : 1;
}
