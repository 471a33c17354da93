#include "job/mkisooutput.h"

#include "core/utils.h"

#include "contracts/imagelines.h"
namespace {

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
        const std::optional<qint64> size = quib::contracts::readImageSizeLine(line);
        if (!size)
            continue;
        if (*size > 0)
            result.isoSize = *size;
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
        if (quib::contracts::isImageProgressLine(line)
            || line.contains(QLatin1String("QSharedMemory::lock: already locked")))
            continue;
        lines << line;
    }
    return lines;
}

int AnalyzeMkIsoErrorLine(const QString& line, QString* file)
{
    const std::optional<quib::contracts::SourceProblemLine> problem =
        quib::contracts::readSourceProblemLine(line);
    if (!problem)
        return 0;
    if (file)
        *file = problem->path;
    return problem->kind == quib::contracts::SourceProblemKind::CannotRead ? 15 : 14;
}

ToolLine ClassifyToolLine(const QString& line)
{
    ToolLine found;
    QString text = line.trimmed();
    if (quib::contracts::isImageProgressLine(text))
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
