// Blu-ray folder jobs: the XML job file, and the jobs end to end with the real Blu-ray image
// tool and burning tool. Images are read back by libudfread and udfinfo (the readers of
// tests/bluvist); burns go to a virtual BD-RE. Each end-to-end test runs in its own application
// folder (see jobharness.h), which also gets the image tool, or a stand-in for it.

#include "bluvist/udfcheck.h"
#include "commands/imburnerjobcmd.h"
#include "helpers/testsupport.h"
#include "job/imburnerjob.h"
#include "jobs/jobharness.h"
#include "sharvex/sharvexfile.h"
#include "tools/bluvist/jobfile.h"

#include <quibburnercdr/iburnerjob.h>
#include <quibburnercdr/idevicemanager.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMutexLocker>
#include <QtCore/QRegularExpression>
#include <QtXml/QDomDocument>

#include <csignal>

#include <unistd.h>

// Reaches the job's internals for the tests.
class ImBurnerJobTestAccess
{
public:
    static void setJob(ImBurnerJob& job, const QString& folder, const QString& share,
                       const QString& label)
    {
        job.m_run.imageFile = folder;
        job.SetShareName(share);
        QMutexLocker locker(&job.m_textMutex);
        job.m_strVolumeLabel = label;
    }
    static QString shareName(IBurnerJob* job) { return impl(job)->ShareName(); }
    static bool producerRunning(IBurnerJob* job) { return impl(job)->m_makeISOThread.isRunning(); }

private:
    static ImBurnerJob* impl(IBurnerJob* job) { return static_cast<ImBurnerJob*>(job); }
};

using Access = ImBurnerJobTestAccess;
using namespace jobtest;

namespace {

const int kEndTimeoutMs = 60000;
// A label outside ASCII that fits the primary volume identifier (15 characters of 16-bit CS0).
const QString kLabel = QStringLiteral("Фильм Ünï 2");
const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                            | QFileDevice::ReadUser | QFileDevice::WriteUser;

#define RUN_AS_CHILD()                                                                      \
    do {                                                                                    \
        if (RunAsChild(Tool::Real))                                                         \
            return;                                                                         \
        ASSERT_TRUE(QFileInfo(imageToolPath()).isExecutable());                             \
    } while (0)

// The build's own bin directory, seen from the child (its tools are copies).
QString buildBinDir()
{
    return QFileInfo(QString::fromLocal8Bit(qgetenv("QUIB_REAL_CDRECORD"))).path();
}

QString imageToolPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Bluvist");
}

// Puts the build's Blu-ray image tool back beside the child.
bool installImageTool()
{
    QFile::remove(imageToolPath());
    const QByteArray from = QFile::encodeName(buildBinDir() + QStringLiteral("/Bluvist"));
    const QByteArray to = QFile::encodeName(imageToolPath());
    return ::link(from.constData(), to.constData()) == 0
           || QFile::copy(QString::fromLocal8Bit(from), imageToolPath());
}

// Replaces the image tool by a script (empty: no tool at all).
bool replaceImageTool(const QByteArray& script)
{
    QFile::remove(imageToolPath());
    if (script.isEmpty())
        return true;
    return quibtest::writeFile(imageToolPath(), script)
           && QFile::setPermissions(imageToolPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                         | QFileDevice::ExeOwner);
}

QString driveIni(const QString& extra = QString())
{
    return QStringLiteral("[V]\nvendor=QUIB\nproduct=BD WRITER\naddress=1,0,0\n"
                          "writes=DVD+R,DVD+RW,BD-R,BD-RE\nspeeds=4495,8990,17980\n"
                          "media=BD-RE\nstate=blank\ncontent=disc.bin\n")
           + extra;
}

// A small BDMV tree of `streamBytes` of stream data, with names outside ASCII.
QString makeBdmvTree(const QString& root, qint64 streamBytes)
{
    struct File {
        const char* path;
        qint64 size;
    };
    const File files[] = {
        {"BDMV/index.bdmv", 278},
        {"BDMV/MovieObject.bdmv", 2048},
        {"BDMV/PLAYLIST/00000.mpls", 3117},
        {"BDMV/CLIPINF/00000.clpi", 1001},
        {"BDMV/STREAM/00000.m2ts", streamBytes},
        {"BDMV/STREAM/00001.m2ts", 188 * 7},
        {"BDMV/BACKUP/index.bdmv", 278},
        {"BDMV/BACKUP/MovieObject.bdmv", 2048},
        {"BDMV/BACKUP/PLAYLIST/00000.mpls", 3117},
        {"BDMV/BACKUP/CLIPINF/00000.clpi", 1001},
        {"BDMV/META/DL/bdmt_rus Фильм.xml", 555},
        {"BDMV/AUXDATA/sound.bdmv", 0},
    };
    int seed = 100;
    for (const File& file : files) {
        const QString path = QDir(root).filePath(QString::fromUtf8(file.path));
        QDir().mkpath(QFileInfo(path).path());
        quibtest::writeFile(path, MakeBytes(file.size, seed++));
    }
    for (const char* folder : {"BDMV/BDJO", "BDMV/JAR", "CERTIFICATE/BACKUP"})
        QDir().mkpath(QDir(root).filePath(QLatin1String(folder)));
    return root;
}

// The Blu-ray job files left in the temporary directory.
QStringList jobFilesLeft()
{
    return QDir(QDir::tempPath())
        .entryList(QStringList{QStringLiteral("burnbd*.xml")}, QDir::Files);
}

bool shareExists(const QString& name)
{
    ISharvexFile* file = ISharvexFile::CreateInstance();
    const bool opened = file->OpenShare(name.toLocal8Bit().constData()) != 0;
    ISharvexFile::Release(file);
    return opened;
}

// Scanned drives; the erase of a rewritable disc is agreed to.
struct BdSession : Session {
    BdSession()
        : Session(true)
    {
        recorder.answer = [](int reason) { return reason == JOB_CHECK_ERASE ? 1 : 0; };
    }
    // Waits for the end notification and then for the producer to end too.
    bool WaitForEnd()
    {
        return recorder.WaitForEnd(kEndTimeoutMs)
               && Recorder::WaitUntil(
                   [this] { return !job->IsRunning() && !Access::producerRunning(job); },
                   kEndTimeoutMs);
    }
};

// The tool's own reading of a job file.
quib::bluvist::BluRayJob readJob(const QString& path)
{
    quib::bluvist::BluRayJob job;
    QString error;
    EXPECT_TRUE(quib::bluvist::readJobFile(path, &job, &error)) << error.toStdString();
    return job;
}

// ---- the XML job file -----------------------------------------------------------------------

class BDJobFile : public quibtest::TempDirTest
{
};

TEST_F(BDJobFile, IsAnOwnerOnlyUtf8DomTheToolReads)
{
    quibtest::ScopedTempPath temp(path());
    const QString folder = QStringLiteral("/media/Фильм \"A&B\" <1>");
    const QString share = QStringLiteral("burn4711.txt.xxx_mem");
    ImBurnerJob job(nullptr);
    Access::setJob(job, folder, share, kLabel);

    const QString name = job.CreateBDXMFile();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^burnbd[0-9]+\\.xml$"))
                    .match(QFileInfo(name).fileName())
                    .hasMatch())
        << name.toStdString();
    EXPECT_EQ(QFileInfo(name).absolutePath(), QDir(path()).absolutePath());
    EXPECT_EQ(QFileInfo(name).permissions(), kOwnerOnly);

    // The raw bytes: UTF-8, one blank of indentation per level.
    const QByteArray bytes = quibtest::readFile(name);
    EXPECT_TRUE(bytes.contains(kLabel.toUtf8())) << bytes.toStdString();
    const QList<QByteArray> lines = bytes.split('\n');
    ASSERT_GE(lines.size(), 4) << bytes.toStdString();
    EXPECT_EQ(lines[0], QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_EQ(lines[1], QByteArray("<root>"));
    EXPECT_TRUE(lines[2].startsWith(" <BDJOB ") && lines[2].endsWith("/>")) << bytes.toStdString();
    EXPECT_EQ(lines[3], QByteArray("</root>"));

    // The document: the instruction, root, and one empty BDJOB with its six attributes.
    QDomDocument document;
    ASSERT_TRUE(document.setContent(bytes));
    const QDomNodeList top = document.childNodes();
    ASSERT_EQ(top.size(), 2);
    EXPECT_TRUE(top.at(0).isProcessingInstruction());
    EXPECT_EQ(top.at(0).toProcessingInstruction().target(), QStringLiteral("xml"));
    const QDomElement root = document.documentElement();
    EXPECT_EQ(root.tagName(), QStringLiteral("root"));
    ASSERT_EQ(root.childNodes().size(), 1);
    const QDomElement bdjob = root.firstChildElement();
    EXPECT_EQ(bdjob.tagName(), QStringLiteral("BDJOB"));
    EXPECT_FALSE(bdjob.hasChildNodes());
    EXPECT_EQ(bdjob.attributes().size(), 6);
    EXPECT_EQ(bdjob.attribute(QStringLiteral("Index")), QStringLiteral("1"));
    EXPECT_EQ(bdjob.attribute(QStringLiteral("Type")), QStringLiteral("BD-DISC"));
    EXPECT_EQ(bdjob.attribute(QStringLiteral("Mode")), QStringLiteral("BDMV"));

    // The tool finds what the job holds, quotes and markup characters included.
    const quib::bluvist::BluRayJob read = readJob(name);
    EXPECT_EQ(read.inputFolder, folder);
    EXPECT_EQ(read.outputName, share);
    EXPECT_EQ(read.volumeLabel, kLabel);

    // A second job file is a new file; the first is not touched.
    const QString second = job.CreateBDXMFile();
    EXPECT_NE(second, name);
    EXPECT_EQ(quibtest::readFile(name), bytes);
    EXPECT_EQ(quibtest::readFile(second), bytes);
    EXPECT_FALSE(read.followLinks);

    // The job's link setting reaches the tool.
    job.SetFollowLinks(1);
    EXPECT_TRUE(readJob(job.CreateBDXMFile()).followLinks);
}

TEST_F(BDJobFile, NoFileWithoutAWritableTemporaryDirectory)
{
    quibtest::ScopedTempPath temp(path(QStringLiteral("missing")));
    ImBurnerJob job(nullptr);
    Access::setJob(job, path(), QStringLiteral("burn1.txt.xxx_mem"), kLabel);
    QString name = QStringLiteral("stale");
    ImBurnerJobCmd::GetBDConfigXMLFilePath(&name);
    EXPECT_TRUE(name.isEmpty());
    EXPECT_TRUE(job.CreateBDXMFile().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("missing"))));
}

// ---- jobs end to end ------------------------------------------------------------------------

// Saving a folder as an image: the image reads back as the tree, byte for byte.
TEST(BDJobs, SavedImageReadsBackAsTheTree)
{
    RUN_AS_CHILD();
    WriteDrives(driveIni());
    const QString tree = makeBdmvTree(WorkFile(QStringLiteral("Фильм tree")), 3 * 1024 * 1024 + 188);
    // A relative folder is taken from the caller's directory, not the tool's.
    ASSERT_TRUE(QDir::setCurrent(WorkDir()));
    const QString image = WorkFile(QStringLiteral("out dir/movie.iso"));
    BdSession s;
    ASSERT_EQ(s.job->StartMakeBDISOFromBDFolder(image, QStringLiteral("Фильм tree"), kLabel, 28),
              1);
    ASSERT_TRUE(s.WaitForEnd());
    ASSERT_EQ(s.recorder.endCode, JOB_NOTIFY_FINISHED) << s.recorder.endValue;

    const qint64 size = QFileInfo(image).size();
    EXPECT_GT(size, 3 * 1024 * 1024);
    EXPECT_EQ(size % 2048, 0);
    EXPECT_EQ(s.job->GetISOSize(), size);
    EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_PERCENT).last(), 100);
    EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_WRITTEN_KB).last(), size / 1024);
    for (int command : s.recorder.commands)
        EXPECT_EQ(command, 28);

    const bluvisttest::UdfreadResult read = bluvisttest::readWithUdfread(image, tree);
    ASSERT_TRUE(read.opened);
    EXPECT_EQ(read.volumeId, kLabel);
    EXPECT_EQ(read.listing, bluvisttest::listSourceTree(tree));
    EXPECT_TRUE(read.mismatches.isEmpty()) << read.mismatches.join(", ").toStdString();
    const bluvisttest::UdfinfoResult info = bluvisttest::runUdfinfo(image);
    EXPECT_EQ(info.exitCode, 0) << info.err.toStdString();
    EXPECT_EQ(info.values.value(QStringLiteral("udfrev")), QStringLiteral("2.50"));

    // Without test.ini the job file is deleted, and the shared image is gone.
    EXPECT_TRUE(jobFilesLeft().isEmpty()) << jobFilesLeft().join(", ").toStdString();
    EXPECT_FALSE(shareExists(Access::shareName(s.job)));
    EXPECT_TRUE(ProcessesOf(imageToolPath()).isEmpty());
}

// Burning a folder on the fly gives the disc the saved image; test.ini can keep the job file.
TEST(BDJobs, BurnOnTheFlyWritesTheSavedImage)
{
    RUN_AS_CHILD();
    WriteDrives(driveIni());
    qputenv("SOURCE_DATE_EPOCH", "1700000000");  // the same recording time for both images
    const QString tree = makeBdmvTree(WorkFile(QStringLiteral("tree")), 2 * 1024 * 1024 + 6144);
    const QString image = WorkFile(QStringLiteral("saved.iso"));
    {
        BdSession s;
        ASSERT_EQ(s.job->StartMakeBDISOFromBDFolder(image, tree, kLabel, 1), 1);
        ASSERT_TRUE(s.WaitForEnd());
        ASSERT_EQ(s.recorder.endCode, JOB_NOTIFY_FINISHED) << s.recorder.endValue;
    }
    const QString testIni = QCoreApplication::applicationDirPath() + QStringLiteral("/test.ini");
    ASSERT_TRUE(quibtest::writeFile(testIni, "[del]\nbsisoxml=0\n"));
    BdSession s;
    ASSERT_EQ(s.found, 1);
    ASSERT_EQ(s.job->StartBurnerBDFolder(QStringLiteral("V"), tree, kLabel, 33, 0), 1);
    ASSERT_TRUE(s.WaitForEnd());
    QFile::remove(testIni);
    ASSERT_EQ(s.recorder.endCode, JOB_NOTIFY_FINISHED) << s.recorder.endValue;

    const QByteArray saved = quibtest::readFile(image);
    ASSERT_FALSE(saved.isEmpty());
    EXPECT_TRUE(quibtest::readFile(DriveValue(QStringLiteral("V"), QStringLiteral("content")))
                == saved);
    EXPECT_EQ(DriveValue(QStringLiteral("V"), QStringLiteral("state")), QStringLiteral("complete"));
    EXPECT_EQ(s.job->GetISOSize(), saved.size());
    EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_PERCENT).last(), 100);
    EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_FIXATING), (QVector<int>{0, 1}));

    // The kept job file: owner-only, naming this job's folder, shared image and label.
    const QStringList kept = jobFilesLeft();
    ASSERT_EQ(kept.size(), 1);
    const QString keptPath = QDir(QDir::tempPath()).filePath(kept.first());
    EXPECT_EQ(QFileInfo(keptPath).permissions(), kOwnerOnly);
    const quib::bluvist::BluRayJob job = readJob(keptPath);
    EXPECT_EQ(job.inputFolder, tree);
    EXPECT_EQ(job.outputName, Access::shareName(s.job));
    EXPECT_EQ(job.volumeLabel, kLabel);
    EXPECT_TRUE(ProcessesOf(imageToolPath()).isEmpty());
    qunsetenv("SOURCE_DATE_EPOCH");
}

// A missing folder or an output path that cannot be made: nothing starts.
TEST(BDJobs, StartsRefuseMissingFoldersAndOutputs)
{
    RUN_AS_CHILD();
    WriteDrives(driveIni());
    const QString tree = makeBdmvTree(WorkFile(QStringLiteral("tree")), 4096);
    const QString missing = WorkFile(QStringLiteral("no such folder"));
    const QString blocker = WorkFile(QStringLiteral("a file"));
    ASSERT_TRUE(quibtest::writeFile(blocker, "x"));
    struct Case {
        const char* name;
        bool burn;
        QString output, folder;
        int code;
    };
    const Case cases[] = {
        {"make, missing folder", false, WorkFile(QStringLiteral("out.iso")), missing,
         JOB_ERROR_OUTPUT_PATH},
        {"make, output under a file", false, blocker + QStringLiteral("/out.iso"), tree,
         JOB_ERROR_OUTPUT_PATH},
        {"burn, missing folder", true, QString(), missing, JOB_ERROR_NO_FOLDER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BdSession s;
        ASSERT_EQ(s.found, 1);
        const int started =
            c.burn ? s.job->StartBurnerBDFolder(QStringLiteral("V"), c.folder, kLabel, 7, 0)
                   : s.job->StartMakeBDISOFromBDFolder(c.output, c.folder, kLabel, 7);
        EXPECT_EQ(started, 0);
        EXPECT_EQ(s.job->GetErrorCode(), c.code);
        EXPECT_FALSE(s.job->IsRunning());
        EXPECT_TRUE(s.recorder.notes.isEmpty());  // the job never ran
    }
    EXPECT_TRUE(jobFilesLeft().isEmpty());
    EXPECT_EQ(DriveValue(QStringLiteral("V"), QStringLiteral("state")), QStringLiteral("blank"));
}

// The job file lives in the temporary folder: any folder name works there, and one that cannot
// hold the file fails the job with 19 before anything is written.
TEST(BDJobs, TheJobFileNeedsAUsableTemporaryFolderWhateverItsName)
{
    RUN_AS_CHILD();
    WriteDrives(driveIni());
    const QString tree = makeBdmvTree(WorkFile(QStringLiteral("-tree \"q\"\nx")), 4096);
    const QString odd = WorkFile(QStringLiteral("tmp/-odd \"q\"  b\nl"));
    ASSERT_TRUE(QDir().mkpath(odd));
    ASSERT_TRUE(quibtest::writeFile(WorkFile(QStringLiteral("a file")), "x"));
    const struct {
        const char* name;
        QString tmpdir;
        int code;  // JOB_ERROR_NONE: finished
    } cases[] = {
        {"quotes, blanks, a dash and a line feed", odd, JOB_ERROR_NONE},
        {"missing", WorkFile(QStringLiteral("no such folder")), JOB_ERROR_TEMP_FILE},
        {"a file", WorkFile(QStringLiteral("a file")), JOB_ERROR_TEMP_FILE},
        {"/proc", QStringLiteral("/proc"), JOB_ERROR_TEMP_FILE},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString image = WorkFile(QStringLiteral("out%1.iso").arg(++n));
        BdSession s;
        int started = 0;
        bool ended = false;
        {
            const quibtest::ScopedTempPath temp(c.tmpdir);
            started = s.job->StartMakeBDISOFromBDFolder(image, tree, kLabel, 9);
            ended = started && s.WaitForEnd();
        }
        ASSERT_EQ(started, 1);
        ASSERT_TRUE(ended);
        if (c.code == JOB_ERROR_NONE) {
            EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FINISHED) << s.recorder.endValue;
            EXPECT_GT(QFileInfo(image).size(), 0);
            EXPECT_TRUE(QDir(odd).entryList({QStringLiteral("burnbd*")}, QDir::Files).isEmpty());
        } else {
            EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FAILED);
            EXPECT_EQ(s.recorder.endValue, c.code);
        }
        EXPECT_TRUE(ProcessesOf(imageToolPath()).isEmpty());
    }
}

// An image tool that ends before the shared image knows its size releases the waiting
// consumer: the job fails with 13 instead of waiting for ever.
TEST(BDJobs, AToolThatFailsBeforeTheSizeFailsTheJobWith13)
{
    RUN_AS_CHILD();
    WriteDrives(driveIni());
    // A name the image cannot hold (255 characters; a UDF name has 254 at most): the tool
    // refuses the folder before it announces a size.
    const QString refused = makeBdmvTree(WorkFile(QStringLiteral("refused")), 4096);
    ASSERT_TRUE(quibtest::writeFile(QDir(refused).filePath(QString(255, QLatin1Char('a'))), "x"));
    struct Case {
        const char* name;
        QByteArray script;  // the stand-in tool; empty with `realTool`: the real one
        bool realTool;
    };
    const Case cases[] = {
        {"the real tool refuses the folder", QByteArray(), true},
        {"a tool that exits at once", "#!/bin/sh\nexit 1\n", false},
        {"no tool at all", QByteArray(), false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.realTool ? installImageTool() : replaceImageTool(c.script));
        for (bool burn : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (burn ? ", burn" : ", make"));
            BdSession s;
            ASSERT_EQ(s.found, 1);
            const QString image = WorkFile(QStringLiteral("out.iso"));
            ASSERT_EQ(burn ? s.job->StartBurnerBDFolder(QStringLiteral("V"), refused, kLabel, 5, 0)
                           : s.job->StartMakeBDISOFromBDFolder(image, refused, kLabel, 5),
                      1);
            ASSERT_TRUE(s.WaitForEnd());
            EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FAILED);
            EXPECT_EQ(s.recorder.endValue, JOB_ERROR_IMAGE_TOOL_START);
            EXPECT_EQ(s.job->GetErrorCode(), JOB_ERROR_IMAGE_TOOL_START);
            EXPECT_EQ(s.job->GetBurnFailed(), 1);
            EXPECT_TRUE(s.recorder.Values(JOB_NOTIFY_PERCENT).isEmpty());
            EXPECT_TRUE(jobFilesLeft().isEmpty());
            EXPECT_FALSE(shareExists(Access::shareName(s.job)));
        }
    }
    EXPECT_EQ(DriveValue(QStringLiteral("V"), QStringLiteral("state")), QStringLiteral("blank"));
    EXPECT_TRUE(ProcessesOf(imageToolPath()).isEmpty());
}

// A Blu-ray image tool that is killed ends the job with 11, before the size as well as while
// the image streams to a slow drive (where the consumer only sees a cut stream).
TEST(BDJobs, AKilledToolFailsTheJobWith11)
{
    RUN_AS_CHILD();
    const QString tree = makeBdmvTree(WorkFile(QStringLiteral("tree")), 16 * 1024 * 1024);
    ASSERT_TRUE(replaceImageTool("#!/bin/sh\nkill -KILL $$\n"));
    for (bool burn : {false, true}) {
        SCOPED_TRACE(burn ? "killed before the size, burn" : "killed before the size, make");
        WriteDrives(driveIni());
        BdSession s;
        ASSERT_EQ(s.found, 1);
        ASSERT_EQ(burn ? s.job->StartBurnerBDFolder(QStringLiteral("V"), tree, kLabel, 5, 0)
                       : s.job->StartMakeBDISOFromBDFolder(WorkFile(QStringLiteral("out.iso")),
                                                           tree, kLabel, 5),
                  1);
        ASSERT_TRUE(s.WaitForEnd());
        EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FAILED);
        EXPECT_EQ(s.recorder.endValue, JOB_ERROR_IMAGE_TOOL_CRASH);
    }

    SCOPED_TRACE("killed while streaming");
    ASSERT_TRUE(installImageTool());
    WriteDrives(driveIni(QStringLiteral("rate=2000\n")));
    BdSession s;
    ASSERT_EQ(s.found, 1);
    bool killed = false;
    s.recorder.onNote = [&](const Note& note) {
        if (note.code == JOB_NOTIFY_PERCENT && note.value >= 10 && !killed) {
            const QVector<int> tools = ProcessesOf(imageToolPath());
            killed = tools.size() == 1 && ::kill(tools.first(), SIGKILL) == 0;
        }
    };
    ASSERT_EQ(s.job->StartBurnerBDFolder(QStringLiteral("V"), tree, kLabel, 2, 0), 1);
    ASSERT_TRUE(s.WaitForEnd());
    EXPECT_TRUE(killed);
    EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FAILED);
    EXPECT_EQ(s.recorder.endValue, JOB_ERROR_IMAGE_TOOL_CRASH);
    EXPECT_TRUE(ProcessesOf(QCoreApplication::applicationDirPath() + QStringLiteral("/cdrecord"))
                    .isEmpty());
    EXPECT_TRUE(jobFilesLeft().isEmpty());
}

// A stop while the image streams to a slow drive ends the job with a user stop, and neither
// tool is left running.
TEST(BDJobs, StopDuringStreamingEndsWithUserStop)
{
    RUN_AS_CHILD();
    WriteDrives(driveIni(QStringLiteral("rate=2000\n")));
    const QString tree = makeBdmvTree(WorkFile(QStringLiteral("tree")), 16 * 1024 * 1024);
    BdSession s;
    ASSERT_EQ(s.found, 1);
    bool stopped = false;
    s.recorder.onNote = [&](const Note& note) {
        if (note.code == JOB_NOTIFY_PERCENT && note.value >= 10 && !stopped) {
            stopped = true;
            s.job->StopBurner();
        }
    };
    ASSERT_EQ(s.job->StartBurnerBDFolder(QStringLiteral("V"), tree, kLabel, 2, 0), 1);
    ASSERT_TRUE(s.WaitForEnd());
    EXPECT_TRUE(stopped);
    EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_USER_STOP);
    EXPECT_EQ(s.recorder.Count(JOB_NOTIFY_FINISHED) + s.recorder.Count(JOB_NOTIFY_FAILED), 0);
    EXPECT_LT(s.recorder.Values(JOB_NOTIFY_PERCENT).last(), 100);
    EXPECT_TRUE(ProcessesOf(imageToolPath()).isEmpty());
    EXPECT_TRUE(ProcessesOf(QCoreApplication::applicationDirPath() + QStringLiteral("/cdrecord"))
                    .isEmpty());
    EXPECT_TRUE(jobFilesLeft().isEmpty());
    EXPECT_FALSE(shareExists(Access::shareName(s.job)));
}

} // namespace
