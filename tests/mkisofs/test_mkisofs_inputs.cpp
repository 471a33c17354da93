// What the image tool takes in: the path-list file, the project file with its graft points,
// and its command line; and how it refuses what it cannot use.

#include "helpers/testsupport.h"
#include "mkisofs/imagereaders.h"
#include "mkisofs/mkisofsrun.h"
#include "mkisofs/treechecks.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

using namespace mkisofstest;

namespace {

class MkisofsInputs : public quibtest::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        TreePlan plan;
        plan.files << QStringLiteral("a.txt") << QStringLiteral("x=y.txt") << QStringLiteral("tree/one.txt")
                   << QStringLiteral("tree/sub/two.txt") << u("фото/отпуск.jpg")
                   << QStringLiteral("other/three.txt") << QStringLiteral("other/sub/four.txt");
        plan.emptyFolders << QStringLiteral("tree/empty");
        ASSERT_TRUE(makeTree(path(QStringLiteral("src")), plan));
    }

    // The tree a list of "disc path <- source file" (or "disc folder/") gives.
    static Tree expectedTree(const QStringList& entries)
    {
        Tree tree;
        for (const QString& entry : entries) {
            Entry e;
            const int arrow = entry.indexOf(QLatin1String(" <- "));
            if (arrow < 0) {
                e.folder = true;
                QString folder = entry;
                folder.chop(1);
                tree.insert(folder, e);
                continue;
            }
            const QByteArray content = contentFor(entry.mid(arrow + 4));
            e.size = content.size();
            e.sha1 = sha1Of(content);
            tree.insert(entry.left(arrow), e);
        }
        return tree;
    }

    // Runs the tool to a file; the Rock Ridge tree of the image, or an empty tree.
    ToolRun build(const QStringList& arguments, Tree* tree)
    {
        const QString image = path(QStringLiteral("image.iso"));
        QFile::remove(image);
        const ToolRun run = runTool(arguments + QStringList{QStringLiteral("-o"), image});
        tree->clear();
        if (run.exitCode == 0) {
            QString log;
            EXPECT_TRUE(xorrisoTree(image, View::RockRidge, path(QStringLiteral("scratch")), tree, &log))
                << log.toStdString();
        }
        return run;
    }

    QString writeProject(const QByteArray& content)
    {
        const QString file = path(QStringLiteral("project.txt"));
        EXPECT_TRUE(quibtest::writeFile(file, content));
        return file;
    }
};

TEST_F(MkisofsInputs, PathListNamesTheRootFolder)
{
    // The folder's contents become the root; its path is in the local 8-bit encoding and the
    // file has no line end.
    const QString folder = path(u("Sicherung Ü 'Fotos' 2024"));
    ASSERT_TRUE(makeTree(folder, {{QStringLiteral("a.txt"), QStringLiteral("sub/b.txt")}, {}, {QStringLiteral("sub/empty")}}));
    const QString list = writePathList(path(), folder);
    ASSERT_EQ(quibtest::readFile(list), folder.toUtf8());
    Tree tree;
    const ToolRun run = build({QStringLiteral("--path-list"), list}, &tree);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(differences(snapshot(folder), tree), QStringList());
}

// Bytes as printf's %b reads them back: every byte outside printable ASCII (and the backslash)
// as an octal escape, so that any file name can pass through an argument list of QStrings.
QString printfEscaped(const QByteArray& bytes)
{
    QString text;
    for (const char c : bytes) {
        const uchar b = uchar(c);
        if (b < 0x20 || b >= 0x7f || b == '\\')
            text += QStringLiteral("\\0%1").arg(b, 3, 8, QLatin1Char('0'));
        else
            text += QLatin1Char(c);
    }
    return text;
}

TEST_F(MkisofsInputs, PathsThatAreNotUtf8ReachTheToolAsBytes)
{
    // File names are bytes: not UTF-8, with quotes, a line feed and a leading '-' in them.
    const QByteArray base = QFile::encodeName(path());
    const QByteArray folder = base + "/src\xff \"q\"\n-x";
    const QByteArray list = base + "/list\xfe.txt";
    const QByteArray image = base + "/-out\xff.iso";
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    const auto writeBytes = [](const QByteArray& name, const QByteArray& content) {
        FILE* f = std::fopen(name.constData(), "wb");
        const bool ok = f && std::fwrite(content.constData(), 1, size_t(content.size()), f)
                                 == size_t(content.size());
        return f && std::fclose(f) == 0 && ok;
    };
    ASSERT_TRUE(writeBytes(folder + "/f\xfe.txt", "data\n"));
    ASSERT_TRUE(writeBytes(list, folder));

    const QString shell = QStringLiteral("/bin/sh");
    const quibtest::RunResult run = quibtest::runProgram(
        shell, {QStringLiteral("-c"),
                QStringLiteral("exec \"$1\" --path-list \"$(printf %b \"$2\")\" -o \"$(printf %b \"$3\")\""),
                QStringLiteral("sh"), toolPath(), printfEscaped(list), printfEscaped(image)});
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    struct stat st {};
    ASSERT_EQ(::stat(image.constData(), &st), 0);
    EXPECT_GT(st.st_size, 0);
    // The Rock Ridge name keeps the byte that is not UTF-8.
    const quibtest::RunResult listing = quibtest::runProgram(
        shell, {QStringLiteral("-c"),
                QStringLiteral("exec xorriso -indev \"$(printf %b \"$1\")\" -find / 2>/dev/null"),
                QStringLiteral("sh"), printfEscaped(image)});
    EXPECT_TRUE(listing.out.contains("'/f\xfe.txt'")) << listing.out.toHex().constData();

    // A project file names such a file by its bytes too (relative to its own folder).
    const QByteArray projectFolder = base + "/proj\xff \"q\"";
    ASSERT_EQ(::mkdir(projectFolder.constData(), 0700), 0);
    ASSERT_TRUE(writeBytes(projectFolder + "/g\xfe.txt", "more\n"));
    const QByteArray project = projectFolder + "/-list\xfe.txt";
    ASSERT_TRUE(writeBytes(project, "disc/named.txt=g\xfe.txt\n"));
    const QByteArray projectImage = base + "/project.iso";
    const quibtest::RunResult fromProject = quibtest::runProgram(
        shell, {QStringLiteral("-c"),
                QStringLiteral("exec \"$1\" -project \"$(printf %b \"$2\")\" -o \"$3\""),
                QStringLiteral("sh"), toolPath(), printfEscaped(project), QFile::decodeName(projectImage)});
    ASSERT_EQ(fromProject.exitCode, 0) << fromProject.err.constData();
    Tree tree;
    QString log;
    ASSERT_TRUE(xorrisoTree(QFile::decodeName(projectImage), View::RockRidge, path(QStringLiteral("x")), &tree, &log))
        << log.toStdString();
    EXPECT_EQ(tree.value(QStringLiteral("disc/named.txt")).size, 5);
}

TEST_F(MkisofsInputs, ProjectFileGraftPoints)
{
    const QByteArray absolute = QFile::encodeName(path(QStringLiteral("src/a.txt")));
    const struct {
        const char* name;
        QByteArray project;
        QStringList expected;  // "disc/path <- source file" or "disc/folder/"
    } rows[] = {
        {"file under a new name", "docs/readme.txt=src/a.txt", {"docs/", "docs/readme.txt <- a.txt"}},
        {"file into a folder", "docs/=src/a.txt", {"docs/", "docs/a.txt <- a.txt"}},
        {"folder brings its tree", "backup=src/tree",
         {"backup/", "backup/one.txt <- tree/one.txt", "backup/sub/", "backup/sub/two.txt <- tree/sub/two.txt", "backup/empty/"}},
        {"folder at the root", "=src/tree", {"one.txt <- tree/one.txt", "sub/", "sub/two.txt <- tree/sub/two.txt", "empty/"}},
        {"folder at the root with a slash", "/=src/tree",
         {"one.txt <- tree/one.txt", "sub/", "sub/two.txt <- tree/sub/two.txt", "empty/"}},
        {"UTF-8 on both sides", "Фото/2024=src/фото", {u("Фото/"), u("Фото/2024/"), u("Фото/2024/отпуск.jpg <- фото/отпуск.jpg")}},
        {"comments, blank lines, CRLF and a byte-order mark",
         "\xef\xbb\xbf# a comment\r\n\r\n   # an indented comment\r\n\t\r\ndocs/a.txt=src/a.txt\r\n\n",
         {"docs/", "docs/a.txt <- a.txt"}},
        {"escaped equals signs", "a\\=b.txt=src/x\\=y.txt", {"a=b.txt <- x=y.txt"}},
        {"an equals sign in the local path", "c.txt=src/x=y.txt", {"c.txt <- x=y.txt"}},
        {"escaped and plain backslashes", "a\\\\b\\c.txt=src/a.txt", {"a\\b\\c.txt <- a.txt"}},
        {"two folders merge", "all=src/tree\nall=src/other",
         {"all/", "all/one.txt <- tree/one.txt", "all/sub/", "all/sub/two.txt <- tree/sub/two.txt",
          "all/sub/four.txt <- other/sub/four.txt", "all/three.txt <- other/three.txt", "all/empty/"}},
        {"absolute local path", "abs.txt=" + absolute, {"abs.txt <- a.txt"}},
        {"folders made for a deep disc path", "x//y/z/file.txt=src/a.txt", {"x/", "x/y/", "x/y/z/", "x/y/z/file.txt <- a.txt"}},
        {"no graft points", "# nothing\n", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Tree tree;
        const ToolRun run = build({QStringLiteral("-project"), writeProject(row.project), QStringLiteral("-UDF")}, &tree);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(differences(expectedTree(row.expected), tree), QStringList());
    }
}

TEST_F(MkisofsInputs, ProjectFileErrorsNameTheLine)
{
    const QByteArray src = QFile::encodeName(path(QStringLiteral("src")));
    const struct {
        const char* name;
        QByteArray project;
        QByteArray message;
    } rows[] = {
        {"no equals sign", "# fine\ndocs/a.txt=src/a.txt\nno equals sign", "line 3: no '=' between"},
        {"empty local path", "disc.txt=", "line 1: empty local path"},
        {"dot-dot on the disc", "../up.txt=src/a.txt", "line 1: '.' and '..' are not allowed"},
        {"dot on the disc", "a/./b.txt=src/a.txt", "line 1: '.' and '..' are not allowed"},
        {"name over 255 bytes", QByteArray(256, 'n') + "=src/a.txt", "line 1: a name on the disc is longer than 255 bytes"},
        {"missing source", "gone.txt=src/missing.txt", "Non-existent or inaccessible: '" + src + "/missing.txt'"},
        {"one name twice", "same.txt=src/a.txt\nsame.txt=src/tree/one.txt", "the name 'same.txt' is taken on the disc"},
        {"a file where a folder is", "tree=src/tree\ntree=src/a.txt", "the name 'tree' is taken on the disc"},
        {"a folder through a file", "a.txt=src/a.txt\na.txt/b=src/tree", "'a.txt' is a file on the disc"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Tree tree;
        const ToolRun run = build({QStringLiteral("-project"), writeProject(row.project)}, &tree);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(row.message)) << run.err.toStdString();
        EXPECT_EQ(printedSizeLines(run.out), 0);
        EXPECT_FALSE(QFile::exists(path(QStringLiteral("image.iso"))));
    }
}

TEST_F(MkisofsInputs, CommandLinesAreCheckedBeforeAnyWork)
{
    const QString list = writePathList(path(), path(QStringLiteral("src")));
    const QString project = writeProject("a.txt=src/a.txt");
    const QString image = path(QStringLiteral("image.iso"));
    const QString out = QStringLiteral("-o");
    const struct {
        const char* name;
        QStringList arguments;
        int exitCode;
        const char* message;
    } rows[] = {
        {"nothing", {}, 2, "give either --path-list FILE or -project FILE"},
        {"unknown option", {"-J", "--path-list", list, out, image}, 2, "unknown option '-J'"},
        {"level 4", {"-iso-level", "4", "--path-list", list, out, image}, 2, "-iso-level takes 1, 2 or 3, not '4'"},
        {"level not a number", {"-iso-level", "x", "--path-list", list, out, image}, 2, "-iso-level takes 1, 2 or 3, not 'x'"},
        {"label without a value", {"--path-list", list, out, image, "-volid"}, 2, "-volid needs a value"},
        {"empty path list name", {"--path-list", "", out, image}, 2, "--path-list needs a non-empty value"},
        {"both inputs", {"--path-list", list, "-project", project, out, image}, 2, "give either --path-list FILE or -project FILE"},
        {"no output", {"--path-list", list}, 2, "give either -sharvexfile NAME or -o FILE"},
        {"both outputs", {"--path-list", list, out, image, "-sharvexfile", "burn1.txt.xxx_mem"}, 2,
         "give either -sharvexfile NAME or -o FILE"},
        {"no such shared image", {"--path-list", list, "-sharvexfile", "burn0.txt.xxx_mem"}, 3,
         "the shared image 'burn0.txt.xxx_mem' is not available"},
        {"output folder missing", {"--path-list", list, out, path(QStringLiteral("gone/image.iso"))}, 3,
         "cannot create the image file"},
        {"path list missing", {"--path-list", path(QStringLiteral("absent.txt")), out, image}, 1,
         "Cannot open '"},
        {"project file missing", {"-project", path(QStringLiteral("absent.txt")), out, image}, 1, "Cannot open '"},
        {"empty path list", {"--path-list", path(QStringLiteral("empty.txt")), out, image}, 1, "the path list names no folder"},
        {"path list names a missing folder", {"--path-list", path(QStringLiteral("gone.txt")), out, image}, 1,
         "Non-existent or inaccessible: '"},
    };
    ASSERT_TRUE(quibtest::writeFile(path(QStringLiteral("empty.txt")), QByteArray()));
    ASSERT_TRUE(quibtest::writeFile(path(QStringLiteral("gone.txt")), QFile::encodeName(path(QStringLiteral("gone")))));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ToolRun run = runTool(row.arguments);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, row.exitCode);
        EXPECT_TRUE(run.err.startsWith("mkisofs: ")) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(row.message)) << run.err.toStdString();
        if (row.exitCode == 2) {
            EXPECT_TRUE(run.err.contains("usage: mkisofs")) << run.err.toStdString();
        }
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_FALSE(QFile::exists(image));
    }

    // Options may come in any order, -UDF anywhere.
    const ToolRun run = runTool({out, image, "-volid", "X", "-UDF", "--path-list", list, "-iso-level", "2"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(printedSize(run.out), QFileInfo(image).size());
    EXPECT_EQ(udfVolumeId(image), QStringLiteral("X"));
}

} // namespace
