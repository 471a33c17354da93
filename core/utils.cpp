#include "core/utils.h"

#include "platform/platform.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

QString ApplicationToolPath(const QString& program)
{
    const QString appDir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    if (appDir.isEmpty())
        return QString();
    return QDir(appDir).filePath(program);
}

namespace {

// Creates the missing folders of `dir` from the outermost one inwards, recording each made.
bool makeFolders(const QString& dir, QStringList* made)
{
    QStringList missing;
    QString at = QDir::cleanPath(dir);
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
        made->append(folder);
    }
    return true;
}

} // namespace

bool EnsureFileWritable(const QString& path, bool createDirectory, CreatedPaths* created)
{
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
        if (file.isFile() && !file.isSymLink() && file.size() == 0)
            QFile::remove(created->file);
    }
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
    return text.mid(from, end - from + 1);
}

void ReplaceAllText(QString& text, const QString& search, const QString& replacement)
{
    if (search.isEmpty())
        return;
    if (replacement.contains(search)) {
        text.replace(search, replacement);
        return;
    }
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
        list += QLatin1Char(' ') + quoted;
    }
    return list;
}

void MyThread::SleepMs(unsigned long ms)
{
    quib::platform::sleepMs(ms);
}
