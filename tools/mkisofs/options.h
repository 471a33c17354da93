#ifndef QUIB_TOOLS_MKISOFS_OPTIONS_H
#define QUIB_TOOLS_MKISOFS_OPTIONS_H

// The image tool's command line:
//   mkisofs [-UDF] [-iso-level N] [-volid LABEL] [-follow-links]
//           (--path-list FILE | -project FILE) (-sharvexfile NAME | -o FILE)
// Every value is one argument of its own (the caller never goes through a shell).

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <vector>

namespace quib::mkisofs {

struct Options {
    bool udf = false;
    bool followLinks = false;  // symbolic links inside the source folders are followed
    int isoLevel = 1;          // 1..3
    QString volumeLabel;       // empty: the default label
    QByteArray pathListFile;   // local 8-bit; exactly one of pathListFile and projectFile
    QByteArray projectFile;
    QByteArray shareName;      // exactly one of shareName and outputFile
    QByteArray outputFile;
};

struct ParsedOptions {
    Options options;
    QString error;  // empty when the command line is valid
};

// `arguments` are the raw argument bytes without the program name.
ParsedOptions parseCommandLine(const std::vector<QByteArray>& arguments);

const char* usageText();

} // namespace quib::mkisofs

#endif
