#ifndef QUIB_JOB_MKISOOUTPUT_H
#define QUIB_JOB_MKISOOUTPUT_H

// Readers of the image tool's output, pure: text in, findings out. The job's slots feed them
// from the tool's process and apply the findings.

#include <quibburnercdr/quibglobal.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

// What a chunk of the image tool's standard output said.
struct MkIsoStdoutResult {
    qint64 isoSize = 0;      // the last positive "isosize=" value, 0 when none
    QStringList badLines;    // "isosize=" lines whose value is not a positive number
};

// Appends `bytes` (8-bit text, "\r\n" read as "\n") to `pending`, reads every complete line
// and leaves the incomplete rest in `pending`. A line containing "isosize=" carries the image
// size after the marker, trimmed, as a decimal number.
MkIsoStdoutResult ReadMkIsoStdout(QString& pending, const QByteArray& bytes);

// Appends `bytes` to `pending` as above and returns the complete lines (each ending in
// "\r\n") that are not the tool's own progress lines ("done, estimate", "***bs***") nor
// "QSharedMemory::lock: already locked"; the incomplete rest stays in `pending`.
QStringList ReadMkIsoStderr(QString& pending, const QByteArray& bytes);

// The error code of one standard-error line: 15 for "Cannot read ", 14 for "Cannot open " or
// "Non-existent or inaccessible: ", else 0. For 14 and 15 `*file` (optional) receives the text
// between the first and the last single quote of the line (the path the tool quotes, quotes
// left out; empty without two quotes).
int AnalyzeMkIsoErrorLine(const QString& line, QString* file);

// A standard-error line of one of the tools ("cdrecord: ...", "mkisofs: ...", "Bluvist: ...")
// as the job's tool message: the text after the tool's name (one of these three), trimmed, and whether it is a
// warning ("warning: ..." , kept in the text). Empty text for an empty line and for the
// image tool's progress lines.
struct ToolLine {
    QString text;
    bool warning = false;
};
ToolLine ClassifyToolLine(const QString& line);

#endif
