#include "morvane/clonecd.h"

#include <QtCore/QMap>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

namespace morvane {

namespace {

const int MaxSheetBytes = 1024 * 1024;
const int MaxEntries = 1000;
const int RawSector = 2352;
// Sectors stored before the first track of a later session.
const qint64 SessionPregap = 150;

bool parseNumber(const QString& text, qint64* value)
{
    bool ok = false;
    const QString t = text.trimmed();
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        *value = t.mid(2).toLongLong(&ok, 16);
    else
        *value = t.toLongLong(&ok, 10);
    return ok && *value > -1000000000LL && *value < 1000000000LL;
}

} // namespace

bool parseCloneCdSheet(const QByteArray& raw, QVector<CcdEntry>& entries, QString* why)
{
    entries.clear();
    if (raw.size() > MaxSheetBytes) {
        *why = QStringLiteral("CCD sheet larger than %1 bytes").arg(MaxSheetBytes);
        return false;
    }
    const QStringList lines = QString::fromLatin1(raw).split(QRegularExpression(QStringLiteral("[\r\n]")),
                                                             Qt::SkipEmptyParts);
    QString section;
    bool sawCloneCd = false;
    QMap<QString, QString> values;
    auto finishSection = [&]() -> bool {
        if (!section.startsWith(QLatin1String("entry ")))
            return true;
        static const char* const keys[] = {"session", "point", "control", "plba"};
        qint64 numbers[4];
        for (int i = 0; i < 4; ++i) {
            const auto it = values.constFind(QLatin1String(keys[i]));
            if (it == values.constEnd() || !parseNumber(it.value(), &numbers[i])) {
                *why = QStringLiteral("CCD [%1] has no valid %2").arg(section, QLatin1String(keys[i]));
                return false;
            }
        }
        if (entries.size() >= MaxEntries) {
            *why = QStringLiteral("more than %1 CCD entries").arg(MaxEntries);
            return false;
        }
        CcdEntry entry;
        entry.session = int(numbers[0]);
        entry.point = int(numbers[1]);
        entry.control = int(numbers[2]);
        entry.plba = numbers[3];
        entries.append(entry);
        return true;
    };
    for (const QString& rawLine : lines) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            if (!finishSection())
                return false;
            section = line.mid(1, line.size() - 2).trimmed().toLower();
            values.clear();
            if (section == QLatin1String("clonecd"))
                sawCloneCd = true;
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed().toLower();
        const QString value = line.mid(equals + 1).trimmed();
        if (section == QLatin1String("disc") && key == QLatin1String("datatracksscrambled") && value != QLatin1String("0")) {
            *why = QStringLiteral("the CCD sheet declares scrambled data tracks");
            return false;
        }
        values.insert(key, value);
    }
    if (!finishSection())
        return false;
    if (!sawCloneCd) {
        *why = QStringLiteral("not a CloneCD sheet (no [CloneCD] section)");
        return false;
    }
    if (entries.isEmpty()) {
        *why = QStringLiteral("the CCD sheet has no TOC entries");
        return false;
    }
    return true;
}

bool cloneCdDataTrack(const QVector<CcdEntry>& entries, qint64 fileSize, TrackLayout& track, QString* why)
{
    const CcdEntry* data = nullptr;
    for (const CcdEntry& e : entries) {
        if (e.point >= 1 && e.point <= 99 && (e.control & 0x04) && (!data || e.point < data->point))
            data = &e;
    }
    if (!data) {
        bool anyTrack = false;
        for (const CcdEntry& e : entries)
            anyTrack = anyTrack || (e.point >= 1 && e.point <= 99);
        *why = anyTrack ? QStringLiteral("the CCD sheet has no data track (audio only)")
                        : QStringLiteral("the CCD sheet has no track entries");
        return false;
    }
    if (data->plba < 0) {
        *why = QStringLiteral("CCD data track %1 starts at the negative address %2").arg(data->point).arg(data->plba);
        return false;
    }
    const qint64 fileSectors = fileSize / RawSector;
    // The track ends where the next track or the session's lead-out starts; without either, at
    // the end of the file.
    qint64 end = -1;
    for (const CcdEntry& e : entries) {
        const bool boundary = (e.point >= 1 && e.point <= 99) || e.point == 0xA2;
        if (boundary && e.session == data->session && e.plba > data->plba)
            end = end < 0 ? e.plba : qMin(end, e.plba);
    }
    // The image holds the sessions one after the other: from each later session's first track
    // (with its 150-sector pregap) to its lead-out, without the lead-out and lead-in between.
    qint64 unstored = 0;
    for (int session = 1; session < data->session; ++session) {
        qint64 leadOut = -1;
        qint64 nextFirst = -1;
        for (const CcdEntry& e : entries) {
            if (e.session == session && e.point == 0xA2)
                leadOut = e.plba;
            if (e.session == session + 1 && e.point >= 1 && e.point <= 99)
                nextFirst = nextFirst < 0 ? e.plba : qMin(nextFirst, e.plba);
        }
        if (leadOut < 0 || nextFirst < 0) {
            *why = QStringLiteral("CCD session %1 has no lead-out or session %2 no track before data track %3; the "
                                  "session layout is not supported")
                       .arg(session)
                       .arg(session + 1)
                       .arg(data->point);
            return false;
        }
        if (nextFirst - SessionPregap < leadOut) {
            *why = QStringLiteral("CCD session %1 starts before the lead-out of session %2").arg(session + 1).arg(session);
            return false;
        }
        unstored += nextFirst - SessionPregap - leadOut;
    }
    const qint64 firstSector = data->plba - unstored;
    if (firstSector < 0) {
        *why = QStringLiteral("the CCD sessions before data track %1 overlap (a lead-out before its own tracks)").arg(data->point);
        return false;
    }
    if (firstSector >= fileSectors) {
        *why = QStringLiteral("CCD data track %1 at address %2 lies past the end of the image (%3 bytes)")
                   .arg(data->point)
                   .arg(data->plba)
                   .arg(fileSize);
        return false;
    }
    if (end >= 0 && end - unstored > fileSectors) {
        *why = QStringLiteral("CCD data track %1 ends at address %2 but the image holds only %3 sectors (%4 bytes); "
                              "the image is cut short")
                   .arg(data->point)
                   .arg(end)
                   .arg(fileSectors)
                   .arg(fileSize);
        return false;
    }
    track = TrackLayout();
    track.fileOffset = firstSector * RawSector;
    track.sectorStride = RawSector;
    track.sectorCount = (end < 0 ? fileSectors : end - unstored) - firstSector;
    track.firstLba = data->plba;
    return true;
}

} // namespace morvane
