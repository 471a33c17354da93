#ifndef QUIB_DRIVE_CDROMDRIVES_H
#define QUIB_DRIVE_CDROMDRIVES_H

// The optical drives of the machine as the bus scan ties them to the burning tool's devices:
// each with its drive letter and the product text (caption) that a device line must begin with.

#include "platform/platform.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVector>

struct CdromDrive {
    QString letter;   // "D" on Windows; a device path or a virtual drive's name on Linux
    QString caption;  // the drive's product text; may be empty
    int used = 0;     // 1 once a bus-scan line has claimed the drive
};

// The product text of standard INQUIRY data: the 8-byte vendor identification (bytes 8 to 15)
// with the 16-byte product identification (bytes 16 to 31) after its first blank, or after an
// added blank when it has none, cut at 24 characters and at the first zero byte, trimmed.
// Missing bytes of a short buffer count as zero.
QString InquiryProductText(const QByteArray& inquiryData);

// Vendor and product of `drive` (a drive letter) read from the drive with INQUIRY; empty when
// the drive cannot be opened or does not answer.
QString GetDriveInquiryName(const QString& drive);

// The caption in the output of "wmic cdrom X: get caption": the last non-empty line after the
// line "Caption" (lines trimmed, "\r\n" and "\r" ending lines); empty when there is none.
QString CaptionFromWmicOutput(const QByteArray& output);

// The caption the system gives for `drive`: on Windows the answer of wmic (empty when it has
// none), elsewhere the platform's caption.
QString SystemDriveCaption(const quib::platform::OpticalDrive& drive);

// Every optical drive with its caption: the system's caption, or, when that is empty or the
// generic "CD-ROM Drive", the INQUIRY text if the drive gives one. All entries unclaimed.
QVector<CdromDrive> CollectCdromDriveList();

#endif
