/*
 * Turns the text of a project file or a path list into graft points, without touching the file
 * system. A project file goes line by line: blank lines and comments are skipped, splitGraftLine()
 * separates the two halves, and the disc half is then cut into checked components. The first bad
 * line ends the parse with an error and no grafts.
 */
#include "tools/mkisofs/project.h"

#include <QtCore/QFile>

namespace quib::mkisofs {

namespace {

// Splits a line at the first unescaped '=' and resolves the escapes of both halves; false
// when there is no such '='. Works on bytes: '=' and '\\' never occur inside a UTF-8 sequence,
// and a local path keeps bytes that are not UTF-8.
bool splitGraftLine(const QByteArray& line, QByteArray& disc, QByteArray& local)
{
    QByteArray* target = &disc;
    bool split = false;
    for (int i = 0; i < line.size(); ++i) {
        const char c = line.at(i);
        // Only "\=" and "\\" are escapes. The line "a\=b=c=d" gives the disc path "a=b" and the
        // local path "c=d", as a later '=' is an ordinary byte.
        if (c == '\\' && i + 1 < line.size() && (line.at(i + 1) == '=' || line.at(i + 1) == '\\')) {
            target->append(line.at(++i));
        } else if (c == '=' && !split) {
            split = true;
            target = &local;
        } else {
            target->append(c);
        }
    }
    return split;
}

} // namespace

GraftList parseProjectFile(const QByteArray& content, const QByteArray& baseFolder)
{
    GraftList result;
    QByteArray text = content;
    if (text.startsWith("\xef\xbb\xbf"))
        text.remove(0, 3);
    const QList<QByteArray> lines = text.split('\n');
    for (int n = 0; n < lines.size(); ++n) {
        QByteArray line = lines.at(n);
        if (line.endsWith('\r'))
            line.chop(1);
        // Used for this test only; the untrimmed line is split, so spaces at either end of a path
        // are kept.
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        auto fail = [&](const QString& why) {
            result.grafts.clear();
            result.error = QStringLiteral("line %1: %2").arg(n + 1).arg(why);
            return result;
        };
        QByteArray discBytes;
        QByteArray local;
        if (!splitGraftLine(line, discBytes, local))
            return fail(QStringLiteral("no '=' between the path on the disc and the local path"));
        if (local.isEmpty())
            return fail(QStringLiteral("empty local path"));

        const QString disc = QString::fromUtf8(discBytes);
        GraftPoint graft;
        graft.line = n + 1;
        // Any other path ends in a non-empty component, so discPath is never empty when intoFolder
        // is false; the scanner takes the last component as the file's name on that ground.
        graft.intoFolder = disc.isEmpty() || disc.endsWith(QLatin1Char('/'));
        for (const QString& part : disc.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            if (part == QLatin1String(".") || part == QLatin1String(".."))
                return fail(QStringLiteral("'.' and '..' are not allowed in the path on the disc"));
            // Counted in UTF-8 bytes, not characters: 128 letters of two bytes each make 256 and
            // are refused.
            if (part.toUtf8().size() > 255)
                return fail(QStringLiteral("a name on the disc is longer than 255 bytes"));
            graft.discPath.append(part);
        }
        graft.localPath = local;
        if (!graft.localPath.startsWith('/') && !baseFolder.isEmpty())
            graft.localPath = baseFolder + '/' + graft.localPath;
        result.grafts.push_back(graft);
    }
    return result;
}

GraftList parsePathList(const QByteArray& content)
{
    GraftList result;
    if (content.isEmpty()) {
        result.error = QStringLiteral("the path list names no folder");
        return result;
    }
    // discPath stays empty, which places the folder's contents at the root.
    GraftPoint graft;
    graft.intoFolder = true;
    graft.localPath = content;
    result.grafts.push_back(graft);
    return result;
}

} // namespace quib::mkisofs
