/*
 * Holds pairs of disc name and local path and turns them into project text and back. add() keeps
 * the names distinct, and toText() escapes both halves of a pair. fromText() must look for the
 * separator before it unescapes, because an escaped `=` would otherwise look like one. save() and
 * load() put a file around the two, and load() resolves relative paths against the project file's
 * own folder.
 */
#include "project.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

namespace {

// `\` and `=` escaped as the image tool unescapes them on both sides of a line.
QString escaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('='))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QString unescaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // A backslash is dropped only before `\` or `=`, so a handwritten `C:\music` keeps its own.
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\') && i + 1 < text.size()
            && (text[i + 1] == QLatin1Char('\\') || text[i + 1] == QLatin1Char('=')))
            out += text[++i];
        else
            out += c;
    }
    return out;
}

// The position of the first `=` not escaped by a backslash, -1 when there is none.
int separatorOf(const QString& line)
{
    // A backslash hides the character after it: in `a\=b=c` the result is 4, not 2.
    for (int i = 0; i < line.size(); ++i) {
        if (line[i] == QLatin1Char('\\'))
            ++i;
        else if (line[i] == QLatin1Char('='))
            return i;
    }
    return -1;
}

} // namespace

bool Project::add(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || info.fileName().contains(QLatin1Char('\n'))
        || info.fileName().contains(QLatin1Char('\r')))
        return false;
    // dirName() also names a folder given with a trailing slash, where fileName() would be empty.
    const QString base = info.isDir() ? QDir(info.absoluteFilePath()).dirName() : info.fileName();
    QString name = base;
    // Names are compared without regard to case. Each round starts again from `base`, so a taken
    // `a.tar.gz` becomes `a.tar (2).gz` and next `a.tar (3).gz`.
    for (int n = 2;; ++n) {
        bool taken = false;
        for (const ProjectEntry& entry : qAsConst(m_entries))
            taken = taken || entry.discName.compare(name, Qt::CaseInsensitive) == 0;
        if (!taken)
            break;
        const QString suffix = info.isDir() ? QString() : info.suffix();
        const QString stem = suffix.isEmpty() ? base : info.completeBaseName();
        name = QStringLiteral("%1 (%2)").arg(stem).arg(n)
               + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    }
    m_entries.append({name, info.absoluteFilePath()});
    return true;
}

void Project::removeAt(int index)
{
    if (index >= 0 && index < m_entries.size())
        m_entries.remove(index);
}

QByteArray Project::toText() const
{
    QByteArray text("# quibburn-gui data compilation: path/on/disc=local/path\n");
    // A leading "/" keeps a name that starts with "#" or a blank from reading as a comment.
    for (const ProjectEntry& entry : m_entries)
        text += (QLatin1Char('/') + escaped(entry.discName) + QLatin1Char('=')
                 + escaped(entry.localPath) + QLatin1Char('\n'))
                    .toUtf8();
    return text;
}

bool Project::fromText(const QByteArray& text, const QString& baseFolder)
{
    QString all = QString::fromUtf8(text);
    if (all.startsWith(QChar(0xFEFF)))
        all.remove(0, 1);
    QVector<ProjectEntry> entries;
    const QStringList lines = all.split(QLatin1Char('\n'));
    for (QString line : lines) {
        // Text with Windows line ends would otherwise carry the `\r` into the local path.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        const int separator = separatorOf(line);
        if (separator < 0)
            return false;
        QString discPath = unescaped(line.left(separator));
        // Takes off the slash that toText() puts in front, so `/docs` reads back as `docs`.
        while (discPath.startsWith(QLatin1Char('/')))
            discPath.remove(0, 1);
        const QString local = unescaped(line.mid(separator + 1));
        if (local.isEmpty())
            return false;
        // An empty disc path (the root) or one ending in "/" (a folder) is kept as it is:
        // a folder's contents or a file under its own name go there.
        const QString absolute = QDir(baseFolder).absoluteFilePath(local);
        entries.append({discPath, QDir::cleanPath(absolute)});
    }
    m_entries = entries;
    return true;
}

bool Project::save(const QString& file) const
{
    // QSaveFile replaces the old file on commit(), so a failed save leaves the earlier project
    // intact. A failed write also makes commit() return false.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(toText());
    return out.commit();
}

bool Project::load(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    return fromText(in.readAll(), QFileInfo(file).absolutePath());
}
