#include "jobcommands.h"

#include <quibburnercdr/audiocdtext.h>
#include <quibburnercdr/iburnerjob.h>
#include <quibburnercdr/idevicemanager.h>
#include <quibburnercdr/imdiscinfo.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>

#if defined(Q_OS_UNIX)
#  include <QtCore/QSocketNotifier>
#  include <signal.h>
#  include <termios.h>
#  include <unistd.h>
#endif

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>

namespace {

std::atomic<int> g_interrupted{0};

extern "C" void onInterrupt(int)
{
    g_interrupted = 1;
}

// SIGTERM (a shutdown, `kill`) stops the job as Ctrl-C does, so the job ends its tools and
// removes its temporary files. Not restarted: a question waiting for its answer ends too.
void catchTerminate(bool catching)
{
#if defined(Q_OS_UNIX)
    struct sigaction action {};
    action.sa_handler = catching ? onInterrupt : SIG_DFL;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGTERM, &action, nullptr);
#else
    std::signal(SIGTERM, catching ? onInterrupt : SIG_DFL);
#endif
}

void say(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

void complain(const QString& text)
{
    std::fputs(("quibburn: " + text + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
}

QString questionText(int reason)
{
    switch (reason) {
    case JOB_CHECK_NO_DISC:
        return QStringLiteral("There is no disc in the drive. Insert one and go on?");
    case JOB_CHECK_NOT_WRITABLE_TYPE:
        return QStringLiteral("The drive cannot write this disc. Insert another and go on?");
    case JOB_CHECK_ERASE:
        return QStringLiteral("The disc is not empty. Erase it?");
    case JOB_CHECK_NOT_EMPTY:
        return QStringLiteral("The disc is not empty and cannot be erased. Insert another and go on?");
    case JOB_CHECK_TOO_SMALL:
        return QStringLiteral("The disc is too small. Insert a larger one and go on?");
    case JOB_CHECK_WANT_CD:
        return QStringLiteral("A CD is needed, but a DVD or BD is in the drive. Insert a CD and go on?");
    default:
        return QStringLiteral("A DVD or BD is needed, but a CD is in the drive. Insert another and go on?");
    }
}

QString errorText(int code)
{
    switch (code) {
    case JOB_ERROR_OPEN_DRIVE:
        return QStringLiteral("the drive could not be opened");
    case JOB_ERROR_SOURCE_IMAGE:
        return QStringLiteral("the image could not be opened or read");
    case JOB_ERROR_OUTPUT_WRITE:
        return QStringLiteral("the output file could not be written");
    case JOB_ERROR_SESSION:
        return QStringLiteral("the burning tool could not open a session or track");
    case JOB_ERROR_WRITE:
        return QStringLiteral("the burning tool reported a write error");
    case JOB_ERROR_OUTPUT_PATH:
        return QStringLiteral("a file is missing or cannot be created");
    case JOB_ERROR_TOOL_EXIT:
        return QStringLiteral("the burning tool ended abnormally");
    case JOB_ERROR_TOOL_START:
        return QStringLiteral("the burning tool did not start");
    case JOB_ERROR_NO_FOLDER:
        return QStringLiteral("the source folder does not exist");
    case JOB_ERROR_IMAGE_TOOL_CRASH:
        return QStringLiteral("the image tool ended abnormally");
    case JOB_ERROR_IMAGE_TOOL_START:
        return QStringLiteral("the image could not be built");
    case JOB_ERROR_SOURCE_OPEN:
        return QStringLiteral("a source file could not be opened or found");
    case JOB_ERROR_SOURCE_READ:
        return QStringLiteral("a source file could not be read");
    case JOB_ERROR_NONE:
        return QStringLiteral("given up");
    default:
        return QStringLiteral("error %1").arg(code);
    }
}

QString clock(int seconds)
{
    if (seconds < 0)
        seconds = 0;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

#if defined(Q_OS_UNIX)
// While a job runs on a terminal, Ctrl-C must reach this program only: the terminal's SIGINT
// would also hit the burning tool (same process group) and tear the burn. So the terminal
// delivers Ctrl-C as a byte (no signals, no line buffering), which stops the job cleanly.
class RawTerminal
{
public:
    RawTerminal()
    {
        m_active = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &m_saved) == 0;
        if (!m_active)
            return;
        termios raw = m_saved;
        raw.c_lflag &= ~(ISIG | ICANON);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    ~RawTerminal()
    {
        if (m_active)
            ::tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
    }
    bool active() const { return m_active; }

private:
    termios m_saved{};
    bool m_active = false;
};
#endif

// A line typed by the user: up to a line end; Ctrl-C (as a byte) sets the interrupt flag and
// ends it. False at the end of the input.
bool readAnswer(QByteArray* answer)
{
    answer->clear();
    for (;;) {
        char c = 0;
#if defined(Q_OS_UNIX)
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
#else
        const int got = std::fgetc(stdin);
        const int n = got == EOF ? 0 : 1;
        c = static_cast<char>(got);
#endif
        if (n <= 0)
            return !answer->isEmpty();
        if (c == 3) {
            g_interrupted = 1;
            return false;
        }
        if (c == '\n' || c == '\r') {
            say(QStringLiteral("\n"));
            return true;
        }
        answer->append(c);
    }
}

// The terminal side of one job: draws progress, asks questions, stops on Ctrl-C.
class Terminal : public IBurnerJobCallBack
{
public:
    Terminal(IBurnerJob* job, bool yes)
        : m_job(job)
        , m_yes(yes)
    {
    }

    void OnPostStatus(int, int wParam, int lParam) override
    {
        switch (wParam) {
        case JOB_NOTIFY_PERCENT:
        case JOB_NOTIFY_PROGRESS:
            m_percent = lParam;
            draw();
            break;
        case JOB_NOTIFY_WRITTEN_KB:
            m_writtenKB = lParam;
            draw();
            break;
        case JOB_NOTIFY_REMAIN_TIME:
            m_remainSeconds = lParam;
            draw();
            break;
        case JOB_NOTIFY_TRACK:
            newLine();
            say(QStringLiteral("track %1\n").arg(lParam));
            break;
        case JOB_NOTIFY_ERASE_STATE:
            newLine();
            say(lParam == 0 ? QStringLiteral("erasing the disc\n") : QStringLiteral("erase command ended\n"));
            m_erasing = lParam == 0;
            break;
        case JOB_NOTIFY_FINISHED:
        case JOB_NOTIFY_FAILED:
        case JOB_NOTIFY_USER_STOP:
        case JOB_NOTIFY_CHECK_RESULT:
            m_endCode = wParam;
            m_endValue = lParam;
            m_loop.quit();
            break;
        default:
            break;
        }
    }

    int OnSendStatus(int, int wParam, int lParam) override
    {
        if (wParam == JOB_NOTIFY_FIXATING) {
            newLine();
            say(lParam == 0 ? QStringLiteral("fixating the disc\n") : QStringLiteral("fixated\n"));
        } else if (wParam == JOB_NOTIFY_DISC_CHANGED) {
            ImDiscInfo* disc = m_job->GetDiscInfo();
            if (disc) {
                newLine();
                say(QStringLiteral("disc: %1, %2 bytes writable\n")
                        .arg(disc->GetDiscTypeName())
                        .arg(disc->GetCapability()));
            }
        } else if (wParam == JOB_NOTIFY_CHECK) {
            m_job->SetNotifyResult(ask(lParam));
        }
        return 0;
    }

    // Runs the event loop until the job's end; polls Ctrl-C meanwhile.
    int run()
    {
        g_interrupted = 0;
        std::signal(SIGINT, onInterrupt);
        catchTerminate(true);
#if defined(Q_OS_UNIX)
        RawTerminal terminal;
        QSocketNotifier keys(STDIN_FILENO, QSocketNotifier::Read);
        keys.setEnabled(terminal.active());
        QObject::connect(&keys, &QSocketNotifier::activated, [this, &keys] {
            if (m_asking)
                return;
            char buffer[64];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0)
                keys.setEnabled(false);
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == 3)
                    g_interrupted = 1;
            }
        });
#endif
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [this] {
            if (g_interrupted.exchange(0)) {
                newLine();
                say(QStringLiteral("stopping...\n"));
                m_job->StopBurner();
            }
        });
        poll.start(100);
        m_loop.exec();
        std::signal(SIGINT, SIG_DFL);
        catchTerminate(false);
        newLine();
        switch (m_endCode) {
        case JOB_NOTIFY_FINISHED:
            say(QStringLiteral("done\n"));
            return 0;
        case JOB_NOTIFY_USER_STOP:
            say(QStringLiteral("stopped\n"));
            return 130;
        case JOB_NOTIFY_CHECK_RESULT:
            say(m_endValue == 0 ? QStringLiteral("the disc passes the check\n")
                                : QStringLiteral("the disc does not pass the check\n"));
            return m_endValue == 0 ? 0 : 1;
        default:
            complain(QStringLiteral("the job failed: %1").arg(errorText(m_endValue)));
            if (m_endValue == JOB_ERROR_SOURCE_OPEN || m_endValue == JOB_ERROR_SOURCE_READ)
                complain(QStringLiteral("the file: %1").arg(m_job->GetMkISOErrorFile()));
            return 1;
        }
    }

private:
    int ask(int reason)
    {
        newLine();
        const QString question = questionText(reason);
        if (m_yes) {
            // The same question again and again means yes does not help: give up then.
            const int times = ++m_asked[qBound(0, reason, 7)];
            const int answer = times <= 3 ? 1 : 0;
            say(question + (answer ? QStringLiteral(" yes\n") : QStringLiteral(" no (asked too often)\n")));
            return answer;
        }
        say(question + QStringLiteral(" [y/N] "));
        m_asking = true;
        QByteArray line;
        const bool answered = readAnswer(&line);
        m_asking = false;
        return answered && (line.startsWith('y') || line.startsWith('Y')) ? 1 : 0;
    }

    void draw()
    {
        const int width = 30;
        const int filled = qBound(0, m_percent, 100) * width / 100;
        QString bar = QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('.'));
        QString text = QStringLiteral("[%1] %2%").arg(bar).arg(m_percent, 3);
        if (!m_erasing && m_writtenKB >= 0)
            text += QStringLiteral("  %1 MB written  %2 left")
                        .arg(m_writtenKB / 1024.0, 0, 'f', 1)
                        .arg(clock(m_remainSeconds));
        if (!m_terminal) {
            // A log or a pipe gets a line per ten percent instead of a bar drawn in place.
            const int step = qBound(0, m_percent, 100) / 10;
            if (step != m_loggedStep) {
                m_loggedStep = step;
                say(text + QStringLiteral("\n"));
            }
            return;
        }
        say(QStringLiteral("\r") + text + QStringLiteral("   "));
        m_drawn = true;
    }

    void newLine()
    {
        if (m_drawn)
            say(QStringLiteral("\n"));
        m_drawn = false;
    }

    IBurnerJob* m_job;
    bool m_yes;
    QEventLoop m_loop;
    int m_percent = 0;
    int m_writtenKB = -1;
    int m_remainSeconds = 0;
    bool m_erasing = false;
    bool m_drawn = false;
#if defined(Q_OS_UNIX)
    const bool m_terminal = ::isatty(STDOUT_FILENO) != 0;
#else
    const bool m_terminal = true;
#endif
    int m_loggedStep = -1;
    bool m_asking = false;
    int m_asked[8] = {};
    int m_endCode = -1;
    int m_endValue = 0;
};

// Options shared by the commands; the rest stays in `positional`.
struct Options {
    bool yes = false;
    bool dao = false;
    bool full = false;
    QString speed;
    QString album, performer;
    QStringList titles;
    bool udf = false;
    int isoLevel = 0;  // 0: the job's default
    QString label;
    QStringList positional;
    bool bad = false;

    int fullErase() const { return full ? 1 : 0; }
};

Options parseOptions(const QStringList& args)
{
    Options options;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        const auto value = [&]() {
            if (i + 1 >= args.size()) {
                options.bad = true;
                return QString();
            }
            return args[++i];
        };
        if (arg == QLatin1String("--yes"))
            options.yes = true;
        else if (arg == QLatin1String("--dao"))
            options.dao = true;
        else if (arg == QLatin1String("--full") || arg == QLatin1String("--full-erase"))
            options.full = true;
        else if (arg == QLatin1String("--speed"))
            options.speed = value();
        else if (arg == QLatin1String("--album"))
            options.album = value();
        else if (arg == QLatin1String("--performer"))
            options.performer = value();
        else if (arg == QLatin1String("--title"))
            options.titles << value();
        else if (arg == QLatin1String("--udf"))
            options.udf = true;
        else if (arg == QLatin1String("--iso-level")) {
            bool ok = false;
            options.isoLevel = value().toInt(&ok);
            options.bad = options.bad || !ok || options.isoLevel < 1 || options.isoLevel > 3;
        } else if (arg == QLatin1String("--label"))
            options.label = value();
        else if (arg.startsWith(QLatin1String("--")))
            options.bad = true;
        else
            options.positional << arg;
    }
    return options;
}

// How many positional arguments a command takes.
struct Count {
    int least;
    int most;
};

constexpr Count exactly(int n)
{
    return {n, n};
}

constexpr Count atLeast(int n)
{
    return {n, INT_MAX};
}

bool fits(const Options& options, Count count)
{
    const int n = options.positional.size();
    return !options.bad && n >= count.least && n <= count.most;
}

// What a job writes: a disc (its burner must be found first) or a file only.
enum class Target { Disc, File };

// Runs `start` on a fresh job of a refreshed device manager and waits for its end.
template <typename Start>
int runJob(const Options& options, Target target, Start start)
{
    IDeviceManager* manager = IDeviceManager::Create();
    if (target == Target::Disc && manager->ScanBurners() == 0) {
        complain(QStringLiteral("no burner found"));
        IDeviceManager::Release(manager);
        return 1;
    }
    IBurnerJob* job = IBurnerJob::Create(manager);
    Terminal terminal(job, options.yes);
    job->SetCallBack(&terminal);
    if (!options.speed.isEmpty())
        job->SetSpeed(options.speed);
    job->SetDAO(options.dao ? 1 : 0);
    int status = 1;
    if (start(job))
        status = terminal.run();
    else
        complain(QStringLiteral("the job did not start: %1")
                     .arg(job->GetErrorCode() > 0 ? errorText(job->GetErrorCode())
                                                  : QStringLiteral("unknown drive or file")));
    IBurnerJob::Release(job);
    IDeviceManager::Release(manager);
    return status;
}

// A job command: parses `args` and, when its positional arguments number `count`, runs the job
// that `start(job, options)` starts; 2 for a usage error.
template <typename Start>
int jobCommand(const QStringList& args, Target target, Count count, Start start)
{
    const Options options = parseOptions(args);
    if (!fits(options, count))
        return 2;
    return runJob(options, target, [&](IBurnerJob* job) { return start(job, options); });
}

// The settings of the image the folder and project commands build.
void setImageOptions(IBurnerJob* job, const Options& options)
{
    job->SetUDF(options.udf ? 1 : 0);
    if (options.isoLevel > 0)
        job->SetISOLevel(options.isoLevel);
}

// The volume label: --label, else the source's name.
QString labelFor(const Options& options, const QString& source)
{
    if (!options.label.isEmpty())
        return options.label;
    const QFileInfo info(source);
    return info.isDir() ? QDir(info.absoluteFilePath()).dirName() : info.completeBaseName();
}

// The CD-TEXT of --album, --performer and --title for `tracks` tracks; none without them.
AudioCDTextMaker cdTextOf(const Options& options, int tracks)
{
    AudioCDTextMaker maker;
    if (options.album.isEmpty() && options.performer.isEmpty() && options.titles.isEmpty())
        return maker;
    QString performer = options.performer;
    maker.SetDefaultPerformer(performer);
    for (int i = 0; i < tracks; ++i) {
        AudioCDTextItem item;
        item.title = options.titles.value(i);
        if (i == 0)
            item.albumTitle = options.album;
        maker.PushBack(item);
    }
    return maker;
}

using BurnSource = int (IBurnerJob::*)(const QString& driveLetter, const QString& source,
                                       const QString& volumeLabel, int iCmd, int fullErase);

// LETTER SOURCE: burns a folder, project or Blu-ray folder built into an image as it burns.
int burnSourceCommand(const QStringList& args, BurnSource start, bool imageSettings)
{
    return jobCommand(args, Target::Disc, exactly(2), [&](IBurnerJob* job, const Options& options) {
        const QString& source = options.positional[1];
        if (imageSettings)
            setImageOptions(job, options);
        return (job->*start)(options.positional[0], source, labelFor(options, source), 1,
                             options.fullErase());
    });
}

} // namespace

QString jobCommandsUsage()
{
    return QStringLiteral(
        "       quibburn burn LETTER IMAGE [--speed N] [--dao] [--full-erase] [--yes]\n"
        "       quibburn convert OUT.iso IMAGE\n"
        "       quibburn burn-folder LETTER FOLDER [--label TEXT] [--udf] [--iso-level N]\n"
        "                                         [--speed N] [--dao] [--full-erase] [--yes]\n"
        "       quibburn burn-project LETTER PROJECT [the options of burn-folder]\n"
        "       quibburn make-iso OUT.iso FOLDER|PROJECT [--label TEXT] [--udf] [--iso-level N]\n"
        "       quibburn burn-bd LETTER FOLDER [--label TEXT] [--speed N] [--dao] [--full-erase]\n"
        "                                     [--yes]\n"
        "       quibburn make-bd-iso OUT.iso FOLDER [--label TEXT]\n"
        "       quibburn audio LETTER WAV... [--album TITLE] [--performer NAME]\n"
        "                                    [--title TITLE]... [--speed N] [--yes]\n"
        "       quibburn check LETTER SIZE [--yes]\n"
        "       quibburn erase-job LETTER [--full] [--yes]");
}

int burnImageCommand(const QStringList& args)
{
    return jobCommand(args, Target::Disc, exactly(2), [](IBurnerJob* job, const Options& options) {
        const QString& image = options.positional[1];
        // ISO images burn from the file; the other formats are decoded into a shared image that
        // the burning tool reads while they are decoded.
        const QString extension = QFileInfo(image).suffix().toLower();
        const bool plainIso = extension == QLatin1String("iso") || extension == QLatin1String("tmp");
        const auto start = plainIso ? &IBurnerJob::StartBurner : &IBurnerJob::StartBurnerRFile;
        return (job->*start)(options.positional[0], image, 1, options.fullErase());
    });
}

int convertImageCommand(const QStringList& args)
{
    return jobCommand(args, Target::File, exactly(2), [](IBurnerJob* job, const Options& options) {
        return job->StartConvertISOFile(options.positional[0], options.positional[1], 1, 0);
    });
}

int burnAudioCommand(const QStringList& args)
{
    return jobCommand(args, Target::Disc, atLeast(2), [](IBurnerJob* job, const Options& options) {
        const QStringList files = options.positional.mid(1);
        job->SetCDText(cdTextOf(options, files.size()));
        return job->StartBurnCD(options.positional[0], files, 1, options.fullErase());
    });
}

int checkDiscCommand(const QStringList& args)
{
    const Options options = parseOptions(args);
    bool ok = false;
    const qint64 size = options.positional.value(1).toLongLong(&ok);
    if (!fits(options, exactly(2)) || !ok || size < 0)
        return 2;
    return runJob(options, Target::Disc, [&](IBurnerJob* job) {
        return job->StartBurnerCheck(options.positional[0], size, 1, options.fullErase());
    });
}

int eraseJobCommand(const QStringList& args)
{
    return jobCommand(args, Target::Disc, exactly(1), [](IBurnerJob* job, const Options& options) {
        return job->StartErase(options.positional[0], 1, options.fullErase());
    });
}

int burnFolderCommand(const QStringList& args)
{
    return burnSourceCommand(args, &IBurnerJob::StartBurnerFolder, true);
}

int burnProjectCommand(const QStringList& args)
{
    return burnSourceCommand(args, &IBurnerJob::StartBurnerProject, true);
}

int burnBDCommand(const QStringList& args)
{
    return burnSourceCommand(args, &IBurnerJob::StartBurnerBDFolder, false);
}

int makeIsoCommand(const QStringList& args)
{
    return jobCommand(args, Target::File, exactly(2), [](IBurnerJob* job, const Options& options) {
        const QString& source = options.positional[1];
        setImageOptions(job, options);
        // A folder brings its contents; a file is a project of graft points.
        const auto start = QFileInfo(source).isDir() ? &IBurnerJob::StartMakeISOFromFolder
                                                     : &IBurnerJob::StartMakeISOFromProject;
        return (job->*start)(options.positional[0], source, labelFor(options, source), 1);
    });
}

int makeBDIsoCommand(const QStringList& args)
{
    return jobCommand(args, Target::File, exactly(2), [](IBurnerJob* job, const Options& options) {
        const QString& folder = options.positional[1];
        return job->StartMakeBDISOFromBDFolder(options.positional[0], folder,
                                               labelFor(options, folder), 1);
    });
}
