/*
 * Turns disc images and local folders into maps from relative path to kind, size and hash, so that
 * two sources can be compared entry by entry. The command-line readers run a program, split its
 * output into lines and pick fields out with a regular expression; lines that do not match are
 * passed over. The UDF functions go through libudfread instead, and a few functions read blocks
 * straight from the image. The resulting trees end in differences() or shapeDifferences(), with
 * pathsOnly() and withoutRelocationFolder() to level them first. No function keeps an image open
 * between calls.
 */
#include "mkisofs/imagereaders.h"

#include "helpers/testsupport.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>

#include <udfread/udfread.h>

#include <algorithm>
#include <memory>

namespace mkisofstest {

namespace {

const QString kXorriso = QStringLiteral("/usr/bin/xorriso");
const QString kIsoinfo = QStringLiteral("/usr/bin/isoinfo");

// A file that cannot be opened gets a word in place of the digest. It can never equal a hex SHA-1,
// so the entry shows up as a difference against a readable file.
QByteArray hashFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("unreadable");
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return hash.result().toHex();
}

// libudfread hands out UTF-8 in which a character beyond the Basic Multilingual Plane comes
// as two encoded surrogates (CESU-8).
QString fromModifiedUtf8(const char* text)
{
    QString out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        uint c = *p;
        // The lead byte tells how many continuation bytes follow and which of its own bits count.
        // For C3 A9, extra is 1 and c becomes 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        int extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
        c &= extra == 3 ? 0x07 : extra == 2 ? 0x0f : extra == 1 ? 0x1f : 0x7f;
        ++p;
        // Stops at the first byte that is not a continuation, so a sequence cut short by the
        // terminating zero does not run past the end of the text.
        for (; extra > 0 && (*p & 0xc0) == 0x80; --extra, ++p)
            c = (c << 6) | (*p & 0x3f);
        if (c >= 0x10000) {
            out += QChar(QChar::highSurrogate(c));
            out += QChar(QChar::lowSurrogate(c));
        } else {
            // An encoded surrogate passes through here as one UTF-16 unit: ED A0 BD gives 0xD83D.
            // The low surrogate from the next three bytes lands right behind it, and the two form
            // a valid pair in the QString.
            out += QChar(ushort(c));
        }
    }
    return out;
}

// Adds everything below `path` to the tree. The root is the empty path, so keys have no leading
// slash, as in snapshot(). A folder that cannot be opened adds no children, though its own entry
// is already there from the parent.
void walkUdf(udfread* udf, const QString& path, Tree* tree)
{
    UDFDIR* dir = udfread_opendir(udf, path.isEmpty() ? "/" : ("/" + path).toUtf8().constData());
    if (!dir)
        return;
    udfread_dirent entry;
    // Subfolders are collected here and walked after udfread_closedir(), so a deep tree does not
    // hold one open directory per level.
    QVector<QPair<QString, QByteArray>> folders;  // path, the name as libudfread gives it
    while (udfread_readdir(dir, &entry)) {
        const QByteArray rawName(entry.d_name);
        const QString name = fromModifiedUtf8(entry.d_name);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        const QString child = path.isEmpty() ? name : path + QLatin1Char('/') + name;
        Entry e;
        if (entry.d_type == UDF_DT_DIR) {
            e.folder = true;
            folders.append({child, rawName});
        } else {
            // libudfread opens by the path in its own encoding.
            UDFFILE* file = udfread_file_openat(dir, entry.d_name);
            if (file) {
                e.size = udfread_file_size(file);
                // Above the limit `sha1` stays empty, as in snapshot(), so such files compare by
                // size alone.
                if (e.size <= kHashLimit) {
                    QCryptographicHash hash(QCryptographicHash::Sha1);
                    QByteArray buffer(1 << 16, '\0');
                    ssize_t n;
                    while ((n = udfread_file_read(file, buffer.data(), size_t(buffer.size()))) > 0)
                        hash.addData(buffer.constData(), int(n));
                    // The read gives 0 at the end and a negative number on failure. The hash of a
                    // partly read file is dropped in favour of a text that matches no digest.
                    e.sha1 = n < 0 ? QByteArray("read error") : hash.result().toHex();
                }
                udfread_file_close(file);
            } else {
                e.sha1 = "cannot open";
            }
        }
        tree->insert(child, e);
    }
    udfread_closedir(dir);
    for (const auto& folder : folders)
        walkUdf(udf, folder.first, tree);
}

// Owns the libudfread context for one scope. After construction `udf` is either an opened image or
// null, and users have to test it before any call.
struct UdfHandle {
    udfread* udf = nullptr;
    explicit UdfHandle(const QString& image)
        : udf(udfread_init())
    {
        // The context exists even when opening the image fails. It is released here because the
        // destructor sees only the null pointer afterwards.
        if (udf && udfread_open(udf, QFile::encodeName(image).constData()) < 0) {
            udfread_close(udf);
            udf = nullptr;
        }
    }
    ~UdfHandle()
    {
        if (udf)
            udfread_close(udf);
    }
};

} // namespace

// Counts from 1 for an entry directly below the root: "a.txt" gives 1, "a/b.txt" gives 2.
int depthOf(const QString& path)
{
    return int(path.count(QLatin1Char('/'))) + 1;
}

QByteArray sha1Of(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

Tree snapshot(const QString& root)
{
    Tree tree;
    // Hidden is needed for names that begin with a dot. Because links are followed, a link to a
    // folder is listed as a folder with its contents, and a link to a file has the size and hash
    // of its target.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    const QDir base(root);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        Entry e;
        e.folder = info.isDir();
        if (!e.folder) {
            e.size = info.size();
            if (e.size <= kHashLimit)
                e.sha1 = hashFile(path);
        }
        tree.insert(base.relativeFilePath(path), e);
    }
    return tree;
}

bool xorrisoTree(const QString& image, View view, const QString& scratch, Tree* tree, QString* log)
{
    // Whatever `scratch` held is deleted. Leftovers of an earlier extraction would otherwise be
    // counted by snapshot() as content of this image.
    QDir(scratch).removeRecursively();
    QStringList arguments{QStringLiteral("-charset"), QStringLiteral("UTF-8")};
    // xorriso carries out its arguments in order, so the choice of tree has to stand before
    // -indev, which loads the image.
    if (view == View::Joliet)
        arguments << QStringLiteral("-read_fs") << QStringLiteral("norock");
    // Writable copies, so that the scratch folder can be removed again.
    arguments << QStringLiteral("-abort_on") << QStringLiteral("FAILURE") << QStringLiteral("-indev")
              << image << QStringLiteral("-chmod_r") << QStringLiteral("u+w") << QStringLiteral("/")
              << QStringLiteral("--") << QStringLiteral("-osirrox") << QStringLiteral("on:sparse=1m")
              << QStringLiteral("-extract") << QStringLiteral("/") << scratch
              << QStringLiteral("-rollback_end");
    // `-osirrox on` permits writing to the local disk, and `sparse=1m` keeps long runs of zeros
    // from taking up space there. `-rollback_end` discards the pending chmod, so the image itself
    // stays unchanged.
    const quibtest::RunResult run = quibtest::runProgram(kXorriso, arguments, quibtest::utf8Environment(), 120000);
    *log = QString::fromLocal8Bit(run.err);
    if (!run.finished || run.exitCode != 0)
        return false;
    *tree = snapshot(scratch);
    return true;
}

QMap<QString, qint64> xorrisoSizes(const QString& image, View view)
{
    QStringList arguments{QStringLiteral("-charset"), QStringLiteral("UTF-8")};
    if (view == View::Joliet)
        arguments << QStringLiteral("-read_fs") << QStringLiteral("norock");
    arguments << QStringLiteral("-indev") << image << QStringLiteral("-find") << QStringLiteral("/")
              << QStringLiteral("-type") << QStringLiteral("f") << QStringLiteral("-exec")
              << QStringLiteral("lsdl");
    const quibtest::RunResult run = quibtest::runProgram(kXorriso, arguments, quibtest::utf8Environment(), 120000);
    QMap<QString, qint64> sizes;
    // Takes regular files only, by the leading '-'. A line that starts "-rw-r--r-- 1 0 0 1234 "
    // and ends in "'/a/b.txt'" gives the size 1234 and the path "a/b.txt", without the leading
    // slash.
    static const QRegularExpression line(QStringLiteral("^-\\S+\\s+\\d+\\s+\\S+\\s+\\S+\\s+(\\d+)\\s.*'/(.*)'$"));
    for (const QString& text : QString::fromUtf8(run.out).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(text);
        if (m.hasMatch())
            sizes.insert(m.captured(2), m.captured(1).toLongLong());
    }
    return sizes;
}

QString isoinfoForm(const QString& name)
{
    QString out = name;
    for (QChar& c : out) {
        // Works on UTF-16 units: U+00E9 stays, U+0416 becomes one '_', and a character beyond the
        // Basic Multilingual Plane becomes two.
        if (c.unicode() > 0xff)
            c = QLatin1Char('_');
    }
    return out;
}

// Parses the listing in one pass, joining multi-extent records as they come, then hashes the files
// from the image in a second pass. `list` is cleared only once isoinfo has succeeded.
bool isoinfoList(const QString& image, bool joliet, QVector<Listed>* list, QString* log)
{
    QStringList arguments{QStringLiteral("-l"), QStringLiteral("-i"), image};
    if (joliet)
        arguments << QStringLiteral("-J") << QStringLiteral("-j") << QStringLiteral("iso8859-1");
    const quibtest::RunResult run = quibtest::runProgram(kIsoinfo, arguments, quibtest::utf8Environment(), 120000);
    *log = QString::fromLocal8Bit(run.err);
    if (!run.finished || run.exitCode != 0)
        return false;

    static const QRegularExpression header(QStringLiteral("^Directory listing of (.*)$"));
    // The groups are kind, size, first block, flags in hex and name. "[     23 00]  A.TXT;1 "
    // gives block 23, flags 0 and "A.TXT;1"; the blank at the end of the line is matched outside
    // the name.
    static const QRegularExpression record(QStringLiteral(
        "^([d-])\\S{9}\\s+\\d+\\s+\\d+\\s+\\d+\\s+(\\d+)\\s+\\w{3}\\s+\\d+\\s+\\d{4}\\s+"
        "\\[\\s*(\\d+) ([0-9a-fA-F]+)(?:\\]  | )(.*) $"));
    // Folders by their first block: isoinfo lists parents before their children, and a path
    // built from names could be ambiguous (names that differ only beyond ISO 8859-1).
    QHash<qint64, QString> folderPaths;
    QString current;
    bool first = true;
    list->clear();
    QFile file(image);
    if (!file.open(QIODevice::ReadOnly)) {
        *log = QStringLiteral("cannot open the image");
        return false;
    }
    // Latin-1 maps each output byte to the character of the same number, which is the form
    // isoinfoForm() produces for Joliet names.
    for (const QString& text : QString::fromLatin1(run.out).split(QLatin1Char('\n'))) {
        // The path in the header is not used. The "." record of the folder sets `current` by its
        // block.
        if (header.match(text).hasMatch()) {
            current = QString();
            continue;
        }
        const QRegularExpressionMatch m = record.match(text);
        if (!m.hasMatch())
            continue;
        const bool folder = m.captured(1) == QLatin1String("d");
        const qint64 size = m.captured(2).toLongLong();
        const qint64 block = m.captured(3).toLongLong();
        // isoinfo prints flags of 0x80 and above sign-extended, as "FFFF" (multi-extent).
        const int flags = m.captured(4).size() > 2 ? 0x80 : m.captured(4).toInt(nullptr, 16);
        QString name = m.captured(5);
        if (name == QLatin1String(".")) {
            // The first "." belongs to the root and ties its block to the empty path. Each later
            // "." finds its path under the block that was stored when the parent's listing showed
            // the folder.
            if (first) {
                folderPaths.insert(block, QString());
                first = false;
            }
            current = folderPaths.value(block);
            continue;
        }
        if (name == QLatin1String(".."))
            continue;
        // Only Joliet names lose their version here; ECMA-119 names keep it as part of the path.
        if (joliet && name.endsWith(QLatin1String(";1")))
            name.chop(2);
        const QString path = current.isEmpty() ? name : current + QLatin1Char('/') + name;
        if (folder)
            folderPaths.insert(block, path);
        // The records of a multi-extent file follow each other under one name.
        if (!list->isEmpty() && list->last().path == path && (list->last().flags & 0x80)) {
            Listed& previous = list->last();
            previous.extents.append({block, size});
            previous.size += size;
            // Taking over the newest flags is what ends the joining. Records of 100 bytes with
            // 0x80 and 50 bytes with 0 become one entry of 150 bytes with flags 0, and the next
            // record starts an entry of its own.
            previous.flags = flags;
            continue;
        }
        Listed entry;
        entry.path = path;
        entry.folder = folder;
        entry.flags = flags;
        entry.size = size;
        entry.extents.append({block, size});
        list->append(entry);
    }
    // Hashing waits until all records are read, because a file's extents are complete only then.
    // They are fed to the hash in listed order, which is the order of the file's bytes.
    for (Listed& entry : *list) {
        if (entry.folder || entry.size > kHashLimit)
            continue;
        QCryptographicHash hash(QCryptographicHash::Sha1);
        for (const auto& extent : entry.extents) {
            // Extents count in blocks of 2048 bytes, so block 23 starts at byte 47104.
            file.seek(extent.first * 2048);
            hash.addData(file.read(extent.second));
        }
        entry.sha1 = hash.result().toHex();
    }
    // "." and ".." are never listed, so an image with an empty root gives an empty list. The
    // root's header in the output tells that case from a listing that could not be parsed.
    return !list->isEmpty() || run.out.contains("Directory listing of /");
}

// `offset` and `length` count in bytes of the file, not of the image. A range that reaches past
// the end gives fewer bytes, and an image that cannot be opened gives none.
QByteArray readExtents(const QString& image, const Listed& entry, qint64 offset, qint64 length)
{
    QFile file(image);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray out;
    qint64 start = 0;
    for (const auto& extent : entry.extents) {
        const qint64 end = start + extent.second;
        // Cuts the wanted range to this extent. With extents of 4096 and 1000 bytes, offset 4000
        // and length 200, the first gives bytes 4000 to 4096 and the second 4096 to 4200, read
        // from its own start.
        const qint64 from = std::max(offset, start);
        const qint64 to = std::min(offset + length, end);
        if (from < to) {
            file.seek(extent.first * 2048 + (from - start));
            out += file.read(to - from);
        }
        start = end;
    }
    return out;
}

QString isoinfoVolumeId(const QString& image)
{
    const quibtest::RunResult run = quibtest::runProgram(
        kIsoinfo, {QStringLiteral("-d"), QStringLiteral("-i"), image}, quibtest::utf8Environment(), 60000);
    for (const QString& text : QString::fromLatin1(run.out).split(QLatin1Char('\n'))) {
        if (text.startsWith(QLatin1String("Volume id: ")))
            return text.mid(11);
    }
    return QStringLiteral("(none)");
}

QString jolietVolumeId(const QString& image)
{
    QFile file(image);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("(no image)");
    // Volume descriptors start at block 16, one per block, and type 255 closes the set. The upper
    // bound keeps the search short in an image without that terminator.
    for (int block = 16; block < 32; ++block) {
        file.seek(qint64(block) * 2048);
        const QByteArray d = file.read(2048);
        if (d.size() < 2048 || uchar(d[0]) == 255)
            break;
        // A Joliet descriptor is a supplementary one (type 2) whose escape sequence starts with
        // "%/". The third byte of the sequence gives the UCS-2 level and is not compared, so every
        // level is accepted.
        if (d[0] != 2 || d.mid(1, 5) != "CD001" || d.mid(88, 2) != "%/")
            continue;
        QString id;
        // The identifier is 16 big-endian UCS-2 units: the bytes 00 41 give 'A'. The field is
        // padded with spaces, which are cut off below.
        for (int i = 40; i < 72; i += 2)
            id += QChar(ushort(uchar(d[i]) << 8 | uchar(d[i + 1])));
        while (id.endsWith(QLatin1Char(' ')))
            id.chop(1);
        return id;
    }
    return QStringLiteral("(no Joliet)");
}

// True means only that the image could be opened. Trouble with a single file is left as text in
// its `sha1`, where differences() brings it out.
bool udfTree(const QString& image, Tree* tree, QString* log)
{
    UdfHandle handle(image);
    if (!handle.udf) {
        *log = QStringLiteral("udfread_open failed");
        return false;
    }
    tree->clear();
    walkUdf(handle.udf, QString(), tree);
    return true;
}

QByteArray udfRead(const QString& image, const QString& path, qint64 offset, qint64 length)
{
    QByteArray out;
    UdfHandle handle(image);
    if (!handle.udf)
        return out;
    if (UDFFILE* file = udfread_file_open(handle.udf, path.toUtf8().constData())) {
        if (udfread_file_seek(file, offset, UDF_SEEK_SET) == offset) {
            // The buffer is sized for the whole request and then cut to what was read, so a read
            // past the end gives fewer bytes and a failed one gives none. `length` has to fit an
            // int.
            out.resize(int(length));
            const ssize_t n = udfread_file_read(file, out.data(), size_t(length));
            out.resize(n > 0 ? int(n) : 0);
        }
        udfread_file_close(file);
    }
    return out;
}

QString udfVolumeId(const QString& image)
{
    UdfHandle handle(image);
    if (!handle.udf)
        return QStringLiteral("(no UDF)");
    const char* id = udfread_get_volume_id(handle.udf);
    // The text is converted into a QString of its own before `handle` closes the image on return.
    return id ? fromModifiedUtf8(id) : QString();
}

Tree xorrisoListing(const QString& image)
{
    const quibtest::RunResult run = quibtest::runProgram(
        kXorriso,
        {QStringLiteral("-charset"), QStringLiteral("UTF-8"), QStringLiteral("-indev"), image,
         QStringLiteral("-find"), QStringLiteral("/"), QStringLiteral("-exec"), QStringLiteral("lsdl")},
        quibtest::utf8Environment(), 120000);
    Tree tree;
    // The groups are kind, path and link target. "'/a' -> 'b'" gives "a" and "b"; the root is
    // printed as '/' and gives an empty path, which is skipped below.
    static const QRegularExpression line(QStringLiteral(
        "^(\\S)\\S+\\s+\\d+\\s+\\S+\\s+\\S+\\s+\\d+\\s+\\S+\\s+\\d+\\s+\\S+\\s+'/(.*?)'(?: -> '(.*)')?$"));
    for (const QString& text : QString::fromUtf8(run.out).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch() || m.captured(2).isEmpty())
            continue;
        Entry e;
        e.folder = m.captured(1) == QLatin1String("d");
        if (m.captured(1) == QLatin1String("l"))
            e.sha1 = "-> " + m.captured(3).toUtf8();
        tree.insert(m.captured(2), e);
    }
    return tree;
}

Tree bsdtarListing(const QString& image)
{
    const quibtest::RunResult run = quibtest::runProgram(
        QStringLiteral("/usr/bin/bsdtar"), {QStringLiteral("-tvf"), image}, quibtest::utf8Environment(), 120000);
    Tree tree;
    // bsdtar puts no quotes around names. Exactly one blank is matched before the name, so a name
    // that begins with a space keeps it.
    static const QRegularExpression line(QStringLiteral(
        "^(\\S)\\S+\\s+\\d+\\s+\\S+\\s+\\S+\\s+\\d+\\s+\\S+\\s+\\d+\\s+\\S+\\s(.*?)(?: -> (.*))?$"));
    for (const QString& text : QString::fromUtf8(run.out).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch() || m.captured(2) == QLatin1String("."))
            continue;
        // bsdtar writes a backslash of a name doubled.
        QString name = m.captured(2);
        // Undoes the doubling so that the key equals the name the other readers give.
        name.replace(QLatin1String("\\\\"), QLatin1String("\\"));
        Entry e;
        e.folder = m.captured(1) == QLatin1String("d");
        if (m.captured(1) == QLatin1String("l"))
            e.sha1 = "-> " + m.captured(3).toUtf8();
        tree.insert(name, e);
    }
    return tree;
}

Tree withoutRelocationFolder(const Tree& tree)
{
    Tree out = tree;
    const QString name = QStringLiteral(".rr_moved");
    // The slash belongs to the test: ".rr_moved/x" means the folder is in use, while a neighbour
    // such as ".rr_moved2" says nothing about it.
    const bool empty = std::none_of(tree.keyBegin(), tree.keyEnd(),
                                    [&](const QString& p) { return p.startsWith(name + QLatin1Char('/')); });
    // value() gives a default entry, which is no folder, when the name is absent, so a tree
    // without it comes back unchanged.
    if (tree.value(name).folder && empty)
        out.remove(name);
    return out;
}

// Resets size and hash to the defaults that xorrisoListing() and bsdtarListing() leave, so that
// differences() can compare a full tree with theirs.
Tree pathsOnly(const Tree& tree)
{
    Tree out;
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        Entry e;
        e.folder = it->folder;
        // A hex digest cannot begin with "-> ", so this keeps link targets and drops content
        // hashes.
        if (it->sha1.startsWith("-> "))
            e.sha1 = it->sha1;
        out.insert(it.key(), e);
    }
    return out;
}

QString isovfyVerdict(const QString& image)
{
    const QString tool = QStringLiteral("/usr/bin/isovfy");
    if (!QFileInfo::exists(tool))
        return QString();
    const quibtest::RunResult run = quibtest::runProgram(tool, {image}, quibtest::utf8Environment(), 120000);
    if (run.finished && run.exitCode == 0 && run.out.contains("No errors found"))
        return QString();
    // Keeps only the end of each stream, so that a long report stays readable in a test message.
    return QString::fromLocal8Bit(run.out.right(2000) + run.err.right(1000));
}

QString isoinfoRockRidgeJolietProblem(const QString& image)
{
    const quibtest::RunResult run = quibtest::runProgram(
        kIsoinfo, {QStringLiteral("-l"), QStringLiteral("-R"), QStringLiteral("-J"), QStringLiteral("-i"), image},
        quibtest::utf8Environment(), 120000);
    // Anything on the error stream counts as a complaint, even with exit code 0. The text returned
    // otherwise always starts with "exit", so it is never empty.
    if (run.finished && run.exitCode == 0 && run.err.isEmpty() && run.out.contains("Directory listing of /"))
        return QString();
    return QStringLiteral("exit %1: %2").arg(run.exitCode).arg(QString::fromLocal8Bit(run.err.left(2000)));
}

// Lists missing and differing entries in path order, then the extra ones. A renamed file appears
// twice, once as missing and once as extra.
QStringList differences(const Tree& expected, const Tree& actual)
{
    QStringList out;
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (!actual.contains(it.key())) {
            out << QStringLiteral("missing: %1").arg(it.key());
            continue;
        }
        const Entry& a = actual.value(it.key());
        if (a.folder != it->folder || a.size != it->size || a.sha1 != it->sha1)
            out << QStringLiteral("differs: %1").arg(it.key());
    }
    for (auto it = actual.begin(); it != actual.end(); ++it) {
        if (!expected.contains(it.key()))
            out << QStringLiteral("extra: %1").arg(it.key());
    }
    return out;
}

// Describes each entry by a line without its name and compares the two collections of lines. It
// suits views that change names, such as shortened ones, but does not notice two equal files at
// one depth trading places.
QStringList shapeDifferences(const Tree& expected, const Tree& actual)
{
    auto shape = [](const Tree& tree) {
        QStringList items;
        for (auto it = tree.begin(); it != tree.end(); ++it) {
            items << (it->folder ? QStringLiteral("folder at depth %1").arg(depthOf(it.key()))
                                 : QStringLiteral("file at depth %1: %2 bytes %3")
                                       .arg(depthOf(it.key()))
                                       .arg(it->size)
                                       .arg(QString::fromLatin1(it->sha1)));
        }
        // std::set_difference needs sorted input. It also respects repeats: three "folder at depth
        // 1" against two leaves one, so the number of equal entries is compared too.
        std::sort(items.begin(), items.end());
        return items;
    };
    const QStringList a = shape(expected);
    const QStringList b = shape(actual);
    QStringList out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    for (QString& s : out)
        s.prepend(QStringLiteral("missing "));
    QStringList extra;
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(extra));
    for (const QString& s : extra)
        out << QStringLiteral("extra ") + s;
    return out;
}

} // namespace mkisofstest
