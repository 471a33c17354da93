#ifndef QUIBBURNERCDR_DISCTYPES_H
#define QUIBBURNERCDR_DISCTYPES_H

#include <quibburnercdr/quibglobal.h>

#include <QtCore/QString>

/// Disc-type codes: the MMC profile number of a medium.
enum DiscType : int {
    DT_NONE = 0,
    DT_CD_ROM = 8,
    DT_CD_R = 9,
    DT_CD_RW = 10,
    DT_DVD_ROM = 16,
    DT_DVD_R = 17,
    DT_DVD_RAM = 18,
    DT_DVD_RW_RO = 19,   ///< restricted overwrite
    DT_DVD_RW_SEQ = 20,  ///< sequential recording
    DT_DVD_R_DL = 21,
    DT_DVD_R_DL_JUMP = 22,
    DT_DVD_PLUS_RW = 26,
    DT_DVD_PLUS_R = 27,
    DT_DVD_PLUS_R_DL = 43,
    DT_BD_ROM = 64,
    DT_BD_R_SRM = 65,    ///< sequential recording
    DT_BD_R_RRM = 66,    ///< random recording
    DT_BD_RE = 67,
};

/// Media mask: one bit per writable disc type. DVD-RAM lies outside the DVD group 0x1FC.
enum MediaMask : int {
    MEDIA_CD_R = 0x1,
    MEDIA_CD_RW = 0x2,
    MEDIA_DVD_R = 0x4,
    MEDIA_DVD_RW_RO = 0x8,
    MEDIA_DVD_RW_SEQ = 0x10,
    MEDIA_DVD_PLUS_RW = 0x20,
    MEDIA_DVD_PLUS_R = 0x40,
    MEDIA_DVD_PLUS_R_DL = 0x80,
    MEDIA_DVD_R_DL = 0x100,  ///< codes 21 and 22
    MEDIA_BD_R_SRM = 0x200,
    MEDIA_BD_R_RRM = 0x400,
    MEDIA_BD_RE = 0x800,
    MEDIA_DVD_RAM = 0x1000,
};

/// The code of a media or profile name as the burning tool prints it ("DVD+R/DL", "BD-R
/// sequential recording", ...), ignoring letter case and surrounding blanks; 0 when unknown.
/// Never gives 22 or 66: both DVD-R DL and both BD-R modes map to their first code.
QUIB_EXPORT int DiscTypeFromName(const QString& name);

/// Display name of a code ("DVD+R DL"); empty for 0, "Unknown" for codes outside the table.
QUIB_EXPORT QString DiscTypeToName(int code);

/// True for the rewritable codes 10, 18, 19, 20, 26 and 67.
QUIB_EXPORT bool IsRewritableDiscType(int code);

/// The media-mask bit of a code, 0 for codes without one.
QUIB_EXPORT int DiscTypeToMediaMask(int code);

#endif
