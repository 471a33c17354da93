#ifndef QUIB_TOOLS_CDRECORD_SHAREDIMAGE_H
#define QUIB_TOOLS_CDRECORD_SHAREDIMAGE_H

// The image of a burn that an image producer fills while the disc is written: a shared image
// (sharvex) named by the burn's image argument, "burn<digits>.txt.xxx_mem". Such a name is
// never a path; no file of that name is looked at.

#include "tools/cdrecord/backend.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>
#include <QtCore/QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class ISharvexFile;

namespace quib::cdrecord {

// How long a burn waits for the producer to announce the image size by default.
constexpr int kShareSizeWaitMs = 60000;
// How long a share stopped by someone else may take to be followed by "xxxUser Stop": the
// library stops the share first and writes the stop line right after it.
constexpr int kStopGraceMs = 1000;
// Bytes asked of the share by one read of a backend that buffers (libburn).
constexpr int kShareReadBytes = 256 * 1024;

// A shared image opened for reading. open() runs on the burn's thread; read() afterwards on
// one thread at a time (the burn's or libburn's writer thread); stop() on any thread once
// open() returned. Destruction stops an image that was not read to its end (its producer
// could never finish otherwise) and detaches.
class SharedImage
{
public:
    // `userStop` tells whether "xxxUser Stop" arrived (any thread); `sleep` waits the given
    // milliseconds.
    SharedImage(const QString& name, std::function<bool()> userStop,
                std::function<void(int ms)> sleep);
    ~SharedImage();
    SharedImage(const SharedImage&) = delete;
    SharedImage& operator=(const SharedImage&) = delete;

    // Attaches to the share and waits up to `sizeWaitMs` for its announced size, looking every
    // 10 ms. Empty when the image can be read; otherwise the burn's result: stopped when the
    // user stopped it meanwhile, else a "cannot open next track" failure (no such share, no
    // size in time, or the share stopped, truncated or left by its producer before the size
    // came). A failure after attaching stops the share. `note` hears, once, that the size is
    // not there yet.
    std::optional<BurnResult> open(int sizeWaitMs,
                                   const std::function<void(const QString&)>& note = {});

    const QString& name() const { return m_name; }
    // The announced size in bytes (more than 0 after a successful open).
    qint64 size() const { return m_size; }

    // Copies the next bytes of the image: 1..`length` (at most what is left of the size),
    // waiting while none are there (calling `beforeWaiting`, when given, first); 0 once the
    // whole image was read. -1 when the image cannot be read to its size (it ended early, its
    // producer went away or closed it, or it was stopped); error() says why, and every later
    // call fails the same way.
    int read(char* buffer, int length, const std::function<void()>& beforeWaiting = {});
    // The same without a copy: points `*data` at the next 1..`length` bytes where they lie (in
    // the shared image's ring), which stay valid until consume(); the results are those of
    // read(). consume() then takes the first `count` of them (up to what peek() returned).
    int peek(const char** data, int length, const std::function<void()>& beforeWaiting = {});
    void consume(int count);
    // Whether the stream ended with the last byte read: the read that hands it out also
    // checks that nothing follows. False before, and when more came (or the check failed;
    // error() says why): the image was not the announced one.
    bool complete() const { return m_ended; }
    QString error() const { return m_error; }

    // Stops the share for every side (StopShare): a read waiting now returns.
    void stop();

    // Makes read() keep the SHA-256 of the bytes it hands out (call before the first read).
    void keepChecksum() { m_hash.emplace(QCryptographicHash::Sha256); }
    // The SHA-256 of the whole image in lower-case hex once complete(); empty otherwise.
    QString checksum() const;

private:
    int fail(const QString& why);
    int failWith(int result);  // a negative sharvex result
    QString describe(int result) const;
    bool stoppedByUser();
    void joinFirstRead();

    QString m_name;
    std::function<bool()> m_userStop;
    std::function<void(int)> m_sleep;
    ISharvexFile* m_share = nullptr;
    qint64 m_size = 0;
    qint64 m_delivered = 0;
    bool m_ended = false;   // every byte was read and the end seen
    std::optional<QCryptographicHash> m_hash;
    bool m_failed = false;
    QString m_error;

    // The first read waits on a thread of its own while open() looks at the size, the user's
    // stop and the clock: a blocking read is what notices a producer that died or a share
    // that was stopped. read() hands its bytes out first.
    std::thread m_firstRead;
    std::atomic<bool> m_firstDone{false};
    int m_firstResult = 0;  // written by the first read's thread before m_firstDone
    std::vector<char> m_first;
    int m_firstTaken = 0;
    bool m_firstSeen = false;
    bool m_peekedFirst = false;  // the last peek pointed into m_first
    int m_peeked = 0;            // what the last peek handed out
    const char* m_peekedData = nullptr;  // where it lies
};

// Calls `onStop` once, on a thread of its own, as soon as `stopRequested` says so (looking
// every 20 ms), unless the relay ends first.
class StopRelay
{
public:
    StopRelay(std::function<bool()> stopRequested, std::function<void()> onStop);
    ~StopRelay();
    StopRelay(const StopRelay&) = delete;
    StopRelay& operator=(const StopRelay&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_end = false;
    std::thread m_thread;
};

} // namespace quib::cdrecord

#endif
