#ifndef QUIB_TESTS_BLUVIST_UDFCHECK_H
#define QUIB_TESTS_BLUVIST_UDFCHECK_H

// Independent readers of UDF images: libudfread (the reader of Blu-ray players on Linux),
// udfinfo and udfclient (other programs), and a walk of the on-disc structures written here
// from ECMA-167 and UDF 2.50 without any code of the tool: tags, checksums, CRCs, tag
// locations, both volume descriptor sequences, the integrity descriptor, the metadata file
// and its mirror, every file entry and file identifier, every allocation descriptor.

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace bluvisttest {

// Relative path ("BDMV/index.bdmv") -> size in bytes, -1 for a folder, kLinkEntry for a
// symbolic link.
using TreeListing = QMap<QString, qint64>;
constexpr qint64 kLinkEntry = -4;

// What the tool should put into the image of `folder`: every folder, regular file and
// symbolic link below it, nothing else. With `followLinks` a link stands for its target: a
// link to a folder that contains it, a dangling link and a loop of links are left out.
TreeListing listSourceTree(const QString& folder, bool followLinks = false);

struct UdfreadResult {
    bool opened = false;
    QString volumeId;
    TreeListing listing;
    QStringList mismatches; // files whose bytes differ from the file of the same path
};

// Walks the whole image with libudfread and compares every file's bytes with the file of the
// same relative path under `sourceFolder`. libudfread reads a symbolic link as a file of its
// path components: unless `followLinks`, an entry whose source is a link is listed as
// kLinkEntry, and a mismatch when its components do not spell the link's target.
UdfreadResult readWithUdfread(const QString& image, const QString& sourceFolder,
                              bool followLinks = false);

struct UdfinfoResult {
    bool finished = false;
    int exitCode = -1;
    QByteArray err;
    QMap<QString, QString> values; // its key=value lines
};

// Runs udfinfo (Debian udftools) on the image in a UTF-8 locale.
UdfinfoResult runUdfinfo(const QString& image);

// Extracts the whole image with udfclient into `target`; false when udfclient is not
// installed (`installed` false) or the extraction failed.
bool extractWithUdfclient(const QString& image, const QString& target, bool* installed);

struct SevenZipResult {
    bool installed = false; // 7zz (Debian 7zip) or 7z found
    bool finished = false;
    int exitCode = -1;
    QByteArray out;         // standard output and standard error together
    TreeListing listing;    // for "l -slt": path -> size, -1 for folders
};

// Runs 7-Zip with `arguments` (for example {"t", image}) in the C locale.
SevenZipResult runSevenZip(const QStringList& arguments);

// The lines of a 7-Zip run that report a fault: errors, warnings, "Headers Error", data after
// the end of the archive, an archive it cannot open. Empty for a clean run.
QStringList sevenZipComplaints(const SevenZipResult& run);

struct StructureReport {
    QStringList problems;
    QString primaryVolumeId;  // PVD volume identifier
    QString logicalVolumeId;  // LVD logical volume identifier
    QString fileSetId;        // FSD file set identifier
    quint32 files = 0;        // found by walking the tree
    quint32 folders = 0;      // the root included
    QMap<QString, int> extentsPerFile; // allocation descriptors of each file (not links)
    quint32 largestExtent = 0;         // bytes
    QMap<QString, QString> linkTargets; // each symbolic link's target, from its components
};

// Walks every structure of the image; each departure from ECMA-167 / UDF 2.50 as this
// writer's layout uses it is one line in `problems`.
StructureReport checkStructure(const QString& image);

} // namespace bluvisttest

#endif
