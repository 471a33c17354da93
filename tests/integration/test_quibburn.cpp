// The example application as its users run it: command-line checks, the help, what a failed
// job says, and Ctrl-C or SIGTERM while a job runs, on virtual drives of the test's folder.

#include "helpers/testsupport.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QThread>
#include <QtCore/QVector>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using quibtest::RunResult;

class QuibburnTest : public quibtest::TempDirTest
{
protected:
    QString program() const { return quibtest::binDir() + QStringLiteral("/quibburn"); }

    // One drive V with `media` in `state`, its content file filled with 1 MiB.
    void writeDrive(const QString& media, const QString& state, const QString& extra = QString())
    {
        ASSERT_TRUE(quibtest::writeFile(path(QStringLiteral("v.bin")), QByteArray(1 << 20, 'v')));
        ASSERT_TRUE(quibtest::writeFile(
            path(QStringLiteral("drives.ini")),
            QStringLiteral("[V]\nproduct=TEST WRITER\naddress=1,0,0\nmedia=%1\nstate=%2\n"
                           "content=v.bin\n%3")
                .arg(media, state, extra)
                .toUtf8()));
    }

    QString driveValue(const QString& key) const
    {
        const QStringList lines =
            QString::fromUtf8(quibtest::readFile(path(QStringLiteral("drives.ini"))))
                .split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            if (line.startsWith(key + QLatin1Char('=')))
                return line.mid(key.size() + 1).trimmed();
        }
        return QString();
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUIB_VIRTUAL_DRIVES"), path(QStringLiteral("drives.ini")));
        env.insert(QStringLiteral("TMPDIR"), path());
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        return env;
    }

    RunResult run(const QStringList& arguments)
    {
        return quibtest::runProgram(program(), arguments, environment(), 60000);
    }
};

TEST_F(QuibburnTest, BadOptionsGiveOneLineAndStatus2)
{
    writeDrive(QStringLiteral("CD-R"), QStringLiteral("blank"));
    struct Case {
        QStringList arguments;
        const char* said;
    };
    const Case cases[] = {
        {{"burn", "V", "x.iso", "--speed", "abc"}, "--speed 'abc'"},
        {{"burn", "V", "x.iso", "--speed", "-3"}, "--speed '-3'"},
        {{"make-iso", "o.iso", "folder", "--iso-level", "7"}, "--iso-level '7'"},
        {{"cdtext", "o.dat", "--track", "Title|Band|US-RC1-76"}, "ISRC 'US-RC1-76'"},
        {{"cdtext", "o.dat", "--upc", "12345", "--track", "Title"}, "UPC/EAN '12345'"},
        {{"audio", "V", "a.wav", "--isrc", "abc"}, "ISRC 'abc'"},
        {{"erase-job", "V", "W"}, "erase-job takes LETTER"},
        {{"burn", "V", "x.iso", "--fast"}, "unknown option --fast"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const RunResult result = run(c.arguments);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.out.isEmpty()) << result.out.constData();
        EXPECT_EQ(result.err.count('\n'), 1) << result.err.constData();
        EXPECT_TRUE(result.err.contains(c.said)) << result.err.constData();
    }
    EXPECT_EQ(driveValue(QStringLiteral("state")), QStringLiteral("blank"));
}

TEST_F(QuibburnTest, HelpListsEveryCommandOnStandardOutput)
{
    const RunResult help = run({QStringLiteral("--help")});
    ASSERT_TRUE(help.finished);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.err.isEmpty()) << help.err.constData();
    for (const char* command : {"disc-types", "cdtext", "image-info", "drives", "disc", "eject",
                                "erase", "monitor", "burn", "convert", "audio", "check",
                                "erase-job", "make-iso", "burn-folder", "burn-project",
                                "make-bd-iso", "burn-bd"}) {
        SCOPED_TRACE(command);
        // The command at the start of a line and its description on the same or next line.
        const QByteArray start = QByteArray("\n  ") + command + ' ';
        const int at = help.out.indexOf(start);
        ASSERT_GE(at, 0);
        const QByteArray entry = help.out.mid(at + 1, 200);
        EXPECT_TRUE(entry.contains("   ")) << entry.constData();
    }

    const RunResult unknown = run({QStringLiteral("frobnicate")});
    ASSERT_TRUE(unknown.finished);
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.err.startsWith("quibburn: unknown command 'frobnicate'\n"))
        << unknown.err.constData();
}

TEST_F(QuibburnTest, FailuresSayWhatWentWrong)
{
    ASSERT_TRUE(quibtest::writeFile(path(QStringLiteral("image.iso")), QByteArray(64 * 2048, 'i')));
    ASSERT_TRUE(quibtest::writeFile(path(QStringLiteral("cut.nrg")), QByteArray(4096, 'n')));
    ASSERT_TRUE(quibtest::writeFile(path(QStringLiteral("list.txt")), "no equals sign\n"));
    struct Case {
        const char* name;
        QStringList arguments;
        const char* said;     // on standard error
    };
    const QString image = path(QStringLiteral("image.iso"));
    const QString cut = path(QStringLiteral("cut.nrg"));
    const Case cases[] = {
        {"no such drive", {"burn", "Z", image, "--yes"}, "no burner Z"},
        {"no such file", {"burn", "V", path(QStringLiteral("none.iso")), "--yes"}, "none.iso: no such file"},
        {"unknown format", {"burn", "V", path(QStringLiteral("list.txt")), "--yes"}, "unknown image format"},
        {"damaged image", {"convert", path(QStringLiteral("out.iso")), cut}, "NRG"},
        {"damaged image info", {"image-info", cut}, "NRG"},
        {"output is the input", {"convert", image, image}, "the output is the image itself"},
        {"too small", {"burn", "V", image, "--yes"}, "bytes free, 131072 bytes needed"},
        {"the image tool's reason", {"make-iso", path(QStringLiteral("p.iso")), path(QStringLiteral("list.txt"))},
         "line 1: no '='"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A CD-R of 60 sectors: too small for the image.
        writeDrive(QStringLiteral("CD-R"), QStringLiteral("blank"), QStringLiteral("capacity=60\n"));
        const RunResult result = run(c.arguments);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.err.contains(c.said)) << result.err.constData();
        EXPECT_FALSE(result.err.contains("unknown drive or file")) << result.err.constData();
        EXPECT_FALSE(result.out.contains("#####")) << result.out.constData();
    }
    EXPECT_EQ(quibtest::readFile(image), QByteArray(64 * 2048, 'i'));
}

TEST_F(QuibburnTest, AMissingBurningToolIsNamedWithThePlacesLookedIn)
{
    // The example program alone in a folder: no tool beside it, none in an installed folder.
    writeDrive(QStringLiteral("CD-R"), QStringLiteral("blank"));
    quibtest::AppDir app(path(QStringLiteral("app")));
    ASSERT_TRUE(app.add(QStringLiteral("quibburn")));
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("drives")},
          QStringList{QStringLiteral("burn"), QStringLiteral("V"), path(QStringLiteral("v.bin"))}}) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const RunResult result = app.run(QStringLiteral("quibburn"), arguments, environment());
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.err.contains("the burning tool was not found (looked in "
                                        + QFile::encodeName(QDir::cleanPath(path(QStringLiteral("app"))))))
            << result.err.constData();
    }
}

TEST_F(QuibburnTest, CheckNeverErasesTheDisc)
{
    writeDrive(QStringLiteral("DVD+RW"), QStringLiteral("complete"));
    const RunResult result = run({QStringLiteral("check"), QStringLiteral("V"), QStringLiteral("1000"),
                                  QStringLiteral("--yes")});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.out.contains("a check never erases")) << result.out.constData();
    EXPECT_FALSE(result.out.contains("erasing")) << result.out.constData();
    EXPECT_EQ(driveValue(QStringLiteral("state")), QStringLiteral("complete"));
    EXPECT_EQ(quibtest::readFile(path(QStringLiteral("v.bin"))), QByteArray(1 << 20, 'v'));
}

// A job stopped by a signal sent to its whole process group, as a terminal's Ctrl-C is (or a
// service manager's SIGTERM): the tools of the job are hit too unless the application keeps
// the signal from them. Standard input is not a terminal.
TEST_F(QuibburnTest, CtrlCAndSigtermStopTheJobAndLeaveNoTool)
{
    ASSERT_TRUE(quibtest::writeFile(path(QStringLiteral("image.iso")), QByteArray(8 << 20, 'i')));
    const QByteArray programPath = QFile::encodeName(program());
    const QByteArray imagePath = QFile::encodeName(path(QStringLiteral("image.iso")));
    const QByteArray outPath = QFile::encodeName(path(QStringLiteral("out.txt")));
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        // Paced: the 8 MiB burn takes 4 s.
        writeDrive(QStringLiteral("DVD+R"), QStringLiteral("blank"), QStringLiteral("rate=2000\n"));
        QVector<QByteArray> variables;
        for (const QString& variable : environment().toStringList())
            variables << variable.toLocal8Bit();
        QVector<char*> envp;
        for (QByteArray& variable : variables)
            envp << variable.data();
        envp << nullptr;
        char* const argv[] = {const_cast<char*>(programPath.constData()), const_cast<char*>("burn"),
                              const_cast<char*>("V"), const_cast<char*>(imagePath.constData()),
                              const_cast<char*>("--yes"), nullptr};
        QFile::remove(path(QStringLiteral("out.txt")));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A process group of its own, as a shell gives a foreground job.
            ::setpgid(0, 0);
            const int input = ::open("/dev/null", O_RDONLY);
            const int output = ::open(outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(input, STDIN_FILENO);
            ::dup2(output, STDOUT_FILENO);
            ::dup2(output, STDERR_FILENO);
            ::execve(programPath.constData(), argv, envp.data());
            ::_exit(127);
        }
        ::setpgid(child, child);
        QElapsedTimer waited;
        waited.start();
        while (!quibtest::readFile(path(QStringLiteral("out.txt"))).contains("MB written")
               && waited.elapsed() < 20000)
            QThread::msleep(20);
        EXPECT_TRUE(quibtest::readFile(path(QStringLiteral("out.txt"))).contains("MB written"));
        ::kill(-child, signal);
        int status = 0;
        pid_t ended = 0;
        waited.restart();
        while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && waited.elapsed() < 20000)
            QThread::msleep(20);
        if (ended == 0) {
            ::kill(-child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << "the application did not end";
        }
        const QByteArray out = quibtest::readFile(path(QStringLiteral("out.txt")));
        ASSERT_TRUE(WIFEXITED(status)) << out.constData();
        EXPECT_EQ(WEXITSTATUS(status), signal == SIGINT ? 130 : 143) << out.constData();
        EXPECT_TRUE(out.contains("stopped")) << out.constData();
        // Nothing of the group is left: the burning tool ended with the job.
        EXPECT_TRUE(::kill(-child, 0) != 0 && errno == ESRCH);
        ::kill(-child, SIGKILL);
    }
}

} // namespace
