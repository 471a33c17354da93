#ifndef QUIB_TESTS_BLUVIST_BLUVISTRUN_H
#define QUIB_TESTS_BLUVIST_BLUVISTRUN_H

// Runs the Blu-ray image tool as the library does: a shared image created by the test, the
// tool started on a job file, and the image read back by a thread of the test
// (quibtest::ShareReader).

#include "helpers/sharereader.h"

#include <QtCore/QByteArray>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace bluvisttest {

QString toolPath();

using quibtest::uniqueShareName;

// Writes the job document for `folder`, `shareName`, `label` and `followLinks` as the library
// does and returns its path (in `dir`).
QString writeJob(const QString& dir, const QString& folder, const QString& shareName,
                 const QString& label, bool followLinks = false);

struct ReadOptions : quibtest::ShareReadOptions {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    int timeoutMs = 100000;
};

struct ImageRun {
    bool finished = false;     // the tool ended within the time limit
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    qint64 announcedSize = 0;  // the size the share reported while the reader read
    qint64 bytesRead = 0;
    int lastRead = 0;          // 0 at the end of a complete image, else the negative error
    qint64 exitAfterInterruptMs = -1; // from the interrupt to the tool's end
};

// Creates the share `shareName`, runs the tool with `arguments`, reads the image into
// `imagePath` (when not empty) and waits for the tool (at most options.timeoutMs). The share
// is stopped once the tool has ended, so a tool that never attached cannot leave the reader
// waiting.
ImageRun runTool(const QStringList& arguments, const QString& shareName,
                 const QString& imagePath, const ReadOptions& options = ReadOptions());

} // namespace bluvisttest

#endif
