#ifndef QUIB_VDRIVE_VIRTUALDRIVES_H
#define QUIB_VDRIVE_VIRTUALDRIVES_H

// The virtual-drive description: an INI file with one group per drive, the group name being
// the drive letter. Shared by the burning tool (which changes drives) and the library's OS
// layer (which lists and identifies them). Every change happens under an exclusive lock of
// the description, and is written so that a reader never sees a half-written file.

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

#include <functional>

namespace quib::vdrive {

struct VirtualDrive {
    QString letter;           // the group name
    QString vendor;           // INQUIRY vendor, at most 8 characters
    QString product;          // INQUIRY product, at most 16 characters
    QString revision;         // INQUIRY revision, at most 4 characters
    int bus = 0;              // address "bus,target,lun"
    int target = 0;
    int lun = 0;
    QStringList writes;       // display names of the media the drive writes ("DVD+RW", ...)
    QVector<int> speedsKB;    // write speeds in kB/s, as listed
    bool trayOpen = false;    // tray=open|closed
    bool locked = false;      // locked=1 after -lock
    QString media;            // the disc in the tray ("" for none): a display name or CD-ROM,
                              // DVD-ROM, BD-ROM
    QString state;            // blank | appendable | complete | unformatted
    qint64 capacitySectors = 0; // writable size in 2048-byte sectors; 0: the medium's nominal size
    QString content;          // content file as written in the description
    QString contentPath;      // the same, absolute (relative to the description's folder)
    int rateKBps = 0;         // simulated write speed, 0: as fast as possible
    QString fault;            // "", "write-error@BYTES", "no-session", "crash@BYTES", "hang",
                              // "erase-error", "read-error@BYTES", "corrupt@BYTES"
    qint64 writtenSectors = 0; // sectors the last burn recorded (2048-byte data sectors or
                               // 2352-byte audio sectors); 0: none recorded
    QString cdText;           // the disc's CD-TEXT pack file as written in the description
    QString cdTextPath;       // the same, absolute

    // Values of the description that could not be used, one readable sentence each; the
    // field concerned keeps its default. Not written back.
    QStringList problems;

    bool hasDisc() const { return !trayOpen && !media.isEmpty(); }
};

// The description's path: $QUIB_VIRTUAL_DRIVES when set, else virtualdrives.ini in `appDir`.
QString descriptionPath(const QString& appDir);

// All drives of the description in file order; an empty list when the file is missing.
// `error` (optional) receives a message when the file exists but cannot be read.
QVector<VirtualDrive> loadDrives(const QString& path, QString* error = nullptr);

// Loads the drive `letter` under the description's exclusive lock, lets `change` modify it and,
// when `change` returns true, writes the modified keys back (other lines and comments stay).
// False with `error` set when the drive is unknown, the lock cannot be had within `lockTimeoutMs`,
// `change` refuses, or the file cannot be written.
bool updateDrive(const QString& path, const QString& letter,
                 const std::function<bool(VirtualDrive&, QString* error)>& change,
                 QString* error, int lockTimeoutMs = 10000);

// Nominal writable capacity in 2048-byte sectors of a blank disc of `media` (display name).
qint64 nominalCapacitySectors(const QString& media);

// The kinds of media, by how they are written.
enum class MediumKind {
    ReadOnly,         // CD-ROM, DVD-ROM, BD-ROM
    WriteOnce,        // CD-R, DVD-R, DVD+R, both DL kinds, BD-R
    SequentialErase,  // CD-RW, DVD-RW: written in sessions, erased with a blank
    Overwrite,        // DVD+RW, DVD-RAM, BD-RE: formatted once, then overwritten in place
};

enum class MediumFamily { CD, DVD, BD };

// One medium of the description's vocabulary.
struct MediumType {
    const char* name;        // display name: "DVD+R DL"
    int profile;             // MMC profile number a drive reports for a disc of this type
    MediumFamily family;
    MediumKind kind;
    qint64 nominalSectors;   // capacity of a blank disc (for read-only media: a full one)
};

// The medium of a display name, also accepting letter-case variants and "/DL" for " DL"
// ("dvd+r/dl"); null for an unknown name.
const MediumType* findMediumType(const QString& name);

// Every medium of the vocabulary, in the order of the description's documentation.
const QVector<MediumType>& mediumTypes();

bool isRewritable(const MediumType& medium);

// The drive's capacity in sectors: `capacitySectors`, or the nominal one of its medium when 0.
qint64 effectiveCapacitySectors(const VirtualDrive& drive);

// A parsed `fault` value.
struct Fault {
    // ReadError: the disc's sector holding byte `atByte` cannot be read. Corrupt: a burn
    // records the byte at `atByte` wrongly (its bits inverted), so one written sector differs
    // from the image.
    enum Kind { None, WriteError, NoSession, Crash, Hang, EraseError, ReadError, Corrupt };
    Kind kind = None;
    qint64 atByte = 0;  // for WriteError, Crash, ReadError, Corrupt: the byte offset it strikes
};

// The fault of a `fault` value; false (and `fault` None) for a value that is not one of
// "", "write-error@BYTES", "no-session", "crash@BYTES", "hang", "erase-error",
// "read-error@BYTES", "corrupt@BYTES".
bool parseFault(const QString& text, Fault* fault);

} // namespace quib::vdrive

#endif
