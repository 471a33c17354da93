// bench_makeiso [DIR] [--small-only | --without-huge] [--rounds N] [--out OUTDIR]: saves
// folders as ISO images with a library job (StartMakeISOFromFolder, ISO level 3, Joliet and
// Rock Ridge, the job in a process of its own) and with the peers
// `xorriso -as mkisofs -J -R -iso-level 3 -o FILE` and `genisoimage -J -R -iso-level 3 -o FILE`,
// in the same run, on three trees in DIR (by default the temporary directory):
//   small  20,000 files of 1-16 KiB in 200 folders, with long non-ASCII names;
//   large  40 files of 3 GiB in all;
//   huge   one sparse file of 4.5 GiB (over the 4 GiB limit of a single extent).
// The images go to OUTDIR, by default tmpfs (/dev/shm), where a write costs no writeback (the
// job writes regular files only, so /dev/null is no output for it). The first round of each
// tool is checked: its image is read back (Rock Ridge tree extracted by xorriso, sparse) and
// compared with the source, name by name and byte by byte; then N more rounds (default 3)
// are timed, the tools taking turns, each image checked for its size; the best counts. Prints
// the times, the ratios of the job to each peer against the targets, and the peak memory of
// each tool (the job: its process and its image tool). Run once as it is and once under
// `taskset -c 0,1` for two cores. The trees are deleted at the end. Exit 1 when the job's
// image is wrong.
#include "benchjobs.h"

#include <quibburnercdr/iburnerjob.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMap>
#include <QtCore/QTemporaryDir>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

const int kDefaultRounds = 3;

// ---- trees ----------------------------------------------------------------------------------

bool writeRandom(const QString& path, qint64 bytes, std::mt19937_64& random)
{
    return bench::writeRandomFile(bench::localPath(path), quint64(bytes), random);
}

bool makeSmallTree(const QString& root)
{
    std::mt19937_64 random(1);
    std::uniform_int_distribution<int> size(1024, 16384);
    // Over Joliet's 64 characters; the number comes first, so the peers' cut names stay unique.
    const QString stem = QStringLiteral(" – Überlange Dateinamen – ファイル名 – Ελληνικά αρχεία – lang.dat");
    int n = 0;
    for (int a = 0; a < 20; ++a) {
        for (int b = 0; b < 10; ++b) {
            const QString folder = root + QStringLiteral("/Ordner %1 – フォルダ/Unterordner %2 – Φάκελος")
                                              .arg(a)
                                              .arg(b);
            if (!QDir().mkpath(folder))
                return false;
            for (int f = 0; f < 100; ++f, ++n) {
                const QString name = folder + QLatin1Char('/')
                                     + QStringLiteral("%1").arg(n, 5, 10, QLatin1Char('0')) + stem;
                if (!writeRandom(name, size(random), random))
                    return false;
            }
        }
    }
    return true;
}

bool makeLargeTree(const QString& root)
{
    std::mt19937_64 random(2);
    if (!QDir().mkpath(root + QStringLiteral("/videos")))
        return false;
    // 40 files of 3 GiB in all, sizes not a multiple of the block.
    for (int i = 0; i < 40; ++i) {
        const qint64 bytes = (qint64(3) << 30) / 40 - i * 4099;
        if (!writeRandom(root + QStringLiteral("/videos/film %1.bin").arg(i), bytes, random))
            return false;
    }
    return true;
}

bool makeHugeTree(const QString& root)
{
    std::mt19937_64 random(3);
    if (!QDir().mkpath(root))
        return false;
    // Data at the start, across the 4 GiB mark and at the end; holes between.
    QFile file(root + QStringLiteral("/disk image.raw"));
    if (!file.open(QIODevice::WriteOnly) || !file.resize((qint64(9) << 29)))
        return false;
    QByteArray block(1 << 20, '\0');
    for (qint64 at : {qint64(0), (qint64(4) << 30) - (qint64(1) << 19), (qint64(9) << 29) - (qint64(1) << 20)}) {
        auto* words = reinterpret_cast<quint64*>(block.data());
        for (int i = 0; i < block.size() / 8; ++i)
            words[i] = random();
        if (!file.seek(at) || file.write(block) != block.size())
            return false;
    }
    return file.flush();
}

// ---- read back ------------------------------------------------------------------------------

struct Entry {
    bool folder = false;
    qint64 size = 0;
    QByteArray hash;
};

QMap<QString, Entry> snapshot(const QString& root)
{
    QMap<QString, Entry> tree;
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        Entry e;
        e.folder = QFileInfo(path).isDir();
        if (!e.folder) {
            QFile file(path);
            QCryptographicHash hash(QCryptographicHash::Sha1);
            if (file.open(QIODevice::ReadOnly) && hash.addData(&file))
                e.hash = hash.result();
            e.size = file.size();
        }
        tree.insert(base.relativeFilePath(path), e);
    }
    return tree;
}

// Runs `program` with `arguments` (output to /dev/null) under /usr/bin/time, waits for it and
// returns its exit status (-1 when it did not run), its wall time and its peak memory. A process
// made by fork counts the pages of its parent until it runs its program: time's own are few.
int runPeer(const QString& program, const QStringList& arguments, double* seconds, long* maxKiB)
{
    QTemporaryDir scratch;
    const QString peak = scratch.filePath(QStringLiteral("peak"));
    const bench::ProcessEnd end = bench::runProcess(bench::localArgs(
        QStringList{QStringLiteral("/usr/bin/time"), QStringLiteral("-f"), QStringLiteral("%M"),
                    QStringLiteral("-o"), peak, program}
        + arguments));
    if (!end.waited)
        return -1;
    *seconds = end.seconds;
    QFile file(peak);
    file.open(QIODevice::ReadOnly);
    // The last line; time writes a line of its own before it when the program failed.
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    *maxKiB = lines.last().toLong();
    return end.exitCode();
}

// The image's Rock Ridge tree against the source: "same", or what differs.
QString compareImage(const QString& image, const QMap<QString, Entry>& expected, const QString& scratch)
{
    QDir(scratch).removeRecursively();
    double seconds = 0;
    long kib = 0;
    const int status = runPeer(QStringLiteral("/usr/bin/xorriso"),
                               // "stdio:": xorriso takes a path under /dev for a drive.
                               {"-abort_on", "FAILURE", "-osirrox", "on:sparse=1m", "-indev",
                                QStringLiteral("stdio:") + image,
                                "-extract", "/", scratch},
                               &seconds, &kib);
    if (status != 0)
        return QStringLiteral("xorriso could not read it");
    QMap<QString, Entry> actual = snapshot(scratch);
    QDir(scratch).removeRecursively();
    // The empty folder of relocated deep folders is no file of the source.
    if (actual.value(QStringLiteral("rr_moved")).folder)
        actual.remove(QStringLiteral("rr_moved"));
    if (actual.value(QStringLiteral(".rr_moved")).folder)
        actual.remove(QStringLiteral(".rr_moved"));
    int missing = 0, differ = 0, extra = 0;
    QString first;
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const auto found = actual.constFind(it.key());
        if (found == actual.constEnd()) {
            ++missing;
        } else if (found->folder != it->folder || found->size != it->size || found->hash != it->hash) {
            ++differ;
            if (first.isEmpty())
                first = QStringLiteral("%1 (%2 bytes, expected %3)").arg(it.key()).arg(found->size).arg(it->size);
        }
    }
    for (auto it = actual.begin(); it != actual.end(); ++it)
        extra += expected.contains(it.key()) ? 0 : 1;
    if (missing + differ + extra == 0)
        return QStringLiteral("same");
    return QStringLiteral("%1 missing, %2 different, %3 extra %4").arg(missing).arg(differ).arg(extra).arg(first);
}

// ---- the library's job, in a process of its own ---------------------------------------------

// `bench_makeiso --job FOLDER OUT RESULT`: writes "<peak KiB of this process> <of its image
// tool> <error code or 0>" to RESULT.
int runJobChild(const QString& folder, const QString& output, const QString& result)
{
    const bench::JobEnd end = bench::runJob(nullptr, [&](IBurnerJob* job) {
        job->SetISOLevel(3);
        return job->StartMakeISOFromFolder(output, folder, QStringLiteral("BENCH"), 1);
    });
    const int code = !end.started ? -1 : end.code == JOB_NOTIFY_FINISHED ? 0 : end.value;
    QFile file(result);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray::number(qlonglong(bench::peakKiB(RUSAGE_SELF))) + ' '
               + QByteArray::number(qlonglong(bench::peakKiB(RUSAGE_CHILDREN))) + ' '
               + QByteArray::number(code));
    return code == 0 ? 0 : 1;
}

struct Run {
    double seconds = 1e300;
    long kib = 0;      // peak memory (the job: the larger of its process and its image tool)
    long jobKiB = 0, toolKiB = 0;
    int status = 0;
    QString check;
};

// The job in a process of its own, so that its memory and its tool's are its own.
Run runJob(const QString& folder, const QString& output)
{
    Run run;
    const QString result = output + QStringLiteral(".txt");
    long timedKiB = 0;
    const int exit = runPeer(QCoreApplication::applicationFilePath(),
                             {QStringLiteral("--job"), folder, output, result}, &run.seconds, &timedKiB);
    QFile file(result);
    file.open(QIODevice::ReadOnly);
    const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
    file.close();
    QFile::remove(result);
    run.status = exit == 0 && fields.size() == 3 ? fields[2].toInt() : -1;
    if (fields.size() == 3) {
        run.jobKiB = fields[0].toLong();
        run.toolKiB = fields[1].toLong();
    }
    run.kib = qMax(run.jobKiB, run.toolKiB);
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    QStringList args = app.arguments().mid(1);
    if (args.size() == 4 && args[0] == QLatin1String("--job"))
        return runJobChild(args[1], args[2], args[3]);
    const bool smallOnly = args.removeAll(QStringLiteral("--small-only")) > 0;
    const bool withoutHuge = args.removeAll(QStringLiteral("--without-huge")) > 0;
    int rounds = kDefaultRounds;
    QString outDir;
    bool usage = false;
    for (const QString& option : {QStringLiteral("--rounds"), QStringLiteral("--out")}) {
        const int at = args.indexOf(option);
        if (at < 0)
            continue;
        if (at + 1 >= args.size()) {
            usage = true;
            break;
        }
        if (option == QLatin1String("--rounds"))
            rounds = args[at + 1].toInt();
        else
            outDir = args[at + 1];
        args.removeAt(at);
        args.removeAt(at);
    }
    const QString base = args.isEmpty() ? QDir::tempPath() : args.first();
    QTemporaryDir dir(base + QStringLiteral("/bench_makeiso-XXXXXX"));
    if (outDir.isEmpty()) {
        const QFileInfo shm(QStringLiteral("/dev/shm"));
        outDir = shm.isDir() && shm.isWritable() ? shm.filePath() : dir.path();
    }
    if (usage || rounds < 1 || !dir.isValid() || args.size() > 1 || !QFileInfo(outDir).isDir()) {
        std::fprintf(stderr, "usage: bench_makeiso [DIR] [--small-only | --without-huge] [--rounds N] [--out OUTDIR]\n");
        return 2;
    }
    struct Tree {
        const char* name;
        bool (*make)(const QString&);
        double genisoimageTarget;  // the job's time against genisoimage's at most; 0: none
    };
    std::vector<Tree> trees{{"small", makeSmallTree, 0.7}};
    if (!smallOnly) {
        trees.push_back({"large", makeLargeTree, 1.0});
        if (!withoutHuge)
            trees.push_back({"huge", makeHugeTree, 0});
    }
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int processors = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::printf("bench_makeiso: %d processors, images to %s, best of %d timed rounds\n", processors,
                qPrintable(outDir), rounds);
    bool jobCorrect = true;
    for (const Tree& tree : trees) {
        const QString source = dir.filePath(QString::fromLatin1(tree.name));
        if (!tree.make(source)) {
            std::fprintf(stderr, "bench_makeiso: cannot make the %s tree in %s\n", tree.name,
                         qPrintable(dir.path()));
            return 1;
        }
        const QMap<QString, Entry> expected = snapshot(source);
        qint64 sourceBytes = 0;
        for (const Entry& e : expected)
            sourceBytes += e.size;
        const QString image =
            QDir(outDir).filePath(QStringLiteral("bench_makeiso_%1.iso").arg(::getpid()));
        const QString scratch = dir.filePath(QStringLiteral("extracted"));
        const char* names[] = {"job", "xorriso", "genisoimage"};
        Run best[3];
        qint64 imageBytes[3] = {};
        const auto runTool = [&](int tool) {
            QFile::remove(image);
            Run run;
            if (tool == 0) {
                run = runJob(source, image);
            } else {
                const QStringList options{"-J", "-R", "-iso-level", "3", "-o", image, source};
                run.status = runPeer(tool == 1 ? QStringLiteral("/usr/bin/xorriso") : QStringLiteral("/usr/bin/genisoimage"),
                                     tool == 1 ? QStringList{"-as", "mkisofs"} + options : options,
                                     &run.seconds, &run.kib);
            }
            return run;
        };
        // The checked round: each image read back.
        for (int tool = 0; tool < 3; ++tool) {
            Run run = runTool(tool);
            imageBytes[tool] = QFileInfo(image).size();
            run.check = run.status == 0 ? compareImage(image, expected, scratch)
                                        : QStringLiteral("failed (%1)").arg(run.status);
            QFile::remove(image);
            best[tool].check = run.check;
            best[tool].kib = run.kib;
            best[tool].jobKiB = run.jobKiB;
            best[tool].toolKiB = run.toolKiB;
        }
        // The timed rounds, the tools taking turns; each image must have its checked size.
        for (int round = 0; round < rounds; ++round) {
            for (int i = 0; i < 3; ++i) {
                const int tool = (round + i) % 3;
                const Run run = runTool(tool);
                const qint64 bytes = QFileInfo(image).size();
                QFile::remove(image);
                if (run.status != 0 || bytes != imageBytes[tool]) {
                    best[tool].check = QStringLiteral("a timed round failed (%1, %2 bytes)")
                                           .arg(run.status)
                                           .arg(bytes);
                    continue;
                }
                if (run.seconds < best[tool].seconds) {
                    best[tool].seconds = run.seconds;
                    best[tool].status = run.status;
                }
                best[tool].kib = qMax(best[tool].kib, run.kib);
                best[tool].jobKiB = qMax(best[tool].jobKiB, run.jobKiB);
                best[tool].toolKiB = qMax(best[tool].toolKiB, run.toolKiB);
            }
        }
        std::printf("%s tree: %d entries, %.1f MiB of file data\n", tree.name, int(expected.size()),
                    sourceBytes / 1048576.0);
        for (int tool = 0; tool < 3; ++tool) {
            const Run& r = best[tool];
            if (r.seconds > 1e299) {
                std::printf("  %-12s failed: %s\n", names[tool], qPrintable(r.check));
                continue;
            }
            std::printf("  %-12s %8.3f s  %8.1f MB/s  image %lld bytes  peak %ld KiB", names[tool],
                        r.seconds, sourceBytes / 1e6 / r.seconds, static_cast<long long>(imageBytes[tool]),
                        r.kib);
            if (tool == 0)
                std::printf(" (job %ld, tool %ld)", r.jobKiB, r.toolKiB);
            std::printf("  image %s\n", qPrintable(r.check));
        }
        for (int peer = 1; peer < 3; ++peer) {
            const double target = peer == 1 ? 1.0 : tree.genisoimageTarget;
            const bool refused = best[peer].check != QLatin1String("same");
            if (refused && best[peer].seconds > 1e299) {
                std::printf("  job / %-11s -\n", names[peer]);
                continue;
            }
            std::printf("  job / %-11s time ratio %.2f", names[peer], best[0].seconds / best[peer].seconds);
            if (refused)
                std::printf(" (the peer made no correct image)\n");
            else if (target > 0)
                std::printf(" (target at most %.1f: %s)\n", target,
                            best[0].seconds / best[peer].seconds <= target ? "met" : "MISSED");
            else
                std::printf("\n");
        }
        jobCorrect = jobCorrect && best[0].check == QLatin1String("same");
        QDir(source).removeRecursively();
    }
    return jobCorrect ? 0 : 1;
}
