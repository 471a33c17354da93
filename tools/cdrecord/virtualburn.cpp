// The burns of a virtual drive: the disc's content file receives the tracks, the description
// records the disc's new state.

#include "tools/cdrecord/pacer.h"
#include "tools/cdrecord/profiles.h"
#include "tools/cdrecord/sharedimage.h"
#include "tools/cdrecord/virtualbackend.h"
#include "tools/common/fileio.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace quib::cdrecord {

using vdrive::MediumKind;
using vdrive::MediumType;
using vdrive::VirtualDrive;

namespace {

// The state words as the description spells them; discStateFromText() reads the same ones.
const char kBlank[] = "blank";
const char kAppendable[] = "appendable";
const char kComplete[] = "complete";
const char kUnformatted[] = "unformatted";

// Bytes one unpaced step writes: large enough for full speed, small enough that a stop is
// seen within a few hundredths of a second.
const qint64 kUnpacedStepBytes = 16 * 1024 * 1024;
// The same for a shared image, whose bytes come as the producer makes them: progress and a
// stop are looked at after each MiB.
const qint64 kUnpacedStreamStepBytes = 1024 * 1024;
// The buffer of the copy loop where the system cannot copy between files itself: page
// aligned and small enough to stay in the processor's cache (a 1 MiB buffer, or one off a
// page boundary, copied markedly slower).
const qint64 kBufferBytes = 128 * 1024;
// Alignment of the copy buffer. aligned_alloc() wants a size that is a multiple of it: 128 KiB is
// 32 pages of 4096 bytes.
const size_t kPageBytes = 4096;

// Appends the burn's bytes to a content file: by in-kernel copies where the file systems
// allow them, else through one buffer. Without a file (-1) the bytes are dropped unread.
class ContentWriter
{
public:
    // Borrows the descriptor without closing it; the caller keeps it open until the last write.
    explicit ContentWriter(int fd)
        : m_fd(fd)
    {}

    // Copies `bytes` bytes of `in` from `offset` on.
    bool copy(int in, qint64 offset, qint64 bytes, QString* error)
    {
        while (m_fd >= 0 && bytes > 0) {
            if (m_copyRange) {
                // The input offset goes through a variable of its own, so the input's file
                // position is not used. The output has none (null) and is written at its current
                // position, which the call moves on; that lets these copies and the plain writes
                // below follow one another in the same file.
                loff_t from = offset;
                const ssize_t n = ::copy_file_range(in, &from, m_fd, nullptr,
                                                    size_t(std::min<qint64>(bytes, 1 << 30)), 0);
                if (n > 0) {
                    offset += n;
                    bytes -= n;
                    continue;
                }
                // A signal interrupted the call before anything was copied, so the same range is
                // tried again.
                if (n < 0 && errno == EINTR)
                    continue;
                // These errors say that this pair of files or this system cannot do it. Nothing
                // was copied, so the loop goes on at the same offset with the buffer. The switch
                // holds for the writer's whole life, later tracks included, which saves a failing
                // call per step.
                if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL
                              || errno == EOPNOTSUPP)) {
                    m_copyRange = false;
                    continue;
                }
                if (n < 0) {
                    *error = systemError();
                    return false;
                }
                // 0: the input ended early; the read below tells it apart from a quirk.
            }
            // The buffer is made on first need, so a burn that gets by with in-kernel copies does
            // not allocate it.
            if (!allocate(error))
                return false;
            if (in != m_advised) {
                ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
                m_advised = in;
            }
            const ssize_t n = ::pread(in, m_buffer.get(),
                                      size_t(std::min<qint64>(bytes, kBufferBytes)), off_t(offset));
            if (n < 0 && errno == EINTR)
                continue;
            // An end of file here is an error, because the loop runs only while bytes of the track
            // are still owed.
            if (n <= 0) {
                *error = n < 0 ? systemError() : QStringLiteral("the input file became shorter");
                return false;
            }
            if (!writeAll(m_buffer.get(), n, error))
                return false;
            offset += n;
            bytes -= n;
        }
        return true;
    }

    // Copies the next `bytes` bytes of `image` (in pieces of up to the buffer's size, written
    // straight from the shared image's ring), adding what was written to `copied`; `waiting`
    // is called before a read that has to wait. The bytes are read also without a file.
    bool copy(SharedImage& image, qint64 bytes, qint64* copied,
              const std::function<void()>& waiting, QString* error)
    {
        while (bytes > 0) {
            // The piece is used where it lies in the ring, so the order is fixed: peek, write,
            // then consume. Consuming first would let the producer overwrite bytes that are still
            // being written out.
            const char* data = nullptr;
            const int n = image.peek(&data, int(std::min<qint64>(bytes, kBufferBytes)), waiting);
            // A 0 means that the image is over although the caller still wants bytes, so it counts
            // as a failure like a negative result.
            if (n <= 0) {
                *error = n < 0 ? image.error()
                               : QStringLiteral("the shared image %1 ended early").arg(image.name());
                return false;
            }
            if (m_fd >= 0 && !writeAll(data, n, error))
                return false;
            // Done also when there is no content file: the producer needs the room in the ring to
            // go on to its end.
            image.consume(n);
            bytes -= n;
            *copied += n;
        }
        return true;
    }

    // Appends the padding that fills a track's last sector, in pieces of up to 4096 bytes; 0 bytes
    // write nothing. Without a content file it succeeds at once.
    bool zeros(qint64 bytes, QString* error)
    {
        static const char kZeros[4096] = {};
        while (m_fd >= 0 && bytes > 0) {
            const qint64 n = std::min<qint64>(bytes, sizeof kZeros);
            if (!writeAll(kZeros, n, error))
                return false;
            bytes -= n;
        }
        return true;
    }

private:
    bool allocate(QString* error)
    {
        // Kept for all later copies, so at most one buffer exists for each writer.
        if (!m_buffer)
            m_buffer.reset(static_cast<char*>(std::aligned_alloc(kPageBytes, kBufferBytes)));
        if (!m_buffer)
            *error = QStringLiteral("out of memory");
        return bool(m_buffer);
    }

    bool writeAll(const char* data, qint64 bytes, QString* error)
    {
        if (writeFully(m_fd, data, bytes) == bytes)
            return true;
        *error = errno != 0 ? systemError() : QStringLiteral("nothing could be written");
        return false;
    }

    // Memory from aligned_alloc() has to go back through free(); the default deleter of unique_ptr
    // would use delete.
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };

    int m_fd;
    bool m_copyRange = true;
    int m_advised = -1;  // the input last told that it is read in order
    std::unique_ptr<char, Free> m_buffer;
};

// A file descriptor closed at the end of its scope.
class Fd
{
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {}
    ~Fd() { close(); }
    // Not copyable, as two owners would close the same number twice, the second time perhaps a
    // file opened since.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void reset(int fd)
    {
        // The file held so far is closed first, and its result is dropped; a caller that needs to
        // know it calls close() itself.
        close();
        m_fd = fd;
    }
    bool close()
    {
        // The member is cleared before the call, so the destructor does not close the number
        // again, even after a failed close. With nothing open the result is true, which lets a
        // burn without a content file pass the same check.
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

// Why the drive cannot take the burn now; empty when it can.
std::optional<BurnResult> refusal(const VirtualDrive& drive, const BurnPlan& plan,
                                  const vdrive::Fault& fault)
{
    // A medium whose name is not in the table is treated as no disc, since none of the checks
    // below could be made for it.
    const MediumType* medium = drive.hasDisc() ? vdrive::findMediumType(drive.media) : nullptr;
    if (!medium)
        return BurnResult::failed(BurnFailure::NoDisc,
                                  drive.trayOpen ? QStringLiteral("the tray of drive %1 is open")
                                                       .arg(drive.letter)
                                                 : QStringLiteral("no disc in drive %1")
                                                       .arg(drive.letter));
    const auto refuse = [](const QString& message) {
        return BurnResult::failed(BurnFailure::CannotOpenSession, message);
    };
    if (medium->kind == MediumKind::ReadOnly)
        return refuse(QStringLiteral("the %1 in drive %2 cannot be written")
                          .arg(drive.media, drive.letter));
    if (!drive.writes.contains(drive.media))
        return refuse(QStringLiteral("drive %1 does not write %2").arg(drive.letter, drive.media));
    if (plan.audio && medium->family != vdrive::MediumFamily::CD)
        return refuse(QStringLiteral("an audio disc needs a CD-R or CD-RW, drive %1 holds a %2")
                          .arg(drive.letter, drive.media));
    if (fault.kind == vdrive::Fault::NoSession)
        return refuse(QStringLiteral("drive %1 cannot open a session (fault=no-session)")
                          .arg(drive.letter));
    if (drive.state == QLatin1String(kUnformatted) && !plan.format)
        return refuse(QStringLiteral("the new %1 in drive %2 must be formatted first (-format)")
                          .arg(drive.media, drive.letter));
    // Appendable discs are refused as well as complete ones: a burn starts on an empty disc and
    // does not add to an earlier one.
    if (drive.state != QLatin1String(kBlank) && drive.state != QLatin1String(kUnformatted))
        return refuse(QStringLiteral("the %1 in drive %2 is not blank (%3)")
                          .arg(drive.media, drive.letter, drive.state));
    // A burn that fills the disc to its last sector is accepted; one sector more is refused.
    const qint64 capacity = vdrive::effectiveCapacitySectors(drive);
    if (plan.sectors() > capacity)
        return BurnResult::failed(BurnFailure::CannotOpenTrack,
                                  QStringLiteral("the burn needs %1 sectors, the %2 in drive %3 "
                                                 "holds %4")
                                      .arg(plan.sectors())
                                      .arg(drive.media, drive.letter)
                                      .arg(capacity));
    // Writing the content would destroy the very data to be read. The canonical paths also match
    // when one of them goes through a symbolic link or "..". Shared images are passed over because
    // their names are not paths.
    for (const BurnTrack& track : plan.tracks) {
        if (!track.image && !drive.contentPath.isEmpty()
            && QFileInfo(track.path).canonicalFilePath()
                   == QFileInfo(drive.contentPath).canonicalFilePath())
            return BurnResult::error(QStringLiteral("%1 is the content file of drive %2 itself")
                                         .arg(track.path, drive.letter));
    }
    return std::nullopt;
}

} // namespace

// Runs in a fixed order: check the drive, format if needed, record the disc as appendable, copy
// the tracks, close the content, write the CD-TEXT and record the disc as complete. The
// description's lock is taken for each change of state but not during the copying. `done` counts
// the disc bytes of finished steps over all tracks, and progress, faults and the final result are
// taken from it. Exits after the disc was marked appendable and before the CD-TEXT is stored go
// through endEarly().
BurnResult VirtualBackend::burn(const DeviceAddress& address, const BurnPlan& plan,
                                BurnMonitor& monitor)
{
    VirtualDrive drive;
    QString error;
    if (!find(address, &drive, &error))
        return BurnResult::error(error);
    vdrive::Fault fault;
    vdrive::parseFault(drive.fault, &fault);
    if (const std::optional<BurnResult> refused = refusal(drive, plan, fault))
        return *refused;
    // Not null here: refusal() has turned away a drive whose medium is not known.
    const MediumType* medium = vdrive::findMediumType(drive.media);
    const QString media = drive.media;

    // Each change of the description checks that the disc is still the one checked here; a
    // disc changed meanwhile fails the burn (`discChanged`), other failures are the tool's.
    bool discChanged = false;
    const auto update = [&](const char* wantedState,
                            const std::function<void(VirtualDrive&)>& edit) {
        // Cleared on each call, so that after a failure it speaks of this update and not of an
        // earlier one.
        discChanged = false;
        return change(
            address,
            [&](VirtualDrive& current, QString* why) {
                // A null `wantedState` accepts any state. The others make sure that no one erased
                // or burned the disc since the last step.
                if (!current.hasDisc() || current.media != media
                    || (wantedState && current.state != QLatin1String(wantedState))) {
                    discChanged = true;
                    *why = QStringLiteral("the disc in drive %1 was changed during the burn")
                               .arg(current.letter);
                    return false;
                }
                edit(current);
                return true;
            },
            &error);
    };

    // refusal() lets an unformatted disc through only with plan.format. It is recorded as blank
    // first, because the next update insists on a blank disc.
    if (drive.state == QLatin1String(kUnformatted)) {
        monitor.note(QStringLiteral("formatting the new %1 in drive %2").arg(media, drive.letter));
        if (!update(kUnformatted, [](VirtualDrive& d) { d.state = QLatin1String(kBlank); }))
            return discChanged ? BurnResult::failed(BurnFailure::CannotOpenSession, error)
                               : BurnResult::error(error);
    }

    // From here on the disc is in use: a burn killed at any moment leaves it appendable.
    QString staleCdText;
    // The path of the old CD-TEXT file is taken from the entry as it stands under the lock. The
    // file is removed only once the update succeeded, so a failed update does not leave an entry
    // naming a deleted file.
    if (!update(kBlank, [&](VirtualDrive& d) {
            staleCdText = d.cdTextPath;
            d.state = QLatin1String(kAppendable);
            d.writtenSectors = 0;
            d.cdText.clear();
            d.cdTextPath.clear();
        }))
        return discChanged ? BurnResult::failed(BurnFailure::CannotOpenSession, error)
                           : BurnResult::error(error);
    if (!staleCdText.isEmpty())
        QFile::remove(staleCdText);

    // The disc after a burn that ended early: used once anything was written, else as before.
    qint64 done = 0;
    // Reads `done` when it is called, so it has to be up to date by then. Its own result is
    // ignored because the burn has already failed or stopped; a failure in it would still
    // overwrite `error`, which is why messages are made from other variables.
    const auto endEarly = [&] {
        update(nullptr, [&](VirtualDrive& d) {
            d.state = QLatin1String(done > 0 ? kAppendable : kBlank);
            d.writtenSectors = plan.sectors(done);
        });
    };

    Fd content;
    if (drive.contentPath.isEmpty()) {
        monitor.note(QStringLiteral("drive %1 has no content file: the data is not kept")
                         .arg(drive.letter));
    } else {
        content.reset(quib::openOutputForWriting(QFile::encodeName(drive.contentPath)));
        if (content.get() < 0) {
            // Taken before endEarly(), whose file work can change errno.
            const QString why = systemError();
            endEarly();
            return BurnResult::error(QStringLiteral("cannot write the content file %1 of drive "
                                                    "%2: %3")
                                         .arg(drive.contentPath, drive.letter, why));
        }
    }
    ContentWriter writer(content.get());

    qint64 rate = qint64(drive.rateKBps) * 1000;  // kB = 1000 bytes
    // The requested speed is a multiple of the medium family's unit and can only lower the rate.
    // With a unit of 150, speed 4 means 600000 bytes per second, which replaces a drive's 6000000.
    // A drive without a rate stays at 0, whatever speed was asked.
    if (rate > 0 && plan.speed > 0)
        rate = std::min(rate, qint64(plan.speed) * familyUnitKB(medium->family) * 1000);
    Pacer pacer(rate, m_hooks.sleep);
    const auto stop = [&monitor] { return monitor.stopRequested(); };
    const bool faultByOffset =
        fault.kind == vdrive::Fault::WriteError || fault.kind == vdrive::Fault::Crash;
    // Equality is enough because the copy loop cuts its steps to end exactly at the fault's byte.
    // A fault at byte 0 strikes before anything is written.
    const auto strikes = [&] { return faultByOffset && done == fault.atByte; };
    const auto strike = [&] {
        // The crash comes before endEarly(), so the description still says appendable with 0
        // sectors, just as after a killed burn.
        if (fault.kind == vdrive::Fault::Crash)
            m_hooks.crash();
        endEarly();
        return BurnResult::failed(BurnFailure::WriteError,
                                  QStringLiteral("write error at byte %1 of drive %2 (fault=%3)")
                                      .arg(done)
                                      .arg(drive.letter, drive.fault),
                                  done);
    };
    // For failures that are no planted fault. The bytes finished before it stay in the result and
    // in the disc's recorded sectors.
    const auto writeError = [&](const QString& why) {
        endEarly();
        return BurnResult::failed(BurnFailure::WriteError,
                                  QStringLiteral("write error at byte %1 of drive %2: %3")
                                      .arg(done)
                                      .arg(drive.letter, why),
                                  done);
    };

    for (int i = 0; i < plan.tracks.size(); ++i) {
        const BurnTrack& track = plan.tracks.at(i);
        monitor.trackStarted(i + 1);
        // Waits in short sleeps so that a stop is noticed within about 50 ms. The stop check at
        // the head of the copy loop then ends the burn as stopped.
        if (fault.kind == vdrive::Fault::Hang) {
            monitor.note(QStringLiteral("drive %1 hangs (fault=hang)").arg(drive.letter));
            while (!monitor.stopRequested())
                m_hooks.sleep(50);
        }
        // Lives for one track, so each input file is closed before the next is opened. A shared
        // image needs none and leaves it at -1.
        Fd source;
        if (!track.image) {
            source.reset(::open(QFile::encodeName(track.path).constData(), O_RDONLY | O_CLOEXEC));
            if (source.get() < 0)
                return writeError(
                    QStringLiteral("cannot read %1: %2").arg(track.path, systemError()));
        }
        // The track's size on the disc with its padding, which can exceed track.bytes. An audio
        // track of 5000 bytes takes three sectors of 2352, or 7056 bytes, the last 2056 of them
        // zeros.
        const qint64 trackBytes = plan.trackDiscBytes(i);
        const qint64 unpacedStep = track.image ? kUnpacedStreamStepBytes : kUnpacedStepBytes;
        for (qint64 trackDone = 0; trackDone < trackBytes;) {
            // A stop is looked at before a fault, so a burn stopped right at the fault's byte ends
            // as stopped.
            if (stop()) {
                endEarly();
                return BurnResult::stopped(done);
            }
            if (strikes())
                return strike();
            qint64 step = std::min(trackBytes - trackDone, pacer.stepBytes(unpacedStep));
            // With the fault at byte 5000000 and 4194304 bytes done, the step is cut to 805696,
            // and the next round finds `done` equal to the fault's byte.
            if (faultByOffset && fault.atByte > done)
                step = std::min(step, fault.atByte - done);
            // The part of the step that still comes from the input; the rest is padding. With 5000
            // input bytes and 4704 of them done, a step of 2352 takes 296 bytes of data and 2056
            // zeros. Past the input's end the difference is negative and is raised to 0.
            const qint64 data = std::clamp<qint64>(track.bytes - trackDone, 0, step);
            QString why;
            if (track.image) {
                qint64 copied = 0;
                const bool ok = writer.copy(
                    *track.image, data, &copied,
                    [&] {
                        // `done` does not move until the step is finished, so the pieces already
                        // copied are added here. Otherwise the progress would lag behind for as
                        // long as the producer keeps the burn waiting.
                        monitor.written(done + copied);
                        monitor.waiting();
                    },
                    &why);
                if (!ok) {
                    // What came before the failure is on the disc.
                    done += copied;
                    // A user's stop can also end the shared image, which then looks like a read
                    // failure. Asking for the stop first reports it as what it is.
                    if (stop()) {
                        endEarly();
                        return BurnResult::stopped(done);
                    }
                    return writeError(why);
                }
            } else if (!writer.copy(source.get(), track.offset + trackDone, data, &why)) {
                return writeError(why);
            }
            if (!writer.zeros(step - data, &why))
                return writeError(why);
            trackDone += step;
            done += step;
            monitor.written(done);
            // Sleeps until the drive would have written `done` bytes; false means that a stop came
            // during the wait.
            if (!pacer.waitUntilDue(done, stop)) {
                endEarly();
                return BurnResult::stopped(done);
            }
        }
    }
    // The loop tests for a fault before a step, so one that lies exactly at the end is met only
    // here. A fault beyond the end does not strike.
    if (strikes())  // a fault at the burn's last byte
        return strike();
    // All bytes were taken, but an image is good only if its stream ended with them. A producer
    // that sends more than it announced fails the burn here, before the disc is recorded as
    // complete.
    for (const BurnTrack& track : plan.tracks) {
        if (!track.image || track.image->complete())
            continue;
        if (stop()) {
            endEarly();
            return BurnResult::stopped(done);
        }
        return writeError(track.image->error());
    }
    // Closed by hand instead of by the destructor, because some file systems report a failed write
    // only at close. It has to succeed before the disc may count as complete.
    if (!content.close())
        return writeError(systemError());
    // The byte must be one that was written: with `done` at 2048, byte 2047 can be altered and
    // 2048 cannot.
    if (fault.kind == vdrive::Fault::Corrupt && fault.atByte < done
        && !drive.contentPath.isEmpty()) {
        // The drive records one byte wrongly; nothing tells the burn.
        Fd damaged(::open(QFile::encodeName(drive.contentPath).constData(), O_RDWR | O_CLOEXEC));
        char byte = 0;
        if (damaged.get() >= 0 && ::pread(damaged.get(), &byte, 1, off_t(fault.atByte)) == 1) {
            // Inverting all bits gives a different value for any byte, such as 0xBE for 0x41, so
            // the damage is real whatever the data was.
            byte = char(~byte);
            if (::pwrite(damaged.get(), &byte, 1, off_t(fault.atByte)) != 1)
                monitor.note(QStringLiteral("fault=%1 could not alter the content: %2")
                                 .arg(drive.fault, systemError()));
        }
    }

    monitor.fixating();
    QString cdTextKey;
    if (!plan.cdText.isEmpty() && drive.contentPath.isEmpty()) {
        monitor.note(QStringLiteral("drive %1 has no content file: the CD-TEXT is not kept")
                         .arg(drive.letter));
    } else if (!plan.cdText.isEmpty()) {
        // QSaveFile writes to a temporary file and renames it in commit(), so a failure leaves no
        // half-written CD-TEXT under the final name.
        QSaveFile file(drive.contentPath + QStringLiteral(".cdt"));
        if (!file.open(QIODevice::WriteOnly) || file.write(plan.cdText) != plan.cdText.size()
            || !file.commit())
            return writeError(QStringLiteral("cannot write the CD-TEXT beside the content: %1")
                                  .arg(file.errorString()));
        // The entry gets a name built from drive.content, while the file was written beside
        // drive.contentPath; both must carry the same suffix. The key stays empty for a burn
        // without CD-TEXT.
        cdTextKey = drive.content + QStringLiteral(".cdt");
    }
    // Last of all, so that "complete" is not recorded before content and CD-TEXT are stored. The
    // disc must still be the appendable one this burn left; if it was erased or exchanged
    // meanwhile, the burn fails and the new disc's entry is not touched.
    if (!update(kAppendable, [&](VirtualDrive& d) {
            d.state = QLatin1String(kComplete);
            d.writtenSectors = plan.sectors();
            d.cdText = cdTextKey;
        }))
        return discChanged ? BurnResult::failed(BurnFailure::WriteError, error, done)
                           : BurnResult::error(error);
    return BurnResult::done(done);
}

} // namespace quib::cdrecord
