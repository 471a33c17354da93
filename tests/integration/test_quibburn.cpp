// The example application as its users run it: command-line checks, the help, what a failed
// job says, and Ctrl-C or SIGTERM while a job runs, on virtual drives of the test's folder.

#include "helpers/testsupport.h"
#include "morvane/imagewriters.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QThread>
#include <QtCore/QtEndian>
#include <QtCore/QVector>

#include <cerrno>
#include <cstring>
#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using quibtest::RunResult;

// Fixture of the tests below. writeDrive() describes a virtual drive in drives.ini, environment()
// points the program at that file, run() starts the program and collects its exit code and both
// output streams, and driveValue() reads back what the program left in drives.ini. A test
// therefore judges a command by its status, its words and the state of the drive afterwards.
class QuibburnTest : public quibtest::TempDirTest
{
protected:
    QString program() const { return quibtest::binDir() + QStringLiteral("/quibburn"); }

    // One drive V with `media` in `state`, its content file filled with 1 MiB.
    void writeDrive(const QString& media, const QString& state, const QString& extra = QString())
    {
        // Each call rewrites both files, so a test that loops over cases starts every case with
        // the same content and state. The ASSERT macros return from the function they stand in: a
        // failure here ends this helper, not the test that called it.
        ASSERT_TRUE(quibtest::writeFile(path(QStringLiteral("v.bin")), QByteArray(1 << 20, 'v')));
        // `extra` goes in as it stands after the last key, so each line in it has to bring its own
        // newline, as in "capacity=60\n".
        ASSERT_TRUE(quibtest::writeFile(
            path(QStringLiteral("drives.ini")),
            QStringLiteral("[V]\nproduct=TEST WRITER\naddress=1,0,0\nmedia=%1\nstate=%2\n"
                           "content=v.bin\n%3")
                .arg(media, state, extra)
                .toUtf8()));
    }

    // Value of the first line of drives.ini that starts with `key` and an equals sign, or a null
    // string if there is none. Sections are not looked at, so this suits the one-drive files of
    // writeDrive(); with two drives it would answer for the first that has the key. The file is
    // read anew on each call, to see what the program changed.
    QString driveValue(const QString& key) const
    {
        const QStringList lines =
            QString::fromUtf8(quibtest::readFile(path(QStringLiteral("drives.ini"))))
                .split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            // The equals sign is part of the match, so a longer key that merely begins with `key`
            // is passed over.
            if (line.startsWith(key + QLatin1Char('=')))
                return line.mid(key.size() + 1).trimmed();
        }
        return QString();
    }

    QProcessEnvironment environment() const
    {
        // Starts from the environment of the test run, so that PATH, library paths and the like
        // still reach the program.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUIB_VIRTUAL_DRIVES"), path(QStringLiteral("drives.ini")));
        env.insert(QStringLiteral("TMPDIR"), path());
        // Logging rules set in a developer's shell could make Qt print messages on standard error,
        // where the tests expect one line or nothing at all.
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        return env;
    }

    // The tests look at `finished` before the exit code, because a program that did not end has no
    // exit code worth comparing.
    RunResult run(const QStringList& arguments)
    {
        return quibtest::runProgram(program(), arguments, environment(), 60000);
    }
};

TEST_F(QuibburnTest, BadOptionsGiveOneLineAndStatus2)
{
    // Drive V exists and is blank, so a refusal below can only be due to the arguments.
    writeDrive(QStringLiteral("CD-R"), QStringLiteral("blank"));
    struct Case {
        QStringList arguments;
        const char* said;
    };
    // "-3" follows --speed and must be quoted as its value, not taken for another option. The
    // third field of a --track text is its ISRC: without the hyphens US-RC1-76 has 7 characters
    // where an ISRC has 12. The file x.iso does not exist, yet status 2 is expected and not the 1
    // of a missing file, so the arguments have to be checked before any file is opened.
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
        // Exactly one newline: the message stands alone, without the help text after it.
        EXPECT_EQ(result.err.count('\n'), 1) << result.err.constData();
        EXPECT_TRUE(result.err.contains(c.said)) << result.err.constData();
    }
    // After all the cases the drive is still blank, so no refused command wrote to it.
    EXPECT_EQ(driveValue(QStringLiteral("state")), QStringLiteral("blank"));
}

TEST_F(QuibburnTest, HelpListsEveryCommandOnStandardOutput)
{
    const RunResult help = run({QStringLiteral("--help")});
    ASSERT_TRUE(help.finished);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.err.isEmpty()) << help.err.constData();
    // A command added to the program has to be added here by hand; the test does not notice one
    // that is absent from this list.
    for (const char* command : {"disc-types", "cdtext", "image-info", "drives", "disc", "eject",
                                "erase", "monitor", "burn", "convert", "audio", "check",
                                "erase-job", "make-iso", "burn-folder", "burn-project",
                                "make-bd-iso", "burn-bd", "read", "copy"}) {
        SCOPED_TRACE(command);
        // The command at the start of a line and its description on the same or next line.
        const QByteArray start = QByteArray("\n  ") + command + ' ';
        // The space that ends `start` keeps "disc" from matching the entry of "disc-types", and
        // "burn" that of "burn-folder". The newline at its front rules out a command that is only
        // mentioned inside a description.
        const int at = help.out.indexOf(start);
        ASSERT_GE(at, 0);
        // Skips the newline and takes the next 200 bytes. An entry is indented by two spaces, so
        // three in a row can only come from the gap before the description or from the deeper
        // indent of a description on the next line.
        const QByteArray entry = help.out.mid(at + 1, 200);
        EXPECT_TRUE(entry.contains("   ")) << entry.constData();
    }

    // A mistyped command is a usage error with status 2, like a bad option. Only the start of
    // standard error is compared, so more text may follow the first line.
    const RunResult unknown = run({QStringLiteral("frobnicate")});
    ASSERT_TRUE(unknown.finished);
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.err.startsWith("quibburn: unknown command 'frobnicate'\n"))
        << unknown.err.constData();
}

// These commands are well formed and fail in their work, so they end with status 1, where the
// usage errors above end with 2.
TEST_F(QuibburnTest, FailuresSayWhatWentWrong)
{
    // 64 sectors of 2048 bytes make the 131072 bytes that the "too small" case expects in the
    // message; its disc has 60 sectors, or 122880 bytes.
    ASSERT_TRUE(quibtest::writeFile(path(QStringLiteral("image.iso")), QByteArray(64 * 2048, 'i')));
    // 4096 equal bytes hold no NRG structure. The expected "NRG" is in capitals, so the file name
    // cut.nrg in a message does not satisfy the check by itself.
    ASSERT_TRUE(quibtest::writeFile(path(QStringLiteral("cut.nrg")), QByteArray(4096, 'n')));
    // Used by two cases: as an image it has no known format, and as the input of make-iso its
    // first line lacks an equals sign.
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
        // A sparse file: no data is read before the refusal.
        {"a file over 4 GiB at level 1", {"make-iso", path(QStringLiteral("big.iso")), path(QStringLiteral("big"))},
         "big/huge.bin': file of 4294967296 bytes (4 GiB or more), which ISO 9660 level 1 cannot hold; level 3 holds it"},
    };
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("big"))));
    {
        // ISO 9660 keeps the length of a file section in 32 bits, so the largest is 4294967295
        // bytes and this file is one byte over. The cast to qint64 comes before the shift because
        // 4 << 30 does not fit an int.
        QFile huge(path(QStringLiteral("big/huge.bin")));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.resize(qint64(4) << 30));
    }
    // The drive is written again for each case, so none depends on what the one before did to it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A CD-R of 60 sectors: too small for the image.
        writeDrive(QStringLiteral("CD-R"), QStringLiteral("blank"), QStringLiteral("capacity=60\n"));
        const RunResult result = run(c.arguments);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.err.contains(c.said)) << result.err.constData();
        // The message has to give the particular reason; this general one would leave the user
        // guessing.
        EXPECT_FALSE(result.err.contains("unknown drive or file")) << result.err.constData();
        EXPECT_FALSE(result.out.contains("#####")) << result.out.constData();
    }
    // Converting an image onto itself must be refused before the output is opened for writing,
    // since opening it would already have emptied the image.
    EXPECT_EQ(quibtest::readFile(image), QByteArray(64 * 2048, 'i'));
}

TEST_F(QuibburnTest, MakeIsoStoresLinksOrFollowsThem)
{
    const QString folder = path(QStringLiteral("src"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(quibtest::writeFile(QDir(folder).filePath(QStringLiteral("a.txt")), "data\n"));
    // The target of a link is stored as written and is relative to the link's own folder: "l"
    // leads to src/a.txt, while "d" leads to a name that does not exist.
    ASSERT_TRUE(QFile::link(QStringLiteral("a.txt"), QDir(folder).filePath(QStringLiteral("l"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("nowhere"), QDir(folder).filePath(QStringLiteral("d"))));
    // Lists the image with xorriso itself, so the check does not rely on the program under test.
    // It needs /usr/bin/xorriso on the machine. A link is printed as '/name' -> 'target', any
    // other entry without the arrow.
    auto listing = [](const QString& image) {
        return quibtest::runProgram(QStringLiteral("/usr/bin/xorriso"),
                                    {QStringLiteral("-indev"), image, QStringLiteral("-find"), QStringLiteral("/"),
                                     QStringLiteral("-exec"), QStringLiteral("lsdl")})
            .out;
    };

    const QString kept = path(QStringLiteral("kept.iso"));
    const RunResult plain = run({QStringLiteral("make-iso"), kept, folder});
    ASSERT_EQ(plain.exitCode, 0) << plain.err.constData();
    // Without the option both links are stored as links, and the dangling one is no error because
    // its target is not looked up.
    EXPECT_TRUE(listing(kept).contains("'/l' -> 'a.txt'")) << listing(kept).constData();
    EXPECT_TRUE(listing(kept).contains("'/d' -> 'nowhere'"));

    const QString followed = path(QStringLiteral("followed.iso"));
    const RunResult follow = run({QStringLiteral("make-iso"), followed, folder, QStringLiteral("--follow-links")});
    ASSERT_EQ(follow.exitCode, 0) << follow.err.constData();
    // The link that cannot be followed is named; the other one became the file.
    EXPECT_TRUE(follow.out.contains("note: warning: '" + QFile::encodeName(folder) + "/d': symbolic link that cannot be followed"))
        << follow.out.constData();
    // A dangling link has nothing to be replaced with, so it stays a link, and the command still
    // succeeds with a warning.
    EXPECT_TRUE(listing(followed).contains("'/d' -> 'nowhere'"));
    // This check and the next belong together: the missing arrow alone would also be true of an
    // image that had lost "l" altogether.
    EXPECT_FALSE(listing(followed).contains("'/l' ->")) << listing(followed).constData();
    EXPECT_TRUE(listing(followed).contains("'/l'"));
}

TEST_F(QuibburnTest, AMissingBurningToolIsNamedWithThePlacesLookedIn)
{
    // The example program alone in a folder: no tool beside it, none in an installed folder.
    writeDrive(QStringLiteral("CD-R"), QStringLiteral("blank"));
    // Only quibburn is added to this folder, and it is run from there instead of from the folder
    // of built programs, where it could find its tools.
    quibtest::AppDir app(path(QStringLiteral("app")));
    ASSERT_TRUE(app.add(QStringLiteral("quibburn")));
    // One command that only lists the drives and one that burns. The file v.bin exists, so the
    // burn cannot fail for want of an image.
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("drives")},
          QStringList{QStringLiteral("burn"), QStringLiteral("V"), path(QStringLiteral("v.bin"))}}) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const RunResult result = app.run(QStringLiteral("quibburn"), arguments, environment());
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 1);
        // The folder is compared in its cleaned form, without doubled slashes or dots. The text
        // stops after the first place, so the message may name more of them.
        EXPECT_TRUE(result.err.contains("the burning tool was not found (looked in "
                                        + QFile::encodeName(QDir::cleanPath(path(QStringLiteral("app"))))))
            << result.err.constData();
    }
}

TEST_F(QuibburnTest, CheckNeverErasesTheDisc)
{
    // A rewritable disc with data on it is the case where erasing would be possible, and --yes
    // below would agree to any question. The check must still refuse.
    writeDrive(QStringLiteral("DVD+RW"), QStringLiteral("complete"));
    const RunResult result = run({QStringLiteral("check"), QStringLiteral("V"), QStringLiteral("1000"),
                                  QStringLiteral("--yes")});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.out.contains("a check never erases")) << result.out.constData();
    EXPECT_FALSE(result.out.contains("erasing")) << result.out.constData();
    // The words of the output are not enough: the state and every byte of the content must be as
    // before.
    EXPECT_EQ(driveValue(QStringLiteral("state")), QStringLiteral("complete"));
    EXPECT_EQ(quibtest::readFile(path(QStringLiteral("v.bin"))), QByteArray(1 << 20, 'v'));
}

TEST_F(QuibburnTest, ReadSavesTheDiscAndNamesAnUnreadableSector)
{
    // The content is 1 MiB, so the saved file must have exactly 512 sectors of 2048 bytes, with
    // nothing added at the end.
    writeDrive(QStringLiteral("DVD+R"), QStringLiteral("complete"));
    const QString saved = path(QStringLiteral("saved.iso"));
    RunResult result = run({QStringLiteral("read"), QStringLiteral("V"), saved});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    EXPECT_TRUE(result.out.contains("100%")) << result.out.constData();
    EXPECT_TRUE(result.out.contains("done")) << result.out.constData();
    EXPECT_EQ(quibtest::readFile(saved), QByteArray(1 << 20, 'v'));

    // The fault is given in bytes and the message in sectors: 600000 / 2048 is 292.97, so the byte
    // lies in sector 292, which covers bytes 598016 to 600063.
    writeDrive(QStringLiteral("DVD+R"), QStringLiteral("complete"),
               QStringLiteral("fault=read-error@600000\n"));
    result = run({QStringLiteral("read"), QStringLiteral("V"), saved});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains("the disc could not be read")) << result.err.constData();
    EXPECT_TRUE(result.err.contains("sector 292")) << result.err.constData();
    EXPECT_EQ(driveValue(QStringLiteral("state")), QStringLiteral("complete"));
}

TEST_F(QuibburnTest, VerifyReadsTheBurnBackAndNamesTheSectorThatDiffers)
{
    const QString image = path(QStringLiteral("image.iso"));
    ASSERT_TRUE(quibtest::writeFile(image, QByteArray(600 * 2048, 'i')));
    // The first round has no fault and must verify. The second spoils byte 409600, which is 200 *
    // 2048, the first byte of sector 200; the image has 600 sectors, so the place lies inside the
    // burn.
    for (const char* fault : {"", "fault=corrupt@409600\n"}) {
        SCOPED_TRACE(fault);
        writeDrive(QStringLiteral("DVD+R"), QStringLiteral("blank"),
                   QStringLiteral("writes=DVD+R\n") + QLatin1String(fault));
        const RunResult result =
            run({QStringLiteral("burn"), QStringLiteral("V"), image, QStringLiteral("--verify")});
        ASSERT_TRUE(result.finished);
        EXPECT_TRUE(result.out.contains("verifying")) << result.out.constData();
        if (*fault == '\0') {
            EXPECT_EQ(result.exitCode, 0) << result.err.constData();
            EXPECT_TRUE(result.out.contains("verified")) << result.out.constData();
        } else {
            // Writing succeeded here and only the reading back found the difference, yet the
            // command as a whole must fail.
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_TRUE(result.out.contains("sector 200 of the disc differs"))
                << result.out.constData();
            EXPECT_TRUE(result.err.contains("burn it again")) << result.err.constData();
        }
    }
}

TEST_F(QuibburnTest, CopyWritesTheSourceDiscToTheTargetDisc)
{
    // The copy needs two drives, so drives.ini is written by hand instead of by writeDrive(). S
    // holds a pressed disc and has no `writes` key; W holds a blank one. The file w.bin is not
    // made here: the copy has to fill it.
    ASSERT_TRUE(quibtest::writeFile(path(QStringLiteral("s.bin")), QByteArray(300 * 2048, 's')));
    ASSERT_TRUE(quibtest::writeFile(
        path(QStringLiteral("drives.ini")),
        "[S]\naddress=1,0,0\nmedia=DVD-ROM\ncontent=s.bin\n"
        "[W]\naddress=1,1,0\nwrites=DVD+R\nmedia=DVD+R\nstate=blank\ncontent=w.bin\n"));
    const RunResult result = run({QStringLiteral("copy"), QStringLiteral("S"), QStringLiteral("W")});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    EXPECT_TRUE(result.out.contains("done")) << result.out.constData();
    EXPECT_EQ(quibtest::readFile(path(QStringLiteral("w.bin"))), QByteArray(300 * 2048, 's'));

    // The source is good and only the target is unknown, so this shows that the second letter is
    // looked up too. The arguments are well formed, hence status 1 and not 2.
    const RunResult unknown = run({QStringLiteral("copy"), QStringLiteral("S"), QStringLiteral("Q")});
    ASSERT_TRUE(unknown.finished);
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_TRUE(unknown.err.contains("no burner Q")) << unknown.err.constData();
}

// A job stopped by a signal sent to its whole process group, as a terminal's Ctrl-C is (or a
// service manager's SIGTERM): the tools of the job are hit too unless the application keeps
// the signal from them. Standard input is not a terminal.
TEST_F(QuibburnTest, CtrlCAndSigtermStopTheJobAndLeaveNoTool)
{
    ASSERT_TRUE(quibtest::writeFile(path(QStringLiteral("image.iso")), QByteArray(8 << 20, 'i')));
    // The strings for the child are made before fork(). Between fork() and execve() the child of a
    // process with several threads may only make async-signal-safe calls, and allocating memory is
    // not one of them.
    const QByteArray programPath = QFile::encodeName(program());
    const QByteArray imagePath = QFile::encodeName(path(QStringLiteral("image.iso")));
    const QByteArray outPath = QFile::encodeName(path(QStringLiteral("out.txt")));
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        // Paced: the 8 MiB burn takes 4 s.
        writeDrive(QStringLiteral("DVD+R"), QStringLiteral("blank"), QStringLiteral("rate=2000\n"));
        // Owns the bytes that `envp` points into, so it is filled first and must stay unchanged
        // until execve() has been called.
        QVector<QByteArray> variables;
        for (const QString& variable : environment().toStringList())
            variables << variable.toLocal8Bit();
        QVector<char*> envp;
        for (QByteArray& variable : variables)
            envp << variable.data();
        // execve() finds the end of the list by this null pointer; argv below ends the same way.
        envp << nullptr;
        char* const argv[] = {const_cast<char*>(programPath.constData()), const_cast<char*>("burn"),
                              const_cast<char*>("V"), const_cast<char*>(imagePath.constData()),
                              const_cast<char*>("--yes"), nullptr};
        // Otherwise the second round could find "MB written" in the output of the first, before
        // its own child has emptied the file, and send the signal too early.
        QFile::remove(path(QStringLiteral("out.txt")));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // Standard output and standard error share one file, so the checks below need not know
        // which of them a message went to. If execve() fails, _exit(127) leaves without running
        // the exit handlers copied from the test program, and 127 fails the status check.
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
        // Parent and child both call setpgid(), so the group exists before the signal whichever of
        // them runs first. Waiting for written data puts the signal in the middle of the burn.
        // This is an EXPECT so that after a timeout the child is still signalled and collected.
        EXPECT_TRUE(quibtest::waitUntil(
            [&] { return quibtest::readFile(path(QStringLiteral("out.txt"))).contains("MB written"); },
            20000));
        ::kill(-child, signal);
        int status = 0;
        pid_t ended = 0;
        // With WNOHANG, waitpid() gives 0 while the child runs and its id once it has ended.
        // Collecting it matters for the last check too: an ended child that nobody has waited for
        // still counts as a member of its group.
        quibtest::waitUntil(
            [&] { return (ended = ::waitpid(child, &status, WNOHANG)) != 0; }, 20000);
        // The whole group is killed, so a hanging job leaves no process behind for the next test.
        if (ended == 0) {
            ::kill(-child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << "the application did not end";
        }
        const QByteArray out = quibtest::readFile(path(QStringLiteral("out.txt")));
        // The application has to catch the signal and exit by itself; one killed by the signal
        // would not count as exited.
        ASSERT_TRUE(WIFEXITED(status)) << out.constData();
        // The shell's convention of 128 plus the signal number: SIGINT is 2 and gives 130, SIGTERM
        // is 15 and gives 143.
        EXPECT_EQ(WEXITSTATUS(status), signal == SIGINT ? 130 : 143) << out.constData();
        EXPECT_TRUE(out.contains("stopped")) << out.constData();
        // Nothing of the group is left: the burning tool ended with the job.
        EXPECT_TRUE(::kill(-child, 0) != 0 && errno == ESRCH);
        ::kill(-child, SIGKILL);
    }
}

// User data of `sectors` sectors whose sector 16 is an ISO 9660 primary volume descriptor
// declaring `volumeBlocks` blocks of 2048 bytes.
QByteArray userData(int sectors, int volumeBlocks)
{
    // `sectors` has to be at least 17, or the descriptor in sector 16 would be written past the
    // end.
    QByteArray data(sectors * 2048, '\0');
    // A fixed seed gives the same bytes on every run, and varied bytes make a sector that is lost
    // or out of place show up in a comparison. The multiplication wraps modulo 2^32, which is
    // defined for unsigned numbers; the top byte is used because the low bits of such a generator
    // repeat quickly.
    quint32 seed = 777;
    for (char& c : data) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 24);
    }
    char* pvd = data.data() + 16 * 2048;
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    // ISO 9660 stores these numbers twice, first little-endian and then big-endian. 90 blocks
    // become 5A 00 00 00 at offset 80 and 00 00 00 5A at offset 84; the block size follows in the
    // same way at 128 and 130.
    qToLittleEndian(quint32(volumeBlocks), pvd + 80);
    qToBigEndian(quint32(volumeBlocks), pvd + 84);
    qToLittleEndian(quint16(2048), pvd + 128);
    qToBigEndian(quint16(2048), pvd + 130);
    return data;
}

QByteArray ccdSheet(qint64 leadout)
{
    // Point 0xa2 is the lead-out, so its PLBA tells where the disc ends, and point 0x01 is track 1
    // starting at 0. Control 0x04 marks a data track. The sheet names no data file, which
    // therefore has to be found by the sheet's own base name.
    return QStringLiteral("[CloneCD]\nVersion=3\n[Disc]\nDataTracksScrambled=0\n"
                          "[Entry 0]\nSession=1\nPoint=0xa2\nControl=0x04\nPLBA=%1\n"
                          "[Entry 1]\nSession=1\nPoint=0x01\nControl=0x04\nPLBA=0\n")
        .arg(leadout)
        .toLatin1();
}

// convert and burn take the sheet a user points at for its data file, say which data file is
// missing, and refuse an image cut short instead of reporting it done.
TEST_F(QuibburnTest, SheetsStandForTheirDataFiles)
{
    const int sectors = 90;
    // The volume declares as many blocks as there are sectors, so the uncut image is exactly
    // complete.
    const QByteArray data = userData(sectors, sectors);
    const QByteArray raw = imagewriters::storedSectors(data, 2352, 1);
    // Whole sectors only: 211680 / 2352 is 90, a third is 30, and 30 * 2352 is 70560 bytes. The
    // cut file still holds sector 16, whose descriptor declares 90 blocks, so the loss can be told
    // even with a cue sheet, which states no length.
    const QByteArray cut = raw.left(raw.size() / 2352 / 3 * 2352);
    // Descriptor of one track of 90 raw sectors that names `dataFile`. The b5t case passes the
    // name in capitals while the file on disk is in small letters.
    auto blindWrite = [&](const char* dataFile) {
        return imagewriters::blindWriteDescriptor({{QLatin1String(dataFile), 0, sectors, 2352, 0, false}}, {{1, 1, 2, 0, 0, sectors}});
    };
    struct Case {
        const char* name;
        // Name and content of each file to put in the case's folder.
        QVector<QPair<QString, QByteArray>> files;
        const char* image;  // the file given to the command
        int exitCode;
        const char* said;   // on standard error, when it fails
    };
    const Case cases[] = {
        {"cue", {{"game.cue", "FILE \"game.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n"}, {"game.bin", raw}},
         "game.cue", 0, nullptr},
        {"cue naming its file in another case",
         {{"disc.cue", "FILE \"DISC.BIN\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n"}, {"disc.bin", raw}},
         "disc.cue", 0, nullptr},
        {"ccd with an img", {{"game.ccd", ccdSheet(sectors)}, {"game.img", raw}}, "game.ccd", 0, nullptr},
        {"ccd with a bin", {{"game.ccd", ccdSheet(sectors)}, {"game.bin", raw}}, "game.ccd", 0, nullptr},
        {"mds", {{"game.mds", imagewriters::mdsDescriptor({{0xAA, 2352, false, 0, sectors}}, false)}, {"game.mdf", raw}},
         "game.mds", 0, nullptr},
        {"b6t", {{"game.b6t", blindWrite("game.b6i")}, {"game.b6i", raw}}, "game.b6t", 0, nullptr},
        {"b5t", {{"game.b5t", blindWrite("GAME.B5I")}, {"game.b5i", raw}}, "game.b5t", 0, nullptr},
        {"cue without its bin", {{"lone.cue", "FILE \"lone.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n"}},
         "lone.cue", 1, "its data file lone.bin is missing"},
        {"cue without a FILE line", {{"empty.cue", "REM nothing\n"}}, "empty.cue", 1, "names no data file"},
        {"ccd without its img", {{"lone.ccd", ccdSheet(sectors)}}, "lone.ccd", 1, "lone.img or lone.bin is missing"},
        {"mds without its mdf", {{"lone.mds", QByteArray("MEDIA DESCRIPTOR")}}, "lone.mds", 1, "lone.mdf is missing"},
        {"img cut to a third beside its ccd", {{"cut.ccd", ccdSheet(sectors)}, {"cut.img", cut}}, "cut.ccd", 1,
         "cut short"},
        {"bin cut to a third beside its cue",
         {{"cut.cue", "FILE \"cut.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n"}, {"cut.bin", cut}},
         "cut.cue", 1, "cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, named after it, so that a sheet whose data file is missing
        // cannot pick up one from another case.
        const QString dir = path(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')));
        ASSERT_TRUE(QDir().mkpath(dir));
        for (const auto& file : c.files)
            ASSERT_TRUE(quibtest::writeFile(dir + QLatin1Char('/') + file.first, file.second));
        const QString image = dir + QLatin1Char('/') + QLatin1String(c.image);
        const QString output = dir + QStringLiteral("/out.iso");

        const RunResult converted = run({QStringLiteral("convert"), output, image});
        ASSERT_TRUE(converted.finished);
        EXPECT_EQ(converted.exitCode, c.exitCode) << converted.err.constData();
        // The converted image holds the 2048 user bytes of each sector, 184320 in all, without the
        // rest of the 2352-byte raw sectors.
        if (c.exitCode == 0)
            EXPECT_EQ(quibtest::readFile(output), data);
        else
            EXPECT_TRUE(converted.err.contains(c.said)) << converted.err.constData();

        writeDrive(QStringLiteral("CD-R"), QStringLiteral("blank"));
        const RunResult burned = run({QStringLiteral("burn"), QStringLiteral("V"), image, QStringLiteral("--yes")});
        ASSERT_TRUE(burned.finished);
        EXPECT_EQ(burned.exitCode, c.exitCode) << burned.err.constData();
        if (c.exitCode == 0) {
            EXPECT_EQ(driveValue(QStringLiteral("state")), QStringLiteral("complete"));
            // Only the first 184320 bytes are compared, because the drive's content file may be
            // longer than the image.
            EXPECT_EQ(quibtest::readFile(path(QStringLiteral("v.bin"))).left(data.size()), data);
        } else {
            EXPECT_TRUE(burned.err.contains(c.said)) << burned.err.constData();
            // The image must be refused before anything is written, so that a bad one does not
            // cost the user a blank disc.
            EXPECT_EQ(driveValue(QStringLiteral("state")), QStringLiteral("blank"));
        }
    }
}

} // namespace

namespace {

// A Blu-ray folder saved as an image: the tool's warning about a folder without BDMV reaches
// the user, and image-info names the UDF volume of the image (which has no ISO 9660 volume)
// while an ISO 9660/UDF bridge image keeps its ISO 9660 facts.
TEST_F(QuibburnTest, BluRayImagesSayWhatTheyHoldAndWhatIsWrong)
{
    // The Cyrillic letters lie outside Latin-1, so the label survives only if no step between the
    // command line and the output of image-info squeezes it into one byte per character.
    const QString label = QString::fromUtf8("Фильм Ünï 2");
    struct Case {
        const char* name;
        QStringList command;  // the image is written to "out.iso" of the case's folder
        const char* file;     // the one file of the source folder
        bool warned;          // says the folder has no BDMV
        const char* id;
        QString label;
    };
    // NSR03 is the identifier of a UDF volume and CD001 that of ISO 9660. The bridge image of the
    // last case carries both, and the ISO 9660 one must be reported. The folder name made from the
    // second case is used again after the loop.
    const Case cases[] = {
        {"Blu-ray folder", {"make-bd-iso"}, "BDMV/index.bdmv", false, "NSR03", label},
        {"folder without BDMV", {"make-bd-iso"}, "VIDEO_TS/VIDEO_TS.IFO", true, "NSR03", label},
        {"ISO 9660 and UDF", {"make-iso", "--udf"}, "BDMV/index.bdmv", false, "CD001", "LABEL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = path(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')));
        const QString folder = dir + QStringLiteral("/folder");
        // Makes the parent folder of the one file, and with it the case's folder and the source
        // folder above it.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(folder + QLatin1Char('/') + c.file).path()));
        ASSERT_TRUE(quibtest::writeFile(folder + QLatin1Char('/') + c.file, QByteArray(3000, 'b')));
        const QString image = dir + QStringLiteral("/out.iso");
        // The output and the folder come right after the command and the options last, as in
        // "make-iso out.iso folder --udf --label LABEL".
        const RunResult made = run(QStringList{c.command.first(), image, folder}
                                   + c.command.mid(1)
                                   + QStringList{QStringLiteral("--label"), c.label});
        ASSERT_TRUE(made.finished);
        ASSERT_EQ(made.exitCode, 0) << made.err.constData();
        const QByteArray said = made.out + made.err;
        // Compared with `warned` instead of just expected, so a needless warning about a proper
        // Blu-ray folder fails as well.
        EXPECT_EQ(said.contains("warning: '" + QFile::encodeName(folder) + "' has no BDMV folder"),
                  c.warned)
            << said.constData();

        const RunResult info = run({QStringLiteral("image-info"), image});
        ASSERT_TRUE(info.finished);
        EXPECT_EQ(info.exitCode, 0) << info.err.constData();
        EXPECT_TRUE(info.out.contains(QByteArray("id:        ") + c.id + "\n")) << info.out.constData();
        EXPECT_TRUE(info.out.contains("label:     " + c.label.toUtf8() + "\n")) << info.out.constData();
    }

    // Burned on the fly, the same warning beside the burning tool's words.
    writeDrive(QStringLiteral("BD-RE"), QStringLiteral("blank"),
               QStringLiteral("writes=BD-RE\ncapacity=1000000\n"));
    // The source folder left by the "folder without BDMV" case of the loop; renaming that case
    // means changing this path too.
    const QString folder = path(QStringLiteral("folder_without_BDMV/folder"));
    const RunResult burned = run({QStringLiteral("burn-bd"), QStringLiteral("V"), folder,
                                  QStringLiteral("--yes")});
    ASSERT_TRUE(burned.finished);
    // The missing BDMV folder is only a warning: the burn goes on and the disc ends up complete.
    EXPECT_EQ(burned.exitCode, 0) << burned.err.constData();
    EXPECT_TRUE((burned.out + burned.err)
                    .contains("warning: '" + QFile::encodeName(folder) + "' has no BDMV folder"))
        << burned.out.constData() << burned.err.constData();
    EXPECT_EQ(driveValue(QStringLiteral("state")), QStringLiteral("complete"));
}

} // namespace
