#ifndef QUIB_MORVANE_DETECT_H
#define QUIB_MORVANE_DETECT_H

#include "morvane/userdata.h"

#include <memory>

namespace morvane {

// Recognises the image at `path` by its own structures and opens its user data:
//  1. a UDIF "koly" trailer (DMG): the whole decoded disk;
//  2. a Nero footer (NRG), 3. a DiscJuggler trailer (CDI), 4. an MDS or BlindWrite B5T/B6T
//     descriptor (the file itself or one beside it): the first data track they describe;
//  5. a CUE sheet beside the file (or one in its folder that names it), or a CloneCD CCD sheet
//     beside it: its first data track, in whichever of the sheet's data files it lies;
//  6. otherwise the raw sector layout of the file from the sector whose header carries LBA 0
//     (a file may begin with pregap sectors); plain 2048-byte sectors are accepted except for
//     PDI files, whose own header layout is not publicly described.
// A data track that does not start the disc is refused when its ISO 9660 volume addresses the
// whole disc (a later session's volume), since an image of the track alone cannot hold it.
// A file claimed by a structure that does not parse is refused, never read another way; so is a
// file named .nrg, .cdi or .dmg without its trailer.
// Returns null with the reason in `why`.
std::unique_ptr<UserData> openUserData(const QString& path, QString* why);

} // namespace morvane

#endif
