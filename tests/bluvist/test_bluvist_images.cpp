// Images of the Blu-ray image tool read back by independent readers: libudfread compares every
// name and byte with the source tree, udfinfo reports the volume, and a structure walk checks
// every descriptor against ECMA-167 / UDF 2.50.

#include "bluvist/bluvistrun.h"
#include "bluvist/udfcheck.h"
#include "helpers/testsupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QStorageInfo>

#include <gtest/gtest.h>

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

using bluvisttest::ImageRun;
using bluvisttest::ReadOptions;

namespace {

// Fixture that makes a source tree in the temporary folder, runs the tool on it and checks the
// image with several independent readers. A test fills tree() with the make helpers, calls build
// or buildFolder, and passes the returned run and image path to expectComplete before it checks
// the content. A failed ASSERT in a helper leaves only that helper, so the test itself goes on.
class BluvistImage : public quibtest::TempDirTest
{
protected:
    QString tree() const { return path(QStringLiteral("tree")); }

    // A file of `size` pseudo-random bytes (the same for the same path and size).
    void makeFile(const QString& relative, qint64 size)
    {
        const QString file = QDir(tree()).filePath(relative);
        QDir().mkpath(QFileInfo(file).path());
        // Mixing the path into the seed gives files of equal size different bytes: BDMV/index.bdmv
        // and its BACKUP copy both hold 278 bytes, yet data read from the wrong one shows up as a
        // mismatch.
        QRandomGenerator generator(uint(qHash(relative)) ^ uint(size));
        QByteArray bytes(int(size), '\0');
        for (qint64 i = 0; i + 4 <= size; i += 4) {
            const quint32 value = generator.generate();
            std::memcpy(bytes.data() + i, &value, 4);
        }
        // The loop above writes whole 32-bit words, so up to three bytes remain. For a size of 278
        // it stops after byte 275 and the mask gives 276, so bytes 276 and 277 are filled here.
        for (qint64 i = size & ~qint64(3); i < size; ++i)
            bytes[int(i)] = char(generator.generate());
        ASSERT_TRUE(quibtest::writeFile(file, bytes));
    }
    void makeFolder(const QString& relative) { QDir().mkpath(QDir(tree()).filePath(relative)); }

    // Nine files in 13 folders; the root of the image makes 14, the number the tests expect.
    // AUXDATA, BDJO, JAR, META and CERTIFICATE/BACKUP stay empty, so folders without entries are
    // covered too.
    void makeBdmvTree()
    {
        makeFile(QStringLiteral("BDMV/index.bdmv"), 278);
        makeFile(QStringLiteral("BDMV/MovieObject.bdmv"), 2048);
        makeFile(QStringLiteral("BDMV/PLAYLIST/00000.mpls"), 3117);
        makeFile(QStringLiteral("BDMV/CLIPINF/00000.clpi"), 1001);
        // 1539 full blocks of 2048 bytes and 188 bytes more, so the file spans many blocks and
        // ends inside one.
        makeFile(QStringLiteral("BDMV/STREAM/00000.m2ts"), 3 * 1024 * 1024 + 6144 + 188);
        makeFile(QStringLiteral("BDMV/BACKUP/index.bdmv"), 278);
        makeFile(QStringLiteral("BDMV/BACKUP/MovieObject.bdmv"), 2048);
        makeFile(QStringLiteral("BDMV/BACKUP/PLAYLIST/00000.mpls"), 3117);
        makeFile(QStringLiteral("BDMV/BACKUP/CLIPINF/00000.clpi"), 1001);
        makeFolder(QStringLiteral("BDMV/AUXDATA"));
        makeFolder(QStringLiteral("BDMV/BDJO"));
        makeFolder(QStringLiteral("BDMV/JAR"));
        makeFolder(QStringLiteral("BDMV/META"));
        makeFolder(QStringLiteral("CERTIFICATE/BACKUP"));
    }

    ImageRun build(const QString& label, QString* image,
                   const ReadOptions& options = ReadOptions())
    {
        return buildFolder(tree(), label, image, {}, false, options);
    }

    // The image of `folder`; `options` before the job file on the command line, `followInJob`
    // sets FollowLinks in the job.
    ImageRun buildFolder(const QString& folder, const QString& label, QString* image,
                         const QStringList& arguments, bool followInJob,
                         const ReadOptions& options = ReadOptions())
    {
        const QString share = bluvisttest::uniqueShareName();
        *image = path(QStringLiteral("image%1.udf").arg(++m_images));
        return bluvisttest::runTool(
            arguments + QStringList{bluvisttest::writeJob(path(), folder, share, label,
                                                          followInJob)},
            share, *image, options);
    }

    // The target is stored as given and need not exist. A relative target counts from the folder
    // of the link, which is created here when it is absent, so a link can also bring a new folder
    // into the tree.
    void makeLink(const QString& relative, const QByteArray& target)
    {
        const QString link = QDir(tree()).filePath(relative);
        QDir().mkpath(QFileInfo(link).path());
        ASSERT_EQ(::symlink(target.constData(), QFile::encodeName(link).constData()), 0)
            << relative.toStdString();
    }

    // 7-Zip tests and lists the image without a complaint and finds the tree `expected`;
    // skipped when 7-Zip is not installed.
    static void expectSevenZipClean(const QString& image, const bluvisttest::TreeListing& expected)
    {
        const bluvisttest::SevenZipResult tested = bluvisttest::runSevenZip({"t", image});
        if (!tested.installed)
            return;
        EXPECT_TRUE(bluvisttest::sevenZipComplaints(tested).isEmpty())
            << bluvisttest::sevenZipComplaints(tested).join("\n").toStdString();
        // The size 7-Zip works out from the volume must equal the file size, so an image followed
        // by extra data fails here even if its files can be read.
        EXPECT_TRUE(tested.out.contains("Physical Size = "
                                        + QByteArray::number(QFileInfo(image).size()) + "\n"))
            << tested.out.toStdString();
        EXPECT_TRUE(tested.out.contains("Everything is Ok")) << tested.out.toStdString();
        const bluvisttest::SevenZipResult listed = bluvisttest::runSevenZip({"l", "-slt", image});
        EXPECT_TRUE(bluvisttest::sevenZipComplaints(listed).isEmpty())
            << bluvisttest::sevenZipComplaints(listed).join("\n").toStdString();
        EXPECT_EQ(listed.listing, expected);
    }

    // Everything a successful run must satisfy.
    static void expectComplete(const ImageRun& run, const QString& image)
    {
        // If the tool did not end by itself, the other fields hold no usable result, so this one
        // is asserted and the rest are merely expected.
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.lastRead, 0);
        EXPECT_GT(run.announcedSize, 0);
        // The size announced to the reader, the bytes it received and the size of the saved file
        // must agree. A tool that announces one size and delivers fewer bytes fails here, even
        // with exit code 0.
        EXPECT_EQ(run.announcedSize, run.bytesRead);
        EXPECT_EQ(QFileInfo(image).size(), run.bytesRead);
        EXPECT_EQ(run.bytesRead % 2048, 0);
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }

    // libudfread finds exactly the source tree, byte for byte; returns its volume identifier.
    QString expectSameTree(const QString& image)
    {
        const bluvisttest::UdfreadResult read = bluvisttest::readWithUdfread(image, tree());
        EXPECT_TRUE(read.opened);
        EXPECT_EQ(read.listing, bluvisttest::listSourceTree(tree()));
        EXPECT_TRUE(read.mismatches.isEmpty()) << read.mismatches.join(", ").toStdString();
        return read.volumeId;
    }

    static bluvisttest::StructureReport expectSoundStructure(const QString& image)
    {
        const bluvisttest::StructureReport report = bluvisttest::checkStructure(image);
        EXPECT_TRUE(report.problems.isEmpty()) << report.problems.join("\n").toStdString();
        return report;
    }

    // Text on udfinfo's error output counts as a failure, even with exit code 0. The three fixed
    // values describe a closed, read-only UDF 2.50 volume; the returned map lets a test check the
    // label and the counts as well.
    static QMap<QString, QString> expectUdfinfoClean(const QString& image)
    {
        const bluvisttest::UdfinfoResult info = bluvisttest::runUdfinfo(image);
        EXPECT_TRUE(info.finished) << info.err.toStdString();
        EXPECT_EQ(info.exitCode, 0);
        EXPECT_TRUE(info.err.isEmpty()) << info.err.toStdString();
        EXPECT_EQ(info.values.value("udfrev"), QStringLiteral("2.50"));
        EXPECT_EQ(info.values.value("integrity"), QStringLiteral("closed"));
        EXPECT_EQ(info.values.value("accesstype"), QStringLiteral("readonly"));
        return info.values;
    }

    int m_images = 0;
};

TEST_F(BluvistImage, BdmvTreeReadsBackByteForByte)
{
    makeBdmvTree();
    QString image;
    const ImageRun run = build(QStringLiteral("MY_MOVIE"), &image);
    expectComplete(run, image);
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();

    EXPECT_EQ(expectSameTree(image), QStringLiteral("MY_MOVIE"));
    const bluvisttest::StructureReport report = expectSoundStructure(image);
    EXPECT_EQ(report.files, 9u);
    EXPECT_EQ(report.folders, 14u);

    const QMap<QString, QString> info = expectUdfinfoClean(image);
    EXPECT_EQ(info.value("label"), QStringLiteral("MY_MOVIE"));
    EXPECT_EQ(info.value("numfiles"), QStringLiteral("9"));
    EXPECT_EQ(info.value("numdirs"), QStringLiteral("14"));
    // The volume udfinfo describes must span the whole image: its block count times 2048 is the
    // number of bytes read.
    EXPECT_EQ(info.value("blocks").toLongLong(), run.bytesRead / 2048);
}

TEST_F(BluvistImage, UdfclientExtractsTheSameTree)
{
    makeBdmvTree();
    QString image;
    expectComplete(build(QStringLiteral("MY_MOVIE"), &image), image);
    bool installed = false;
    const QString target = path(QStringLiteral("extracted"));
    const bool extracted = bluvisttest::extractWithUdfclient(image, target, &installed);
    // installed is reported apart from the result, so that a missing program skips the test while
    // a failed extraction fails it.
    if (!installed)
        GTEST_SKIP() << "udfclient (Debian udfclient) is not installed";
    ASSERT_TRUE(extracted);
    const bluvisttest::TreeListing listing = bluvisttest::listSourceTree(target);
    EXPECT_EQ(listing, bluvisttest::listSourceTree(tree()));
    for (auto it = listing.cbegin(); it != listing.cend(); ++it) {
        // Folders are listed with the size -1 and have no content to compare; the listing check
        // above already covers them.
        if (it.value() >= 0) {
            EXPECT_EQ(quibtest::readFile(QDir(target).filePath(it.key())),
                      quibtest::readFile(QDir(tree()).filePath(it.key())))
                << it.key().toStdString();
        }
    }
}

TEST_F(BluvistImage, VolumeLabelReachesEveryIdentifier)
{
    // The primary volume identifier holds 31 bytes of CS0, the logical volume identifier 127:
    // 8-bit characters up to U+00FF, 16-bit ones beyond.
    const QString longLatin = QString(40, QLatin1Char('A'));
    const QString longWide = QString::fromUtf8("Фильм ") + QString(60, QChar(0x6620));
    // One byte of each identifier names the character width, which leaves 30 bytes in the primary
    // and 126 in the logical one. The 40 letters are cut to 30 in the first and fit the second.
    // The wide label has 6 + 60 = 66 characters of two bytes, cut to 15 and 63. The character ÿ is
    // U+00FF, the last one that still fits the 8-bit form.
    const struct {
        QString label;
        QString volumeId;  // PVD, as libudfread reports it
        QString logicalId; // LVD and FSD
    } rows[] = {
        {QStringLiteral("MY_MOVIE"), QStringLiteral("MY_MOVIE"), QStringLiteral("MY_MOVIE")},
        {QString::fromUtf8("Café Noël ÿ"), QString::fromUtf8("Café Noël ÿ"),
         QString::fromUtf8("Café Noël ÿ")},
        {QString::fromUtf8("Фильм 映画"), QString::fromUtf8("Фильм 映画"),
         QString::fromUtf8("Фильм 映画")},
        {longLatin, longLatin.left(30), longLatin},
        {longWide, longWide.left(15), longWide.left(63)},
        {QString(), QString(), QString()},
    };
    makeFile(QStringLiteral("BDMV/index.bdmv"), 100);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label.toStdString());
        QString image;
        expectComplete(build(row.label, &image), image);
        EXPECT_EQ(expectSameTree(image), row.volumeId);
        const bluvisttest::StructureReport report = expectSoundStructure(image);
        EXPECT_EQ(report.primaryVolumeId, row.volumeId);
        EXPECT_EQ(report.logicalVolumeId, row.logicalId);
        // The file set identifier follows the short limit of the primary volume identifier, not
        // the long one of the logical volume.
        EXPECT_EQ(report.fileSetId, row.volumeId);
        const QMap<QString, QString> info = expectUdfinfoClean(image);
        // udfinfo reports the logical volume identifier as label and the primary one as vid, so
        // the two long labels give different values here.
        EXPECT_EQ(info.value("label"), row.logicalId);
        EXPECT_EQ(info.value("vid"), row.volumeId);
    }
}

TEST_F(BluvistImage, UnusualTreesReadBackAndOnlyWarn)
{
    // No BDMV folder; empty files and folders; sizes around block boundaries; names beyond
    // ASCII; a 20-level chain; a folder whose identifiers span several blocks; a hidden file;
    // links, recorded as links; entries that are not files, skipped with a warning.
    for (const qint64 size : {0, 1, 2047, 2048, 2049, 4096})
        makeFile(QStringLiteral("sizes/f%1.bin").arg(size), size);
    makeFile(QStringLiteral("empty.txt"), 0);
    makeFolder(QStringLiteral("empty folder"));
    makeFile(QString::fromUtf8("noms/éèçà ÿ.txt"), 10);
    makeFile(QString::fromUtf8("noms/Фильм 映画.m2ts"), 5000);
    QString deep = QStringLiteral("deep");
    for (int level = 1; level < 20; ++level)
        deep += QStringLiteral("/level%1").arg(level);
    makeFile(deep + QStringLiteral("/bottom.bin"), 3000);
    // The names have 43 to 45 characters; together they take 6640 bytes, more than three blocks of
    // 2048, before anything else in the entries is counted. The sizes run from 0 to 149 bytes.
    for (int i = 0; i < 150; ++i)
        makeFile(QStringLiteral("many/a file with a rather long name number %1.dat").arg(i), i);
    makeFile(QStringLiteral(".hidden"), 7);
    // Links are not followed unless asked for, so a link that resolves and one that does not are
    // treated alike: both count in the warning about two links below.
    ASSERT_EQ(::symlink("sizes/f4096.bin", QFile::encodeName(tree() + "/link.bin").constData()), 0);
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(tree() + "/dangling").constData()), 0);
    // Opening a FIFO for reading normally blocks until a writer opens it, and the test has none. A
    // tool that tried to read it would hang until the time limit.
    ASSERT_EQ(::mkfifo(QFile::encodeName(tree() + "/fifo").constData(), 0600), 0);

    QString image;
    const ImageRun run = build(QStringLiteral("EDGES"), &image);
    expectComplete(run, image);
    const QString err = QString::fromLocal8Bit(run.err);
    EXPECT_TRUE(err.contains(QStringLiteral("warning: '%1' has no BDMV folder").arg(tree())))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("warning: 2 symbolic link(s) recorded as links")))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("skipping '%1/fifo'").arg(tree()))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("Cannot"))) << err.toStdString();

    expectSameTree(image);
    const bluvisttest::StructureReport report = expectSoundStructure(image);
    // The default of -1 tells a file absent from the report from one that is there without an
    // extent.
    EXPECT_EQ(report.extentsPerFile.value(QStringLiteral("empty.txt"), -1), 0);
    const QMap<QString, QString> info = expectUdfinfoClean(image);
    const bluvisttest::TreeListing source = bluvisttest::listSourceTree(tree());
    const qint64 folders = std::count(source.cbegin(), source.cend(), -1);
    // The source listing leaves out the root, which udfinfo counts, hence one more. The file count
    // below takes in the two links, which are recorded among the files.
    EXPECT_EQ(info.value("numdirs").toLongLong(), folders + 1);
    EXPECT_EQ(info.value("numfiles").toLongLong(), source.size() - folders);
}

TEST_F(BluvistImage, FileOver4GiBIsSplitIntoExtentsBelow1GiB)
{
    constexpr qint64 kSize = (qint64(4) << 30) + 3 * 2048 + 5;
    if (QStorageInfo(path()).bytesAvailable() < (qint64(2) << 30))
        GTEST_SKIP() << "less than 2 GiB free for the sparse source and image";
    makeBdmvTree();
    const QString big = QDir(tree()).filePath(QStringLiteral("BDMV/STREAM/00001.m2ts"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(kSize));
        // Marks at the start, around the 1 GiB extent limits, at 4 GiB and at the end.
        for (const qint64 at : {qint64(0), (qint64(1) << 30) - 2049, (qint64(1) << 30) - 1,
                                (qint64(2) << 30) + 17, (qint64(4) << 30) - 3,
                                kSize - 9}) {
            // If the first extent is the longest run of whole 2048-byte blocks below 1 GiB, it
            // ends at 1073739776. The mark at 1073739775 then has one byte before that edge and
            // seven after it, so a wrong join shows up. The last mark ends one byte before the end
            // of the file and leaves its size unchanged.
            ASSERT_TRUE(file.seek(at));
            ASSERT_EQ(file.write(QByteArray("UDFMARK!")), 8);
        }
    }
    // st_blocks counts units of 512 bytes. More than 1 GiB allocated for a file that holds six
    // short marks means that the holes take up real space.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(big).constData(), &st), 0);
    if (qint64(st.st_blocks) * 512 > (qint64(1) << 30))
        GTEST_SKIP() << "the file system does not keep sparse files";

    QString image;
    const ImageRun run = build(QStringLiteral("BIG"), &image);
    expectComplete(run, image);
    EXPECT_GT(run.bytesRead, kSize);
    expectSameTree(image);
    const bluvisttest::StructureReport report = expectSoundStructure(image);
    // Four extents below 1 GiB stay short of 4 GiB, so this file of 4 GiB and 6149 bytes needs a
    // fifth.
    EXPECT_EQ(report.extentsPerFile.value(QStringLiteral("BDMV/STREAM/00001.m2ts")), 5);
    // An allocation descriptor keeps the length of its extent in 30 bits, so 1 GiB itself no
    // longer fits.
    EXPECT_LT(report.largestExtent, 1u << 30);
    expectUdfinfoClean(image);
}

TEST_F(BluvistImage, FileTooLargeForOneEntryIsRefusedBeforeTheSize)
{
    // 114 extents of just under 1 GiB fit one extended file entry.
    makeBdmvTree();
    const QString huge = QDir(tree()).filePath(QStringLiteral("BDMV/STREAM/00002.m2ts"));
    QFile file(huge);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // At 120 GiB the file needs at least 121 extents below 1 GiB, more than one entry holds. The
    // size is only set and no data is written, so a sparse file is enough.
    if (!file.resize(qint64(120) << 30))
        GTEST_SKIP() << "the file system refuses a sparse 120 GiB file";
    file.close();
    QString image;
    const ImageRun run = build(QStringLiteral("HUGE"), &image);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(QString::fromLocal8Bit(run.err)
                    .contains(QStringLiteral("'%1' is too large for the image").arg(huge)))
        << run.err.toStdString();
    // The refusal has to come before a size is announced, so that the reader gets no part of an
    // image that cannot be completed.
    EXPECT_EQ(run.announcedSize, 0);
    EXPECT_EQ(run.bytesRead, 0);
}

TEST_F(BluvistImage, SameFolderAndTimeGiveTheSameImage)
{
    makeBdmvTree();
    ReadOptions options;
    // The variable fixes the time for both runs. The share name and the job file still differ
    // between them and must leave no trace in the image.
    options.environment.insert(QStringLiteral("SOURCE_DATE_EPOCH"), QStringLiteral("1700000000"));
    QString first;
    QString second;
    expectComplete(build(QStringLiteral("SAME"), &first, options), first);
    expectComplete(build(QStringLiteral("SAME"), &second, options), second);
    // Compared with == inside EXPECT_TRUE, so that a difference does not print the bytes of two
    // whole images.
    EXPECT_TRUE(quibtest::readFile(first) == quibtest::readFile(second));
    const QMap<QString, QString> info = expectUdfinfoClean(first);
    // 1700000000 is 6553f100 in hexadecimal: the uuid must start with the fixed time as eight hex
    // digits.
    EXPECT_TRUE(info.value("uuid").startsWith(QStringLiteral("6553f100"))) // 1700000000
        << info.value("uuid").toStdString();
}

TEST_F(BluvistImage, SevenZipUdfinfoAndLibudfreadReadEveryLayoutClean)
{
    // 7-Zip measures the volume up to the last extent it reads and accepts only zeros and an
    // anchor after it, so the image must end with the file data and the end anchor, whether
    // there is file data or not, whatever the last file's size.
    if (!bluvisttest::runSevenZip({"i"}).installed)
        GTEST_SKIP() << "7-Zip (Debian 7zip) is not installed";
    struct Row {
        const char* name;
        std::vector<std::pair<QString, qint64>> files;
        QStringList folders;
    };
    // Sizes rise in steps of 700 from 0 to 83300 bytes, so the files end at varied places within
    // their blocks, and the first one has no data.
    std::vector<std::pair<QString, qint64>> many;
    for (int i = 0; i < 120; ++i)
        many.emplace_back(QStringLiteral("BDMV/STREAM/%1.m2ts").arg(i, 5, 10, QLatin1Char('0')),
                          i * 700);
    const Row rows[] = {
        {"only BDMV/index.bdmv", {{"BDMV/index.bdmv", 278}}, {}},
        {"no file data", {{"BDMV/index.bdmv", 0}}, {"BDMV/PLAYLIST", "CERTIFICATE/BACKUP"}},
        {"folders only", {}, {"BDMV/STREAM"}},
        {"last file ends on a block", {{"BDMV/index.bdmv", 2048}, {"BDMV/STREAM/1.m2ts", 65536}}, {}},
        {"many entries over several metadata units", many, {}},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each layout gets its own folder outside tree(), so nothing is left over from the row
        // before. expectSameTree compares with tree() and does not fit here, which is why the
        // libudfread checks are written out below.
        const QString folder = path(QStringLiteral("layout%1").arg(++index));
        for (const auto& file : row.files) {
            const QString name = folder + QLatin1Char('/') + file.first;
            QDir().mkpath(QFileInfo(name).path());
            // index is already raised, so the first layout is filled with 'b'. The filler is a
            // letter and not zero, so file data cannot pass for the zeros that 7-Zip accepts after
            // the last extent.
            ASSERT_TRUE(quibtest::writeFile(name, QByteArray(int(file.second), char('a' + index))));
        }
        for (const QString& sub : row.folders)
            QDir().mkpath(folder + QLatin1Char('/') + sub);
        QDir().mkpath(folder);

        QString image;
        expectComplete(buildFolder(folder, QStringLiteral("LAYOUT"), &image, {}, false), image);
        const bluvisttest::TreeListing source = bluvisttest::listSourceTree(folder);
        expectSevenZipClean(image, source);
        const bluvisttest::UdfreadResult read = bluvisttest::readWithUdfread(image, folder);
        EXPECT_TRUE(read.opened);
        EXPECT_EQ(read.listing, source);
        EXPECT_TRUE(read.mismatches.isEmpty()) << read.mismatches.join(", ").toStdString();
        expectSoundStructure(image);
        expectUdfinfoClean(image);

        // What 7-Zip extracts is the tree, byte for byte.
        const QString extracted = path(QStringLiteral("extracted%1").arg(index));
        const bluvisttest::SevenZipResult x =
            bluvisttest::runSevenZip({"x", "-o" + extracted, image});
        EXPECT_TRUE(bluvisttest::sevenZipComplaints(x).isEmpty())
            << bluvisttest::sevenZipComplaints(x).join("\n").toStdString();
        EXPECT_EQ(bluvisttest::listSourceTree(extracted), source);
        for (const auto& file : row.files) {
            EXPECT_EQ(quibtest::readFile(extracted + QLatin1Char('/') + file.first),
                      quibtest::readFile(folder + QLatin1Char('/') + file.first))
                << file.first.toStdString();
        }
    }
}

// The links a folder may hold, none of which may be followed: a link to a file in the folder,
// to a file outside it, to a folder in it, to a folder that contains it, a dangling link, a
// loop of links, a target too long for the link's entry and names beyond ISO 8859-1.
class BluvistLinks : public BluvistImage
{
protected:
    // Makes two files and nine links. BDMV/BACKUP exists only because makeLink creates the folder
    // of its link.
    void makeLinkTree()
    {
        makeFile(QStringLiteral("BDMV/index.bdmv"), 278);
        makeFile(QStringLiteral("BDMV/STREAM/00000.m2ts"), 30000);
        // This text is the trace to look for: it turns up in the image if the link outside.txt is
        // followed.
        ASSERT_TRUE(quibtest::writeFile(outside(), "OUTSIDE-THE-FOLDER-4c1f"));
        makeLink(QStringLiteral("BDMV/BACKUP/index.bdmv"), "../index.bdmv");
        makeLink(QStringLiteral("outside.txt"), QFile::encodeName(outside()));
        makeLink(QStringLiteral("copy of BDMV"), "BDMV");
        // From BDMV/STREAM this leads back to tree() itself, so a tool that kept following it
        // would go round in circles.
        makeLink(QStringLiteral("BDMV/STREAM/up"), "../..");
        makeLink(QStringLiteral("dangling"), "nowhere/at all");
        makeLink(QStringLiteral("loop1"), "loop2");
        makeLink(QStringLiteral("loop2"), "loop1");
        // One slash, 12 parts of 201 bytes and "end" make 2416 bytes. That is more than a
        // 2048-byte block, while each name stays under the usual limit of 255 bytes and the whole
        // path under 4096, so the link can still be created.
        QByteArray longTarget = "/";
        for (int i = 0; i < 12; ++i)
            longTarget += QByteArray(200, char('a' + i)) + '/';
        makeLink(QStringLiteral("long"), longTarget + "end");
        makeLink(QStringLiteral("wide"), QString::fromUtf8("../Фильм/映画.m2ts").toUtf8());
    }
    QString outside() const { return path(QStringLiteral("secret.txt")); }
};

TEST_F(BluvistLinks, AreRecordedAsLinksAndNeverFollowed)
{
    makeLinkTree();
    QString image;
    const ImageRun run = build(QStringLiteral("LINKS"), &image);
    expectComplete(run, image);
    const QString err = QString::fromLocal8Bit(run.err);
    EXPECT_TRUE(err.contains(QStringLiteral("warning: 9 symbolic link(s) recorded as links")))
        << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("skipping"))) << err.toStdString();

    // Nothing of the file outside, and the linked folder once.
    const QByteArray bytes = quibtest::readFile(image);
    EXPECT_FALSE(bytes.contains("OUTSIDE-THE-FOLDER-4c1f"));
    const bluvisttest::StructureReport report = expectSoundStructure(image);
    // Data extents: the two files, and the components of the link too long for its entry.
    EXPECT_EQ(report.extentsPerFile,
              (QMap<QString, int>{{"BDMV/STREAM/00000.m2ts", 1}, {"BDMV/index.bdmv", 1},
                                  {"long", 1}}));
    EXPECT_EQ(report.files, 11u); // two files and nine links
    // The root, BDMV, BDMV/STREAM and BDMV/BACKUP; "copy of BDMV" is a link and adds none.
    EXPECT_EQ(report.folders, 4u);
    QMap<QString, QString> targets;
    for (const QString& link : {QStringLiteral("BDMV/BACKUP/index.bdmv"),
                                QStringLiteral("outside.txt"), QStringLiteral("copy of BDMV"),
                                QStringLiteral("BDMV/STREAM/up"), QStringLiteral("dangling"),
                                QStringLiteral("loop1"), QStringLiteral("loop2"),
                                QStringLiteral("long"), QStringLiteral("wide")}) {
        char target[4096];
        // readlink writes no terminating zero, so the text is taken by the returned length. The
        // buffer of 4096 bytes holds the longest target, 2416 bytes, without cutting it.
        const ssize_t length = ::readlink(QFile::encodeName(tree() + '/' + link).constData(),
                                          target, sizeof target);
        ASSERT_GT(length, 0);
        targets.insert(link, QFile::decodeName(QByteArray(target, int(length))));
    }
    EXPECT_EQ(report.linkTargets, targets);

    // libudfread reads each link as a file of its path components, which spell the target.
    const bluvisttest::UdfreadResult read = bluvisttest::readWithUdfread(image, tree());
    EXPECT_TRUE(read.opened);
    EXPECT_EQ(read.listing, bluvisttest::listSourceTree(tree()));
    EXPECT_TRUE(read.mismatches.isEmpty()) << read.mismatches.join(", ").toStdString();
    const QMap<QString, QString> info = expectUdfinfoClean(image);
    EXPECT_EQ(info.value("numfiles"), QStringLiteral("11"));
    EXPECT_EQ(info.value("numdirs"), QStringLiteral("4"));
}

TEST_F(BluvistLinks, FollowedOnRequestWithoutFailingOnThoseThatCannotBe)
{
    makeLinkTree();
    // The job field and the command line switch are tried one at a time, so each has to work
    // without the other.
    const struct {
        const char* name;
        QStringList arguments;
        bool inJob;
    } rows[] = {
        {"FollowLinks in the job", {}, true},
        {"--follow-links", {QStringLiteral("--follow-links")}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QString image;
        const ImageRun run = buildFolder(tree(), QStringLiteral("FOLLOW"), &image, row.arguments,
                                         row.inJob);
        expectComplete(run, image);
        const QString err = QString::fromLocal8Bit(run.err);
        // These five lead nowhere: loop1 and loop2 point at each other, and the targets of the
        // other three do not exist. They cost a message each, but the run still has to be
        // complete.
        for (const char* skipped : {"dangling", "loop1", "loop2", "long", "wide"}) {
            EXPECT_TRUE(err.contains(QStringLiteral("skipping '%1/%2': its target '")
                                         .arg(tree(), QLatin1String(skipped))))
                << skipped << "\n" << err.toStdString();
        }
        // With this link six of the nine are skipped. The other three are followed: the one in
        // BDMV/BACKUP, outside.txt and "copy of BDMV".
        EXPECT_TRUE(err.contains(QStringLiteral("skipping '%1/BDMV/STREAM/up': it links to a "
                                                "folder that contains it").arg(tree())))
            << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("recorded as links"))) << err.toStdString();

        const bluvisttest::TreeListing followed = bluvisttest::listSourceTree(tree(), true);
        // The stream appears a second time under the name of the linked folder. This guards the
        // comparison below: a source listing that did not follow links could agree with an image
        // that did not follow them either.
        EXPECT_EQ(followed.value(QStringLiteral("copy of BDMV/STREAM/00000.m2ts")), 30000);
        const bluvisttest::UdfreadResult read = bluvisttest::readWithUdfread(image, tree(), true);
        EXPECT_TRUE(read.opened);
        EXPECT_EQ(read.listing, followed);
        EXPECT_TRUE(read.mismatches.isEmpty()) << read.mismatches.join(", ").toStdString();
        EXPECT_TRUE(expectSoundStructure(image).linkTargets.isEmpty());
        expectUdfinfoClean(image);
        expectSevenZipClean(image, followed);
    }
}

TEST_F(BluvistLinks, ABdmvLinkIsNamedUnlessFollowed)
{
    // The movie kept elsewhere, BDMV a link to it: a player finds no BDMV folder on the disc.
    const QString movie = path(QStringLiteral("movie/BDMV"));
    QDir().mkpath(movie);
    ASSERT_TRUE(quibtest::writeFile(movie + QStringLiteral("/index.bdmv"), QByteArray(278, 'i')));
    makeLink(QStringLiteral("BDMV"), QFile::encodeName(movie));
    for (const bool follow : {false, true}) {
        SCOPED_TRACE(follow ? "followed" : "recorded");
        QString image;
        const ImageRun run = buildFolder(tree(), QStringLiteral("LINKED"), &image, {}, follow);
        expectComplete(run, image);
        EXPECT_EQ(run.err.contains("BDMV' is a symbolic link, recorded as a link"), !follow)
            << run.err.toStdString();
        const bluvisttest::UdfreadResult read = bluvisttest::readWithUdfread(image, tree(), follow);
        EXPECT_EQ(read.listing, bluvisttest::listSourceTree(tree(), follow));
        // -9 marks an absent entry, since files have sizes from 0 and folders are listed with -1.
        // A recorded link is a single entry with nothing below it, so the index is found only when
        // the link is followed.
        EXPECT_EQ(read.listing.value(QStringLiteral("BDMV/index.bdmv"), -9), follow ? 278 : -9);
        EXPECT_TRUE(read.mismatches.isEmpty()) << read.mismatches.join(", ").toStdString();
    }
}

} // namespace
