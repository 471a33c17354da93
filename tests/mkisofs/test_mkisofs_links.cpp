// Symbolic links in the source folder: kept as links in the Rock Ridge and UDF trees (never
// followed, whatever they point at), left out of Joliet; followed on request, where a link
// that cannot be followed stays a link and is named in a warning.

#include "helpers/testsupport.h"
#include "mkisofs/imagereaders.h"
#include "mkisofs/mkisofsrun.h"
#include "mkisofs/treechecks.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

using namespace mkisofstest;

namespace {

// The target of a UDF symbolic link from its path components (ECMA-167 4/14.16).
QByteArray udfLinkTarget(const QByteArray& data)
{
    QByteArray target;
    int i = 0;
    while (i + 4 <= data.size()) {
        const int type = uchar(data[i]);
        const int length = uchar(data[i + 1]);
        const QByteArray id = data.mid(i + 4, length);
        i += 4 + length;
        QByteArray part;
        if (type == 2) {
            target = "/";
            continue;
        }
        if (type == 3)
            part = "..";
        else if (type == 4)
            part = ".";
        else if (type == 5 && !id.isEmpty() && id[0] == 8)
            part = id.mid(1);
        else
            return "(component type " + QByteArray::number(type) + ")";
        if (!target.isEmpty() && !target.endsWith('/'))
            target += '/';
        target += part;
    }
    return target;
}

class MkisofsLinks : public quibtest::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        source = path(QStringLiteral("source"));
        ASSERT_TRUE(makeTree(source, {{QStringLiteral("sub/file.txt"), QStringLiteral("deep/a/b.txt")}, {}, {}}));
        secret = path(QStringLiteral("outside/secret.txt"));
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("outside"))));
        ASSERT_TRUE(quibtest::writeFile(secret, "outside the folder: must never reach the disc\n"));
        // Name in the image -> link target.
        links = {
            {QStringLiteral("rel"), QStringLiteral("sub/file.txt")},
            {QStringLiteral("abs"), secret},
            {QStringLiteral("dangling"), QStringLiteral("nowhere/at all")},
            {QStringLiteral("loop"), QStringLiteral(".")},
            {QStringLiteral("sub/up"), QStringLiteral("..")},
            {QStringLiteral("dirlink"), QStringLiteral("sub")},
            {QStringLiteral("deep/a/back"), QStringLiteral("../../sub/file.txt")},
            {u("sub/ünïcødé"), u("../deep/a/b.txt")},
        };
        for (auto it = links.begin(); it != links.end(); ++it)
            ASSERT_TRUE(QFile::link(it.value(), QDir(source).filePath(it.key()))) << it.key().toStdString();
    }

    ToolRun build(const QStringList& options, const QString& image)
    {
        return runTool(options + QStringList{QStringLiteral("--path-list"), writePathList(path(), source),
                                             QStringLiteral("-o"), image});
    }

    // What the Rock Ridge readers must list: the real files and folders, the links as links.
    Tree expectedListing() const
    {
        Tree tree;
        for (const char* folder : {"sub", "deep", "deep/a"}) {
            Entry e;
            e.folder = true;
            tree.insert(QLatin1String(folder), e);
        }
        tree.insert(QStringLiteral("sub/file.txt"), Entry());
        tree.insert(QStringLiteral("deep/a/b.txt"), Entry());
        for (auto it = links.begin(); it != links.end(); ++it) {
            Entry e;
            e.sha1 = "-> " + it.value().toUtf8();
            tree.insert(it.key(), e);
        }
        return tree;
    }

    QString source;
    QString secret;
    QMap<QString, QString> links;
};

TEST_F(MkisofsLinks, LinksAreStoredAsLinksAndNeverFollowed)
{
    for (const int level : {1, 3}) {
        SCOPED_TRACE(level);
        const QString image = path(QStringLiteral("links%1.iso").arg(level));
        const ToolRun run = build({QStringLiteral("-iso-level"), QString::number(level), QStringLiteral("-UDF")}, image);
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains("warning")) << run.err.toStdString();

        // Every Rock Ridge reader sees the links with their targets, nothing behind them.
        EXPECT_EQ(differences(expectedListing(), xorrisoListing(image)), QStringList());
        EXPECT_EQ(differences(expectedListing(), bsdtarListing(image)), QStringList());
        EXPECT_EQ(isovfyVerdict(image), QString());
        EXPECT_EQ(isoinfoRockRidgeJolietProblem(image), QString());
        // The file outside the folder was not read, the linked folder not copied again.
        EXPECT_FALSE(quibtest::readFile(image).contains("must never reach the disc"));
        Tree extracted;
        QString log;
        ASSERT_TRUE(xorrisoTree(image, View::RockRidge, path(QStringLiteral("scratch")), &extracted, &log))
            << log.toStdString();
        EXPECT_EQ(quibtest::readFile(path(QStringLiteral("scratch/sub/file.txt"))), contentFor(QStringLiteral("sub/file.txt")));
        EXPECT_EQ(QFileInfo(path(QStringLiteral("scratch/abs"))).symLinkTarget(), secret);

        // Joliet has no links: the real entries only.
        Tree joliet;
        ASSERT_TRUE(xorrisoTree(image, View::Joliet, path(QStringLiteral("scratch")), &joliet, &log)) << log.toStdString();
        EXPECT_EQ(QStringList(joliet.keys()),
                  (QStringList{"deep", "deep/a", "deep/a/b.txt", "sub", "sub/file.txt"}));
        QDir(path(QStringLiteral("scratch"))).removeRecursively();

        // UDF: a symbolic-link entry whose path names the target; udfinfo counts it as a file.
        Tree udf;
        ASSERT_TRUE(udfTree(image, &udf, &log)) << log.toStdString();
        for (auto it = links.begin(); it != links.end(); ++it) {
            SCOPED_TRACE(it.key().toStdString());
            ASSERT_TRUE(udf.contains(it.key()));
            EXPECT_FALSE(udf.value(it.key()).folder);
            if (it.key() != QLatin1String("sub/ünïcødé")) {
                EXPECT_EQ(udfLinkTarget(udfRead(image, QLatin1Char('/') + it.key(), 0, 4096)), it.value().toUtf8());
            }
        }
        const quibtest::RunResult info = quibtest::runProgram(QStringLiteral("/usr/bin/udfinfo"), {image});
        EXPECT_EQ(info.exitCode, 0);
        EXPECT_TRUE(info.err.isEmpty()) << info.err.constData();
        EXPECT_TRUE(info.out.contains("numfiles=" + QByteArray::number(2 + links.size()) + '\n')) << info.out.constData();
        EXPECT_TRUE(info.out.contains("numdirs=4\n")) << info.out.constData();
    }
}

TEST_F(MkisofsLinks, FollowingIsAvailableAndKeepsWhatCannotBeFollowed)
{
    const QString image = path(QStringLiteral("followed.iso"));
    const ToolRun run = build({QStringLiteral("-follow-links"), QStringLiteral("-UDF")}, image);
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The links that cannot be followed are named, one warning line each, and stay links.
    const QByteArray base = QFile::encodeName(source);
    for (const char* name : {"dangling", "loop", "sub/up", "dirlink/up"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(run.err.contains("mkisofs: warning: '" + base + '/' + name + "': symbolic link "))
            << run.err.toStdString();
    }
    EXPECT_EQ(run.err.count("warning: "), 4) << run.err.toStdString();

    const Tree listed = xorrisoListing(image);
    EXPECT_EQ(listed.value(QStringLiteral("dangling")).sha1, QByteArray("-> nowhere/at all"));
    EXPECT_EQ(listed.value(QStringLiteral("loop")).sha1, QByteArray("-> ."));
    EXPECT_EQ(listed.value(QStringLiteral("sub/up")).sha1, QByteArray("-> .."));
    // The others became what they point at: the file outside the folder too.
    Tree tree;
    QString log;
    ASSERT_TRUE(xorrisoTree(image, View::RockRidge, path(QStringLiteral("scratch")), &tree, &log)) << log.toStdString();
    EXPECT_EQ(tree.value(QStringLiteral("rel")).sha1, sha1Of(contentFor(QStringLiteral("sub/file.txt"))));
    EXPECT_EQ(tree.value(QStringLiteral("abs")).sha1, sha1Of("outside the folder: must never reach the disc\n"));
    EXPECT_TRUE(tree.value(QStringLiteral("dirlink")).folder);
    EXPECT_EQ(tree.value(QStringLiteral("dirlink/file.txt")).sha1, sha1Of(contentFor(QStringLiteral("sub/file.txt"))));
    EXPECT_EQ(tree.value(u("sub/ünïcødé")).sha1, sha1Of(contentFor(QStringLiteral("deep/a/b.txt"))));
    EXPECT_EQ(isovfyVerdict(image), QString());
}

TEST_F(MkisofsLinks, AGraftPointNamesTheRealFile)
{
    // A project line that names a link grafts what the link points at.
    const QString project = path(QStringLiteral("project.txt"));
    ASSERT_TRUE(quibtest::writeFile(project, "docs/named.txt=" + QFile::encodeName(QDir(source).filePath(QStringLiteral("rel")))
                                                 + "\nlinked=" + QFile::encodeName(QDir(source).filePath(QStringLiteral("dirlink")))
                                                 + "\n"));
    const QString image = path(QStringLiteral("project.iso"));
    const ToolRun run = runTool({QStringLiteral("-project"), project, QStringLiteral("-o"), image});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    Tree tree;
    QString log;
    ASSERT_TRUE(xorrisoTree(image, View::RockRidge, path(QStringLiteral("scratch")), &tree, &log)) << log.toStdString();
    EXPECT_EQ(tree.value(QStringLiteral("docs/named.txt")).sha1, sha1Of(contentFor(QStringLiteral("sub/file.txt"))));
    EXPECT_EQ(tree.value(QStringLiteral("linked/file.txt")).sha1, sha1Of(contentFor(QStringLiteral("sub/file.txt"))));
    // Inside the grafted folder links stay links.
    EXPECT_EQ(xorrisoListing(image).value(QStringLiteral("linked/up")).sha1, QByteArray("-> .."));
}

} // namespace
