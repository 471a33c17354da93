#include "job/mkisooutput.h"

#include "core/utils.h"

namespace {

const QString kIsoSize = QStringLiteral("isosize=");

void appendText(QString& pending, const QByteArray& bytes)
{
    pending += QString::fromLocal8Bit(bytes);
    pending.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

} // namespace

MkIsoStdoutResult ReadMkIsoStdout(QString& pending, const QByteArray& bytes)
{
    MkIsoStdoutResult result;
    appendText(pending, bytes);
    int end;
    while ((end = pending.indexOf(QLatin1Char('\n'))) >= 0) {
        const QString line = pending.left(end);
        pending.remove(0, end + 1);
        const int at = line.indexOf(kIsoSize);
        if (at < 0)
            continue;
        const qint64 size = line.mid(at + kIsoSize.size()).trimmed().toLongLong();
        if (size > 0)
            result.isoSize = size;
        else
            result.badLines << line;
    }
    return result;
}

QStringList ReadMkIsoStderr(QString& pending, const QByteArray& bytes)
{
    QStringList lines;
    appendText(pending, bytes);
    int end;
    while ((end = pending.indexOf(QLatin1Char('\n'))) >= 0) {
        const QString line = pending.left(end) + QLatin1String("\r\n");
        pending.remove(0, end + 1);
        if (line.contains(QLatin1String("done, estimate"))
            || line.contains(QLatin1String("***bs***"))
            || line.contains(QLatin1String("QSharedMemory::lock: already locked")))
            continue;
        lines << line;
    }
    return lines;
}

int AnalyzeMkIsoErrorLine(const QString& line, QString* file)
{
    int code = 0;
    if (line.contains(QLatin1String("Cannot read ")))
        code = 15;
    else if (line.contains(QLatin1String("Cannot open "))
             || line.contains(QLatin1String("Non-existent or inaccessible: ")))
        code = 14;
    if (code && file) {
        // The tool quotes the path and nothing after it: the name runs to the last quote, so a
        // name with an apostrophe stays whole (TextBetween would stop at it and keep a quote).
        const int open = line.indexOf(QLatin1Char('\''));
        const int close = line.lastIndexOf(QLatin1Char('\''));
        *file = open >= 0 && close > open ? line.mid(open + 1, close - open - 1) : QString();
    }
    return code;
}

ToolLine ClassifyToolLine(const QString& line)
{
    ToolLine found;
    QString text = line.trimmed();
    if (text.contains(QLatin1String("done, estimate")) || text.contains(QLatin1String("***bs***")))
        return found;
    // The tool's name before the first ": ".
    static const char* const kToolNames[] = {"cdrecord", "mkisofs", "Bluvist"};
    const int colon = text.indexOf(QLatin1String(": "));
    if (colon > 0) {
        QString name = text.left(colon);
        if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
            name.chop(4);
        for (const char* tool : kToolNames) {
            if (name.compare(QLatin1String(tool), Qt::CaseInsensitive) == 0) {
                text = text.mid(colon + 2).trimmed();
                break;
            }
        }
    }
    found.warning = text.startsWith(QLatin1String("warning:"));
    found.text = text;
    return found;
}
