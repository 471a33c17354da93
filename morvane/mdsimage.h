#ifndef QUIB_MORVANE_MDSIMAGE_H
#define QUIB_MORVANE_MDSIMAGE_H

#include "morvane/sectortrack.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace morvane {

// The first data track of an Alcohol MDS descriptor (version 1; little-endian), in session order:
// its start offset in the MDF data file, sector size (with 96 bytes of interleaved subchannel
// when flagged), length (the track's extra block for CDs; up to the end of the `mdfSize`-byte MDF
// for DVDs) and start sector (layout.firstLba).
// `mdfName` receives the data file name the descriptor gives ("*.mdf" means the descriptor's own
// base name), empty when it names none. Fails with the reason in `why`.
bool mdsDataTrack(const QByteArray& mds, qint64 mdfSize, TrackLayout& track, QString* mdfName, QString* why);

// True when `head` (the first bytes of a file) is an MDS descriptor.
bool isMdsDescriptor(const QByteArray& head);

} // namespace morvane

#endif
