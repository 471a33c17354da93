#include "tools/mkisofs/names.h"

#include <QtCore/QVector>

#include <algorithm>

namespace quib::mkisofs {

namespace {

// A d-character: upper-case ASCII letters, digits and '_'; everything else becomes '_'.
char dCharacter(ushort u)
{
    if (u >= 'a' && u <= 'z')
        return char(u - 'a' + 'A');
    if ((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_')
        return char(u);
    return '_';
}

// Upper-case ASCII, accents dropped (NFD without its combining marks), everything else '_'.
QByteArray toDCharacters(const QString& text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QByteArray out;
    out.reserve(decomposed.size());
    for (int i = 0; i < decomposed.size(); ++i) {
        const QChar c = decomposed.at(i);
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        if (c.isLowSurrogate())
            continue; // the high surrogate already gave its '_'
        out.append(dCharacter(c.unicode()));
    }
    return out;
}

// toDCharacters of ASCII text.
QByteArray toDCharacters(const QByteArray& ascii)
{
    QByteArray out(ascii.size(), Qt::Uninitialized);
    for (int i = 0; i < ascii.size(); ++i)
        out[i] = dCharacter(uchar(ascii.at(i)));
    return out;
}

int lastDot(const QString& name)
{
    return name.lastIndexOf(QLatin1Char('.'));
}

int lastDot(const QByteArray& name)
{
    return name.lastIndexOf('.');
}

// The extension's start in `name` (the last '.'), or -1 when there is none worth keeping: no
// dot, a leading dot only, or an extension too long to be one.
int extensionStart(const QString& name, int maxExtension)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || name.size() - dot - 1 > maxExtension || dot == name.size() - 1)
        return -1;
    return dot;
}

// `text` cut to `units` UTF-16 units without splitting a surrogate pair.
QString cutUnits(const QString& text, int units)
{
    if (units <= 0)
        return QString();
    if (text.size() <= units)
        return text;
    int n = units;
    if (text.at(n - 1).isHighSurrogate())
        --n;
    return text.left(n);
}

// The first of `candidate(0)`, `candidate(1)`, ... whose key is not taken yet, added to
// `taken`; the counter goes on where the last clash on the same first candidate stopped.
template <typename Id, typename Candidate, typename Key>
Id takeUnique(TakenNames<Id>& taken, Candidate candidate, Key key)
{
    Id id = candidate(0);
    const Id first = key(id);
    if (taken.ids.contains(first)) {
        int counter = taken.nextCounter.value(first, 1);
        do {
            id = candidate(counter++);
        } while (taken.ids.contains(key(id)));
        taken.nextCounter.insert(first, counter);
    }
    taken.ids.insert(key(id));
    return id;
}

// Control characters and * / : ; ? \\ replaced; never empty.
QString jolietClean(const QString& name)
{
    QString clean = name;
    for (int i = 0; i < clean.size(); ++i) {
        const ushort u = clean.at(i).unicode();
        if (u < 0x20 || u == '*' || u == '/' || u == ':' || u == ';' || u == '?' || u == '\\')
            clean[i] = QLatin1Char('_');
    }
    if (clean.isEmpty())
        clean = QStringLiteral("_");
    return clean;
}

// UCS-2 big-endian, files with ";1".
QByteArray jolietBytes(const QString& chosen, bool isDir)
{
    const int units = int(chosen.size()) + (isDir ? 0 : 2);
    QByteArray id;
    id.resize(units * 2);
    for (int i = 0; i < chosen.size(); ++i) {
        const ushort u = chosen.at(i).unicode();
        id[2 * i] = char(u >> 8);
        id[2 * i + 1] = char(u & 0xff);
    }
    if (!isDir) {
        const int at = 2 * int(chosen.size());
        id[at] = '\0';
        id[at + 1] = ';';
        id[at + 2] = '\0';
        id[at + 3] = '1';
    }
    return id;
}

bool isNarrow(const QString& name)
{
    return std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x100; });
}

// OSTA compressed Unicode: compression id 8 or 16, then the characters.
QByteArray udfBytes(const QString& text, bool narrow)
{
    QByteArray id;
    id.reserve(1 + int(text.size()) * (narrow ? 1 : 2));
    id.append(char(narrow ? 8 : 16));
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (!narrow)
            id.append(char(u >> 8));
        id.append(char(u & 0xff));
    }
    return id;
}

} // namespace

IsoNamer::IsoNamer(int level)
    : m_level(level)
{
}

template <typename Text>
IsoNamer::Parts IsoNamer::parts(const Text& name, bool isDir) const
{
    Parts p;
    int extensionMax;
    if (isDir) {
        p.base = toDCharacters(name);
        p.baseMax = m_level == 1 ? 8 : 31;
        extensionMax = 0;
    } else {
        // A leading dot is part of the name (".profile" has no extension).
        const int dot = lastDot(name);
        if (dot > 0) {
            p.base = toDCharacters(name.left(dot));
            p.extension = toDCharacters(name.mid(dot + 1));
        } else {
            p.base = toDCharacters(name);
        }
        if (m_level == 1) {
            p.baseMax = 8;
            extensionMax = 3;
        } else {
            // 30 characters for name and extension together; the name keeps up to 8.
            extensionMax = std::min<int>(p.extension.size(),
                                         30 - std::min<int>(std::max<int>(p.base.size(), 1), 8));
            p.baseMax = 30 - extensionMax;
        }
    }
    if (p.base.isEmpty() && p.extension.isEmpty())
        p.base = "_";
    p.extension.truncate(extensionMax);
    return p;
}

QByteArray IsoNamer::compose(const Parts& p, bool isDir, int counter)
{
    const QByteArray digits = counter > 0 ? QByteArray::number(counter) : QByteArray();
    const int baseBytes = std::min<int>(p.base.size(), std::max(0, p.baseMax - int(digits.size())));
    QByteArray id;
    id.reserve(baseBytes + int(digits.size()) + (isDir ? 0 : 3 + int(p.extension.size())));
    id.append(p.base.constData(), baseBytes);
    id.append(digits);
    if (!isDir) {
        id.append('.');
        id.append(p.extension);
        id.append(";1", 2);
    }
    return id;
}

QByteArray IsoNamer::assign(const QString& name, bool isDir, TakenNames<QByteArray>& taken,
                            bool* isPlain) const
{
    const Parts p = parts(name, isDir);
    bool clashed = false;
    QByteArray id = takeUnique(
        taken,
        [&](int counter) {
            clashed = clashed || counter > 0;
            return compose(p, isDir, counter);
        },
        [](const QByteArray& id) { return id; });
    if (isPlain)
        *isPlain = !clashed;
    return id;
}

QByteArray IsoNamer::plain(const QString& name, bool isDir) const
{
    return compose(parts(name, isDir), isDir, 0);
}

QByteArray IsoNamer::plainAscii(const QByteArray& name, bool isDir) const
{
    return compose(parts(name, isDir), isDir, 0);
}

int keptExtensionUnits(const QString& name)
{
    const int dot = extensionStart(name, 16);
    return dot >= 0 ? int(name.size()) - dot : 0;
}

QString shortenName(const QString& name, bool keepExtension, int limit, int counter)
{
    const QString suffix = counter > 0 ? QStringLiteral("~%1").arg(counter) : QString();
    if (suffix.isEmpty() && name.size() <= limit)
        return name;
    const int dot = keepExtension ? extensionStart(name, 16) : -1;
    QString base = dot >= 0 ? name.left(dot) : name;
    QString extension = dot >= 0 ? name.mid(dot) : QString();
    if (extension.size() + suffix.size() + 1 > limit)
        extension.clear();
    const int room = std::max(limit - int(extension.size()) - int(suffix.size()), 1);
    return cutUnits(base, room) + suffix + extension;
}

QByteArray assignJolietName(const QString& name, bool isDir, int limit, int clashLimit,
                            TakenNames<QString>& takenFolded)
{
    const QString clean = jolietClean(name);
    QString chosen = takeUnique(
        takenFolded,
        [&](int counter) { return shortenName(clean, !isDir, counter == 0 ? limit : std::max(limit, clashLimit), counter); },
        [](const QString& text) { return text.toCaseFolded(); });

    return jolietBytes(chosen, isDir);
}

QByteArray plainJolietName(const QString& name, bool isDir)
{
    return jolietBytes(jolietClean(name), isDir);
}

QByteArray assignUdfName(const QString& name, TakenNames<QByteArray>& taken)
{
    const bool narrow = isNarrow(name);
    const int limit = narrow ? 254 : 127;
    return takeUnique(
        taken, [&](int counter) { return udfBytes(shortenName(name, true, limit, counter), narrow); },
        [](const QByteArray& id) { return id; });
}

QByteArray plainUdfName(const QString& name)
{
    const bool narrow = isNarrow(name);
    return udfBytes(shortenName(name, true, narrow ? 254 : 127, 0), narrow);
}

namespace {

using Span = IsoSortKey::Span;

// Splits an identifier into name, extension and version, in units of 1 or 2 bytes.
void splitIsoId(const QByteArray& id, bool wide, Span* name, Span* extension, Span* version)
{
    const int unit = wide ? 2 : 1;
    const auto* p = reinterpret_cast<const uchar*>(id.constData());
    const int size = int(id.size());
    auto at = [&](int i) { return wide ? ushort((p[i] << 8) | p[i + 1]) : ushort(p[i]); };
    int dot = -1;
    int semicolon = -1;
    for (int i = 0; i + unit <= size; i += unit) {
        const ushort u = at(i);
        if (u == '.' && dot < 0 && semicolon < 0)
            dot = i;
        else if (u == ';' && semicolon < 0)
            semicolon = i;
    }
    const int nameEnd = dot >= 0 ? dot : (semicolon >= 0 ? semicolon : size);
    *name = {p, nameEnd};
    *extension = Span();
    *version = Span();
    if (dot >= 0) {
        const int extensionEnd = semicolon >= 0 ? semicolon : size;
        *extension = {p + dot + unit, extensionEnd - dot - unit};
    }
    if (semicolon >= 0)
        *version = {p + semicolon + unit, size - semicolon - unit};
}

// Compares with the shorter one padded with blanks; <0, 0, >0.
int comparePadded(Span a, Span b, bool wide)
{
    static const uchar kNarrowBlank[1] = {' '};
    static const uchar kWideBlank[2] = {0, ' '};
    const uchar* blank = wide ? kWideBlank : kNarrowBlank;
    const int unit = wide ? 2 : 1;
    const int length = std::max(a.size, b.size);
    for (int i = 0; i < length; i += unit) {
        for (int k = 0; k < unit; ++k) {
            const uchar x = i + k < a.size ? a.data[i + k] : blank[k];
            const uchar y = i + k < b.size ? b.data[i + k] : blank[k];
            if (x != y)
                return x < y ? -1 : 1;
        }
    }
    return 0;
}

} // namespace

IsoSortKey isoSortKey(const QByteArray& id, bool wide)
{
    IsoSortKey key;
    splitIsoId(id, wide, &key.name, &key.extension, &key.version);
    return key;
}

bool isoKeyLess(const IsoSortKey& a, const IsoSortKey& b, bool wide)
{
    if (int c = comparePadded(a.name, b.name, wide))
        return c < 0;
    if (int c = comparePadded(a.extension, b.extension, wide))
        return c < 0;
    // Versions are equal (";1") or absent; compare them as text for a total order.
    return std::lexicographical_compare(a.version.data, a.version.data + a.version.size, b.version.data,
                                        b.version.data + b.version.size);
}

} // namespace quib::mkisofs
