// Bluvist: the Blu-ray image tool; see bluvisttool.h.
#include "tools/bluvist/bluvisttool.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // An application that died no longer reads the messages: the writes fail instead of killing
    // the tool before it detached from its shared image.
    std::signal(SIGPIPE, SIG_IGN);
    // Unbuffered: a message is out before the process ends, whatever ends it.
    QFile err;
    err.open(fileno(stderr), QIODevice::WriteOnly | QIODevice::Unbuffered);
    return quib::bluvist::run(QCoreApplication::arguments().mid(1), err);
}
