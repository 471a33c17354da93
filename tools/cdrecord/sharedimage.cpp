/*
 * Hands out the bytes of a shared image in order, up to the size its producer announces. open()
 * must come first: a helper thread takes the first bytes while the caller polls for the size. Then
 * peek() and consume(), or read() which joins the two, deliver those bytes and after them the
 * share's own. The first failure sticks and makes later reads return -1. StopRelay stands apart
 * and turns a polled stop request into one callback from its own thread.
 */
#include "tools/cdrecord/sharedimage.h"

#include "sharvex/sharvexfile.h"

#include <QtCore/QDeadlineTimer>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace quib::cdrecord {

namespace {

const int kPollMs = 10;

} // namespace

SharedImage::SharedImage(const QString& name, std::function<bool()> userStop,
                         std::function<void(int ms)> sleep)
    : m_name(name)
    , m_userStop(std::move(userStop))
    , m_sleep(std::move(sleep))
{
}

// The order matters: stopping the share is what ends a first read that still waits, joining ends
// the thread's use of m_share, and only then may it be released. A share read to its end is not
// stopped.
SharedImage::~SharedImage()
{
    if (m_share && !m_ended)
        m_share->StopShare();
    joinFirstRead();
    ISharvexFile::Release(m_share);
}

void SharedImage::joinFirstRead()
{
    if (m_firstRead.joinable())
        m_firstRead.join();
}

void SharedImage::stop()
{
    if (m_share)
        m_share->StopShare();
}

// SharvexStopped does not say who stopped the share, so this waits for the user's request to turn
// up. If kStopGraceMs were 30, it would ask at 0, 10, 20 and 30 ms before answering false.
bool SharedImage::stoppedByUser()
{
    for (int waited = 0; !m_userStop(); waited += kPollMs) {
        if (waited >= kStopGraceMs)
            return false;
        m_sleep(kPollMs);
    }
    return true;
}

QString SharedImage::describe(int result) const
{
    switch (result) {
    case SharvexStopped:
        return QStringLiteral("the shared image %1 was stopped").arg(m_name);
    case SharvexPeerLost:
        return QStringLiteral("the producer of the shared image %1 went away").arg(m_name);
    case SharvexTruncated:
        return QStringLiteral("the producer closed the shared image %1 before it was complete")
            .arg(m_name);
    case SharvexBroken:
        return QStringLiteral("the shared image %1 is broken").arg(m_name);
    default:
        return QStringLiteral("the shared image %1 cannot be read (error %2)")
            .arg(m_name)
            .arg(result);
    }
}

std::optional<BurnResult> SharedImage::open(int sizeWaitMs,
                                            const std::function<void(const QString&)>& note)
{
    const auto cannotOpen = [this](const QString& why) {
        if (m_share)
            m_share->StopShare();
        joinFirstRead();
        return BurnResult::failed(BurnFailure::CannotOpenTrack, why);
    };
    m_share = ISharvexFile::CreateInstance();
    if (!m_share)
        return BurnResult::error(QStringLiteral("out of memory"));
    const QByteArray name = m_name.toLocal8Bit();
    if (!m_share->OpenShare(name.constData())) {
        // Released and cleared so that the destructor does not stop a share that was never opened.
        ISharvexFile::Release(m_share);
        m_share = nullptr;
        return BurnResult::failed(BurnFailure::CannotOpenTrack,
                                  QStringLiteral("there is no shared image %1 this user may "
                                                 "open")
                                      .arg(m_name));
    }

    m_first.resize(kShareReadBytes);
    // Runs beside the loop because this read can wait for the producer while the size, the user's
    // stop and the deadline still need watching.
    m_firstRead = std::thread([this] {
        m_firstResult = m_share->ReadShare(m_first.data(), int(m_first.size()), 1);
        // Set last, so whoever sees true may read m_firstResult.
        m_firstDone.store(true);
    });
    const QDeadlineTimer deadline(sizeWaitMs);
    bool noted = false;
    for (;;) {
        if (m_firstDone.load() && m_firstResult <= 0) {
            joinFirstRead();
            if (m_firstResult == SharvexStopped && stoppedByUser())
                return BurnResult::stopped(0);
            return cannotOpen(m_firstResult == 0
                                  ? QStringLiteral("the shared image %1 ended without a byte")
                                        .arg(m_name)
                                  : describe(m_firstResult)
                                        + QStringLiteral(" before its size was announced"));
        }
        // Asked before the deadline is checked, so a size already there is accepted even with a
        // wait of 0 ms.
        m_size = m_share->GetShareSize();
        if (m_size > 0)
            return std::nullopt;
        if (m_userStop()) {
            m_share->StopShare();
            joinFirstRead();
            return BurnResult::stopped(0);
        }
        if (deadline.hasExpired())
            return cannotOpen(QStringLiteral("the producer of the shared image %1 announced no "
                                             "size within %2 ms")
                                  .arg(m_name)
                                  .arg(sizeWaitMs));
        if (note && !noted)
            note(QStringLiteral("waiting up to %1 ms for the size of the shared image %2")
                     .arg(sizeWaitMs)
                     .arg(m_name));
        noted = true;
        m_sleep(kPollMs);
    }
}

int SharedImage::fail(const QString& why)
{
    if (!m_failed) {
        m_failed = true;
        m_error = QStringLiteral("%1 after %2 of %3 bytes").arg(why).arg(m_delivered).arg(m_size);
    }
    return -1;
}

int SharedImage::failWith(int result)
{
    if (result == SharvexStopped && stoppedByUser())
        return fail(QStringLiteral("stopped by the user"));
    return fail(describe(result));
}

// Copies what one peek() gives, which can be less than `length`. A failure that consume() finds
// after the last byte shows in the next call, not in this count.
int SharedImage::read(char* buffer, int length, const std::function<void()>& beforeWaiting)
{
    const char* data = nullptr;
    const int got = peek(&data, length, beforeWaiting);
    if (got <= 0)
        return got;
    std::memcpy(buffer, data, size_t(got));
    consume(got);
    return got;
}

// Points at the next bytes without counting them as delivered. Use them before consume(), which
// may free the memory or give it back to the producer. Returns -1 after a failure, and 0 when the
// image has ended or nothing was asked for.
int SharedImage::peek(const char** data, int length, const std::function<void()>& beforeWaiting)
{
    *data = nullptr;
    m_peeked = 0;
    if (m_failed)
        return -1;
    if (!m_share || m_ended || length <= 0)
        return 0;
    length = int(std::min<qint64>(length, m_size - m_delivered));

    int got = 0;
    if (!m_firstSeen) {
        if (beforeWaiting && !m_firstDone.load())
            beforeWaiting();
        joinFirstRead();  // until the first bytes came
        m_firstSeen = true;
        if (m_firstResult < 0)
            return failWith(m_firstResult);
        if (m_firstResult == 0)
            return fail(QStringLiteral("the shared image %1 ended").arg(m_name));
    }
    // With 5000 first bytes and requests of 2048, each consumed in full, this gives 2048, 2048 and
    // 904 before the share itself is peeked.
    if (m_firstTaken < m_firstResult) {
        got = std::min(length, m_firstResult - m_firstTaken);
        *data = m_first.data() + m_firstTaken;
        m_peekedFirst = true;
    } else {
        const char* span = nullptr;
        // With a callback, a look that does not wait comes first, so beforeWaiting runs only when
        // there is nothing to take yet. Without one, the waiting peek follows at once.
        got = beforeWaiting ? m_share->PeekShare(&span, 0) : SharvexWouldBlock;
        if (got == SharvexWouldBlock) {
            if (beforeWaiting)
                beforeWaiting();
            got = m_share->PeekShare(&span, 1);
        }
        if (got < 0)
            return failWith(got);
        if (got == 0)
            return fail(QStringLiteral("the shared image %1 ended").arg(m_name));
        got = std::min(got, length);
        *data = span;
        m_peekedFirst = false;
    }
    // The first read may have come before the size, and so is not cut to it.
    if (m_delivered + got > m_size) {
        *data = nullptr;
        return fail(QStringLiteral("the shared image %1 holds more than the announced size")
                        .arg(m_name));
    }
    m_peeked = got;
    m_peekedData = *data;
    return got;
}

void SharedImage::consume(int count)
{
    // One peek serves one consume, and no more than it gave: after a peek of 2048, consume(3000)
    // takes 2048 and a second call takes nothing.
    count = std::max(0, std::min(count, m_peeked));
    m_peeked = 0;
    if (count == 0)
        return;
    // Hashed before the ring space is given back: the producer may overwrite it then.
    if (m_hash)
        m_hash->addData(QByteArray::fromRawData(m_peekedData, count));
    if (m_peekedFirst) {
        m_firstTaken += count;
        if (m_firstTaken == m_firstResult)
            std::vector<char>().swap(m_first);
    } else {
        m_share->ConsumeShare(count);
    }
    m_delivered += count;
    if (m_delivered == m_size) {
        char extra = 0;
        // The announced bytes are all out, but only a result of 0 confirms the end; a further byte
        // or an error fails the image instead.
        const int end = m_share->ReadShare(&extra, 1, 1);
        if (end > 0)
            fail(QStringLiteral("the shared image %1 holds more than the announced size")
                     .arg(m_name));
        else if (end < 0)
            failWith(end);
        else
            m_ended = true;
    }
}

// Lower-case hex; empty without a hash or before the end was confirmed, so a partial image yields
// no checksum.
QString SharedImage::checksum() const
{
    return m_hash && m_ended ? QString::fromLatin1(m_hash->result().toHex()) : QString();
}

// Asks at once and then about every 20 ms, calling onStop at most once. Both callbacks run on this
// thread with the mutex held, so the destructor waits for a running one.
StopRelay::StopRelay(std::function<bool()> stopRequested, std::function<void()> onStop)
{
    m_thread = std::thread([this, stopRequested = std::move(stopRequested),
                            onStop = std::move(onStop)] {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_end) {
            if (stopRequested()) {
                onStop();
                return;
            }
            m_ended.wait_for(lock, std::chrono::milliseconds(20));
        }
    });
}

StopRelay::~StopRelay()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_end = true;
        m_ended.notify_all();
    }
    // Joined outside the lock, as the thread needs the mutex to return from its wait and see
    // m_end.
    m_thread.join();
}

} // namespace quib::cdrecord
