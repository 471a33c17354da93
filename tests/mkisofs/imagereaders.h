#ifndef QUIB_TESTS_MKISOFS_IMAGEREADERS_H
#define QUIB_TESTS_MKISOFS_IMAGEREADERS_H

// Independent readers of the image tool's images: xorriso for the Rock Ridge and Joliet trees,
// isoinfo for the Joliet and plain ECMA-119 trees (the file bytes are read at the extents it
// lists), libudfread for UDF; and snapshots of local folders to compare them with.

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

namespace mkisofstest {

// Files above this size are not hashed (sparse multi-GiB files are checked piece by piece).
constexpr qint64 kHashLimit = qint64(256) << 20;

// One entry of a tree, by its path relative to the tree's root ("a/b.txt").
struct Entry {
    bool folder = false;
    qint64 size = 0;
    QByteArray sha1;  // files up to kHashLimit
};
using Tree = QMap<QString, Entry>;

// The tree below `root` on the local file system (symbolic links followed).
Tree snapshot(const QString& root);
QByteArray sha1Of(const QByteArray& data);

enum class View { RockRidge, Joliet };

// The tree of `image` as xorriso reads it (Rock Ridge: the real names; Joliet: Rock Ridge
// ignored), extracted into `scratch`; false with `log`.
bool xorrisoTree(const QString& image, View view, const QString& scratch, Tree* tree, QString* log);
// Sizes of the files of a tree as xorriso lists them, by path ("a/b").
QMap<QString, qint64> xorrisoSizes(const QString& image, View view);

// A directory record as isoinfo lists it. Joliet names come through isoinfo's ISO 8859-1
// output: characters beyond it read as '_'. ECMA-119 names keep their version (";1").
struct Listed {
    QString path;   // "A/B.TXT;1"
    bool folder = false;
    int flags = 0;  // the record's file flags
    qint64 size = 0;
    QVector<QPair<qint64, qint64>> extents;  // (block, bytes); several for a multi-extent file
    QByteArray sha1;                        // files up to kHashLimit
};
bool isoinfoList(const QString& image, bool joliet, QVector<Listed>* list, QString* log);
QByteArray readExtents(const QString& image, const Listed& file, qint64 offset, qint64 length);
// A name as isoinfo prints a Joliet name.
QString isoinfoForm(const QString& name);
// "Volume id: ..." of isoinfo -d.
QString isoinfoVolumeId(const QString& image);
// The volume identifier of the Joliet descriptor, read from the image.
QString jolietVolumeId(const QString& image);

// The UDF file system of `image` read with libudfread; false when it cannot be opened.
bool udfTree(const QString& image, Tree* tree, QString* log);
QByteArray udfRead(const QString& image, const QString& path, qint64 offset, qint64 length);
QString udfVolumeId(const QString& image);

// ---- outside readers of the Rock Ridge tree -------------------------------------------------
// Trees of paths and kinds only (no sizes or bytes); links are entries whose `sha1` holds
// "-> TARGET".

// What xorriso lists with -find / -exec lsdl.
Tree xorrisoListing(const QString& image);
// What bsdtar (libarchive) lists with -tvf.
Tree bsdtarListing(const QString& image);
// The tree without an empty ".rr_moved" at the root (what Rock Ridge readers show of the
// relocation folder).
Tree withoutRelocationFolder(const Tree& tree);
// The paths and kinds of `tree` only.
Tree pathsOnly(const Tree& tree);
// Empty when isovfy finds no errors (or is not installed), else what it said.
QString isovfyVerdict(const QString& image);
// Empty when "isoinfo -l -R -J" lists the image without a complaint, else its complaint.
QString isoinfoRockRidgeJolietProblem(const QString& image);

// Differences between two trees, empty when they hold the same entries with the same bytes.
QStringList differences(const Tree& expected, const Tree& actual);
// The same files by content and depth, and as many folders per depth, whatever the names.
QStringList shapeDifferences(const Tree& expected, const Tree& actual);

int depthOf(const QString& path);

} // namespace mkisofstest

#endif
