#include "tools/cdrecord/libburnbackend.h"

#include "tools/cdrecord/cdtextfile.h"
#include "tools/cdrecord/pacer.h"
#include "tools/cdrecord/profiles.h"
#include "tools/cdrecord/sharedimage.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>

#include <libburn/libburn.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace quib::cdrecord {

using namespace burn;  // libburn declares its C API inside this namespace for C++
using vdrive::MediumFamily;
using vdrive::MediumKind;

namespace {

// One libburn session: burn_initialize() to burn_finish(). libburn's messages are queued
// (not printed) so that a failure can name libburn's reason.
class Session
{
public:
    Session()
        : m_ok(burn_initialize() != 0)
    {
        if (m_ok) {
            char queue[] = "SORRY";
            char print[] = "NEVER";
            char prefix[] = "libburn: ";
            burn_msgs_set_severities(queue, print, prefix);
        }
    }
    ~Session()
    {
        if (m_ok)
            burn_finish();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool ok() const { return m_ok; }

    // The newest queued libburn message of severity SORRY or worse; empties the queue.
    static QString lastMessage()
    {
        QString last;
        char severity[80];
        char minimum[] = "SORRY";
        int code = 0;
        int osErrno = 0;
        QByteArray text(BURN_MSGS_MESSAGE_LEN, '\0');
        while (burn_msgs_obtain(minimum, &code, text.data(), &osErrno, severity) > 0)
            last = QString::fromLocal8Bit(text.constData());
        return last;
    }

private:
    bool m_ok;
};

// A drive grabbed by burn_drive_scan_and_grab(); released (without eject) at the end of its
// life unless released before. Must die before its session.
class GrabbedDrive
{
public:
    GrabbedDrive() = default;
    ~GrabbedDrive() { release(false); }
    GrabbedDrive(const GrabbedDrive&) = delete;
    GrabbedDrive& operator=(const GrabbedDrive&) = delete;

    bool grab(const QByteArray& address, bool load, QString* error)
    {
        QByteArray copy = address;
        if (burn_drive_scan_and_grab(&m_infos, copy.data(), load ? 1 : 0) != 1) {
            m_infos = nullptr;
            const QString reason = Session::lastMessage();
            *error = QStringLiteral("libburn cannot open %1%2")
                         .arg(QString::fromLocal8Bit(address),
                              reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
            return false;
        }
        m_drive = m_infos[0].drive;
        return true;
    }

    void release(bool eject)
    {
        if (m_drive)
            burn_drive_release(m_drive, eject ? 1 : 0);
        m_drive = nullptr;
        forget();
    }

    bool leaveLocked()
    {
        const bool ok = m_drive && burn_drive_leave_locked(m_drive, 0) > 0;
        if (ok)
            m_drive = nullptr;
        forget();
        return ok;
    }

    burn_drive* drive() const { return m_drive; }
    const burn_drive_info& info() const { return m_infos[0]; }

private:
    void forget()
    {
        if (m_infos)
            burn_drive_info_free(m_infos);
        m_infos = nullptr;
    }

    burn_drive_info* m_infos = nullptr;
    burn_drive* m_drive = nullptr;
};

QString text(const char* field, int size)
{
    return QString::fromLatin1(field, int(strnlen(field, size_t(size)))).trimmed();
}

BusDevice identity(const DeviceAddress& address, const burn_drive_info& info)
{
    return {address, text(info.vendor, sizeof info.vendor), text(info.product, sizeof info.product),
            text(info.revision, sizeof info.revision)};
}

// Why a pseudo-drive path cannot be used; empty when it can.
QString stdioObstacle(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isFile())
        return QString();
    return QStringLiteral("%1 is not a regular file").arg(path);
}

// What a drive is to libburn (burn_drive_get_drive_role).
enum class DriveRole {
    Null = 0,            // a placeholder without a device
    Optical = 1,         // a real drive, spoken to by MMC commands
    RandomAccess = 2,    // a pseudo-drive: a file read and written at any place
    SequentialOnly = 3,  // a pseudo-drive written only in sequence (a FIFO, a pipe)
    ReadOnly = 4,        // a pseudo-drive that can only be read
    WriteOnly = 5,       // a pseudo-drive written at any place but not read
};

DriveRole driveRole(burn_drive* drive)
{
    return DriveRole(burn_drive_get_drive_role(drive));
}

// The profile a pseudo-drive is shown as: random access as DVD-RAM, write-only as DVD-R.
int pseudoDriveProfile(DriveRole role)
{
    return role == DriveRole::SequentialOnly ? 0x11 : 0x12;
}

// libburn's scan of the real drives: burn_drive_scan() starts it and tells whether it is done.
// The result of the last call: above 0 when done, below 0 on failure.
int scanDrives(burn_drive_info** infos, unsigned* count, const ToolHooks& hooks)
{
    int result = burn_drive_scan(infos, count);
    while (result == 0) {
        hooks.sleep(10);
        result = burn_drive_scan(infos, count);
    }
    return result;
}

// Whether the drive writes `profile`: the profile must be one libburn writes, and the drive
// must announce the matching write feature (or page 2A bit); drives without a feature list
// are taken at their profile list.
bool driveWrites(int profile, const burn_drive_info& info, const QSet<unsigned>& features)
{
    const bool known = !features.isEmpty();
    const auto has = [&](std::initializer_list<unsigned> codes) {
        return std::any_of(codes.begin(), codes.end(),
                           [&](unsigned c) { return features.contains(c); });
    };
    switch (profile) {
    case 0x09:
        return info.write_cdr || has({0x2D, 0x2E});
    case 0x0A:
        return info.write_cdrw || has({0x2D, 0x2E, 0x37});
    case 0x11:
    case 0x15:
        return info.write_dvdr || has({0x2F});
    case 0x13:
    case 0x14:
        return has({0x2F, 0x2C}) || (!known && info.write_dvdr);
    case 0x12:
        return info.write_dvdram || has({0x20});
    case 0x1A:
        return !known || has({0x2A});
    case 0x1B:
        return !known || has({0x2B});
    case 0x2B:
        return !known || has({0x3B});
    case 0x41:
    case 0x43:
        return !known || has({0x41});
    default:
        return false;  // read-only profiles, and 0x16 and 0x42, which libburn does not write
    }
}

enum burn_disc_status settledStatus(burn_drive* drive, const ToolHooks& hooks)
{
    enum burn_disc_status status = burn_disc_get_status(drive);
    for (int i = 0; i < 50 && status == BURN_DISC_UNREADY; ++i) {
        hooks.sleep(100);
        status = burn_disc_get_status(drive);
    }
    return status;
}

int loadedProfile(burn_drive* drive)
{
    const DriveRole role = driveRole(drive);
    if (role != DriveRole::Optical)
        return pseudoDriveProfile(role);
    int profile = 0;
    char name[80] = {0};
    return burn_disc_get_profile(drive, &profile, name) == 1 ? profile : 0;
}

bool isUnformatted(burn_drive* drive, int profile)
{
    if (profile != 0x1A && profile != 0x43)
        return false;
    int status = 0;
    off_t size = 0;
    unsigned blockLength = 0;
    int count = 0;
    return burn_disc_get_formats(drive, &status, &size, &blockLength, &count) > 0
           && status == BURN_FORMAT_IS_UNFORMATTED;
}

// The libburn address of a device, or false with "no device" when there is none.
bool resolve(const QStringList& stdioPaths, const DeviceAddress& address, const ToolHooks& hooks,
             ResolvedAddress* resolved, QString* error)
{
    const QString missing = QStringLiteral("no device at dev=%1").arg(address.toString());
    if (address.lun != 0) {
        *error = missing;
        return false;
    }
    if (address.bus == LibburnBackend::kStdioBus) {
        if (address.target >= stdioPaths.size()) {
            *error = missing;
            return false;
        }
        const QString path = stdioPaths.at(address.target);
        const QString obstacle = stdioObstacle(path);
        if (!obstacle.isEmpty()) {
            *error = missing + QStringLiteral(" (") + obstacle + QLatin1Char(')');
            return false;
        }
        resolved->stdioPath = path;
        resolved->libburnAddress = "stdio:" + QFile::encodeName(path);
        return true;
    }

    // A real drive: its address comes from a scan, which must end before the drive is grabbed
    // in a session of its own (libburn keeps scanned drives otherwise).
    Session session;
    if (!session.ok()) {
        *error = QStringLiteral("libburn cannot start");
        return false;
    }
    burn_drive_info* infos = nullptr;
    unsigned count = 0;
    const int result = scanDrives(&infos, &count, hooks);
    bool found = false;
    if (result > 0 && unsigned(address.target) < count) {
        char text[BURN_DRIVE_ADR_LEN] = {0};
        found = burn_drive_d_get_adr(infos[address.target].drive, text) > 0;
        resolved->libburnAddress = text;
    }
    if (infos)
        burn_drive_info_free(infos);
    if (!found)
        *error = missing;
    return found;
}

// A drive opened for one operation: its address resolved, a session begun, the drive grabbed.
// Members end in reverse order, so the drive is released before the session finishes.
class OpenDrive
{
public:
    bool open(const ResolvedAddress& address, bool load, QString* error)
    {
        resolved = address;
        session.emplace();
        if (!session->ok()) {
            *error = QStringLiteral("libburn cannot start");
            return false;
        }
        return grabbed.grab(resolved.libburnAddress, load, error);
    }
    burn_drive* drive() const { return grabbed.drive(); }

    ResolvedAddress resolved;
    std::optional<Session> session;
    GrabbedDrive grabbed;
};

// A track's data for libburn: reads the file, or the shared image, from the writer thread
// of libburn, paced like the drive it stands for. libburn pads a track whose source fails, so
// a read error or a stop is flagged for the thread that watches the burn, which cancels it.
struct TrackSource {
    int fd = -1;
    qint64 offset = 0;
    qint64 bytes = 0;
    qint64 done = 0;
    Pacer* pacer = nullptr;            // shared by the tracks of the burn
    std::atomic<qint64>* total = nullptr;  // bytes read over all tracks
    std::atomic<bool>* stop = nullptr;     // set by the watching thread
    std::atomic<bool>* failed = nullptr;   // set here on a read error
    QString error;                         // why, read after the burn
    // A shared image instead of the file; libburn asks for a few sectors at a time, which are
    // copied from the image's ring.
    SharedImage* image = nullptr;
    // Held by libburn's thread while it reads; taken by the watching thread once the drive is
    // idle, before it touches the track again, so the hand-over is a real one.
    std::mutex busy;
};

// Waits until libburn's thread has left the track's read.
void settleTrack(TrackSource* track)
{
    std::lock_guard<std::mutex> lock(track->busy);
}

// Fills `buffer` with the next `wanted` bytes of the track's input; false (with the reason in
// the track) when the input cannot give them.
bool readInput(TrackSource* track, unsigned char* buffer, qint64 wanted)
{
    qint64 got = 0;
    while (got < wanted) {
        if (track->image) {
            // Straight from the shared image's ring into libburn's buffer.
            const char* data = nullptr;
            const int n = track->image->peek(
                &data, int(std::min<qint64>(wanted - got, kShareReadBytes)));
            if (n <= 0) {
                track->error = n < 0 ? track->image->error()
                                     : QStringLiteral("the shared image %1 ended early")
                                           .arg(track->image->name());
                return false;
            }
            std::memcpy(buffer + got, data, size_t(n));
            track->image->consume(n);
            got += n;
            continue;
        }
        const ssize_t n = ::pread(track->fd, buffer + got, size_t(wanted - got),
                                  off_t(track->offset + track->done + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            track->error = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : EIO));
            return false;
        }
        got += n;
    }
    return true;
}

int readTrack(burn_source* source, unsigned char* buffer, int size)
{
    TrackSource* track = static_cast<TrackSource*>(source->data);
    std::lock_guard<std::mutex> lock(track->busy);
    if (track->stop->load() || track->failed->load())
        return -1;
    const qint64 got = std::min<qint64>(size, track->bytes - track->done);
    if (!readInput(track, buffer, got)) {
        track->failed->store(true);
        return -1;
    }
    if (track->image && track->done + got == track->bytes && !track->image->complete()) {
        track->error = track->image->error();
        track->failed->store(true);
        return -1;
    }
    track->done += got;
    const qint64 total = track->total->fetch_add(got) + got;
    if (!track->pacer->waitUntilDue(total, [track] { return track->stop->load(); }))
        return -1;
    return int(got);
}

off_t trackSize(burn_source* source)
{
    TrackSource* track = static_cast<TrackSource*>(source->data);
    std::lock_guard<std::mutex> lock(track->busy);
    return off_t(track->bytes);
}

int setTrackSize(burn_source*, off_t)
{
    return 1;  // the size is the file's; libburn pads or refuses by itself
}

void freeTrack(burn_source* source)
{
    TrackSource* track = static_cast<TrackSource*>(source->data);
    settleTrack(track);
    if (track->fd >= 0)
        ::close(track->fd);
    delete track;
}

// libburn's objects of one burn, freed in the right order.
struct BurnObjects {
    burn_disc* disc = nullptr;
    burn_session* session = nullptr;
    burn_write_opts* options = nullptr;
    QVector<TrackSource*> sources;  // owned by their burn_source, which the disc holds

    ~BurnObjects()
    {
        if (options)
            burn_write_opts_free(options);
        if (session)
            burn_session_free(session);
        if (disc)
            burn_disc_free(disc);
    }
};

// The threads of this process, by id.
QSet<QString> processThreads()
{
    const QStringList ids =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return QSet<QString>(ids.cbegin(), ids.cend());
}

// The worker thread libburn starts for a write, a format or an erase. libburn reports the drive idle
// before that thread has ended: a pseudo-drive's write marks the drive idle itself, and after a
// cancelled or failed write the thread then waits half a second and queues its messages.
// Releasing the drive and finishing the session meanwhile takes libburn's state (its message
// queue first) from under the thread, which then crashes. So the operation ends, whichever
// way it leaves, only once the threads it started are gone.
class WorkerThreads
{
public:
    WorkerThreads() = default;
    ~WorkerThreads() { waitEnded(); }
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs `start` (a libburn call that starts its worker before it returns) and notes the
    // threads it started.
    template <typename Start>
    void start(Start start)
    {
        const QSet<QString> before = processThreads();
        start();
        m_started = processThreads() - before;
    }

    void waitEnded()
    {
        // A bound for a thread that never ends; libburn's own wait after a failure is 0.5 s.
        const QDeadlineTimer deadline(kEndTimeoutMs);
        while (!m_started.isEmpty() && !deadline.hasExpired()) {
            m_started.intersect(processThreads());
            if (!m_started.isEmpty())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_started.clear();
    }

    static constexpr int kEndTimeoutMs = 10000;

private:
    QSet<QString> m_started;
};

// Waits until the drive is idle again, at the pace of `hooks.sleep`.
void waitIdle(burn_drive* drive, const ToolHooks& hooks)
{
    burn_progress progress;
    while (burn_drive_get_status(drive, &progress) != BURN_DRIVE_IDLE)
        hooks.sleep(100);
}

// One burn on a grabbed libburn drive, step by step: the disc checked (a new overwrite disc
// formatted), the speed set, libburn's objects built, the write type chosen, the space checked,
// a pseudo-drive's file emptied, the write watched and its result judged. A step that fails
// gives the burn's result at once.
class LibburnBurn
{
public:
    LibburnBurn(burn_drive* drive, const QString& stdioPath, const DeviceAddress& address,
                const BurnPlan& plan, BurnMonitor& monitor, const ToolHooks& hooks)
        : m_drive(drive)
        , m_plan(plan)
        , m_monitor(monitor)
        , m_hooks(hooks)
        , m_where(QStringLiteral("dev=%1").arg(address.toString()))
        , m_stdioPath(stdioPath)
        , m_pseudoFile(stdioPath)
    {
    }

    BurnResult run()
    {
        if (std::optional<BurnResult> refused = checkDisc())
            return *refused;
        if (m_unformatted) {
            if (std::optional<BurnResult> failed = formatNewDisc())
                return *failed;
        }
        setSpeed();
        for (std::optional<BurnResult> (LibburnBurn::*step)() :
             {&LibburnBurn::buildObjects, &LibburnBurn::chooseWriteType,
              &LibburnBurn::checkSpace, &LibburnBurn::emptyPseudoFile}) {
            if (std::optional<BurnResult> failed = (this->*step)())
                return *failed;
        }
        write();
        return judge();
    }

private:
    static BurnResult refuse(const QString& message)
    {
        return BurnResult::failed(BurnFailure::CannotOpenSession, message);
    }

    bool pseudoFileIsFile() const
    {
        return m_role == DriveRole::RandomAccess && QFileInfo(m_pseudoFile).isFile();
    }

    // A disc the drive can write this burn on: present, identified, writable, of the burn's
    // family, and blank (or new, with -format).
    std::optional<BurnResult> checkDisc()
    {
        const enum burn_disc_status status = settledStatus(m_drive, m_hooks);
        if (status == BURN_DISC_EMPTY)
            return BurnResult::failed(BurnFailure::NoDisc,
                                      QStringLiteral("no disc in %1").arg(m_where));
        m_role = driveRole(m_drive);
        const int profile = loadedProfile(m_drive);
        m_medium = findProfile(profile);
        if (!m_medium || (status != BURN_DISC_BLANK && status != BURN_DISC_APPENDABLE
                          && status != BURN_DISC_FULL))
            return BurnResult::failed(BurnFailure::NoDisc,
                                      QStringLiteral("the disc in %1 cannot be identified "
                                                     "(profile 0x%2, libburn disc status %3)")
                                          .arg(m_where)
                                          .arg(profile, 4, 16, QLatin1Char('0'))
                                          .arg(int(status)));
        if (m_medium->kind == MediumKind::ReadOnly)
            return refuse(
                QStringLiteral("the %1 in %2 cannot be written").arg(m_medium->name, m_where));
        if (m_plan.audio && m_medium->family != MediumFamily::CD)
            return refuse(QStringLiteral("an audio disc needs a CD-R or CD-RW, %1 holds a %2")
                              .arg(m_where, m_medium->mediumName));
        m_unformatted = isUnformatted(m_drive, profile);
        if (m_unformatted && !m_plan.format)
            return refuse(QStringLiteral("the new %1 in %2 must be formatted first (-format)")
                              .arg(m_medium->mediumName, m_where));
        if (status != BURN_DISC_BLANK && !m_unformatted)
            return refuse(
                QStringLiteral("the %1 in %2 is not blank").arg(m_medium->mediumName, m_where));
        return std::nullopt;
    }

    std::optional<BurnResult> formatNewDisc()
    {
        m_monitor.note(
            QStringLiteral("formatting the new %1 in %2").arg(m_medium->mediumName, m_where));
        WorkerThreads formatter;
        formatter.start([&] { burn_disc_format(m_drive, 0, 0); });
        waitIdle(m_drive, m_hooks);
        formatter.waitEnded();
        if (!burn_drive_wrote_well(m_drive))
            return refuse(QStringLiteral("formatting the %1 in %2 failed: %3")
                              .arg(m_medium->mediumName, m_where, Session::lastMessage()));
        return std::nullopt;
    }

    // A real drive paces itself at the speed asked for; libburn paces a pseudo-drive only
    // coarsely, so its sources do it, at the speed factor of the family it is shown as.
    void setSpeed()
    {
        const qint64 speedKB = qint64(m_plan.speed) * familyUnitKB(m_medium->family);
        if (m_role == DriveRole::Optical)
            burn_drive_set_speed(m_drive, 0, int(speedKB));
        m_pacer.emplace(m_role == DriveRole::Optical ? 0 : speedKB * 1000, m_hooks.sleep);
    }

    // The disc, its session, one track per planned track with a source of ours, and the
    // write options (with the CD-TEXT lead-in).
    std::optional<BurnResult> buildObjects()
    {
        m_packs = m_plan.cdText.mid(4);
        m_objects.disc = burn_disc_create();
        m_objects.session = burn_session_create();
        burn_disc_add_session(m_objects.disc, m_objects.session, BURN_POS_END);
        for (const BurnTrack& track : m_plan.tracks) {
            if (std::optional<BurnResult> failed = addTrack(track))
                return failed;
        }
        m_objects.options = burn_write_opts_new(m_drive);
        burn_write_opts_set_simulate(m_objects.options, 0);
        burn_write_opts_set_underrun_proof(m_objects.options, m_plan.burnFree ? 1 : 0);
        burn_write_opts_set_multi(m_objects.options, 0);
        if (!m_packs.isEmpty()) {
            if (burn_write_opts_set_leadin_text(m_objects.options,
                                                reinterpret_cast<unsigned char*>(m_packs.data()),
                                                int(m_packs.size() / kCdTextPackBytes), 0)
                <= 0)
                return refuse(QStringLiteral("libburn refuses the CD-TEXT: %1")
                                  .arg(Session::lastMessage()));
        }
        return std::nullopt;
    }

    std::optional<BurnResult> addTrack(const BurnTrack& track)
    {
        const int fd = track.image ? -1
                                   : ::open(QFile::encodeName(track.path).constData(),
                                            O_RDONLY | O_CLOEXEC);
        if (!track.image && fd < 0)
            return BurnResult::error(QStringLiteral("cannot read %1: %2")
                                         .arg(track.path, QString::fromLocal8Bit(
                                                              std::strerror(errno))));
        TrackSource* data = new TrackSource;
        data->fd = fd;
        data->offset = track.offset;
        data->bytes = track.bytes;
        data->pacer = &*m_pacer;
        data->total = &m_readBytes;
        data->stop = &m_stop;
        data->failed = &m_readFailed;
        data->image = track.image.get();
        burn_source* source = static_cast<burn_source*>(std::calloc(1, sizeof(burn_source)));
        if (!source) {
            if (fd >= 0)
                ::close(fd);
            delete data;
            return BurnResult::error(QStringLiteral("out of memory"));
        }
        source->refcount = 1;
        source->read = readTrack;
        source->get_size = trackSize;
        source->set_size = setTrackSize;
        source->free_data = freeTrack;
        source->data = data;
        m_objects.sources.append(data);

        burn_track* burnTrack = burn_track_create();
        burn_track_define_data(burnTrack, 0, 0, 1, m_plan.audio ? BURN_AUDIO : BURN_MODE1);
        const bool attached = burn_track_set_source(burnTrack, source) == BURN_SOURCE_OK;
        burn_source_free(source);
        if (attached)
            burn_session_add_track(m_objects.session, burnTrack, BURN_POS_END);
        burn_track_free(burnTrack);
        if (!attached)
            return BurnResult::error(QStringLiteral("libburn refuses the track %1: %2")
                                         .arg(track.path, Session::lastMessage()));
        return std::nullopt;
    }

    // Session-at-once when -dao asks for it and the medium has it, else libburn's choice.
    std::optional<BurnResult> chooseWriteType()
    {
        char reasons[BURN_REASONS_LEN] = {0};
        enum burn_write_types type = BURN_WRITE_NONE;
        if (m_plan.dao) {
            burn_write_opts_set_write_type(m_objects.options, BURN_WRITE_SAO, BURN_BLOCK_SAO);
            type = burn_write_opts_auto_write_type(m_objects.options, m_objects.disc, reasons, 1);
            if (type == BURN_WRITE_NONE)
                m_monitor.note(
                    QStringLiteral("%1 cannot write this disc at once (%2); libburn chooses")
                        .arg(m_where, QString::fromLocal8Bit(reasons)));
        }
        if (type == BURN_WRITE_NONE)
            type = burn_write_opts_auto_write_type(m_objects.options, m_objects.disc, reasons, 0);
        if (type == BURN_WRITE_NONE)
            return refuse(QStringLiteral("%1 cannot write this burn: %2")
                              .arg(m_where, QString::fromLocal8Bit(reasons).trimmed()));
        return std::nullopt;
    }

    std::optional<BurnResult> checkSpace()
    {
        const qint64 total = m_plan.totalBytes();
        const off_t available = burn_disc_available_space(m_drive, m_objects.options);
        if (available > 0 && total > qint64(available))
            return BurnResult::failed(BurnFailure::CannotOpenTrack,
                                      QStringLiteral("the burn needs %1 bytes, the disc in %2 "
                                                     "holds %3")
                                          .arg(total)
                                          .arg(m_where)
                                          .arg(qint64(available)));
        return std::nullopt;
    }

    // A pseudo-drive's file holds exactly the burn afterwards, like a virtual drive's content:
    // libburn neither shortens an existing file nor stops short of a whole last sector.
    std::optional<BurnResult> emptyPseudoFile()
    {
        if (!m_stdioPath.isEmpty() && pseudoFileIsFile() && !m_pseudoFile.resize(0))
            return BurnResult::error(QStringLiteral("cannot empty %1: %2")
                                         .arg(m_pseudoFile.fileName(), m_pseudoFile.errorString()));
        return std::nullopt;
    }

    // Starts the write and follows libburn's position until the drive is idle and libburn's
    // writer has ended; a stop or a failed read cancels it.
    void write()
    {
        // The sectors before each track, to turn libburn's position into a byte count.
        QVector<qint64> trackStart;
        qint64 start = 0;
        for (int i = 0; i < m_plan.tracks.size(); ++i) {
            trackStart.append(start);
            start += m_plan.trackDiscBytes(i);
        }
        WorkerThreads writer;
        writer.start([&] { burn_disc_write(m_objects.options, m_objects.disc); });
        burn_progress progress;
        enum burn_drive_status driveStatus;
        while ((driveStatus = burn_drive_get_status(m_drive, &progress)) == BURN_DRIVE_SPAWNING)
            m_hooks.sleep(10);
        for (; driveStatus != BURN_DRIVE_IDLE;
             driveStatus = burn_drive_get_status(m_drive, &progress)) {
            if (!m_cancelled && (m_monitor.stopRequested() || m_readFailed.load())) {
                m_cancelled = true;
                m_stop.store(true);
                burn_drive_cancel(m_drive);
            }
            const int track = std::clamp(progress.track, 0, int(m_plan.tracks.size()) - 1);
            if (driveStatus == BURN_DRIVE_WRITING && !m_cancelled) {
                while (m_shownTracks <= track)
                    m_monitor.trackStarted(++m_shownTracks);
                const qint64 bytes = trackStart.at(track)
                                     + qint64(std::max(0, progress.sector)) * m_plan.sectorBytes();
                m_written = std::max(m_written, std::min(bytes, trackStart.at(track)
                                                                    + m_plan.trackDiscBytes(track)));
                m_monitor.written(m_written);
            }
            if (driveStatus == BURN_DRIVE_CLOSING_SESSION
                || driveStatus == BURN_DRIVE_WRITING_LEADOUT)
                m_monitor.fixating();
            m_hooks.sleep(100);
        }
        writer.waitEnded();
        for (TrackSource* source : m_objects.sources)
            settleTrack(source);
    }

    BurnResult judge()
    {
        const bool wroteWell = burn_drive_wrote_well(m_drive) != 0;
        if (m_readFailed.load()) {
            // A shared image's read also fails when the user's stop ended it.
            if (m_monitor.stopRequested())
                return BurnResult::stopped(m_written);
            QString why = QString::fromLocal8Bit(std::strerror(EIO));
            for (const TrackSource* source : m_objects.sources)
                why = source->error.isEmpty() ? why : source->error;
            return BurnResult::failed(BurnFailure::WriteError,
                                      QStringLiteral("cannot read the burn's input: %1").arg(why),
                                      m_written);
        }
        if (m_cancelled)
            return BurnResult::stopped(m_written);
        if (!wroteWell)
            return BurnResult::failed(BurnFailure::WriteError,
                                      QStringLiteral("writing to %1 failed: %2")
                                          .arg(m_where, Session::lastMessage()),
                                      m_written);
        while (m_shownTracks < m_plan.tracks.size())
            m_monitor.trackStarted(++m_shownTracks);
        const qint64 total = m_plan.totalBytes();
        if (pseudoFileIsFile() && !m_plan.audio && !m_pseudoFile.resize(total))
            return BurnResult::failed(BurnFailure::WriteError,
                                      QStringLiteral("cannot cut %1 to the burn's size: %2")
                                          .arg(m_pseudoFile.fileName(), m_pseudoFile.errorString()),
                                      total);
        return BurnResult::done(total);
    }

    burn_drive* const m_drive;
    const BurnPlan& m_plan;
    BurnMonitor& m_monitor;
    const ToolHooks& m_hooks;
    const QString m_where;
    const QString m_stdioPath;  // the pseudo-drive's file; empty for a real drive
    QFile m_pseudoFile;
    DriveRole m_role = DriveRole::Null;
    const ProfileInfo* m_medium = nullptr;
    bool m_unformatted = false;
    std::optional<Pacer> m_pacer;  // shared by the track sources
    std::atomic<qint64> m_readBytes{0};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_readFailed{false};
    // The CD-TEXT packs without the file's header; declared before libburn's objects, they
    // outlive them, whatever those keep of them.
    QByteArray m_packs;
    BurnObjects m_objects;
    int m_shownTracks = 0;
    qint64 m_written = 0;
    bool m_cancelled = false;
};

// The data track of a disc (or a pseudo-drive's file) read through burn_read_data. The drive
// stays grabbed for the reader's life.
class LibburnReader : public DiscReader
{
public:
    LibburnReader(std::unique_ptr<OpenDrive> open, qint64 bytes, qint64 dataBytes)
        : m_open(std::move(open))
        , m_bytes(bytes)
        , m_dataBytes(dataBytes)
    {}

    qint64 bytes() const override { return m_bytes; }
    int chunkSectors() const override { return 32; }  // 64 KiB: what drives read in one go
    QString dataFile() const override { return m_open->resolved.stdioPath; }

    bool read(qint64 sector, int count, char* buffer, QString* error) override
    {
        const qint64 from = sector * 2048;
        const qint64 wanted = qint64(count) * 2048;
        // A pseudo-drive's file may end inside its last sector, which reads as padded.
        const qint64 asked = std::clamp<qint64>(m_dataBytes - from, 0, wanted);
        off_t got = 0;
        // bit1: no message queued for a failed read; bit2: no second try in single sectors
        // (the caller retries sector by sector itself).
        if (asked > 0
            && (burn_read_data(m_open->drive(), off_t(from), buffer, off_t(asked), &got, 2 | 4)
                    <= 0
                || got < asked)) {
            const QString reason = Session::lastMessage();
            *error = QStringLiteral("libburn cannot read %1 sectors from sector %2%3")
                         .arg(count)
                         .arg(sector)
                         .arg(reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
            return false;
        }
        std::memset(buffer + asked, 0, size_t(wanted - asked));
        return true;
    }

private:
    std::unique_ptr<OpenDrive> m_open;
    qint64 m_bytes;
    qint64 m_dataBytes;
};

} // namespace

template <typename Open>
bool LibburnBackend::openDrive(Open& open, const DeviceAddress& address, bool load,
                               QString* error)
{
    ResolvedAddress resolved;
    return resolveAddress(address, &resolved, error) && open.open(resolved, load, error);
}

QStringList parseStdioPathList(const QString& value)
{
    return value.split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

LibburnBackend::LibburnBackend(const QStringList& stdioPaths, const ToolHooks& hooks)
    : m_stdioPaths(stdioPaths)
    , m_hooks(hooks)
{
    for (QString& path : m_stdioPaths)
        path = QFileInfo(path).absoluteFilePath();
}

bool LibburnBackend::scan(QVector<ScannedDevice>* devices, QString* error)
{
    Q_UNUSED(error);
    {
        Session session;
        if (!session.ok()) {
            m_hooks.warn(QStringLiteral("libburn cannot start: no real drives"));
            return true;
        }
        burn_drive_info* infos = nullptr;
        unsigned count = 0;
        const int result = scanDrives(&infos, &count, m_hooks);
        for (unsigned i = 0; result > 0 && i < count; ++i) {
            char node[BURN_DRIVE_ADR_LEN] = {0};
            const bool named = burn_drive_d_get_adr(infos[i].drive, node) > 0;
            const bool busy =
                named && DriveHold::heldElsewhere({QFile::decodeName(node), false});
            devices->append({identity({kDriveBus, int(i), 0}, infos[i]), false, busy});
        }
        if (infos)
            burn_drive_info_free(infos);
    }

    for (int i = 0; i < m_stdioPaths.size(); ++i) {
        const QString obstacle = stdioObstacle(m_stdioPaths.at(i));
        if (!obstacle.isEmpty()) {
            m_hooks.warn(QStringLiteral("pseudo-drive %1 left out: %2").arg(i).arg(obstacle));
            continue;
        }
        Session session;
        GrabbedDrive drive;
        QString why;
        if (!session.ok()
            || !drive.grab("stdio:" + QFile::encodeName(m_stdioPaths.at(i)), false, &why)) {
            m_hooks.warn(why.isEmpty() ? QStringLiteral("libburn cannot start") : why);
            continue;
        }
        devices->append({identity({kStdioBus, i, 0}, drive.info()), false,
                         DriveHold::heldElsewhere({m_stdioPaths.at(i), false})});
    }
    return true;
}

bool LibburnBackend::handles(const DeviceAddress& address)
{
    return address.bus == kDriveBus || address.bus == kStdioBus;
}

bool LibburnBackend::resolveAddress(const DeviceAddress& address, ResolvedAddress* resolved,
                                    QString* error)
{
    // A real drive's address costs a scan of all drives; a run asks for it more than once
    // (its hold, then its operation).
    const auto known = m_resolved.constFind(address.toString());
    if (known != m_resolved.cend()) {
        *resolved = *known;
        return true;
    }
    if (!resolve(m_stdioPaths, address, m_hooks, resolved, error))
        return false;
    m_resolved.insert(address.toString(), *resolved);
    return true;
}

bool LibburnBackend::holdFile(const DeviceAddress& address, HoldFile* file, QString* error)
{
    ResolvedAddress resolved;
    if (!resolveAddress(address, &resolved, error))
        return false;
    if (!resolved.stdioPath.isEmpty())
        *file = {resolved.stdioPath, true};
    else
        *file = {QFile::decodeName(resolved.libburnAddress), false};
    return true;
}

bool LibburnBackend::capabilities(const DeviceAddress& address, CapabilityReport* report,
                                  QString* error)
{
    OpenDrive open;
    if (!openDrive(open, address, false, error))
        return false;
    burn_drive* const drive = open.drive();
    const burn_drive_info& info = open.grabbed.info();
    *report = CapabilityReport();
    const BusDevice id = identity(address, info);
    report->vendor = id.vendor;
    report->product = id.product;
    report->revision = id.revision;

    const DriveRole role = driveRole(drive);
    if (role != DriveRole::Optical) {
        report->writeProfiles = {pseudoDriveProfile(role)};
        report->currentProfile = pseudoDriveProfile(role);
    } else {
        QSet<unsigned> features;
        int featureCount = 0;
        unsigned* codes = nullptr;
        burn_drive_get_feature_codes(drive, &featureCount, &codes);
        for (int i = 0; codes && i < featureCount; ++i)
            features.insert(codes[i]);
        std::free(codes);

        int count = 0;
        int profiles[64];
        char current[64];
        burn_drive_get_all_profiles(drive, &count, profiles, current);
        for (int i = 0; i < count; ++i) {
            if (!findProfile(profiles[i]))
                continue;
            if (driveWrites(profiles[i], info, features))
                report->writeProfiles.append(profiles[i]);
            else
                report->readProfiles.append(profiles[i]);
        }
        if (count == 0) {  // no profile list: the page 2A bits
            const struct {
                bool set;
                int profile;
            } bits[] = {{bool(info.write_cdr), 0x09},
                        {bool(info.write_cdrw), 0x0A},
                        {bool(info.write_dvdr), 0x11},
                        {bool(info.write_dvdram), 0x12}};
            for (const auto& bit : bits) {
                if (bit.set)
                    report->writeProfiles.append(bit.profile);
            }
            report->readProfiles.append(0x08);
            if (info.read_dvdrom)
                report->readProfiles.append(0x10);
        }
        report->currentProfile = loadedProfile(drive);
    }

    burn_speed_descriptor* speeds = nullptr;
    if (burn_drive_get_speedlist(drive, &speeds) > 0) {
        for (burn_speed_descriptor* s = speeds; s; s = s->next) {
            if (s->write_speed > 0 && s->write_speed <= 99999
                && !report->writeSpeedsKB.contains(s->write_speed))
                report->writeSpeedsKB.append(s->write_speed);
        }
    }
    burn_drive_free_speedlist(&speeds);
    const int maximum = burn_drive_get_write_speed(drive);
    report->maxWriteSpeedKB = maximum > 0 ? maximum : -1;
    return true;
}

bool LibburnBackend::mediaInfo(const DeviceAddress& address, std::optional<DiscDescription>* disc,
                               QString* error)
{
    OpenDrive open;
    if (!openDrive(open, address, false, error))
        return false;
    burn_drive* const drive = open.drive();
    disc->reset();
    const enum burn_disc_status status = settledStatus(drive, m_hooks);
    if (status == BURN_DISC_EMPTY)
        return true;
    if (status != BURN_DISC_BLANK && status != BURN_DISC_APPENDABLE && status != BURN_DISC_FULL) {
        *error = QStringLiteral("the disc in dev=%1 cannot be read (libburn disc status %2)")
                     .arg(address.toString())
                     .arg(int(status));
        return false;
    }
    const int profile = loadedProfile(drive);
    const ProfileInfo* medium = findProfile(profile);
    if (!medium) {
        *error = QStringLiteral("the disc in dev=%1 has an unknown profile 0x%2")
                     .arg(address.toString())
                     .arg(profile, 4, 16, QLatin1Char('0'));
        return false;
    }

    DiscDescription d;
    d.profile = profile;
    d.state = status == BURN_DISC_FULL         ? DiscState::Complete
              : status == BURN_DISC_APPENDABLE ? DiscState::Appendable
              : isUnformatted(drive, profile)  ? DiscState::Unformatted
                                               : DiscState::Blank;
    const qint64 freeSectors = qint64(burn_disc_available_space(drive, nullptr)) / 2048;
    int readable = 0;
    if (burn_get_read_capacity(drive, &readable, 0) <= 0)
        readable = 0;
    int formatStatus = 0;
    off_t formatSize = 0;
    unsigned blockLength = 0;
    int formats = 0;
    if (burn_disc_get_formats(drive, &formatStatus, &formatSize, &blockLength, &formats) <= 0)
        formatSize = 0;
    qint64 leadOut = -1;
    if (medium->family == MediumFamily::CD && medium->kind != MediumKind::ReadOnly
        && burn_disc_read_atip(drive) > 0) {
        int start = 0;
        int end = 0;
        if (burn_drive_get_start_end_lba(drive, &start, &end, 0) == 1 && end > 0)
            leadOut = end;
    }

    if (medium->kind == MediumKind::Overwrite)
        d.capacitySectors =
            formatSize > 0 ? qint64(formatSize) / 2048 : (freeSectors > 0 ? freeSectors : readable);
    else if (d.state == DiscState::Blank)
        d.capacitySectors = leadOut > 0 ? leadOut : freeSectors;
    else if (d.state == DiscState::Appendable)
        d.capacitySectors = leadOut > 0 ? leadOut : readable + freeSectors;
    else if (medium->kind == MediumKind::SequentialErase)
        d.capacitySectors =
            leadOut > 0 ? leadOut : (formatSize > 0 ? qint64(formatSize) / 2048 : readable);
    else
        d.capacitySectors = readable;
    d.usedSectors = readable;
    d.leadOutSectors = leadOut;
    d.currentSpeedKB = std::max(0, burn_drive_get_write_speed(drive));
    *disc = d;
    return true;
}

bool LibburnBackend::eject(const DeviceAddress& address, QString* error)
{
    OpenDrive open;
    if (!openDrive(open, address, false, error))
        return false;
    open.grabbed.release(true);
    return true;
}

bool LibburnBackend::load(const DeviceAddress& address, QString* error)
{
    OpenDrive open;
    return openDrive(open, address, true, error);
}

bool LibburnBackend::setLocked(const DeviceAddress& address, bool locked, QString* error)
{
    OpenDrive open;
    if (!openDrive(open, address, false, error))
        return false;
    if (!locked)
        return true;  // grabbing and releasing normally lifts a lock left by -lock
    if (!open.grabbed.leaveLocked()) {
        *error = QStringLiteral("libburn cannot lock dev=%1: %2")
                     .arg(address.toString(), Session::lastMessage());
        return false;
    }
    return true;
}

bool LibburnBackend::blank(const DeviceAddress& address, BlankMode mode,
                           const ProgressFunction& progress, QString* error)
{
    OpenDrive open;
    if (!openDrive(open, address, false, error))
        return false;
    burn_drive* const drive = open.drive();
    const enum burn_disc_status status = settledStatus(drive, m_hooks);
    if (status == BURN_DISC_EMPTY) {
        *error = QStringLiteral("no disc in dev=%1").arg(address.toString());
        return false;
    }
    const DriveRole role = driveRole(drive);
    const int profile = loadedProfile(drive);
    const ProfileInfo* medium = findProfile(profile);
    progress(0);

    if (role == DriveRole::Optical && burn_disc_erasable(drive)) {
        WorkerThreads eraser;
        eraser.start([&] { burn_disc_erase(drive, mode == BlankMode::Fast ? 1 : 0); });
        burn_progress state;
        while (burn_drive_get_status(drive, &state) != BURN_DRIVE_IDLE) {
            if (state.sectors > 0)
                progress(int(qint64(state.sector) * 100 / state.sectors));
            m_hooks.sleep(100);
        }
        eraser.waitEnded();
        if (!burn_drive_wrote_well(drive)) {
            *error = QStringLiteral("the erase of dev=%1 failed: %2")
                         .arg(address.toString(), Session::lastMessage());
            return false;
        }
        progress(100);
        return true;
    }

    if (role != DriveRole::RandomAccess
        && !(role == DriveRole::Optical && medium && medium->kind == MediumKind::Overwrite)) {
        *error = QStringLiteral("the disc in dev=%1 (%2) cannot be erased")
                     .arg(address.toString(),
                          medium ? QLatin1String(medium->name) : QLatin1String("unknown medium"));
        return false;
    }
    if (isUnformatted(drive, profile)) {
        progress(100);
        return true;  // never formatted: nothing recorded
    }

    // Overwrite media and pseudo-drives are erased by zeroing: the first kFastBlankBytes for a
    // fast erase, the whole recorded area for a full one. Media writes go in 32 KiB units
    // inside the formatted area; a pseudo-drive's file is covered up to its last sector.
    qint64 total = 0;
    qint64 unit = 32 * 1024;
    if (role == DriveRole::RandomAccess) {
        unit = 2048;
        total = (QFileInfo(open.resolved.stdioPath).size() + unit - 1) / unit * unit;
    } else {
        int readable = 0;
        if (burn_get_read_capacity(drive, &readable, 0) > 0)
            total = qint64(readable) * 2048 / unit * unit;
    }
    if (mode == BlankMode::Fast)
        total = std::min(total, kFastBlankBytes);

    const int chunk = 1024 * 1024;
    char* zeros = static_cast<char*>(burn_os_alloc_buffer(chunk, 0));
    if (!zeros) {
        *error = QStringLiteral("out of memory");
        return false;
    }
    std::memset(zeros, 0, chunk);
    bool ok = true;
    for (qint64 offset = 0; ok && offset < total;) {
        const qint64 count = std::min<qint64>(chunk, total - offset);
        const bool last = offset + count >= total;
        ok = burn_random_access_write(drive, off_t(offset), zeros, off_t(count), last ? 1 : 0) > 0;
        offset += count;
        progress(int(offset * 100 / total));
    }
    burn_os_free_buffer(zeros, chunk, 0);
    if (!ok) {
        *error = QStringLiteral("the erase of dev=%1 failed: %2")
                     .arg(address.toString(), Session::lastMessage());
        return false;
    }
    progress(100);
    return true;
}

bool LibburnBackend::abort(const DeviceAddress& address, QString* error)
{
    ResolvedAddress resolved;
    return resolveAddress(address, &resolved, error);
}

ReadOpening LibburnBackend::openReader(const DeviceAddress& address)
{
    ReadOpening opening;
    auto open = std::make_unique<OpenDrive>();
    if (!openDrive(*open, address, false, &opening.message))
        return opening;
    burn_drive* const drive = open->drive();
    const DriveRole role = driveRole(drive);
    qint64 dataBytes = 0;
    if (role == DriveRole::RandomAccess || role == DriveRole::ReadOnly) {
        // libburn calls a pseudo-drive blank whatever its file holds: the file is the data.
        dataBytes = QFileInfo(open->resolved.stdioPath).size();
        if (dataBytes <= 0) {
            opening.failure = ReadOpening::NoData;
            opening.message = QStringLiteral("the pseudo-drive %1 holds no data")
                                  .arg(open->resolved.stdioPath);
            return opening;
        }
    } else if (role != DriveRole::Optical) {
        opening.message = QStringLiteral("dev=%1 cannot be read (libburn drive role %2)")
                              .arg(address.toString())
                              .arg(int(role));
        return opening;
    } else {
        const enum burn_disc_status status = settledStatus(drive, m_hooks);
        if (status == BURN_DISC_EMPTY) {
            opening.failure = ReadOpening::NoDisc;
            opening.message = QStringLiteral("no disc in dev=%1").arg(address.toString());
            return opening;
        }
        int readable = 0;
        if (status == BURN_DISC_BLANK || burn_get_read_capacity(drive, &readable, 0) <= 0
            || readable <= 0) {
            opening.failure = ReadOpening::NoData;
            opening.message =
                QStringLiteral("the disc in dev=%1 holds no data").arg(address.toString());
            return opening;
        }
        dataBytes = qint64(readable) * 2048;
    }
    opening.failure = ReadOpening::None;
    opening.reader =
        std::make_unique<LibburnReader>(std::move(open), (dataBytes + 2047) / 2048 * 2048,
                                        dataBytes);
    return opening;
}

BurnResult LibburnBackend::burn(const DeviceAddress& address, const BurnPlan& plan,
                                BurnMonitor& monitor)
{
    OpenDrive open;
    QString error;
    if (!openDrive(open, address, false, &error))
        return BurnResult::error(error);
    LibburnBurn burn(open.drive(), open.resolved.stdioPath, address, plan, monitor, m_hooks);
    return burn.run();
}

} // namespace quib::cdrecord
