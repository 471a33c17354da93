/*
 * Carries the finished image bytes to a file descriptor or to a shared image, with BlockOutput as
 * the writer's front end. For a file, bytes gather in BlockOutput's buffer and go to Sink::write()
 * when it is full; for a sink filled in place, space() and commit() pass straight through to the
 * sink's own memory. The first failure BlockOutput meets stays set in m_failed, while the sink
 * keeps the text for it. At the end BlockOutput::flush() has to run before the sink's finish(), or
 * the buffered tail is lost.
 */
#include "tools/mkisofs/output.h"

#include "sharvex/sharvexfile.h"
#include "tools/common/fileio.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace quib::mkisofs {

namespace {

QString shareError(int result)
{
    switch (result) {
    case SharvexStopped:
        return QStringLiteral("the shared image was stopped");
    case SharvexPeerLost:
        return QStringLiteral("the reader of the shared image is gone");
    default:
        return QStringLiteral("the shared image failed (%1)").arg(result);
    }
}

} // namespace

FileSink::~FileSink()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FileSink::open(const QByteArray& path)
{
    m_path = path;
    m_fd = quib::openOutputForWriting(path);
    if (m_fd < 0) {
        m_error = QStringLiteral("cannot create the image file '%1': %2")
                      .arg(QString::fromLocal8Bit(path), systemError(errno));
        return false;
    }
    return true;
}

bool FileSink::write(const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(m_fd, data, length);
        // A signal that arrived before any byte was written is no failure; the same bytes are
        // tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 sets no errno, so it is reported as a full disk.
        if (n <= 0) {
            m_error = QStringLiteral("cannot write the image file '%1': %2")
                          .arg(QString::fromLocal8Bit(m_path), systemError(n < 0 ? errno : ENOSPC));
            return false;
        }
        data += n;
        length -= size_t(n);
    }
    return true;
}

bool FileSink::finish()
{
    const int fd = m_fd;
    // Cleared before the close, so that the destructor does not close the same number again.
    // close() may be the first to report a delayed write error, hence the check.
    m_fd = -1;
    if (::close(fd) != 0) {
        m_error = QStringLiteral("cannot write the image file '%1': %2")
                      .arg(QString::fromLocal8Bit(m_path), systemError(errno));
        return false;
    }
    return true;
}

ShareSink::~ShareSink()
{
    ISharvexFile::Release(m_share);
}

bool ShareSink::open(const QByteArray& name)
{
    m_name = name;
    m_share = ISharvexFile::CreateInstance();
    if (!m_share || !m_share->OpenShare(name.constData())) {
        m_error = QStringLiteral("the shared image '%1' is not available")
                      .arg(QString::fromLocal8Bit(name));
        return false;
    }
    return true;
}

void ShareSink::announceSize(uint64_t bytes)
{
    m_share->SetShareSize(static_cast<long long>(bytes));
}

bool ShareSink::fail(int result)
{
    m_error = result == SharvexBeyondSize
        ? QStringLiteral("the image is larger than the size announced for the shared image")
        : shareError(result);
    return false;
}

bool ShareSink::write(const char* data, size_t length)
{
    while (length > 0) {
        // WriteShare() takes an int, so a longer run goes in pieces of at most 2147479552 bytes,
        // which is INT_MAX rounded down to a multiple of 4096.
        const int piece = int(std::min<size_t>(length, size_t(INT_MAX) & ~size_t(0xfff)));
        const int n = m_share->WriteShare(data, piece, 1);
        if (n < 0)
            return fail(n);
        data += n;
        length -= size_t(n);
    }
    return true;
}

char* ShareSink::space(size_t* available)
{
    char* span = nullptr;
    const int n = m_share->ReserveShare(&span, 1);
    if (n <= 0) {
        *available = 0;
        fail(n);
        return nullptr;
    }
    *available = size_t(n);
    return span;
}

bool ShareSink::commit(size_t length)
{
    // `length` must not exceed what space() last gave, which also keeps it within an int.
    const int result = m_share->CommitShare(int(length));
    return result == 0 || fail(result);
}

bool ShareSink::finish()
{
    // The image is complete once the announced size is written; a stop that came after that
    // (the reading side stops its share on every path) does not undo it.
    const int result = m_share->FinishShare();
    // Closed whatever FinishShare() returned; the result is judged afterwards.
    m_share->CloseShare();
    if (result != 0 && result != SharvexStopped) {
        m_error = shareError(result);
        return false;
    }
    return true;
}

BlockOutput::BlockOutput(Sink& sink, size_t capacity, std::function<void(uint64_t)> progress)
    : m_sink(sink)
    , m_buffer(sink.inPlace() ? nullptr : new char[capacity])
    , m_capacity(capacity)
    , m_progress(std::move(progress))
{
}

// Does not flush: bytes still in the buffer are dropped.
BlockOutput::~BlockOutput() = default;

char* BlockOutput::space(size_t* available)
{
    if (m_sink.inPlace()) {
        char* room = m_failed ? nullptr : m_sink.space(available);
        if (!room) {
            *available = 0;
            m_failed = true;
        }
        return room;
    }
    // commit() empties the buffer as soon as it is full, so a full one here is left from a failed
    // flush, and flush() then returns false again.
    if (m_fill == m_capacity && !flush()) {
        *available = 0;
        return nullptr;
    }
    *available = m_capacity - m_fill;
    return m_buffer.get() + m_fill;
}

bool BlockOutput::commit(size_t length)
{
    if (m_sink.inPlace()) {
        if (m_failed || !m_sink.commit(length)) {
            m_failed = true;
            return false;
        }
        // m_fill stays 0 in this mode, so position() is m_flushed alone.
        m_flushed += length;
        // Progress as often as a buffered sink gives it: at each buffer's worth.
        if (m_flushed - m_reported >= m_capacity)
            report();
        return true;
    }
    m_fill += length;
    // With a capacity of 8 and 6 bytes filled, committing 2 more hands all 8 to the sink at once.
    return m_fill < m_capacity || flush();
}

bool BlockOutput::append(const char* data, size_t length)
{
    while (length > 0) {
        size_t room = 0;
        char* p = space(&room);
        if (!p)
            return false;
        const size_t n = std::min(room, length);
        std::memcpy(p, data, n);
        data += n;
        length -= n;
        if (!commit(n))
            return false;
    }
    return true;
}

bool BlockOutput::zeros(uint64_t length)
{
    while (length > 0) {
        size_t room = 0;
        char* p = space(&room);
        if (!p)
            return false;
        const size_t n = size_t(std::min<uint64_t>(room, length));
        std::memset(p, 0, n);
        length -= n;
        if (!commit(n))
            return false;
    }
    return true;
}

bool BlockOutput::flush()
{
    if (m_failed)
        return false;
    // Nothing is buffered, but a sink filled in place may have committed less than a buffer's
    // worth since the last report; this gives `progress` the final count.
    if (m_fill == 0) {
        if (m_flushed > m_reported)
            report();
        return true;
    }
    if (!m_sink.write(m_buffer.get(), m_fill)) {
        m_failed = true;
        return false;
    }
    m_flushed += m_fill;
    m_fill = 0;
    report();
    return true;
}

void BlockOutput::report()
{
    m_reported = m_flushed;
    if (m_progress)
        m_progress(m_flushed);
}

} // namespace quib::mkisofs
