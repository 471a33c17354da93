#include "core/trace.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>
#include <QtCore/QSettings>

#include <cstdarg>
#include <cstdio>

Q_LOGGING_CATEGORY(lcQuibDebug, "quibburnercdr", QtInfoMsg)

namespace {

QMutex traceMutex;
QMutex runLogMutex;

QByteArray formatV(size_t bufferSize, const char* format, va_list args)
{
    QByteArray buffer(static_cast<int>(bufferSize), '\0');
    if (format)
        std::vsnprintf(buffer.data(), bufferSize, format, args);
    buffer.truncate(static_cast<int>(qstrlen(buffer.constData())));
    return buffer;
}

// Turns the last "1" of the file name into "2": name.1.log becomes name.2.log.
QString secondGenerationPath(const QString& path)
{
    QString second = path;
    const int at = second.lastIndexOf(QLatin1Char('1'));
    if (at >= 0)
        second[at] = QLatin1Char('2');
    return second;
}

// Appends one line to `path`; the caller holds the file's lock. Rotates at `rotateBytes`.
// Returns false when the name is taken by something that is not this user's regular file.
bool appendOneLine(const QString& path, const QByteArray& line, qint64 rotateBytes)
{
    bool taken = false;
    const qint64 size = quib::platform::appendToPrivateFile(path, line, &taken);
    if (taken)
        return false;
    if (size >= rotateBytes) {
        const QString second = secondGenerationPath(path);
        QFile::remove(second);
        // A second generation that cannot be replaced (a folder or another user's file planted
        // there) must not let the first grow without end: it starts again empty instead.
        if (!QFile::rename(path, second))
            QFile::resize(path, 0);
    }
    return true;
}

// Where one log writes: its own name, or the user's fallback name once the own name was found
// taken (a planted link, pipe, folder or another user's file), with a note in the fallback
// file when the switch happens. Guarded by the log's lock.
struct LogTarget {
    QString fallbackInUse;  // empty while the log writes under its own name
};

void appendLine(LogTarget& target, const QString& path, const QByteArray& text,
                qint64 rotateBytes)
{
    if (appendOneLine(path, text + '\n', rotateBytes)) {
        target.fallbackInUse.clear();
        return;
    }
    const QString fallback = LogFallbackPath(path);
    if (target.fallbackInUse != fallback) {
        const QByteArray note = "log file " + QFile::encodeName(QFileInfo(path).fileName())
                                + " is taken by something that is not this user's own file:"
                                  " writing to "
                                + QFile::encodeName(QFileInfo(fallback).fileName()) + '\n';
        if (!appendOneLine(fallback, note, rotateBytes))
            return;  // the fallback name is taken too: the line is dropped
        target.fallbackInUse = fallback;
    }
    appendOneLine(fallback, text + '\n', rotateBytes);
}

LogTarget traceTarget;
LogTarget runLogTarget;

} // namespace

QString GetModuleFilePath()
{
    return quib::platform::libraryFilePath();
}

QString TraceFilePath()
{
    const QString module = GetModuleFilePath();
    const int separator = module.lastIndexOf(QDir::separator());
    const QString temp = QDir::tempPath();
    // Without a temporary directory the name would land in the file-system root: drop instead.
    if (module.isEmpty() || separator <= 0 || temp.isEmpty())
        return QString();
    return temp + module.mid(separator) + QLatin1String(".1.log");
}

QString LogFallbackPath(const QString& path)
{
    // Before the generation number: "name.1.log" becomes "name-1000.1.log", which rotates to
    // "name-1000.2.log" like its own name.
    const QString ending = QStringLiteral(".1.log");
    const QString tag = QLatin1Char('-') + quib::platform::userFileTag();
    if (path.endsWith(ending))
        return path.left(path.size() - ending.size()) + tag + ending;
    return path + tag;
}

QString RunLogFilePath()
{
    const QString temp = QDir::tempPath();
    if (temp.isEmpty())
        return QString();
    return temp + QDir::separator() + QLatin1String("burnlogtest.1.log");
}

static bool writeTraceText(const QByteArray& text)
{
    const QString path = TraceFilePath();
    if (path.isEmpty())
        return true;
    QMutexLocker lock(&traceMutex);
    appendLine(traceTarget, path, text, kTraceRotateBytes);
    return true;
}

bool WriteTrace(const char* format, ...)
{
    const quint32 saved = quib::platform::lastSystemError();
    va_list args;
    va_start(args, format);
    const QByteArray text = formatV(1024, format, args);
    va_end(args);
    writeTraceText(text);
    quib::platform::setLastSystemError(saved);
    return true;
}

QString QualifiedFunctionName(const char* signature)
{
    QString s = QString::fromLatin1(signature ? signature : "");
    s.remove(QLatin1String("(anonymous namespace)::"));
    s.remove(QLatin1String("{anonymous}::"));
    s.remove(QLatin1String("`anonymous-namespace'::"));
    const int paren = s.indexOf(QLatin1Char('('));
    if (paren > 0)
        s.truncate(paren);
    const int blank = s.lastIndexOf(QLatin1Char(' '));
    return blank >= 0 ? s.mid(blank + 1) : s;
}

bool TracePoint(quint32 errorCode, const char* file, int line, const char* function,
                const char* format, ...)
{
    QString fileName = QString::fromLocal8Bit(file ? file : "");
    fileName = fileName.mid(qMax(fileName.lastIndexOf(QLatin1Char('/')),
                                 fileName.lastIndexOf(QLatin1Char('\\'))) + 1);
    const QByteArray time =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")).toLocal8Bit();
    WriteTrace("%s(%d): in %s : %s %08x", fileName.toLocal8Bit().constData(), line,
               QualifiedFunctionName(function).toLocal8Bit().constData(), time.constData(),
               errorCode);
    va_list args;
    va_start(args, format);
    const QByteArray text = formatV(1024, format, args);
    va_end(args);
    writeTraceText(text);
    quib::platform::setLastSystemError(errorCode);
    return true;
}

QVariant ReadTestIniValue(const QString& group, const QString& key, const QVariant& defaultValue)
{
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                     : QString();
    if (dir.isEmpty())
        return defaultValue;
    QSettings settings(dir + QLatin1String("/test.ini"), QSettings::IniFormat);
    settings.beginGroup(group);
    const QVariant value = settings.value(key, defaultValue);
    settings.endGroup();
    return value;
}

bool LogFormat(const char* format, ...)
{
    if (ReadTestIniValue(QStringLiteral("global"), QStringLiteral("log"), 0).toInt() == 0)
        return true;
    va_list args;
    va_start(args, format);
    const QByteArray text = formatV(1023, format, args);
    va_end(args);
    BurnCDRUtils::LogLine(QString::fromLocal8Bit(text));
    return true;
}

bool BurnCDRUtils::LogLine(const QString& text)
{
    const QString path = RunLogFilePath();
    if (path.isEmpty())
        return true;
    const QString line =
        QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"))
        + QLatin1String(" : ") + text;
    QMutexLocker lock(&runLogMutex);
    appendLine(runLogTarget, path, line.toLocal8Bit(), kRunLogRotateBytes);
    return true;
}
