#ifndef QUIB_TOOLS_MKISOFS_PROJECT_H
#define QUIB_TOOLS_MKISOFS_PROJECT_H

// The two ways the image's content is named: a path-list file (one source folder) and a
// project file (graft points).

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <vector>

namespace quib::mkisofs {

// One graft point: a local file or folder placed at a path on the disc. A folder brings its
// contents (its whole tree) to that path; a file is named by the path, or keeps its own name
// when the path names a folder (`intoFolder`).
struct GraftPoint {
    QStringList discPath;  // components below the root; empty for the root
    bool intoFolder = false;
    QByteArray localPath;  // local 8-bit encoding, as the file system takes it
    int line = 0;          // 1-based line of the project file; 0 for a path list
};

struct GraftList {
    std::vector<GraftPoint> grafts;
    QString error;  // empty on success, else the reason (with the line number)
};

// Project file: UTF-8 text (an optional byte-order mark), one graft point per line,
// "path/on/disc=local/path"; the local path is taken as the bytes it is written with, so a
// file name that is not UTF-8 can be named too. The first '=' not preceded by a backslash separates the two;
// "\=" stands for '=' and "\\" for a backslash, a backslash before anything else is kept.
// Blank lines and lines whose first non-blank character is '#' are ignored; "\r\n" ends a line
// as "\n" does. The disc path's components are separated by '/', empty ones are ignored,
// "." and ".." and components longer than 255 bytes are refused; an empty path or one ending
// in '/' names a folder. A relative local path is taken relative to `baseFolder`.
GraftList parseProjectFile(const QByteArray& content, const QByteArray& baseFolder);

// Path-list file: its whole content is the source folder (local 8-bit, no line end); the
// folder's contents become the image root.
GraftList parsePathList(const QByteArray& content);

} // namespace quib::mkisofs

#endif
