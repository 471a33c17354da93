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
    if (file->sections() == 1)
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
    root->dir->isoParent = root;
    m_sourceFolders.assign(1, root);
    for (size_t i = 0; i < m_sourceFolders.size(); ++i) {
        Node* folder = m_sourceFolders[i];
        std::vector<Node*>& children = folder->dir->children;
        std::sort(children.begin(), children.end(), [this](const Node* a, const Node* b) {
            return m_tree.name(a) < m_tree.name(b);
        });
        children.shrink_to_fit();
        folder->dir->subfolders = 0;
        for (Node* child : children) {
            if (child->isDir()) {
                m_sourceFolders.push_back(child);
                ++folder->dir->subfolders;
            }
        }
    }
    if (!checkFiles())
        return false;
    nameEntries();
    nameJoliet();
    if (!relocate())
        return false;
    buildRecords();
    if (!checkFolderCount())
        return false;
    return place();
}

bool ImageLayout::checkFiles()
{
    for (Node* folder : m_sourceFolders) {
        for (Node* child : folder->dir->children) {
            if (child->isDir() || child->isLink())
                continue;
            if (child->size > 0xffffffffu) {
                if (m_settings.isoLevel < 3)
                    return fail(m_tree.sourcePath(child),
                                QStringLiteral("file of %1 bytes (4 GiB or more), which ISO 9660 "
                                               "level %2 cannot hold; level 3 holds it, UDF too "
                                               "(-iso-level 3)")
                                    .arg(child->size)
                                    .arg(m_settings.isoLevel));
            }
            if (m_settings.udf
                && (child->size + udf::kMaxExtentBytes - 1) / udf::kMaxExtentBytes
                       > uint64_t(udf::kMaxExtentsPerEntry))
                return fail(m_tree.sourcePath(child),
                            QStringLiteral("file too large for the UDF file system"));
        }
    }
    return true;
}

void ImageLayout::nameEntries()
{
    m_isoIds.clear();
    m_udfIds.clear();
    const IsoNamer namer(m_settings.isoLevel);
    for (Node* folder : m_sourceFolders) {
        TakenNames<QByteArray> isoTaken;
        TakenNames<QByteArray> udfTaken;
        if (folder == m_tree.root())
            isoTaken.ids.insert(kRelocationId);
        int longest = 0;
        for (Node* child : folder->dir->children) {
            const QString name = displayName(child);
            bool plain = true;
            const QByteArray isoId = namer.assign(name, child->isDir(), isoTaken, &plain);
            child->ownIsoId = !plain;
            if (child->ownIsoId)
                m_isoIds.emplace_back(child, m_tree.store(isoId));
            longest = std::max<int>(longest, int(isoId.size()));
            if (m_settings.udf) {
                const QByteArray udfId = assignUdfName(name, udfTaken);
                // Most entries keep their name: only the others store an identifier.
                child->ownUdfId = udfId != plainUdfName(name);
                if (child->ownUdfId)
                    m_udfIds.emplace_back(child, m_tree.store(udfId));
            }
        }
        folder->dir->isoLongestChild = longest;
    }
    sortOwnIds(m_isoIds);
    sortOwnIds(m_udfIds);
}

QString ImageLayout::displayName(const Node* node) const
{
    return QFile::decodeName(m_tree.name(node));
}

QByteArray ImageLayout::ownId(const OwnIds& ids, const SourceTree& tree, const Node* node)
{
    const auto it = std::lower_bound(ids.begin(), ids.end(), node,
                                     [](const OwnIds::value_type& e, const Node* n) { return e.first < n; });
    Q_ASSERT(it != ids.end() && it->first == node);
    return tree.text(it->second);
}

QByteArray ImageLayout::isoIdOf(const Node* node) const
{
    if (node == m_relocation)
        return kRelocationId;
    if (node->ownIsoId)
        return ownId(m_isoIds, m_tree, node);
    const IsoNamer namer(m_settings.isoLevel);
    const QByteArray name = m_tree.name(node);
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return uchar(c) < 0x80; });
    return ascii ? namer.plainAscii(name, node->isDir()) : namer.plain(displayName(node), node->isDir());
}

QByteArray ImageLayout::jolietIdOf(const Node* node) const
{
    if (node->ownJolietId)
        return ownId(m_jolietIds, m_tree, node);
    return plainJolietName(displayName(node), node->isDir());
}

QByteArray ImageLayout::udfIdOf(const Node* node) const
{
    if (node->ownUdfId)
        return ownId(m_udfIds, m_tree, node);
    return plainUdfName(displayName(node));
}

// Joliet paths are limited to 240 bytes (120 units, separators and the files' ";1"
// included). Where the full names do not fit, each name on the path gets a share of the room
// in proportion to its length, at least 8 units or, in trees too deep for that, an equal part
// of the room; files keep their extensions. So deep trees keep names at every level. Only a
// tree deeper than the room has units keeps a longer path, rather than losing files.
void ImageLayout::nameJoliet()
{
    auto fullUnits = [this](const Node* node) {
        return std::max(1, std::min<int>(kJolietMaxName, displayName(node).size())) + (node->isDir() ? 0 : 2);
    };
    auto fixedUnits = [this](const Node* node) {
        return node->isDir() ? 0 : keptExtensionUnits(displayName(node)) + 2;
    };
    for (auto it = m_sourceFolders.rbegin(); it != m_sourceFolders.rend(); ++it) {
        Folder* folder = (*it)->dir;
        folder->jolietNeed = 0;
        folder->jolietFixed = 0;
        folder->jolietLevels = 0;
        for (const Node* child : folder->children) {
            if (child->isLink())
                continue;
            const Folder* sub = child->dir;
            folder->jolietNeed = std::max(folder->jolietNeed, fullUnits(child) + (sub ? sub->jolietNeed : 0));
            folder->jolietFixed = std::max(folder->jolietFixed, fixedUnits(child) + (sub ? sub->jolietFixed : 0));
            folder->jolietLevels = std::max(folder->jolietLevels, 1 + (sub ? sub->jolietLevels : 0));
        }
    }
    m_jolietIds.clear();
    std::vector<QByteArray> ids;
    std::vector<uint32_t> positions;
    std::vector<uint32_t> order;
    std::vector<IsoSortKey> keys;
    for (Node* folderNode : m_sourceFolders) {
        Folder* folder = folderNode->dir;
        TakenNames<QString> taken;
        ids.clear();
        positions.clear();
        for (size_t at = 0; at < folder->children.size(); ++at) {
            Node* child = folder->children[at];
            // Joliet has no symbolic links: they are left out of its tree.
            if (child->isLink())
                continue;
            positions.push_back(uint32_t(at));
            const Folder* sub = child->dir;
            const bool dir = sub != nullptr;
            const int version = dir ? 0 : 2;
            const int full = fullUnits(child);
            const int fixed = fixedUnits(child);
            const int levels = 1 + (dir ? sub->jolietLevels : 0);
            const int names = full + (dir ? sub->jolietNeed : 0);
            // Units left for the names on the deepest path through this entry.
            const int room = kJolietMaxPathUnits - folder->jolietPathUnits - levels;
            int limit = full;
            int clashLimit = std::min(kJolietMaxName + version, full + std::max(0, room - names));
            if (names > room) {
                // Only the parts that shortening can remove share the room.
                const int allFixed = fixed + (dir ? sub->jolietFixed : 0);
                const int flexRoom = room - allFixed;
                const int flexNames = std::max(1, names - allFixed);
                const int flexMine = full - fixed;
                const int least = std::clamp(flexRoom / levels, 1, kJolietMinName);
                const int share = flexRoom > 0 ? int(int64_t(flexRoom) * flexMine / flexNames) : 0;
                limit = std::clamp(share, std::min(flexMine, least), flexMine) + fixed;
                clashLimit = limit;
            }
            const QString name = displayName(child);
            QByteArray id = assignJolietName(name, dir, std::max(1, limit - version),
                                             std::max(1, clashLimit - version), taken);
            child->ownJolietId = id != plainJolietName(name, dir);
            if (child->ownJolietId)
                m_jolietIds.emplace_back(child, m_tree.store(id));
            if (dir)
                child->dir->jolietPathUnits = folder->jolietPathUnits + 1 + int(id.size() / 2);
            ids.push_back(std::move(id));
        }
        order.resize(ids.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = uint32_t(i);
        keys.resize(ids.size());
        for (size_t i = 0; i < ids.size(); ++i)
            keys[i] = isoSortKey(ids[i], true);
        std::sort(order.begin(), order.end(),
                  [&keys](uint32_t a, uint32_t b) { return isoKeyLess(keys[a], keys[b], true); });
        folder->jolietOrder.resize(order.size());
        folder->jolietOrder.shrink_to_fit();
        for (size_t i = 0; i < order.size(); ++i)
            folder->jolietOrder[i] = positions[order[i]];
    }
    sortOwnIds(m_jolietIds);
}

Node* ImageLayout::relocationFolder()
{
    if (m_relocation)
        return m_relocation;
    Node* root = m_tree.root();
    QSet<QByteArray> names;
    for (const Node* child : root->dir->children)
        names.insert(m_tree.name(child));
    QByteArray name(".rr_moved");
    for (int n = 1; names.contains(name); ++n)
        name = ".rr_moved_" + QByteArray::number(n);
    m_relocation = m_tree.newFolder(root, name);
    if (!m_relocation)
        return nullptr;
    m_relocation->mtime = m_relocation->ctime = m_settings.now;
    m_relocation->dir->isoParent = root;
    m_relocation->dir->isoDepth = 2;
    m_relocation->dir->isoPathBytes = 1 + int(kRelocationId.size());
    return m_relocation;
}

bool ImageLayout::relocate()
{
    const IsoNamer namer(m_settings.isoLevel);
    TakenNames<QByteArray> movedTaken;
    Node* root = m_tree.root();
    root->dir->isoDepth = 1;
    root->dir->isoPathBytes = 0;
    for (Node* folderNode : m_sourceFolders) {
        if (folderNode == root)
            continue;
        Folder* folder = folderNode->dir;
        const Folder* parent = folder->parent->dir;
        int depth = parent->isoDepth + 1;
        int path = parent->isoPathBytes + 1 + int(isoIdOf(folderNode).size());
        folder->isoParent = folder->parent;
        folder->relocatedAbove = parent->relocatedAbove + (parent->relocated ? 1 : 0);
        if (depth > kIsoMaxDepth || path + 1 + folder->isoLongestChild > kIsoMaxPath) {
            Node* moved = relocationFolder();
            if (!moved)
                return fail(QByteArray(), QStringLiteral("too many entries"));
            folder->relocated = true;
            folder->isoMovedId = namer.assign(displayName(folderNode), true, movedTaken);
            folder->isoParent = moved;
            depth = moved->dir->isoDepth + 1;
            path = moved->dir->isoPathBytes + 1 + int(folder->isoMovedId.size());
            m_relocated.push_back(folderNode);
            m_relocationNesting = std::max(m_relocationNesting, folder->relocatedAbove);
        }
        folder->isoDepth = depth;
        folder->isoPathBytes = path;
    }
    return true;
}

void ImageLayout::sortOwnIds(OwnIds& ids)
{
    std::sort(ids.begin(), ids.end(),
              [](const OwnIds::value_type& a, const OwnIds::value_type& b) { return a.first < b.first; });
    ids.shrink_to_fit();
}

void ImageLayout::buildRecords()
{
    // One position stands for all the extents of a file, which keep their order.
    std::vector<IsoSortKey> keys;
    auto sortRecords = [&keys](std::vector<uint32_t>& order, auto idOf) {
        keys.resize(order.size());
        for (size_t i = 0; i < order.size(); ++i)
            keys[i] = isoSortKey(idOf(uint32_t(i)), false);
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return isoKeyLess(keys[a], keys[b], false); });
    };
    std::vector<QByteArray> ids;
    for (Node* folder : m_sourceFolders) {
        const std::vector<Node*>& children = folder->dir->children;
        std::vector<uint32_t>& order = folder->dir->isoOrder;
        const bool withRelocation = folder == m_tree.root() && m_relocation;
        order.resize(children.size() + (withRelocation ? 1 : 0));
        order.shrink_to_fit();
        ids.resize(order.size());
        for (size_t i = 0; i < order.size(); ++i) {
            order[i] = uint32_t(i);
            ids[i] = isoIdOf(recordNode(folder, uint32_t(i)));
        }
        sortRecords(order, [&ids](uint32_t at) -> const QByteArray& { return ids[at]; });
    }
    ids.clear();
    ids.shrink_to_fit();
    keys.clear();
    keys.shrink_to_fit();
    if (m_relocation) {
        std::vector<uint32_t>& order = m_relocation->dir->isoOrder;
        order.resize(m_relocated.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = uint32_t(i);
        sortRecords(order, [this](uint32_t at) -> const QByteArray& { return m_relocated[at]->dir->isoMovedId; });
    }

    // Path-table order: breadth first over the ECMA-119 tree, each folder's entries in
    // identifier order. The file data follows the same order.
    m_isoFolders.assign(1, m_tree.root());
    m_fileCount = 0;
    m_links.clear();
    for (size_t i = 0; i < m_isoFolders.size(); ++i) {
        Node* folder = m_isoFolders[i];
        folder->dir->isoNumber = uint32_t(i + 1);
        forEachIsoRecord(folder, [this](const IsoRecord& r) {
            if (r.kind == IsoRecordKind::Relocated || (r.kind == IsoRecordKind::Plain && r.node->isDir()))
                m_isoFolders.push_back(r.node);
            else if (r.kind == IsoRecordKind::Plain && r.node->isLink())
                m_links.push_back(r.node);
            else if (r.kind == IsoRecordKind::Plain && r.section == 0)
                ++m_fileCount;
        });
    }
    m_jolietFolders.assign(1, m_tree.root());
    for (size_t i = 0; i < m_jolietFolders.size(); ++i) {
        Node* folder = m_jolietFolders[i];
        folder->dir->jolietNumber = uint32_t(i + 1);
        for (const uint32_t at : folder->dir->jolietOrder) {
            Node* child = folder->dir->children[at];
            if (child->isDir())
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
    if (node->isDir()) {
        // "." and ".." of every subfolder in the ECMA-119 tree: the relocation folder counts
        // in the root, a relocated folder's place in its real parent.
        mode = S_IFDIR | 0555;
        links = 2 + node->dir->subfolders + (node == m_tree.root() && m_relocation ? 1 : 0);
        if (node == m_relocation)
            links = 2 + uint32_t(m_relocated.size());
    } else if (node->isLink()) {
        mode = S_IFLNK | 0777;
        links = 1;
    } else {
        mode = S_IFREG | 0444 | (node->executable ? 0111 : 0);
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
        return std::make_pair(folder->dir->isoContinuationLba + at / kBlockBytes, at % kBlockBytes);
    };
    const SystemUse use = splitSystemUse(entries, budget, place);
    if (continuations) {
        for (size_t a = 0; a < use.areas.size(); ++a) {
            const uint32_t at = (use.places[a].first - folder->dir->isoContinuationLba) * kBlockBytes
                                + use.places[a].second;
            std::memcpy(continuations->data() + at, use.areas[a].constData(), size_t(use.areas[a].size()));
        }
    }
    return use.inlined;
}

QByteArray ImageLayout::buildIsoFolder(Node* folder, QByteArray* continuations)
{
    Node* root = m_tree.root();
    const Node* isoParent = folder->dir->isoParent;
    // Rock Ridge sees the real parent also from a relocated folder.
    const Node* realParent = folder == root ? root : (folder == m_relocation ? root : folder->dir->parent);
    QByteArray extent;
    m_continuationCursor = 0;

    std::vector<QByteArray> dot;
    if (folder == root)
        dot.push_back(entrySP());
    for (const QByteArray& e : attributeEntries(folder))
        dot.push_back(e);
    if (folder == root)
        dot.push_back(entryER());
    placeRecord(extent, directoryRecord(folder->dir->isoLba, folder->dir->isoBytes, folder->mtime, kFlagDirectory,
                                        dotId(), systemUse(dot, 1, folder, continuations)));

    std::vector<QByteArray> dotDot = attributeEntries(realParent);
    if (folder->dir->relocated)
        dotDot.push_back(entryPL(folder->dir->parent->dir->isoLba));
    placeRecord(extent, directoryRecord(isoParent->dir->isoLba, isoParent->dir->isoBytes, realParent->mtime,
                                        kFlagDirectory, dotDotId(),
                                        systemUse(dotDot, 1, folder, continuations)));

    forEachIsoRecord(folder, [&](const IsoRecord& r) {
        const Node* node = r.node;
        // The name first, so that as much of it as possible stays in the record.
        std::vector<QByteArray> entries;
        appendEntriesNM(entries, m_tree.name(node));
        for (const QByteArray& e : attributeEntries(node))
            entries.push_back(e);
        QByteArray id = isoIdOf(node);
        uint32_t extentLba;
        uint32_t length;
        uint8_t flags;
        switch (r.kind) {
        case IsoRecordKind::Placeholder:
            // An empty file that Rock Ridge readers replace by the folder CL points at. Its
            // extent lies with the files' data: readers that visit records in the order of
            // their extents (libarchive) meet it after every folder, and the places of
            // folders relocated inside relocated folders before those of their ancestors.
            entries.push_back(entryCL(node->dir->isoLba));
            extentLba = std::min(m_dataLba + uint32_t(m_relocationNesting - node->dir->relocatedAbove),
                                 m_totalBlocks - 1);
            length = 0;
            flags = 0;
            break;
        case IsoRecordKind::Relocated:
            entries.push_back(entryRE());
            id = node->dir->isoMovedId;
            extentLba = node->dir->isoLba;
            length = node->dir->isoBytes;
            flags = kFlagDirectory;
            break;
        case IsoRecordKind::Plain:
        default:
            if (node->isDir()) {
                extentLba = node->dir->isoLba;
                length = node->dir->isoBytes;
                flags = kFlagDirectory;
            } else if (node->isLink()) {
                appendEntriesSL(entries, m_tree.linkTarget(node));
                extentLba = m_dataLba;
                length = 0;
                flags = 0;
            } else {
                extentLba = node->dataLba + uint32_t(r.section * (kSectionBytes / kBlockBytes));
                length = sectionBytes(node, r.section);
                flags = r.section + 1 < node->sections() ? kFlagMultiExtent : 0;
            }
            break;
        }
        placeRecord(extent, directoryRecord(extentLba, length, node->mtime, flags, id,
                                            systemUse(entries, int(id.size()), folder, continuations)));
    });
    padToBlock(extent);
    folder->dir->isoContinuationBytes = m_continuationCursor;
    return extent;
}

QByteArray ImageLayout::isoFolderExtent(Node* folder)
{
    QByteArray continuations(int(blocksOf(folder->dir->isoContinuationBytes) * kBlockBytes), '\0');
    QByteArray bytes = buildIsoFolder(folder, &continuations);
    bytes.append(continuations);
    return bytes;
}

QByteArray ImageLayout::jolietFolderExtent(const Node* folder) const
{
    const Node* parent = folder->dir->parent ? folder->dir->parent : folder;
    QByteArray extent;
    placeRecord(extent, directoryRecord(folder->dir->jolietLba, folder->dir->jolietBytes, folder->mtime,
                                        kFlagDirectory, dotId(), QByteArray()));
    placeRecord(extent, directoryRecord(parent->dir->jolietLba, parent->dir->jolietBytes, parent->mtime,
                                        kFlagDirectory, dotDotId(), QByteArray()));
    for (const uint32_t at : folder->dir->jolietOrder) {
        const Node* child = folder->dir->children[at];
        if (child->isDir()) {
            placeRecord(extent, directoryRecord(child->dir->jolietLba, child->dir->jolietBytes, child->mtime,
                                                kFlagDirectory, jolietIdOf(child), QByteArray()));
            continue;
        }
        const QByteArray id = jolietIdOf(child);
        const uint32_t sections = child->sections();
        for (uint32_t s = 0; s < sections; ++s) {
            placeRecord(extent,
                        directoryRecord(child->dataLba + uint32_t(s * (kSectionBytes / kBlockBytes)),
                                        sectionBytes(child, s), child->mtime,
                                        s + 1 < sections ? kFlagMultiExtent : 0, id, QByteArray()));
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
            id = isRoot ? dotId() : jolietIdOf(folder);
            parentNumber = isRoot ? 1 : folder->dir->parent->dir->jolietNumber;
        } else {
            id = isRoot ? dotId() : (folder->dir->relocated ? folder->dir->isoMovedId : isoIdOf(folder));
            parentNumber = folder->dir->isoParent->dir->isoNumber;
        }
        appendPathTableRecord(table, id, joliet ? folder->dir->jolietLba : folder->dir->isoLba, parentNumber,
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
    const Node* parent = folder->dir->parent ? folder->dir->parent : folder;
    QByteArray stream;
    auto blockOf = [&]() { return folder->dir->udfDataBlock + uint32_t(stream.size() / kBlockBytes); };
    udf::appendIdentifier(stream, udf::kCharDirectory | udf::kCharParent, QByteArray(),
                          parent->udfEntryBlock, udfUniqueId(parent), blockOf());
    for (const Node* child : folder->dir->children)
        udf::appendIdentifier(stream, child->isDir() ? udf::kCharDirectory : 0, udfIdOf(child),
                              child->udfEntryBlock, udfUniqueId(child), blockOf());
    return stream;
}

QByteArray ImageLayout::udfEntry(const Node* node) const
{
    udf::Entry entry;
    entry.folder = node->isDir();
    entry.symlink = node->isLink();
    entry.mtime = node->mtime;
    entry.ctime = node->ctime;
    entry.uniqueId = udfUniqueId(node);
    entry.block = node->udfEntryBlock;
    entry.executable = !node->isDir() && node->executable;
    if (node->isDir()) {
        entry.bytes = node->dir->udfDataBytes;
        entry.links = 1 + node->dir->subfolders;
        entry.extents.emplace_back(node->dir->udfDataBytes, node->dir->udfDataBlock);
    } else if (node->isLink()) {
        const Link& link = m_tree.link(node);
        entry.bytes = link.udfDataBytes;
        entry.extents.emplace_back(link.udfDataBytes, link.udfDataBlock);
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

uint64_t ImageLayout::udfUniqueId(const Node* node) const
{
    if (node->isDir())
        return node->dir->udfUniqueId;
    if (node->isLink())
        return m_tree.link(node).udfUniqueId;
    return m_firstFileUniqueId + (node->udfEntryBlock - m_firstFileEntry);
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
    v.files = uint32_t(m_fileCount + m_links.size());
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
    f.rootRecord = directoryRecord(root->dir->isoLba, root->dir->isoBytes, root->mtime, kFlagDirectory, dotId(),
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
    f.rootRecord = directoryRecord(root->dir->jolietLba, root->dir->jolietBytes, root->mtime, kFlagDirectory,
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
        folder->dir->isoBytes = uint32_t(buildIsoFolder(folder, nullptr).size());
    for (Node* folder : m_jolietFolders)
        folder->dir->jolietBytes = uint32_t(jolietFolderExtent(folder).size());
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
        if (folder == m_relocation || relocationTree.count(folder->dir->isoParent)) {
            relocationTree.insert(folder);
            m_isoPlacement.push_back(folder);
        }
    }
    for (Node* folder : m_isoFolders) {
        if (folder != m_tree.root() && !relocationTree.count(folder))
            m_isoPlacement.push_back(folder);
    }
    for (Node* folder : m_isoPlacement) {
        folder->dir->isoLba = take(folder->dir->isoBytes);
        folder->dir->isoContinuationLba = take(folder->dir->isoContinuationBytes);
    }
    for (Node* folder : m_jolietFolders)
        folder->dir->jolietLba = take(folder->dir->jolietBytes);

    if (m_settings.udf) {
        m_partitionLba = uint32_t(lba);
        uint64_t block = 2; // file set descriptor and its terminator
        m_nextUniqueId = 16;
        for (Node* folder : m_sourceFolders) {
            Folder* data = folder->dir;
            data->udfUniqueId = folder == m_tree.root() ? 0 : m_nextUniqueId++;
            folder->udfEntryBlock = uint32_t(block++);
            data->udfDataBytes = 40;
            for (const Node* child : data->children)
                data->udfDataBytes += udf::identifierLength(int(udfIdOf(child).size()));
            data->udfDataBlock = uint32_t(block);
            block += blocksOf(data->udfDataBytes);
        }
        m_firstFileEntry = uint32_t(block);
        m_firstFileUniqueId = m_nextUniqueId;
        forEachFile([&](Node* file) {
            file->udfEntryBlock = uint32_t(block++);
            return true;
        });
        m_nextUniqueId += m_fileCount;
        for (Node* link : m_links) {
            Link& data = m_tree.link(link);
            data.udfUniqueId = m_nextUniqueId++;
            link->udfEntryBlock = uint32_t(block++);
            data.udfDataBytes = uint32_t(udf::symlinkPath(m_tree.linkTarget(link)).size());
            data.udfDataBlock = uint32_t(block);
            block += blocksOf(data.udfDataBytes);
        }
        lba += block;
    }
    m_dataLba = uint32_t(std::min<uint64_t>(lba, kMaxBlocks));
    forEachFile([&](Node* file) {
        file->dataLba = take(file->size);
        return true;
    });
    m_dataEndLba = uint32_t(std::min<uint64_t>(lba, kMaxBlocks));
    lba += kPaddingBlocks;
    if (lba > kMaxBlocks)
        return fail(QByteArray(), QStringLiteral("the image would exceed 8 TiB"));
    m_totalBlocks = uint32_t(lba);
    return true;
}

} // namespace quib::mkisofs
