/*
 * Finds the library's tools by absolute path, prepares output files so that a failed start can be
 * undone, and offers text and file-list helpers. ApplicationToolPath() goes through
 * FindToolPath(), which tries the folders of ToolSearchFolders() in order at each call.
 * EnsureFileWritable() and RemoveCreatedPaths() work as a pair around CreatedPaths: the first
 * records what it made, the second takes it back. The functions here keep no state between calls.
 */
#include "core/utils.h"

#include "core/trace.h"

#include "platform/platform.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

QStringList ToolSearchFolders()
{
    QStringList folders;
    if (QCoreApplication::instance() != nullptr) {
        const QString appDir = QCoreApplication::applicationDirPath();
        if (!appDir.isEmpty())
            folders << QDir::cleanPath(appDir);
    }
#if defined(QUIB_TOOLDIR_FROM_LIBDIR)
    const QString library = quib::platform::libraryFilePath();
    if (!library.isEmpty()) {
        // Canonical: the loader may name the file through a linked folder (/lib for /usr/lib).
        const QString installed = QDir::cleanPath(QFileInfo(library).canonicalPath()
                                                  + QLatin1Char('/')
                                                  + QLatin1String(QUIB_TOOLDIR_FROM_LIBDIR));
        // The application may itself sit in the installed tool folder; listing it once avoids a
        // second look there.
        if (!folders.contains(installed))
            folders << installed;
    }
#endif
    return folders;
}

QString FindToolPath(const QString& program)
{
    for (const QString& folder : ToolSearchFolders()) {
        const QFileInfo candidate(QDir(folder).filePath(program));
        if (candidate.isFile() && candidate.isExecutable())
            return candidate.absoluteFilePath();
    }
    return QString();
}

QString ApplicationToolPath(const QString& program)
{
    if (QCoreApplication::instance() == nullptr)
        return QString();
    const QString found = FindToolPath(program);
    if (!found.isEmpty())
        return found;
    const QStringList folders = ToolSearchFolders();
    QUIB_TRACE("%s was not found (looked in %s)", program.toLocal8Bit().constData(),
               folders.join(QLatin1String(", ")).toLocal8Bit().constData());
    return folders.isEmpty() ? QString() : QDir(folders.first()).filePath(program);
}

namespace {

// Creates the missing folders of `dir` from the outermost one inwards, recording each made.
bool makeFolders(const QString& dir, QStringList* made)
{
    QStringList missing;
    QString at = QDir::cleanPath(dir);
    // Climbs to the nearest existing ancestor: for /a/b/c with only /a present, `missing` becomes
    // /a/b, /a/b/c. The root is its own parent, which ends the climb.
    while (!at.isEmpty() && !QFileInfo(at).exists()) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).path();
        if (parent == at)
            break;
        at = parent;
    }
    for (const QString& folder : missing) {
        if (!QDir().mkdir(folder))
            return false;
        // Recorded one by one, so that after a failure halfway the caller still knows which
        // folders to remove.
        made->append(folder);
    }
    return true;
}

} // namespace

bool EnsureFileWritable(const QString& path, bool createDirectory, CreatedPaths* created)
{
    // Collected locally, so a failure can undo its own work while `created` stays untouched.
    CreatedPaths made;
    const QFileInfo info(path);
    const QDir dir = info.absoluteDir();
    bool ok = true;
    if (createDirectory && !dir.exists())
        ok = makeFolders(dir.absolutePath(), &made.folders);
    if (ok)
        ok = dir.exists();
    if (ok) {
        QFile file;
        bool madeFile = false;
        ok = quib::platform::openOutputFile(file, info.absoluteFilePath(), QIODevice::NotOpen,
                                            &madeFile);
        file.close();
        // The file itself, also when `path` is a link that pointed to nothing.
        if (madeFile)
            made.file = QFileInfo(info.absoluteFilePath()).canonicalFilePath();
    }
    if (!ok) {
        RemoveCreatedPaths(&made);
        return false;
    }
    if (created) {
        created->file = made.file;
        created->folders = made.folders;
    }
    return true;
}

void RemoveCreatedPaths(CreatedPaths* created)
{
    if (created == nullptr)
        return;
    if (!created->file.isEmpty()) {
        const QFileInfo file(created->file);
        // The size test keeps a file that has received data since; a link at this name is left
        // alone.
        if (file.isFile() && !file.isSymLink() && file.size() == 0)
            QFile::remove(created->file);
    }
    // Goes backwards because the list runs outermost first and rmdir refuses a folder that still
    // has content; such a folder stays.
    for (int i = created->folders.size() - 1; i >= 0; --i)
        QDir().rmdir(created->folders.at(i));
    created->file.clear();
    created->folders.clear();
}

QString TextBetween(const QString& text, const QString& first, const QString& last)
{
    const int begin = text.indexOf(first);
    if (begin < 0)
        return QString();
    const int from = begin + first.size();
    const int end = text.indexOf(last, from);
    if (end < 0)
        return QString();
    // The + 1 takes in the first character of `last`: "a[bc]d" with "[" and "]" gives from 2 and
    // end 4, and so "bc]".
    return text.mid(from, end - from + 1);
}

void ReplaceAllText(QString& text, const QString& search, const QString& replacement)
{
    if (search.isEmpty())
        return;
    // Repeating would never end here, as each pass puts `search` back into the text.
    if (replacement.contains(search)) {
        text.replace(search, replacement);
        return;
    }
    // Four blanks, with two blanks replaced by one, take two passes: four become two, then one.
    while (text.contains(search))
        text.replace(search, replacement);
}

int CountExistingFiles(const QStringList& files)
{
    if (files.isEmpty())
        return 0;
    for (const QString& file : files) {
        if (!QFileInfo::exists(file))
            return 0;
    }
    return files.size();
}

qint64 AudioTrackBytes(const QStringList& files)
{
    qint64 total = 0;
    for (const QString& file : files) {
        const QFileInfo info(file);
        // Integer division gives whole blocks of 2352: size 2172 gives 4703 / 2352 = 1, size 2173
        // gives 4704 / 2352 = 2, and an empty file still counts 2352.
        if (info.exists())
            total += ((info.size() + 2531) / 2352) * 2352;
    }
    return total;
}

QString QuotedFileList(const QStringList& files)
{
    QString list = QLatin1String("");
    for (const QString& file : files) {
        if (!QFileInfo::exists(file))
            continue;
        const QString quoted = file.contains(QLatin1Char('"'))
            ? file
            : QLatin1Char('"') + file + QLatin1Char('"');
        // Each entry brings its own leading blank, so the list can follow other text directly.
        list += QLatin1Char(' ') + quoted;
    }
    return list;
}

void MyThread::SleepMs(unsigned long ms)
{
    quib::platform::sleepMs(ms);
}
