#ifndef QUIB_CONTRACTS_IMAGELINES_H
#define QUIB_CONTRACTS_IMAGELINES_H

// The image tools' lines (mkisofs, Bluvist) that the library reads: the image size on standard
// output, and on standard error the progress lines and the problems with a source path. The
// tools print them through the writers here and the library reads them through the readers.

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

namespace quib::contracts {

// ---- the image size (standard output) --------------------------------------------------------

// "isosize=1048576\n": the image's size in bytes, printed before the first byte of the image.
QByteArray imageSizeLine(quint64 bytes);

// The value of a line that holds "isosize=": the text after the marker, trimmed, as a decimal
// number (0 for a text that is not one); nothing for a line without the marker.
std::optional<qint64> readImageSizeLine(const QString& line);

// ---- progress (standard error) ---------------------------------------------------------------

// " 12.34% done, estimate finish Fri Dec 25 23:59:59 2026\n"; `finish` is the expected time of
// the end as text.
QByteArray imageProgressLine(double percent, const char* finish);

// Whether `line` is a progress line: one with "done, estimate", or a block-size line with
// "***bs***".
bool isImageProgressLine(const QString& line);

// ---- a source the tool cannot use (standard error) ------------------------------------------

enum class SourceProblemKind {
    Missing,     // "Non-existent or inaccessible: 'PATH' (DETAIL)"
    CannotOpen,  // "Cannot open 'PATH': DETAIL"
    CannotRead,  // "Cannot read 'PATH': DETAIL"
};

// The text of a problem, without the tool's name before it and without a line break. The path
// is quoted as it stands (an apostrophe in it included); an empty `detail` leaves out the
// detail and what introduces it.
QByteArray sourceProblemText(SourceProblemKind kind, const QByteArray& path,
                             const QByteArray& detail);
QString sourceProblemText(SourceProblemKind kind, const QString& path, const QString& detail);

struct SourceProblemLine {
    SourceProblemKind kind = SourceProblemKind::Missing;
    // The text between the first and the last single quote of the line (the quoted path, as
    // long as nothing after it holds a quote); empty without two quotes.
    QString path;
};

// The problem a line reports, wherever in the line its words stand ("Cannot read " before the
// others); nothing for every other line.
std::optional<SourceProblemLine> readSourceProblemLine(const QString& line);

} // namespace quib::contracts

#endif
