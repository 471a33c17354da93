#ifndef QUIB_TOOLS_CDRECORD_BACKEND_H
#define QUIB_TOOLS_CDRECORD_BACKEND_H

// A family of drives the tool can reach: virtual drives of the description, or real drives
// and pseudo-drives through libburn. Each operation opens the drive, does its work and lets
// it go again; failures come back as false with a message for standard error.

#include "tools/cdrecord/burnreports.h"
#include "tools/cdrecord/drivehold.h"
#include "tools/cdrecord/options.h"
#include "tools/cdrecord/reports.h"

#include <QtCore/QString>
#include <QtCore/QVector>

#include <functional>
#include <memory>
#include <optional>

namespace quib::cdrecord {

class SharedImage;

struct ScannedDevice {
    BusDevice device;
    bool hangs = false;  // a virtual drive with fault=hang: the scan stops there forever
    bool busy = false;   // another run of the tool holds the drive (see DriveHold)
};

// Bytes a fast erase goes over: a virtual drive spends this much of its rate on it, a
// libburn overwrite medium gets this much zeroed from its start.
constexpr qint64 kFastBlankBytes = 16 * 1024 * 1024;

// Percent done of a running erase, 0 to 100.
using ProgressFunction = std::function<void(int percent)>;

// One track of a burn: `bytes` bytes of the file `path`, from `offset` on, or, with `image`,
// the `bytes` bytes of that shared image as they come (`path` is then its name, no file).
struct BurnTrack {
    QString path;
    qint64 offset = 0;  // a WAV file's first sample byte; 0 for an image
    qint64 bytes = 0;   // more than 0
    std::shared_ptr<SharedImage> image;  // read in order, once; a read failure is a write error
};

// A burn whose input was checked: the files exist and hold what the tracks say, or the shared
// image is open and has announced its size.
struct BurnPlan {
    bool audio = false;         // CD-DA tracks (2352-byte sectors), else one data track
    QVector<BurnTrack> tracks;  // in disc order; at least one
    QByteArray cdText;          // a checked CD-TEXT pack file with its header; empty: none
    int speed = 0;              // speed=N (a factor of the family's 1x), 0: the drive's choice
    bool format = false;        // a new DVD+RW or BD-RE may be formatted first
    bool dao = false;
    bool burnFree = false;

    int sectorBytes() const { return audio ? 2352 : 2048; }
    // Bytes track `index` puts on the disc: an audio track padded with zeros to a whole
    // sector, a data track as it is (a drive pads its last sector, a content file does not).
    qint64 trackDiscBytes(int index) const;
    qint64 totalBytes() const;
    // Disc sectors of the first `bytes` of the burn; all of it by default.
    qint64 sectors(qint64 bytes = -1) const;
};

// What a burn sees of the tool: where progress goes, whether the user stopped it. The
// backend calls it from the thread that called burn().
class BurnMonitor
{
public:
    virtual ~BurnMonitor() = default;
    virtual void trackStarted(int number) = 0;  // 1 for the first track
    virtual void written(qint64 bytes) = 0;     // running total over all tracks, never falling
    virtual void waiting() = 0;  // the input keeps the burn waiting: show the progress so far
    virtual void fixating() = 0;                // all data is written; the disc is closed now
    virtual bool stopRequested() = 0;
    virtual void note(const QString& text) = 0;  // a line for the human on standard error
};

enum class BurnOutcome { Done, Failed, Stopped };

struct BurnResult {
    BurnOutcome outcome = BurnOutcome::Failed;
    // The marker of a failure; none for a failure of the tool itself (no such device, an
    // unreadable description), which only standard error explains.
    std::optional<BurnFailure> failure;
    QString message;  // why, for standard error
    qint64 bytesWritten = 0;

    static BurnResult done(qint64 bytes) { return {BurnOutcome::Done, {}, QString(), bytes}; }
    static BurnResult failed(BurnFailure failure, const QString& message, qint64 bytes = 0)
    {
        return {BurnOutcome::Failed, failure, message, bytes};
    }
    static BurnResult error(const QString& message)
    {
        return {BurnOutcome::Failed, {}, message, 0};
    }
    static BurnResult stopped(qint64 bytes) { return {BurnOutcome::Stopped, {}, QString(), bytes}; }
};

// The data track of a disc opened for reading: the drive stays open (and the disc unchanged)
// until the reader is destroyed. Used from one thread.
class DiscReader
{
public:
    virtual ~DiscReader() = default;
    // Bytes of the data track: whole 2048-byte sectors, as far as the disc was written.
    virtual qint64 bytes() const = 0;
    // How many sectors one read() should ask for.
    virtual int chunkSectors() const = 0;
    // The rate a simulated drive reads at, bytes per second; 0: as fast as it can.
    virtual qint64 rateBytesPerSecond() const { return 0; }
    // The file the disc's data lies in, when it is one (a virtual drive's content file, a
    // pseudo-drive's file); empty for a real disc. A read must not write into it.
    virtual QString dataFile() const { return QString(); }
    // One attempt at `count` sectors from `sector` on (inside bytes()) into `buffer`. False
    // with `error` when any of them cannot be read; the caller then retries sector by sector.
    virtual bool read(qint64 sector, int count, char* buffer, QString* error) = 0;
};

// What openReader() found.
struct ReadOpening {
    enum Failure { None, NoDisc, NoData, ToolError };
    Failure failure = ToolError;
    QString message;  // why, for standard error
    std::unique_ptr<DiscReader> reader;  // set when failure is None
};

class Backend
{
public:
    virtual ~Backend() = default;

    // The devices of this backend, in address order. False (with `error`) when the backend
    // could not look at all; `devices` then holds what was found before.
    virtual bool scan(QVector<ScannedDevice>* devices, QString* error) = 0;

    // True when `address` belongs to this backend (the device itself may still be missing).
    virtual bool handles(const DeviceAddress& address) = 0;

    // The file whose lock holds the drive at `address` for a run (DriveHold). False (with
    // `error`) when there is no such device.
    virtual bool holdFile(const DeviceAddress& address, HoldFile* file, QString* error) = 0;

    virtual bool capabilities(const DeviceAddress& address, CapabilityReport* report,
                              QString* error) = 0;
    // `disc` is empty when the drive holds no disc or its tray is open.
    virtual bool mediaInfo(const DeviceAddress& address, std::optional<DiscDescription>* disc,
                           QString* error) = 0;
    virtual bool eject(const DeviceAddress& address, QString* error) = 0;
    virtual bool load(const DeviceAddress& address, QString* error) = 0;
    virtual bool setLocked(const DeviceAddress& address, bool locked, QString* error) = 0;
    // Erases a rewritable disc; fails for other discs, an empty drive and an open tray.
    virtual bool blank(const DeviceAddress& address, BlankMode mode,
                       const ProgressFunction& progress, QString* error) = 0;
    // Stops a write running on the drive; succeeds when none runs.
    virtual bool abort(const DeviceAddress& address, QString* error) = 0;
    // Writes `plan` to the disc and closes it. Checks the disc first (present, writable by
    // the drive, blank or a new overwrite disc with `plan.format`, large enough) and fails
    // with the matching marker, leaving the disc as it was. A failure or stop after writing
    // began leaves the disc used (appendable), as a drive does. A shared image's track is read
    // as it comes; a read that fails is a write error, or a stop when the user stopped.
    virtual BurnResult burn(const DeviceAddress& address, const BurnPlan& plan,
                            BurnMonitor& monitor) = 0;
    // Opens the data track of the disc at `address` for reading: NoDisc for an empty drive or
    // an open tray, NoData for a blank disc or one without a data track. Reading never changes
    // the disc.
    virtual ReadOpening openReader(const DeviceAddress& address) = 0;
};

// Hooks into the process, replaceable for tests.
struct ToolHooks {
    std::function<void()> hang;                // never returns (fault=hang)
    std::function<void(const QString&)> warn;  // a note for standard error
    std::function<void(int ms)> sleep;         // pacing of slow operations
    std::function<void()> crash;               // ends the process at once (fault=crash@)
};

} // namespace quib::cdrecord

#endif
