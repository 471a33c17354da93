#ifndef QUIB_TOOLS_BLUVIST_SOURCETREE_H
#define QUIB_TOOLS_BLUVIST_SOURCETREE_H

// The folder an image is built of, as a list of nodes in depth-first pre-order (a folder
// before its contents, the entries of a folder sorted by name). Only names, sizes, times and
// paths are kept: memory grows with the number of entries, not with the data.

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <vector>

namespace quib::bluvist {

struct SourceNode {
    QString name;        // empty for the root
    QString path;        // the source path
    int parent = -1;     // index of the containing folder; -1 for the root
    bool directory = false;
    bool link = false;   // a symbolic link stored as a link (never a folder)
    QString linkTarget;  // links: the target as the link holds it
    qint64 size = 0;     // bytes; 0 for folders and links
    QDateTime modified;
    QDateTime accessed;
    QDateTime created;   // the modification time where the system keeps no birth time
    QDateTime attributesChanged;
    std::vector<int> children; // indices of the entries, in name order
};

// Lists `folder` and everything below it into `nodes` (the root first; `folder` itself may be
// a link to a folder).
//
// Symbolic links below it are kept as links: their targets are never opened, so a dangling
// link, a loop or a link to a file outside the folder is stored as the link it is. With
// `followLinks` a link stands for what it points to instead; a link to a folder that contains
// it and a link whose target does not exist are then skipped, each with a line in
// `warnings`. Entries that are neither regular files, folders nor links (named pipes,
// sockets, devices) are skipped with a warning.
//
// Every file is opened once to make sure it can be read. False with a message in `error`
// when a folder cannot be listed or a file cannot be opened; the message of an unreadable
// entry has the form "Cannot read 'PATH': REASON".
bool scanSourceTree(const QString& folder, bool followLinks, std::vector<SourceNode>* nodes,
                    QStringList* warnings, QString* error);

// The target of the symbolic link `path` exactly as the link holds it (not made absolute nor
// resolved); null when `path` is not a link or cannot be read.
QString readLinkTarget(const QString& path);

} // namespace quib::bluvist

#endif
