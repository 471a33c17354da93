#ifndef QUIB_TOOLS_MKISOFS_NAMES_H
#define QUIB_TOOLS_MKISOFS_NAMES_H

// Identifier rules of the three directory trees of an image. Every entry keeps a name in every
// tree: a name a tree cannot hold is shortened (or its characters replaced) to a name that is
// unique among its siblings, never left out.

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>

namespace quib::mkisofs {

// The identifiers given so far in one folder, and for each identifier that clashed the counter
// to try next, so that a folder of many clashing names costs a few tries per name, not one per
// earlier clash.
template <typename Id>
struct TakenNames {
    QSet<Id> ids;
    QHash<Id, int> nextCounter;
};

// ECMA-119 identifiers. Level 1: 8.3 names, folders 8 characters; levels 2 and 3: 31
// characters. Characters are A-Z, 0-9 and '_' (letters upper-cased, accents dropped, the rest
// becomes '_'). Files get the separator '.' and the version ";1", folders neither.
class IsoNamer
{
public:
    explicit IsoNamer(int level);
    // The identifier of `name` (the entry's real name) in a folder whose identifiers so far are
    // `taken`; the result is added to `taken`. A clash is solved by a decimal counter at the end
    // of the name part.
    // `isPlain`, when given, tells whether the result is plain(name, isDir).
    QByteArray assign(const QString& name, bool isDir, TakenNames<QByteArray>& taken,
                      bool* isPlain = nullptr) const;
    // The identifier of `name` when nothing clashes.
    QByteArray plain(const QString& name, bool isDir) const;
    // The same for a name of ASCII characters only, without decoding it.
    QByteArray plainAscii(const QByteArray& name, bool isDir) const;

private:
    struct Parts {
        QByteArray base;
        QByteArray extension;
        int baseMax;
    };
    template <typename Text>
    Parts parts(const Text& name, bool isDir) const;
    static QByteArray compose(const Parts& parts, bool isDir, int counter);

    int m_level;
};

// Joliet names: UCS-2 (UTF-16 big-endian) of at most `limit` (1..64) units, files with ";1"
// appended. Control characters and * / : ; ? \ become '_'. Names are unique among siblings
// without regard to case, as Windows compares them. A shortened or clashing name keeps its
// extension and ends its base in "~N"; a clashing name may use up to `clashLimit` units.
QByteArray assignJolietName(const QString& name, bool isDir, int limit, int clashLimit,
                            TakenNames<QString>& takenFolded);

// The Joliet identifier of `name` when nothing is shortened and nothing clashes.
QByteArray plainJolietName(const QString& name, bool isDir);

// UDF file identifiers in OSTA compressed Unicode: compression id 8 (one byte per character)
// when every character is below U+0100, else 16 (UTF-16 big-endian); at most 254 or 127
// characters. Unique among siblings (case-sensitive); `taken` holds the results so far.
QByteArray assignUdfName(const QString& name, TakenNames<QByteArray>& taken);

// The UDF identifier of `name` when nothing is shortened and nothing clashes.
QByteArray plainUdfName(const QString& name);

// Shortens `name` to at most `limit` UTF-16 units, keeping its extension (the part from the
// last '.', when short) and never splitting a surrogate pair; `counter` > 0 puts "~counter"
// before the extension. A limit too small for the counter gives the counter with as much of
// the name as fits.
QString shortenName(const QString& name, bool keepExtension, int limit, int counter);

// The units of the extension (its dot included) that shortenName keeps, 0 for none.
int keptExtensionUnits(const QString& name);

// An identifier split once for many comparisons; points into the identifier's bytes.
struct IsoSortKey {
    struct Span {
        const uchar* data = nullptr;
        int size = 0;
    };
    Span name;
    Span extension;
    Span version;
};
IsoSortKey isoSortKey(const QByteArray& id, bool wide);
// The ECMA-119 ordering of identifiers within a folder: name part, then extension, each padded
// with blanks, then version. Works on bytes (ECMA-119) and on UCS-2 pairs (Joliet, `wide`).
bool isoKeyLess(const IsoSortKey& a, const IsoSortKey& b, bool wide);

} // namespace quib::mkisofs

#endif
