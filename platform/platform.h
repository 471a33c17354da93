#ifndef QUIB_PLATFORM_PLATFORM_H
#define QUIB_PLATFORM_PLATFORM_H

// The operating-system layer. Every function here is implemented once per platform
// (linux/, windows/); nothing else in the library calls the OS directly.

#include <quibburnercdr/quibglobal.h>

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QVector>

namespace quib::platform {

// Full path of the library file that holds this code (the shared object on Linux, the DLL on
// Windows), found from the address of one of its own objects. Null when the loader cannot tell.
QString libraryFilePath();

// The calling thread's last system error code (errno, GetLastError). Reading it changes nothing,
// so a caller can take it before doing anything that might overwrite it.
quint32 lastSystemError();

// Sets the calling thread's last system error code (used by tests and by code restoring it).
void setLastSystemError(quint32 code);

// Blocks the calling thread for at least `ms` milliseconds.
void sleepMs(unsigned long ms);

// Appends `data` to the file at `path` in one write and returns the file's size afterwards.
// A missing file is created readable and writable by the owner only. The open never blocks and
// never follows a symbolic link, and a file that is not a regular file owned by the current
// user is left untouched, so a file planted in a shared directory can neither redirect, read
// nor hold up the data. Returns -1 when nothing was written; `nameTaken` (when given) then
// tells whether something else holds the name (a link, a named pipe, a folder, another user's
// file), as opposed to a folder that cannot be written.
qint64 appendToPrivateFile(const QString& path, const QByteArray& data,
                                            bool* nameTaken = nullptr);

// A short text naming the current user in file names ("1000", the numeric user id on Linux;
// the user name on Windows), for names that must differ between the users of one folder.
QString userFileTag();

// Creates `path` as a new, empty file that is readable and writable by its owner only from its
// first moment (Linux: open with O_CREAT | O_EXCL | O_NOFOLLOW and mode 0600; Windows:
// CREATE_NEW in the user's own temporary folder). Fails when anything exists at `path`, a
// dangling link included, or the folder cannot be written. The file is closed again.
bool createPrivateFile(const QString& path);

// Opens `path` (links followed) read-only into `file` when it is a regular file. Nothing that
// could hold up the caller is opened: a named pipe, a device, a socket or a folder is refused
// before it is opened, and the open itself never blocks. True when `file` is open.
bool openRegularFileForReading(QFile& file, const QString& path);

// Opens the output file `path` (links followed) for reading and writing into `file`, with the
// extra flags of `mode` (Truncate, Unbuffered): an existing regular file or a new one, created
// with the usual permissions. A named pipe, a device, a socket or a folder is refused without
// blocking and left unchanged. Truncate empties a file with content; an empty file is left
// alone (truncating it would make ext4 flush the whole new content when the file is closed).
// `created` (when given) tells whether this open made the file. True when `file` is open.
bool openOutputFile(QFile& file, const QString& path, QIODevice::OpenMode mode,
                                     bool* created = nullptr);

// One optical drive of the machine.
struct OpticalDrive {
    // How the library names the drive: the letter on Windows ("D"); on Linux the device path
    // of a real drive ("/dev/sr0") or the name of a virtual drive.
    QString letter;
    // The product text the system gives without asking the drive: on Linux the sysfs vendor
    // and model of a real drive, vendor and product of a virtual one (each trimmed, joined by a
    // blank); empty when the system knows none (always on Windows, where the caller asks wmic).
    QString caption;
};

// The optical drives: the system's own in its order (Linux: /dev/sr0, /dev/sr1, ... by number;
// Windows: the CD-ROM drives among GetLogicalDriveStringsA), then the virtual drives of the
// description in the order of their bus addresses. Empty when there are none; a description
// that cannot be read adds no drives.
QVector<OpticalDrive> listOpticalDrives();

#if !defined(Q_OS_WIN)
// The real drives of listOpticalDrives() read from given folders ("/dev", "/sys/block"): every
// entry srN of `devDir`, by number, with the caption from `sysBlockDir`/srN/device/vendor and
// model. Separate so that tests can give folders of their own.
QVector<OpticalDrive> listSystemOpticalDrives(const QString& devDir,
                                                               const QString& sysBlockDir);
#endif

// A drive opened for SCSI pass-through. Opening the name of a virtual drive succeeds without
// touching any device, and INQUIRY on it answers the drive's vendor, product and revision from
// the description; every other command on it does nothing. Used by one thread; not copyable.
class ScsiDevice
{
public:
    // Values of SendCommand's `direction`.
    enum Direction { DataFromDevice = 0, DataToDevice = 1, NoData = 2 };

    ScsiDevice();
    ~ScsiDevice();  // closes
    ScsiDevice(const ScsiDevice&) = delete;
    ScsiDevice& operator=(const ScsiDevice&) = delete;

    // Opens `letter` (an OpticalDrive::letter) for reading and writing, sharing read and write
    // (Windows: CreateFileW on \\.\X:; Linux: the device path, which must be a block or
    // character device, opened non-blocking). Closes an open device first and fails when that
    // close fails. True when the device is open.
    bool OpenShared(const QString& letter);
    // The same for checking that the drive can be opened (Windows: CreateFileA, sharing read
    // only; Linux: opened for reading only).
    bool OpenReadShared(const QString& letter);
    // Closes an open device; true when it is closed afterwards.
    bool Close();
    bool IsOpen() const;
    // Time limit of the next command only, in seconds; -1 (the default) means 60 seconds.
    void SetTimeoutSeconds(int seconds);

    // Sends one command block of `cdbLength` bytes (at most 16) with a data buffer of `length`
    // bytes moving as `direction` says (Windows: IOCTL_SCSI_PASS_THROUGH_DIRECT; Linux: SG_IO).
    // Does nothing when the device is closed, `cdb` is null, `cdbLength` exceeds 16 or the
    // direction is unknown. Always returns true: the caller learns success only from the data
    // in `buffer`, so it zeroes the buffer first.
    bool SendCommand(const unsigned char* cdb, int cdbLength, void* buffer, quint32 length,
                     int direction);

private:
    bool open(const QString& letter, bool readWrite);
    // The system half: a real device.
    bool openSystem(const QString& letter, bool readWrite);
    bool closeSystem();
    void sendSystem(const unsigned char* cdb, int cdbLength, void* buffer, quint32 length,
                    int direction, int timeoutSeconds);

#if defined(Q_OS_WIN)
    void* handle;          // HANDLE of a real device; null when none is open
#else
    int handle;            // file descriptor of a real device; -1 when none is open
#endif
    int timeoutSeconds;    // -1: 60 seconds
    bool virtualOpen;      // a virtual drive is open
    QByteArray virtualInquiry;  // its 36-byte standard INQUIRY data
};

// True while the process `pid` runs; false once it has ended (a zombie counts as ended) or
// for an id of 0 or less. True when the system cannot tell (the process of another user that
// may not be asked): a caller deleting what the process left must not act on a guess.
bool processRuns(qint64 pid);

// Removes the file `path` when it is a regular file of the current user; never follows a
// symbolic link (a link is left alone, and so is its target). False when nothing was removed.
bool removeOwnFile(const QString& path);

#if defined(Q_OS_WIN)
// The Windows system directory (GetSystemDirectoryW), without a trailing separator; empty when
// it cannot be had. System programs are started from there by absolute path.
QString systemDirectory();
#endif

} // namespace quib::platform

#endif
