// cdrecord: the burning tool. Bus scan, capability and media reports, erase, tray and lock,
// image and audio burns, for virtual drives and (through libburn) real drives.

#include "tools/cdrecord/cdrecordtool.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QThread>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    using namespace quib::cdrecord;
    // An application that died no longer reads the output: the writes fail instead of killing
    // the tool, which then stops and detaches from its shared image on the way out.
    std::signal(SIGPIPE, SIG_IGN);

    // Unbuffered file descriptors: what was printed is out before a hang or a kill.
    QFile out;
    QFile err;
    out.open(fileno(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered);
    err.open(fileno(stderr), QIODevice::WriteOnly | QIODevice::Unbuffered);

    ToolHooks hooks;
    hooks.hang = [] {
        for (;;)
            QThread::sleep(3600);
    };
    hooks.warn = [&err](const QString& message) {
        err.write(QStringLiteral("cdrecord: warning: %1\n").arg(message).toLocal8Bit());
    };
    hooks.sleep = [](int ms) {
        QThread::msleep(static_cast<unsigned long>(ms));
    };
    hooks.crash = [] {
        std::raise(SIGKILL);
    };

    const Command command = parseCommandLine(QCoreApplication::arguments().mid(1));
    return runCommand(command, settingsFromEnvironment(QCoreApplication::applicationDirPath()),
                      hooks, out, err);
}
