#include "tools/bluvist/sourcetree.h"

#include "contracts/imagelines.h"
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quib::bluvist {

namespace {

// Modification and status-change times of the link `path` itself, not of its target.
void linkTimes(const QString& path, QDateTime* modified, QDateTime* changed)
{
#ifdef Q_OS_LINUX
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
        *modified = QDateTime::fromSecsSinceEpoch(qint64(st.st_mtim.tv_sec), Qt::UTC)
                        .addMSecs(st.st_mtim.tv_nsec / 1000000);
        *changed = QDateTime::fromSecsSinceEpoch(qint64(st.st_ctim.tv_sec), Qt::UTC)
                       .addMSecs(st.st_ctim.tv_nsec / 1000000);
        return;
    }
#endif
    const QFileInfo info(path);
    *modified = info.lastModified();
    *changed = info.metadataChangeTime();
}

class Scanner
{
public:
    Scanner(bool followLinks, std::vector<SourceNode>* nodes, QStringList* warnings,
            QString* error)
        : m_followLinks(followLinks), m_nodes(nodes), m_warnings(warnings), m_error(error) {}

    bool addFolder(int index, QStringList* ancestors)
    {
        const QString path = (*m_nodes)[size_t(index)].path;
        QDir dir(path);
        if (!dir.isReadable()) {
            *m_error = contracts::sourceProblemText(contracts::SourceProblemKind::CannotRead, path,
                                                    QStringLiteral("the folder cannot be listed"));
            return false;
        }
        QFileInfoList entries = dir.entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
            QDir::NoSort);
        // Plain UTF-16 order: the same image whatever the locale.
        std::sort(entries.begin(), entries.end(),
                  [](const QFileInfo& a, const QFileInfo& b) {
                      return a.fileName() < b.fileName();
                  });
        ancestors->append(QFileInfo(path).canonicalFilePath());
        for (const QFileInfo& entry : entries) {
            if (entry.isSymLink()) {
                const QString target = readLinkTarget(entry.filePath());
                if (!m_followLinks && !target.isNull()) {
                    addLink(index, entry, target);
                    continue;
                }
                // Followed: a link whose target cannot be reached (missing, or a loop of
                // links) has nothing to stand for.
                if (!entry.exists()) {
                    m_warnings->append(QStringLiteral("skipping '%1': its target '%2' does not "
                                                      "exist or is a loop of links")
                                           .arg(entry.filePath(), target));
                    continue;
                }
            }
            if (entry.isDir()) {
                if (ancestors->contains(entry.canonicalFilePath())) {
                    m_warnings->append(QStringLiteral("skipping '%1': it links to a folder "
                                                      "that contains it")
                                           .arg(entry.filePath()));
                    continue;
                }
                const int child = addNode(index, entry, true);
                if (!addFolder(child, ancestors))
                    return false;
            } else if (entry.isFile()) {
                QFile file(entry.filePath());
                if (!file.open(QIODevice::ReadOnly)) {
                    *m_error = contracts::sourceProblemText(contracts::SourceProblemKind::CannotRead,
                                                            entry.filePath(), file.errorString());
                    return false;
                }
                addNode(index, entry, false);
            } else {
                m_warnings->append(QStringLiteral("skipping '%1': not a regular file or folder")
                                       .arg(entry.filePath()));
            }
        }
        ancestors->removeLast();
        return true;
    }

    int addNode(int parent, const QFileInfo& info, bool directory)
    {
        SourceNode node;
        node.name = parent < 0 ? QString() : info.fileName();
        node.path = info.filePath();
        node.parent = parent;
        node.directory = directory;
        node.size = directory ? 0 : info.size();
        node.modified = info.lastModified();
        // Reading the tree for the image changes the source's own access times: recording
        // them would make two images of the same folder differ.
        node.accessed = node.modified;
        node.created = info.birthTime().isValid() ? info.birthTime() : node.modified;
        node.attributesChanged = info.metadataChangeTime().isValid()
                                     ? info.metadataChangeTime() : node.modified;
        return append(std::move(node));
    }

private:
    void addLink(int parent, const QFileInfo& info, const QString& target)
    {
        SourceNode node;
        node.name = info.fileName();
        node.path = info.filePath();
        node.parent = parent;
        node.link = true;
        node.linkTarget = target;
        linkTimes(node.path, &node.modified, &node.attributesChanged);
        if (!node.modified.isValid())
            node.modified = (*m_nodes)[size_t(parent)].modified;
        if (!node.attributesChanged.isValid())
            node.attributesChanged = node.modified;
        node.accessed = node.modified;
        node.created = node.modified;
        append(std::move(node));
    }

    int append(SourceNode node)
    {
        const int parent = node.parent;
        const int index = int(m_nodes->size());
        m_nodes->push_back(std::move(node));
        if (parent >= 0)
            (*m_nodes)[size_t(parent)].children.push_back(index);
        return index;
    }

    bool m_followLinks;
    std::vector<SourceNode>* m_nodes;
    QStringList* m_warnings;
    QString* m_error;
};

} // namespace

QString readLinkTarget(const QString& path)
{
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    QByteArray target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(name.constData(), target.data(), size_t(target.size()));
        if (length < 0)
            return QString();
        if (length < target.size())
            return QFile::decodeName(target.left(int(length)));
        if (target.size() >= (1 << 20))
            return QString();
        target.resize(target.size() * 2);
    }
#else
    const QFileInfo info(path);
    return info.isSymLink() ? info.symLinkTarget() : QString();
#endif
}

bool scanSourceTree(const QString& folder, bool followLinks, std::vector<SourceNode>* nodes,
                    QStringList* warnings, QString* error)
{
    nodes->clear();
    const QFileInfo root(folder);
    if (!root.isDir()) {
        *error = contracts::sourceProblemText(contracts::SourceProblemKind::Missing, folder,
                                              QString());
        return false;
    }
    Scanner scanner(followLinks, nodes, warnings, error);
    scanner.addNode(-1, root, true);
    QStringList ancestors;
    return scanner.addFolder(0, &ancestors);
}

} // namespace quib::bluvist
