#include "mkisofs/treechecks.h"

#include "helpers/testsupport.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <algorithm>
#include <functional>

namespace mkisofstest {

namespace {

constexpr int kJolietName = 64;
constexpr int kJolietPathUnits = 120;  // 240 bytes

QString parentOf(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString nameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The characters Joliet cannot hold, as a reader sees them replaced.
QString jolietClean(const QString& name)
{
    QString out = name;
    for (QChar& c : out) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == '*' || u == '/' || u == ':' || u == ';' || u == '?' || u == '\\')
            c = QLatin1Char('_');
    }
    return out;
}

// UTF-16 units of a Joliet path with its separators and, for files, the version ";1".
int jolietUnits(const QString& path, bool folder)
{
    int units = 0;
    for (const QString& part : path.split(QLatin1Char('/')))
        units += 1 + int(part.size());
    return units + (folder ? 0 : 2);
}

int udfLimit(const QString& name)
{
    const bool narrow = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x100; });
    return narrow ? 254 : 127;
}

// `image` is `source`, or `source` shortened: a start of it, perhaps "~N", and the extension
// (which short extensions must keep).
bool derivedName(const QString& image, const QString& source, bool file)
{
    if (image == source)
        return true;
    static const QRegularExpression counter(QStringLiteral("~\\d+$"));
    auto prefixRule = [&](QString base, const QString& sourceBase) {
        base.remove(counter);
        return !base.isEmpty() && sourceBase.startsWith(base);
    };
    const int dot = source.lastIndexOf(QLatin1Char('.'));
    if (file && dot > 0 && dot < source.size() - 1) {
        const QString extension = source.mid(dot);
        if (image.endsWith(extension)
            && prefixRule(image.left(image.size() - extension.size()), source.left(dot)))
            return true;
        if (extension.size() <= 6)
            return false;
    }
    return prefixRule(image, source);
}

QStringList duplicatesWithoutCase(const Tree& tree)
{
    QHash<QString, QString> seen;
    QStringList out;
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        const QString key = parentOf(it.key()) + QLatin1Char('/') + nameOf(it.key()).toCaseFolded();
        if (seen.contains(key))
            out << QStringLiteral("Joliet names differ only in case: '%1' and '%2'").arg(seen.value(key), it.key());
        seen.insert(key, it.key());
    }
    return out;
}

// Files of `source` with content of their own, by their hash.
QHash<QByteArray, QString> filesByContent(const Tree& source)
{
    QHash<QByteArray, QString> out;
    for (auto it = source.begin(); it != source.end(); ++it) {
        if (!it->folder && it->size > 0 && !it->sha1.isEmpty())
            out.insert(it->sha1, it.key());
    }
    return out;
}

// Files of `image` found by their bytes: each at the depth of its source, with names derived
// from the source names (`fits` says which source names must stay as they are, `clean`
// how the tree shows a name), in folders that correspond one to one.
QStringList checkMappedNames(const Tree& source, const Tree& image, const QString& tree,
                             const std::function<QString(const QString&)>& clean,
                             const std::function<int(const QString&)>& limit)
{
    QStringList out;
    const QHash<QByteArray, QString> bySource = filesByContent(source);
    QHash<QString, QString> folderToImage;
    QHash<QString, QString> folderFromImage;
    for (auto it = image.begin(); it != image.end(); ++it) {
        if (it->folder || !bySource.contains(it->sha1))
            continue;
        const QString from = bySource.value(it->sha1);
        const QStringList s = from.split(QLatin1Char('/'));
        const QStringList j = it.key().split(QLatin1Char('/'));
        if (s.size() != j.size()) {
            out << QStringLiteral("%1: '%2' is at depth %3, its source '%4' at %5")
                       .arg(tree, it.key())
                       .arg(j.size())
                       .arg(from)
                       .arg(s.size());
            continue;
        }
        for (int i = 0; i < s.size(); ++i) {
            const QString sourceName = clean(s.at(i));
            if (j.at(i).size() > limit(s.at(i)))
                out << QStringLiteral("%1: name too long: '%2'").arg(tree, j.at(i));
            if (!derivedName(j.at(i), sourceName, i == s.size() - 1))
                out << QStringLiteral("%1: '%2' does not come from '%3'").arg(tree, j.at(i), s.at(i));
        }
        const QString sourceFolder = parentOf(from);
        const QString imageFolder = parentOf(it.key());
        if (folderToImage.value(sourceFolder, imageFolder) != imageFolder
            || folderFromImage.value(imageFolder, sourceFolder) != sourceFolder)
            out << QStringLiteral("%1: the files of '%2' are not in one folder of their own")
                       .arg(tree, sourceFolder);
        folderToImage.insert(sourceFolder, imageFolder);
        folderFromImage.insert(imageFolder, sourceFolder);
    }
    return out;
}

QStringList checkRockRidge(const QString& image, const Tree& source, const QString& scratch)
{
    Tree tree;
    QString log;
    if (!xorrisoTree(image, View::RockRidge, scratch, &tree, &log))
        return {QStringLiteral("xorriso cannot extract the Rock Ridge tree: %1").arg(log)};
    QStringList out;
    // The relocation folder is an empty folder to Rock Ridge readers (its folders carry RE).
    const Tree shown = withoutRelocationFolder(tree);
    for (const QString& d : differences(source, shown))
        out << QStringLiteral("Rock Ridge: ") + d;

    // The outside readers: each reads the Rock Ridge tree whole, names and types.
    for (const QString& d : differences(pathsOnly(source), withoutRelocationFolder(xorrisoListing(image))))
        out << QStringLiteral("xorriso -find -exec lsdl: ") + d;
    for (const QString& d : differences(pathsOnly(source), bsdtarListing(image)))
        out << QStringLiteral("bsdtar: ") + d;
    const QString verdict = isovfyVerdict(image);
    if (!verdict.isEmpty())
        out << QStringLiteral("isovfy: ") + verdict;
    const QString listing = isoinfoRockRidgeJolietProblem(image);
    if (!listing.isEmpty())
        out << QStringLiteral("isoinfo -l -R -J: ") + listing;
    return out;
}

QStringList checkJoliet(const QString& image, const Tree& source, const QString& scratch)
{
    Tree tree;
    QString log;
    if (!xorrisoTree(image, View::Joliet, scratch, &tree, &log))
        return {QStringLiteral("xorriso cannot extract the Joliet tree: %1").arg(log)};
    QStringList out;
    for (const QString& d : shapeDifferences(source, tree))
        out << QStringLiteral("Joliet: ") + d;
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        if (jolietUnits(it.key(), it->folder) > kJolietPathUnits)
            out << QStringLiteral("Joliet: path over 240 bytes: '%1'").arg(it.key());
    }
    out << duplicatesWithoutCase(tree);
    out << checkMappedNames(source, tree, QStringLiteral("Joliet"), jolietClean,
                            [](const QString&) { return kJolietName; });

    // Below a folder of the root whose whole tree fits Joliet and has no names that differ
    // only in case, every name stays as it is.
    QHash<QString, bool> fits;
    QHash<QString, QString> folded;  // parent + folded name -> name
    for (auto it = source.begin(); it != source.end(); ++it) {
        const QString top = it.key().section(QLatin1Char('/'), 0, 0);
        const QString cleaned = jolietClean(nameOf(it.key()));
        const QString key = parentOf(it.key()) + QLatin1Char('/') + cleaned.toCaseFolded();
        bool ok = cleaned.size() <= kJolietName
                  && jolietUnits(it.key(), it->folder) <= kJolietPathUnits
                  && folded.value(key, cleaned) == cleaned;
        folded.insert(key, cleaned);
        fits.insert(top, fits.value(top, true) && ok);
    }
    for (auto it = source.begin(); it != source.end(); ++it) {
        if (!fits.value(it.key().section(QLatin1Char('/'), 0, 0)))
            continue;
        QStringList parts = it.key().split(QLatin1Char('/'));
        for (QString& part : parts)
            part = jolietClean(part);
        const QString expected = parts.join(QLatin1Char('/'));
        const auto found = tree.constFind(expected);
        if (found == tree.constEnd())
            out << QStringLiteral("Joliet: name that fits was changed: '%1'").arg(it.key());
        else if (found->folder != it->folder || found->sha1 != it->sha1)
            out << QStringLiteral("Joliet: differs: '%1'").arg(it.key());
    }

    // isoinfo: the same records, as its ISO 8859-1 output shows their names, with the same bytes.
    QVector<Listed> listed;
    if (!isoinfoList(image, true, &listed, &log))
        return out << QStringLiteral("isoinfo cannot list the Joliet tree: %1").arg(log);
    QStringList fromXorriso;
    for (auto it = tree.begin(); it != tree.end(); ++it)
        fromXorriso << QStringLiteral("%1 %2 %3").arg(isoinfoForm(it.key())).arg(it->size).arg(QString::fromLatin1(it->sha1));
    QStringList fromIsoinfo;
    for (const Listed& entry : listed)
        fromIsoinfo << QStringLiteral("%1 %2 %3").arg(entry.path).arg(entry.folder ? 0 : entry.size).arg(QString::fromLatin1(entry.sha1));
    std::sort(fromXorriso.begin(), fromXorriso.end());
    std::sort(fromIsoinfo.begin(), fromIsoinfo.end());
    if (fromXorriso != fromIsoinfo) {
        QStringList onlyX;
        std::set_difference(fromXorriso.begin(), fromXorriso.end(), fromIsoinfo.begin(),
                            fromIsoinfo.end(), std::back_inserter(onlyX));
        QStringList onlyI;
        std::set_difference(fromIsoinfo.begin(), fromIsoinfo.end(), fromXorriso.begin(),
                            fromXorriso.end(), std::back_inserter(onlyI));
        out << QStringLiteral("Joliet: xorriso and isoinfo disagree; only xorriso: %1; only isoinfo: %2")
                   .arg(onlyX.join(QLatin1String(", ")), onlyI.join(QLatin1String(", ")));
    }
    return out;
}

QStringList checkEcma119(const QString& image, const Tree& source, int level)
{
    QVector<Listed> listed;
    QString log;
    if (!isoinfoList(image, false, &listed, &log))
        return {QStringLiteral("isoinfo cannot list the ECMA-119 tree: %1").arg(log)};
    QStringList out;
    QSet<QString> paths;
    QStringList imageFiles;
    int folders = 0;
    int placeholders = 0;
    int relocated = 0;
    bool relocation = false;
    for (const Listed& entry : listed) {
        if (paths.contains(entry.path))
            out << QStringLiteral("ECMA-119: identifier twice in one folder: '%1'").arg(entry.path);
        paths.insert(entry.path);
        const QStringList parts = entry.path.split(QLatin1Char('/'));
        // A relocated folder's place in its real parent: an empty file record under the
        // folder's identifier (which, unlike a file's, has no version).
        const bool placeholder = !entry.folder && entry.size == 0 && !entry.path.contains(QLatin1Char(';'));
        for (int i = 0; i < parts.size(); ++i) {
            const bool folder = entry.folder || placeholder || i + 1 < parts.size();
            if (!validIsoId(parts.at(i), folder, level))
                out << QStringLiteral("ECMA-119: identifier not valid at level %1: '%2'").arg(level).arg(entry.path);
        }
        if (QByteArray("/" + entry.path.toLatin1()).size() > 255)
            out << QStringLiteral("ECMA-119: path over 255 bytes: '%1'").arg(entry.path);
        if (entry.folder) {
            ++folders;
            if (parts.size() > 7)
                out << QStringLiteral("ECMA-119: folder deeper than 8 levels: '%1'").arg(entry.path);
            if (entry.path == QLatin1String("RR_MOVED")) {
                relocation = true;
                // A plain folder, as verifiers (isovfy) expect it.
                if (entry.flags & 0x01)
                    out << QStringLiteral("ECMA-119: the relocation folder is hidden");
            } else if (parts.size() == 2 && parts.first() == QLatin1String("RR_MOVED")) {
                ++relocated;
            }
        } else if (placeholder) {
            ++placeholders;
        } else {
            imageFiles << QString::fromLatin1(entry.sha1);
        }
    }
    QStringList sourceFiles;
    int sourceFolders = 0;
    bool deep = false;
    for (auto it = source.begin(); it != source.end(); ++it) {
        if (it->folder) {
            ++sourceFolders;
            deep = deep || depthOf(it.key()) > 7;
        } else {
            sourceFiles << QString::fromLatin1(it->sha1);
        }
    }
    std::sort(imageFiles.begin(), imageFiles.end());
    std::sort(sourceFiles.begin(), sourceFiles.end());
    if (imageFiles != sourceFiles)
        out << QStringLiteral("ECMA-119: %1 files with other bytes than the %2 source files")
                   .arg(imageFiles.size())
                   .arg(sourceFiles.size());
    if (deep && !relocation)
        out << QStringLiteral("ECMA-119: deep folders but no relocation folder");
    if (folders != sourceFolders + (relocation ? 1 : 0))
        out << QStringLiteral("ECMA-119: %1 folders for %2 source folders").arg(folders).arg(sourceFolders);
    if (placeholders != relocated)
        out << QStringLiteral("ECMA-119: %1 relocated folders but %2 placeholders").arg(relocated).arg(placeholders);
    return out;
}

QStringList checkUdf(const QString& image, const Tree& source, bool expected)
{
    Tree tree;
    QString log;
    const bool opened = udfTree(image, &tree, &log);
    if (!expected)
        return opened ? QStringList{QStringLiteral("UDF file system without -UDF")} : QStringList();
    if (!opened)
        return {QStringLiteral("libudfread cannot open the image: %1").arg(log)};
    QStringList out;
    for (const QString& d : shapeDifferences(source, tree))
        out << QStringLiteral("UDF: ") + d;
    // udftools' own reading of the volume: clean, closed, and counting the same entries.
    const quibtest::RunResult info = quibtest::runProgram(QStringLiteral("/usr/bin/udfinfo"), {image});
    int files = 0;
    int folders = 1;  // udfinfo counts the root
    for (auto it = source.begin(); it != source.end(); ++it)
        ++(it->folder ? folders : files);
    if (info.exitCode != 0 || !info.err.isEmpty() || !info.out.contains("integrity=closed\n")
        || !info.out.contains("numfiles=" + QByteArray::number(files) + '\n')
        || !info.out.contains("numdirs=" + QByteArray::number(folders) + '\n'))
        out << QStringLiteral("UDF: udfinfo exit %1 for %2 files and %3 folders: %4 %5")
                   .arg(info.exitCode)
                   .arg(files)
                   .arg(folders)
                   .arg(QString::fromUtf8(info.out), QString::fromUtf8(info.err));
    out << checkMappedNames(source, tree, QStringLiteral("UDF"), [](const QString& s) { return s; }, udfLimit);
    for (auto it = source.begin(); it != source.end(); ++it) {
        const QStringList parts = it.key().split(QLatin1Char('/'));
        if (std::any_of(parts.begin(), parts.end(), [](const QString& p) { return p.size() > udfLimit(p); }))
            continue;
        const auto found = tree.constFind(it.key());
        if (found == tree.constEnd())
            out << QStringLiteral("UDF: name that fits was changed: '%1'").arg(it.key());
        else if (found->folder != it->folder || found->sha1 != it->sha1)
            out << QStringLiteral("UDF: differs: '%1'").arg(it.key());
    }
    return out;
}

} // namespace

QByteArray contentFor(const QString& relativePath)
{
    const QByteArray seed = relativePath.toUtf8() + '|';
    const QByteArray hash = QCryptographicHash::hash(seed, QCryptographicHash::Sha1);
    const int size = int(seed.size()) + (uchar(hash[0]) << 8 | uchar(hash[1])) % 6000;
    QByteArray content;
    while (content.size() < size)
        content += seed;
    content.truncate(size);
    return content;
}

bool makeTree(const QString& root, const TreePlan& plan)
{
    const QDir base(root);
    for (const QString& folder : plan.emptyFolders) {
        if (!base.mkpath(folder))
            return false;
    }
    auto make = [&](const QString& file, const QByteArray& content) {
        const QString path = base.filePath(file);
        return base.mkpath(QFileInfo(path).path()) && quibtest::writeFile(path, content);
    };
    for (const QString& file : plan.files) {
        if (!make(file, contentFor(file)))
            return false;
    }
    for (const QString& file : plan.emptyFiles) {
        if (!make(file, QByteArray()))
            return false;
    }
    return true;
}

bool validIsoId(const QString& id, bool folder, int level)
{
    if (folder) {
        static const QRegularExpression level1(QStringLiteral("^[A-Z0-9_]{1,8}$"));
        static const QRegularExpression level2(QStringLiteral("^[A-Z0-9_]{1,31}$"));
        return (level == 1 ? level1 : level2).match(id).hasMatch();
    }
    static const QRegularExpression file(QStringLiteral("^([A-Z0-9_]*)\\.([A-Z0-9_]*);1$"));
    const QRegularExpressionMatch m = file.match(id);
    if (!m.hasMatch())
        return false;
    const int name = int(m.captured(1).size());
    const int extension = int(m.captured(2).size());
    if (name + extension == 0)
        return false;
    return level == 1 ? name <= 8 && extension <= 3 : name + extension <= 30;
}

QStringList checkImage(const QString& image, const QString& source, const ImageExpectation& expect,
                       const QString& scratch)
{
    const Tree tree = snapshot(source);
    QStringList out;
    out << checkRockRidge(image, tree, scratch);
    out << checkJoliet(image, tree, scratch);
    out << checkEcma119(image, tree, expect.isoLevel);
    out << checkUdf(image, tree, expect.udf);
    QDir(scratch).removeRecursively();
    return out;
}

} // namespace mkisofstest
