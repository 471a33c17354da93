/*
 * Turns the arguments of a disc or image command into one job and reports its course on the
 * terminal. A command parses its options, checks the number of arguments and gives runJob() two
 * callables: one starts the job, the other explains a refusal. runJob() creates the manager and
 * the job, attaches a Terminal as callback and lets its event loop wait for the end. Ctrl-C and
 * SIGTERM meet in one atomic flag, which a timer and the question prompt both look at. The outcome
 * comes back as the exit status.
 */
#include "jobcommands.h"

#include <quibburnercdr/audiocdtext.h>
#include <quibburnercdr/disctypes.h>
#include <quibburnercdr/iburnerjob.h>
#include <quibburnercdr/idatasource.h>
#include <quibburnercdr/idevicemanager.h>
#include <quibburnercdr/imburner.h>
#include <quibburnercdr/imburnerinfo.h>
#include <quibburnercdr/imdiscinfo.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>

#if defined(Q_OS_UNIX)
#  include <QtCore/QSocketNotifier>
#  include <poll.h>
#  include <pthread.h>
#  include <signal.h>
#  include <termios.h>
#  include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <functional>

namespace {

// The signal that asked for the stop (SIGINT, SIGTERM), 0 while none did.
std::atomic<int> g_interrupted{0};

// A handler can interrupt the program at any point, so it does no more than store the signal
// number. The stop itself happens later in ordinary code, when Terminal::stopOnInterrupt() takes
// the value.
extern "C" void onInterrupt(int signal)
{
    g_interrupted = signal;
}

#if defined(Q_OS_UNIX)
// holdInterruptsForJobs() blocks this set and takeHeldInterrupt() fetches from it, so both must
// use the same one. A signal blocked but not fetched would stay pending and have no effect.
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
#endif

// Takes a Ctrl-C or SIGTERM that waits blocked (see holdInterruptsForJobs) into
// g_interrupted.
void takeHeldInterrupt()
{
#if defined(Q_OS_UNIX)
    const sigset_t held = stopSignals();
    // The zero timeout makes sigtimedwait() a look instead of a wait: with nothing pending it
    // returns -1 at once and the flag keeps its value. One call takes one signal; a second one
    // stays pending for the next look.
    const timespec now = {0, 0};
    const int signal = ::sigtimedwait(&held, nullptr, &now);
    if (signal > 0)
        g_interrupted = signal;
#endif
}

void say(const QString& text)
{
    // The flush is needed for text without a line end, such as a question or the progress bar,
    // which could otherwise sit in the buffer while the program waits.
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

void complain(const QString& text)
{
    // Complaints go to stderr, so they stay visible when the progress and results on stdout are
    // redirected.
    std::fputs(("quibburn: " + text + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
}

// The question of JOB_NOTIFY_INSERT_BLANK, asked like a check's.
const int kInsertBlankQuestion = 100;

// `reason` is a JOB_CHECK_ code or kInsertBlankQuestion. The default text belongs to the case of a
// CD where a DVD or BD is needed, so a new reason needs its own case here and in declinedText().
QString questionText(int reason)
{
    switch (reason) {
    case kInsertBlankQuestion:
        return QStringLiteral("The source disc has been read. Take it out, put a blank disc in "
                              "the drive and go on?");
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
    case JOB_CHECK_DRIVE_BUSY:
        return QStringLiteral("The drive is in use by another program (burning or erasing). Wait for it and look again?");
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
    case JOB_ERROR_NOT_ERASABLE:
        return QStringLiteral("the disc cannot be erased (it is not rewritable); insert a CD-RW, "
                              "DVD-RW, DVD+RW, DVD-RAM or BD-RE");
    case JOB_ERROR_CDTEXT:
        return QStringLiteral("the CD-TEXT does not fit on a CD (at most 256 packs of 12 "
                              "characters, about 3000 characters of titles and performers, and "
                              "99 tracks); shorten the titles; nothing was written");
    case JOB_ERROR_SHARED_IMAGE:
        return QStringLiteral("no room for the shared image in shared memory (/dev/shm); free "
                              "some and run the command again");
    case JOB_ERROR_ERASE:
        return QStringLiteral("the drive's erase failed; try a full erase (--full) or another "
                              "disc");
    case JOB_ERROR_DRIVE_BUSY:
        return QStringLiteral("the drive is in use by another program; try again when it has finished");
    case JOB_ERROR_TEMP_FILE:
        return QStringLiteral("no temporary file could be made: point TMPDIR at a writable folder");
    case JOB_ERROR_DRIVE_NOT_RESPONDING:
        return QStringLiteral("the drive does not respond; check that it is connected and "
                              "powered, then try again");
    case JOB_ERROR_READ:
        return QStringLiteral("the disc could not be read (no disc, a blank disc, or a sector "
                              "that stays unreadable); clean the disc or try another drive");
    case JOB_ERROR_VERIFY:
        return QStringLiteral("the disc read back differs from what was written; burn it again, "
                              "at a lower speed or on another disc");
    // A failure can arrive without an error code. run() then prefers the text of a declined
    // question, so this one appears when no question was declined.
    case JOB_ERROR_NONE:
        return QStringLiteral("given up");
    default:
        return QStringLiteral("error %1").arg(code);
    }
}

// 3725 seconds give "1:02:05": 3725 / 3600 is 1, 62 % 60 is 2 and 3725 % 60 is 5. Hours are not
// padded and do not wrap at 24; a negative time counts as 0.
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
        // With input from a pipe or a file, or when the settings cannot be read, the object stays
        // inactive and the destructor leaves the terminal alone. The settings saved here are the
        // ones the destructor puts back.
        m_active = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &m_saved) == 0;
        if (!m_active)
            return;
        termios raw = m_saved;
        raw.c_lflag &= ~(ISIG | ICANON);
        // With VMIN 1 and VTIME 0 a read returns as soon as one byte is there, with no timer
        // involved.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    // Runs whichever way Terminal::run() returns. Without it the shell would get back a terminal
    // without line editing and without a Ctrl-C signal.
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
        // Waits in steps, so a Ctrl-C or SIGTERM during a question stops the job at once.
        pollfd input = {STDIN_FILENO, POLLIN, 0};
        // The 100 ms step bounds how long a signal goes unnoticed. A timeout (0) or a poll broken
        // off by a signal (EINTR) goes round again; other results fall through to read(), which
        // shows the end of the input or an error as n <= 0.
        const int ready = ::poll(&input, 1, 100);
        takeHeldInterrupt();
        // The flag stays set here. ask() calls stopOnInterrupt() right after this function
        // returns, and that call takes the flag and stops the job.
        if (g_interrupted)
            return false;
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
#else
        // EOF is told apart while the value is still an int; once cast to char it could pass for a
        // real byte.
        const int got = std::fgetc(stdin);
        const int n = got == EOF ? 0 : 1;
        c = static_cast<char>(got);
#endif
        // A last line without a line end still counts: `y` followed by the end of the input
        // returns true, while the end with nothing typed returns false.
        if (n <= 0)
            return !answer->isEmpty();
        // Byte 3 is what the terminal delivers for Ctrl-C once RawTerminal has switched its
        // signals off.
        if (c == 3) {
            g_interrupted = SIGINT;
            return false;
        }
        if (c == '\n' || c == '\r') {
            say(QStringLiteral("\n"));
            return true;
        }
        answer->append(c);
    }
}

// What a job is doing, for the messages of its terminal.
enum class JobKind { Write, Audio, Check, Erase, File };

// The terminal side of one job: draws progress, asks questions, stops on Ctrl-C and SIGTERM,
// and says at the end why a job did not succeed.
class Terminal : public IBurnerJobCallBack
{
public:
    // The job is borrowed: runJob() creates and releases it. This object has to stay alive for as
    // long as the job may call back.
    Terminal(IBurnerJob* job, bool yes, JobKind kind)
        : m_job(job)
        , m_yes(yes)
        , m_kind(kind)
    {
    }

    // Progress codes store their value and redraw the bar. The codes that print a message call
    // newLine() first, so the text does not land behind a bar drawn in place. The four codes that
    // end a job merely record the outcome and quit the loop; run() does the reporting.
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
        case JOB_NOTIFY_VERIFY_START:
            newLine();
            say(QStringLiteral("verifying: reading the disc back\n"));
            // The read-back counts its own percentage from 0. Setting m_loggedStep back to -1 lets
            // a log get its lines per ten percent a second time.
            m_verifying = true;
            m_percent = 0;
            m_loggedStep = -1;
            draw();
            break;
        case JOB_NOTIFY_VERIFY_PERCENT:
            m_percent = lParam;
            draw();
            break;
        case JOB_NOTIFY_VERIFY_RESULT:
            newLine();
            // The value has three meanings: -1 is a match, -2 a difference without a known place,
            // and another value is the number of the sector that differs.
            say(lParam == -1   ? QStringLiteral("verified: the disc holds what was written\n")
                : lParam == -2 ? QStringLiteral("the disc differs from what was written\n")
                               : QStringLiteral("sector %1 of the disc differs from what was "
                                                "written\n")
                                     .arg(lParam));
            m_verifying = false;
            break;
        case JOB_NOTIFY_ERASE_STATE:
            newLine();
            say(lParam == 0 ? QStringLiteral("erasing the disc\n") : QStringLiteral("erase command ended\n"));
            // While this is set, draw() leaves out the megabytes and the remaining time, which
            // describe writing and not erasing.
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

    // A question is answered through SetNotifyResult() before this call returns, not through the
    // return value, which stays 0. readAnswer() may hold the call until the user has replied.
    int OnSendStatus(int, int wParam, int lParam) override
    {
        if (wParam == JOB_NOTIFY_FIXATING) {
            newLine();
            say(lParam == 0 ? QStringLiteral("fixating the disc\n") : QStringLiteral("fixated\n"));
        } else if (wParam == JOB_NOTIFY_DISC_CHANGED) {
            ImDiscInfo* disc = m_job->GetDiscInfo();
            if (disc) {
                // Name and size are kept because declinedText() needs them after the loop, when
                // run() explains why the job did not go on.
                m_discName = discName(disc);
                m_discBytes = disc->GetCapability();
                newLine();
                say(QStringLiteral("disc: %1, %2 bytes writable\n")
                        .arg(m_discName)
                        .arg(m_discBytes));
            } else {
                // Forgetting the old disc keeps later messages from naming one that has been taken
                // out; theDisc() then says "the disc".
                m_discName.clear();
                m_discBytes = 0;
            }
        } else if (wParam == JOB_NOTIFY_CHECK) {
            m_job->SetNotifyResult(ask(lParam));
        } else if (wParam == JOB_NOTIFY_INSERT_BLANK) {
            m_job->SetNotifyResult(ask(kInsertBlankQuestion));
        }
        return 0;
    }

    // Runs the event loop until the job's end; polls Ctrl-C and SIGTERM meanwhile. The exit
    // status: 0 done, 1 failed, 130 stopped by Ctrl-C, 143 stopped by SIGTERM.
    int run()
    {
        // Drops a request left over from before this job. A signal still held back by the mask is
        // not lost by this, as the first timer tick fetches it.
        g_interrupted = 0;
#if defined(Q_OS_UNIX)
        // These handlers matter where the two signals are not blocked. After
        // holdInterruptsForJobs() the signals stay pending instead, and takeHeldInterrupt()
        // collects them. The former actions are saved here and put back after the loop.
        struct sigaction action = {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        struct sigaction savedInt = {};
        struct sigaction savedTerm = {};
        ::sigaction(SIGINT, &action, &savedInt);
        ::sigaction(SIGTERM, &action, &savedTerm);
        // Lives until run() returns, so the terminal stays in this mode for the whole event loop,
        // including the questions asked from within it.
        RawTerminal terminal;
        QSocketNotifier keys(STDIN_FILENO, QSocketNotifier::Read);
        // Without a raw terminal, standard input may be a pipe that holds the answers for
        // readAnswer(), so the notifier must not consume it.
        keys.setEnabled(terminal.active());
        QObject::connect(&keys, &QSocketNotifier::activated, [this, &keys] {
            // While a question is open the bytes belong to readAnswer(); taking them here would
            // lose parts of the answer.
            if (m_asking)
                return;
            char buffer[64];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            // A descriptor at its end stays readable, so a notifier left on would fire again and
            // again.
            if (n <= 0)
                keys.setEnabled(false);
            // Bytes other than Ctrl-C are dropped, so keys pressed during the burn do not answer a
            // question that comes later.
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == 3)
                    g_interrupted = SIGINT;
            }
        });
#else
        std::signal(SIGINT, onInterrupt);
        std::signal(SIGTERM, onInterrupt);
#endif
        // Setting the flag does not wake the event loop, so the loop looks at it every 100 ms.
        // While the loop is free to run, a stop request waits about a tenth of a second.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [this] { stopOnInterrupt(); });
        poll.start(100);
        m_loop.exec();
#if defined(Q_OS_UNIX)
        ::sigaction(SIGINT, &savedInt, nullptr);
        ::sigaction(SIGTERM, &savedTerm, nullptr);
#else
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
#endif
        newLine();
        // The same text from the tool serves as a note after a success and as the reason after a
        // failure.
        const QString toolMessage = m_job->GetToolMessage();
        switch (m_endCode) {
        case JOB_NOTIFY_FINISHED:
            if (!toolMessage.isEmpty())
                say(QStringLiteral("note: %1\n").arg(toolMessage));
            say(QStringLiteral("done\n"));
            return 0;
        case JOB_NOTIFY_USER_STOP:
            say(QStringLiteral("stopped\n"));
            // The status follows the shell's rule of 128 plus the signal number: SIGTERM is 15 and
            // gives 143, SIGINT is 2 and gives 130.
            return m_stopSignal == SIGTERM ? 143 : 130;
        case JOB_NOTIFY_CHECK_RESULT:
            // For a check, 0 means passed. With another value the last declined question names the
            // obstacle, such as a disc that is too small.
            if (m_endValue == 0) {
                say(QStringLiteral("the disc passes the check\n"));
                return 0;
            }
            say(QStringLiteral("the disc does not pass the check: %1\n")
                    .arg(m_declined >= 0 ? declinedText(m_declined) : QStringLiteral("given up")));
            return 1;
        default:
            // Without an error code, a declined question is the best explanation there is. A real
            // code wins even when a question was declined earlier, because it tells what ended the
            // job. An end code still at -1 would also come here and count as a failure.
            if (m_endValue == JOB_ERROR_NONE && m_declined >= 0)
                complain(QStringLiteral("the job failed: %1").arg(declinedText(m_declined)));
            else
                complain(QStringLiteral("the job failed: %1").arg(errorText(m_endValue)));
            // These two errors concern one file among possibly many, so its name is added on a
            // line of its own.
            if (m_endValue == JOB_ERROR_SOURCE_OPEN || m_endValue == JOB_ERROR_SOURCE_READ)
                complain(QStringLiteral("the file: %1").arg(m_job->GetMkISOErrorFile()));
            if (!toolMessage.isEmpty())
                complain(QStringLiteral("the reason: %1").arg(toolMessage));
            return 1;
        }
    }

private:
    // A Ctrl-C or SIGTERM stops the job once; the job then ends with JOB_NOTIFY_USER_STOP.
    void stopOnInterrupt()
    {
        // exchange() reads and clears the flag in one step, so a signal that arrives in between is
        // not wiped out unseen. The first signal decides the exit status; later ones are taken and
        // dropped, so StopBurner() is called once.
        takeHeldInterrupt();
        const int signal = g_interrupted.exchange(0);
        if (signal == 0 || m_stopSignal != 0)
            return;
        m_stopSignal = signal;
        newLine();
        say(QStringLiteral("stopping...\n"));
        m_job->StopBurner();
    }

    static QString discName(ImDiscInfo* disc)
    {
        // The name reported for the disc is preferred; when it is empty, the name is derived from
        // the type code.
        const QString name = disc->GetDiscTypeName();
        return name.isEmpty() ? DiscTypeToName(disc->GetDiscType()) : name;
    }

    QString theDisc() const
    {
        return m_discName.isEmpty() ? QStringLiteral("the disc")
                                    : QStringLiteral("the %1").arg(m_discName);
    }

    // Why the job did not go on after the user (or --yes) declined the question of `reason`.
    QString declinedText(int reason) const
    {
        switch (reason) {
        case kInsertBlankQuestion:
            return QStringLiteral("no blank disc was put in; run the copy again with a blank "
                                  "disc at hand");
        case JOB_CHECK_NO_DISC:
            return QStringLiteral("there is no disc in the drive; insert one and run the command "
                                  "again");
        case JOB_CHECK_NOT_WRITABLE_TYPE:
            return QStringLiteral("the drive cannot write %1; insert a writable disc")
                .arg(theDisc());
        case JOB_CHECK_ERASE:
            // A check and a burn need different advice here. ask() declines the erase by itself
            // during a check, so telling the user to answer yes would lead nowhere.
            if (m_kind == JobKind::Check)
                return QStringLiteral("%1 is not empty; a burn would erase it first (a check never "
                                      "erases)").arg(theDisc());
            return QStringLiteral("%1 is not empty and was not erased; answer yes to erase it, or "
                                  "insert a blank disc").arg(theDisc());
        case JOB_CHECK_NOT_EMPTY:
            return QStringLiteral("%1 is not empty and cannot be erased; insert a blank or "
                                  "rewritable disc").arg(theDisc());
        case JOB_CHECK_TOO_SMALL:
            // Audio sectors carry 2352 bytes where data sectors carry 2048, so sizes in bytes
            // cannot be compared directly. With 737280000 bytes free the disc has 360000 sectors;
            // tracks of 846720000 bytes take 360000 as well, and with the 200 added they need
            // 360200 and do not fit.
            if (m_kind == JobKind::Audio)
                return QStringLiteral("%1 is too small: %2 sectors free, the tracks need %3 "
                                      "(with 200 for the lead-out); insert a larger disc or burn "
                                      "fewer tracks")
                    .arg(theDisc())
                    .arg(m_discBytes / 2048)
                    .arg(m_job->GetISOSize() / 2352 + 200);
            return QStringLiteral("%1 is too small: %2 bytes free, %3 bytes needed; insert a "
                                  "larger disc")
                .arg(theDisc())
                .arg(m_discBytes)
                .arg(m_job->GetISOSize());
        case JOB_CHECK_WANT_CD:
            return QStringLiteral("an audio CD needs a CD-R or CD-RW, but the drive holds %1")
                .arg(theDisc());
        // Shared by the reasons without a case above, so a new reason would get this text about a
        // DVD or BD.
        default:
            return QStringLiteral("a DVD or BD is needed, but the drive holds %1").arg(theDisc());
        }
    }

    // Returns 1 to go on and 0 to decline. The order of the branches matters: a check refuses to
    // erase before --yes is looked at, and --yes is looked at before the keyboard, so a run with
    // --yes does not wait for input here.
    int ask(int reason)
    {
        newLine();
        const QString question = questionText(reason);
        int answer = 0;
        if (m_kind == JobKind::Check && reason == JOB_CHECK_ERASE) {
            // A check reports what it found; it never changes the disc.
            say(question + QStringLiteral(" no (a check never erases)\n"));
        } else if (m_yes) {
            // The same question again and again means yes does not help: give up then.
            const int times = ++m_asked[qBound(0, reason, 7)];
            // The first three askings get a yes and the fourth a no, which breaks the circle.
            // Counting is done by reason; reasons of 7 and above, such as kInsertBlankQuestion
            // with 100, share the last counter.
            answer = times <= 3 ? 1 : 0;
            say(question + (answer ? QStringLiteral(" yes\n") : QStringLiteral(" no (asked too often)\n")));
        } else {
            say(question + QStringLiteral(" [y/N] "));
            m_asking = true;
            QByteArray line;
            const bool answered = readAnswer(&line);
            m_asking = false;
            if (!answered)
                say(QStringLiteral("\n"));
            // An answer counts as yes by its first letter, so `y`, `Yes` and `yes please` agree.
            // An empty line, a leading blank or the end of the input declines.
            answer = answered && (line.startsWith('y') || line.startsWith('Y')) ? 1 : 0;
            // Ctrl-C during the question stops the job instead of declining it.
            stopOnInterrupt();
            // Returning before m_declined is set keeps a stop from being recorded as a declined
            // question.
            if (m_stopSignal != 0)
                return 0;
        }
        if (answer == 0)
            m_declined = reason;
        return answer;
    }

    void draw()
    {
        const int width = 30;
        // At 45 percent, 45 * 30 / 100 gives 13 `#` and leaves 17 `.`. The bound keeps both counts
        // between 0 and 30 whatever percentage is reported.
        const int filled = qBound(0, m_percent, 100) * width / 100;
        QString bar = QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('.'));
        QString text = QStringLiteral("[%1] %2%").arg(bar).arg(m_percent, 3);
        // The amount and the time left stay hidden until the job first reports written kilobytes,
        // as m_writtenKB starts at -1. 1536 KB are shown as "1.5 MB written".
        if (m_verifying)
            text += QStringLiteral("  verifying");
        else if (!m_erasing && m_writtenKB >= 0)
            text += QStringLiteral("  %1 MB written  %2 left")
                        .arg(m_writtenKB / 1024.0, 0, 'f', 1)
                        .arg(clock(m_remainSeconds));
        if (!m_terminal) {
            // A log or a pipe gets a line per ten percent instead of a bar drawn in place.
            const int step = qBound(0, m_percent, 100) / 10;
            // Reports from 40 to 49 percent share step 4, so the first of them prints a line and
            // the following ones are skipped. The test is for a change and not for growth, so a
            // percentage that starts over is logged again.
            if (step != m_loggedStep) {
                m_loggedStep = step;
                say(text + QStringLiteral("\n"));
            }
            return;
        }
        // `\r` goes back to the start of the line, so the new text covers the old one. The three
        // blanks at the end wipe leftovers when the text has become a little shorter.
        say(QStringLiteral("\r") + text + QStringLiteral("   "));
        m_drawn = true;
    }

    // Ends a bar drawn in place, so the next message starts on a line of its own. In a log m_drawn
    // stays false, and no empty lines appear there.
    void newLine()
    {
        if (m_drawn)
            say(QStringLiteral("\n"));
        m_drawn = false;
    }

    bool m_verifying = false;  // the disc is read back (--verify)
    IBurnerJob* m_job;
    bool m_yes;
    JobKind m_kind;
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
    int m_declined = -1;     // the reason of the last question answered no
    QString m_discName;      // the disc of the last disc report
    qint64 m_discBytes = 0;
    int m_stopSignal = 0;    // the signal that stopped the job
    // -1 until the job reports its end; m_endValue has a meaning only together with this code.
    int m_endCode = -1;
    int m_endValue = 0;
};

// A one-line complaint about the command line; the usage status.
int badUsage(const QString& text)
{
    // Status 2 sets a malformed command line apart from a job that failed, which gives 1.
    // Returning it here lets a command complain and end in one statement.
    complain(text + QStringLiteral(" (see quibburn --help)"));
    return 2;
}

// Options shared by the commands; the rest stays in `positional`.
struct Options {
    bool yes = false;
    bool dao = false;
    bool full = false;
    bool verify = false;
    QString speed;
    QString album, performer, upc;
    // The position counts: the first entry belongs to track 1, the second to track 2. An empty
    // value keeps a track's place without giving it a title or code.
    QStringList titles, isrcs;
    bool udf = false;
    bool followLinks = false;  // --follow-links: symbolic links in the folder are followed
    int isoLevel = 0;  // 0: the job's default
    QString label;
    QStringList positional;
    QString error;     // the first problem of the command line; empty when none

    // The job's operations take the erase choice as an int flag, 1 for a full erase.
    int fullErase() const { return full ? 1 : 0; }
};

} // namespace

// Returns an empty text for a usable speed. `16x` is tested as 16, while `0`, `-4`, `4.5x` and a
// lone `x` are refused. Just the test drops the x: runJob() passes the speed on as it was typed.
QString speedProblem(const QString& speed)
{
    // A factor, as the drive list shows it: "16", "16x" or "16X".
    QString digits = speed;
    if (digits.endsWith(QLatin1Char('x'), Qt::CaseInsensitive))
        digits.chop(1);
    bool ok = false;
    const int value = digits.toInt(&ok);
    // toInt() accepts a leading plus sign, so `+16` has to be refused by a test of its own.
    if (!ok || value <= 0 || digits.startsWith(QLatin1Char('+')))
        return QStringLiteral("--speed '%1' is not a write speed: give a whole number above 0, "
                              "like 16").arg(speed);
    return QString();
}

// An empty code is accepted, so `--isrc ""` can skip a track while the codes after it keep their
// places. Small letters are refused and not converted.
QString isrcProblem(const QString& isrc)
{
    static const QRegularExpression form(QStringLiteral("^[A-Z0-9]{12}$"));
    if (isrc.isEmpty() || form.match(isrc).hasMatch())
        return QString();
    return QStringLiteral("ISRC '%1' is not 12 characters of A-Z and 0-9 (like USRC17607839)")
        .arg(isrc);
}

// An empty code means that none is wanted. A 12-digit UPC is refused as it stands; with a 0 in
// front it has the 13 digits of the EAN form.
QString upcProblem(const QString& upc)
{
    static const QRegularExpression form(QStringLiteral("^[0-9]{13}$"));
    if (upc.isEmpty() || form.match(upc).hasMatch())
        return QString();
    return QStringLiteral("UPC/EAN '%1' is not 13 digits").arg(upc);
}

namespace {

// Goes through the whole list even after a problem and leaves the complaint in `error` for
// misfit() to report. The parser does not know which command it serves, so an option that command
// has no use for passes without a complaint. Only two dashes make an option: `-x` is taken as an
// argument.
Options parseOptions(const QStringList& args)
{
    Options options;
    // The first complaint is kept, because one mistake can cause others further on. An empty text
    // changes nothing, which lets the --isrc and --upc cases hand over their checker's result
    // without testing it.
    const auto fail = [&options](const QString& text) {
        if (options.error.isEmpty())
            options.error = text;
    };
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // Moves `i` on to the value, so the loop does not read it as an option of its own. `arg`
        // was bound before that step and still names the option. The value is taken as it stands:
        // in `--label --udf` the label is "--udf".
        const auto value = [&]() {
            if (i + 1 >= args.size()) {
                fail(QStringLiteral("%1 needs a value").arg(arg));
                return QString();
            }
            return args[++i];
        };
        if (arg == QLatin1String("--yes"))
            options.yes = true;
        else if (arg == QLatin1String("--dao"))
            options.dao = true;
        else if (arg == QLatin1String("--verify"))
            options.verify = true;
        else if (arg == QLatin1String("--full") || arg == QLatin1String("--full-erase"))
            options.full = true;
        else if (arg == QLatin1String("--speed")) {
            options.speed = value();
            if (options.error.isEmpty())
                fail(speedProblem(options.speed));
        } else if (arg == QLatin1String("--album"))
            options.album = value();
        else if (arg == QLatin1String("--performer"))
            options.performer = value();
        else if (arg == QLatin1String("--title"))
            options.titles << value();
        else if (arg == QLatin1String("--isrc")) {
            // A missing value still adds an empty entry, so last() has something to return;
            // isrcProblem() accepts it and the complaint made by value() stands.
            options.isrcs << value();
            fail(isrcProblem(options.isrcs.last()));
        } else if (arg == QLatin1String("--upc")) {
            options.upc = value();
            fail(upcProblem(options.upc));
        } else if (arg == QLatin1String("--udf"))
            options.udf = true;
        else if (arg == QLatin1String("--follow-links"))
            options.followLinks = true;
        else if (arg == QLatin1String("--iso-level")) {
            const QString level = value();
            bool ok = false;
            // The range test also keeps out a typed 0. In a command that goes on, level 0
            // therefore means that the option was not given, and setImageOptions() leaves the
            // job's default in place.
            options.isoLevel = level.toInt(&ok);
            if (options.error.isEmpty() && (!ok || options.isoLevel < 1 || options.isoLevel > 3))
                fail(QStringLiteral("--iso-level '%1' is not an ISO 9660 level: give 1, 2 or 3")
                         .arg(level));
        } else if (arg == QLatin1String("--label"))
            options.label = value();
        else if (arg.startsWith(QLatin1String("--")))
            fail(QStringLiteral("unknown option %1").arg(arg));
        else
            options.positional << arg;
    }
    return options;
}

// How many positional arguments a command takes, and their names for a complaint.
struct Count {
    // Both bounds are inclusive. `names` completes the complaint, as in "burn takes LETTER IMAGE".
    int least;
    int most;
    const char* names;
};

constexpr Count exactly(int n, const char* names)
{
    return {n, n, names};
}

constexpr Count atLeast(int n, const char* names)
{
    // INT_MAX leaves the upper end open, for a list of tracks of whatever length.
    return {n, INT_MAX, names};
}

// Empty when `options` fit the command `name`, else the one-line complaint.
QString misfit(const QString& name, const Options& options, Count count)
{
    // A parse problem goes first because it can also upset the count. With a mistyped `--sped 16`
    // the 16 lands among the arguments, and a complaint about their number would hide the real
    // mistake.
    if (!options.error.isEmpty())
        return options.error;
    const int n = options.positional.size();
    if (n < count.least || n > count.most)
        return QStringLiteral("%1 takes %2").arg(name, QLatin1String(count.names));
    return QString();
}

// What a job writes: a disc (its burner must be found first) or a file only.
enum class Target { Disc, File };

// Why a start operation refused its arguments, found by looking at them the way the job does;
// empty when nothing is wrong with them.
using Diagnosis = std::function<QString(IDeviceManager* manager)>;

QString driveProblem(IDeviceManager* manager, const QString& letter)
{
    // A burner that opens but is not marked present counts as missing. The flag is read before
    // Release(), after which the burner must not be used.
    ImBurner* burner = manager ? manager->OpenBurner(letter) : nullptr;
    const bool present = burner && burner->GetBurnerInfo() && burner->GetBurnerInfo()->present;
    ImBurner::Release(burner);
    if (present)
        return QString();
    return QStringLiteral("no burner %1: see quibburn drives for the drive letters").arg(letter);
}

QString imageProblem(const QString& image)
{
    if (!QFileInfo(image).isFile())
        return QStringLiteral("%1: no such file").arg(image);
    // Goes through two steps, as an image can fail in either: the factory picks a source for the
    // file, then that source opens it. LastError() is read right after the step that failed. When
    // it has no text, the general wording below is used.
    ImDataSouceFactory factory;
    IDataSource* source = factory.Open(image);
    QString problem;
    if (source == nullptr)
        problem = ImDataSouceFactory::LastError();
    else if (!source->Open(image))
        problem = ImDataSouceFactory::LastError();
    IDataSource::Release(source);
    if (source != nullptr && problem.isEmpty())
        return QString();
    return QStringLiteral("%1: %2").arg(image, problem.isEmpty() ? QStringLiteral("not an image "
                                                                                  "this library reads")
                                                                 : problem);
}

// Looks at the path without creating anything. A folder is tested first, because it exists as well
// and may be writable, yet cannot serve as the output file.
QString outputProblem(const QString& output)
{
    const QFileInfo info(output);
    if (info.isDir())
        return QStringLiteral("%1: is a folder; give a file name for the output").arg(output);
    if (info.exists())
        return info.isWritable() ? QString()
                                 : QStringLiteral("%1: cannot be written").arg(output);
    // The job creates missing folders on the way: the nearest folder that exists must take
    // them.
    QDir dir = info.absoluteDir();
    while (!dir.exists() && dir.cdUp()) {
    }
    if (!QFileInfo(dir.absolutePath()).isWritable())
        return QStringLiteral("%1: cannot be created in %2").arg(output, dir.absolutePath());
    return QString();
}

QString sameFileProblem(const QString& output, const QString& input)
{
    // Canonical paths have symbolic links and `..` resolved, so two spellings of one file compare
    // equal. The path is empty for a file that does not exist, and an output that is yet to be
    // made cannot be the input.
    const QString out = QFileInfo(output).canonicalFilePath();
    if (!out.isEmpty() && out == QFileInfo(input).canonicalFilePath())
        return QStringLiteral("%1: the output is the image itself; give another output file")
            .arg(output);
    return QString();
}

QString folderProblem(const QString& folder)
{
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("%1: no such folder").arg(folder);
    return QString();
}

QString fileProblem(const QString& file)
{
    if (!QFileInfo(file).isFile())
        return QStringLiteral("%1: no such file").arg(file);
    return QString();
}

// The file in `dir` named `name`, matched without regard to case when no file has the exact
// name (sheets written on Windows often differ in case); empty when there is none.
QString fileInFolder(const QDir& dir, const QString& name)
{
    // The exact name is tried first, so where `disc.bin` and `DISC.BIN` both exist, the one the
    // sheet names wins.
    const QString exact = dir.filePath(name);
    if (QFileInfo(exact).isFile())
        return exact;
    // The list covers this folder alone, so a name that includes a subfolder is matched by its
    // exact path or not at all.
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden);
    for (const QString& candidate : names) {
        if (candidate.compare(name, Qt::CaseInsensitive) == 0)
            return dir.filePath(candidate);
    }
    return QString();
}

// The data file a CUE sheet's first FILE line names, as written (quotes removed).
QString cueFileName(const QString& cue)
{
    QFile file(cue);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // A sheet is short text. The limit of 1 MiB keeps a huge file with the wrong suffix from being
    // read whole.
    const QString text = QString::fromUtf8(file.read(1024 * 1024));
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
    for (QString line : lines) {
        line = line.trimmed();
        // A byte order mark in front of the first line would hide the FILE keyword. The second
        // trim removes blanks that stood behind the mark.
        if (line.startsWith(QChar(0xFEFF)))
            line = line.mid(1).trimmed();
        // The blank after the keyword is required, so a longer word that merely begins with FILE
        // is passed over. The size test has to come before line[4] is read.
        if (!line.startsWith(QLatin1String("FILE"), Qt::CaseInsensitive) || line.size() < 5 || !line[4].isSpace())
            continue;
        const QString rest = line.mid(5).trimmed();
        // For `"My Disc.bin" BINARY` the closing quote is at 12, so mid(1, 11) gives `My
        // Disc.bin`. A quote that is not closed gives an empty name, which the caller treats like
        // a missing FILE line.
        if (rest.startsWith(QLatin1Char('"'))) {
            const int close = rest.indexOf(QLatin1Char('"'), 1);
            return close < 0 ? QString() : rest.mid(1, close - 1);
        }
        // Without quotes the last blank separates the file type, so `my disc.bin BINARY` gives `my
        // disc.bin`. A name with no type behind it is returned whole.
        const int last = rest.lastIndexOf(QLatin1Char(' '));
        return last < 0 ? rest : rest.left(last).trimmed();
    }
    return QString();
}

// The data file of an image: for a sheet or descriptor a user points at (CUE, CCD, MDS, B5T,
// B6T) the data file it describes, which is what the library opens; any other file as it is.
// Empty with the reason in `problem` when a sheet's data file is missing.
QString imageDataFile(const QString& image, QString* problem)
{
    const QFileInfo info(image);
    const QString suffix = info.suffix().toLower();
    const QDir dir = info.absoluteDir();
    QStringList candidates;
    if (suffix == QLatin1String("cue")) {
        QString named = cueFileName(image);
        if (named.isEmpty()) {
            *problem = QStringLiteral("%1: the CUE sheet names no data file (no FILE line); give the data file "
                                      "(.bin) instead")
                           .arg(image);
            return QString();
        }
        // Sheets written on Windows may hold backslashes; with `/` Qt finds the folders in such a
        // name on other systems too.
        named.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // An absolute path is used as long as it leads to a file. Otherwise its last part is
        // looked for beside the sheet, so `/old/place/disc.bin` becomes `disc.bin`; this covers a
        // sheet and its data that were moved together.
        if (QFileInfo(named).isAbsolute()) {
            if (QFileInfo(named).isFile())
                return named;
            named = QFileInfo(named).fileName();
        }
        candidates << named;
    } else if (suffix == QLatin1String("ccd")) {
        // The order is a preference: for `disc.ccd`, `disc.img` is taken before `disc.bin` when
        // both exist.
        candidates << info.completeBaseName() + QStringLiteral(".img") << info.completeBaseName() + QStringLiteral(".bin");
    } else if (suffix == QLatin1String("mds")) {
        candidates << info.completeBaseName() + QStringLiteral(".mdf");
    } else if (suffix == QLatin1String("b5t") || suffix == QLatin1String("b6t")) {
        candidates << info.completeBaseName() + (suffix == QLatin1String("b5t") ? QStringLiteral(".b5i") : QStringLiteral(".b6i"));
    } else {
        // Returned without a look at the disk. When the job later refuses a file that is missing,
        // imageProblem() says so.
        return image;
    }
    if (!info.isFile()) {
        *problem = QStringLiteral("%1: no such file").arg(image);
        return QString();
    }
    for (const QString& candidate : candidates) {
        const QString found = fileInFolder(dir, candidate);
        if (!found.isEmpty())
            return found;
    }
    *problem = QStringLiteral("%1: its data file %2 is missing; put the data file beside the %3 sheet or give "
                              "the data file itself")
                   .arg(image, candidates.join(QStringLiteral(" or ")), suffix.toUpper());
    return QString();
}

// The first non-empty of `problems`.
QString firstOf(std::initializer_list<QString> problems)
{
    // The list is built before the call, so the checks named in it have all run by now. Their
    // order decides which complaint the user sees, not which checks are made.
    for (const QString& problem : problems) {
        if (!problem.isEmpty())
            return problem;
    }
    return QString();
}

// Runs `start` on a fresh job of a refreshed device manager and waits for its end. `precheck`
// runs before the job (a complaint there ends the command with 1); `diagnose` tells why a
// start operation refused.
template <typename Start>
int runJob(const Options& options, Target target, JobKind kind, Start start,
           const Diagnosis& diagnose)
{
    IDeviceManager* manager = IDeviceManager::Create();
    // A file job skips the scan through the short circuit, so convert and make-iso work on a
    // machine without a drive.
    if (target == Target::Disc && manager->ScanBurners() == 0) {
        // A missing burning tool is looked for first, since the advice to connect a drive would
        // not help in that case.
        const QString missing = missingBurningToolText();
        complain(!missing.isEmpty()
                     ? missing
                     : QStringLiteral("no burner found: connect a drive, or describe virtual "
                                      "drives (QUIB_VIRTUAL_DRIVES)"));
        IDeviceManager::Release(manager);
        return 1;
    }
    IBurnerJob* job = IBurnerJob::Create(manager);
    // Declared at this level and not inside the branch below, so it is still alive when the job is
    // released and the callback pointer stays valid for the job's whole life.
    Terminal terminal(job, options.yes, kind);
    job->SetCallBack(&terminal);
    if (!options.speed.isEmpty())
        job->SetSpeed(options.speed);
    job->SetDAO(options.dao ? 1 : 0);
    job->SetVerify(options.verify ? 1 : 0);
    int status = 1;
    // A non-zero result means that the job was started, and run() waits for its end. After a
    // refusal there is no end to wait for, so the loop must not be entered.
    if (start(job)) {
        status = terminal.run();
    } else {
        // The arguments are examined after the refusal, so a start that succeeds costs no extra
        // checks. Their own problem is the most precise text, the job's error code comes second
        // and the general wording last.
        const QString problem = diagnose ? diagnose(manager) : QString();
        const int code = job->GetErrorCode();
        complain(QStringLiteral("the job did not start: %1")
                     .arg(!problem.isEmpty() ? problem
                          : code > 0         ? errorText(code)
                                             : QStringLiteral("unknown drive or file")));
    }
    // The job was created on the manager, so it is released first.
    IBurnerJob::Release(job);
    IDeviceManager::Release(manager);
    return status;
}

// A job command: parses `args` and, when they fit `count`, runs the job that
// `start(job, options)` starts; `diagnose(manager, options)` says why it refused.
template <typename Start, typename Diagnose>
int jobCommand(const QString& name, const QStringList& args, Target target, JobKind kind,
               Count count, Start start, Diagnose diagnose)
{
    // Usage is settled before a manager or a job exists, so a typing mistake ends with 2 and
    // without a drive scan.
    const Options options = parseOptions(args);
    const QString problem = misfit(name, options, count);
    if (!problem.isEmpty())
        return badUsage(problem);
    // The two lambdas hold `options` and the callables by reference. This works because runJob()
    // returns only after it has finished with them.
    return runJob(options, target, kind, [&](IBurnerJob* job) { return start(job, options); },
                  [&](IDeviceManager* manager) { return diagnose(manager, options); });
}

// The settings of the image the folder and project commands build.
void setImageOptions(IBurnerJob* job, const Options& options)
{
    job->SetUDF(options.udf ? 1 : 0);
    job->SetFollowLinks(options.followLinks ? 1 : 0);
    if (options.isoLevel > 0)
        job->SetISOLevel(options.isoLevel);
}

// The volume label: --label, else the source's name.
QString labelFor(const Options& options, const QString& source)
{
    if (!options.label.isEmpty())
        return options.label;
    const QFileInfo info(source);
    // For `/data/photos/` the label is `photos`, and for the file `trip.2.txt` it is `trip.2`,
    // since just the last suffix is cut off.
    return info.isDir() ? QDir(info.absoluteFilePath()).dirName() : info.completeBaseName();
}

// The CD-TEXT of --album, --performer, --upc, --title and --isrc for `tracks` tracks; none
// without them.
AudioCDTextMaker cdTextOf(const Options& options, int tracks)
{
    AudioCDTextMaker maker;
    // Without these options the maker stays empty, instead of holding one blank item for each
    // track.
    if (options.album.isEmpty() && options.performer.isEmpty() && options.titles.isEmpty()
        && options.upc.isEmpty() && options.isrcs.isEmpty())
        return maker;
    QString performer = options.performer;
    maker.SetDefaultPerformer(performer);
    for (int i = 0; i < tracks; ++i) {
        AudioCDTextItem item;
        // value(i) gives an empty text past the end of a list. With three tracks and one --title,
        // tracks 2 and 3 stay untitled; titles beyond the last track are ignored.
        item.title = options.titles.value(i);
        item.isrc = options.isrcs.value(i);
        // The album title and the UPC/EAN describe the disc as a whole, so they travel with the
        // first item alone.
        if (i == 0) {
            item.albumTitle = options.album;
            item.upcEan = options.upc;
        }
        maker.PushBack(item);
    }
    return maker;
}

using BurnSource = int (IBurnerJob::*)(const QString& driveLetter, const QString& source,
                                       const QString& volumeLabel, int iCmd, int fullErase);

// LETTER SOURCE: burns a folder, project or Blu-ray folder built into an image as it burns.
int burnSourceCommand(const QString& name, const QStringList& args, BurnSource start,
                      bool imageSettings, bool folder)
{
    // `start` is a pointer to a member, so the three commands share their arguments and messages
    // and differ in the operation, the image settings and the kind of source. `folder` picks both
    // the usage text and the test in the diagnosis, which must agree.
    return jobCommand(
        name, args, Target::Disc, JobKind::Write,
        exactly(2, folder ? "LETTER FOLDER" : "LETTER PROJECT"),
        [&](IBurnerJob* job, const Options& options) {
            const QString& source = options.positional[1];
            // burn-bd passes false, so --udf and --iso-level do not reach the job and
            // --follow-links is the one image setting it gets.
            if (imageSettings)
                setImageOptions(job, options);
            else
                job->SetFollowLinks(options.followLinks ? 1 : 0);
            return (job->*start)(options.positional[0], source, labelFor(options, source), 1,
                                 options.fullErase());
        },
        [folder](IDeviceManager* manager, const Options& options) {
            const QString& source = options.positional[1];
            return firstOf({driveProblem(manager, options.positional[0]),
                            folder ? folderProblem(source) : fileProblem(source)});
        });
}

} // namespace

QString jobCommandsUsage()
{
    // Several rules stated here are kept elsewhere and must change together with this text: the
    // three times for --yes in Terminal::ask(), the forms of speed, ISRC and UPC/EAN in their
    // checkers, and the exit statuses in Terminal::run() and badUsage().
    return QStringLiteral(
        "  burn LETTER IMAGE [--speed N] [--dao] [--verify] [--full-erase] [--yes]\n"
        "                                 burns an image with progress; an image other than\n"
        "                                 .iso/.tmp (NRG, BIN, MDF, CDI, DMG ...) is decoded\n"
        "                                 while it burns\n"
        "  convert OUT.iso IMAGE          converts an NRG, BIN/IMG (+CUE/CCD), MDF, CDI, PDI,\n"
        "                                 B5I/B6I or DMG image to an ISO file; for burn and\n"
        "                                 convert IMAGE may be the sheet (.cue, .ccd, .mds,\n"
        "                                 .b5t, .b6t), which stands for its data file\n"
        "  read LETTER OUT.iso            saves the data track of the disc as an ISO image\n"
        "  copy SRC DST [--verify] [--speed N] [--yes]\n"
        "                                 copies the data disc in SRC to the blank disc in\n"
        "                                 DST; with SRC = DST it asks for the blank disc\n"
        "  audio LETTER WAV... [--album TITLE] [--performer NAME] [--upc CODE]\n"
        "        [--title TITLE]... [--isrc CODE]... [--speed N] [--yes]\n"
        "                                 burns an audio CD (16-bit stereo 44.1 kHz WAV files)\n"
        "                                 with CD-TEXT; the n-th --title and --isrc are track n's\n"
        "  check LETTER SIZE [--yes]      runs the pre-burn checks for SIZE bytes; never erases\n"
        "  erase-job LETTER [--full] [--yes]\n"
        "                                 erases a rewritable disc through a job, with progress\n"
        "  make-iso OUT.iso FOLDER|PROJECT [--label TEXT] [--udf] [--iso-level N] [--follow-links]\n"
        "                                 saves a folder or a project as an ISO image\n"
        "  burn-folder LETTER FOLDER [--label TEXT] [--udf] [--iso-level N] [--follow-links]\n"
        "              [--speed N] [--dao] [--verify] [--full-erase] [--yes]\n"
        "                                 burns a folder, its image built on the way\n"
        "  burn-project LETTER PROJECT [the options of burn-folder]\n"
        "                                 burns a project file's graft points (path=local path)\n"
        "  make-bd-iso OUT.iso FOLDER [--label TEXT] [--follow-links]\n"
        "                                 saves a Blu-ray folder (BDMV) as a UDF 2.50 image\n"
        "  burn-bd LETTER FOLDER [--label TEXT] [--follow-links] [--speed N] [--dao] [--verify]\n"
        "          [--full-erase] [--yes]\n"
        "                                 burns a Blu-ray folder, its image built on the way\n"
        "\n"
        "--verify (burn, burn-folder, burn-project, burn-bd) reads the disc back after the burn\n"
        "and compares it with what was written; audio CDs are not verified.\n"
        "Options: --speed N a write speed factor (16 or 16x); --iso-level 1, 2 or 3 (3 for files\n"
        "of 4 GiB and more); --follow-links stores what symbolic links point at instead of the\n"
        "links (a link that cannot be followed stays a link, with a warning); an ISRC is\n"
        "12 characters of A-Z and 0-9, a UPC/EAN 13 digits. --yes answers the job's questions\n"
        "with yes (at most three times each). Ctrl-C or SIGTERM stops a job. Exit status: 0 done,\n"
        "1 failed, 2 usage, 130 stopped by Ctrl-C, 143 stopped by SIGTERM.\n");
}

// Must be called before a job runs and pairs with takeHeldInterrupt(), which fetches what is held
// here. Outside Unix it does nothing, and the handlers set by Terminal::run() do the work.
void holdInterruptsForJobs()
{
#if defined(Q_OS_UNIX)
    // Ctrl-C on a terminal (and a SIGTERM sent to the process group) signals the job's tools
    // too, which would tear the burn. Blocked here, before any thread or tool exists, the two
    // stay blocked in every thread and in every tool started (a signal mask is inherited), so
    // they reach this program only, which takes them with sigtimedwait and stops the job; the
    // job ends its tools itself.
    const sigset_t held = stopSignals();
    ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
#endif
}

// Parses a command of two arguments whose second is an image; a sheet (CUE, CCD, MDS, B5T/B6T)
// stands for its data file, which replaces it in `options`. 0 when the command goes on, else
// its exit status (2 usage, 1 no data file).
int parseImageCommand(const QString& command, const QStringList& args, const char* usage,
                      Options* options)
{
    *options = parseOptions(args);
    // The count is checked before anything else, because positional[1] exists only when that check
    // passes.
    QString problem = misfit(command, *options, exactly(2, usage));
    if (!problem.isEmpty())
        return badUsage(problem);
    const QString image = imageDataFile(options->positional[1], &problem);
    if (image.isEmpty()) {
        complain(problem);
        return 1;
    }
    // From here on the callers work with the data file, in their comparisons, their messages and
    // the job alike.
    options->positional[1] = image;
    return 0;
}

int burnImageCommand(const QStringList& args)
{
    Options options;
    if (const int status = parseImageCommand(QStringLiteral("burn"), args, "LETTER IMAGE", &options))
        return status;
    const QString image = options.positional[1];
    return runJob(
        options, Target::Disc, JobKind::Write,
        [&](IBurnerJob* job) {
            // ISO images burn from the file; the other formats are decoded into a shared image
            // that the burning tool reads while they are decoded.
            const QString extension = QFileInfo(image).suffix().toLower();
            // Both operations take the same arguments, so a pointer to a member can stand for
            // either. The suffix was put in small letters first, so `Movie.ISO` counts as an ISO
            // image too.
            const bool plainIso =
                extension == QLatin1String("iso") || extension == QLatin1String("tmp");
            const auto start = plainIso ? &IBurnerJob::StartBurner : &IBurnerJob::StartBurnerRFile;
            return (job->*start)(options.positional[0], image, 1, options.fullErase());
        },
        [&](IDeviceManager* manager) {
            return firstOf({driveProblem(manager, options.positional[0]), imageProblem(image)});
        });
}

int convertImageCommand(const QStringList& args)
{
    Options options;
    if (const int status =
            parseImageCommand(QStringLiteral("convert"), args, "OUT.iso IMAGE", &options))
        return status;
    // This is already the data file, not the sheet. `convert disc.bin disc.cue` is therefore
    // refused when the sheet names disc.bin, although the two arguments differ.
    const QString image = options.positional[1];
    // Never started on its own image: the output would be emptied before it is read.
    const QString problem = sameFileProblem(options.positional[0], image);
    if (!problem.isEmpty()) {
        complain(problem);
        return 1;
    }
    return runJob(
        options, Target::File, JobKind::File,
        [&](IBurnerJob* job) {
            return job->StartConvertISOFile(options.positional[0], image, 1, 0);
        },
        [&](IDeviceManager*) {
            return firstOf({imageProblem(image), outputProblem(options.positional[0])});
        });
}

int readDiscCommand(const QStringList& args)
{
    // The job writes a file but reads from a drive, so it needs the drive scan that Target::Disc
    // brings.
    return jobCommand(
        QStringLiteral("read"), args, Target::Disc, JobKind::File, exactly(2, "LETTER OUT.iso"),
        [](IBurnerJob* job, const Options& options) {
            return job->StartSaveDiscAsISO(options.positional[0], options.positional[1], 1);
        },
        [](IDeviceManager* manager, const Options& options) {
            return firstOf({driveProblem(manager, options.positional[0]),
                            outputProblem(options.positional[1])});
        });
}

int copyDiscCommand(const QStringList& args)
{
    // SRC and DST may be the same letter. The change of discs is then asked for through
    // JOB_NOTIFY_INSERT_BLANK, and the diagnosis looks at that one drive twice.
    return jobCommand(
        QStringLiteral("copy"), args, Target::Disc, JobKind::Write, exactly(2, "SRC DST"),
        [](IBurnerJob* job, const Options& options) {
            return job->StartCopyDisc(options.positional[0], options.positional[1], 1);
        },
        [](IDeviceManager* manager, const Options& options) {
            return firstOf({driveProblem(manager, options.positional[0]),
                            driveProblem(manager, options.positional[1])});
        });
}

int burnAudioCommand(const QStringList& args)
{
    return jobCommand(
        QStringLiteral("audio"), args, Target::Disc, JobKind::Audio,
        atLeast(2, "LETTER WAV..."),
        [](IBurnerJob* job, const Options& options) {
            const QStringList files = options.positional.mid(1);
            // The number of CD-TEXT items comes from the same list the job burns, so item and
            // track stay paired.
            job->SetCDText(cdTextOf(options, files.size()));
            return job->StartBurnCD(options.positional[0], files, 1, options.fullErase());
        },
        [](IDeviceManager* manager, const Options& options) {
            // Missing files are gathered first, so one run names them together instead of one at a
            // time.
            QStringList missing;
            for (const QString& file : options.positional.mid(1)) {
                if (!QFileInfo(file).isFile())
                    missing << file;
            }
            return firstOf({driveProblem(manager, options.positional[0]),
                            missing.isEmpty() ? QString()
                                              : QStringLiteral("no such file: %1")
                                                    .arg(missing.join(QStringLiteral(", ")))});
        });
}

int checkDiscCommand(const QStringList& args)
{
    // Does not use jobCommand(), because SIZE has to be a number before a job is made, and a bad
    // one is a usage error with status 2.
    const Options options = parseOptions(args);
    QString problem = misfit(QStringLiteral("check"), options, exactly(2, "LETTER SIZE"));
    bool ok = false;
    // value(1) gives an empty text when SIZE is missing, so this may run before the count has been
    // reported, and the complaint about the count still wins. 0 is accepted; a negative number or
    // one beyond 64 bits is not.
    const qint64 size = options.positional.value(1).toLongLong(&ok);
    if (problem.isEmpty() && (!ok || size < 0))
        problem = QStringLiteral("check: SIZE '%1' is not a number of bytes")
                      .arg(options.positional.value(1));
    if (!problem.isEmpty())
        return badUsage(problem);
    return runJob(
        options, Target::Disc, JobKind::Check,
        [&](IBurnerJob* job) {
            return job->StartBurnerCheck(options.positional[0], size, 1, options.fullErase());
        },
        [&](IDeviceManager* manager) { return driveProblem(manager, options.positional[0]); });
}

int eraseJobCommand(const QStringList& args)
{
    // --full and --full-erase set the same flag, so either spelling asks for a full erase here.
    return jobCommand(
        QStringLiteral("erase-job"), args, Target::Disc, JobKind::Erase, exactly(1, "LETTER"),
        [](IBurnerJob* job, const Options& options) {
            return job->StartErase(options.positional[0], 1, options.fullErase());
        },
        [](IDeviceManager* manager, const Options& options) {
            return driveProblem(manager, options.positional[0]);
        });
}

int burnFolderCommand(const QStringList& args)
{
    // The two flags say that the ISO and UDF settings apply and that the source must be a folder.
    return burnSourceCommand(QStringLiteral("burn-folder"), args, &IBurnerJob::StartBurnerFolder,
                             true, true);
}

int burnProjectCommand(const QStringList& args)
{
    // The source is a file of graft points, so the last flag is false and fileProblem() tests it.
    return burnSourceCommand(QStringLiteral("burn-project"), args,
                             &IBurnerJob::StartBurnerProject, true, false);
}

int burnBDCommand(const QStringList& args)
{
    return burnSourceCommand(QStringLiteral("burn-bd"), args, &IBurnerJob::StartBurnerBDFolder,
                             false, true);
}

int makeIsoCommand(const QStringList& args)
{
    return jobCommand(
        QStringLiteral("make-iso"), args, Target::File, JobKind::File,
        exactly(2, "OUT.iso FOLDER|PROJECT"),
        [](IBurnerJob* job, const Options& options) {
            const QString& source = options.positional[1];
            setImageOptions(job, options);
            // A folder brings its contents; a file is a project of graft points.
            const auto start = QFileInfo(source).isDir() ? &IBurnerJob::StartMakeISOFromFolder
                                                         : &IBurnerJob::StartMakeISOFromProject;
            return (job->*start)(options.positional[0], source, labelFor(options, source), 1);
        },
        [](IDeviceManager*, const Options& options) {
            // exists() is enough here, since a folder and a project file are both valid sources.
            const QString& source = options.positional[1];
            return firstOf({QFileInfo(source).exists()
                                ? QString()
                                : QStringLiteral("%1: no such folder or project file").arg(source),
                            outputProblem(options.positional[0])});
        });
}

int makeBDIsoCommand(const QStringList& args)
{
    // Takes a folder alone, unlike make-iso, so the diagnosis can insist on one. It needs no
    // drive, and --udf and --iso-level are not passed on.
    return jobCommand(
        QStringLiteral("make-bd-iso"), args, Target::File, JobKind::File,
        exactly(2, "OUT.iso FOLDER"),
        [](IBurnerJob* job, const Options& options) {
            const QString& folder = options.positional[1];
            job->SetFollowLinks(options.followLinks ? 1 : 0);
            return job->StartMakeBDISOFromBDFolder(options.positional[0], folder,
                                                   labelFor(options, folder), 1);
        },
        [](IDeviceManager*, const Options& options) {
            return firstOf({folderProblem(options.positional[1]),
                            outputProblem(options.positional[0])});
        });
}

QString missingBurningToolText()
{
    // An empty result means that the tool is there. runJob() asks this after a scan without
    // burners, so that a missing tool is not reported as a missing drive.
    if (!IDeviceManager::FindTool(QStringLiteral("cdrecord")).isEmpty())
        return QString();
    return QStringLiteral("the burning tool was not found (looked in %1); install it beside "
                          "the application or in the library's tool folder")
        .arg(IDeviceManager::ToolFolders().join(QLatin1String(", ")));
}
