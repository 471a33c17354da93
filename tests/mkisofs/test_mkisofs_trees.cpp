// The image tool's trees, read back by xorriso, isoinfo and libudfread: every file of the
// source in every tree with its bytes, whatever its name or depth, at each ISO level.

#include "helpers/testsupport.h"
#include "mkisofs/imagereaders.h"
#include "mkisofs/mkisofsrun.h"
#include "mkisofs/treechecks.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QStorageInfo>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace mkisofstest;

namespace {

// A failed ASSERT inside build() leaves build() alone and not the test that called it. Callers
// therefore wrap it in ASSERT_NO_FATAL_FAILURE; otherwise they would go on to check an image that
// may not exist.
class MkisofsTrees : public quibtest::TempDirTest
{
protected:
    // Builds `image` from the folder `source` to a file and checks what every run must give:
    // exit 0, one size line equal to the file's size, nothing but progress on standard error.
    void build(const QString& source, const QStringList& options, const QString& image)
    {
        const ToolRun run = runTool(options + QStringList{QStringLiteral("--path-list"),
                                                          writePathList(path(), source),
                                                          QStringLiteral("-o"), image});
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(printedSizeLines(run.out), 1) << run.out.toStdString();
        EXPECT_EQ(printedSize(run.out), QFileInfo(image).size());
        // ISO 9660 sectors have 2048 bytes, so an image must end on a whole one.
        EXPECT_EQ(QFileInfo(image).size() % 2048, 0);
        for (const QByteArray& line : run.err.split('\n')) {
            if (!line.isEmpty()) {
                EXPECT_TRUE(line.contains("% done, estimate finish ")) << line.toStdString();
            }
        }
    }
};

TEST_F(MkisofsTrees, EveryNameReachesEveryTree)
{
    TreePlan plan;
    // Each name strains a rule of some tree: characters outside ASCII or the 16-bit range, names
    // beyond Joliet's 64 characters, characters Joliet forbids such as ? * : ; and the backslash,
    // and names that differ only in case and so fall together once ECMA-119 turns them to upper
    // case. In "clash", Data is a folder and data a file.
    plan.files << u("Привет мир.txt") << u("日本語のファイル名.dat") << u("emoji 😀 smile.txt")
               << u("Ünïcødé façade.txt") << u("Cafe\u0301 decomposed.txt")  // NFD
               << QString(80, QLatin1Char('L')) + QStringLiteral(".txt")
               << QString(100, QChar(0x0414)) + QStringLiteral(".doc")
               << QString(251, QLatin1Char('n')) + QStringLiteral(".bin")  // 255 bytes
               << u("Folder with a very long name that goes well beyond the sixty-four characters of Joliet/inside.txt")
               << u("what? a*b:c;d.txt") << u("back\\slash.txt") << u(".hidden file")
               << u("clash/Readme.txt") << u("clash/README.TXT") << u("clash/readme.txt")
               << u("clash/Data/in folder.txt") << u("clash/data");
    // The 70 equal letters put the number behind Joliet's 64 characters, so plain cutting would
    // make all 12 names equal. The reports share "report-2" and so collide in the eight characters
    // of level 1.
    for (int i = 0; i < 12; ++i) {
        plan.files << QStringLiteral("clash/%1%2.txt").arg(QString(70, QChar(0x03a9))).arg(i, 2, 10, QLatin1Char('0'))
                   << QStringLiteral("reports/report-2024-%1.txt").arg(i + 1, 2, 10, QLatin1Char('0'));
    }
    // The path grows by one folder per round, each with a file of its own, to more than 370 bytes.
    // That exceeds both ECMA-119's 8 levels and its 255-byte paths.
    QString deep = QStringLiteral("deep");
    for (int level = 1; level <= 11; ++level) {
        deep += QStringLiteral("/level %1 ünïcødé padding name").arg(level, 2, 10, QLatin1Char('0'));
        plan.files << deep + QStringLiteral("/file at %1.txt").arg(level);
        if (level == 5)
            plan.emptyFiles << deep + QStringLiteral("/empty at 5.txt");
        // With the root as level 1 and "deep" as level 2, "level 06" is level 8, the last one
        // allowed. The empty folder inside it is level 9, the first that needs relocation.
        if (level == 6)
            plan.emptyFolders << deep + QStringLiteral("/empty inside");
    }
    plan.emptyFiles << QStringLiteral("empty.txt");
    plan.emptyFolders << QStringLiteral("empty folder");
    const QString source = path(QStringLiteral("source"));
    ASSERT_TRUE(makeTree(source, plan));

    // Level 1 runs without UDF, so an image that lacks this tree is checked too.
    const struct {
        int level;
        bool udf;
    } rows[] = {{1, false}, {2, true}, {3, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(QStringLiteral("level %1%2").arg(row.level).arg(row.udf ? " with UDF" : "").toStdString());
        const QString image = path(QStringLiteral("image%1.iso").arg(row.level));
        QStringList options{QStringLiteral("-iso-level"), QString::number(row.level)};
        if (row.udf)
            options << QStringLiteral("-UDF");
        ASSERT_NO_FATAL_FAILURE(build(source, options, image));
        // checkImage() gets the level and the UDF flag so that it knows which trees to expect. It
        // returns one text per difference from the source folder on disk, and an empty list means
        // that the trees agree.
        const QStringList problems =
            checkImage(image, source, {row.level, row.udf}, path(QStringLiteral("scratch")));
        EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(MkisofsTrees, ThousandsOfClashingNamesStayApart)
{
    // One folder whose names agree in their first 70 characters: every tree needs a counter
    // for almost every name (four digits in an 8.3 name).
    TreePlan plan;
    // The common part has exactly 70 characters and the number follows it, so names cut at
    // Joliet's 64 characters are identical and only a counter can separate them.
    const QString common = u("Очень длинное имя файла, одинаковое в первых семидесяти знаках, номер ");
    for (int i = 0; i < 3000; ++i)
        plan.files << QStringLiteral("many/%1%2.txt").arg(common).arg(i, 4, 10, QLatin1Char('0'));
    const QString source = path(QStringLiteral("source"));
    ASSERT_TRUE(makeTree(source, plan));
    const QString image = path(QStringLiteral("many.iso"));
    // No -iso-level is passed, yet the check below asks for level 1: the run also covers the
    // tool's default.
    ASSERT_NO_FATAL_FAILURE(build(source, {QStringLiteral("-UDF")}, image));
    const QStringList problems = checkImage(image, source, {1, true}, path(QStringLiteral("scratch")));
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

TEST_F(MkisofsTrees, ChecksSeeWhatAnImageLacks)
{
    // The checks themselves: against a source with one file more and one file changed, every
    // tree's reader reports the difference.
    const QString source = path(QStringLiteral("source"));
    ASSERT_TRUE(makeTree(source, {{QStringLiteral("a.txt"), QStringLiteral("sub/b.txt")}, {}, {}}));
    const QString image = path(QStringLiteral("image.iso"));
    ASSERT_NO_FATAL_FAILURE(build(source, {QStringLiteral("-iso-level"), QStringLiteral("3"), QStringLiteral("-UDF")}, image));
    // The image must match first. Otherwise the problems found below could come from the image and
    // not from the two changes made to the source.
    ASSERT_TRUE(checkImage(image, source, {3, true}, path(QStringLiteral("scratch"))).isEmpty());
    // The source changes after the build, so the image now lacks one file and holds old bytes for
    // another.
    ASSERT_TRUE(quibtest::writeFile(QDir(source).filePath(QStringLiteral("sub/extra.txt")), "extra"));
    ASSERT_TRUE(quibtest::writeFile(QDir(source).filePath(QStringLiteral("a.txt")), "changed"));
    const QString problems = checkImage(image, source, {3, true}, path(QStringLiteral("scratch"))).join(QLatin1Char('\n'));
    // ECMA-119 identifiers differ from the source names, so that tree is judged by content: the
    // image's 2 files stand against the source's 3, a.txt, sub/b.txt and sub/extra.txt.
    for (const char* tree : {"Rock Ridge: missing: sub/extra.txt", "Rock Ridge: differs: a.txt", "Joliet: missing",
                             "ECMA-119: 2 files with other bytes than the 3 source files", "UDF: missing"}) {
        EXPECT_TRUE(problems.contains(QLatin1String(tree))) << tree << "\n" << problems.toStdString();
    }
}

TEST_F(MkisofsTrees, DeepTreesKeepEveryLevel)
{
    // ECMA-119 allows 8 levels and 255-byte paths: deeper folders are relocated into a hidden
    // RR_MOVED folder, which Rock Ridge links back to their places; Joliet and UDF keep the
    // real tree, Joliet with names shortened to keep its paths within 240 bytes.
    auto chain = [](int levels, const std::function<QString(int)>& name, int fileEvery) {
        // Builds one straight chain of nested folders with a file at each multiple of `fileEvery`
        // and at the last level, and an empty folder at the bottom. Thirty levels with `fileEvery`
        // 10 get files at 10, 20 and 30; the folders between hold nothing but the next folder.
        TreePlan plan;
        QString at;
        for (int level = 1; level <= levels; ++level) {
            at += (at.isEmpty() ? QString() : QStringLiteral("/")) + name(level);
            if (level % fileEvery == 0 || level == levels)
                plan.files << at + QStringLiteral("/file %1.txt").arg(level);
        }
        plan.emptyFolders << at + QStringLiteral("/empty");
        return plan;
    };
    // The rows separate the limits. The first is 20 deep with a path of just 70 characters. The
    // second stays at 7 levels with the root, plus the empty folder, but its path has 6 * 60 + 5 =
    // 365 characters. The third breaks both: each name takes 80 bytes in Joliet's two-byte
    // characters, against 240 for a whole path.
    const struct {
        const char* name;
        TreePlan plan;
    } trees[] = {
        {"20 short levels", chain(20, [](int l) { return QStringLiteral("d%1").arg(l); }, 1)},
        {"6 levels of 60 characters",
         chain(6, [](int l) { return QStringLiteral("%1 ").arg(l) + QString(58, QLatin1Char('x')); }, 2)},
        {"30 levels of 40 non-ASCII characters",
         chain(30, [](int l) { return QStringLiteral("Уровень %1 ").arg(l, 2, 10, QLatin1Char('0')) + QString(29, QChar(0x0436)); }, 10)},
    };
    int n = 0;
    for (const auto& tree : trees) {
        const QString source = path(QStringLiteral("source%1").arg(++n));
        ASSERT_TRUE(makeTree(source, tree.plan));
        for (const int level : {1, 3}) {
            SCOPED_TRACE(QStringLiteral("%1, level %2").arg(QLatin1String(tree.name)).arg(level).toStdString());
            // Tree number and level are both part of the name, so no image overwrites an earlier
            // one.
            const QString image = path(QStringLiteral("deep%1-%2.iso").arg(n).arg(level));
            ASSERT_NO_FATAL_FAILURE(build(source, {QStringLiteral("-iso-level"), QString::number(level), QStringLiteral("-UDF")}, image));
            const QStringList problems = checkImage(image, source, {level, true}, path(QStringLiteral("scratch")));
            EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
        }
    }
}

TEST_F(MkisofsTrees, LongRockRidgeNamesReachEveryReader)
{
    // Names of 100 to 255 bytes do not fit a directory record whole: the part that fits stays
    // there and the rest follows in a continuation area right after the folder, where
    // libarchive (bsdtar) reads it, as xorriso, isoinfo and isovfy do.
    TreePlan plan;
    QString deep = QStringLiteral("deep");
    // The lengths are counted in bytes, up to the 255 that Linux file systems allow for one name.
    for (const int bytes : {100, 150, 200, 255}) {
        const QString file = QString(bytes - 4, QLatin1Char('f')) + QStringLiteral(".txt");
        const QString folder = QString(bytes, QLatin1Char('d'));
        // For 150 bytes this is 73 letters of 2 bytes plus 4 for ".txt". For 255 the division
        // rounds down to 125 letters, which gives 254 bytes.
        const QString wide = QString((bytes - 4) / 2, QChar(0x0436)) + QStringLiteral(".txt");  // 2 bytes each
        plan.files << file << folder + QLatin1Char('/') + file << QStringLiteral("sub/") + wide;
        // These folders nest inside each other, so the long names also add up to a path of 4 + 101
        // + 151 + 201 + 256 = 713 bytes.
        deep += QLatin1Char('/') + QString(bytes, QLatin1Char('0' + bytes % 10));
        plan.files << deep + QStringLiteral("/x.txt");
    }
    for (int i = 0; i < 40; ++i)  // one folder's continuation areas over more than one block
        plan.files << QStringLiteral("many/") + QString(200, QLatin1Char('m')) + QString::number(i);
    const QString source = path(QStringLiteral("source"));
    ASSERT_TRUE(makeTree(source, plan));
    // A directory record is at most 255 bytes long and holds the ISO identifier as well as the
    // Rock Ridge data. The longer identifiers of level 3 leave less room for the name, so it is
    // split at another place than at level 1.
    for (const int level : {1, 3}) {
        SCOPED_TRACE(level);
        const QString image = path(QStringLiteral("long%1.iso").arg(level));
        ASSERT_NO_FATAL_FAILURE(build(source, {QStringLiteral("-iso-level"), QString::number(level), QStringLiteral("-UDF")}, image));
        const QStringList problems = checkImage(image, source, {level, true}, path(QStringLiteral("scratch")));
        EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(MkisofsTrees, KernelDriverReadsDeepTreesAndLongNames)
{
    // Only where this machine can mount an ISO 9660 image (root, loop devices, the driver).
    QFile filesystems(QStringLiteral("/proc/filesystems"));
    // /proc/filesystems lists the drivers present in the kernel at this moment; one that is a
    // module not yet loaded is absent, and the test is then skipped.
    if (::geteuid() != 0 || !filesystems.open(QIODevice::ReadOnly) || !filesystems.readAll().contains("iso9660")
        || !QFileInfo::exists(QStringLiteral("/dev/loop-control")))
        GTEST_SKIP() << "no loop mount of ISO 9660 images here";
    TreePlan plan;
    QString deep = QStringLiteral("d");
    // Twelve levels below "d" force relocation, so the driver has to follow the Rock Ridge links
    // back to the real places.
    for (int level = 1; level <= 12; ++level) {
        deep += QStringLiteral("/level %1").arg(level);
        plan.files << deep + QStringLiteral("/f.txt");
    }
    plan.files << QString(200, QLatin1Char('n')) + QStringLiteral(".txt");
    const QString source = path(QStringLiteral("source"));
    ASSERT_TRUE(makeTree(source, plan));
    const QString image = path(QStringLiteral("mount.iso"));
    // Built without -UDF, so that mount, which is given no type, finds ISO 9660 and not a UDF
    // volume.
    ASSERT_NO_FATAL_FAILURE(build(source, {}, image));
    const QString mountPoint = path(QStringLiteral("mnt"));
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    const quibtest::RunResult mounted = quibtest::runProgram(
        QStringLiteral("/usr/bin/mount"), {QStringLiteral("-o"), QStringLiteral("loop,ro"), image, mountPoint});
    // Even root may be refused a mount, in a container for example, and that says nothing about
    // the image.
    if (mounted.exitCode != 0)
        GTEST_SKIP() << "mount failed: " << mounted.err.constData();
    // The mounted tree is read into memory and unmounted before anything is compared, so a
    // difference cannot leave the mount behind in the test's folder. The relocation folder is
    // taken out because the source has no such folder.
    const Tree tree = withoutRelocationFolder(snapshot(mountPoint));
    quibtest::runProgram(QStringLiteral("/usr/bin/umount"), {mountPoint});
    EXPECT_EQ(differences(snapshot(source), tree), QStringList());
}

TEST_F(MkisofsTrees, IsoIdentifiersFollowTheLevel)
{
    // Level 1 cuts to 8.3 and level 2 to 30 characters of name and extension:
    // A_VERY_LONG_FILE_NAME_WITH has 26 and JPEG 4. Files keep the dot even without an extension,
    // as in "MAKEFILE.;1". Folders have neither dot nor version, so their dots become underscores,
    // as does the leading dot of ".profile".
    const struct {
        const char* name;
        bool folder;
        const char* level1;
        const char* level2;  // also level 3
    } rows[] = {
        {"readme.txt", false, "README.TXT;1", "README.TXT;1"},
        {"Makefile", false, "MAKEFILE.;1", "MAKEFILE.;1"},
        {"index.html", false, "INDEX.HTM;1", "INDEX.HTML;1"},
        {"lower.c", false, "LOWER.C;1", "LOWER.C;1"},
        {"Ünïcode.txt", false, "UNICODE.TXT;1", "UNICODE.TXT;1"},
        {".profile", false, "_PROFILE.;1", "_PROFILE.;1"},
        {"a very long file name with blanks.jpeg", false, "A_VERY_L.JPE;1", "A_VERY_LONG_FILE_NAME_WITH.JPEG;1"},
        {"Photos 2024", true, "PHOTOS_2", "PHOTOS_2024"},
        {"my.folder.name", true, "MY_FOLDE", "MY_FOLDER_NAME"},
    };
    TreePlan plan;
    // A folder row gets a file "x" inside, which is what brings the folder into being.
    for (const auto& row : rows)
        plan.files << (row.folder ? u(row.name) + QStringLiteral("/x") : u(row.name));
    // Names that collide in 8.3 and must still get identifiers of their own.
    for (int i = 1; i <= 12; ++i)
        plan.files << QStringLiteral("reports/report-2024-%1.txt").arg(i, 2, 10, QLatin1Char('0'));
    const QString source = path(QStringLiteral("source"));
    ASSERT_TRUE(makeTree(source, plan));

    for (const int level : {1, 2, 3}) {
        SCOPED_TRACE(level);
        const QString image = path(QStringLiteral("level%1.iso").arg(level));
        ASSERT_NO_FATAL_FAILURE(build(source, {QStringLiteral("-iso-level"), QString::number(level)}, image));
        QVector<Listed> listed;
        QString log;
        ASSERT_TRUE(isoinfoList(image, false, &listed, &log)) << log.toStdString();
        // Keyed by the identifier as isoinfo lists it, with the version, so that the table's
        // spelling can be looked up directly.
        QMap<QString, Listed> byPath;
        for (const Listed& entry : listed)
            byPath.insert(entry.path, entry);
        for (const auto& row : rows) {
            const QString id = QLatin1String(level == 1 ? row.level1 : row.level2);
            SCOPED_TRACE(row.name);
            ASSERT_TRUE(byPath.contains(id)) << QStringList(byPath.keys()).join(QLatin1Char(' ')).toStdString();
            EXPECT_EQ(byPath.value(id).folder, row.folder);
            if (!row.folder) {
                // The content is derived from the source path, so equal hashes prove that the
                // identifier leads to the right file and not just to some file of that name.
                EXPECT_EQ(byPath.value(id).sha1, sha1Of(contentFor(u(row.name))));
            }
        }
        // How colliding names are numbered is left open, so the reports are recognized by their
        // content. The set drops repeated hashes: it reaches 12 only if 12 different files are
        // there under valid identifiers.
        QSet<QByteArray> reports;
        for (const Listed& entry : listed) {
            if (entry.path.startsWith(QLatin1String("REPORTS/"))) {
                // mid(8) removes "REPORTS/" and leaves the identifier alone.
                EXPECT_TRUE(validIsoId(entry.path.mid(8), false, level)) << entry.path.toStdString();
                reports.insert(entry.sha1);
            }
        }
        EXPECT_EQ(reports.size(), 12);
        for (int i = 1; i <= 12; ++i) {
            EXPECT_TRUE(reports.contains(sha1Of(contentFor(QStringLiteral("reports/report-2024-%1.txt").arg(i, 2, 10, QLatin1Char('0'))))));
        }
        // From level 2 on the name fits uncut, 14 characters plus 3, so it needs no counter and
        // its exact form can be required.
        if (level > 1) {
            EXPECT_TRUE(byPath.contains(QStringLiteral("REPORTS/REPORT_2024_07.TXT;1")));
        }
        const QStringList problems = checkImage(image, source, {level, false}, path(QStringLiteral("scratch")));
        EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(MkisofsTrees, VolumeLabelReachesEveryDescriptor)
{
    const QString source = path(QStringLiteral("source"));
    ASSERT_TRUE(makeTree(source, {{QStringLiteral("a.txt")}, {}, {}}));
    const QString stray = path(QStringLiteral("stray.iso"));
    // An empty `joliet` or `udf` means that this row does not check that label. The last row shows
    // the three limits on 40 letters: 32 for ECMA-119, 16 for Joliet and 30 for UDF. In "Unic_de
    // ____" the accents are dropped, while ø and the four Cyrillic letters have no ASCII base
    // letter and become underscores.
    const struct {
        QStringList options;
        QString ecma;    // as isoinfo prints it
        QString joliet;
        QString udf;
    } rows[] = {
        {{}, QStringLiteral("CDROM"), QStringLiteral("CDROM"), QStringLiteral("CDROM")},
        {{QStringLiteral("-volid"), QStringLiteral("My DVD")}, QStringLiteral("My DVD"), QStringLiteral("My DVD"), QStringLiteral("My DVD")},
        {{QStringLiteral("-volid"), u("Ünïcødé Диск")}, u("Unic_de ____"), u("Ünïcødé Диск"), u("Ünïcødé Диск")},
        // A label with quotes and blanks is one argument and never an option.
        {{QStringLiteral("-volid"), QStringLiteral("a \"b\" -o ") + stray}, QStringLiteral("a \"b\" -o ") + stray.left(32 - 9),
         QString(), QString()},
        {{QStringLiteral("-volid"), QString(40, QLatin1Char('V'))}, QString(32, QLatin1Char('V')), QString(16, QLatin1Char('V')), QString(30, QLatin1Char('V'))},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.options.join(QLatin1Char(' ')).toStdString());
        const QString image = path(QStringLiteral("label%1.iso").arg(++n));
        ASSERT_NO_FATAL_FAILURE(build(source, row.options + QStringList{QStringLiteral("-UDF")}, image));
        EXPECT_EQ(isoinfoVolumeId(image), row.ecma);
        if (!row.joliet.isEmpty()) {
            EXPECT_EQ(jolietVolumeId(image), row.joliet);
        }
        if (!row.udf.isEmpty()) {
            EXPECT_EQ(udfVolumeId(image), row.udf);
        }
    }
    // The fourth label contains "-o" and this path. Had the tool split the label at its blanks, it
    // would have written an image here. In that row 9 characters come before the path, so the
    // expected label keeps 32 - 9 = 23 of it.
    EXPECT_FALSE(QFile::exists(stray));
}

// A sparse file of 4 GiB and more: level 3 writes it as a multi-extent file that every tree
// reads back whole; levels 1 and 2 refuse it before announcing any size.
TEST_F(MkisofsTrees, FileOver4GiBNeedsLevel3)
{
    // Just past what a 32-bit length can hold, and not a multiple of 2048, so the last block is
    // only partly filled.
    const qint64 size = (qint64(4) << 30) + (1 << 20) + 100;
    const QString source = path(QStringLiteral("source"));
    ASSERT_TRUE(QDir().mkpath(source));
    const QString big = QDir(source).filePath(QStringLiteral("big file.bin"));
    if (QStorageInfo(path()).bytesAvailable() < (qint64(2) << 30))
        GTEST_SKIP() << "less than 2 GiB free";
    // Marks at the start, across the end of the first extent (4 GiB - 2048), beyond 4 GiB
    // and at the very end; zeros elsewhere.
    const qint64 across = 0xfffff800LL - 250;
    // The second mark starts 250 bytes before the extent's end at 4294965248, so half of its 500
    // bytes lie on each side. The last one ends exactly with the file.
    const QVector<qint64> marks{0, across, (qint64(4) << 30) + 12345, size - 500};
    // Each mark begins with its own offset, so data read from a wrong place cannot pass for it.
    // For offset 0 the 7 bytes "0 mark " double up to 896 and are cut to 500.
    auto markAt = [](qint64 offset) {
        QByteArray mark = QByteArray::number(offset) + " mark ";
        while (mark.size() < 500)
            mark += mark;
        return mark.left(500);
    };
    {
        // The inner block closes the file, and so flushes it, before its allocated size is looked
        // at.
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Setting the length first leaves a hole over the whole file; the marks then fill just a
        // few blocks of it.
        ASSERT_TRUE(file.resize(size));
        for (const qint64 offset : marks) {
            ASSERT_TRUE(file.seek(offset));
            ASSERT_EQ(file.write(markAt(offset)), 500);
        }
    }
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(big).constData(), &st), 0);
    // st_blocks counts units of 512 bytes. Four marks of 500 bytes need far less than 64 MiB, so
    // more than that means the holes were really allocated.
    if (qint64(st.st_blocks) * 512 > (qint64(64) << 20))
        GTEST_SKIP() << "the file system does not keep sparse files";
    ASSERT_TRUE(quibtest::writeFile(QDir(source).filePath(QStringLiteral("small.txt")), "small\n"));

    for (const int level : {1, 2}) {
        SCOPED_TRACE(level);
        const QString image = path(QStringLiteral("refused%1.iso").arg(level));
        const ToolRun run = runTool({QStringLiteral("-iso-level"), QString::number(level), QStringLiteral("--path-list"),
                                     writePathList(path(), source), QStringLiteral("-o"), image});
        ASSERT_TRUE(run.finished);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_EQ(printedSizeLines(run.out), 0);
        // The message has to name the file and the option that would help, since the caller gets
        // no image and no size to go by.
        EXPECT_TRUE(run.err.contains(QFile::encodeName(big))) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("-iso-level 3")) << run.err.toStdString();
        EXPECT_FALSE(QFile::exists(image));
    }

    // Through a shared image into a sparse copy, so the image takes little room.
    const QString image = path(QStringLiteral("big.iso"));
    const ToolRun run = runToShare({QStringLiteral("-iso-level"), QStringLiteral("3"), QStringLiteral("-UDF"),
                                    QStringLiteral("--path-list"), writePathList(path(), source)},
                                   image);
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    ASSERT_GT(printedSize(run.out), size);
    EXPECT_EQ(run.bytesRead, printedSize(run.out));
    EXPECT_EQ(run.lastRead, 0);

    // xorriso joins the extents (Rock Ridge reads the ECMA-119 records checked below).
    for (const View view : {View::RockRidge, View::Joliet}) {
        // value() gives 0 for a name that is not in the map, so a missing file fails the size
        // checks as well. "small\n" has 6 bytes.
        const QMap<QString, qint64> sizes = xorrisoSizes(image, view);
        EXPECT_EQ(sizes.value(QStringLiteral("big file.bin")), size);
        EXPECT_EQ(sizes.value(QStringLiteral("small.txt")), 6);
    }
    QVector<Listed> joliet;
    QVector<Listed> ecma;
    QString log;
    ASSERT_TRUE(isoinfoList(image, true, &joliet, &log)) << log.toStdString();
    ASSERT_TRUE(isoinfoList(image, false, &ecma, &log)) << log.toStdString();
    // Returns a default entry when the name is absent; the size checks that follow then report it.
    auto find = [](const QVector<Listed>& list, const QString& name) {
        for (const Listed& entry : list) {
            if (entry.path == name)
                return entry;
        }
        return Listed();
    };
    const Listed jolietBig = find(joliet, QStringLiteral("big file.bin"));
    const Listed ecmaBig = find(ecma, QStringLiteral("BIG_FILE.BIN;1"));
    EXPECT_EQ(jolietBig.size, size);
    EXPECT_EQ(ecmaBig.size, size);
    // The length field of one directory record has 32 bits, so a file of this size needs at least
    // two extents.
    EXPECT_GE(ecmaBig.extents.size(), 2);
    // Reading each mark through three trees checks that they place the same bytes at the same
    // offset, also where one read must join two extents.
    for (const qint64 offset : marks) {
        SCOPED_TRACE(offset);
        const QByteArray expected = markAt(offset);
        EXPECT_EQ(readExtents(image, jolietBig, offset, 500), expected);
        EXPECT_EQ(readExtents(image, ecmaBig, offset, 500), expected);
        EXPECT_EQ(udfRead(image, QStringLiteral("/big file.bin"), offset, 500), expected);
    }
    // Zeros between the marks, in the first and in the last extent.
    EXPECT_EQ(readExtents(image, ecmaBig, 1 << 20, 4096), QByteArray(4096, '\0'));
    // The range ends 904 bytes before the end of the file and so stays clear of the last mark,
    // which begins 500 bytes before it.
    EXPECT_EQ(udfRead(image, QStringLiteral("/big file.bin"), size - 5000, 4096), QByteArray(4096, '\0'));
    // Asks for 100 bytes of a 6-byte file: the read has to stop at the file's end and not return
    // the padding of its block.
    EXPECT_EQ(udfRead(image, QStringLiteral("/small.txt"), 0, 100), QByteArray("small\n"));
}

} // namespace
