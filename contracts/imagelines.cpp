#include "contracts/imagelines.h"

#include <cstdio>

namespace quib::contracts {

namespace {

const char kImageSize[] = "isosize=";
const char kProgress[] = "done, estimate";
const char kBlockSizeProgress[] = "***bs***";
const char kMissing[] = "Non-existent or inaccessible: ";
const char kCannotOpen[] = "Cannot open ";
const char kCannotRead[] = "Cannot read ";

// One layout for both text types.
template <typename Text>
Text problemText(SourceProblemKind kind, const Text& path, const Text& detail)
{
    const char* words = kMissing;
    const char* before = " (";
    const char* after = ")";
    if (kind != SourceProblemKind::Missing) {
        words = kind == SourceProblemKind::CannotOpen ? kCannotOpen : kCannotRead;
        before = ": ";
        after = "";
    }
    Text text = Text(words) + Text("'") + path + Text("'");
    if (!detail.isEmpty())
        text += Text(before) + detail + Text(after);
    return text;
}

} // namespace

QByteArray imageSizeLine(quint64 bytes)
{
    return kImageSize + QByteArray::number(bytes) + '\n';
}

std::optional<qint64> readImageSizeLine(const QString& line)
{
    const QLatin1String marker(kImageSize);
    const int at = line.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    return line.mid(at + marker.size()).trimmed().toLongLong();
}

QByteArray imageProgressLine(double percent, const char* finish)
{
    char line[160];
    std::snprintf(line, sizeof line, "%6.2f%% %s finish %s\n", percent, kProgress, finish);
    return QByteArray(line);
}

bool isImageProgressLine(const QString& line)
{
    return line.contains(QLatin1String(kProgress))
           || line.contains(QLatin1String(kBlockSizeProgress));
}

QByteArray sourceProblemText(SourceProblemKind kind, const QByteArray& path,
                             const QByteArray& detail)
{
    return problemText(kind, path, detail);
}

QString sourceProblemText(SourceProblemKind kind, const QString& path, const QString& detail)
{
    return problemText(kind, path, detail);
}

std::optional<SourceProblemLine> readSourceProblemLine(const QString& line)
{
    SourceProblemLine problem;
    if (line.contains(QLatin1String(kCannotRead)))
        problem.kind = SourceProblemKind::CannotRead;
    else if (line.contains(QLatin1String(kCannotOpen)))
        problem.kind = SourceProblemKind::CannotOpen;
    else if (line.contains(QLatin1String(kMissing)))
        problem.kind = SourceProblemKind::Missing;
    else
        return std::nullopt;
    // The tool quotes the path and nothing after it: the name runs to the last quote, so a
    // name with an apostrophe stays whole.
    const int open = line.indexOf(QLatin1Char('\''));
    const int close = line.lastIndexOf(QLatin1Char('\''));
    if (open >= 0 && close > open)
        problem.path = line.mid(open + 1, close - open - 1);
    return problem;
}

} // namespace quib::contracts
