// Folder and project jobs: the image tool's command lines and path-list file, then images built
// end to end by the real image tool while the job copies them to a file or burns them to a
// virtual drive, read back by xorriso and libudfread; failures, stops and what they leave.

#include "commands/imburnerjobcmd.h"
#include "commands/mkisocommandline.h"
#include "helpers/testsupport.h"
#include "job/imburnerjob.h"
#include "jobs/jobharness.h"
#include "mkisofs/imagereaders.h"

#include <quibburnercdr/iburnerjob.h>
#include <quibburnercdr/idevicemanager.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <csignal>
#include <iostream>
#include <memory>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// Reaches the job's internals for the tests.
class ImBurnerJobTestAccess
{
public:
    // Sets the label member directly, so the option builders can be checked without a Start call,
    // which is where the end-to-end tests hand over their label.
    static void setVolumeLabel(ImBurnerJob& job, const QString& label)
    {
        job.m_strVolumeLabel = label;
    }
    static QString options(ImBurnerJob& job) { return job.GetMkISOOptions(); }
    // The kind travels as a plain int and is cast back to the job's own enumeration here; the
    // values to pass come from optionsOnly(), folder() and project() below.
    static BurnCommand command(ImBurnerJob& job, int kind, const QString& source,
                               const QString& share)
    {
        return job.MkISOCommand(ImBurnerJob::MkIsoCommandKind(kind), source, share);
    }
    static int optionsOnly() { return ImBurnerJob::MkIsoOptionsOnly; }
    static int folder() { return ImBurnerJob::MkIsoFolder; }
    static int project() { return ImBurnerJob::MkIsoProject; }
};

using Access = ImBurnerJobTestAccess;
using namespace jobtest;

namespace {

// An upper limit, not a delay: the waits that use it return false when it runs out, which the
// surrounding checks turn into a test failure instead of a hang.
const int kEndTimeoutMs = 60000;

// ---- command lines and the path-list file ---------------------------------------------------

TEST(MkIsoCommandLine, OptionsFollowTheJobSettingsAndCallerTextStaysOneArgument)
{
    // One row holds the settings and both expected forms of the options: the single text written
    // to the log and the argument list handed to the tool.
    struct Case {
        const char* name;
        int udf, level;
        QString label;
        QString options;     // the log text of the options
        QStringList arguments;
    };
    // If this label were pasted between quotes and the result split again, its first quote would
    // close the label and "-o /tmp/x" would become an option of its own. The expected argument
    // list of the last row therefore holds four elements, the whole label being the fourth.
    const QString hostile = QStringLiteral("a\" -o /tmp/x \"b");
    const Case cases[] = {
        {"defaults", 0, 1, QStringLiteral("My DVD"), QStringLiteral(" -iso-level 1 -volid \"My DVD\""),
         {"-iso-level", "1", "-volid", "My DVD"}},
        {"UDF, level 3, Backup", 1, 3, QStringLiteral("Backup"),
         QStringLiteral(" -UDF -iso-level 3 -volid \"Backup\""),
         {"-UDF", "-iso-level", "3", "-volid", "Backup"}},
        {"level 0 and no label", 0, 0, QString(), QString(), {}},
        {"quotes and blanks in the label", 0, 2, hostile,
         QStringLiteral(" -iso-level 2 -volid \"") + hostile + QLatin1Char('"'),
         {"-iso-level", "2", "-volid", hostile}},
    };
    // One job serves the whole table, so the loop sets UDF, level and label for each row;
    // otherwise the UDF flag of the second row would still be on in the third.
    ImBurnerJob job(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        job.SetUDF(c.udf);
        job.SetISOLevel(c.level);
        Access::setVolumeLabel(job, c.label);
        // An option whose setting is unset disappears together with its value: level 0 drops
        // -iso-level and an empty label drops -volid, so the third row gives an empty text and an
        // empty list.
        EXPECT_EQ(Access::options(job), c.options);
        const BurnCommand options = Access::command(job, Access::optionsOnly(), QString(), QString());
        EXPECT_EQ(options.logText, c.options);
        EXPECT_EQ(options.arguments, c.arguments);

        // The blank in this path shows the difference between the two forms: the log text puts the
        // path in quotes, while the argument carries the bare path without them.
        const QString list = QStringLiteral("/tmp/burn 1.txt");
        const QString share = QStringLiteral("burn2.txt.xxx_mem");
        const BurnCommand folder = Access::command(job, Access::folder(), list, share);
        // The comparison is exact down to the blanks. The options text starts with its own blank,
        // so the log reads "mkisofs", two blanks, then "-iso-level 1"; with empty options the two
        // blanks stand before "--path-list" instead.
        EXPECT_EQ(folder.logText, QStringLiteral("mkisofs ") + c.options
                                      + QStringLiteral(" --path-list \"/tmp/burn 1.txt\" -sharvexfile ")
                                      + share);
        EXPECT_EQ(folder.arguments,
                  (c.arguments + QStringList{"--path-list", list, "-sharvexfile", share}));

        // A project path goes into the log text without quotes around it, even with blanks and
        // quotes inside. The text is therefore for reading; the argument list is the form that
        // keeps the path in one piece.
        const QString projectFile = QStringLiteral("/data/my \"project\".txt");
        const BurnCommand project = Access::command(job, Access::project(), projectFile, share);
        EXPECT_EQ(project.logText, QStringLiteral("mkisofs ") + c.options + QStringLiteral(" -project ")
                                       + projectFile + QStringLiteral(" -sharvexfile ") + share);
        EXPECT_EQ(project.arguments,
                  (c.arguments + QStringList{"-project", projectFile, "-sharvexfile", share}));
    }
    // The tool is looked for beside the running executable. imageTool() and ToolStandIn build on
    // the same location, so moving the tool means changing them together.
    EXPECT_EQ(MkIsoToolPath(), QCoreApplication::applicationDirPath() + QStringLiteral("/mkisofs"));
}

TEST(MkIsoCommandLine, FollowLinksIsTheLastOptionAndOnlyWhenSet)
{
    // UDF is left untouched here, so the expected text starting with -iso-level also relies on a
    // new job having UDF off.
    ImBurnerJob job(nullptr);
    job.SetISOLevel(1);
    Access::setVolumeLabel(job, QStringLiteral("L"));
    // The setter hands back the value just set, here 1 and further down 0.
    EXPECT_EQ(job.SetFollowLinks(1), 1);
    EXPECT_EQ(Access::options(job), QStringLiteral(" -iso-level 1 -volid \"L\" -follow-links"));
    EXPECT_EQ(Access::command(job, Access::optionsOnly(), QString(), QString()).arguments,
              (QStringList{"-iso-level", "1", "-volid", "L", "-follow-links"}));
    EXPECT_EQ(job.SetFollowLinks(0), 0);
    // Switching the setting off again removes the option while level and label stay, so the
    // options are built from the current settings at each call rather than collected.
    EXPECT_EQ(Access::options(job), QStringLiteral(" -iso-level 1 -volid \"L\""));
}

// The fixture's own directory serves as the temporary directory, which lets the test check the
// complete path of each file made there.
class PathListFile : public quibtest::TempDirTest
{
};

TEST_F(PathListFile, HoldsTheFolderAloneInANewOwnerOnlyFile)
{
    // This has to stay in scope while the files are made, because the expected names lie in
    // path().
    const quibtest::ScopedTempPath temp(path());
    const QString folders[] = {
        QStringLiteral("/data/plain"),
        QStringLiteral("/data/Ünïcødé ファイル/Ελληνικά"),
        QStringLiteral("/data/with \"quotes\" and  blanks/"),
    };
    // The directory part is escaped so that characters such as a dot in it match only themselves.
    // The number is left open because the job picks it, and the surrounding quotes are part of the
    // returned text.
    const QRegularExpression pattern(QStringLiteral("^\"") + QRegularExpression::escape(path())
                                     + QStringLiteral("/burn\\d+\\.txt\"$"));
    QStringList names;
    for (const QString& folder : folders) {
        SCOPED_TRACE(folder.toStdString());
        const QString quoted = ImBurnerJobCmd::AppendFolderByTempFile(folder);
        EXPECT_TRUE(pattern.match(quoted).hasMatch()) << quoted.toStdString();
        // The quotes belong to the returned text and not to the file name, so they are taken off
        // before the file is opened.
        QString name = quoted;
        name.remove(QLatin1Char('"'));
        EXPECT_EQ(quibtest::readFile(name), folder.toLocal8Bit());  // no line end, no quotes
        struct stat st;
        // lstat does not follow links, so a symbolic link standing at this name would fail the
        // regular-file check instead of being judged by its target.
        ASSERT_EQ(::lstat(QFile::encodeName(name).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask 07777 also covers the set-id and sticky bits, so the mode must be exactly 0600
        // and not merely closed to group and others.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // The files of earlier rounds are still there, so each call has to find a number that is
        // not taken yet.
        EXPECT_FALSE(names.contains(name));
        names << name;
    }
    // An unknown temporary directory gives no name at all.
    const quibtest::ScopedTempPath missing(path(QStringLiteral("no/such/dir")));
    // isNull is stricter than isEmpty: an empty but non-null string would fail here, and so would
    // a pair of quotes with nothing between them.
    EXPECT_TRUE(ImBurnerJobCmd::AppendFolderByTempFile(folders[0]).isNull());
}

// ---- end to end -----------------------------------------------------------------------------

#define RUN_IN_CHILD()                                                                      \
    do {                                                                                    \
        if (RunAsChild(Tool::Real))                                                         \
            return;                                                                         \
    } while (0)

// The image tool, the burning tool and test.ini are all addressed through this, relative to the
// folder of the running executable.
QString appFile(const QString& name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

QString imageTool()
{
    return appFile(QStringLiteral("mkisofs"));
}

bool writeText(const QString& path, const QByteArray& text)
{
    // Missing parent folders are made first, so callers can name a file in a folder that does not
    // exist yet, as makeSourceTree() does for its non-ASCII folders. The result covers the write
    // alone.
    QDir().mkpath(QFileInfo(path).path());
    return quibtest::writeFile(path, text);
}

// A source folder with what images get wrong: non-ASCII names, a name too long for Joliet,
// quotes, blanks and '=' in names, empty files and an empty folder, a tree 11 levels deep,
// files that do not end on a block boundary.
QString makeSourceTree(const QString& root)
{
    QDir().mkpath(root);
    // The sizes sit around the 2048-byte block: 10 KiB fills exactly 5 blocks, 4097 bytes are 2
    // blocks and 1 byte, 2048 is exactly one block, and the big file ends 1 byte into a block. The
    // second argument differs from file to file.
    writeText(root + QStringLiteral("/plain.txt"), MakeBytes(10 * 1024, 1));
    writeText(root + QStringLiteral("/empty.bin"), QByteArray());
    writeText(root + QStringLiteral("/Ünïcødé/ファイル名.txt"), MakeBytes(4097, 2));
    writeText(root + QStringLiteral("/Ελληνικά αρχεία/ψ.dat"), MakeBytes(2048, 3));
    writeText(root + QStringLiteral("/my \"quoted\" = file.txt"), MakeBytes(100, 4));
    // The name has 94 characters, above Joliet's usual limit of 64, yet takes 184 bytes in UTF-8
    // (90 times 2, plus 4), which still fits the 255 bytes Linux file systems commonly allow.
    writeText(root + QLatin1Char('/') + QString(90, QChar(0x00e9)) + QStringLiteral(".txt"),
              MakeBytes(77, 5));
    writeText(root + QStringLiteral("/big.bin"), MakeBytes(3 * 1024 * 1024 + 1, 6));
    QDir().mkpath(root + QStringLiteral("/empty folder"));
    QString deep = root;
    // Plain ISO 9660 allows eight directory levels, so eleven force the image tool to relocate the
    // deep folders. That is where the .rr_moved folder treated in rockRidgeTree() comes from.
    for (int level = 1; level <= 11; ++level)
        deep += QStringLiteral("/level %1").arg(level);
    writeText(deep + QStringLiteral("/deep.txt"), MakeBytes(300, 7));
    writeText(deep + QStringLiteral("/empty.txt"), QByteArray());
    return root;
}

QString runLog()
{
    // The log keeps growing over the jobs of one test, so a caller that counts lines has to
    // subtract the count from before its own job, as the stop test does.
    return QString::fromLocal8Bit(quibtest::readFile(WorkFile(QStringLiteral("tmp/burnlogtest.1.log"))));
}

// Switches the run log on (the tests read the shared images' names from it), with more
// test.ini lines.
void writeTestIni(const QByteArray& more = QByteArray())
{
    // The whole file is written anew, so extra lines from an earlier call are gone after a call
    // without them. The extra text follows the [global] lines, so settings of another section must
    // bring their own header, such as "[del]".
    writeText(appFile(QStringLiteral("test.ini")), "[global]\nlog=1\n" + more);
}

// The shared images this process's jobs made (named in the run log) that still exist. Other
// tests running at the same time have shares of their own, so only these names are looked at.
QStringList leftShares()
{
    QStringList left;
    // The name runs up to the next blank or line end. A log line with "mem name=burn2.txt.xxx_mem"
    // leads to a look at /dev/shm/burn2.txt.xxx_mem, where Linux shows POSIX shared memory as
    // files. Without the run log no name is found and the list is empty, so tests that rely on
    // this call writeTestIni() first.
    const QRegularExpression made(QStringLiteral("mem name=(\\S+)"));
    QRegularExpressionMatchIterator it = made.globalMatch(runLog());
    while (it.hasNext()) {
        const QString name = it.next().captured(1);
        if (QFileInfo::exists(QStringLiteral("/dev/shm/") + name))
            left << name;
    }
    return left;
}

QStringList leftPathLists()
{
    // Looks in the work folder's tmp directory itself and not below it. The .txt ending keeps the
    // run log, whose name also starts with "burn", out of the result.
    return QDir(WorkFile(QStringLiteral("tmp"))).entryList({QStringLiteral("burn*.txt")}, QDir::Files);
}

// A job without a device manager (the image jobs need none), released at the end.
struct ImageSession {
    // The recorder is built from the job, which works because job is declared before recorder and
    // members are initialised in that order. The callback is set before a start is possible, so no
    // notification is missed.
    ImageSession()
        : job(IBurnerJob::Create(nullptr))
        , recorder(job)
    {
        job->SetCallBack(&recorder);
    }
    // The destructor body runs before the members are destroyed, so the recorder still exists
    // while the release ends a job that may be running, for instance after a failed ASSERT.
    ~ImageSession() { IBurnerJob::Release(job); }
    IBurnerJob* job;
    Recorder recorder;
};

mkisofstest::Tree rockRidgeTree(const QString& image, const QString& scratch)
{
    mkisofstest::Tree tree;
    QString log;
    // A failed read is reported but does not end the function; the caller then compares whatever
    // was read, so its differences appear in the test output as well.
    EXPECT_TRUE(mkisofstest::xorrisoTree(image, mkisofstest::View::RockRidge, scratch, &tree, &log)) << log.toStdString();
    // The folder that holds the relocated deep folders is left empty in the Rock Ridge tree.
    const QString relocated = QStringLiteral(".rr_moved");
    if (tree.value(relocated).folder) {
        // The folder is dropped from the tree only when nothing lies below it. Content left inside
        // is kept, so it shows up as a difference from the source.
        bool empty = true;
        // The slash matters: an unrelated entry whose name merely starts with ".rr_moved" must not
        // count as content of the folder.
        for (auto it = tree.begin(); it != tree.end(); ++it)
            empty = empty && !it.key().startsWith(relocated + QLatin1Char('/'));
        if (empty)
            tree.remove(relocated);
    }
    return tree;
}

// Checks what every ended image job must leave: one end notification, no image tool, no shared
// image, no path-list file.
void expectCleanEnd(const Recorder& r)
{
    // The three end codes are added up, so both a second end notification and a mixture such as
    // FAILED followed by USER_STOP are caught.
    EXPECT_EQ(r.Count(JOB_NOTIFY_FINISHED) + r.Count(JOB_NOTIFY_FAILED) + r.Count(JOB_NOTIFY_USER_STOP), 1);
    // Callers wait until IsRunning() is false before they come here, because the end notification
    // can arrive while the job is still ending its tool.
    EXPECT_TRUE(ProcessesOf(imageTool()).isEmpty());
    EXPECT_TRUE(leftShares().isEmpty()) << leftShares().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(leftPathLists().isEmpty()) << leftPathLists().join(QLatin1Char(' ')).toStdString();
}

TEST(FolderJob, SavesAFolderAsAnImageThatIndependentReadersReadBack)
{
    // When RunAsChild returns true the test body ends at this line, which is why this is a macro
    // and not a function. What follows runs only when it returns false, so it stands before the
    // first file is made.
    RUN_IN_CHILD();
    const QString source = makeSourceTree(WorkFile(QStringLiteral("source")));
    // Taken from the disk before a job runs, so the images are compared with the real source and
    // not with a list kept by hand.
    const mkisofstest::Tree expected = mkisofstest::snapshot(source);
    struct Case {
        const char* name;
        int udf, level;
        bool keepPathList;
    };
    const Case cases[] = {
        {"default options, the path list deleted", 0, 1, false},
        {"UDF and level 3, the path list kept", 1, 3, true},
    };
    // The label carries quotes and something that looks like an output option. It has to reach the
    // volume descriptor unchanged, and the image still has to land at the requested path.
    const QString label = QStringLiteral("My \"disc\" -o x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again in each round, because the setting that keeps the path list must apply to
        // the second case alone.
        writeTestIni(c.keepPathList ? "[del]\nmkisodirfile=0\n" : "");
        // The UDF flag, 0 or 1, goes into the name, so the two cases write separate images.
        const QString iso = WorkFile(QStringLiteral("out/image %1.iso").arg(c.udf));
        ImageSession s;
        s.job->SetUDF(c.udf);
        s.job->SetISOLevel(c.level);
        ASSERT_EQ(s.job->StartMakeISOFromFolder(iso, source, label, 5), 1);
        // WaitForEnd returns false on a timeout. The ASSERT then leaves the test, and the
        // session's destructor releases the job.
        ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
        ASSERT_EQ(s.recorder.endCode, JOB_NOTIFY_FINISHED) << s.recorder.endValue;
        // The end notification comes before the job's work is completely wound up, so the checks
        // for leftovers wait for IsRunning() as well.
        ASSERT_TRUE(Recorder::WaitUntil([&] { return !s.job->IsRunning(); }, 10000));

        const qint64 size = QFileInfo(iso).size();
        // The size the job reports, the length of the file and the last progress value must agree.
        // An image is made of whole 2048-byte sectors, so the division by 1024 further down leaves
        // no remainder.
        EXPECT_EQ(s.job->GetISOSize(), size);
        EXPECT_EQ(size % 2048, 0);
        EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_PERCENT).last(), 100);
        EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_WRITTEN_KB).last(), size / 1024);
        // The tree comes from xorriso, a reader independent of the tool that made the image, so a
        // mistake in writing cannot be hidden by the same mistake in reading.
        const QStringList differences =
            mkisofstest::differences(expected, rockRidgeTree(iso, WorkFile(QStringLiteral("extracted"))));
        EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
        // Reads the label from the primary volume descriptor. xorriso prints it between single
        // quotes, so the double quotes inside the label can be compared as they are.
        const quibtest::RunResult pvd = quibtest::runProgram(
            QStringLiteral("/usr/bin/xorriso"), {"-indev", iso, "-pvd_info"});
        const QString pvdText = QString::fromUtf8(pvd.out + pvd.err);
        EXPECT_TRUE(pvdText.contains(QStringLiteral("Volume id    : '") + label + QLatin1Char('\'')))
            << pvdText.toStdString();
        if (c.udf) {
            // The UDF structures are a second directory of the same image, so the full tree is
            // compared once more through them; a correct Rock Ridge tree says nothing about this
            // one.
            mkisofstest::Tree udf;
            QString udfLog;
            ASSERT_TRUE(mkisofstest::udfTree(iso, &udf, &udfLog)) << udfLog.toStdString();
            EXPECT_TRUE(mkisofstest::differences(expected, udf).isEmpty())
                << mkisofstest::differences(expected, udf).join(QLatin1Char('\n')).toStdString();
            // udfinfo has to stay silent on its error output too, because it can print warnings
            // and still end with 0.
            const quibtest::RunResult info =
                quibtest::runProgram(QStringLiteral("/usr/bin/udfinfo"), {iso});
            EXPECT_EQ(info.exitCode, 0);
            EXPECT_TRUE(info.err.isEmpty()) << info.err.constData();
        }

        // The command reached the tool as the run log shows it.
        const QString log = runLog();
        // The label appears in the log exactly as given, with its inner quotes unescaped, in the
        // same form the command-line tests expect.
        const QString options = (c.udf ? QStringLiteral(" -UDF") : QString())
                                + QStringLiteral(" -iso-level %1 -volid \"").arg(c.level) + label
                                + QLatin1Char('"');
        EXPECT_TRUE(log.contains(QStringLiteral("mkisofs ") + options + QStringLiteral(" --path-list \"")))
            << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("makeiso process end 0")));
        const QStringList lists = leftPathLists();
        if (c.keepPathList) {
            // Exactly one file is expected: the first case has deleted its list, so the one found
            // here belongs to this job.
            ASSERT_EQ(lists.size(), 1);
            const QString list = WorkFile(QStringLiteral("tmp/") + lists.first());
            EXPECT_EQ(quibtest::readFile(list), source.toLocal8Bit());
            // Qt reports the rights of the current user next to those of the owner. A file with
            // mode 0600 that belongs to the running user therefore has both pairs set, and a group
            // or other bit would break the equality.
            EXPECT_EQ(QFileInfo(list).permissions(),
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                          | QFileDevice::WriteUser);
            // Removed by hand because expectCleanEnd() would count the kept list as a leftover.
            QFile::remove(list);
        }
        expectCleanEnd(s.recorder);
    }
}

TEST(FolderJob, OddCharactersInTheTemporaryFolderSourceAndOutputReachTheToolUnchanged)
{
    RUN_IN_CHILD();
    writeTestIni();
    // Quotes, blanks, a leading '-' and a line feed in every path the tool gets or the job makes.
    const QString odd = QStringLiteral("-odd \"quoted\"  blank\nline");
    // The folder lies below the usual tmp directory, out of reach of leftPathLists(), so this test
    // looks for leftovers itself.
    const QString temp = WorkFile(QStringLiteral("tmp/") + odd);
    ASSERT_TRUE(QDir().mkpath(temp));
    const quibtest::ScopedTempPath scoped(temp);
    // Returns the folder it has filled, so a source can be made and named in one expression. Both
    // sources get the same files, which lets a single snapshot serve as the expected tree for both
    // rounds.
    const auto fill = [](const QString& folder) {
        writeText(folder + QStringLiteral("/a.txt"), MakeBytes(3000, 1));
        writeText(folder + QStringLiteral("/-dash \"q\".txt"), MakeBytes(10, 2));
        writeText(folder + QStringLiteral("/sub/b.bin"), MakeBytes(70000, 3));
        return folder;
    };
    const QString source = fill(WorkFile(QStringLiteral("src ") + odd));
    const mkisofstest::Tree expected = mkisofstest::snapshot(source);
    // A project file's lines cannot hold a line feed: its folder can, and its relative paths
    // are taken from there.
    const QString projectSource = fill(WorkFile(QStringLiteral("-src \"two\"  x")));
    const QString project = WorkFile(QStringLiteral("proj ") + odd + QStringLiteral("/my \"p\".txt"));
    // An empty image path before "/=" puts the folder's content at the root of the image. The
    // "../" leads from the project file's folder back to the work folder, where the source lies.
    writeText(project, "/=../" + QFile::encodeName(QFileInfo(projectSource).fileName()) + "\n");

    for (bool useProject : {false, true}) {
        SCOPED_TRACE(useProject ? "project" : "folder");
        // The flag becomes 0 or 1 inside the quotes of the name, so the folder round writes -image
        // "0".iso and the project round -image "1".iso.
        const QString iso = WorkFile(QStringLiteral("out ") + odd + QStringLiteral("/-image \"%1\".iso").arg(useProject));
        ImageSession s;
        ASSERT_EQ(useProject ? s.job->StartMakeISOFromProject(iso, project, QStringLiteral("L"), 4)
                             : s.job->StartMakeISOFromFolder(iso, source, QStringLiteral("L"), 4),
                  1);
        ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
        ASSERT_EQ(s.recorder.endCode, JOB_NOTIFY_FINISHED) << s.recorder.endValue;
        ASSERT_TRUE(Recorder::WaitUntil([&] { return !s.job->IsRunning(); }, 10000));
        const QStringList diff =
            mkisofstest::differences(expected, rockRidgeTree(iso, WorkFile(QStringLiteral("extracted"))));
        EXPECT_TRUE(diff.isEmpty()) << diff.join(QLatin1Char('\n')).toStdString();
        // Only the logs stay in the temporary folder: the path-list file is gone.
        const QStringList left = QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                      | QDir::NoDotAndDotDot);
        // Keeping just the names that end in .log must leave the list unchanged, so one other
        // entry, hidden ones included, makes the comparison fail.
        EXPECT_TRUE(left.filter(QRegularExpression(QStringLiteral("\\.log$"))) == left)
            << left.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(ProcessesOf(imageTool()).isEmpty());
    }
}

TEST(ImageJob, ATemporaryFolderThatCannotHoldThePathListFailsTheJobWith19)
{
    RUN_IN_CHILD();
    const QString source = WorkFile(QStringLiteral("source"));
    writeText(source + QStringLiteral("/a.txt"), MakeBytes(100, 1));
    // Serves as a temporary directory that is really a file, so nothing can be created below it.
    // The last check of the test makes sure its content is still "x".
    writeText(WorkFile(QStringLiteral("a file")), "x");
    const QString readOnly = WorkFile(QStringLiteral("read-only"));
    QDir().mkpath(readOnly);
    ::chmod(QFile::encodeName(readOnly).constData(), 0555);
    // Qt reads TMPDIR as UTF-8: a folder whose name is not is never found.
    const QByteArray notUtf8 = QFile::encodeName(WorkFile(QString())) + "t\xff\xfe";
    // Made with the raw system call, because the bytes 0xff and 0xfe do not occur in valid UTF-8
    // and the name would not survive a trip through QString.
    ASSERT_EQ(::mkdir(notUtf8.constData(), 0700), 0);
    // The directories are kept as bytes, not as QString, so the name that is not UTF-8 enters the
    // environment unchanged.
    const struct {
        const char* name;
        QByteArray tmpdir;
    } cases[] = {
        {"missing", QFile::encodeName(WorkFile(QStringLiteral("no such folder")))},
        {"a file", QFile::encodeName(WorkFile(QStringLiteral("a file")))},
        {"/proc", "/proc"},
        {"a name that is not UTF-8", notUtf8},
        {"read-only", QFile::encodeName(readOnly)},
    };
    const QByteArray saved = qgetenv("TMPDIR");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Root may write to a folder with mode 0555, so the expected failure would not happen
        // there. The other cases do not depend on permissions and still run.
        if (qstrcmp(c.name, "read-only") == 0 && ::geteuid() == 0) {
            std::cout << "[ SKIPPED  ] " << c.name << ": permissions do not stop root\n";
            continue;
        }
        qputenv("TMPDIR", c.tmpdir);
        const QString iso = WorkFile(QStringLiteral("out%1.iso").arg(++n));
        ImageSession s;
        // The start itself succeeds with 1: the temporary file is not part of what Start refuses,
        // and its failure arrives later as a notification.
        ASSERT_EQ(s.job->StartMakeISOFromFolder(iso, source, QStringLiteral("L"), 4), 1);
        const bool ended = s.recorder.WaitForEnd(kEndTimeoutMs);
        // Restored right after the wait and before the ASSERT, so a timeout cannot leave the
        // broken value behind. It must not happen earlier, because the variable has to hold until
        // the job has ended.
        qputenv("TMPDIR", saved);
        ASSERT_TRUE(ended);
        EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FAILED);
        EXPECT_EQ(s.recorder.endValue, JOB_ERROR_TEMP_FILE);
        EXPECT_TRUE(Recorder::WaitUntil([&] { return !s.job->IsRunning(); }, 10000));
        EXPECT_TRUE(ProcessesOf(imageTool()).isEmpty());
    }
    EXPECT_TRUE(QDir(QFile::decodeName(notUtf8)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_EQ(quibtest::readFile(WorkFile(QStringLiteral("a file"))), QByteArray("x"));
}

TEST(ProjectJob, SavesTheGraftPointsOfAProjectFile)
{
    RUN_IN_CHILD();
    writeTestIni();
    const QString base = WorkFile(QStringLiteral("project"));
    const QString docs = makeSourceTree(base + QStringLiteral("/docs source"));
    writeText(base + QStringLiteral("/one.txt"), MakeBytes(5000, 11));
    writeText(base + QStringLiteral("/eq.txt"), MakeBytes(10, 12));
    // Lies outside the project folder on purpose, so the absolute line of the project is tested
    // apart from the relative ones.
    const QString absolute = WorkFile(QStringLiteral("elsewhere/abs.bin"));
    writeText(absolute, MakeBytes(70000, 13));
    // Relative local paths are taken from the project file's folder; the job is given relative
    // names while the tool runs in the application's folder.
    writeText(base + QStringLiteral("/my project.txt"),
              "\xef\xbb\xbf"  // a byte-order mark
                  + QStringLiteral("# a comment\n"
                             "\n"
                             "Dokumente ü/=docs source\n"
                             "top/renamed ファイル.txt=one.txt\r\n"
                             "   # an indented comment\n"
                             "a\\=b.txt=eq.txt\n"
                             "abs.bin=%1\n")
                        .arg(absolute)
                        .toUtf8());
    // The expected tree is put together by hand from snapshots: the content comes from the source
    // files, the names from the left side of the project lines.
    mkisofstest::Tree expected;
    const mkisofstest::Tree docsTree = mkisofstest::snapshot(docs);
    expected.insert(QStringLiteral("Dokumente ü"), mkisofstest::Entry{true, 0, QByteArray()});
    // Each entry below the docs folder moves under the new folder name, so "level 1" in the source
    // is expected as "Dokumente ü/level 1" in the image.
    for (auto it = docsTree.begin(); it != docsTree.end(); ++it)
        expected.insert(QStringLiteral("Dokumente ü/") + it.key(), it.value());
    // No project line names this folder by itself; it has to come into being as the parent of the
    // renamed file.
    expected.insert(QStringLiteral("top"), mkisofstest::Entry{true, 0, QByteArray()});
    const mkisofstest::Tree files = mkisofstest::snapshot(base);
    // This line of the project ends in CR LF. Were the carriage return kept, it would become part
    // of the local name and one.txt would not be found.
    expected.insert(QStringLiteral("top/renamed ファイル.txt"), files.value(QStringLiteral("one.txt")));
    // In the project file the name is written as a\=b.txt: the backslash makes the first '=' part
    // of the image name, and the second '=' separates it from eq.txt.
    expected.insert(QStringLiteral("a=b.txt"), files.value(QStringLiteral("eq.txt")));
    expected.insert(QStringLiteral("abs.bin"),
                    mkisofstest::snapshot(WorkFile(QStringLiteral("elsewhere"))).value(QStringLiteral("abs.bin")));

    // The names passed to the start below are relative and have to be resolved against this folder
    // by the job, not against the folder the tool runs in.
    ASSERT_TRUE(QDir::setCurrent(base));
    ImageSession s;
    ASSERT_EQ(s.job->StartMakeISOFromProject(QStringLiteral("out/project.iso"),
                                             QStringLiteral("my project.txt"),
                                             QStringLiteral("Projekt"), 6),
              1);
    ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
    ASSERT_EQ(s.recorder.endCode, JOB_NOTIFY_FINISHED) << s.recorder.endValue;
    ASSERT_TRUE(Recorder::WaitUntil([&] { return !s.job->IsRunning(); }, 10000));
    // The test does not make the "out" folder; the job has to create it when it opens the output.
    const QString iso = base + QStringLiteral("/out/project.iso");
    EXPECT_EQ(s.job->GetISOSize(), QFileInfo(iso).size());
    const QStringList diff =
        mkisofstest::differences(expected, rockRidgeTree(iso, WorkFile(QStringLiteral("extracted"))));
    EXPECT_TRUE(diff.isEmpty()) << diff.join(QLatin1Char('\n')).toStdString();
    // The absolute path in the logged command shows that the relative project name was resolved
    // before the tool was started.
    EXPECT_TRUE(runLog().contains(QStringLiteral(" -project ") + base + QStringLiteral("/my project.txt -sharvexfile burn")));
    expectCleanEnd(s.recorder);
}

TEST(ImageJob, StartRefusesWhatCannotBeBuilt)
{
    RUN_IN_CHILD();
    const QString source = makeSourceTree(WorkFile(QStringLiteral("source")));
    writeText(WorkFile(QStringLiteral("a file")), "x");
    // The iso and source fields are complete paths; the project flag decides whether source is
    // taken as a folder or as a project file.
    struct Case {
        const char* name;
        bool project;
        QString iso, source;
        int code;  // GetErrorCode afterwards; FAILED is sent only for the folder's codes
    };
    const Case cases[] = {
        {"missing folder", false, WorkFile(QStringLiteral("out.iso")),
         WorkFile(QStringLiteral("no such folder")), JOB_ERROR_NO_FOLDER},
        {"output under a file", false, WorkFile(QStringLiteral("a file/out.iso")), source,
         JOB_ERROR_OUTPUT_PATH},
        {"missing project file", true, WorkFile(QStringLiteral("out.iso")),
         WorkFile(QStringLiteral("no such project.txt")), JOB_ERROR_NONE},
        {"a folder as the project file", true, WorkFile(QStringLiteral("out.iso")), source,
         JOB_ERROR_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageSession s;
        // A refusal shows in the return value, so there is nothing to wait for and the checks
        // follow at once.
        const int started = c.project ? s.job->StartMakeISOFromProject(c.iso, c.source, QStringLiteral("L"), 3)
                                      : s.job->StartMakeISOFromFolder(c.iso, c.source, QStringLiteral("L"), 3);
        EXPECT_EQ(started, 0);
        // For a bad project file the code stays JOB_ERROR_NONE although the start returned 0, so a
        // caller must go by the return value and not by the error code alone.
        EXPECT_EQ(s.job->GetErrorCode(), c.code);
        EXPECT_FALSE(s.job->IsRunning());
        EXPECT_TRUE(ProcessesOf(imageTool()).isEmpty());
    }
}

// Replaces the image tool of the application folder by a script (or removes it: empty script);
// the real tool comes back when the object ends.
class ToolStandIn
{
public:
    explicit ToolStandIn(const QByteArray& script)
    {
        // The real tool is moved aside within the same folder, where the job does not look for it
        // under the new name.
        QFile::rename(imageTool(), imageTool() + QStringLiteral(".real"));
        if (!script.isEmpty()) {
            writeText(imageTool(), "#!/bin/sh\n" + script);
            // The script needs the execute permission to be started in place of the tool; writing
            // the file alone does not give it.
            QFile::setPermissions(imageTool(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                   | QFileDevice::ExeOwner);
        }
    }
    ~ToolStandIn()
    {
        QFile::remove(imageTool());
        QFile::rename(imageTool() + QStringLiteral(".real"), imageTool());
    }
};

TEST(ImageJob, FailuresEndTheJobWithTheirCodes)
{
    RUN_IN_CHILD();
    writeTestIni();
    const QString base = WorkFile(QStringLiteral("cases"));
    // A row describes one fault, which is run twice, from a folder and from a project. The two
    // expected codes are separate because they differ in the crash case.
    struct Case {
        const char* name;
        QByteArray standIn;    // a script in place of the tool; "-" none at all
        // Level 4 is what the real tool refuses in one of the cases; the others use level 1.
        int isoLevel;
        const char* badEntry;  // made in the folder: "fifo", "unreadable" (a dangling link is
                               // stored as a link: quibburn's MakeIsoStoresLinksOrFollowsThem)
        int folderCode, projectCode;
    };
    const Case cases[] = {
        {"a source that is not a file (Cannot read)", "", 1, "fifo", JOB_ERROR_SOURCE_READ,
         JOB_ERROR_SOURCE_READ},
        {"an unreadable file (Cannot open)", "", 1, "unreadable", JOB_ERROR_SOURCE_OPEN,
         JOB_ERROR_SOURCE_OPEN},
        {"no image tool", "-", 1, nullptr, JOB_ERROR_IMAGE_TOOL_START, JOB_ERROR_IMAGE_TOOL_START},
        {"the tool refuses the options", "", 4, nullptr, JOB_ERROR_IMAGE_TOOL_START,
         JOB_ERROR_IMAGE_TOOL_START},
        {"the tool ends without a size", "echo 'nothing to do' >&2\nexit 0\n", 1, nullptr,
         JOB_ERROR_IMAGE_TOOL_START, JOB_ERROR_IMAGE_TOOL_START},
        // Only the folder's producer looks at how the tool ended.
        {"the tool crashes before the size", "kill -SEGV $$\n", 1, nullptr,
         JOB_ERROR_IMAGE_TOOL_CRASH, JOB_ERROR_IMAGE_TOOL_START},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // qstrcmp accepts a null pointer, which badEntry is in the rows without a bad entry; plain
        // strcmp must not be given one.
        if (qstrcmp(c.badEntry, "unreadable") == 0 && ::geteuid() == 0) {
            std::cout << "[ SKIPPED  ] " << c.name << ": permissions do not stop root\n";
            continue;
        }
        // Each case builds its own numbered folder, so a bad entry made for one case cannot
        // disturb the next.
        const QString folder = base + QStringLiteral("/%1").arg(++n);
        makeSourceTree(folder);
        QString bad;
        if (c.badEntry) {
            // Placed in the folder with the non-ASCII name, so the path reported with the error
            // has to survive the encoding as well.
            bad = folder + QStringLiteral("/Ünïcødé/bad entry");
            const QByteArray path = QFile::encodeName(bad);
            if (qstrcmp(c.badEntry, "fifo") == 0) {
                // Opening a fifo for reading normally blocks until a writer appears, and none does
                // here. The job must report the entry as a source that cannot be read and not hang
                // on it.
                ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
            } else {
                writeText(bad, "secret");
                // With no permission bits left the file still exists and can be listed, but its
                // owner cannot open it unless running as root.
                ASSERT_EQ(::chmod(path.constData(), 0), 0);
            }
        }
        // The project file and both images lie beside the source folder (1.project next to 1), so
        // they do not become part of the image being built.
        const QString project = folder + QStringLiteral(".project");
        writeText(project, "content/=" + QFile::encodeName(folder) + "\n");
        std::unique_ptr<ToolStandIn> standIn;
        // An empty field leaves the real tool in place, "-" becomes an empty script and thus no
        // tool at all, and other text is installed as the script. The object lives to the end of
        // the case, so both rounds below see the same tool.
        if (!c.standIn.isEmpty())
            standIn.reset(new ToolStandIn(c.standIn == "-" ? QByteArray() : c.standIn));
        for (bool useProject : {false, true}) {
            SCOPED_TRACE(useProject ? "project" : "folder");
            // For a tool that dies by a signal before giving its size, the folder job reports a
            // crash, while the project job just reports that the tool did not get going.
            const int code = useProject ? c.projectCode : c.folderCode;
            const QString iso = folder + (useProject ? QStringLiteral("-p.iso") : QStringLiteral("-f.iso"));
            ImageSession s;
            s.job->SetISOLevel(c.isoLevel);
            ASSERT_EQ(useProject ? s.job->StartMakeISOFromProject(iso, project, QStringLiteral("L"), 7)
                                 : s.job->StartMakeISOFromFolder(iso, folder, QStringLiteral("L"), 7),
                      1);
            ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));  // never a wait without end
            EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FAILED);
            EXPECT_EQ(s.recorder.endValue, code);
            EXPECT_EQ(s.job->GetErrorCode(), code);
            EXPECT_EQ(s.job->GetBurnFailed(), 1);
            if (!bad.isEmpty()) {
                // The local path is expected in both rounds, not the place in the image, which
                // would start with "content/" for the project.
                EXPECT_EQ(s.job->GetMkISOErrorFile().toStdString(), bad.toStdString());
            }
            EXPECT_TRUE(Recorder::WaitUntil([&] { return !s.job->IsRunning(); }, 10000));
            expectCleanEnd(s.recorder);
        }
    }
}

TEST(ImageJob, AStopEndsTheJobAndItsImageTool)
{
    RUN_IN_CHILD();
    writeTestIni();
    // Large enough that the copy is still going when the stop arrives; sparse, so cheap.
    const QString folder = makeSourceTree(WorkFile(QStringLiteral("source")));
    {
        QFile big(folder + QStringLiteral("/large.bin"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(qint64(1) << 30));
    }
    // Decides who sends the stop: for ToolRunning the test does it once the process is seen, for
    // Copying the notification callback does it from inside the job's own report.
    enum When { ToolRunning, Copying };
    struct Case {
        const char* name;
        When when;
        QByteArray standIn;   // a tool that never reports a size
        bool toolKilled;      // the stopped share does not end it by itself
    };
    const Case cases[] = {
        {"during the build", ToolRunning, QByteArray(), false},
        {"during the copy", Copying, QByteArray(), false},
        {"a tool that hangs before the size", ToolRunning,
         "echo $$ > \"$QUIB_JOBTEST_DIR/tool.pid\"\nexec sleep 600\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ToolStandIn> standIn;
        if (!c.standIn.isEmpty())
            standIn.reset(new ToolStandIn(c.standIn));
        const QString pidFile = WorkFile(QStringLiteral("tool.pid"));
        // A process id left from an earlier run could otherwise be taken for a tool that is
        // already running.
        QFile::remove(pidFile);
        // The stand-in runs as another program (sleep), so it is found by its process id.
        const auto toolRunning = [&] {
            if (c.standIn.isEmpty())
                return !ProcessesOf(imageTool()).isEmpty();
            // The script writes its id before the exec, and exec keeps the id, so the number stays
            // valid for sleep. Until the file is written it reads as empty, which counts as not
            // running.
            const QByteArray pid = quibtest::readFile(pidFile).trimmed();
            // The entry in /proc remains until a dead process has been waited for, so this turns
            // false only after the tool has been ended and collected.
            return !pid.isEmpty() && QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid));
        };
        const QString iso = WorkFile(QStringLiteral("stopped.iso"));
        // The log still holds the lines of the earlier cases, so the kills of this case are found
        // as a difference.
        const int killedBefore = int(runLog().count(QStringLiteral("makeiso process killed")));
        ImageSession s;
        // The stop comes from within a notification, so the job must be able to take it while it
        // is calling back. Later percent notes can call it again, so repeating it has to be
        // harmless.
        s.recorder.onNote = [&](const Note& note) {
            if (c.when == Copying && note.code == JOB_NOTIFY_PERCENT && note.value >= 5)
                s.job->StopBurner();
        };
        ASSERT_EQ(s.job->StartMakeISOFromFolder(iso, folder, QStringLiteral("L"), 8), 1);
        if (c.when == ToolRunning) {
            // Waits until the tool really exists; a stop sent right after the start could arrive
            // before there is a process to end.
            ASSERT_TRUE(Recorder::WaitUntil(toolRunning, kEndTimeoutMs));
            s.job->StopBurner();
        }
        ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
        EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_USER_STOP);
        ASSERT_TRUE(Recorder::WaitUntil([&] { return !s.job->IsRunning(); }, kEndTimeoutMs));
        if (c.when == Copying) {
            const qint64 written = QFileInfo(iso).size();  // the partial file stays
            // Some data must have been written, but less than the full image size, which the job
            // knows from the tool before the copy begins. Together the two checks prove that the
            // stop came during the copy.
            EXPECT_GT(written, 0);
            EXPECT_LT(written, s.job->GetISOSize());
        }
        EXPECT_FALSE(toolRunning());
        const int killed = int(runLog().count(QStringLiteral("makeiso process killed"))) - killedBefore;
        // The real tool ends by itself once its share is stopped, so no kill is logged. The
        // hanging script does not notice the share and has to be killed, exactly once.
        EXPECT_EQ(killed, c.toolKilled ? 1 : 0);
        expectCleanEnd(s.recorder);
    }
}

QString driveIni()
{
    // The section name V is the drive name passed to the burn calls and to DriveValue(). It is the
    // last section, so callers can append further settings for the same drive, such as
    // "rate=2000". The content entry names the file that receives the burned data.
    return QStringLiteral("[V]\nvendor=QUIB\nproduct=TEST WRITER\naddress=1,0,0\n"
                          "writes=CD-R,CD-RW,DVD-R,DVD-RW,DVD+R,DVD+RW,BD-R,BD-RE\n"
                          "speeds=2770,5540,11080,22160\nmedia=DVD+R\nstate=blank\n"
                          "content=disc.bin\n");
}

TEST(OnTheFlyJob, BurnsTheSameImageThatTheJobSavesToAFile)
{
    // Checked before the child is started, so the skip is reported by the test itself.
    if (!RealToolBurns())
        GTEST_SKIP() << "the real burning tool does not burn yet";
    RUN_IN_CHILD();
    writeTestIni();
    // Fixed creation times: two builds of one source give the same bytes.
    qputenv("SOURCE_DATE_EPOCH", "1700000000");
    const QString folder = makeSourceTree(WorkFile(QStringLiteral("source")));
    const QString project = WorkFile(QStringLiteral("burn project.txt"));
    // The relative names start from the work folder, where this file lies. The project holds the
    // source tree below "inner" and plain.txt a second time under another path.
    writeText(project, "inner/=source\nsecond copy/plain.txt=source/plain.txt\n");
    for (bool useProject : {false, true}) {
        SCOPED_TRACE(useProject ? "project" : "folder");
        // Written anew for each round, because the first burn leaves the disc complete and the
        // second needs a blank one.
        WriteDrives(driveIni());
        IDeviceManager* manager = IDeviceManager::Create();
        ASSERT_EQ(manager->ScanBurners(), 1);
        IBurnerJob* job = IBurnerJob::Create(manager);
        Recorder recorder(job);
        job->SetCallBack(&recorder);
        // Set once for both jobs: the same object burns and then saves, so the options cannot
        // differ between the two images.
        job->SetISOLevel(3);
        const QString label = QStringLiteral("On the fly");
        ASSERT_EQ(useProject ? job->StartBurnerProject(QStringLiteral("V"), project, label, 9, 0)
                             : job->StartBurnerFolder(QStringLiteral("V"), folder, label, 9, 0),
                  1);
        ASSERT_TRUE(recorder.WaitForEnd(kEndTimeoutMs));
        EXPECT_EQ(recorder.endCode, JOB_NOTIFY_FINISHED) << recorder.endValue;
        EXPECT_TRUE(Recorder::WaitUntil([&] { return !job->IsRunning(); }, kEndTimeoutMs));
        EXPECT_EQ(recorder.Values(JOB_NOTIFY_PERCENT).last(), 100);
        // Fixating is reported exactly twice, first with 0 and then with 1.
        EXPECT_EQ(recorder.Values(JOB_NOTIFY_FIXATING), (QVector<int>{0, 1}));
        expectCleanEnd(recorder);
        const QByteArray burned =
            quibtest::readFile(DriveValue(QStringLiteral("V"), QStringLiteral("content")));
        // The drive started as blank, so "complete" shows that the burn changed the disc's state
        // and did not just deliver the data.
        EXPECT_EQ(DriveValue(QStringLiteral("V"), QStringLiteral("state")), QStringLiteral("complete"));
        EXPECT_TRUE(ProcessesOf(appFile(QStringLiteral("cdrecord"))).isEmpty());

        // A fresh recorder separates the second job's notifications from those of the burn. Source
        // and label stay the same, since both are part of the bytes compared below.
        Recorder saved(job);
        job->SetCallBack(&saved);
        const QString iso = WorkFile(QStringLiteral("saved.iso"));
        ASSERT_EQ(useProject ? job->StartMakeISOFromProject(iso, project, label, 10)
                             : job->StartMakeISOFromFolder(iso, folder, label, 10),
                  1);
        ASSERT_TRUE(saved.WaitForEnd(kEndTimeoutMs));
        EXPECT_EQ(saved.endCode, JOB_NOTIFY_FINISHED);
        EXPECT_TRUE(Recorder::WaitUntil([&] { return !job->IsRunning(); }, kEndTimeoutMs));
        EXPECT_EQ(job->GetISOSize(), burned.size());
        // Compared inside EXPECT_TRUE so that a difference does not print megabytes of image data;
        // EXPECT_EQ would try to show both sides.
        EXPECT_TRUE(burned == quibtest::readFile(iso));
        // The job was created with the manager, so it is released first.
        IBurnerJob::Release(job);
        IDeviceManager::Release(manager);
    }
    qunsetenv("SOURCE_DATE_EPOCH");
}

TEST(OnTheFlyJob, ASourceThatFailsWhileTheDiscIsWrittenIsTheReportedCause)
{
    RUN_IN_CHILD();
    writeTestIni();
    // Paced at 2000 kB/s: the 6 MiB source is read by the image tool while the disc is written.
    WriteDrives(driveIni() + QStringLiteral("rate=2000\n"));
    const QString folder = WorkFile(QStringLiteral("source"));
    const QString shrinking = folder + QStringLiteral("/zz last.bin");
    // The names put this file ahead of the 4 MiB one in sorted order, so the tool is still busy
    // with the first 2 MiB, about one second at this rate, while the last file is changed.
    writeText(folder + QStringLiteral("/aa first.bin"), MakeBytes(2 * 1024 * 1024, 1));
    writeText(shrinking, MakeBytes(4 * 1024 * 1024, 2));
    IDeviceManager* manager = IDeviceManager::Create();
    ASSERT_EQ(manager->ScanBurners(), 1);
    IBurnerJob* job = IBurnerJob::Create(manager);
    Recorder recorder(job);
    job->SetCallBack(&recorder);
    ASSERT_EQ(job->StartBurnerFolder(QStringLiteral("V"), folder, QStringLiteral("L"), 1, 0), 1);
    // Once the disc is being written the size is known; the last file then shrinks.
    ASSERT_TRUE(Recorder::WaitUntil([&] { return recorder.Count(JOB_NOTIFY_WRITTEN_KB) > 0; },
                                    kEndTimeoutMs));
    // The tool has already announced the size of the full image, so a file cut from 4194304 to
    // 1000 bytes leaves it 4193304 bytes short, which it reports as a read error.
    ASSERT_TRUE(QFile::resize(shrinking, 1000));
    ASSERT_TRUE(recorder.WaitForEnd(kEndTimeoutMs));
    // The burning tool saw a short stream (a write error); the cause is the source.
    EXPECT_EQ(recorder.endCode, JOB_NOTIFY_FAILED);
    EXPECT_EQ(recorder.endValue, JOB_ERROR_SOURCE_READ);
    // The job names the file that shrank, so the source error wins over the write error in the
    // details as well as in the code.
    EXPECT_EQ(job->GetMkISOErrorFile(), shrinking);
    ASSERT_TRUE(Recorder::WaitUntil([&] { return !job->IsRunning(); }, kEndTimeoutMs));
    IBurnerJob::Release(job);
    IDeviceManager::Release(manager);
}

TEST(OnTheFlyJob, AnImageToolKilledWhileTheDiscIsWrittenIsTheReportedCause)
{
    RUN_IN_CHILD();
    writeTestIni();
    // Paced at 2000 kB/s: the image tool still streams the 6 MiB source when it is killed.
    WriteDrives(driveIni() + QStringLiteral("rate=2000\n"));
    const QString folder = WorkFile(QStringLiteral("source"));
    writeText(folder + QStringLiteral("/data.bin"), MakeBytes(6 * 1024 * 1024, 3));
    IDeviceManager* manager = IDeviceManager::Create();
    ASSERT_EQ(manager->ScanBurners(), 1);
    IBurnerJob* job = IBurnerJob::Create(manager);
    Recorder recorder(job);
    job->SetCallBack(&recorder);
    ASSERT_EQ(job->StartBurnerFolder(QStringLiteral("V"), folder, QStringLiteral("L"), 1, 0), 1);
    ASSERT_TRUE(Recorder::WaitUntil([&] { return recorder.Count(JOB_NOTIFY_WRITTEN_KB) > 0; },
                                    kEndTimeoutMs));
    const QVector<int> tools = ProcessesOf(imageTool());
    // Exactly one process is required before the signal is sent, so the id taken from the list is
    // surely this job's tool.
    ASSERT_EQ(tools.size(), 1);
    // SIGKILL cannot be caught, so the tool has no chance to print a message or to end its stream
    // properly. The job must find the cause from how the process ended.
    ASSERT_EQ(::kill(tools.first(), SIGKILL), 0);
    ASSERT_TRUE(recorder.WaitForEnd(kEndTimeoutMs));
    // The burning tool saw a cut stream (a write error); the cause is the image tool.
    EXPECT_EQ(recorder.endCode, JOB_NOTIFY_FAILED);
    EXPECT_EQ(recorder.endValue, JOB_ERROR_IMAGE_TOOL_CRASH);
    EXPECT_EQ(job->GetErrorCode(), JOB_ERROR_IMAGE_TOOL_CRASH);
    ASSERT_TRUE(Recorder::WaitUntil([&] { return !job->IsRunning(); }, kEndTimeoutMs));
    // The burning tool must be gone as well, although it was its input that broke off and not the
    // tool itself that was killed.
    EXPECT_TRUE(ProcessesOf(appFile(QStringLiteral("cdrecord"))).isEmpty());
    IBurnerJob::Release(job);
    IDeviceManager::Release(manager);
}

TEST(OnTheFlyJob, AfterAStopTheJobStartsAgainAtOnceAndItsReleaseEndsTheTool)
{
    RUN_IN_CHILD();
    writeTestIni();
    WriteDrives(driveIni());
    const QString folder = makeSourceTree(WorkFile(QStringLiteral("source")));
    const QString pidFile = WorkFile(QStringLiteral("tool.pid"));
    // A tool that never reports a size and ignores the stopped share.
    const QByteArray hangs = "echo $$ > \"$QUIB_JOBTEST_DIR/tool.pid\"\nexec sleep 600\n";
    const auto hungToolRunning = [&] {
        const QByteArray pid = quibtest::readFile(pidFile).trimmed();
        return !pid.isEmpty() && QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid));
    };
    IDeviceManager* manager = IDeviceManager::Create();
    ASSERT_EQ(manager->ScanBurners(), 1);
    IBurnerJob* job = IBurnerJob::Create(manager);
    {
        Recorder stopped(job);
        job->SetCallBack(&stopped);
        ToolStandIn standIn(hangs);
        ASSERT_EQ(job->StartBurnerFolder(QStringLiteral("V"), folder, QStringLiteral("L"), 1, 0), 1);
        // The stop has to meet a tool that is already hanging; otherwise the producer would have
        // nothing to end and the restart below would prove little.
        ASSERT_TRUE(Recorder::WaitUntil(hungToolRunning, kEndTimeoutMs));
        job->StopBurner();
        ASSERT_TRUE(stopped.WaitForEnd(kEndTimeoutMs));
        EXPECT_EQ(stopped.endCode, JOB_NOTIFY_USER_STOP);
    }
    // The burn's consumer ended at the stop while its producer still ends the tool: the next
    // start waits for that producer instead of running without one.
    Recorder saved(job);
    job->SetCallBack(&saved);
    const QString iso = WorkFile(QStringLiteral("again.iso"));
    // Started without first waiting for IsRunning() to turn false, since the overlap with the old
    // producer is what is being tested.
    ASSERT_EQ(job->StartMakeISOFromFolder(iso, folder, QStringLiteral("L"), 2), 1);
    ASSERT_TRUE(saved.WaitForEnd(kEndTimeoutMs));
    EXPECT_EQ(saved.endCode, JOB_NOTIFY_FINISHED) << saved.endValue;
    // The pid file still names the tool of the stopped burn, so this checks that the old process
    // did not outlive the new job.
    EXPECT_FALSE(hungToolRunning());
    const QStringList differences =
        mkisofstest::differences(mkisofstest::snapshot(folder), rockRidgeTree(iso, WorkFile(QStringLiteral("extracted"))));
    EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(Recorder::WaitUntil([&] { return !job->IsRunning(); }, kEndTimeoutMs));

    // Releasing a running job ends its tool, at once, whatever the tool does.
    QFile::remove(pidFile);
    {
        ToolStandIn standIn(hangs);
        // Declared in the same block as the release, so the recorder outlives the job that reports
        // to it.
        Recorder released(job);
        job->SetCallBack(&released);
        ASSERT_EQ(job->StartMakeISOFromFolder(iso, folder, QStringLiteral("L"), 3), 1);
        ASSERT_TRUE(Recorder::WaitUntil(hungToolRunning, kEndTimeoutMs));
        IBurnerJob::Release(job);
        // Checked without a wait: the release must not return before the tool is gone. The job
        // pointer is no longer valid here, so the process is watched through its id.
        EXPECT_FALSE(hungToolRunning());
    }
    IDeviceManager::Release(manager);
}

TEST(OnTheFlyJob, AProducerThatNeverGivesTheSizeIsGivenUpAndItsToolEnded)
{
    RUN_IN_CHILD();
    // The consumer waits at most this long for the image size.
    writeTestIni("[limits]\nimage-size=800\n");
    WriteDrives(driveIni());
    const QString folder = makeSourceTree(WorkFile(QStringLiteral("source")));
    const QString pidFile = WorkFile(QStringLiteral("tool.pid"));
    // An image tool that stays silent and ignores the stopped share.
    ToolStandIn standIn("echo $$ > \"$QUIB_JOBTEST_DIR/tool.pid\"\nexec sleep 600\n");
    const auto toolRunning = [&] {
        // An id that has not been written yet reads as empty and counts as no tool; the trim takes
        // off the line end that echo adds.
        const QByteArray pid = quibtest::readFile(pidFile).trimmed();
        return !pid.isEmpty() && QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid));
    };
    IDeviceManager* manager = IDeviceManager::Create();
    ASSERT_EQ(manager->ScanBurners(), 1);
    IBurnerJob* job = IBurnerJob::Create(manager);
    // The same job object runs both ways, so the second round also shows that a job which gave up
    // can be started again.
    for (bool burn : {true, false}) {
        SCOPED_TRACE(burn ? "burn" : "ISO file");
        // Without this the second round could look at the id of the tool that the first round had
        // already ended.
        QFile::remove(pidFile);
        Recorder recorder(job);
        job->SetCallBack(&recorder);
        QElapsedTimer clock;
        // Started before the Start call, so time spent inside that call counts towards the limit
        // too.
        clock.start();
        ASSERT_EQ(burn ? job->StartBurnerFolder(QStringLiteral("V"), folder, QStringLiteral("L"), 1, 0)
                       : job->StartMakeISOFromFolder(WorkFile(QStringLiteral("never.iso")), folder,
                                                     QStringLiteral("L"), 2),
                  1);
        ASSERT_TRUE(recorder.WaitForEnd(kEndTimeoutMs));
        EXPECT_EQ(recorder.endCode, JOB_NOTIFY_FAILED);
        EXPECT_EQ(recorder.endValue, JOB_ERROR_IMAGE_TOOL_START);
        // The limit plus the producer's grace for its tool, not the tool's ten minutes.
        EXPECT_LT(clock.elapsed(), 20000);
        // Checked directly after the end notification, before the wait for IsRunning(): the
        // failure is reported only once the tool has been ended.
        EXPECT_FALSE(toolRunning());
        ASSERT_TRUE(Recorder::WaitUntil([&] { return !job->IsRunning(); }, kEndTimeoutMs));
    }
    IBurnerJob::Release(job);
    IDeviceManager::Release(manager);
}

} // namespace
