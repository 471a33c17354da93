#ifndef QUIB_MORVANE_CUESHEET_H
#define QUIB_MORVANE_CUESHEET_H

#include "morvane/sectortrack.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVector>

namespace morvane {

struct CueTrack {
    int number = 0;
    QString mode;          // AUDIO, MODE1/2352, ...
    int sectorSize = 0;    // bytes per stored sector of the mode
    bool data = false;     // a data track (not AUDIO or CDG)
    qint64 firstFrame = -1;  // first index (00 or 01), in frames from the file start
    qint64 index1Frame = -1; // INDEX 01, in frames from the file start
};

struct CueFile {
    QString name; // as written in the sheet
    QString type; // BINARY, MOTOROLA, WAVE, ...
    QVector<CueTrack> tracks;
};

struct CueSheet {
    QVector<CueFile> files;
};

// Parses the text of a CUE sheet (at most 1 MiB). Unknown commands are skipped; a TRACK or INDEX
// out of place, an unknown track mode, a malformed time, indexes going backwards or a track
// without INDEX 01 make it fail with the reason in `why`.
bool parseCueSheet(const QByteArray& text, CueSheet& sheet, QString* why);

// The FILE entry for the data file named `fileName` (compared without directory and case), or
// the only FILE entry; -1 when there is none.
int cueFileIndex(const CueSheet& sheet, const QString& fileName);

// The first FILE entry (in sheet order) holding a data track; -1 for an audio-only sheet.
int cueFirstDataFile(const CueSheet& sheet);

// The frames (sectors) a data file of `fileSize` bytes holds for FILE entry `fileIndex`.
qint64 cueFileFrames(const CueSheet& sheet, int fileIndex, qint64 fileSize);

// The first data track of FILE entry `fileIndex`, stored in a data file of `fileSize` bytes. Its
// stored sectors run from INDEX 01 to the first index of the next track in the same file, or to
// the end of the file; layout.firstLba is its frame in the file. The payload offset is left for
// resolveDataTrack().
bool cueDataTrack(const CueSheet& sheet, int fileIndex, qint64 fileSize, TrackLayout& track, QString* why);

} // namespace morvane

#endif
