// The image tool's output as the library reads it: the size line before the stream, progress
// lines, the error lines naming a source it cannot use, and the end of a run whose reader
// stops the shared image or dies.

#include "contracts/imagelines.h"
#include "helpers/testsupport.h"
#include "mkisofs/imagereaders.h"
#include "mkisofs/mkisofsrun.h"
#include "mkisofs/treechecks.h"
#include "sharvex/sharvexfile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace mkisofstest;

namespace {

// Pseudo-random file content that depends on `size` and `seed` alone: the same pair gives the same
// bytes in each run, while another seed starts another sequence.
QByteArray pattern(int size, int seed)
{
    QByteArray data(size, '\0');
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        // Unsigned 32-bit arithmetic wraps by definition. Each byte is taken from the top of x
        // because the low bits of such a generator repeat after short periods. Seed 0 starts at x
        // = 1, which steps to 1103527590 and yields 65, the byte 'A'.
        x = x * 1103515245u + 12345u;
        data[i] = char(x >> 24);
    }
    return data;
}

// The text between the first quote of `line` and the next one, as the library extracts the
// file name.
QByteArray quoted(const QByteArray& line)
{
    const int start = line.indexOf('\'');
    // The second search starts behind the first quote, and a line with no quote or a lone one
    // gives an empty result. In "Cannot open 'a b'" the quotes are at 12 and 16, so mid(13, 3)
    // returns "a b".
    const int end = start < 0 ? -1 : line.indexOf('\'', start + 1);
    return end < 0 ? QByteArray() : line.mid(start + 1, end - start - 1);
}

// Returns the first line that contains `marker`, without its newline, or an empty array when none
// does; callers have to check for that before they trust the text.
QByteArray lineWith(const QByteArray& text, const QByteArray& marker)
{
    for (const QByteArray& line : text.split('\n')) {
        if (line.contains(marker))
            return line;
    }
    return QByteArray();
}

// Pins the time the tool writes into an image, so that two runs at different moments can be
// compared byte for byte. It extends the system environment, because a process started with a bare
// one would lose PATH and the like.
QProcessEnvironment fixedTime()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SOURCE_DATE_EPOCH"), QStringLiteral("1700000000"));
    return env;
}

class MkisofsStream : public quibtest::TempDirTest
{
};

TEST_F(MkisofsStream, SizeLineComesFirstAndMatchesTheStream)
{
    const QString source = path(QStringLiteral("source"));
    ASSERT_TRUE(makeTree(source, {{QStringLiteral("small.txt"), QStringLiteral("sub/other.txt")}, {QStringLiteral("empty")}, {}}));
    // Six files of 1 MiB, each with its own seed, so that swapped contents would show and the run
    // is long enough for the three progress lines required at the end.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(quibtest::writeFile(QDir(source).filePath(QStringLiteral("sub/big%1.bin").arg(i)), pattern(1 << 20, i)));
    const QStringList options{QStringLiteral("-iso-level"), QStringLiteral("3"), QStringLiteral("-UDF"),
                              QStringLiteral("-volid"), QStringLiteral("Stream"), QStringLiteral("--path-list"),
                              writePathList(path(), source)};

    const QString file = path(QStringLiteral("file.iso"));
    const ToolRun toFile = runTool(options + QStringList{QStringLiteral("-o"), file}, fixedTime());
    ASSERT_EQ(toFile.exitCode, 0) << toFile.err.toStdString();
    const qint64 size = QFileInfo(file).size();
    // The whole of standard output is compared, so any text besides the size line fails here too.
    EXPECT_EQ(toFile.out, quib::contracts::imageSizeLine(quint64(size)));

    ShareOptions shareOptions;
    shareOptions.environment = fixedTime();
    const QString shared = path(QStringLiteral("shared.iso"));
    const ToolRun toShare = runToShare(options, shared, shareOptions);
    ASSERT_TRUE(toShare.finished);
    ASSERT_EQ(toShare.exitCode, 0) << toShare.err.toStdString();
    EXPECT_EQ(toShare.out, quib::contracts::imageSizeLine(quint64(size)));
    // The size is in the shared image before the line appears, and the whole stream is that long.
    EXPECT_EQ(toShare.sizeWhenPrinted, size);
    EXPECT_EQ(toShare.announcedSize, size);
    EXPECT_EQ(toShare.bytesRead, size);
    // A last read of 0 is the regular end of the stream; the shrinking file in the next test ends
    // in a negative value instead.
    EXPECT_EQ(toShare.lastRead, 0);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both images, more than 6 MiB each,
    // on a mismatch.
    EXPECT_TRUE(quibtest::readFile(shared) == quibtest::readFile(file)) << "the two outputs differ";

    // Progress on standard error in mkisofs's form, which the library skips by its
    // "done, estimate" part; nothing else there.
    for (const ToolRun* run : {&toFile, &toShare}) {
        // One or two digits before the point: " 9.50%" matches and is captured as 9.50, while
        // "100.00%" is refused.
        static const QRegularExpression progress(QStringLiteral(
            "^ ?(\\d{1,2}\\.\\d\\d)% done, estimate finish \\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}$"));
        double last = 0;
        int lines = 0;
        for (const QByteArray& line : run->err.split('\n')) {
            if (line.isEmpty())
                continue;
            const QRegularExpressionMatch m = progress.match(QString::fromLatin1(line));
            ASSERT_TRUE(m.hasMatch()) << line.toStdString();
            const double percent = m.captured(1).toDouble();
            // Strictly rising from 0, so neither a line at 0.00% nor the same percentage twice
            // passes. `last` starts anew for each of the two runs.
            EXPECT_GT(percent, last);
            last = percent;
            ++lines;
        }
        EXPECT_GE(lines, 3) << run->err.toStdString();
    }
}

TEST_F(MkisofsStream, SourceProblemsNameThePath)
{
    // As root every file is readable: the permission cases run the tool as nobody.
    // The build folder may be closed to others: nobody runs a copy of the tool from the test's
    // own folder, opened to others for the run.
    const bool root = ::geteuid() == 0;
    const QFileDevice::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                          | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                          | QFile::ExeOther;
    // A process running as nobody must be able to pass through the test's folder to reach the
    // tool's copy, the path list and the sources.
    ASSERT_TRUE(QFile::setPermissions(path(), open));
    const QString otherTool = path(QStringLiteral("mkisofs"));
    if (root) {
        ASSERT_TRUE(QFile::copy(toolPath(), otherTool));
        ASSERT_TRUE(QFile::setPermissions(otherTool, open));
    }
    // Each row spoils a fresh source in one way. `marker` is the fixed text that picks the error
    // line out of standard error; the two flags choose how the tool is run.
    const struct {
        const char* name;
        // Prepares `source` and returns the path the tool must name.
        std::function<QString(const QString& source)> prepare;
        QByteArray marker;
        bool asOtherUser;
        bool whileStreaming;
    } rows[] = {
        {"missing folder", [](const QString& s) { QDir(s).removeRecursively(); return s; },
         "Non-existent or inaccessible: ", false, false},
        {"named pipe", [](const QString& s) {
             // A blocking open of a pipe without a writer waits for one, so a tool that simply
             // opened it would hang instead of naming it.
             const QString pipe = QDir(s).filePath(QStringLiteral("pipe"));
             ::mkfifo(QFile::encodeName(pipe).constData(), 0644);
             return pipe;
         }, "Cannot read ", false, false},
        {"file without read permission", [](const QString& s) {
             const QString file = QDir(s).filePath(QStringLiteral("sub/secret.txt"));
             quibtest::writeFile(file, "secret");
             QFile::setPermissions(file, QFileDevice::Permissions());
             return file;
         }, "Cannot open ", true, false},
        {"folder without read permission", [](const QString& s) {
             const QString folder = QDir(s).filePath(QStringLiteral("private"));
             QDir().mkpath(folder);
             // The content has to be written before the folder loses its permissions, or an
             // ordinary user could no longer create it.
             quibtest::writeFile(QDir(folder).filePath(QStringLiteral("x.txt")), "x");
             QFile::setPermissions(folder, QFileDevice::Permissions());
             return folder;
         }, "Cannot open ", true, false},
        {"file that shrinks while the image streams", [](const QString& s) {
             // The name sorts behind big.bin with its 8 MiB, and its blank checks that the quoted
             // path arrives whole. The hook below cuts these 4 MiB to 100 bytes once the stream is
             // under way.
             const QString file = QDir(s).filePath(QStringLiteral("sub/zz shrinking.bin"));
             quibtest::writeFile(file, pattern(4 << 20, 7));
             return file;
         }, "Cannot read ", false, true},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString source = path(QStringLiteral("source%1").arg(++n));
        ASSERT_TRUE(makeTree(source, {{QStringLiteral("a.txt"), QStringLiteral("sub/b.txt")}, {}, {}}));
        ASSERT_TRUE(quibtest::writeFile(QDir(source).filePath(QStringLiteral("sub/big.bin")), pattern(8 << 20, n)));
        // Runs after the tree is complete, since the first row deletes the whole source again, and
        // before the tool starts.
        const QString expected = row.prepare(source);
        const QString list = writePathList(path(), source);
        // The list needs read permission for others, or the run as nobody would fail on the list
        // and not on the source under test.
        QFile::setPermissions(list, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        const QString image = path(QStringLiteral("out%1/image.iso").arg(n));
        QDir().mkpath(QFileInfo(image).path());
        // Qt's permission flags are hexadecimal digits for owner, user, group and other, so 0x7777
        // lets anyone write here. A missing image is then not merely the result of a closed output
        // folder.
        QFile::setPermissions(QFileInfo(image).path(), QFileDevice::Permissions(0x7777));

        ToolRun run;
        // This failure comes after the size was announced, so the size line is expected. The
        // reader must learn of it from a negative read and a stream shorter than announced.
        if (row.whileStreaming) {
            ShareOptions options;
            options.hookAfter = 1 << 20;
            options.hook = [expected] { QFile::resize(expected, 100); };
            run = runToShare({QStringLiteral("--path-list"), list}, QString(), options);
            EXPECT_GT(printedSize(run.out), 0);
            EXPECT_LT(run.lastRead, 0);
            EXPECT_LT(run.bytesRead, printedSize(run.out));
        } else {
            QStringList arguments{QStringLiteral("--path-list"), list, QStringLiteral("-o"), image};
            // Without root the tool runs directly, because cleared permission bits stop the owner
            // as well. --clear-groups drops root's supplementary groups, which could still grant
            // access.
            if (row.asOtherUser && root) {
                const quibtest::RunResult other = quibtest::runProgram(
                    QStringLiteral("/usr/bin/setpriv"),
                    QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups"), otherTool}
                        + arguments);
                run.finished = other.finished;
                run.exitCode = other.exitCode;
                run.out = other.out;
                run.err = other.err;
            } else {
                run = runTool(arguments);
            }
            // Problems found before streaming must leave neither a size line nor an image file
            // behind.
            EXPECT_EQ(printedSizeLines(run.out), 0);
            EXPECT_FALSE(QFile::exists(image));
        }
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 1);
        const QByteArray line = lineWith(run.err, row.marker);
        EXPECT_FALSE(line.isEmpty()) << run.err.toStdString();
        // Compared as encoded file name bytes and as the full path, which is what the library
        // would extract from the line.
        EXPECT_EQ(quoted(line), QFile::encodeName(expected)) << line.toStdString();
        // Gives the owner access again, without which a closed folder could not be listed or
        // emptied by an ordinary user. For the missing folder there is nothing to change and the
        // result is ignored.
        QFile::setPermissions(expected, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

TEST_F(MkisofsStream, StopFromTheReaderEndsTheTool)
{
    const QString source = path(QStringLiteral("source"));
    ASSERT_TRUE(QDir().mkpath(source));
    QFile big(QDir(source).filePath(QStringLiteral("big.bin")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // Resizing an empty file leaves a hole, so on a file system with sparse files the 2 GiB take
    // almost no room. The cast comes before the shift because 2 << 30 does not fit an int.
    ASSERT_TRUE(big.resize(qint64(2) << 30));
    big.close();
    ShareOptions options;
    // 4 MiB of more than 2 GiB: the tool still has nearly the whole image to write when the reader
    // stops it.
    options.interruptAfter = 4 << 20;
    const ToolRun run = runToShare({QStringLiteral("--path-list"), writePathList(path(), source)}, QString(), options);
    ASSERT_TRUE(run.finished);
    // Exit code 3 stands apart from the 1 that source problems give.
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_TRUE(run.err.contains("the shared image was stopped")) << run.err.toStdString();
    EXPECT_GT(run.announcedSize, qint64(2) << 30);
    EXPECT_LT(run.bytesRead, run.announcedSize);
}

TEST_F(MkisofsStream, KilledReaderEndsTheTool)
{
    const QString source = path(QStringLiteral("source"));
    ASSERT_TRUE(QDir().mkpath(source));
    ASSERT_TRUE(quibtest::writeFile(QDir(source).filePath(QStringLiteral("data.bin")), pattern(16 << 20, 3)));
    const QString name = uniqueShareName();

    // A reader in a process of its own that reads 1 MiB and then hangs.
    QProcess reader;
    reader.start(quibtest::binDir() + QStringLiteral("/sharvexpeer"),
                 {QStringLiteral("read"), name, QStringLiteral("--create"), QStringLiteral("65536"),
                  QStringLiteral("--stall-after"), QStringLiteral("1048576")});
    ASSERT_TRUE(reader.waitForStarted(30000));
    // Collects output until `word` appears and gives up after 30 seconds of silence or when the
    // reader ends. Text arriving together with the word is dropped, which is harmless here: the
    // tool that feeds the reader starts between "attached" and "stalled".
    auto waitFor = [&reader](const QByteArray& word) {
        QByteArray seen;
        while (!seen.contains(word) && reader.waitForReadyRead(30000))
            seen += reader.readAllStandardOutput();
        return seen.contains(word);
    };
    // The share must exist under its name before the tool is told to open it.
    ASSERT_TRUE(waitFor("attached"));

    QProcess tool;
    tool.start(toolPath(), {QStringLiteral("--path-list"), writePathList(path(), source),
                            QStringLiteral("-sharvexfile"), name});
    ASSERT_TRUE(tool.waitForStarted(30000));
    // "stalled" shows that data has flowed and that the reader has stopped taking it, so the kill
    // strikes in the middle of the 16 MiB stream. SIGKILL leaves the reader no chance to close the
    // share.
    ASSERT_TRUE(waitFor("stalled"));
    reader.kill();
    reader.waitForFinished(30000);

    // The result is kept so that a hanging tool is killed before the ASSERT leaves the test.
    const bool ended = tool.waitForFinished(60000);
    if (!ended) {
        tool.kill();
        tool.waitForFinished(5000);
    }
    ASSERT_TRUE(ended);
    // An exit code means something only after a normal exit; a tool ended by a signal must not
    // pass.
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 3);
    const QByteArray err = tool.readAllStandardError();
    EXPECT_TRUE(err.contains("the reader of the shared image is gone")) << err.toStdString();

    // The dead creator's share is reclaimed under its name.
    ISharvexFile* share = ISharvexFile::CreateInstance();
    EXPECT_TRUE(share->CreateShare(name.toLocal8Bit().constData(), 0));
    share->Release();
}

} // namespace
