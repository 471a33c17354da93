#ifndef QUIBBURN_GUI_PROJECT_H
#define QUIBBURN_GUI_PROJECT_H

// A data compilation: files and folders, each under a name at the root of the disc, kept in
// the project-file format the image tool reads ("path/on/disc=local/path" per line).

#include <QtCore/QString>
#include <QtCore/QVector>

struct ProjectEntry {
    QString discName;  // the path on the disc: a name at its root for entries added here
    QString localPath; // absolute
};

class Project
{
public:
    const QVector<ProjectEntry>& entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.isEmpty(); }
    // Adds `path` (a file or a folder with its tree) under its own name; a name already taken
    // gets " (2)", " (3)" ... False for a path that does not exist or whose name holds a line
    // break (a project line cannot carry it).
    bool add(const QString& path);
    void removeAt(int index);
    void clear() { m_entries.clear(); }

    // The project file's text.
    QByteArray toText() const;
    // Reads the graft points of `text` (written by toText() or by hand), with their whole disc
    // path; local paths relative to `baseFolder`. False (and no change) when a line is not a
    // graft point.
    bool fromText(const QByteArray& text, const QString& baseFolder);

    bool save(const QString& file) const;
    bool load(const QString& file);

private:
    QVector<ProjectEntry> m_entries;
};

#endif
