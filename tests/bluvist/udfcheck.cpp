#include "bluvist/udfcheck.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QSet>
#include <QtCore/QStandardPaths>

#include <udfread/udfread.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <unistd.h>

namespace bluvisttest {

// ---- source tree and libudfread ----

namespace {

QString decodeCs0(const uchar* p, int length);
quint16 le16(const uchar* p);

void listFolder(const QString& folder, const QString& relative, bool followLinks,
                QStringList* ancestors, TreeListing* listing)
{
    const QDir dir(relative.isEmpty() ? folder : folder + QLatin1Char('/') + relative);
    ancestors->append(QFileInfo(dir.path()).canonicalFilePath());
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& info : entries) {
        const QString path = relative.isEmpty() ? info.fileName()
                                                : relative + QLatin1Char('/') + info.fileName();
        if (info.isSymLink() && !followLinks)
            listing->insert(path, kLinkEntry);
        else if (info.isDir() && !ancestors->contains(info.canonicalFilePath())) {
            listing->insert(path, -1);
            listFolder(folder, path, followLinks, ancestors, listing);
        } else if (info.isFile())
            listing->insert(path, info.size());
    }
    ancestors->removeLast();
}

} // namespace

TreeListing listSourceTree(const QString& folder, bool followLinks)
{
    TreeListing listing;
    QStringList ancestors;
    listFolder(folder, QString(), followLinks, &ancestors, &listing);
    return listing;
}

namespace {

// The target of the symbolic link `path` as the link holds it.
QString readLink(const QString& path)
{
    QByteArray target(4096, '\0');
    const ssize_t length =
        ::readlink(QFile::encodeName(path).constData(), target.data(), size_t(target.size()));
    return length < 0 ? QString() : QFile::decodeName(target.left(int(length)));
}

// ECMA-167 4/14.16.1 path components back to a POSIX path; each departure from the form this
// writer uses is a line in `problems`.
QString decodePathComponents(const QByteArray& data, QStringList* problems)
{
    const uchar* p = reinterpret_cast<const uchar*>(data.constData());
    QStringList parts;
    bool absolute = false;
    for (int at = 0; at < data.size();) {
        if (at + 4 > data.size() || at + 4 + p[at + 1] > data.size()) {
            problems->append(QStringLiteral("a path component runs past the link's data"));
            return QString();
        }
        const int type = p[at];
        const int length = p[at + 1];
        if (le16(p + at + 2) != 0)
            problems->append(QStringLiteral("component file version is not 0"));
        if (type == 5 && length > 0)
            parts.append(decodeCs0(p + at + 4, length));
        else if (type == 3 && length == 0)
            parts.append(QStringLiteral(".."));
        else if (type == 4 && length == 0)
            parts.append(QStringLiteral("."));
        else if (type == 2 && length == 0 && at == 0)
            absolute = true;
        else
            problems->append(QStringLiteral("path component of type %1 and length %2")
                                 .arg(type).arg(length));
        at += 4 + length;
    }
    return (absolute ? QStringLiteral("/") : QString()) + parts.join(QLatin1Char('/'));
}

QByteArray readAll(udfread* udf, const QString& relative)
{
    std::unique_ptr<UDFFILE, void (*)(UDFFILE*)> file(
        udfread_file_open(udf, ("/" + relative).toUtf8().constData()), udfread_file_close);
    if (!file || udfread_file_size(file.get()) > (1 << 20))
        return QByteArray();
    QByteArray bytes(int(udfread_file_size(file.get())), '\0');
    for (int got = 0; got < bytes.size();) {
        const ssize_t n = udfread_file_read(file.get(), bytes.data() + got, size_t(bytes.size() - got));
        if (n <= 0)
            return QByteArray();
        got += int(n);
    }
    return bytes;
}

bool sameBytes(udfread* udf, const QString& relative, const QString& source)
{
    std::unique_ptr<UDFFILE, void (*)(UDFFILE*)> file(
        udfread_file_open(udf, ("/" + relative).toUtf8().constData()), udfread_file_close);
    QFile original(source);
    if (!file || !original.open(QIODevice::ReadOnly))
        return false;
    if (udfread_file_size(file.get()) != original.size())
        return false;
    constexpr qint64 kChunk = 1 << 20;
    QByteArray fromImage(int(kChunk), '\0');
    for (qint64 done = 0; done < original.size();) {
        const QByteArray expected = original.read(kChunk);
        qint64 got = 0;
        while (got < expected.size()) {
            const ssize_t n = udfread_file_read(file.get(), fromImage.data() + got,
                                                size_t(expected.size() - got));
            if (n <= 0)
                return false;
            got += n;
        }
        if (std::memcmp(fromImage.constData(), expected.constData(), size_t(got)) != 0)
            return false;
        done += got;
    }
    char extra;
    return udfread_file_read(file.get(), &extra, 1) == 0;
}

void walkUdfread(udfread* udf, const QString& relative, TreeListing* listing)
{
    UDFDIR* dir = udfread_opendir(udf, ("/" + relative).toUtf8().constData());
    if (!dir) {
        listing->insert(relative + QStringLiteral("/<unreadable folder>"), -2);
        return;
    }
    udfread_dirent entry;
    while (udfread_readdir(dir, &entry)) {
        const QString name = QString::fromUtf8(entry.d_name);
        if (name == QLatin1String(".."))
            continue;
        const QString path = relative.isEmpty() ? name : relative + '/' + name;
        if (entry.d_type == UDF_DT_DIR) {
            listing->insert(path, -1);
            walkUdfread(udf, path, listing);
        } else {
            UDFFILE* file = udfread_file_open(udf, ("/" + path).toUtf8().constData());
            listing->insert(path, file ? udfread_file_size(file) : -3);
            if (file)
                udfread_file_close(file);
        }
    }
    udfread_closedir(dir);
}

} // namespace

UdfreadResult readWithUdfread(const QString& image, const QString& sourceFolder,
                             bool followLinks)
{
    UdfreadResult result;
    std::unique_ptr<udfread, void (*)(udfread*)> udf(udfread_init(), udfread_close);
    if (!udf || udfread_open(udf.get(), QFile::encodeName(image).constData()) < 0)
        return result;
    result.opened = true;
    result.volumeId = QString::fromUtf8(udfread_get_volume_id(udf.get()));
    walkUdfread(udf.get(), QString(), &result.listing);
    // libudfread reads a symbolic link as a file of its path components.
    for (auto it = result.listing.begin(); it != result.listing.end(); ++it) {
        const QString source = QDir(sourceFolder).filePath(it.key());
        if (it.value() >= 0 && !followLinks && QFileInfo(source).isSymLink()) {
            QStringList problems;
            const QString target = decodePathComponents(readAll(udf.get(), it.key()), &problems);
            if (!problems.isEmpty() || target != readLink(source))
                result.mismatches.append(it.key());
            it.value() = kLinkEntry;
        } else if (it.value() >= 0 && !sameBytes(udf.get(), it.key(), source)) {
            result.mismatches.append(it.key());
        }
    }
    return result;
}

// ---- other programs ----

UdfinfoResult runUdfinfo(const QString& image)
{
    UdfinfoResult result;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("udfinfo"));
    if (program.isEmpty()) {
        result.err = "udfinfo (Debian udftools) is not installed";
        return result;
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(env);
    process.start(program, {image}, QIODevice::ReadOnly);
    result.finished = process.waitForFinished(60000);
    if (result.finished && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.err = process.readAllStandardError();
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const int equals = line.indexOf(QLatin1Char('='));
        // The space lines ("start=16, blocks=3, type=VRS") repeat their keys.
        if (equals > 0 && !line.startsWith(QLatin1String("start=")))
            result.values.insert(line.left(equals), line.mid(equals + 1));
    }
    return result;
}

bool extractWithUdfclient(const QString& image, const QString& target, bool* installed)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("udfclient"));
    *installed = !program.isEmpty();
    if (!*installed)
        return false;
    QDir().mkpath(target);
    auto run = [&](const QByteArray& commands, QByteArray* out) {
        QProcess process;
        process.setWorkingDirectory(target);
        process.start(program, {QStringLiteral("-b"), QStringLiteral("2048"), image});
        process.write(commands);
        process.closeWriteChannel();
        const bool finished = process.waitForFinished(60000);
        *out = process.readAllStandardOutput();
        return finished && process.exitStatus() == QProcess::NormalExit;
    };
    // "ls" lines: mode, uid, gid, size, name. udfclient shows the volume as the one folder
    // of its root, named after its identifiers, and lists the root once more at start.
    auto entries = [](const QByteArray& listing, const QByteArray& exclude) {
        QList<QByteArray> found;
        for (const QByteArray& line : listing.split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() == 5 && (line.startsWith('d') || line.startsWith('-'))
                && fields[4] != "." && fields[4] != ".." && fields[4] != exclude
                && !found.contains(fields[4]))
                found.append(fields[4]);
        }
        return found;
    };
    QByteArray listing;
    if (!run("ls\nquit\n", &listing) || entries(listing, QByteArray()).size() != 1)
        return false;
    const QByteArray volume = entries(listing, QByteArray()).first();
    if (!run("cd \"" + volume + "\"\nls\nquit\n", &listing))
        return false;
    QByteArray command = "cd \"" + volume + "\"\nmget";
    for (const QByteArray& name : entries(listing, volume))
        command += " \"" + name + "\"";
    return run(command + "\nquit\n", &listing);
}

SevenZipResult runSevenZip(const QStringList& arguments)
{
    SevenZipResult result;
    QString program = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(QStringLiteral("7z"));
    result.installed = !program.isEmpty();
    if (!result.installed)
        return result;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments, QIODevice::ReadOnly);
    result.finished = process.waitForFinished(60000);
    if (result.finished && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.out = process.readAll();

    // "l -slt": after the archive's own block ("Type = Udf"), one block per item.
    QString path;
    bool items = false;
    for (const QString& line : QString::fromUtf8(result.out).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("----------")))
            items = true;
        else if (items && line.startsWith(QLatin1String("Path = ")))
            path = line.mid(7);
        else if (items && !path.isEmpty() && line.startsWith(QLatin1String("Folder = ")))
            result.listing.insert(path, line.endsWith(QLatin1Char('+')) ? -1 : 0);
        else if (items && !path.isEmpty() && line.startsWith(QLatin1String("Size = "))
                 && result.listing.value(path) >= 0)
            result.listing.insert(path, line.mid(7).toLongLong());
    }
    return result;
}

QStringList sevenZipComplaints(const SevenZipResult& run)
{
    QStringList complaints;
    if (!run.finished || run.exitCode != 0)
        complaints.append(QStringLiteral("exit code %1").arg(run.exitCode));
    for (const QString& line : QString::fromUtf8(run.out).split(QLatin1Char('\n'))) {
        for (const char* word : {"ERROR", "Error", "WARNING", "Warning", "data after the end",
                                 "Can not open", "Cannot open", "Unexpected end"}) {
            if (line.contains(QLatin1String(word))) {
                complaints.append(line.trimmed());
                break;
            }
        }
    }
    return complaints;
}

// ---- the structure walk ----

namespace {

constexpr int kSector = 2048;

quint16 le16(const uchar* p) { return quint16(p[0] | (p[1] << 8)); }
quint32 le32(const uchar* p) { return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24); }
quint64 le64(const uchar* p) { return quint64(le32(p)) | (quint64(le32(p + 4)) << 32); }

quint16 crcCcitt(const uchar* data, size_t length)
{
    quint16 crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc = quint16(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

QString decodeCs0(const uchar* p, int length)
{
    if (length <= 0)
        return QString();
    QString text;
    if (p[0] == 8) {
        for (int i = 1; i < length; ++i)
            text += QChar(ushort(p[i]));
    } else if (p[0] == 16) {
        for (int i = 1; i + 1 < length; i += 2)
            text += QChar(ushort((p[i] << 8) | p[i + 1]));
    } else {
        return QStringLiteral("<compression %1>").arg(p[0]);
    }
    return text;
}

QString dstring(const uchar* p, int fieldLength)
{
    const int used = p[fieldLength - 1];
    return used < fieldLength ? decodeCs0(p, used) : QStringLiteral("<bad dstring>");
}

struct Extent {
    quint32 length = 0; // bytes
    quint32 type = 0;   // top two bits of the length field
    quint32 block = 0;
    quint16 partition = 0;
};

struct Entry {
    quint8 fileType = 0;
    quint16 linkCount = 0;
    quint64 informationLength = 0;
    quint64 blocksRecorded = 0;
    quint64 uniqueId = 0;
    std::vector<Extent> extents;
    bool embedded = false; // the data sits in the entry
    QByteArray embeddedData;
};

class Walker
{
public:
    explicit Walker(const QString& path) : m_file(path) {}

    StructureReport run();

private:
    void problem(const QString& text) { m_report.problems.append(text); }

    QByteArray sectors(quint64 first, quint64 count)
    {
        if (!m_file.seek(qint64(first) * kSector))
            return QByteArray();
        return m_file.read(qint64(count) * kSector);
    }

    // Checks the tag at the start of `d` (at most `available` bytes): checksum, reserved
    // byte, version, identifier, CRC and location. Returns the descriptor length the tag
    // covers (16 + CRC length) or 0.
    int tag(const uchar* d, int available, quint16 identifier, quint32 location,
            const QString& what)
    {
        if (available < 16) {
            problem(what + ": truncated");
            return 0;
        }
        quint8 sum = 0;
        for (int i = 0; i < 16; ++i) {
            if (i != 4)
                sum = quint8(sum + d[i]);
        }
        if (sum != d[4] || d[5] != 0) {
            problem(what + ": bad tag checksum");
            return 0;
        }
        if (le16(d) != identifier) {
            problem(QStringLiteral("%1: tag %2, expected %3").arg(what).arg(le16(d)).arg(identifier));
            return 0;
        }
        if (le16(d + 2) != 3)
            problem(what + ": descriptor version is not 3");
        const int crcLength = le16(d + 10);
        if (16 + crcLength > available) {
            problem(what + ": CRC length beyond the descriptor");
            return 0;
        }
        if (crcCcitt(d + 16, size_t(crcLength)) != le16(d + 8))
            problem(what + ": bad descriptor CRC");
        if (le32(d + 12) != location)
            problem(QStringLiteral("%1: tag location %2, expected %3")
                        .arg(what).arg(le32(d + 12)).arg(location));
        return 16 + crcLength;
    }

    bool readSequence(quint32 first, quint32 sectorsInExtent, QMap<int, QByteArray>* found,
                      const QString& name);
    bool parseEntry(const uchar* d, quint32 location, quint16 icbPartition, Entry* entry,
                    const QString& what);
    bool parseMetadataEntry(quint32 block, Entry* entry, const QString& what);
    void walkFolder(const Entry& folder, quint32 block, quint32 parentBlock,
                    const QString& path);
    void checkFileExtents(const Entry& file, const QString& path);
    QString linkTarget(const Entry& link, const QString& path);

    QFile m_file;
    StructureReport m_report;
    quint64 m_sectors = 0;
    quint32 m_partitionStart = 0;
    quint32 m_partitionLength = 0;
    quint16 m_physicalRef = 0;
    quint16 m_metadataRef = 1;
    QByteArray m_metadata;
    std::vector<std::pair<quint64, quint64>> m_used; // physical block ranges [from, to)
    QSet<quint64> m_uniqueIds;
    quint64 m_largestUniqueId = 0;
};

bool Walker::readSequence(quint32 first, quint32 count, QMap<int, QByteArray>* found,
                          const QString& name)
{
    for (quint32 s = first; s < first + count; ++s) {
        const QByteArray data = sectors(s, 1);
        if (data.size() != kSector) {
            problem(name + ": beyond the image");
            return false;
        }
        const uchar* d = reinterpret_cast<const uchar*>(data.constData());
        const quint16 id = le16(d);
        const int length = tag(d, kSector, id, s, QStringLiteral("%1 sector %2").arg(name).arg(s));
        if (length == 0)
            return false;
        found->insert(id, data.left(length));
        if (id == 8)
            return true;
    }
    problem(name + ": no terminating descriptor");
    return false;
}

bool Walker::parseMetadataEntry(quint32 block, Entry* entry, const QString& what)
{
    if ((qint64(block) + 1) * kSector > m_metadata.size()) {
        problem(what + ": entry outside the metadata partition");
        return false;
    }
    return parseEntry(reinterpret_cast<const uchar*>(m_metadata.constData())
                          + qint64(block) * kSector,
                      block, m_metadataRef, entry, what);
}

bool Walker::parseEntry(const uchar* d, quint32 location, quint16 icbPartition, Entry* entry,
                        const QString& what)
{
    if (tag(d, kSector, 266, location, what) == 0)
        return false;
    if (le16(d + 20) != 4)
        problem(what + ": ICB strategy is not 4");
    entry->fileType = d[27];
    const int adType = le16(d + 34) & 7;
    entry->linkCount = le16(d + 48);
    entry->informationLength = le64(d + 56);
    if (le64(d + 64) != entry->informationLength)
        problem(what + ": object size differs from the information length");
    entry->blocksRecorded = le64(d + 72);
    entry->uniqueId = le64(d + 200);
    const quint32 eaLength = le32(d + 208);
    const quint32 adLength = le32(d + 212);
    if (216 + quint64(eaLength) + adLength > kSector || le16(d + 10) != 216 - 16 + eaLength + adLength) {
        problem(what + ": descriptor length does not match its fields");
        return false;
    }
    const uchar* ad = d + 216 + eaLength;
    if (adType == 3) {
        entry->embedded = true;
        entry->embeddedData = QByteArray(reinterpret_cast<const char*>(ad), int(adLength));
        if (entry->informationLength != adLength)
            problem(what + ": embedded data differs from the information length");
        if (entry->blocksRecorded != 0)
            problem(what + ": embedded data records blocks");
        return true;
    }
    const int adSize = adType == 0 ? 8 : adType == 1 ? 16 : 0;
    if (adSize == 0 || adLength % quint32(adSize) != 0) {
        problem(QStringLiteral("%1: allocation descriptor type %2").arg(what).arg(adType));
        return false;
    }
    for (quint32 offset = 0; offset < adLength; offset += quint32(adSize)) {
        Extent e;
        const quint32 raw = le32(ad + offset);
        e.length = raw & 0x3FFFFFFF;
        e.type = raw >> 30;
        e.block = le32(ad + offset + 4);
        e.partition = adType == 0 ? icbPartition : le16(ad + offset + 8);
        entry->extents.push_back(e);
    }
    quint64 total = 0;
    quint64 recorded = 0;
    for (size_t i = 0; i < entry->extents.size(); ++i) {
        const Extent& e = entry->extents[i];
        if (e.type != 0)
            problem(what + ": extent not recorded and allocated");
        if (i + 1 < entry->extents.size() && e.length % kSector != 0)
            problem(what + ": an extent before the last is not whole blocks");
        total += e.length;
        recorded += (e.length + kSector - 1) / kSector;
    }
    if (total != entry->informationLength)
        problem(what + ": extents do not add up to the information length");
    if (recorded != entry->blocksRecorded)
        problem(what + ": logical blocks recorded is wrong");
    return true;
}

void Walker::checkFileExtents(const Entry& file, const QString& path)
{
    m_report.extentsPerFile.insert(path, int(file.extents.size()));
    quint64 expectedBlock = file.extents.empty() ? 0 : file.extents.front().block;
    for (const Extent& e : file.extents) {
        m_report.largestExtent = std::max(m_report.largestExtent, e.length);
        if (e.partition != m_physicalRef)
            problem(path + ": file data outside the physical partition");
        const quint64 blocks = (e.length + kSector - 1) / kSector;
        if (e.block == 0 || e.block + blocks > m_partitionLength)
            problem(path + ": file data outside the partition");
        if (e.block != expectedBlock)
            problem(path + ": file data not contiguous");
        expectedBlock = e.block + blocks;
        m_used.emplace_back(e.block, e.block + blocks);
    }
}

QString Walker::linkTarget(const Entry& link, const QString& path)
{
    QByteArray data = link.embeddedData;
    for (const Extent& e : link.extents)
        data += sectors(m_partitionStart + e.block, (e.length + kSector - 1) / kSector)
                    .left(int(e.length));
    QStringList problems;
    const QString target = decodePathComponents(data, &problems);
    for (const QString& text : problems)
        problem(path + ": " + text);
    return target;
}

void Walker::walkFolder(const Entry& folder, quint32 block, quint32 parentBlock,
                        const QString& path)
{
    ++m_report.folders;
    QByteArray data;
    std::vector<quint32> dataBlocks; // metadata block of each 2048 bytes of data
    for (const Extent& e : folder.extents) {
        if (e.partition != m_metadataRef) {
            problem(path + ": folder data outside the metadata partition");
            return;
        }
        if ((quint64(e.block) * kSector + e.length) > quint64(m_metadata.size())) {
            problem(path + ": folder data beyond the metadata partition");
            return;
        }
        data += m_metadata.mid(int(e.block) * kSector, int(e.length));
        for (quint32 b = 0; b < (e.length + kSector - 1) / kSector; ++b)
            dataBlocks.push_back(e.block + b);
    }
    const uchar* d = reinterpret_cast<const uchar*>(data.constData());
    int offset = 0;
    int subfolders = 0;
    bool first = true;
    QSet<QString> names;
    while (offset < data.size()) {
        const QString what = QStringLiteral("%1: identifier at %2").arg(path).arg(offset);
        const int length = tag(d + offset, data.size() - offset, 257,
                               dataBlocks[size_t(offset / kSector)], what);
        if (length == 0)
            return;
        const uchar* fid = d + offset;
        const int nameLength = fid[19];
        const int useLength = le16(fid + 36);
        const int padded = (38 + useLength + nameLength + 3) & ~3;
        if (length != padded) {
            problem(what + ": CRC length does not cover the padded identifier");
            return;
        }
        const quint8 characteristics = fid[18];
        const quint32 childLength = le32(fid + 20) & 0x3FFFFFFF;
        const quint32 childBlock = le32(fid + 24);
        const quint16 childPartition = le16(fid + 28);
        const quint32 childUnique = le32(fid + 32);
        if (le16(fid + 16) != 1)
            problem(what + ": file version is not 1");
        if (childPartition != m_metadataRef || childLength != kSector)
            problem(what + ": ICB not one block of the metadata partition");
        if (first) {
            first = false;
            if (!(characteristics & 0x08) || !(characteristics & 0x02) || nameLength != 0)
                problem(what + ": the first identifier is not the parent");
            if (childBlock != parentBlock)
                problem(what + ": the parent identifier points elsewhere");
        } else {
            const QString name = decodeCs0(fid + 38 + useLength, nameLength);
            if ((characteristics & 0x0C) || name.isEmpty() || names.contains(name)) {
                problem(what + ": bad or repeated name");
            }
            names.insert(name);
            const QString childPath = path.isEmpty() ? name : path + '/' + name;
            Entry child;
            if (parseMetadataEntry(childBlock, &child, childPath)) {
                if (quint32(child.uniqueId) != childUnique)
                    problem(childPath + ": unique identifier differs from its identifier's");
                if (child.uniqueId < 16 || m_uniqueIds.contains(child.uniqueId))
                    problem(childPath + ": unique identifier reserved or repeated");
                m_uniqueIds.insert(child.uniqueId);
                m_largestUniqueId = std::max(m_largestUniqueId, child.uniqueId);
                const bool isFolder = characteristics & 0x02;
                if (isFolder != (child.fileType == 4)
                    || (!isFolder && child.fileType != 5 && child.fileType != 12))
                    problem(childPath + ": file type does not match the identifier");
                if (child.embedded && child.fileType != 12)
                    problem(childPath + ": embedded data outside a symbolic link");
                if (isFolder) {
                    ++subfolders;
                    walkFolder(child, childBlock, block, childPath);
                } else {
                    ++m_report.files;
                    if (child.linkCount != 1)
                        problem(childPath + ": link count is not 1");
                    if (!child.embedded)
                        checkFileExtents(child, childPath);
                    if (child.fileType == 12)
                        m_report.linkTargets.insert(childPath, linkTarget(child, childPath));
                }
            }
        }
        offset += length;
    }
    if (first)
        problem(path + ": folder without a parent identifier");
    if (folder.linkCount != 1 + subfolders)
        problem(path + ": link count is not 1 + subfolders");
}

StructureReport Walker::run()
{
    if (!m_file.open(QIODevice::ReadOnly)) {
        problem(QStringLiteral("cannot open the image"));
        return m_report;
    }
    if (m_file.size() % kSector != 0 || m_file.size() < 300 * kSector)
        problem(QStringLiteral("image size is not whole sectors"));
    m_sectors = quint64(m_file.size()) / kSector;

    const QByteArray vrs = sectors(16, 3);
    const char* kinds[] = {"BEA01", "NSR03", "TEA01"};
    for (int i = 0; i < 3; ++i) {
        if (vrs.mid(i * kSector, 7) != QByteArray(1, '\0') + kinds[i] + QByteArray(1, '\1'))
            problem(QStringLiteral("volume recognition sector %1 is not %2").arg(16 + i).arg(kinds[i]));
    }

    QByteArray anchors[2] = {sectors(256, 1), sectors(m_sectors - 1, 1)};
    const quint64 anchorAt[2] = {256, m_sectors - 1};
    for (int i = 0; i < 2; ++i) {
        if (anchors[i].size() != kSector
            || tag(reinterpret_cast<const uchar*>(anchors[i].constData()), kSector, 2,
                   quint32(anchorAt[i]), QStringLiteral("anchor at %1").arg(anchorAt[i])) == 0)
            return m_report;
    }
    if (anchors[0].mid(16, 16) != anchors[1].mid(16, 16))
        problem(QStringLiteral("the anchors point at different sequences"));
    const uchar* a = reinterpret_cast<const uchar*>(anchors[0].constData());
    if (le32(a + 16) < 16 * kSector || le32(a + 24) < 16 * kSector)
        problem(QStringLiteral("a volume descriptor sequence extent is below 16 sectors"));

    QMap<int, QByteArray> main;
    QMap<int, QByteArray> reserve;
    if (!readSequence(le32(a + 20), le32(a + 16) / kSector, &main, QStringLiteral("main VDS"))
        || !readSequence(le32(a + 28), le32(a + 24) / kSector, &reserve,
                         QStringLiteral("reserve VDS")))
        return m_report;
    for (const int id : {1, 4, 5, 6, 7, 8}) {
        if (!main.contains(id) || !reserve.contains(id))
            problem(QStringLiteral("descriptor %1 missing from a sequence").arg(id));
        else if (main.value(id).mid(16) != reserve.value(id).mid(16))
            problem(QStringLiteral("descriptor %1 differs between the sequences").arg(id));
    }
    if (!main.contains(1) || !main.contains(4) || !main.contains(5) || !main.contains(6))
        return m_report;
    const uchar* pvd = reinterpret_cast<const uchar*>(main[1].constData());
    const uchar* iuvd = reinterpret_cast<const uchar*>(main[4].constData());
    const uchar* pd = reinterpret_cast<const uchar*>(main[5].constData());
    const QByteArray lvdBytes = main[6];
    const uchar* lvd = reinterpret_cast<const uchar*>(lvdBytes.constData());

    m_report.primaryVolumeId = dstring(pvd + 24, 32);
    const QString volumeSet = dstring(pvd + 72, 128);
    bool hex = volumeSet.size() >= 16;
    for (int i = 0; hex && i < 16; ++i)
        hex = QStringLiteral("0123456789abcdef").contains(volumeSet.at(i));
    if (!hex)
        problem(QStringLiteral("volume set identifier does not start with 16 hex digits"));
    if (QByteArray(reinterpret_cast<const char*>(iuvd) + 21, 12) != "*UDF LV Info")
        problem(QStringLiteral("IUVD is not *UDF LV Info"));
    if (QByteArray(reinterpret_cast<const char*>(pd) + 25, 6) != "+NSR03" || le32(pd + 184) != 1)
        problem(QStringLiteral("partition is not a read-only +NSR03 partition"));
    m_partitionStart = le32(pd + 188);
    m_partitionLength = le32(pd + 192);
    if (quint64(m_partitionStart) + m_partitionLength > m_sectors - 1)
        problem(QStringLiteral("partition reaches the last anchor or beyond the image"));

    m_report.logicalVolumeId = dstring(lvd + 84, 128);
    if (le32(lvd + 212) != kSector)
        problem(QStringLiteral("logical block size is not 2048"));
    if (QByteArray(reinterpret_cast<const char*>(lvd) + 217, 19) != "*OSTA UDF Compliant"
        || le16(lvd + 240) != 0x0250)
        problem(QStringLiteral("LVD domain is not *OSTA UDF Compliant 2.50"));
    if (le32(lvd + 268) != 2 || le32(lvd + 264) != 70 || lvdBytes.size() < 440 + 70) {
        problem(QStringLiteral("LVD has not a type 1 and a metadata partition map"));
        return m_report;
    }
    const uchar* map1 = lvd + 440;
    const uchar* map2 = lvd + 446;
    if (map1[0] != 1 || map1[1] != 6 || le16(map1 + 4) != le16(pd + 22))
        problem(QStringLiteral("partition map 0 is not the physical partition"));
    if (map2[0] != 2 || map2[1] != 64
        || QByteArray(reinterpret_cast<const char*>(map2) + 5, 23) != "*UDF Metadata Partition"
        || le16(map2 + 28) != 0x0250 || le16(map2 + 38) != le16(pd + 22)) {
        problem(QStringLiteral("partition map 1 is not a UDF 2.50 metadata partition"));
        return m_report;
    }
    const quint32 metadataFile = le32(map2 + 40);
    const quint32 mirrorFile = le32(map2 + 44);
    if (le32(map2 + 48) != 0xFFFFFFFFu)
        problem(QStringLiteral("a metadata bitmap is announced on a read-only partition"));
    const quint32 unit = le32(map2 + 52);
    const quint16 alignment = le16(map2 + 56);
    const bool duplicate = map2[58] & 1;

    // Integrity: closed, counts checked after the walk.
    const quint32 integrityAt = le32(lvd + 436);
    const QByteArray lvidBytes = sectors(integrityAt, 1);
    const uchar* lvid = reinterpret_cast<const uchar*>(lvidBytes.constData());
    if (lvidBytes.size() != kSector || tag(lvid, kSector, 9, integrityAt, QStringLiteral("LVID")) == 0)
        return m_report;
    if (le32(lvid + 28) != 1)
        problem(QStringLiteral("LVID is not closed"));
    const quint32 partitions = le32(lvid + 72);
    const uchar* use = lvid + 80 + 8 * partitions;
    if (partitions != 2 || le32(lvid + 76) < 46 || le16(use + 40) != 0x0250)
        problem(QStringLiteral("LVID implementation use is wrong"));
    if (le32(lvid + 80 + 4 * partitions) != m_partitionLength)
        problem(QStringLiteral("LVID size of the physical partition is wrong"));

    // The metadata file and its mirror.
    Entry files[2];
    const quint32 fileBlocks[2] = {metadataFile, mirrorFile};
    QByteArray copies[2];
    for (int i = 0; i < 2; ++i) {
        const QString what = i == 0 ? QStringLiteral("metadata file") : QStringLiteral("metadata mirror file");
        const QByteArray block = fileBlocks[i] < m_partitionLength
                                     ? sectors(quint64(m_partitionStart) + fileBlocks[i], 1)
                                     : QByteArray();
        if (block.size() != kSector) {
            problem(what + ": outside the partition");
            return m_report;
        }
        if (!parseEntry(reinterpret_cast<const uchar*>(block.constData()), fileBlocks[i],
                        m_physicalRef, &files[i], what))
            return m_report;
        if (files[i].fileType != (i == 0 ? 250 : 251))
            problem(what + ": wrong file type");
        if (files[i].extents.empty()) {
            problem(what + ": no extent");
            return m_report;
        }
        quint32 next = files[i].extents.front().block;
        for (const Extent& e : files[i].extents) {
            if (e.block != next || e.block % alignment != 0 || e.length % (unit * kSector) != 0)
                problem(what + ": extents not contiguous, aligned and whole units");
            next = e.block + e.length / kSector;
            if (quint64(e.block) + e.length / kSector > m_partitionLength) {
                problem(what + ": beyond the partition");
                return m_report;
            }
            copies[i] += sectors(quint64(m_partitionStart) + e.block, e.length / kSector);
            m_used.emplace_back(e.block, e.block + e.length / kSector);
        }
        m_used.emplace_back(fileBlocks[i], fileBlocks[i] + 1);
    }
    if (duplicate && copies[0] != copies[1])
        problem(QStringLiteral("the metadata mirror is not a copy of the metadata"));
    if (le32(lvid + 84 + 4 * partitions) != quint32(copies[0].size() / kSector))
        problem(QStringLiteral("LVID size of the metadata partition is wrong"));
    m_metadata = copies[0];

    // File set and tree.
    const quint32 fsdBlock = le32(lvd + 252);
    if (le16(lvd + 256) != m_metadataRef) {
        problem(QStringLiteral("the file set is not in the metadata partition"));
        return m_report;
    }
    if ((qint64(fsdBlock) + 1) * kSector > m_metadata.size())
        return m_report;
    const uchar* fsd = reinterpret_cast<const uchar*>(m_metadata.constData()) + qint64(fsdBlock) * kSector;
    if (tag(fsd, kSector, 256, fsdBlock, QStringLiteral("FSD")) == 0)
        return m_report;
    m_report.fileSetId = dstring(fsd + 304, 32);
    if (QByteArray(reinterpret_cast<const char*>(fsd) + 417, 19) != "*OSTA UDF Compliant")
        problem(QStringLiteral("FSD domain is wrong"));
    const quint32 rootBlock = le32(fsd + 404);
    if (le16(fsd + 408) != m_metadataRef || (le32(fsd + 400) & 0x3FFFFFFF) != kSector)
        problem(QStringLiteral("root ICB is not one block of the metadata partition"));
    Entry root;
    if (!parseMetadataEntry(rootBlock, &root, QStringLiteral("root")))
        return m_report;
    if (root.fileType != 4 || root.uniqueId != 0)
        problem(QStringLiteral("root is not a folder with unique identifier 0"));
    m_uniqueIds.insert(0);
    walkFolder(root, rootBlock, rootBlock, QString());

    if (le32(use + 32) != m_report.files || le32(use + 36) != m_report.folders)
        problem(QStringLiteral("LVID counts %1 files and %2 folders, the tree has %3 and %4")
                    .arg(le32(use + 32)).arg(le32(use + 36))
                    .arg(m_report.files).arg(m_report.folders));
    if (le64(lvid + 40) <= m_largestUniqueId)
        problem(QStringLiteral("LVID next unique identifier is not above every identifier"));

    std::sort(m_used.begin(), m_used.end());
    quint64 usedEnd = 0;
    for (size_t i = 0; i < m_used.size(); ++i) {
        if (i > 0 && m_used[i].first < m_used[i - 1].second)
            problem(QStringLiteral("partition blocks %1 are used twice").arg(m_used[i].first));
        usedEnd = std::max(usedEnd, m_used[i].second);
    }
    // The volume ends with the partition's last used block and the anchor after it.
    if (usedEnd != m_partitionLength)
        problem(QStringLiteral("the partition has %1 blocks, its last used block ends at %2")
                    .arg(m_partitionLength).arg(usedEnd));
    if (quint64(m_partitionStart) + m_partitionLength != m_sectors - 1)
        problem(QStringLiteral("the last anchor is not the sector after the partition"));
    return m_report;
}

} // namespace

StructureReport checkStructure(const QString& image)
{
    return Walker(image).run();
}

} // namespace bluvisttest
