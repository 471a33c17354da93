#ifndef QUIB_TOOLS_MKISOFS_SOURCETREE_H
#define QUIB_TOOLS_MKISOFS_SOURCETREE_H

// The content of an image as a tree of entries taken from the local file system, and the scan
// that builds it from graft points. A graft point names a real file or folder (a link there is
// followed); inside a grafted folder symbolic links are kept as links, never followed, unless
// the scan follows them (then a link that cannot be followed, dangling or leading back into
// its own folder, is kept as a link with a warning). Only regular files, folders and symbolic
// links can go onto a disc.

#include "tools/mkisofs/project.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace quib::mkisofs {

struct Node;

// Bytes kept in a TextArena: 40 bits of offset, 24 of length.
class TextRef
{
public:
    TextRef() = default;
    TextRef(uint64_t offset, uint32_t length) : m_bits((offset << 24) | length) {}
    uint64_t offset() const { return m_bits >> 24; }
    uint32_t length() const { return uint32_t(m_bits & 0xffffff); }
    bool isEmpty() const { return length() == 0; }

private:
    uint64_t m_bits = 0;
};

// Names, paths and link targets of a tree, stored once, back to back, in blocks that never
// move: the views it hands out stay valid as long as the arena. A text is shorter than 16 MiB
// (names, local paths and link targets are far shorter).
class TextArena
{
public:
    TextRef add(const QByteArray& bytes);
    // The bytes of `ref` without a copy.
    QByteArray view(TextRef ref) const
    {
        if (ref.isEmpty())
            return QByteArray();
        const uint64_t offset = ref.offset();
        return QByteArray::fromRawData(m_blocks[offset >> kBlockShift] + (offset & kBlockMask),
                                       int(ref.length()));
    }

private:
    static constexpr int kBlockShift = 20;
    static constexpr uint64_t kBlockBytes = uint64_t(1) << kBlockShift;
    static constexpr uint64_t kBlockMask = kBlockBytes - 1;
    std::vector<char*> m_blocks;  // a longer text spans several consecutive entries
    std::vector<std::unique_ptr<char[]>> m_owned;
    uint64_t m_used = 0;          // offset of the next free byte
    uint64_t m_end = 0;           // end of the last block
};

// Texts of at most 255 bytes (the entries' names), each after a length byte, in blocks that
// never move; a reference is 32 bits, 0 the empty text. Holds up to 4 GiB.
class ShortTextArena
{
public:
    // False when the arena is full or the text longer than 255 bytes.
    bool add(const QByteArray& bytes, uint32_t* ref);
    QByteArray view(uint32_t ref) const
    {
        if (ref == 0)
            return QByteArray();
        const char* at = m_blocks[ref >> kBlockShift].get() + (ref & kBlockMask);
        return QByteArray::fromRawData(at + 1, int(uint8_t(*at)));
    }

private:
    static constexpr int kBlockShift = 20;
    static constexpr uint32_t kBlockBytes = uint32_t(1) << kBlockShift;
    static constexpr uint32_t kBlockMask = kBlockBytes - 1;
    static constexpr size_t kMaxBlocks = size_t(1) << (32 - kBlockShift);
    std::vector<std::unique_ptr<char[]>> m_blocks;
    uint32_t m_used = kBlockBytes;  // bytes taken in the last block
};

// How an ECMA-119 directory record shows an entry.
enum class IsoRecordKind : uint8_t {
    Plain,        // the entry itself (one record per extent of a file)
    Placeholder,  // a relocated folder in its real parent: an empty file with a CL entry
    Relocated     // a relocated folder inside the relocation folder, marked RE
};

// One ECMA-119 directory record of a folder, as the layout hands them out.
struct IsoRecord {
    Node* node = nullptr;
    IsoRecordKind kind = IsoRecordKind::Plain;
    uint32_t section = 0;  // extent number of a multi-extent file
};

// What only folders have.
struct Folder {
    Node* parent = nullptr;
    std::vector<Node*> children;  // in name order once the layout is built

    // ECMA-119 tree. A folder deeper than the standard allows lives in the relocation folder
    // under `isoMovedId`; `isoParent` is its parent there.
    Node* isoParent = nullptr;
    QByteArray isoMovedId;
    bool relocated = false;
    // The entries after "." and ".." in identifier order, as positions in `children` (in
    // the root, children.size() stands for the relocation folder; in the relocation folder,
    // positions among the relocated folders). A file of several extents has one position.
    std::vector<uint32_t> isoOrder;
    uint32_t isoLba = 0;
    uint32_t isoBytes = 0;
    uint32_t isoContinuationLba = 0;    // its records' continuation areas, right after it
    uint32_t isoContinuationBytes = 0;
    uint32_t isoNumber = 0;             // 1-based path-table number

    // Joliet tree: positions in `children` in identifier order (links left out).
    std::vector<uint32_t> jolietOrder;
    uint32_t jolietLba = 0;
    uint32_t jolietBytes = 0;
    uint32_t jolietNumber = 0;

    // UDF: the File Identifier Descriptors, relative to the partition start.
    uint32_t udfDataBlock = 0;
    uint32_t udfDataBytes = 0;
    uint64_t udfUniqueId = 0;

    // Working values of the layout's passes.
    uint32_t subfolders = 0;   // how many entries are folders
    int isoDepth = 0;          // ECMA-119 level (root 1)
    int isoPathBytes = 0;      // length of the ECMA-119 path ("/A/B")
    int isoLongestChild = 0;   // the longest ECMA-119 identifier among the entries
    int relocatedAbove = 0;    // relocated folders among the real ancestors
    int jolietNeed = 0;        // units the names of the deepest path below need in full
    int jolietFixed = 0;       // of these, the units no shortening removes (extension, ";1")
    int jolietLevels = 0;      // entries on the longest path below
    int jolietPathUnits = 0;   // UTF-16 units of the Joliet path
};

// What only symbolic links have.
struct Link {
    TextRef target;            // bytes as the link holds them
    uint32_t udfDataBlock = 0; // the link's path, relative to the partition start
    uint32_t udfDataBytes = 0;
    uint64_t udfUniqueId = 0;
};

// One entry of the tree. Kept small (48 bytes): a tree may hold millions of them. What only
// folders or links have lies apart; the identifiers in the three trees are mostly the plain
// forms of the name, made again where they are needed, and kept by the layout only where they
// are not.
struct Node {
    static constexpr uint32_t kNoSource = (uint32_t(1) << 26) - 1;

    Node()
        : source(kNoSource)
        , sourceWhole(false)
        , symlink(false)
        , executable(false)
        , ownIsoId(false)
        , ownJolietId(false)
        , ownUdfId(false)
    {
    }

    Folder* dir = nullptr;   // folders
    uint64_t size = 0;       // files: bytes
    int64_t mtime = 0;       // seconds since 1970 (UTC)
    int64_t ctime = 0;
    uint32_t name = 0;       // the real name (Rock Ridge), bytes as on the file system
    uint32_t source : 26;    // local path: a scanned folder's prefix (with the name after it)
                             // or, with `sourceWhole`, the whole path
    uint32_t sourceWhole : 1;
    uint32_t symlink : 1;    // a symbolic link (its data: SourceTree::link)
    uint32_t executable : 1; // the source has an execute permission bit
    uint32_t ownIsoId : 1;     // the ECMA-119 identifier is not the plain form of the name
    uint32_t ownJolietId : 1;  // the Joliet identifier is not the plain form of the name
    uint32_t ownUdfId : 1;     // the UDF identifier is not the plain form of the name
    union {
        uint32_t dataLba = 0;  // files: the first block of the data; the extents follow
        uint32_t linkIndex;    // symbolic links: their data among the tree's links
    };
    uint32_t udfEntryBlock = 0;   // the UDF File Entry, relative to the partition start

    bool isDir() const { return dir != nullptr; }
    bool isLink() const { return symlink; }
    // Extents of a file: more than one from 4 GiB.
    uint32_t sections() const;
};

class SourceTree
{
public:
    // `now`: the time of folders that only graft points make.
    explicit SourceTree(int64_t now);
    ~SourceTree();
    SourceTree(const SourceTree&) = delete;
    SourceTree& operator=(const SourceTree&) = delete;

    Node* root() { return m_root; }
    const Node* root() const { return m_root; }
    int64_t now() const { return m_now; }
    // A new file or folder named `name` (not yet among the children of its parent); null
    // when the name is longer than 255 bytes or there is no room left for it.
    Node* newNode(const QByteArray& name);
    Node* newFolder(Node* parent, const QByteArray& name);
    void makeLink(Node* node, const QByteArray& target);
    size_t fileCount() const { return m_files; }
    size_t folderCount() const { return m_folders; }  // the root included
    void countFile() { ++m_files; }
    void countFolder() { ++m_folders; }

    TextRef store(const QByteArray& bytes) { return m_text.add(bytes); }
    QByteArray text(TextRef ref) const { return m_text.view(ref); }
    QByteArray name(const Node* node) const { return m_names.view(node->name); }
    Link& link(const Node* node) { return m_linkData[node->linkIndex]; }
    const Link& link(const Node* node) const { return m_linkData[node->linkIndex]; }
    QByteArray linkTarget(const Node* node) const { return m_text.view(link(node).target); }
    // A folder's path with a '/' after it, under which its entries are named.
    uint32_t addSourcePrefix(const QByteArray& prefix);
    void setSource(Node* node, uint32_t prefix) { node->source = prefix; node->sourceWhole = false; }
    void setWholeSource(Node* node, const QByteArray& path);
    bool hasSource(const Node* node) const { return node->source != Node::kNoSource; }
    QByteArray sourcePath(const Node* node) const;

private:
    Node* allocate();

    static constexpr size_t kChunkNodes = 4096;
    std::vector<std::unique_ptr<Node[]>> m_chunks;
    size_t m_nodesInLast = kChunkNodes;
    std::deque<Folder> m_folderData;
    std::deque<Link> m_linkData;
    std::vector<TextRef> m_prefixes;
    TextArena m_text;
    ShortTextArena m_names;
    Node* m_root = nullptr;
    int64_t m_now;
    size_t m_files = 0;
    size_t m_folders = 1;
};

// A source the tool cannot use, in the forms the caller recognises.
struct SourceProblem {
    enum Kind {
        None,
        Missing,     // "Non-existent or inaccessible: 'PATH'"
        CannotOpen,  // "Cannot open 'PATH'"
        CannotRead,  // "Cannot read 'PATH'"
        Conflict     // two graft points claim one name on the disc
    };
    Kind kind = None;
    QByteArray path;
    QString detail;
};

// The error line of a problem, without the line end.
QByteArray problemLine(const SourceProblem& problem);

class Scanner
{
public:
    explicit Scanner(SourceTree& tree);
    // Whether symbolic links inside grafted folders are followed (default: kept as links).
    void setFollowLinks(bool follow) { m_followLinks = follow; }
    // Notes about sources that are not errors (links that could not be followed).
    const QStringList& warnings() const { return m_warnings; }
    // A file that is never taken into the image (the image being written).
    void exclude(dev_t device, ino_t inode);
    // Adds a graft point with its whole tree; false with problem() set on the first source
    // that cannot be used. The files are opened once to find unreadable ones early.
    bool addGraft(const GraftPoint& graft);
    const SourceProblem& problem() const { return m_problem; }

private:
    struct Ancestor {
        dev_t device;
        ino_t inode;
    };
    bool fail(SourceProblem::Kind kind, const QByteArray& path, const QString& detail);
    bool scanFolder(Node* folder, const QByteArray& path, std::vector<Ancestor>& ancestors);
    // `prefix`: the source prefix the entry's path is made of, or kNoSource for `path` whole.
    Node* addEntry(Node* folder, const QByteArray& name, uint32_t prefix, const QByteArray& path,
                   const struct stat& st);
    // Reads the target of the link `path`; false with problem() set.
    bool readLink(const QByteArray& path, QByteArray* target);
    // Whether the link at `path` (with lstat result `st`) is followed: true with `*st` the
    // target's; false to keep it as a link (a warning says why when following was asked).
    bool followLink(const QByteArray& path, struct stat* st,
                    const std::vector<Ancestor>& ancestors);
    Node* folderAt(const QStringList& components, const QByteArray& localPath);
    bool checkReadable(const QByteArray& path);
    // Children by name, for the folders graft points reach; built on first use.
    QHash<QByteArray, Node*>& indexOf(Node* folder);

    SourceTree& m_tree;
    SourceProblem m_problem;
    QStringList m_warnings;
    bool m_followLinks = false;
    bool m_haveExcluded = false;
    dev_t m_excludedDevice = 0;
    ino_t m_excludedInode = 0;
    QHash<Node*, QHash<QByteArray, Node*>> m_childIndex;
};

} // namespace quib::mkisofs

#endif
