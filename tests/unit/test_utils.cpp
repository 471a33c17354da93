/*
 * Tests the helpers for files, text and audio lists, together with the platform functions that
 * open and create files. The file tests use a temporary folder and check both the returned result
 * and what is left on disk, including that a failed call leaves nothing new behind. CreatedPaths
 * carries state between two calls: EnsureFileWritable records in it what it had to create, and
 * RemoveCreatedPaths uses that record to undo exactly this much. The text tests pin down results
 * at the edges, such as missing marks and empty search text.
 */
#include "core/utils.h"
#include "helpers/testsupport.h"
#include "platform/platform.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>

#include <sys/stat.h>

#include <functional>

using namespace quibtest;

using UtilsTest = TempDirTest;

TEST_F(UtilsTest, EnsureFileWritableCreatesTheDirectoryOnlyWhenAllowed)
{
    const QString file = path(QStringLiteral("a/b/out.iso"));
    // Without permission to create folders the call fails, and it must not leave part of the path
    // behind. With permission it creates both missing folders and an empty file.
    EXPECT_FALSE(EnsureFileWritable(file, false));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("a"))));
    EXPECT_TRUE(EnsureFileWritable(file, true));
    EXPECT_TRUE(QFileInfo(file).isFile());
    EXPECT_EQ(QFileInfo(file).size(), 0);

    // An existing file keeps its content.
    writeFile(file, "data");
    EXPECT_TRUE(EnsureFileWritable(file, false));
    EXPECT_EQ(readFile(file), QByteArray("data"));
    // A directory in the way cannot be opened as a file.
    EXPECT_FALSE(EnsureFileWritable(path(QStringLiteral("a/b")), false));
}

// What may stand at a path instead of a regular file; none of it may hold up the caller.
struct NonRegular {
    const char* name;
    // Creates the object at the given path and returns false if that failed, so a row cannot pass
    // without its obstacle.
    std::function<bool(const QString& at)> make;
};

// The three rows fail in different ways if the type is not checked: opening a pipe can wait for
// the other end, /dev/null opens without any error, and a folder cannot be opened for writing at
// all.
const NonRegular kNonRegular[] = {
    {"named pipe", [](const QString& at) { return ::mkfifo(QFile::encodeName(at).constData(), 0600) == 0; }},
    {"link to a device", [](const QString& at) { return QFile::link(QStringLiteral("/dev/null"), at); }},
    {"folder", [](const QString& at) { return QDir().mkdir(at); }},
};

TEST_F(UtilsTest, OnlyRegularFilesAreOpenedAndNothingBlocks)
{
    for (const NonRegular& row : kNonRegular) {
        SCOPED_TRACE(row.name);
        const QString at = path(QString::fromLatin1(row.name) + QStringLiteral(".iso"));
        ASSERT_TRUE(row.make(at));
        const QFileInfo before(at);
        // The calls run in a thread of their own because an open that waits on the pipe would
        // otherwise hang the whole test program.
        BoundedThread opener([&] {
            QFile in;
            EXPECT_FALSE(quib::platform::openRegularFileForReading(in, at));
            QFile out;
            // Starts as true so that the check below proves the function sets it to false on
            // failure, not merely leaves it alone.
            bool created = true;
            EXPECT_FALSE(quib::platform::openOutputFile(out, at, QIODevice::Truncate, &created));
            EXPECT_FALSE(created);
            EXPECT_FALSE(out.isOpen());
            EXPECT_FALSE(EnsureFileWritable(at, true));
        });
        opener.join(20000, "opening a file that is not regular");
        const QFileInfo after(at);
        EXPECT_EQ(after.isSymLink(), before.isSymLink());
        EXPECT_EQ(after.isDir(), before.isDir());
        EXPECT_FALSE(after.isFile());
    }

    // A regular file behind a link is still a regular file; the output is new only once.
    const QString file = path(QStringLiteral("image.iso"));
    const QString link = path(QStringLiteral("link.iso"));
    ASSERT_TRUE(QFile::link(file, link));
    QFile out;
    bool created = false;
    // The link points to a file that does not exist yet, so opening the link creates its target,
    // and created reports that. NotOpen adds no further mode flag, so existing content is kept.
    ASSERT_TRUE(quib::platform::openOutputFile(out, link, QIODevice::NotOpen, &created));
    EXPECT_TRUE(created);
    EXPECT_EQ(out.write("data"), 4);
    out.close();
    ASSERT_TRUE(quib::platform::openOutputFile(out, file, QIODevice::NotOpen, &created));
    EXPECT_FALSE(created);
    // Reading from a file opened for output works, so the function opens it for both reading and
    // writing. The four bytes written through the link are found under the target's own name.
    EXPECT_EQ(out.readAll(), QByteArray("data"));
    out.close();
    ASSERT_TRUE(quib::platform::openOutputFile(out, file, QIODevice::Truncate, &created));
    EXPECT_EQ(out.size(), 0);
    out.close();
    QFile in;
    ASSERT_TRUE(quib::platform::openRegularFileForReading(in, link));
    EXPECT_EQ(in.size(), 0);
}

TEST_F(UtilsTest, WhatEnsureFileWritableMadeIsTakenBackAndNothingElse)
{
    // This folder exists beforehand and marks the border: everything below it may be taken back,
    // but the folder itself has to survive.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("kept"))));
    CreatedPaths made;
    const QString file = path(QStringLiteral("kept/new/deeper/out.iso"));
    ASSERT_TRUE(EnsureFileWritable(file, true, &made));
    // Only what was missing is recorded, with the folders listed from the outside in. A folder has
    // to be empty before a plain removal succeeds, so deeper has to go before new.
    EXPECT_EQ(made.file, file);
    EXPECT_EQ(made.folders, (QStringList{path(QStringLiteral("kept/new")),
                                         path(QStringLiteral("kept/new/deeper"))}));
    RemoveCreatedPaths(&made);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("kept/new"))));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("kept"))).isDir());
    // The record is emptied after use, so the same object can serve the next call and a second
    // removal has nothing to delete.
    EXPECT_TRUE(made.file.isEmpty() && made.folders.isEmpty());

    // An existing output is not recorded, so it is never removed.
    const QString existing = path(QStringLiteral("kept/old.iso"));
    writeFile(existing, QByteArray());
    ASSERT_TRUE(EnsureFileWritable(existing, true, &made));
    EXPECT_TRUE(made.file.isEmpty() && made.folders.isEmpty());
    RemoveCreatedPaths(&made);
    EXPECT_TRUE(QFileInfo(existing).isFile());

    // A failure after the folders were made removes them itself (a name the system refuses).
    const QString tooLong = path(QStringLiteral("kept/made/") + QString(300, QLatin1Char('n')));
    EXPECT_FALSE(EnsureFileWritable(tooLong, true, &made));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("kept/made"))));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("kept"))).isDir());
}

TEST_F(UtilsTest, PrivateFilesAreOwnerOnlyFromTheStartAndNeverReplaceAnything)
{
    // With an empty mask the system takes no permission bits away, so the 0600 below must come
    // from the call itself. The mask belongs to the whole process and is put back right after the
    // call.
    const mode_t savedMask = ::umask(0);
    const QString file = path(QStringLiteral("private.txt"));
    EXPECT_TRUE(quib::platform::createPrivateFile(file));
    ::umask(savedMask);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The wider mask also covers the set-user-id, set-group-id and sticky bits, which must be
    // clear too.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);

    const QString dangling = path(QStringLiteral("dangling"));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("target")), dangling));
    EXPECT_FALSE(quib::platform::createPrivateFile(file));      // exists
    EXPECT_FALSE(quib::platform::createPrivateFile(dangling));  // a link is never followed
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("target"))));
    EXPECT_FALSE(quib::platform::createPrivateFile(path(QStringLiteral("missing/x"))));
}

TEST(Utils, TextBetween)
{
    // The search takes the first opening mark and the nearest closing mark after it. The result
    // starts behind the opening mark and still includes the first character of the closing one:
    // "<<x>>" gives "x>", and "a[b]c]d" gives "b]". If either mark is missing, the result is null.
    const struct {
        const char* text;
        const char* first;
        const char* last;
        const char* expected;  // nullptr: the null string
    } cases[] = {
        { "name 'Burner' end", "'", "'", "Burner'" },
        { "''", "'", "'", "'" },
        { "no quote", "'", "'", nullptr },
        { "only 'one", "'", "'", nullptr },
        { "a[b]c]d", "[", "]", "b]" },
        { "<<x>>", "<<", ">>", "x>" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString result = TextBetween(QLatin1String(c.text), QLatin1String(c.first),
                                           QLatin1String(c.last));
        // A null string and an empty one compare equal in Qt, so the missing case has to be tested
        // with isNull().
        if (!c.expected)
            EXPECT_TRUE(result.isNull());
        else
            EXPECT_EQ(result, QLatin1String(c.expected));
    }
}

TEST(Utils, ReplaceAllTextRepeatsUntilNoneIsLeft)
{
    // One pass over the five spaces would leave three, so the replacement has to repeat until
    // single spaces remain: five, three, two, one.
    QString text = QStringLiteral("'A'     'B'  1.0   ");
    ReplaceAllText(text, QStringLiteral("  "), QStringLiteral(" "));
    EXPECT_EQ(text, QStringLiteral("'A' 'B' 1.0 "));

    QString same = QStringLiteral("abab");
    // The new text contains the old one, so here it is replaced in a single pass. An empty search
    // text, tried next, leaves the string unchanged.
    ReplaceAllText(same, QStringLiteral("ab"), QStringLiteral("xaby"));  // would never end
    EXPECT_EQ(same, QStringLiteral("xabyxaby"));
    ReplaceAllText(same, QString(), QStringLiteral("z"));
    EXPECT_EQ(same, QStringLiteral("xabyxaby"));
}

TEST_F(UtilsTest, AudioFileListHelpers)
{
    const QString a = path(QStringLiteral("a.wav"));
    const QString b = path(QStringLiteral("b.wav"));
    const QString quoted = path(QStringLiteral("say \"hi\".wav"));
    const QString missing = path(QStringLiteral("missing.wav"));
    writeFile(a, QByteArray(1, 'x'));        // 1 byte -> one sector
    writeFile(b, QByteArray(2352 * 2, 'x'));  // two sectors and the slack of one more
    writeFile(quoted, QByteArray(2173, 'x'));  // remainder past 2172 adds a second sector

    EXPECT_EQ(CountExistingFiles({ a, b }), 2);
    // A single missing file makes the count 0, not 2: the result is either the full number or
    // nothing.
    EXPECT_EQ(CountExistingFiles({ a, missing, b }), 0);
    EXPECT_EQ(CountExistingFiles({}), 0);

    EXPECT_EQ(AudioTrackBytes({ a }), 2352);
    EXPECT_EQ(AudioTrackBytes({ b }), 3 * 2352);
    EXPECT_EQ(AudioTrackBytes({ quoted }), 2 * 2352);
    // Missing files add nothing here, unlike in the count: one sector for a and three for b make
    // four.
    EXPECT_EQ(AudioTrackBytes({ a, missing, b }), 4 * 2352);
    EXPECT_EQ(AudioTrackBytes({}), 0);

    EXPECT_EQ(QuotedFileList({ a, b }), QStringLiteral(" \"%1\" \"%2\"").arg(a, b));
    // Each entry is preceded by a space, missing files are left out, and a path that already
    // contains quotation marks is added without further ones.
    EXPECT_EQ(QuotedFileList({ missing, quoted }), QLatin1Char(' ') + quoted);
    EXPECT_TRUE(QuotedFileList({}).isEmpty());
}

TEST(Utils, SleepWaitsAtLeastTheGivenTime)
{
    QElapsedTimer timer;
    timer.start();
    MyThread::SleepMs(30);
    // Only the lower bound is checked, because a busy system may wake the thread later.
    EXPECT_GE(timer.elapsed(), 30);
}
