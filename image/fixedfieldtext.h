#ifndef QUIB_IMAGE_FIXEDFIELDTEXT_H
#define QUIB_IMAGE_FIXEDFIELDTEXT_H

#include <quibburnercdr/quibglobal.h>

#include <QtCore/QMap>
#include <QtCore/QString>

// The text of a fixed-length, blank-padded field of an ISO 9660 volume descriptor: the
// `length` bytes at `bytes` with the trailing run of blanks and 0x01 bytes dropped, read as
// 8-bit text up to the first zero byte. The trailing run ends at the first byte that is
// neither, a zero byte included. Never null; empty for a null pointer or a length of 0 or
// less.
QString FixedFieldText(const char* bytes, int length);

// The facts of the 2048-byte primary volume descriptor `sector` of an image of `imageSize`
// bytes: inserts "isosize", "id" and "system_id" into `facts` and returns the volume
// identifier.
QString VolumeDescriptorFacts(const char* sector, qint64 imageSize,
                              QMap<QString, QString>* facts);

#endif
