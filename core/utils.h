#ifndef QUIB_CORE_UTILS_H
#define QUIB_CORE_UTILS_H

// Small helpers shared by all subsystems.

#include <quibburnercdr/quibglobal.h>

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QThread>

// The folders where the library looks for its tools, in order: the application's directory,
// then the installed tool folder beside the library file (found from the library's own path, so
// a relocated installation still works). Never PATH. Folders that cannot be told are left out.
QStringList ToolSearchFolders();

// The absolute path of `program` in the first folder of ToolSearchFolders() that holds it as an
// executable file; empty when none does.
QString FindToolPath(const QString& program);

// `program` by absolute path (never a bare name, which the system would look up in PATH): in
// the first folder of ToolSearchFolders() that holds it, else in the application's directory
// (so that a failed start names the first place looked in, and a trace names every folder
// looked in); empty without an application object.
QString ApplicationToolPath(const QString& program);

// What EnsureFileWritable made on its way, so that a start that fails afterwards can take back
// exactly that and nothing that existed before.
struct CreatedPaths {
    QString file;          // the output file, when it was created; else empty
    QStringList folders;   // folders created, outermost first
};

// True when `path` can be opened for reading and writing as a regular file (creating an empty
// file when it is missing); a named pipe, a device or a folder is refused without blocking.
// With `createDirectory`, a missing directory is created with all its parents first. What it
// creates is recorded in `created` (when given); on failure it removes that again itself.
bool EnsureFileWritable(const QString& path, bool createDirectory,
                                         CreatedPaths* created = nullptr);

// Removes what EnsureFileWritable recorded: the file while it is still an empty regular file,
// then the folders, innermost first, while they are empty. Empties `created`.
void RemoveCreatedPaths(CreatedPaths* created);

// The text after the first occurrence of `first` up to and including the first character of
// the next `last` at or after the end of `first`; null when either marker is missing.
QString TextBetween(const QString& text, const QString& first, const QString& last);

// Replaces `search` by `replacement` until `search` no longer occurs, so occurrences formed by
// a replacement go too ("a   b" with two blanks → one blank gives "a b"). A replacement that
// contains `search` is applied once, and an empty `search` changes nothing.
void ReplaceAllText(QString& text, const QString& search, const QString& replacement);

// The number of files when every one exists; 0 for an empty list or when one is missing.
int CountExistingFiles(const QStringList& files);

// Sum over the existing files of ((size + 2531) / 2352) * 2352: their size as audio sectors.
qint64 AudioTrackBytes(const QStringList& files);

// " f1 f2 ..." over the existing files, each in double quotes unless it holds one already.
QString QuotedFileList(const QStringList& files);

// Never started: it only lends the calling thread a millisecond sleep.
class MyThread : public QThread
{
public:
    static void SleepMs(unsigned long ms);

protected:
    void run() override {}
};

#endif
