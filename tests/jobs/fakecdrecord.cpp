// A scripted stand-in for the burning tool's burns, installed as `cdrecord` in a test's own
// application folder. Everything that is not a burn (bus scan, probes, erase, tray) is handed
// to the real tool named by QUIB_REAL_CDRECORD. A burn copies its tracks into the virtual
// drive's content file while printing the burn markers, then marks the disc complete.
//
// QUIB_FAKE_BURN holds comma-separated words that script the burn:
//   rate=KBPS          pace the writing (1 kB = 1000 bytes)
//   split              print every marker line in two writes with a pause between them
//   write-error@BYTES  print the write-error line once BYTES are written, exit 1
//   no-session         print the session error line at once, exit 1
//   exit=N             write everything, then exit N without the end-of-burn line
//   crash@BYTES        abort once BYTES are written
//   ignore-stop        keep burning after "xxxUser Stop"
//   blank-fails        an erase (-blank=...) fails with exit code 1 instead of running
// QUIB_FAKE_ARGS_FILE, when set, receives the arguments of every burn, one per line, then a
// line "--".

#include "contracts/burnlines.h"
#include "vdrive/virtualdrives.h"

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>
#include <QtCore/QThread>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

using namespace quib::contracts;

namespace {

std::mutex g_inputMutex;
QStringList g_input;           // lines read from standard input
std::atomic<bool> g_inputEnded{false};

void readInput()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        std::lock_guard<std::mutex> lock(g_inputMutex);
        g_input << QString::fromStdString(line);
    }
    g_inputEnded = true;
}

bool inputHas(const QString& text)
{
    std::lock_guard<std::mutex> lock(g_inputMutex);
    return g_input.contains(text);
}

bool g_split = false;

// A line of the contract as the bytes to print.
QByteArray wire(const QString& text)
{
    return text.toLatin1();
}

void say(const QByteArray& line)
{
    if (g_split && line.size() > 4) {
        const int half = line.size() / 2;
        ::write(STDOUT_FILENO, line.constData(), half);
        QThread::msleep(150);  // longer than the job's 100-ms read interval
        ::write(STDOUT_FILENO, line.constData() + half, line.size() - half);
    } else {
        ::write(STDOUT_FILENO, line.constData(), line.size());
    }
}

int handOver(char** argv)
{
    const QByteArray real = qgetenv("QUIB_REAL_CDRECORD");
    if (real.isEmpty()) {
        std::fprintf(stderr, "fakecdrecord: QUIB_REAL_CDRECORD is not set\n");
        return 90;
    }
    argv[0] = const_cast<char*>(real.constData());
    ::execv(real.constData(), argv);
    std::perror("fakecdrecord: execv");
    return 91;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QStringList tracks;
    QString device;
    bool audio = false;
    bool userCheckStop = false;
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("-audio"))
            audio = true;
        else if (argument == QLatin1String("-usercheckstop=1"))
            userCheckStop = true;
        else if (argument.startsWith(QLatin1String("dev=")))
            device = argument.mid(4);
        else if (!argument.startsWith(QLatin1Char('-')) && !argument.contains(QLatin1Char('=')))
            tracks << argument;
    }
    if (tracks.isEmpty() && !audio) {
        const bool blank = arguments.filter(QStringLiteral("-blank=")).size() > 0;
        if (blank && qgetenv("QUIB_FAKE_BURN").contains("blank-fails")) {
            std::fprintf(stderr, "fakecdrecord: the erase fails\n");
            return 1;
        }
        return handOver(argv);
    }

    QCoreApplication app(argc, argv);
    const QByteArray argsFile = qgetenv("QUIB_FAKE_ARGS_FILE");
    if (!argsFile.isEmpty()) {
        QFile file(QString::fromLocal8Bit(argsFile));
        if (file.open(QIODevice::Append))
            file.write((arguments.join(QLatin1Char('\n')) + QLatin1String("\n--\n")).toLocal8Bit());
    }

    int rateKBps = 0;
    qint64 writeErrorAt = -1;
    qint64 crashAt = -1;
    int exitCode = -1;
    bool noSession = false;
    bool ignoreStop = false;
    const QStringList script = QString::fromLocal8Bit(qgetenv("QUIB_FAKE_BURN"))
                                   .split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& word : script) {
        if (word.startsWith(QLatin1String("rate=")))
            rateKBps = word.mid(5).toInt();
        else if (word == QLatin1String("split"))
            g_split = true;
        else if (word.startsWith(QLatin1String("write-error@")))
            writeErrorAt = word.mid(12).toLongLong();
        else if (word.startsWith(QLatin1String("crash@")))
            crashAt = word.mid(6).toLongLong();
        else if (word.startsWith(QLatin1String("exit=")))
            exitCode = word.mid(5).toInt();
        else if (word == QLatin1String("no-session"))
            noSession = true;
        else if (word == QLatin1String("ignore-stop"))
            ignoreStop = true;
    }

    std::thread(readInput).detach();

    const QString description =
        quib::vdrive::descriptionPath(QCoreApplication::applicationDirPath());
    QString letter;
    QString content;
    for (const quib::vdrive::VirtualDrive& drive : quib::vdrive::loadDrives(description)) {
        if (QStringLiteral("%1,%2,%3").arg(drive.bus).arg(drive.target).arg(drive.lun) == device) {
            letter = drive.letter;
            content = drive.contentPath;
        }
    }
    if (letter.isEmpty()) {
        say(wire(markerLine(BurnMarker::CannotOpenSession)));
        return 1;
    }
    say(wire(driveSpeedLine(QStringLiteral("16x"))));
    if (noSession) {
        say(wire(markerLine(BurnMarker::CannotOpenSession)));
        return 1;
    }

    QFile out(content);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        say(wire(markerLine(BurnMarker::WriteError)));
        return 1;
    }
    qint64 written = 0;
    const int chunk = 64 * 1024;
    for (int track = 0; track < tracks.size(); ++track) {
        QFile in(tracks[track]);
        if (!in.open(QIODevice::ReadOnly)) {
            say(wire(markerLine(BurnMarker::CannotOpenTrack)));
            return 1;
        }
        say(wire(openTrackLine(track + 1)));
        for (;;) {
            const QByteArray data = in.read(chunk);
            if (data.isEmpty())
                break;
            if (writeErrorAt >= 0 && written + data.size() > writeErrorAt) {
                say(wire(markerLine(BurnMarker::WriteError)));
                return 1;
            }
            if (crashAt >= 0 && written + data.size() > crashAt)
                std::abort();
            out.write(data);
            out.flush();
            written += data.size();
            say(wire(writtenSizeLine(written)));
            if (rateKBps > 0)
                QThread::msleep(static_cast<unsigned long>(data.size() / rateKBps));
            if (userCheckStop && !ignoreStop
                && inputHas(QLatin1String(controlMarkerText(ControlMarker::UserStop)))) {
                say("xxxUser stopped the burn.\n");
                return 2;
            }
        }
    }
    out.close();
    say(wire(markerLine(BurnMarker::Fixating)));
    say(wire(fixatingTimeLine(1000)));
    if (exitCode >= 0)
        return exitCode;

    quib::vdrive::updateDrive(description, letter,
                              [](quib::vdrive::VirtualDrive& drive, QString*) {
                                  drive.state = QStringLiteral("complete");
                                  return true;
                              },
                              nullptr);
    say(wire(markerLine(BurnMarker::BurnFinished)));
    // The job must answer; without the answer the burn fails instead of hanging.
    for (int waited = 0; waited < 20000; waited += 20) {
        if (inputHas(QLatin1String(controlMarkerText(ControlMarker::HasFinished))))
            return 0;
        QThread::msleep(20);
    }
    std::fprintf(stderr, "fakecdrecord: no xxxHasFinished\n");
    return 7;
}
