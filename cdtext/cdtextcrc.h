#ifndef QUIB_CDTEXT_CDTEXTCRC_H
#define QUIB_CDTEXT_CDTEXTCRC_H

#include <quibburnercdr/quibglobal.h>

#include <QtCore/QVector>

// Bytes of a CD-TEXT pack before its CRC, and with it.
constexpr int kCdTextPackBodyBytes = 16;
constexpr int kCdTextPackBytes = 18;

// Appends the CRC of a 16-byte CD-TEXT pack: CRC-16 with the polynomial 0x1021, initial value
// 0, no reflection, over the 16 bytes, inverted and stored high byte first. A pack of any other
// length is left unchanged, a trace point is written and the result is false.
bool add_crc(QVector<unsigned char>& pack);

#endif
