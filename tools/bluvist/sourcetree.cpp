#include "tools/bluvist/sourcetree.h"

#include "contracts/imagelines.h"
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>

namespace quib::bluvist {

namespace {

class Scanner
{
public:
    Scanner(std::vector<SourceNode>* nodes, QStringList* warnings, QString* error)
        : m_nodes(nodes), m_warnings(warnings), m_error(error) {}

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
        const int index = int(m_nodes->size());
        m_nodes->push_back(std::move(node));
        if (parent >= 0)
            (*m_nodes)[size_t(parent)].children.push_back(index);
        return index;
    }

private:
    std::vector<SourceNode>* m_nodes;
    QStringList* m_warnings;
    QString* m_error;
};

} // namespace

bool scanSourceTree(const QString& folder, std::vector<SourceNode>* nodes,
                    QStringList* warnings, QString* error)
{
    nodes->clear();
    const QFileInfo root(folder);
    if (!root.isDir()) {
        *error = contracts::sourceProblemText(contracts::SourceProblemKind::Missing, folder,
                                              QString());
        return false;
    }
    Scanner scanner(nodes, warnings, error);
    scanner.addNode(-1, root, true);
    QStringList ancestors;
    return scanner.addFolder(0, &ancestors);
}

} // namespace quib::bluvist
