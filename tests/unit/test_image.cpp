/*
 * Checks the disc image sources against real files: a factory picks a source by the file's
 * extension, and the source is then opened, read, sought, closed and reopened while its bytes and
 * volume facts are compared with what the test wrote. The fixture supplies either an ISO image
 * built by an external tool or a zero-filled file, whichever the case needs. The factory hands out
 * an unopened object, so a test opens it with the same path and releases it at the end. The last
 * test needs no file and checks how fixed-width text fields are trimmed.
 */
#include "helpers/testsupport.h"

#include "core/trace.h"
#include "image/fixedfieldtext.h"
#include "image/imisodatasource.h"
#include "image/imotherdatasource.h"

#include <quibburnercdr/idatasource.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <sys/stat.h>

#include <functional>

namespace {

const QString kXorriso = QStringLiteral("/usr/bin/xorriso");

class ImageTest : public quibtest::TempDirTest
{
protected:
    // Builds an ISO 9660 image of a folder holding a few hundred KiB of varied bytes.
    QString makeIso(const QString& label, const QString& systemId)
    {
        // The helpers use EXPECT because ASSERT works only in functions returning void. A failed
        // step therefore still returns a path, and the caller goes on with it.
        const QString tree = path(QStringLiteral("tree"));
        EXPECT_TRUE(QDir().mkpath(tree));
        QByteArray data;
        // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte
        // 256 is (1792 + 1) & 0xff = 1. Without it all 2048-byte sectors of the data would be
        // alike, and a read from the wrong sector could pass unnoticed.
        for (int i = 0; i < 300000; ++i)
            data.append(char((i * 7 + i / 251) & 0xff));
        EXPECT_TRUE(quibtest::writeFile(tree + QStringLiteral("/data.bin"), data));
        EXPECT_TRUE(quibtest::writeFile(tree + QStringLiteral("/readme.txt"), "hello\n"));
        const QString image = path(QStringLiteral("out.iso"));
        const quibtest::RunResult run = quibtest::runProgram(
            kXorriso, {QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-V"),
                       label, QStringLiteral("-sysid"), systemId, QStringLiteral("-o"), image,
                       tree});
        EXPECT_TRUE(run.finished && run.exitCode == 0) << run.err.constData();
        return image;
    }

    // Writes a file of zeros for cases where only the name, type or size counts. The size is cast
    // to int, so it has to fit one.
    QString makeFile(const QString& name, qint64 size)
    {
        const QString file = path(name);
        EXPECT_TRUE(quibtest::writeFile(file, QByteArray(int(size), '\0')));
        return file;
    }
};

TEST_F(ImageTest, IsoImageGivesVolumeFactsAndAllItsBytes)
{
    // This has to come before makeIso, which would report a failure, not a skip, without the tool.
    if (!QFileInfo(kXorriso).isExecutable())
        GTEST_SKIP() << "xorriso is not installed";
    const QString image = makeIso(QStringLiteral("QUIB DISC"), QStringLiteral("QUIBSYS"));
    const QByteArray bytes = quibtest::readFile(image);
    // The volume descriptor is in sector 16, bytes 32768 to 34815, so a shorter image could not
    // hold it.
    ASSERT_GT(bytes.size(), 17 * 2048);

    ImDataSouceFactory factory;
    IDataSource* source = factory.Open(image);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->IsOpen(), 0);
    ASSERT_TRUE(source->Open(image));
    EXPECT_EQ(source->IsOpen(), 1);
    EXPECT_EQ(source->GetSize(), bytes.size());
    // Opening alone loads no volume facts, so the property is still null. GetVolumeLabel below is
    // what fills them in.
    EXPECT_TRUE(source->GetProperty(QStringLiteral("id")).isNull());

    char sector[2048];
    ASSERT_EQ(source->Read(sector, 2048), 2048);
    EXPECT_EQ(source->GetVolumeLabel(), QStringLiteral("QUIB DISC"));
    // The label comes from sector 16, yet the position is still 2048, where the read left it: the
    // detour is undone.
    EXPECT_EQ(source->Tell(), 2048);
    EXPECT_EQ(source->GetProperty(QStringLiteral("id")), QStringLiteral("CD001"));
    EXPECT_EQ(source->GetProperty(QStringLiteral("system_id")), QStringLiteral("QUIBSYS"));
    EXPECT_EQ(source->GetProperty(QStringLiteral("isosize")), QString::number(bytes.size()));
    EXPECT_TRUE(source->GetProperty(QStringLiteral("volume_id")).isNull());

    // The origin is ignored: every offset counts from the start.
    EXPECT_EQ(source->Seek(4096, 1), 4096);
    // The position was 2048 before the seek, so a move relative to it would have ended at 6144.
    EXPECT_EQ(source->Tell(), 4096);
    EXPECT_EQ(source->Seek(2048, 2), 2048);

    ASSERT_EQ(source->Seek(0, 0), 0);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(64 * 1024, '\0');
    qint64 total = 0;
    int count = 0;
    // The last chunk can be shorter than the buffer, whose tail then still holds older bytes, so
    // just count bytes are hashed. The loop also ends on a negative count, which is why count is
    // checked for 0 afterwards.
    while ((count = source->Read(chunk.data(), chunk.size())) > 0) {
        hash.addData(chunk.left(count));
        total += count;
    }
    EXPECT_EQ(count, 0);
    EXPECT_EQ(total, bytes.size());
    EXPECT_EQ(hash.result(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));

    source->Close();
    EXPECT_EQ(source->IsOpen(), 0);
    EXPECT_EQ(source->Read(sector, 2048), -1);
    // Reopen takes no path and goes back to the image opened before. Reading restarts at 0,
    // although the position stood at the end when the source was closed.
    ASSERT_TRUE(source->Reopen());
    EXPECT_EQ(source->IsOpen(), 1);
    EXPECT_EQ(source->Tell(), 0);
    ASSERT_EQ(source->Read(sector, 2048), 2048);
    EXPECT_EQ(QByteArray(sector, 2048), bytes.left(2048));
    source->Release();
}

TEST_F(ImageTest, FactoryChoosesSourceByExtension)
{
    enum Kind { None, Iso, Other };
    struct Case {
        const char* name;
        bool create;
        Kind kind;
    };
    // Only the extension counts: every file holds 2048 zero bytes.
    const Case cases[] = {
        {"upper.ISO", true, Iso},    {"scratch.tmp", true, Iso},  {"image.nrg", true, Other},
        {"image.DMG", true, Other},  {"a.mdf", true, Other},      {"a.Bin", true, Other},
        {"a.img", true, Other},      {"a.cdi", true, Other},      {"a.pdi", true, Other},
        {"a.b5i", true, Other},      {"a.b6i", true, Other},      {"image.cue", true, None},
        {"image.mds", true, None},   {"missing.iso", false, None}, {"missing.nrg", false, None},
        {"", false, None},
    };
    ImDataSouceFactory factory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        const QString file = name.isEmpty() ? QString() : path(name);
        // The missing rows have known extensions but no file, so they show that the factory also
        // wants the file to exist.
        if (c.create)
            makeFile(name, 2048);
        IDataSource* source = factory.Open(file);
        EXPECT_EQ(source != nullptr, c.kind != None);
        // A dynamic_cast of null gives null, so a None row expects both casts to fail.
        EXPECT_EQ(dynamic_cast<ImisoDataSource*>(source) != nullptr, c.kind == Iso);
        EXPECT_EQ(dynamic_cast<ImOtherDataSource*>(source) != nullptr, c.kind == Other);
        // Made unopened; the ISO source answers 0 itself, the other one has no file object.
        if (source && c.kind == Iso) {
            EXPECT_EQ(source->IsOpen(), 0);
        }
        IDataSource::Release(source);
    }
}

TEST_F(ImageTest, OpenChecksPathAndSize)
{
    struct Case {
        const char* name;
        qint64 size;
        bool opens;
    };
    // 2048001 bytes leave one byte over after 1000 sectors and are refused. Zero is a multiple of
    // 2048, so the empty file opens.
    const Case cases[] = {
        {"whole.iso", 2048 * 1000, true},
        {"odd.iso", 2048 * 1000 + 1, false},
        {"empty.iso", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImisoDataSource source;
        EXPECT_EQ(source.Open(makeFile(QString::fromLatin1(c.name), c.size)), c.opens);
        // A bad size still leaves the file open.
        EXPECT_EQ(source.IsOpen(), 1);
        EXPECT_EQ(source.GetSize(), c.size);
    }

    ImisoDataSource source;
    EXPECT_FALSE(source.Open(QString()));
    EXPECT_EQ(source.IsOpen(), 0);
    EXPECT_FALSE(source.Open(path(QStringLiteral("missing.iso"))));
    EXPECT_EQ(source.IsOpen(), 0);
    // After nothing but refused opens there is no image to go back to.
    EXPECT_FALSE(source.Reopen());
}

TEST_F(ImageTest, OnlyRegularFilesAreImagesAndNothingBlocks)
{
    // The pipe has one row per extension, so the factory meets it once on the way to each kind of
    // source. /dev/zero would never reach an end.
    const struct {
        const char* name;
        std::function<bool(const QString& at)> make;
    } rows[] = {
        {"pipe.iso", [](const QString& at) { return ::mkfifo(QFile::encodeName(at).constData(), 0600) == 0; }},
        {"pipe.bin", [](const QString& at) { return ::mkfifo(QFile::encodeName(at).constData(), 0600) == 0; }},
        {"device.iso", [](const QString& at) { return QFile::link(QStringLiteral("/dev/zero"), at); }},
        {"folder.iso", [](const QString& at) { return QDir().mkdir(at); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString at = path(QString::fromLatin1(row.name));
        ASSERT_TRUE(row.make(at));
        // Opening a pipe for reading normally waits for a writer, and none comes here. The opens
        // run on their own thread so that the join can be given a limit. The lambda borrows `at`,
        // which lives only for this row.
        quibtest::BoundedThread opener([&] {
            ImDataSouceFactory factory;
            IDataSource* source = factory.Open(at);
            EXPECT_EQ(source, nullptr);
            IDataSource::Release(source);
            // The ISO source refuses it by itself too, without waiting for a writer.
            ImisoDataSource iso;
            EXPECT_FALSE(iso.Open(at));
            EXPECT_EQ(iso.IsOpen(), 0);
        });
        opener.join(20000, "opening an image that is not a regular file");
    }
    // A link to a regular image is an image.
    const QString image = makeFile(QStringLiteral("real.iso"), 4096);
    ASSERT_TRUE(QFile::link(image, path(QStringLiteral("link.iso"))));
    ImisoDataSource linked;
    EXPECT_TRUE(linked.Open(path(QStringLiteral("link.iso"))));
    // The size is that of the target, not of the link itself.
    EXPECT_EQ(linked.GetSize(), 4096);
    char buffer[4096];
    EXPECT_EQ(linked.Read(buffer, 4096), 4096);
}

TEST_F(ImageTest, VolumeLabelIsNullOnlyWhenNothingIsRead)
{
    ImisoDataSource empty;
    ASSERT_TRUE(empty.Open(makeFile(QStringLiteral("empty.iso"), 0)));
    // Null means that no descriptor was read; an empty text, as in the zero-filled image below,
    // means that one was read and its field was blank.
    EXPECT_TRUE(empty.GetVolumeLabel().isNull());
    EXPECT_TRUE(empty.GetProperty(QStringLiteral("id")).isNull());
    EXPECT_TRUE(empty.GetProperty(QStringLiteral("isosize")).isNull());
    EXPECT_EQ(empty.Tell(), 0);

    // An image too short for sector 16 keeps reading from where it was.
    ImisoDataSource shortImage;
    ASSERT_TRUE(shortImage.Open(makeFile(QStringLiteral("short.iso"), 2 * 2048)));
    char buffer[2048];
    ASSERT_EQ(shortImage.Read(buffer, 2048), 2048);
    EXPECT_TRUE(shortImage.GetVolumeLabel().isNull());
    EXPECT_EQ(shortImage.Tell(), 2048);
    // Reading the second sector proves that the file position itself was kept, not just the number
    // Tell gives.
    EXPECT_EQ(shortImage.Read(buffer, 2048), 2048);

    // A zero-filled sector 16 is read, so the facts are filled with empty texts.
    ImisoDataSource zeros;
    // 17 * 2048 = 34816 bytes is the smallest image that holds the whole of sector 16.
    ASSERT_TRUE(zeros.Open(makeFile(QStringLiteral("zeros.iso"), 17 * 2048)));
    const QString label = zeros.GetVolumeLabel();
    EXPECT_FALSE(label.isNull());
    EXPECT_TRUE(label.isEmpty());
    EXPECT_EQ(zeros.Tell(), 0);
    EXPECT_FALSE(zeros.GetProperty(QStringLiteral("id")).isNull());
    EXPECT_TRUE(zeros.GetProperty(QStringLiteral("id")).isEmpty());
    EXPECT_EQ(zeros.GetProperty(QStringLiteral("isosize")), QStringLiteral("34816"));
}

TEST_F(ImageTest, FailedSeekIsTraced)
{
    const QString traceDir = path(QStringLiteral("trace"));
    ASSERT_TRUE(QDir().mkpath(traceDir));
    // The temporary path is redirected before the failing seek, so that its trace lands in this
    // test's own folder.
    quibtest::ScopedTempPath temp(traceDir);
    const QString image = makeFile(QStringLiteral("image.iso"), 4 * 2048);
    ImisoDataSource source;
    ASSERT_TRUE(source.Open(image));
    ASSERT_EQ(source.Seek(2048, 0), 2048);
    EXPECT_EQ(source.Seek(-1, 0), -1);
    // A refused seek leaves the position where the last good one put it.
    EXPECT_EQ(source.Tell(), 2048);
    const QString traceFile = TraceFilePath();
    ASSERT_TRUE(traceFile.startsWith(traceDir)) << traceFile.toLocal8Bit().constData();
    EXPECT_TRUE(quibtest::readFile(traceFile).contains("ImisoDataSource::Seek"));
}

TEST(FixedFieldText, DropsTrailingPaddingAndStopsAtZero)
{
    struct Case {
        QByteArray field;
        const char* expected;
    };
    // The lengths are explicit because a QByteArray made from a plain literal would stop at the
    // first zero. Trailing spaces and 0x01 bytes go in any mixture, while a zero ends the text
    // even with letters behind it: "AB\0CD " gives "AB".
    const Case cases[] = {
        {QByteArray("CD001\x01", 6), "CD001"},
        {QByteArray("QUIBER") + QByteArray(26, ' '), "QUIBER"},
        {QByteArray("\0ABC  ", 6), ""},
        {QByteArray("NAME \x01 \x01\x01  ", 11), "NAME"},
        {QByteArray("MY DISC") + QByteArray(25, ' '), "MY DISC"},
        {QByteArray("AB\0CD ", 6), "AB"},
        {QByteArray(" \x01 ", 3), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field.toHex().constData());
        const QString text = FixedFieldText(c.field.constData(), c.field.size());
        EXPECT_EQ(text, QString::fromLatin1(c.expected));
        // The text is empty but not null even when the whole field is dropped, which keeps it
        // apart from a fact that was never read.
        EXPECT_FALSE(text.isNull());
    }
    // Only the given length is looked at.
    EXPECT_EQ(FixedFieldText("ABCDEF", 3), QStringLiteral("ABC"));
}

} // namespace
