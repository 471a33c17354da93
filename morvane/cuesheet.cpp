#include "morvane/cuesheet.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

namespace morvane {

namespace {

const int MaxCueBytes = 1024 * 1024;
const int MaxTracks = 99;

struct ModeInfo {
    const char* name;
    int sectorSize;
    bool data;
};

const ModeInfo Modes[] = {
    {"AUDIO", 2352, false},      {"CDG", 2448, false},         {"MODE1/2048", 2048, true},
    {"MODE1/2352", 2352, true},  {"MODE2/2048", 2048, true},   {"MODE2/2336", 2336, true},
    {"MODE2/2352", 2352, true},  {"CDI/2336", 2336, true},     {"CDI/2352", 2352, true},
};

// mm:ss:ff as frames (75 per second); -1 when malformed.
qint64 parseTime(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 3)
        return -1;
    bool ok[3];
    const int minutes = parts[0].toInt(&ok[0]);
    const int seconds = parts[1].toInt(&ok[1]);
    const int frames = parts[2].toInt(&ok[2]);
    if (!ok[0] || !ok[1] || !ok[2] || minutes < 0 || minutes > 9999 || seconds < 0 || seconds > 59
        || frames < 0 || frames > 74)
        return -1;
    return (qint64(minutes) * 60 + seconds) * 75 + frames;
}

QString baseFileName(const QString& name)
{
    const int cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return name.mid(cut + 1);
}

} // namespace

bool parseCueSheet(const QByteArray& raw, CueSheet& sheet, QString* why)
{
    sheet = CueSheet();
    if (raw.size() > MaxCueBytes) {
        *why = QStringLiteral("CUE sheet larger than %1 bytes").arg(MaxCueBytes);
        return false;
    }
    QString text = QString::fromUtf8(raw);
    if (text.contains(QChar(QChar::ReplacementCharacter)))
        text = QString::fromLatin1(raw);
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
    int trackCount = 0;
    int lineNumber = 0;
    for (QString line : lines) {
        ++lineNumber;
        line = line.trimmed();
        if (line.startsWith(QChar(0xFEFF)))
            line = line.mid(1).trimmed();
        if (line.isEmpty())
            continue;
        const int space = line.indexOf(QRegularExpression(QStringLiteral("\\s")));
        const QString keyword = (space < 0 ? line : line.left(space)).toUpper();
        const QString rest = space < 0 ? QString() : line.mid(space + 1).trimmed();
        const QString where = QStringLiteral("CUE line %1: ").arg(lineNumber);

        if (keyword == QLatin1String("FILE")) {
            CueFile file;
            if (rest.startsWith(QLatin1Char('"'))) {
                const int close = rest.indexOf(QLatin1Char('"'), 1);
                if (close < 0) {
                    *why = where + QStringLiteral("unterminated file name");
                    return false;
                }
                file.name = rest.mid(1, close - 1);
                file.type = rest.mid(close + 1).trimmed().toUpper();
            } else {
                const int last = rest.lastIndexOf(QLatin1Char(' '));
                file.name = last < 0 ? rest : rest.left(last).trimmed();
                file.type = last < 0 ? QString() : rest.mid(last + 1).toUpper();
            }
            if (file.name.isEmpty()) {
                *why = where + QStringLiteral("FILE without a name");
                return false;
            }
            sheet.files.append(file);
        } else if (keyword == QLatin1String("TRACK")) {
            if (sheet.files.isEmpty()) {
                *why = where + QStringLiteral("TRACK before any FILE");
                return false;
            }
            const QStringList fields = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            bool ok = false;
            const int number = fields.isEmpty() ? 0 : fields[0].toInt(&ok);
            if (fields.size() != 2 || !ok || number < 1 || number > 99) {
                *why = where + QStringLiteral("malformed TRACK");
                return false;
            }
            if (++trackCount > MaxTracks) {
                *why = where + QStringLiteral("more than %1 tracks").arg(MaxTracks);
                return false;
            }
            CueTrack track;
            track.number = number;
            track.mode = fields[1].toUpper();
            for (const ModeInfo& mode : Modes) {
                if (track.mode == QLatin1String(mode.name)) {
                    track.sectorSize = mode.sectorSize;
                    track.data = mode.data;
                }
            }
            if (track.sectorSize == 0) {
                *why = where + QStringLiteral("unsupported track mode %1").arg(fields[1]);
                return false;
            }
            sheet.files.last().tracks.append(track);
        } else if (keyword == QLatin1String("INDEX")) {
            if (sheet.files.isEmpty() || sheet.files.last().tracks.isEmpty()) {
                *why = where + QStringLiteral("INDEX before any TRACK");
                return false;
            }
            const QStringList fields = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            bool ok = false;
            const int number = fields.isEmpty() ? -1 : fields[0].toInt(&ok);
            const qint64 frame = fields.size() == 2 ? parseTime(fields[1]) : -1;
            if (!ok || number < 0 || number > 99 || frame < 0) {
                *why = where + QStringLiteral("malformed INDEX");
                return false;
            }
            CueFile& file = sheet.files.last();
            CueTrack& track = file.tracks.last();
            // Indexes of one file never go backwards, across its tracks too.
            qint64 previous = -1;
            for (const CueTrack& t : file.tracks) {
                previous = qMax(previous, qMax(t.firstFrame, t.index1Frame));
            }
            if (frame < previous) {
                *why = where + QStringLiteral("INDEX goes backwards");
                return false;
            }
            if (track.firstFrame < 0)
                track.firstFrame = frame;
            if (number == 1)
                track.index1Frame = frame;
        }
    }
    if (sheet.files.isEmpty()) {
        *why = QStringLiteral("CUE sheet without FILE");
        return false;
    }
    for (const CueFile& file : sheet.files) {
        for (const CueTrack& track : file.tracks) {
            if (track.index1Frame < 0) {
                *why = QStringLiteral("CUE track %1 has no INDEX 01").arg(track.number);
                return false;
            }
        }
    }
    return true;
}

int cueFileIndex(const CueSheet& sheet, const QString& fileName)
{
    int found = -1;
    for (int i = 0; i < sheet.files.size(); ++i) {
        if (baseFileName(sheet.files[i].name).compare(fileName, Qt::CaseInsensitive) == 0)
            found = i;
    }
    if (found < 0 && sheet.files.size() == 1)
        found = 0;
    return found;
}

int cueFirstDataFile(const CueSheet& sheet)
{
    for (int i = 0; i < sheet.files.size(); ++i) {
        for (const CueTrack& track : sheet.files[i].tracks) {
            if (track.data)
                return i;
        }
    }
    return -1;
}

namespace {

// Byte position of each track's first index in its file: the sectors before it have the
// previous track's size (the sectors before the first track, the first track's size).
QVector<qint64> trackStarts(const CueFile& file)
{
    QVector<qint64> starts;
    qint64 position = 0;
    for (int i = 0; i < file.tracks.size(); ++i) {
        const CueTrack& track = file.tracks[i];
        if (i == 0)
            position = track.firstFrame * track.sectorSize;
        else
            position += (track.firstFrame - file.tracks[i - 1].firstFrame) * file.tracks[i - 1].sectorSize;
        starts.append(position);
    }
    return starts;
}

} // namespace

qint64 cueFileFrames(const CueSheet& sheet, int fileIndex, qint64 fileSize)
{
    const CueFile& file = sheet.files[fileIndex];
    if (file.tracks.isEmpty())
        return 0;
    const CueTrack& last = file.tracks.last();
    const qint64 lastStart = trackStarts(file).last();
    return last.firstFrame + qMax<qint64>(0, fileSize - lastStart) / last.sectorSize;
}

bool cueDataTrack(const CueSheet& sheet, int fileIndex, qint64 fileSize, TrackLayout& layout, QString* why)
{
    const CueFile* file = &sheet.files[fileIndex];
    const QString fileName = baseFileName(file->name);
    if (file->type != QLatin1String("BINARY")) {
        *why = QStringLiteral("the CUE sheet names %1 as %2, not BINARY").arg(fileName, file->type);
        return false;
    }
    const QVector<qint64> starts = trackStarts(*file);
    for (int i = 0; i < file->tracks.size(); ++i) {
        const CueTrack& track = file->tracks[i];
        if (!track.data)
            continue;
        const qint64 begin = starts[i] + (track.index1Frame - track.firstFrame) * track.sectorSize;
        const qint64 end = i + 1 < file->tracks.size() ? starts[i + 1] : fileSize;
        if (begin > fileSize || end > fileSize) {
            *why = QStringLiteral("CUE track %1 lies past the end of %2 (%3 bytes)").arg(track.number).arg(fileName).arg(fileSize);
            return false;
        }
        layout = TrackLayout();
        layout.fileOffset = begin;
        layout.sectorStride = track.sectorSize;
        layout.sectorCount = (end - begin) / track.sectorSize;
        layout.firstLba = track.index1Frame;
        return true;
    }
    *why = QStringLiteral("the CUE sheet has no data track in %1 (audio only)").arg(fileName);
    return false;
}

} // namespace morvane
