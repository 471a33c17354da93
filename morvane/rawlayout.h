#ifndef QUIB_MORVANE_RAWLAYOUT_H
#define QUIB_MORVANE_RAWLAYOUT_H

#include "morvane/imagefile.h"
#include "morvane/sectortrack.h"

namespace morvane {

// True when the 12-byte CD sync pattern (00, ten FF, 00) starts at `offset`.
bool hasSyncAt(ImageFile& file, qint64 offset);

// Completes a data track whose fileOffset, sectorCount and sectorStride are known: checks that
// it lies inside the file and, for raw sectors (2352, 2368, 2448 bytes), that its first sectors
// carry the sync pattern and a data mode byte, which decides the payload offset (Mode 1: 16,
// Mode 2 Form 1: 24). 2048-byte sectors carry the user data alone, 2336-byte ones a Mode 2
// subheader first. False with the reason in `why` otherwise.
bool resolveDataTrack(ImageFile& file, TrackLayout& track, QString* why);

// The sector layout of an image without a description: raw sectors found by their sync pattern
// at the start (2352 or 2448 bytes), Mode 2 sectors of 2336 bytes found by the ISO 9660
// identifier of their sector 16, and otherwise plain 2048-byte sectors when `allowPlain` and the
// size is a multiple of 2048. The track runs to the end of the file; raw sectors start at the one
// whose header carries LBA 0, after up to 150 pregap sectors (raw with their addresses, or a
// zero-filled pregap). A file whose first raw sector carries an address after LBA 0 holds a track
// from inside the disc: track.firstLba is that address.
bool detectRawLayout(ImageFile& file, bool allowPlain, TrackLayout& track, QString* why);

// The logical block address in the header of the raw sector at `offset` (its BCD minute, second
// and frame less the 150-frame lead-in), or -1 when there is no readable, well-formed header.
qint64 rawSectorAddress(ImageFile& file, qint64 offset);

} // namespace morvane

#endif
