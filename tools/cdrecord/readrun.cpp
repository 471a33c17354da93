#include "tools/cdrecord/readrun.h"

#include "contracts/burnlines.h"
#include "contracts/sharedimagename.h"
#include "sharvex/sharvexfile.h"
#include "tools/cdrecord/cdrecordtool.h"
#include "tools/cdrecord/pacer.h"
#include "tools/cdrecord/sharedimage.h"
#include "tools/common/fileio.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace quib::cdrecord {

using contracts::ReadMarker;
using contracts::readLine;

namespace {

void write(QIODevice& device, const QString& text)
{
    device.write(text.toLocal8Bit());
}

// Where the read bytes go: a file, a shared image that the library created, or nowhere.
class ReadOutput
{
public:
    ~ReadOutput()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_share && !m_complete)
            m_share->StopShare();  // its reader must not wait for bytes that never come
        ISharvexFile::Release(m_share);
    }

    bool open(const QString& target, qint64 bytes, QString* error)
    {
        if (target.isEmpty())
            return true;
        if (contracts::isSharedImageName(target)) {
            m_share = ISharvexFile::CreateInstance();
            if (!m_share || !m_share->OpenShare(target.toLocal8Bit().constData())) {
                *error = QStringLiteral("the shared image %1 is not available").arg(target);
                return false;
            }
            m_share->SetShareSize(bytes);
            m_name = target;
            return true;
        }
        m_fd = quib::openOutputForWriting(QFile::encodeName(target));
        if (m_fd < 0) {
            *error = QStringLiteral("cannot write %1: %2").arg(target, systemError());
            return false;
        }
        m_name = target;
        return true;
    }

    // False with `error`; `stopped` tells that the shared image was stopped.
    bool put(const char* data, qint64 length, bool* stopped, QString* error)
    {
        if (m_fd >= 0) {
            if (writeFully(m_fd, data, length) == length)
                return true;
            *error = QStringLiteral("cannot write %1: %2")
                         .arg(m_name, errno != 0 ? systemError() : QStringLiteral("disc full"));
            return false;
        }
        while (m_share && length > 0) {
            const int n = m_share->WriteShare(data, int(std::min<qint64>(length, 1 << 20)), 1);
            if (n < 0) {
                *stopped = n == SharvexStopped;
                *error = n == SharvexStopped
                             ? QStringLiteral("the shared image %1 was stopped").arg(m_name)
                             : QStringLiteral("the shared image %1 was left by its reader (%2)")
                                   .arg(m_name)
                                   .arg(n);
                return false;
            }
            data += n;
            length -= n;
        }
        return true;
    }

    bool finish(QString* error)
    {
        if (m_share) {
            const int result = m_share->FinishShare();
            m_complete = result == 0 || result == SharvexStopped;
            m_share->CloseShare();
            if (!m_complete)
                *error = QStringLiteral("the shared image %1 could not be finished (%2)")
                             .arg(m_name)
                             .arg(result);
            return m_complete;
        }
        if (m_fd >= 0) {
            const int fd = m_fd;
            m_fd = -1;
            if (::close(fd) != 0) {
                *error = QStringLiteral("cannot write %1: %2").arg(m_name, systemError());
                return false;
            }
        }
        return true;
    }

    void stop()
    {
        if (m_share)
            m_share->StopShare();
    }

private:
    int m_fd = -1;
    ISharvexFile* m_share = nullptr;
    bool m_complete = false;
    QString m_name;
};

// The file a read is compared with, read alongside.
class CompareFile
{
public:
    ~CompareFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool open(const QString& path, QString* error)
    {
        if (path.isEmpty())
            return true;
        const QFileInfo info(path);
        if (!info.isFile()) {
            *error = QStringLiteral("the file to compare, %1, is not a regular file").arg(path);
            return false;
        }
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) {
            *error = QStringLiteral("cannot read %1: %2").arg(path, systemError());
            return false;
        }
        ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        m_size = info.size();
        m_path = path;
        return true;
    }
    bool active() const { return m_fd >= 0; }
    qint64 size() const { return m_size; }

    // The offset of the first byte of `data` (at `offset` of the read) unlike the file, -1
    // when all are alike; false with `error` when the file cannot be read.
    bool firstDifference(const char* data, qint64 offset, qint64 length, qint64* at,
                         QString* error)
    {
        if (qint64(m_buffer.size()) < length)
            m_buffer.resize(size_t(length));
        if (preadFully(m_fd, m_buffer.data(), length, offset) != length) {
            *error = QStringLiteral("cannot read %1: %2")
                         .arg(m_path, errno != 0 ? systemError() : QStringLiteral("it ended early"));
            return false;
        }
        *at = -1;
        if (std::memcmp(m_buffer.data(), data, size_t(length)) == 0)
            return true;
        for (qint64 i = 0; i < length; ++i) {
            if (m_buffer[size_t(i)] != data[i]) {
                *at = offset + i;
                break;
            }
        }
        return true;
    }

private:
    int m_fd = -1;
    qint64 m_size = 0;
    QString m_path;
    std::vector<char> m_buffer;
};

bool sameFile(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QString canonical = QFileInfo(a).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(b).canonicalFilePath();
}

} // namespace

int runRead(const Command& command, Backend& backend, BurnControl& control,
            const ToolHooks& hooks, QIODevice& out, QIODevice& err)
{
    const ReadRequest& request = command.read;
    const auto fail = [&err](const QString& message) {
        write(err, QStringLiteral("cdrecord: %1\n").arg(message));
        return ExitFailed;
    };
    const auto stopped = [&] { return control.stopRequested() || control.applicationGone(); };

    DriveHold hold;
    if (const int status = holdDrive(backend, command.device, hold, out, err); status != ExitOk)
        return status;
    ReadOpening opening = backend.openReader(command.device);
    switch (opening.failure) {
    case ReadOpening::None:
        break;
    case ReadOpening::NoDisc:
        write(out, contracts::markerLine(contracts::BurnMarker::DiskTypeError));
        return fail(opening.message);
    case ReadOpening::NoData:
        write(out, readLine(ReadMarker::NothingToRead));
        return fail(opening.message);
    case ReadOpening::ToolError:
        return fail(opening.message);
    }
    DiscReader& reader = *opening.reader;

    if (sameFile(request.output, reader.dataFile()))
        return fail(QStringLiteral("%1 holds the disc's data itself; a read does not write "
                                   "into it")
                        .arg(request.output));
    CompareFile compare;
    QString error;
    if (!compare.open(request.compare, &error))
        return fail(error);
    const qint64 total = reader.bytes();
    const qint64 wanted =
        request.limit > 0 ? request.limit : compare.active() ? compare.size() : total;
    if (compare.active() && compare.size() < wanted)
        return fail(QStringLiteral("the file to compare, %1, holds %2 bytes, fewer than the %3 "
                                   "to compare")
                        .arg(request.compare)
                        .arg(compare.size())
                        .arg(wanted));
    if (wanted <= 0)
        return fail(QStringLiteral("nothing to compare: %1 is empty").arg(request.compare));

    ReadOutput output;
    if (!output.open(request.output, wanted, &error))
        return fail(error);
    write(out, readLine(ReadMarker::ReadSize, wanted));

    // A write that waits for the shared image's reader returns at once when the user stops.
    StopRelay relay(stopped, [&output] { output.stop(); });
    QCryptographicHash hash(QCryptographicHash::Sha256);
    Pacer pacer(reader.rateBytesPerSecond(), hooks.sleep);
    const int chunk = std::max(1, reader.chunkSectors());
    std::vector<char> buffer(size_t(chunk) * 2048);
    QElapsedTimer sinceLine;
    sinceLine.start();
    qint64 done = 0;
    qint64 printed = 0;
    const auto progress = [&](bool now) {
        if (done > printed && (now || sinceLine.elapsed() >= 50)) {
            write(out, readLine(ReadMarker::ReadBytes, done));
            printed = done;
            sinceLine.restart();
        }
    };
    const auto userStop = [&] {
        progress(true);
        output.stop();
        write(out, QStringLiteral("Read stopped by the user after %1 bytes.\n").arg(done));
        return ExitStopped;
    };

    while (done < wanted) {
        if (stopped())
            return userStop();
        const qint64 sector = done / 2048;
        if (done >= total) {
            progress(true);
            write(out, readLine(ReadMarker::ReadError, sector));
            return fail(QStringLiteral("sector %1 lies beyond the %2 recorded bytes of the disc")
                            .arg(sector)
                            .arg(total));
        }
        // A paced step (a tenth of a second's worth) may be more than the buffer holds.
        const qint64 stepBytes = std::min<qint64>(
            {pacer.stepBytes(qint64(chunk) * 2048), qint64(chunk) * 2048, total - done});
        const int count = int((stepBytes + 2047) / 2048);
        if (!reader.read(sector, count, buffer.data(), &error)) {
            // Sector by sector, each a few times: the one that stays unreadable is named.
            for (int i = 0; i < count; ++i) {
                bool ok = false;
                for (int attempt = 1; attempt <= kReadAttempts && !ok; ++attempt) {
                    if (stopped())
                        return userStop();
                    ok = reader.read(sector + i, 1, buffer.data() + qint64(i) * 2048, &error);
                    if (!ok && attempt < kReadAttempts)
                        write(out, readLine(ReadMarker::ReadRetry, sector + i));
                }
                if (!ok) {
                    // The sectors before it are kept, as a read that stops keeps its bytes.
                    bool ignored = false;
                    QString why;
                    const qint64 good = std::min<qint64>(qint64(i) * 2048, wanted - done);
                    if (!compare.active() && output.put(buffer.data(), good, &ignored, &why))
                        done += good;
                    progress(true);
                    write(out, readLine(ReadMarker::ReadError, sector + i));
                    output.stop();
                    return fail(error);
                }
            }
        }
        const qint64 length = std::min<qint64>(qint64(count) * 2048, wanted - done);
        if (compare.active()) {
            qint64 at = -1;
            if (!compare.firstDifference(buffer.data(), done, length, &at, &error))
                return fail(error);
            if (at >= 0) {
                done = at / 2048 * 2048;
                progress(true);
                write(out, readLine(ReadMarker::CompareDiffers, at / 2048));
                output.stop();
                return fail(QStringLiteral("sector %1 of the disc differs from %2 (byte %3)")
                                .arg(at / 2048)
                                .arg(request.compare)
                                .arg(at));
            }
        }
        bool shareStopped = false;
        if (!output.put(buffer.data(), length, &shareStopped, &error)) {
            // A shared image stopped by its reader (which gave up) or by the user ends the
            // read as a stop: nobody takes the bytes any more.
            if (stopped() || shareStopped)
                return userStop();
            return fail(error);
        }
        if (request.checksum)
            hash.addData(QByteArray::fromRawData(buffer.data(), int(length)));
        done += length;
        progress(false);
        if (!pacer.waitUntilDue(done, stopped))
            return userStop();
    }
    if (!output.finish(&error))
        return fail(error);
    progress(true);
    if (request.checksum)
        write(out, contracts::readTextLine(ReadMarker::ReadChecksum,
                                           QString::fromLatin1(hash.result().toHex())));
    write(out, readLine(ReadMarker::ReadFinished));
    return ExitOk;
}

} // namespace quib::cdrecord
