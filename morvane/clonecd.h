#ifndef QUIB_MORVANE_CLONECD_H
#define QUIB_MORVANE_CLONECD_H

#include "morvane/sectortrack.h"

#include <QtCore/QByteArray>
#include <QtCore/QVector>

namespace morvane {

// One TOC entry of a CloneCD sheet.
struct CcdEntry {
    int session = 0;
    int point = 0;
    int control = 0;
    qint64 plba = 0;
};

// Parses the [Entry N] sections of a CloneCD CCD sheet (at most 1 MiB). Fails with the reason in
// `why` on a sheet without the [CloneCD] section, without entries, with malformed numbers or with
// scrambled data tracks.
bool parseCloneCdSheet(const QByteArray& text, QVector<CcdEntry>& entries, QString* why);

// The first data track (lowest track number whose control has the data bit) in the 2352-byte
// sector image: from its PLBA to the next track of its session or the session's lead-out (or the
// end of a file of `fileSize` bytes). The image holds the sessions one after the other, each
// later one from 150 sectors before its first track to its lead-out, so a track of a later
// session lies before its PLBA in the file; layout.firstLba is the PLBA. The payload offset is
// left for resolveDataTrack().
bool cloneCdDataTrack(const QVector<CcdEntry>& entries, qint64 fileSize, TrackLayout& track, QString* why);

} // namespace morvane

#endif
