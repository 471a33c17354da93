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

bool EnsureFileWritable(const QString& path, bool createDirectory)
{
    const QFileInfo info(path);
    QDir dir = info.absoluteDir();
    if (createDirectory && !dir.exists())
        QDir().mkpath(dir.absolutePath());
    if (!dir.exists())
        return false;
    QFile file(path);
    const bool ok = file.open(QIODevice::ReadWrite);
    file.close();
    return ok;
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
