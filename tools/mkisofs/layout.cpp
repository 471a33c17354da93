#include "tools/mkisofs/layout.h"

#include "tools/mkisofs/isoformat.h"
#include "tools/mkisofs/names.h"

#include <QtCore/QFile>
#include <QtCore/QSet>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include <sys/stat.h>

namespace quib::mkisofs {

namespace {

constexpr int kIsoMaxDepth = 8;
constexpr int kIsoMaxPath = 255;
constexpr int kJolietMaxName = 64;
constexpr int kJolietMaxPathUnits = 120;  // 240 bytes
constexpr int kJolietMinName = 8;
constexpr uint64_t kMaxBlocks = 0xffffffffu;
constexpr size_t kMaxPathTableFolders = 0xffff;

const QByteArray kRelocationId("RR_MOVED");

uint32_t blocksOf(uint64_t bytes)
{
    return uint32_t((bytes + kBlockBytes - 1) / kBlockBytes);
}

QString displayName(const Node* node)
{
    return QFile::decodeName(node->name);
}

QByteArray dotId()
{
    return QByteArray(1, '\0');
}

QByteArray dotDotId()
{
    return QByteArray(1, '\1');
}

// Appends `record` to a folder extent; a record never crosses a block boundary.
void placeRecord(QByteArray& extent, const QByteArray& record)
{
    const int room = int(kBlockBytes) - int(extent.size() % kBlockBytes);
    if (record.size() > room)
        extent.append(QByteArray(room, '\0'));
    extent.append(record);
}

void padToBlock(QByteArray& bytes)
{
    const int rest = int(bytes.size() % kBlockBytes);
    if (rest != 0)
        bytes.append(QByteArray(int(kBlockBytes) - rest, '\0'));
}

uint32_t sectionBytes(const Node* file, uint32_t section)
{
    if (file->sections == 1)
        return uint32_t(file->size);
    const uint64_t done = uint64_t(section) * kSectionBytes;
    return uint32_t(std::min<uint64_t>(kSectionBytes, file->size - done));
}

QByteArray asciiLabel(const QString& label)
{
    const QString decomposed = label.normalized(QString::NormalizationForm_D);
    QByteArray out;
    for (const QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing || c.isLowSurrogate())
            continue;
        out.append(c.unicode() >= 0x20 && c.unicode() < 0x7f ? char(c.unicode()) : '_');
    }
    return out.left(32);
}

QByteArray ucs2(const QString& text, int units)
{
    QString cut = text.left(units);
    if (!cut.isEmpty() && cut.at(cut.size() - 1).isHighSurrogate())
        cut.chop(1);
    QByteArray out;
    for (const QChar c : cut) {
        out.append(char(c.unicode() >> 8));
        out.append(char(c.unicode() & 0xff));
    }
    return out;
}

} // namespace

ImageLayout::ImageLayout(SourceTree& tree, const ImageSettings& settings)
    : m_tree(tree)
    , m_settings(settings)
{
    if (m_settings.volumeLabel.isEmpty())
        m_settings.volumeLabel = QStringLiteral("CDROM");
}

bool ImageLayout::fail(const QByteArray& path, const QString& text)
{
    m_errorPath = path;
    m_error = text;
    return false;
}

bool ImageLayout::build()
{
    Node* root = m_tree.root();
    root->isoParent = root;
    m_sourceFolders.assign(1, root);
    for (size_t i = 0; i < m_sourceFolders.size(); ++i) {
        Node* folder = m_sourceFolders[i];
        std::sort(folder->children.begin(), folder->children.end(),
                  [](const Node* a, const Node* b) { return a->name < b->name; });
        folder->subfolders = 0;
        for (Node* child : folder->children) {
            if (child->isDir) {
                m_sourceFolders.push_back(child);
                ++folder->subfolders;
            }
        }
    }
    if (!checkFiles())
        return false;
    nameEntries();
    nameJoliet();
    relocate();
    buildRecords();
    if (!checkFolderCount())
        return false;
    return place();
}

bool ImageLayout::checkFiles()
{
    for (Node* folder : m_sourceFolders) {
        for (Node* child : folder->children) {
            if (child->isDir || child->isLink)
                continue;
            if (child->size > 0xffffffffu) {
                if (m_settings.isoLevel < 3)
                    return fail(child->sourcePath,
                                QStringLiteral("file of %1 bytes (4 GiB or more), which ISO 9660 "
                                               "level %2 cannot hold; level 3 holds it, UDF too "
                                               "(-iso-level 3)")
                                    .arg(child->size)
                                    .arg(m_settings.isoLevel));
                child->sections = uint32_t((child->size + kSectionBytes - 1) / kSectionBytes);
            } else {
                child->sections = 1;
            }
            if (m_settings.udf
                && (child->size + udf::kMaxExtentBytes - 1) / udf::kMaxExtentBytes
                       > uint64_t(udf::kMaxExtentsPerEntry))
                return fail(child->sourcePath,
                            QStringLiteral("file too large for the UDF file system"));
        }
    }
    return true;
}

void ImageLayout::nameEntries()
{
    const IsoNamer namer(m_settings.isoLevel);
    for (Node* folder : m_sourceFolders) {
        TakenNames<QByteArray> isoTaken;
        TakenNames<QByteArray> udfTaken;
        if (folder == m_tree.root())
            isoTaken.ids.insert(kRelocationId);
        for (Node* child : folder->children) {
            const QString name = displayName(child);
            child->isoId = namer.assign(name, child->isDir, isoTaken);
            if (m_settings.udf)
                child->udfId = assignUdfName(name, udfTaken);
        }
    }
}

// Joliet paths are limited to 240 bytes (120 units, separators and the files' ";1"
// included). Where the full names do not fit, each name on the path gets a share of the room
// in proportion to its length, at least 8 units or, in trees too deep for that, an equal part
// of the room; files keep their extensions. So deep trees keep names at every level. Only a
// tree deeper than the room has units keeps a longer path, rather than losing files.
void ImageLayout::nameJoliet()
{
    auto fullUnits = [](const Node* node) {
        return std::max(1, std::min<int>(kJolietMaxName, displayName(node).size())) + (node->isDir ? 0 : 2);
    };
    auto fixedUnits = [](const Node* node) {
        return node->isDir ? 0 : keptExtensionUnits(displayName(node)) + 2;
    };
    for (auto it = m_sourceFolders.rbegin(); it != m_sourceFolders.rend(); ++it) {
        Node* folder = *it;
        folder->jolietNeed = 0;
        folder->jolietFixed = 0;
        folder->jolietLevels = 0;
        for (const Node* child : folder->children) {
            if (child->isLink)
                continue;
            const bool dir = child->isDir;
            folder->jolietNeed = std::max(folder->jolietNeed, fullUnits(child) + (dir ? child->jolietNeed : 0));
            folder->jolietFixed = std::max(folder->jolietFixed, fixedUnits(child) + (dir ? child->jolietFixed : 0));
            folder->jolietLevels = std::max(folder->jolietLevels, 1 + (dir ? child->jolietLevels : 0));
        }
    }
    for (Node* folder : m_sourceFolders) {
        TakenNames<QString> taken;
        folder->jolietChildren.clear();
        for (Node* child : folder->children) {
            // Joliet has no symbolic links: they are left out of its tree.
            if (child->isLink)
                continue;
            folder->jolietChildren.push_back(child);
            const bool dir = child->isDir;
            const int version = dir ? 0 : 2;
            const int full = fullUnits(child);
            const int fixed = fixedUnits(child);
            const int levels = 1 + (dir ? child->jolietLevels : 0);
            const int names = full + (dir ? child->jolietNeed : 0);
            // Units left for the names on the deepest path through this entry.
            const int room = kJolietMaxPathUnits - folder->jolietPathUnits - levels;
            int limit = full;
            int clashLimit = std::min(kJolietMaxName + version, full + std::max(0, room - names));
            if (names > room) {
                // Only the parts that shortening can remove share the room.
                const int allFixed = fixed + (dir ? child->jolietFixed : 0);
                const int flexRoom = room - allFixed;
                const int flexNames = std::max(1, names - allFixed);
                const int flexMine = full - fixed;
                const int least = std::clamp(flexRoom / levels, 1, kJolietMinName);
                const int share = flexRoom > 0 ? int(int64_t(flexRoom) * flexMine / flexNames) : 0;
                limit = std::clamp(share, std::min(flexMine, least), flexMine) + fixed;
                clashLimit = limit;
            }
            child->jolietId = assignJolietName(displayName(child), dir, std::max(1, limit - version),
                                               std::max(1, clashLimit - version), taken);
            child->jolietPathUnits = folder->jolietPathUnits + 1 + int(child->jolietId.size() / 2);
        }
        std::sort(folder->jolietChildren.begin(), folder->jolietChildren.end(),
                  [](const Node* a, const Node* b) { return isoIdLess(a->jolietId, b->jolietId, true); });
    }
}

Node* ImageLayout::relocationFolder()
{
    if (m_relocation)
        return m_relocation;
    Node* root = m_tree.root();
    QSet<QByteArray> names;
    for (const Node* child : root->children)
        names.insert(child->name);
    QByteArray name(".rr_moved");
    for (int n = 1; names.contains(name); ++n)
        name = ".rr_moved_" + QByteArray::number(n);
    m_relocation = m_tree.newNode(root);
    m_relocation->name = name;
    m_relocation->isDir = true;
    m_relocation->mtime = m_relocation->ctime = m_settings.now;
    m_relocation->isoId = kRelocationId;
    m_relocation->isoParent = root;
    m_relocation->isoDepth = 2;
    m_relocation->isoPathBytes = 1 + int(kRelocationId.size());
    return m_relocation;
}

void ImageLayout::relocate()
{
    const IsoNamer namer(m_settings.isoLevel);
    TakenNames<QByteArray> movedTaken;
    Node* root = m_tree.root();
    root->isoDepth = 1;
    root->isoPathBytes = 0;
    for (Node* folder : m_sourceFolders) {
        if (folder == root)
            continue;
        const Node* parent = folder->parent;
        int depth = parent->isoDepth + 1;
        int path = parent->isoPathBytes + 1 + int(folder->isoId.size());
        int longestChild = 0;
        for (const Node* child : folder->children)
            longestChild = std::max<int>(longestChild, int(child->isoId.size()));
        folder->isoParent = folder->parent;
        folder->relocatedAbove = parent->relocatedAbove + (parent->relocated ? 1 : 0);
        if (depth > kIsoMaxDepth || path + 1 + longestChild > kIsoMaxPath) {
            Node* moved = relocationFolder();
            folder->relocated = true;
            folder->isoMovedId = namer.assign(displayName(folder), true, movedTaken);
            folder->isoParent = moved;
            depth = moved->isoDepth + 1;
            path = moved->isoPathBytes + 1 + int(folder->isoMovedId.size());
            m_relocated.push_back(folder);
            m_relocationNesting = std::max(m_relocationNesting, folder->relocatedAbove);
        }
        folder->isoDepth = depth;
        folder->isoPathBytes = path;
    }
}

void ImageLayout::buildRecords()
{
    auto idOf = [](const IsoRecord& r) {
        return r.kind == IsoRecordKind::Relocated ? r.node->isoMovedId : r.node->isoId;
    };
    auto sortRecords = [&](std::vector<IsoRecord>& records) {
        std::stable_sort(records.begin(), records.end(), [&](const IsoRecord& a, const IsoRecord& b) {
            return isoIdLess(idOf(a), idOf(b), false);
        });
    };
    for (Node* folder : m_sourceFolders) {
        std::vector<IsoRecord>& records = folder->isoRecords;
        records.clear();
        for (Node* child : folder->children) {
            IsoRecord record;
            record.node = child;
            if (child->isDir) {
                record.kind = child->relocated ? IsoRecordKind::Placeholder : IsoRecordKind::Plain;
                records.push_back(record);
                continue;
            }
            for (uint32_t s = 0; s < child->sections; ++s) {
                record.section = s;
                records.push_back(record);
            }
        }
        if (folder == m_tree.root() && m_relocation) {
            IsoRecord record;
            record.node = m_relocation;
            records.push_back(record);
        }
        sortRecords(records);
    }
    if (m_relocation) {
        m_relocation->isoRecords.clear();
        for (Node* moved : m_relocated) {
            IsoRecord record;
            record.node = moved;
            record.kind = IsoRecordKind::Relocated;
            m_relocation->isoRecords.push_back(record);
        }
        sortRecords(m_relocation->isoRecords);
    }

    // Path-table order: breadth first over the ECMA-119 tree, each folder's entries in
    // identifier order. The file data follows the same order.
    m_isoFolders.assign(1, m_tree.root());
    m_files.clear();
    m_links.clear();
    for (size_t i = 0; i < m_isoFolders.size(); ++i) {
        Node* folder = m_isoFolders[i];
        folder->isoNumber = uint32_t(i + 1);
        for (const IsoRecord& r : folder->isoRecords) {
            if (r.kind == IsoRecordKind::Relocated || (r.kind == IsoRecordKind::Plain && r.node->isDir))
                m_isoFolders.push_back(r.node);
            else if (r.kind == IsoRecordKind::Plain && r.node->isLink)
                m_links.push_back(r.node);
            else if (r.kind == IsoRecordKind::Plain && r.section == 0)
                m_files.push_back(r.node);
        }
    }
    m_jolietFolders.assign(1, m_tree.root());
    for (size_t i = 0; i < m_jolietFolders.size(); ++i) {
        Node* folder = m_jolietFolders[i];
        folder->jolietNumber = uint32_t(i + 1);
        for (Node* child : folder->jolietChildren) {
            if (child->isDir)
                m_jolietFolders.push_back(child);
        }
    }
}

bool ImageLayout::checkFolderCount()
{
    // A path-table record names its parent by a 16-bit number.
    const size_t folders = std::max(m_isoFolders.size(), m_jolietFolders.size());
    if (folders > kMaxPathTableFolders)
        return fail(QByteArray(),
                    QStringLiteral("%1 folders (%2): an ISO 9660 path table numbers at most %3; "
                                   "split the content into several images")
                        .arg(folders)
                        .arg(m_relocation ? QStringLiteral("the root and the relocation folder included")
                                          : QStringLiteral("the root included"))
                        .arg(kMaxPathTableFolders));
    return true;
}

std::vector<QByteArray> ImageLayout::attributeEntries(const Node* node) const
{
    uint32_t mode;
    uint32_t links;
    if (node->isDir) {
        // "." and ".." of every subfolder in the ECMA-119 tree: the relocation folder counts
        // in the root, a relocated folder's place in its real parent.
        mode = S_IFDIR | 0555;
        links = 2 + node->subfolders + (node == m_tree.root() && m_relocation ? 1 : 0);
        if (node == m_relocation)
            links = 2 + uint32_t(m_relocated.size());
    } else if (node->isLink) {
        mode = S_IFLNK | 0777;
        links = 1;
    } else {
        mode = S_IFREG | 0444 | ((node->mode & 0111) ? 0111 : 0);
        links = 1;
    }
    return {entryPX(mode, links), entryTF(node->mtime, node->ctime)};
}

QByteArray ImageLayout::systemUse(const std::vector<QByteArray>& entries, int idLength,
                                  Node* folder, QByteArray* continuations)
{
    const int budget = 255 - recordBaseLength(idLength);
    // The folder's continuation areas follow its extent, in the order of its records, none
    // across a block boundary; both passes place them alike.
    const PlaceContinuation place = [&](uint32_t length) {
        if (m_continuationCursor % kBlockBytes + length > kBlockBytes)
            m_continuationCursor = blocksOf(m_continuationCursor) * kBlockBytes;
        const uint32_t at = m_continuationCursor;
        m_continuationCursor += length;
        return std::make_pair(folder->isoContinuationLba + at / kBlockBytes, at % kBlockBytes);
    };
    const SystemUse use = splitSystemUse(entries, budget, place);
    if (continuations) {
        for (size_t a = 0; a < use.areas.size(); ++a) {
            const uint32_t at = (use.places[a].first - folder->isoContinuationLba) * kBlockBytes
                                + use.places[a].second;
            std::memcpy(continuations->data() + at, use.areas[a].constData(), size_t(use.areas[a].size()));
        }
    }
    return use.inlined;
}

QByteArray ImageLayout::buildIsoFolder(Node* folder, QByteArray* continuations)
{
    Node* root = m_tree.root();
    const Node* isoParent = folder->isoParent;
    // Rock Ridge sees the real parent also from a relocated folder.
    const Node* realParent = folder == root ? root : (folder == m_relocation ? root : folder->parent);
    QByteArray extent;
    m_continuationCursor = 0;

    std::vector<QByteArray> dot;
    if (folder == root)
        dot.push_back(entrySP());
    for (const QByteArray& e : attributeEntries(folder))
        dot.push_back(e);
    if (folder == root)
        dot.push_back(entryER());
    placeRecord(extent, directoryRecord(folder->isoLba, folder->isoBytes, folder->mtime, kFlagDirectory,
                                        dotId(), systemUse(dot, 1, folder, continuations)));

    std::vector<QByteArray> dotDot = attributeEntries(realParent);
    if (folder->relocated)
        dotDot.push_back(entryPL(folder->parent->isoLba));
    placeRecord(extent, directoryRecord(isoParent->isoLba, isoParent->isoBytes, realParent->mtime,
                                        kFlagDirectory, dotDotId(),
                                        systemUse(dotDot, 1, folder, continuations)));

    for (IsoRecord& r : folder->isoRecords) {
        const Node* node = r.node;
        // The name first, so that as much of it as possible stays in the record.
        std::vector<QByteArray> entries;
        appendEntriesNM(entries, node->name);
        for (const QByteArray& e : attributeEntries(node))
            entries.push_back(e);
        QByteArray id = node->isoId;
        uint32_t extentLba;
        uint32_t length;
        uint8_t flags;
        switch (r.kind) {
        case IsoRecordKind::Placeholder:
            // An empty file that Rock Ridge readers replace by the folder CL points at. Its
            // extent lies with the files' data: readers that visit records in the order of
            // their extents (libarchive) meet it after every folder, and the places of
            // folders relocated inside relocated folders before those of their ancestors.
            entries.push_back(entryCL(node->isoLba));
            extentLba = std::min(m_dataLba + uint32_t(m_relocationNesting - node->relocatedAbove),
                                 m_totalBlocks - 1);
            length = 0;
            flags = 0;
            break;
        case IsoRecordKind::Relocated:
            entries.push_back(entryRE());
            id = node->isoMovedId;
            extentLba = node->isoLba;
            length = node->isoBytes;
            flags = kFlagDirectory;
            break;
        case IsoRecordKind::Plain:
        default:
            if (node->isDir) {
                extentLba = node->isoLba;
                length = node->isoBytes;
                flags = kFlagDirectory;
            } else if (node->isLink) {
                appendEntriesSL(entries, node->linkTarget);
                extentLba = m_dataLba;
                length = 0;
                flags = 0;
            } else {
                extentLba = node->dataLba + uint32_t(r.section * (kSectionBytes / kBlockBytes));
                length = sectionBytes(node, r.section);
                flags = r.section + 1 < node->sections ? kFlagMultiExtent : 0;
            }
            break;
        }
        placeRecord(extent, directoryRecord(extentLba, length, node->mtime, flags, id,
                                            systemUse(entries, int(id.size()), folder, continuations)));
    }
    padToBlock(extent);
    folder->isoContinuationBytes = m_continuationCursor;
    return extent;
}

QByteArray ImageLayout::isoFolderExtent(Node* folder)
{
    QByteArray continuations(int(blocksOf(folder->isoContinuationBytes) * kBlockBytes), '\0');
    QByteArray bytes = buildIsoFolder(folder, &continuations);
    bytes.append(continuations);
    return bytes;
}

QByteArray ImageLayout::jolietFolderExtent(const Node* folder) const
{
    const Node* parent = folder->parent ? folder->parent : folder;
    QByteArray extent;
    placeRecord(extent, directoryRecord(folder->jolietLba, folder->jolietBytes, folder->mtime,
                                        kFlagDirectory, dotId(), QByteArray()));
    placeRecord(extent, directoryRecord(parent->jolietLba, parent->jolietBytes, parent->mtime,
                                        kFlagDirectory, dotDotId(), QByteArray()));
    for (const Node* child : folder->jolietChildren) {
        if (child->isDir) {
            placeRecord(extent, directoryRecord(child->jolietLba, child->jolietBytes, child->mtime,
                                                kFlagDirectory, child->jolietId, QByteArray()));
            continue;
        }
        for (uint32_t s = 0; s < child->sections; ++s) {
            placeRecord(extent,
                        directoryRecord(child->dataLba + uint32_t(s * (kSectionBytes / kBlockBytes)),
                                        sectionBytes(child, s), child->mtime,
                                        s + 1 < child->sections ? kFlagMultiExtent : 0,
                                        child->jolietId, QByteArray()));
        }
    }
    padToBlock(extent);
    return extent;
}

QByteArray ImageLayout::pathTable(bool joliet, bool bigEndian) const
{
    QByteArray table;
    const std::vector<Node*>& folders = joliet ? m_jolietFolders : m_isoFolders;
    for (const Node* folder : folders) {
        const bool isRoot = folder == m_tree.root();
        QByteArray id;
        uint32_t parentNumber;
        if (joliet) {
            id = isRoot ? dotId() : folder->jolietId;
            parentNumber = isRoot ? 1 : folder->parent->jolietNumber;
        } else {
            id = isRoot ? dotId() : (folder->relocated ? folder->isoMovedId : folder->isoId);
            parentNumber = folder->isoParent->isoNumber;
        }
        appendPathTableRecord(table, id, joliet ? folder->jolietLba : folder->isoLba, parentNumber,
                              bigEndian);
    }
    return table;
}

uint32_t ImageLayout::pathTableLba(bool joliet, bool bigEndian) const
{
    if (joliet)
        return bigEndian ? m_jolietTableM : m_jolietTableL;
    return bigEndian ? m_isoTableM : m_isoTableL;
}

QByteArray ImageLayout::udfFolderData(const Node* folder) const
{
    const Node* parent = folder->parent ? folder->parent : folder;
    QByteArray stream;
    auto blockOf = [&]() { return folder->udfDataBlock + uint32_t(stream.size() / kBlockBytes); };
    udf::appendIdentifier(stream, udf::kCharDirectory | udf::kCharParent, QByteArray(),
                          parent->udfEntryBlock, parent->udfUniqueId, blockOf());
    for (const Node* child : folder->children)
        udf::appendIdentifier(stream, child->isDir ? udf::kCharDirectory : 0, child->udfId,
                              child->udfEntryBlock, child->udfUniqueId, blockOf());
    return stream;
}

QByteArray ImageLayout::udfEntry(const Node* node) const
{
    udf::Entry entry;
    entry.folder = node->isDir;
    entry.symlink = node->isLink;
    entry.mtime = node->mtime;
    entry.ctime = node->ctime;
    entry.uniqueId = node->udfUniqueId;
    entry.block = node->udfEntryBlock;
    entry.executable = !node->isDir && (node->mode & 0111);
    if (node->isDir) {
        entry.bytes = node->udfDataBytes;
        entry.links = 1 + node->subfolders;
        entry.extents.emplace_back(node->udfDataBytes, node->udfDataBlock);
    } else if (node->isLink) {
        entry.bytes = node->udfDataBytes;
        entry.extents.emplace_back(node->udfDataBytes, node->udfDataBlock);
    } else {
        entry.bytes = node->size;
        const uint32_t first = node->dataLba - m_partitionLba;
        for (uint64_t done = 0; done < node->size; done += udf::kMaxExtentBytes) {
            const uint64_t length = std::min<uint64_t>(udf::kMaxExtentBytes, node->size - done);
            entry.extents.emplace_back(uint32_t(length), first + uint32_t(done / kBlockBytes));
        }
    }
    return udf::fileEntry(entry);
}

udf::Volume ImageLayout::udfVolume() const
{
    udf::Volume v;
    v.label = m_settings.volumeLabel;
    v.volumeSetId = QByteArray::number(qulonglong(m_settings.now), 16).rightJustified(16, '0')
                    + m_settings.volumeLabel.toLatin1();
    v.time = m_settings.now;
    v.partitionLba = m_partitionLba;
    v.partitionBlocks = m_dataEndLba - m_partitionLba;
    v.rootEntryBlock = m_tree.root()->udfEntryBlock;
    v.nextUniqueId = m_nextUniqueId;
    v.files = uint32_t(m_files.size() + m_links.size());
    v.folders = uint32_t(m_sourceFolders.size());
    return v;
}

QByteArray ImageLayout::volumeDescriptors() const
{
    const Node* root = m_tree.root();
    VolumeFields f;
    f.systemId = "LINUX";
    f.volumeId = asciiLabel(m_settings.volumeLabel);
    f.applicationId = "QUIBBURNERCDR MKISOFS";
    f.volumeBlocks = m_totalBlocks;
    f.pathTableBytes = m_isoTableBytes;
    f.pathTableL = m_isoTableL;
    f.pathTableM = m_isoTableM;
    f.rootRecord = directoryRecord(root->isoLba, root->isoBytes, root->mtime, kFlagDirectory, dotId(),
                                   QByteArray());
    f.time = m_settings.now;
    QByteArray blocks = volumeDescriptor(f);

    f.joliet = true;
    f.systemId = ucs2(QStringLiteral("LINUX"), 16);
    f.volumeId = ucs2(m_settings.volumeLabel, 16);
    f.applicationId = ucs2(QStringLiteral("QUIBBURNERCDR MKISOFS"), 64);
    f.pathTableBytes = m_jolietTableBytes;
    f.pathTableL = m_jolietTableL;
    f.pathTableM = m_jolietTableM;
    f.rootRecord = directoryRecord(root->jolietLba, root->jolietBytes, root->mtime, kFlagDirectory,
                                   dotId(), QByteArray());
    blocks.append(volumeDescriptor(f));
    blocks.append(volumeSetTerminator());
    if (m_settings.udf) {
        blocks.append(volumeStructureDescriptor("BEA01"));
        blocks.append(volumeStructureDescriptor("NSR02"));
        blocks.append(volumeStructureDescriptor("TEA01"));
    }
    return blocks;
}

bool ImageLayout::place()
{
    // Sizes first: they do not depend on where things lie.
    for (Node* folder : m_isoFolders)
        folder->isoBytes = uint32_t(buildIsoFolder(folder, nullptr).size());
    for (Node* folder : m_jolietFolders)
        folder->jolietBytes = uint32_t(jolietFolderExtent(folder).size());
    m_isoTableBytes = uint32_t(pathTable(false, false).size());
    m_jolietTableBytes = uint32_t(pathTable(true, false).size());

    uint64_t lba = 19;
    if (m_settings.udf)
        lba = udf::kAnchorLba + 1;
    auto take = [&lba](uint64_t bytes) {
        const uint64_t at = lba;
        lba += blocksOf(bytes);
        return uint32_t(std::min<uint64_t>(at, kMaxBlocks));
    };
    m_isoTableL = take(m_isoTableBytes);
    m_isoTableM = take(m_isoTableBytes);
    m_jolietTableL = take(m_jolietTableBytes);
    m_jolietTableM = take(m_jolietTableBytes);
    m_isoPlacement.assign(1, m_tree.root());
    std::unordered_set<const Node*> relocationTree;
    for (Node* folder : m_isoFolders) {
        if (folder == m_relocation || relocationTree.count(folder->isoParent)) {
            relocationTree.insert(folder);
            m_isoPlacement.push_back(folder);
        }
    }
    for (Node* folder : m_isoFolders) {
        if (folder != m_tree.root() && !relocationTree.count(folder))
            m_isoPlacement.push_back(folder);
    }
    for (Node* folder : m_isoPlacement) {
        folder->isoLba = take(folder->isoBytes);
        folder->isoContinuationLba = take(folder->isoContinuationBytes);
    }
    for (Node* folder : m_jolietFolders)
        folder->jolietLba = take(folder->jolietBytes);

    if (m_settings.udf) {
        m_partitionLba = uint32_t(lba);
        uint64_t block = 2; // file set descriptor and its terminator
        m_nextUniqueId = 16;
        for (Node* folder : m_sourceFolders) {
            folder->udfUniqueId = folder == m_tree.root() ? 0 : m_nextUniqueId++;
            folder->udfEntryBlock = uint32_t(block++);
            folder->udfDataBytes = 40;
            for (const Node* child : folder->children)
                folder->udfDataBytes += udf::identifierLength(int(child->udfId.size()));
            folder->udfDataBlock = uint32_t(block);
            block += blocksOf(folder->udfDataBytes);
        }
        for (Node* file : m_files) {
            file->udfUniqueId = m_nextUniqueId++;
            file->udfEntryBlock = uint32_t(block++);
        }
        for (Node* link : m_links) {
            link->udfUniqueId = m_nextUniqueId++;
            link->udfEntryBlock = uint32_t(block++);
            link->udfDataBytes = uint32_t(udf::symlinkPath(link->linkTarget).size());
            link->udfDataBlock = uint32_t(block);
            block += blocksOf(link->udfDataBytes);
        }
        lba += block;
    }
    m_dataLba = uint32_t(std::min<uint64_t>(lba, kMaxBlocks));
    for (Node* file : m_files)
        file->dataLba = take(file->size);
    m_dataEndLba = uint32_t(std::min<uint64_t>(lba, kMaxBlocks));
    lba += kPaddingBlocks;
    if (lba > kMaxBlocks)
        return fail(QByteArray(), QStringLiteral("the image would exceed 8 TiB"));
    m_totalBlocks = uint32_t(lba);
    return true;
}

} // namespace quib::mkisofs
