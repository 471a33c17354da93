/*
 * Checks the trace file and the run log: their names, line formats, size limits, rotation,
 * permissions, fallback names and behaviour under several threads. TraceTest points the temporary
 * directory at the test's own folder, so TraceFilePath and RunLogFilePath lead there; the tests
 * write through WriteTrace, the trace macros or BurnCDRUtils::LogLine and then read the files
 * back. TestIniTest works from outside the process instead: it runs the logprobe program with its
 * own TMPDIR and test.ini and judges by exit code, output and the log left behind.
 */
#include "core/trace.h"
#include "helpers/testsupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <atomic>
#include <thread>
#include <vector>

using namespace quibtest;

namespace {

// The tests compare whole files and exact sizes, so they rely on starting in a folder that holds
// no log yet.
class TraceTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        // The base class has to run first, because path() on the next line needs the folder it
        // provides.
        TempDirTest::SetUp();
        m_temp.reset(new ScopedTempPath(path()));
    }
    QStringList traceLines(const QString& file) const
    {
        // Splitting at line feeds leaves an empty last element when the file ends with one, so a
        // file of two lines yields three elements.
        return QString::fromLocal8Bit(readFile(file)).split(QLatin1Char('\n'));
    }
    // Keeps the redirection of the temporary directory in force for the whole test, not just for
    // SetUp.
    std::unique_ptr<ScopedTempPath> m_temp;
};

// Reports through the parameter which source line its trace point stands on, so the caller can
// compare it with the number in the log. The anonymous namespace around this function is expected
// to be absent from the logged name.
void traceFromNamedFunction(int& line)
{
    // The trace point must stay on the very next line; anything put between the two makes the
    // reported number wrong.
    line = __LINE__ + 1;
    QUIB_TRACE("value:%d", 42);
}

} // namespace

TEST_F(TraceTest, FileIsNamedAfterTheLibraryInTheTemporaryDirectory)
{
    const QString module = GetModuleFilePath();
    ASSERT_FALSE(module.isEmpty());
    // The tests link the library's modules, so the file that holds this code is the test
    // program (the shared library's own name is checked through a program that loads it).
    EXPECT_EQ(QFileInfo(module).canonicalFilePath(),
              QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    // The trace takes the full file name of the module and adds the generation, so a module called
    // prog would log to prog.1.log. The run log has a fixed name whatever the program is called.
    EXPECT_EQ(TraceFilePath(), path(QFileInfo(module).fileName() + QLatin1String(".1.log")));
    EXPECT_EQ(RunLogFilePath(), path(QStringLiteral("burnlogtest.1.log")));
}

TEST_F(TraceTest, TracePointWritesLocationAndMessageWithTheEarlierErrorCode)
{
    int line = 0;
    // Set before the trace so that the value can be found in two places: as 0000002a at the end of
    // the location line, and still as the last error once the trace has returned.
    quib::platform::setLastSystemError(0x2a);
    traceFromNamedFunction(line);
    // The error code survives the trace for the caller too.
    EXPECT_EQ(quib::platform::lastSystemError(), 0x2au);
    // This variant takes the function name as text instead of deriving it from the enclosing
    // function. The empty message shows that a message line is written even when there is nothing
    // to say.
    QUIB_TRACE_IN("DevMonotor::on_tpError", "%s", "");

    const QStringList lines = traceLines(TraceFilePath());
    // Each of the two trace points writes a location line and a message line, and the final line
    // feed adds one empty element: 2 * 2 + 1 = 5.
    ASSERT_EQ(lines.size(), 5) << lines.join(QLatin1Char('|')).toStdString();
    const QRegularExpression location(QStringLiteral(
        "^test_trace\\.cpp\\((\\d+)\\): in (\\S+) : \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d ([0-9a-f]{8})$"));
    const auto first = location.match(lines[0]);
    ASSERT_TRUE(first.hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(first.captured(1).toInt(), line);
    EXPECT_EQ(first.captured(2), QStringLiteral("traceFromNamedFunction"));
    EXPECT_EQ(first.captured(3), QStringLiteral("0000002a"));
    EXPECT_EQ(lines[1], QStringLiteral("value:42"));
    const auto second = location.match(lines[2]);
    ASSERT_TRUE(second.hasMatch()) << lines[2].toStdString();
    EXPECT_EQ(second.captured(2), QStringLiteral("DevMonotor::on_tpError"));
    EXPECT_EQ(lines[3], QString());  // empty message, empty line
    EXPECT_EQ(lines[4], QString());  // after the final line feed
}

TEST(TraceNames, QualifiedNameOfCompilerSignatures)
{
    // The signatures cover the spellings of different compilers: {anonymous} from GCC, (anonymous
    // namespace) from Clang, and __cdecl from MSVC. The helper row matters most for parsing, since
    // its first parenthesis does not open the parameter list. A bare name such as add_crc has to
    // come back unchanged.
    const struct {
        const char* signature;
        const char* name;
    } cases[] = {
        { "static int ImBurnerInfo::isSameDVDDevice(QString, QString)", "ImBurnerInfo::isSameDVDDevice" },
        { "QVector<QString> ImBurnerInfo::GetShowSpeedList(int, QVector<BurnDiscSpeed>&, int)",
          "ImBurnerInfo::GetShowSpeedList" },
        { "void {anonymous}::f()", "f" },
        { "void (anonymous namespace)::helper(int)", "helper" },
        { "int __cdecl ImisoDataSource::Seek(int,int)", "ImisoDataSource::Seek" },
        { "add_crc", "add_crc" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signature);
        EXPECT_EQ(QualifiedFunctionName(c.signature), QString::fromLatin1(c.name));
    }
}

TEST_F(TraceTest, LongMessageIsCutAt1023Bytes)
{
    const QByteArray longText(5000, 'x');
    WriteTrace("%s", longText.constData());
    const QByteArray content = readFile(TraceFilePath());
    // The limit applies to the message alone: the line feed comes on top, so the file holds 1024
    // bytes. WriteTrace adds no location line of its own, which the size arithmetic of the
    // rotation tests depends on.
    EXPECT_EQ(content, QByteArray(1023, 'x') + '\n');
}

TEST_F(TraceTest, TraceRotatesAt8192BytesIntoTheSecondGeneration)
{
    const QString first = TraceFilePath();
    // The path ends in "1.log", which is five characters, so cutting five and adding "2.log" gives
    // the name of the second generation.
    const QString second = first.left(first.size() - 5) + QLatin1String("2.log");
    // An older second generation is put in place so that the rotation has to replace it, not
    // merely rename into a free name.
    writeFile(second, "old second generation\n");
    const QByteArray line(99, 'a');  // 100 bytes with the line feed
    for (int i = 0; i < 81; ++i)
        WriteTrace("%s", line.constData());
    // 81 lines of 100 bytes make 8100, still under 8192, so nothing has moved yet.
    EXPECT_EQ(QFileInfo(first).size(), 8100);
    WriteTrace("%s", line.constData());  // 8200 >= 8192: rotates
    // The size is checked after the line is written, so the line that crosses the limit goes along
    // into the second generation. The first generation then does not exist until the next write
    // creates it.
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_EQ(QFileInfo(second).size(), 8200);
    WriteTrace("fresh");
    EXPECT_EQ(readFile(first), QByteArray("fresh\n"));
    EXPECT_EQ(QFileInfo(second).size(), 8200);
}

TEST_F(TraceTest, ASecondGenerationThatCannotBeReplacedStillBoundsTheTrace)
{
    const QString first = TraceFilePath();
    const QString second = first.left(first.size() - 5) + QLatin1String("2.log");
    ASSERT_TRUE(QDir().mkdir(second));
    // The file inside keeps the folder from being empty, so neither a rename over it nor a plain
    // folder removal can clear the name.
    ASSERT_TRUE(writeFile(second + QStringLiteral("/kept"), "x"));
    const QByteArray line(99, 'a');
    // 200 lines of 100 bytes are 20000 bytes, more than twice the limit, so the first file can
    // stay below it only if old content is given up although the rename fails.
    for (int i = 0; i < 200; ++i)
        WriteTrace("%s", line.constData());
    EXPECT_LT(QFileInfo(first).size(), kTraceRotateBytes);
    EXPECT_TRUE(QFileInfo(second + QStringLiteral("/kept")).isFile());
}

TEST_F(TraceTest, RunLogLinesCarryMillisecondTimeAndRotateAt102400Bytes)
{
    BurnCDRUtils::LogLine(QStringLiteral("stop burn ***"));
    const QString first = RunLogFilePath();
    const QString line = QString::fromLocal8Bit(readFile(first));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(
                    "^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3} : stop burn \\*\\*\\*\\n$"))
                    .match(line)
                    .hasMatch())
        << line.toStdString();

    const QString text(1000, QLatin1Char('r'));
    // The first line above has created the file, and the loop ends when rotation takes it away.
    // That line has 40 bytes and each of these has 1027 (23 for the time, 3 for the separator,
    // 1000 of text, 1 line feed), so the hundredth brings the file to 102740 bytes.
    while (QFileInfo::exists(first))
        BurnCDRUtils::LogLine(text);
    const QString second = path(QStringLiteral("burnlogtest.2.log"));
    EXPECT_GE(QFileInfo(second).size(), 102400);
    // The overshoot is less than one line, and 1100 leaves room for the 1027 bytes of a line
    // written here.
    EXPECT_LT(QFileInfo(second).size(), 102400 + 1100);
}

TEST_F(TraceTest, LogFilesAreOwnerOnlyAndNeverFollowALink)
{
    WriteTrace("private");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(TraceFilePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link planted under the run log's name must not redirect the line.
    const QString victim = path(QStringLiteral("victim"));
    writeFile(victim, "untouched");
    ASSERT_TRUE(QFile::link(victim, RunLogFilePath()));
    BurnCDRUtils::LogLine(QStringLiteral("redirected?"));
    EXPECT_EQ(readFile(victim), QByteArray("untouched"));
}

TEST_F(TraceTest, ANameTakenByAnythingElseNeitherHangsNorSilencesTheLogs)
{
    // What another local user can plant at the logs' names in a shared temporary folder.
    const bool root = ::geteuid() == 0;
    // Each row puts an obstacle at a log's name; plant returns false if that could not be done,
    // which ends the test instead of letting it pass without the obstacle. Only the link row uses
    // victim.
    const struct {
        const char* name;
        std::function<bool(const QString& at, const QString& victim)> plant;
        bool needsRoot;
    } rows[] = {
        {"named pipe", [](const QString& at, const QString&) {
             return ::mkfifo(QFile::encodeName(at).constData(), 0666) == 0;
         }, false},
        {"link to another file", [](const QString& at, const QString& victim) {
             return QFile::link(victim, at);
         }, false},
        {"folder", [](const QString& at, const QString&) { return QDir().mkdir(at); }, false},
        {"another user's file", [](const QString& at, const QString&) {
             return writeFile(at, "theirs\n")
                    && ::chown(QFile::encodeName(at).constData(), 65534, 65534) == 0
                    && ::chmod(QFile::encodeName(at).constData(), 0666) == 0;
         }, true},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && !root)
            continue;  // only root can give a file to another user
        // A new folder for each row keeps the fallback files of earlier rows out of the way;
        // otherwise the count of notices and the expected endings below would mix several rows.
        const QString dir = path(QStringLiteral("case%1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(dir));
        const ScopedTempPath temp(dir);
        const QString victim = path(QStringLiteral("victim%1").arg(n));
        ASSERT_TRUE(writeFile(victim, "untouched"));
        const QString trace = TraceFilePath();
        const QString runLog = RunLogFilePath();
        for (const QString& name : {trace, runLog})
            ASSERT_TRUE(row.plant(name, victim)) << name.toStdString();
        const QFileInfo before(trace);

        // A pipe without a reader would block a plain open for good: bounded here.
        BoundedThread writer([] {
            WriteTrace("first line");
            WriteTrace("second line");
            BurnCDRUtils::LogLine(QStringLiteral("run log line"));
        });
        writer.join(20000, "writing the logs");

        for (const QString& name : {trace, runLog}) {
            SCOPED_TRACE(name.toStdString());
            const QFileInfo planted(name);
            // exists() follows links and is false for one whose target is gone, so the second test
            // is needed to recognise a planted link by itself.
            EXPECT_TRUE(planted.exists() || planted.isSymLink());
            // Only the row with another user's file gets here. Reading is limited to regular files
            // because opening the planted pipe could block the test, and isFile() alone would also
            // accept the link to victim.
            if (planted.isFile() && !planted.isSymLink()) {
                EXPECT_EQ(readFile(name), QByteArray("theirs\n"));
            }
            const QByteArray fallback = readFile(LogFallbackPath(name));
            const QList<QByteArray> lines = fallback.split('\n');
            ASSERT_GE(lines.size(), 2) << fallback.constData();
            // The first line says where the log went, and why.
            EXPECT_TRUE(lines[0].contains(QFile::encodeName(QFileInfo(name).fileName())))
                << lines[0].constData();
            EXPECT_TRUE(lines[0].contains(QFile::encodeName(QFileInfo(LogFallbackPath(name)).fileName())));
        }
        EXPECT_EQ(before.isSymLink(), QFileInfo(trace).isSymLink());
        EXPECT_EQ(readFile(victim), QByteArray("untouched"));
        // Both trace lines must have arrived in the fallback file in order, after the notice, with
        // nothing between or behind them.
        const QByteArray traceLines = readFile(LogFallbackPath(trace));
        EXPECT_TRUE(traceLines.endsWith("first line\nsecond line\n")) << traceLines.constData();
        EXPECT_EQ(traceLines.count("is taken"), 1);  // said once, not at every line
        EXPECT_TRUE(readFile(LogFallbackPath(runLog)).endsWith(" : run log line\n"));
        struct stat st {};
        // lstat looks at the fallback name itself, so a link standing there would not pass for a
        // private file.
        ASSERT_EQ(::lstat(QFile::encodeName(LogFallbackPath(trace)).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // The user id goes before the generation number, so user 1000 gets /t/name-1000.1.log and
    // different users do not share a fallback file.
    EXPECT_EQ(LogFallbackPath(QStringLiteral("/t/name.1.log")),
              QStringLiteral("/t/name-%1.1.log").arg(::geteuid()));
}

TEST_F(TraceTest, ConcurrentWritersNeverInterleaveLines)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t] {
            // Thread t writes a line of 40 + t copies of one letter, so thread 2 writes 42 times
            // 'c'. The first letter alone then tells how the whole line must look, and any mixing
            // shows up as a wrong letter or length.
            const QByteArray body(40 + t, char('a' + t));
            for (int i = 0; i < 300; ++i) {
                WriteTrace("%s", body.constData());
                BurnCDRUtils::LogLine(QString::fromLatin1(body));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    const QString trace1 = TraceFilePath();
    const QString trace2 = trace1.left(trace1.size() - 5) + QLatin1String("2.log");
    // The trace gets 78300 bytes in all, so it rotates nine times and at least 4167 bytes remain
    // in the first generation. The run log gets 125100 bytes and rotates once. That is why none of
    // these three files may be empty.
    for (const QString& file : { trace1, trace2, RunLogFilePath() }) {
        SCOPED_TRACE(file.toStdString());
        const QByteArray content = readFile(file);
        ASSERT_FALSE(content.isEmpty());
        EXPECT_TRUE(content.endsWith('\n'));
        for (QByteArray line : content.split('\n')) {
            if (line.isEmpty())
                continue;
            // Run log lines carry the time in front of " : ", while lines from WriteTrace have no
            // such separator and are compared whole.
            const int colon = line.lastIndexOf(" : ");
            if (colon >= 0)
                line = line.mid(colon + 3);
            // Must come before line.at(0): a fragment shorter than the shortest body, 40 letters,
            // is already proof of a torn line.
            ASSERT_GE(line.size(), 40);
            const int t = line.at(0) - 'a';
            EXPECT_EQ(line, QByteArray(40 + t, char('a' + t)));
        }
    }
    EXPECT_LT(QFileInfo(trace1).size(), kTraceRotateBytes);
}

TEST_F(TraceTest, MissingTemporaryDirectoryDropsLinesSilently)
{
    // Overrides the redirection from SetUp until the end of the test. Qt returns the canonical
    // path of the temporary directory, which is empty when the directory does not exist.
    ScopedTempPath missing(path(QStringLiteral("does-not-exist")));
    EXPECT_TRUE(QDir::tempPath().isEmpty());
    // Both writers report success although nothing is stored, so callers do not see a missing
    // directory as an error.
    EXPECT_TRUE(WriteTrace("dropped"));
    EXPECT_TRUE(BurnCDRUtils::LogLine(QStringLiteral("dropped")));
    EXPECT_TRUE(QDir(path()).entryList(QDir::Files).isEmpty());
}

// test.ini lives beside the application: each case runs logprobe from a folder of its own.
class TestIniTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        m_app.reset(new AppDir(path(QStringLiteral("app"))));
        ASSERT_TRUE(m_app->add(QStringLiteral("logprobe")));
        // The folder must exist before the probe starts, since log lines are dropped without
        // notice when the temporary directory is missing.
        QDir().mkpath(path(QStringLiteral("tmp")));
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
    }
    // Each call starts a new process, so a test.ini rewritten between two calls is read afresh.
    RunResult probe(const QStringList& args) const
    {
        return m_app->run(QStringLiteral("logprobe"), args, m_env);
    }
    QByteArray runLog() const { return readFile(path(QStringLiteral("tmp/burnlogtest.1.log"))); }

    std::unique_ptr<AppDir> m_app;
    QProcessEnvironment m_env;
};

TEST_F(TestIniTest, RunLogFollowsTheSwitchOfTestIni)
{
    RunResult r = probe({ QStringLiteral("log"), QStringLiteral("no ini") });
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_TRUE(runLog().isEmpty());

    writeFile(m_app->filePath(QStringLiteral("test.ini")), "[global]\nlog=1\n");
    r = probe({ QStringLiteral("log"), QStringLiteral("first"), QStringLiteral("second") });
    ASSERT_EQ(r.exitCode, 0);
    const QList<QByteArray> lines = runLog().split('\n');
    // Two lines and the empty element after the last line feed make three. The same count after
    // log=0 shows that the later run appended nothing.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(" : first"));
    EXPECT_TRUE(lines[1].endsWith(" : second"));

    writeFile(m_app->filePath(QStringLiteral("test.ini")), "[global]\nlog=0\n");
    probe({ QStringLiteral("log"), QStringLiteral("off again") });
    EXPECT_EQ(runLog().split('\n').size(), 3);
}

TEST_F(TestIniTest, ValuesAndDefaults)
{
    writeFile(m_app->filePath(QStringLiteral("test.ini")),
              "[del]\nmkisodirfile=0\naudiocdtext=7\n[Global]\nlog=1\n");
    // Each row asks for one key with a default. The default differs from the stored value where a
    // key is found, so the answer shows which of the two was used: audiocdtext gives 7, not 1,
    // while global/log gives 0 because only [Global] is in the file.
    const struct {
        const char* group;
        const char* key;
        const char* def;
        const char* expected;
    } cases[] = {
        { "del", "mkisodirfile", "1", "0" },
        { "del", "audiocdtext", "1", "7" },
        { "del", "bsisoxml", "1", "1" },  // missing key
        { "global", "log", "0", "0" },    // groups are case-sensitive on Linux
        { "nogroup", "x", "5", "5" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const RunResult r = probe({ QStringLiteral("ini"), QLatin1String(c.group),
                                    QLatin1String(c.key), QLatin1String(c.def) });
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_EQ(r.out.trimmed(), QByteArray(c.expected));
    }
}
