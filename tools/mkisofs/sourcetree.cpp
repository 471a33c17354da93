/*
 * Builds the tree of disc entries from graft points by walking the local file system.
 * Scanner::addGraft() finds or makes the folder on the disc, then scanFolder() reads a local
 * folder into it recursively, or addEntry() adds a single file. SourceTree owns the nodes and
 * keeps names, source prefixes and link targets in arenas, so that a node holds small references
 * instead of strings. Any failure is recorded in m_problem and ends the graft with false, leaving
 * the entries added so far in the tree; links that could not be followed only leave a warning.
 */
#include "tools/mkisofs/sourcetree.h"

#include "contracts/imagelines.h"
#include "tools/common/fileio.h"
#include "tools/mkisofs/layout.h"
#include <QtCore/QFile>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quib::mkisofs {

namespace {

void takeTimes(Node* node, const struct stat& st)
{
    node->mtime = st.st_mtim.tv_sec;
    node->ctime = st.st_ctim.tv_sec;
    // One execute bit of owner, group or others is enough: mode 0744 counts as executable, 0644
    // does not.
    node->executable = (st.st_mode & 0111) != 0;
}

// Trailing slashes are dropped first, so "/src/photos//" gives "photos"; a path without a slash is
// returned whole.
QByteArray baseName(const QByteArray& path)
{
    QByteArray p = path;
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    const int slash = p.lastIndexOf('/');
    return slash >= 0 ? p.mid(slash + 1) : p;
}

} // namespace

TextRef TextArena::add(const QByteArray& bytes)
{
    const uint64_t length = uint64_t(bytes.size());
    if (length == 0)
        return TextRef();
    Q_ASSERT(length < (uint64_t(1) << 24));
    // A text must lie in one piece. When the current run is too short, its tail is left unused and
    // a new run of whole blocks is allocated at once: a text of two and a half blocks gets three
    // adjacent ones. Each block still has its own entry in m_blocks, so an offset is resolved by
    // shift and mask, and later texts fill the rest of the run.
    if (m_used + length > m_end) {
        const uint64_t blocks = (length + kBlockBytes - 1) / kBlockBytes;
        m_owned.emplace_back(new char[blocks * kBlockBytes]);
        char* start = m_owned.back().get();
        m_used = uint64_t(m_blocks.size()) * kBlockBytes;
        for (uint64_t b = 0; b < blocks; ++b)
            m_blocks.push_back(start + b * kBlockBytes);
        m_end = uint64_t(m_blocks.size()) * kBlockBytes;
    }
    std::memcpy(m_blocks[m_used >> kBlockShift] + (m_used & kBlockMask), bytes.constData(), length);
    const TextRef ref(m_used, uint32_t(length));
    m_used += length;
    return ref;
}

bool ShortTextArena::add(const QByteArray& bytes, uint32_t* ref)
{
    const uint32_t length = uint32_t(bytes.size());
    if (length == 0) {
        *ref = 0;
        return true;
    }
    // The length is stored in one byte in front of the text, so "abc" takes 4 bytes and 255 is the
    // most that fits.
    if (length > 255)
        return false;
    if (m_used + 1 + length > kBlockBytes) {
        if (m_blocks.size() == kMaxBlocks)
            return false;
        m_blocks.emplace_back(new char[kBlockBytes]);
        // Offset 0 of the first block stays unused: reference 0 is the empty text.
        m_used = m_blocks.size() == 1 ? 1 : 0;
    }
    char* at = m_blocks.back().get() + m_used;
    at[0] = char(uint8_t(length));
    std::memcpy(at + 1, bytes.constData(), length);
    *ref = uint32_t((m_blocks.size() - 1) << kBlockShift) | m_used;
    m_used += 1 + length;
    return true;
}

static_assert(sizeof(Node) <= 48, "entries stay small: a tree may hold millions of them");

// An empty file still counts as one section. Above 0xffffffff bytes the count is rounded up, so
// two full sections and one byte make three.
uint32_t Node::sections() const
{
    if (size <= 0xffffffffu)
        return 1;
    return uint32_t((size + kSectionBytes - 1) / kSectionBytes);
}

SourceTree::SourceTree(int64_t now)
    : m_now(now)
{
    // Cannot fail, since the empty name needs no room in the arena. The root is not counted as a
    // folder.
    m_root = newFolder(nullptr, QByteArray());
    m_root->mtime = m_root->ctime = now;
}

SourceTree::~SourceTree() = default;

Node* SourceTree::allocate()
{
    // Nodes are handed out from fixed arrays, so a node's address does not change as the tree
    // grows; child lists and the scanner's indexes rely on that.
    if (m_nodesInLast == kChunkNodes) {
        m_chunks.emplace_back(new Node[kChunkNodes]);
        m_nodesInLast = 0;
    }
    return &m_chunks.back()[m_nodesInLast++];
}

Node* SourceTree::newNode(const QByteArray& name)
{
    // The name is stored first, so a refused name uses up no node.
    uint32_t ref;
    if (!m_names.add(name, &ref))
        return nullptr;
    Node* node = allocate();
    node->name = ref;
    return node;
}

Node* SourceTree::newFolder(Node* parent, const QByteArray& name)
{
    Node* node = newNode(name);
    if (!node)
        return nullptr;
    m_folderData.emplace_back();
    // The node keeps this address, so m_folderData must never move its elements when it grows.
    node->dir = &m_folderData.back();
    node->dir->parent = parent;
    return node;
}

void SourceTree::makeLink(Node* node, const QByteArray& target)
{
    node->symlink = true;
    node->linkIndex = uint32_t(m_linkData.size());
    m_linkData.emplace_back();
    m_linkData.back().target = m_text.add(target);
}

uint32_t SourceTree::addSourcePrefix(const QByteArray& prefix)
{
    // kNoSource is kept free as the "none" value, so no prefix may get it as its index; it is
    // returned when the table is full.
    if (m_prefixes.size() >= Node::kNoSource)
        return Node::kNoSource;
    m_prefixes.push_back(m_text.add(prefix));
    return uint32_t(m_prefixes.size() - 1);
}

void SourceTree::setWholeSource(Node* node, const QByteArray& path)
{
    node->source = addSourcePrefix(path);
    node->sourceWhole = true;
}

QByteArray SourceTree::sourcePath(const Node* node) const
{
    if (!hasSource(node))
        return QByteArray();
    const QByteArray base = m_text.view(m_prefixes[node->source]);
    // A whole source is the complete local path, needed where the name on the disc may differ from
    // the local one. Otherwise the path is joined from the folder's prefix, which ends in '/', and
    // the node's name: "/src/" and "a.txt" give "/src/a.txt".
    if (node->sourceWhole)
        return QByteArray(base.constData(), base.size());
    const QByteArray name = m_names.view(node->name);
    QByteArray path;
    path.reserve(base.size() + name.size());
    path.append(base);
    path.append(name);
    return path;
}

QByteArray problemLine(const SourceProblem& problem)
{
    const QByteArray quoted = '\'' + problem.path + '\'';
    const QByteArray detail = problem.detail.toLocal8Bit();
    using contracts::SourceProblemKind;
    switch (problem.kind) {
    case SourceProblem::Missing:
        return "mkisofs: "
               + contracts::sourceProblemText(SourceProblemKind::Missing, problem.path, detail);
    case SourceProblem::CannotOpen:
        return "mkisofs: "
               + contracts::sourceProblemText(SourceProblemKind::CannotOpen, problem.path, detail);
    case SourceProblem::CannotRead:
        return "mkisofs: "
               + contracts::sourceProblemText(SourceProblemKind::CannotRead, problem.path, detail);
    case SourceProblem::Conflict:
        return "mkisofs: two graft points give " + quoted + " on the disc: " + detail;
    case SourceProblem::None:
        break;
    }
    return QByteArray();
}

Scanner::Scanner(SourceTree& tree)
    : m_tree(tree)
{
}

// Matched by device and inode rather than by path, so the file is recognised under any name, also
// through a hard link or a followed symbolic link.
void Scanner::exclude(dev_t device, ino_t inode)
{
    m_haveExcluded = true;
    m_excludedDevice = device;
    m_excludedInode = inode;
}

// Returns false in every case, so that callers can record the problem and leave in one statement.
bool Scanner::fail(SourceProblem::Kind kind, const QByteArray& path, const QString& detail)
{
    m_problem.kind = kind;
    m_problem.path = path;
    m_problem.detail = detail;
    return false;
}

// Built at the first lookup in a folder; from then on addEntry() and folderAt() must add each new
// child to it, or a duplicate name would go unnoticed. Folders that are never looked up cost no
// index.
QHash<QByteArray, Node*>& Scanner::indexOf(Node* folder)
{
    auto it = m_childIndex.find(folder);
    if (it == m_childIndex.end()) {
        it = m_childIndex.insert(folder, QHash<QByteArray, Node*>());
        for (Node* child : folder->dir->children)
            it->insert(m_tree.name(child), child);
    }
    return *it;
}

// Finds an unreadable file during the scan. Callers make sure that it is a regular file first, as
// opening a pipe could block.
bool Scanner::checkReadable(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(SourceProblem::CannotOpen, path, systemError(errno));
    ::close(fd);
    return true;
}

bool Scanner::readLink(const QByteArray& path, QByteArray* target)
{
    QByteArray buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.constData(), buffer.data(), size_t(buffer.size()));
        if (n < 0)
            return fail(SourceProblem::CannotRead, path, systemError(errno));
        // readlink() cuts a long target without an error, so a completely filled buffer may hold
        // only part of it. A target of 256 bytes is read again with 512; the last size tried is
        // 65536.
        if (n < buffer.size()) {
            *target = buffer.left(int(n));
            return true;
        }
        if (buffer.size() >= (1 << 16))
            return fail(SourceProblem::CannotRead, path, QStringLiteral("symbolic link too long"));
        buffer.resize(buffer.size() * 2);
    }
}

// False means that the link is kept as a link, not that the scan failed, and `st` is then
// unchanged. On true `st` describes the target, and the caller goes on as if that stood here.
bool Scanner::followLink(const QByteArray& path, struct stat* st,
                         const std::vector<Ancestor>& ancestors)
{
    if (!m_followLinks)
        return false;
    struct stat target;
    if (::stat(path.constData(), &target) != 0) {
        m_warnings << QStringLiteral("'%1': symbolic link that cannot be followed (%2), kept as a link")
                          .arg(QFile::decodeName(path), systemError(errno));
        return false;
    }
    if (S_ISDIR(target.st_mode)) {
        // A link to a folder on the current path would recurse without end: with /src being
        // scanned, /src/a/loop pointing to /src is caught here.
        for (const Ancestor& a : ancestors) {
            if (a.device == target.st_dev && a.inode == target.st_ino) {
                m_warnings << QStringLiteral("'%1': symbolic link to a folder that holds it, kept as a link")
                                  .arg(QFile::decodeName(path));
                return false;
            }
        }
    }
    *st = target;
    return true;
}

Node* Scanner::addEntry(Node* folder, const QByteArray& name, uint32_t prefix,
                        const QByteArray& path, const struct stat& st)
{
    Node* node = S_ISDIR(st.st_mode) ? m_tree.newFolder(folder, name) : m_tree.newNode(name);
    if (!node) {
        // newNode() refuses a name for its length or for lack of arena room; the length tells
        // which message applies.
        fail(SourceProblem::CannotRead, path,
             name.size() > 255 ? QStringLiteral("name longer than 255 bytes") : QStringLiteral("too many entries"));
        return nullptr;
    }
    // Entries found by a folder scan share their folder's prefix; a grafted file comes without one
    // and stores its full path.
    if (prefix != Node::kNoSource)
        m_tree.setSource(node, prefix);
    else
        m_tree.setWholeSource(node, path);
    node->size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
    takeTimes(node, st);
    folder->dir->children.push_back(node);
    // Only an index that exists is updated; one built later picks the node up from `children`.
    auto it = m_childIndex.find(folder);
    if (it != m_childIndex.end())
        it->insert(m_tree.name(node), node);
    if (node->isDir())
        m_tree.countFolder();
    else
        m_tree.countFile();
    return node;
}

bool Scanner::scanFolder(Node* folder, const QByteArray& path, std::vector<Ancestor>& ancestors)
{
    // All names are read and the folder is closed before any child is visited, so the recursion
    // holds no open descriptor per level.
    std::vector<QByteArray> names;
    {
        DIR* dir = ::opendir(path.constData());
        if (!dir)
            return fail(SourceProblem::CannotOpen, path, systemError(errno));
        // readdir() returns null both at the end and on an error, so errno must be 0 before each
        // call to tell them apart. It is saved before closedir() can change it.
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
            errno = 0;
        }
        const int error = errno;
        ::closedir(dir);
        if (error != 0)
            return fail(SourceProblem::CannotRead, path, systemError(error));
    }

    // Names within one local folder are unique, so existing entries need a lookup only when an
    // earlier graft has already put children here.
    const bool merging = !folder->dir->children.empty();
    const QByteArray prefix = path.endsWith('/') ? path : path + '/';
    // One prefix serves all children of this folder; an empty folder takes none.
    const uint32_t prefixIndex = names.empty() ? Node::kNoSource : m_tree.addSourcePrefix(prefix);
    if (!names.empty() && prefixIndex == Node::kNoSource)
        return fail(SourceProblem::CannotRead, path, QStringLiteral("too many folders"));
    folder->dir->children.reserve(folder->dir->children.size() + names.size());
    for (const QByteArray& name : names) {
        const QByteArray childPath = prefix + name;
        struct stat st;
        if (::lstat(childPath.constData(), &st) != 0)
            return fail(SourceProblem::Missing, childPath, systemError(errno));
        QByteArray linkTarget;
        if (S_ISLNK(st.st_mode)) {
            // Kept as a link unless followed: its target is never read.
            if (!readLink(childPath, &linkTarget))
                return false;
            // A followed link has `st` replaced by its target's, so the checks below see a file or
            // folder, and no link target is stored.
            if (followLink(childPath, &st, ancestors))
                linkTarget.clear();
        }
        // Comes after following, so that a link to the excluded file is skipped as well.
        if (m_haveExcluded && st.st_dev == m_excludedDevice && st.st_ino == m_excludedInode)
            continue;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            return fail(SourceProblem::CannotRead, childPath,
                        QStringLiteral("not a regular file, folder or symbolic link"));

        Node* existing = merging ? indexOf(folder).value(name) : nullptr;
        Node* child;
        if (existing) {
            // Only two folders can share a name; their contents are merged and the existing node
            // keeps its source and times.
            if (!existing->isDir() || !S_ISDIR(st.st_mode))
                return fail(SourceProblem::Conflict, childPath,
                            QStringLiteral("a file and another entry of the same name"));
            child = existing;
        } else {
            if (S_ISREG(st.st_mode) && !checkReadable(childPath))
                return false;
            child = addEntry(folder, name, prefixIndex, childPath, st);
            if (!child)
                return false;
            if (S_ISLNK(st.st_mode))
                m_tree.makeLink(child, linkTarget);
        }
        if (S_ISDIR(st.st_mode)) {
            // followLink() has already turned down links back to an ancestor, so a match here
            // comes from some other loop.
            for (const Ancestor& a : ancestors) {
                if (a.device == st.st_dev && a.inode == st.st_ino)
                    return fail(SourceProblem::CannotRead, childPath,
                                QStringLiteral("the folder contains itself through a link"));
            }
            ancestors.push_back({st.st_dev, st.st_ino});
            const bool ok = scanFolder(child, childPath, ancestors);
            // The list holds just the path from the graft down to this folder, so two sibling
            // links to one folder are both scanned.
            ancestors.pop_back();
            if (!ok)
                return false;
        }
    }
    return true;
}

Node* Scanner::folderAt(const QStringList& components, const QByteArray& localPath)
{
    Node* folder = m_tree.root();
    for (const QString& component : components) {
        const QByteArray name = QFile::encodeName(component);
        Node* child = indexOf(folder).value(name);
        if (!child) {
            child = m_tree.newFolder(folder, name);
            if (!child) {
                fail(SourceProblem::CannotRead, localPath, QStringLiteral("too many entries"));
                return nullptr;
            }
            // A folder made only to complete the path has no local source, so it gets the tree's
            // own time until a folder is grafted onto it.
            child->mtime = child->ctime = m_tree.now();
            folder->dir->children.push_back(child);
            // The lookup above has already built this folder's index, so only the new child is
            // missing from it.
            m_childIndex[folder].insert(m_tree.name(child), child);
            m_tree.countFolder();
        } else if (!child->isDir()) {
            fail(SourceProblem::Conflict, localPath,
                 QStringLiteral("'%1' is a file on the disc").arg(component));
            return nullptr;
        }
        folder = child;
    }
    return folder;
}

bool Scanner::addGraft(const GraftPoint& graft)
{
    struct stat st;
    // stat(), not lstat(): a graft that names a symbolic link takes the target, whatever
    // m_followLinks says.
    if (::stat(graft.localPath.constData(), &st) != 0)
        return fail(SourceProblem::Missing, graft.localPath, systemError(errno));
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        return fail(SourceProblem::CannotRead, graft.localPath,
                    QStringLiteral("not a regular file or folder"));

    if (S_ISDIR(st.st_mode)) {
        Node* folder = folderAt(graft.discPath, graft.localPath);
        if (!folder)
            return false;
        // The first folder grafted here gives the node its source and times; later ones only add
        // their contents.
        if (!m_tree.hasSource(folder)) {
            m_tree.setWholeSource(folder, graft.localPath);
            takeTimes(folder, st);
        }
        std::vector<Ancestor> ancestors{{st.st_dev, st.st_ino}};
        return scanFolder(folder, graft.localPath, ancestors);
    }

    QStringList folders = graft.discPath;
    QByteArray name;
    // With the local file /src/b.txt, the disc path "docs/" puts "b.txt" into "docs", while
    // "docs/a.txt" puts it there as "a.txt".
    if (graft.intoFolder) {
        name = baseName(graft.localPath);
    } else {
        name = QFile::encodeName(folders.takeLast());
    }
    Node* folder = folderAt(folders, graft.localPath);
    if (!folder)
        return false;
    // A file never merges with or replaces an entry, not even one that came from the same local
    // file.
    if (indexOf(folder).contains(name))
        return fail(SourceProblem::Conflict, graft.localPath,
                    QStringLiteral("the name '%1' is taken on the disc").arg(QFile::decodeName(name)));
    if (!checkReadable(graft.localPath))
        return false;
    return addEntry(folder, name, Node::kNoSource, graft.localPath, st) != nullptr;
}

} // namespace quib::mkisofs
