#ifndef QUIB_TOOLS_MKISOFS_LAYOUT_H
#define QUIB_TOOLS_MKISOFS_LAYOUT_H

// Where everything of an image lies, decided before the first byte is written, so that the
// image size is known in advance and the image can be written front to back.
//
// Blocks of 2048 bytes:
//   0-15    system area (zeros)
//   16-18   primary (ECMA-119) and supplementary (Joliet) volume descriptors, terminator
//   19-21   with UDF: the ECMA-167 recognition sequence BEA01, NSR02, TEA01
//   32-65   with UDF: main and reserve volume descriptor sequences, integrity sequence
//   256     with UDF: the anchor
//   then    path tables (ECMA-119 L and M, Joliet L and M), ECMA-119 folders (the root, the
//           relocation folder's tree, the others; each followed by the Rock Ridge
//           continuation areas of its records), Joliet folders
//   then    with UDF: the partition: file set descriptor, folder entries each followed by the
//           folder's identifiers, file entries, symbolic-link entries each followed by the
//           link's path, and the file data (shared by all three trees)
//   last    150 blocks of padding; with UDF the very last one holds the second anchor.
//
// Folders deeper than 8 levels or with ECMA-119 paths over 255 bytes are relocated into a
// relocation folder at the root (ECMA-119 name RR_MOVED, a plain folder as verifiers expect;
// Rock Ridge name ".rr_moved")
// and linked back as RRIP 1.12 says: CL on the folder's place in its real parent (an empty
// file record), RE on its record inside the relocation folder, PL on its ".." record. Rock
// Ridge readers see the real tree and an empty ".rr_moved"; Joliet and UDF hold the real tree
// as it is. Files of 4 GiB or more need level 3 and are written as multi-extent files.
//
// Symbolic links are Rock Ridge SL entries on empty file records in the ECMA-119 tree and
// symbolic-link file entries in UDF; Joliet cannot hold them and leaves them out.
//
// The path tables number folders with 16 bits: a tree of more than 65535 folders in either
// tree is refused.

#include "tools/mkisofs/sourcetree.h"
#include "tools/mkisofs/udfformat.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <utility>
#include <vector>

namespace quib::mkisofs {

constexpr uint32_t kPaddingBlocks = 150;
// The largest extent of a multi-extent file (a whole number of blocks below 4 GiB).
constexpr uint64_t kSectionBytes = 0xfffff800;

struct ImageSettings {
    int isoLevel = 1;
    bool udf = false;
    QString volumeLabel;  // empty: "CDROM"
    int64_t now = 0;      // seconds since 1970: the image's creation time
};

class ImageLayout
{
public:
    ImageLayout(SourceTree& tree, const ImageSettings& settings);

    // Names every entry in every tree and places everything. False when the source cannot
    // become an image (error() and errorPath() say why).
    bool build();
    const QString& error() const { return m_error; }
    const QByteArray& errorPath() const { return m_errorPath; }
    // Notes about the image that are not errors (for standard error).
    const QStringList& warnings() const { return m_warnings; }

    uint64_t imageBytes() const { return uint64_t(m_totalBlocks) * 2048; }
    uint32_t totalBlocks() const { return m_totalBlocks; }
    const ImageSettings& settings() const { return m_settings; }
    const SourceTree& tree() const { return m_tree; }

    // The parts of the image, in the order they are written. Each returns whole blocks.
    QByteArray volumeDescriptors() const;  // blocks 16..18 (..21 with UDF)
    QByteArray pathTable(bool joliet, bool bigEndian) const;
    // The ECMA-119 extent of `folder` followed by its continuation areas (whole blocks from
    // its isoLba).
    QByteArray isoFolderExtent(Node* folder);
    QByteArray jolietFolderExtent(const Node* folder) const;
    QByteArray udfFolderData(const Node* folder) const;
    QByteArray udfEntry(const Node* node) const;
    udf::Volume udfVolume() const;

    const std::vector<Node*>& sourceFolders() const { return m_sourceFolders; }  // UDF order
    const std::vector<Node*>& isoFolders() const { return m_isoFolders; }  // path-table order
    // The order in which the ECMA-119 folders lie: the root, the relocation folder's tree,
    // then the others in path-table order. Readers that join relocated folders to their
    // places while reading front to back (libarchive) need the relocated trees read before
    // the places of the outermost of them.
    const std::vector<Node*>& isoFolderPlacement() const { return m_isoPlacement; }
    const std::vector<Node*>& jolietFolders() const { return m_jolietFolders; }
    // Calls `visit(node)` for every file in data order (the ECMA-119 records of the folders in
    // path-table order); false as soon as a visit returns false.
    template <typename Visit>
    bool forEachFile(Visit visit) const
    {
        for (const Node* folder : m_isoFolders) {
            if (folder == m_relocation)
                continue;  // only relocated folders
            const std::vector<Node*>& children = folder->dir->children;
            for (const uint32_t at : folder->dir->isoOrder) {
                if (at < children.size() && !children[at]->isDir() && !children[at]->isLink()
                    && !visit(children[at]))
                    return false;
            }
        }
        return true;
    }
    const std::vector<Node*>& links() const { return m_links; }  // UDF order
    // The ECMA-119 records of `folder` after "." and "..", in identifier order.
    template <typename Visit>
    void forEachIsoRecord(const Node* folder, Visit visit) const
    {
        for (const uint32_t at : folder->dir->isoOrder) {
            IsoRecord r;
            if (folder == m_relocation) {
                r.node = m_relocated[at];
                r.kind = IsoRecordKind::Relocated;
                visit(r);
                continue;
            }
            r.node = recordNode(folder, at);
            if (r.node->isDir()) {
                r.kind = r.node->dir->relocated ? IsoRecordKind::Placeholder : IsoRecordKind::Plain;
                visit(r);
                continue;
            }
            const uint32_t sections = r.node->isLink() ? 1 : r.node->sections();
            for (r.section = 0; r.section < sections; ++r.section)
                visit(r);
        }
    }
    uint64_t udfUniqueId(const Node* node) const;

    uint32_t pathTableLba(bool joliet, bool bigEndian) const;
    uint32_t pathTableBytes(bool joliet) const { return joliet ? m_jolietTableBytes : m_isoTableBytes; }
    uint32_t partitionLba() const { return m_partitionLba; }
    uint32_t dataLba() const { return m_dataLba; }
    uint32_t dataEndLba() const { return m_dataEndLba; }

private:
    bool fail(const QByteArray& path, const QString& text);
    bool checkFiles();
    void nameEntries();
    void nameJoliet();
    bool relocate();
    void buildRecords();
    bool place();
    bool checkFolderCount();
    // The records of `folder`; fills `continuations` (when given) with its continuation areas
    // and sets folder->isoContinuationBytes.
    QByteArray buildIsoFolder(Node* folder, QByteArray* continuations);
    QByteArray systemUse(const std::vector<QByteArray>& entries, int idLength, Node* folder,
                         QByteArray* continuations);
    std::vector<QByteArray> attributeEntries(const Node* node) const;
    Node* relocationFolder();
    QString displayName(const Node* node) const;
    // The identifiers of `node`, the plain forms made from the name where none is stored.
    QByteArray isoIdOf(const Node* node) const;
    QByteArray jolietIdOf(const Node* node) const;
    QByteArray udfIdOf(const Node* node) const;
    // The entry at position `at` of a folder's ECMA-119 order (not the relocation folder).
    Node* recordNode(const Node* folder, uint32_t at) const
    {
        const std::vector<Node*>& children = folder->dir->children;
        return at < children.size() ? children[at] : m_relocation;
    }
    // Identifiers that are not the plain forms of the names, by node, sorted once complete.
    using OwnIds = std::vector<std::pair<const Node*, TextRef>>;
    static void sortOwnIds(OwnIds& ids);
    static QByteArray ownId(const OwnIds& ids, const SourceTree& tree, const Node* node);

    SourceTree& m_tree;
    ImageSettings m_settings;
    QString m_error;
    QByteArray m_errorPath;
    QStringList m_warnings;

    std::vector<Node*> m_sourceFolders;  // breadth first, the root first
    std::vector<Node*> m_isoFolders;     // path-table order
    std::vector<Node*> m_isoPlacement;   // block order
    std::vector<Node*> m_jolietFolders;  // path-table order
    std::vector<Node*> m_links;
    size_t m_fileCount = 0;
    OwnIds m_isoIds;
    OwnIds m_jolietIds;
    OwnIds m_udfIds;
    Node* m_relocation = nullptr;
    std::vector<Node*> m_relocated;
    int m_relocationNesting = 0;  // the most relocated ancestors of a relocated folder

    uint32_t m_isoTableBytes = 0;
    uint32_t m_jolietTableBytes = 0;
    uint32_t m_isoTableL = 0;
    uint32_t m_isoTableM = 0;
    uint32_t m_jolietTableL = 0;
    uint32_t m_jolietTableM = 0;
    uint32_t m_continuationCursor = 0;  // bytes of continuation areas of the folder being built
    uint32_t m_partitionLba = 0;
    uint32_t m_dataLba = 0;
    uint32_t m_dataEndLba = 0;
    uint32_t m_totalBlocks = 0;
    uint64_t m_nextUniqueId = 16;
    // Files' UDF entries lie back to back from m_firstFileEntry with unique ids from
    // m_firstFileUniqueId.
    uint32_t m_firstFileEntry = 0;
    uint64_t m_firstFileUniqueId = 0;
};

} // namespace quib::mkisofs

#endif
