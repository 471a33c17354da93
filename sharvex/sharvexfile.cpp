#include "sharvex/sharvexfile.h"

#include "sharvex/sharvexos.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#define SHARVEX_CPU_RELAX() _mm_pause()
#if defined(__SSE2__) || defined(_M_X64)
#define SHARVEX_STREAM_STORES 1
#endif
#elif defined(__aarch64__) || defined(__arm__)
#define SHARVEX_CPU_RELAX() __asm__ __volatile__("yield")
#else
#define SHARVEX_CPU_RELAX() ((void)0)
#endif

namespace sharvex {
namespace {

using Clock = std::chrono::steady_clock;

// Longest sleep between two checks that the peer process still runs.
constexpr int kPeerCheckMs = 100;
constexpr auto kPeerCheckInterval = std::chrono::milliseconds(kPeerCheckMs);
// Longest sleep of a reader that waits for half the ring while a few bytes may be there.
constexpr int kBatchWaitMs = 2;
// How long a side polls the other side's counter before it sleeps, while that side is awake:
// about what a sleep and a wake cost, so a peer about to move saves both, and a peer that is
// busy with something else costs the waiting side only that much per wait.
constexpr auto kSpinTime = std::chrono::microseconds(5);
// After n spins in a row that missed, the next 2^(n-1) waits sleep at once; n stops at this.
constexpr unsigned kMaxSpinMissShift = 7;
// How long OpenShare waits for a share whose name exists but whose header is not published yet.
constexpr int kPublishRetries = 50;
constexpr int kPublishRetryMs = 10;

bool validName(const char* name)
{
    if (!name)
        return false;
    const size_t length = ::strnlen(name, Segment::kMaxNameBytes + 1);
    if (length == 0 || length > Segment::kMaxNameBytes)
        return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

uint32_t capacityFor(int size)
{
    if (size <= 0)
        return kDefaultCapacity;
    uint32_t capacity = kMinCapacity;
    while (capacity < static_cast<uint32_t>(size) && capacity < kMaxCapacity)
        capacity <<= 1;
    return capacity;
}

bool headerValid(const Segment& segment)
{
    if (segment.bytes() < kHeaderBytes)
        return false;
    const Header* header = segment.header();
    if (header->magic.load(std::memory_order_acquire) != kMagic)
        return false;
    const uint32_t capacity = header->capacity;
    return header->version == kVersion && header->layoutBytes == sizeof(Header)
        && header->headerBytes == kHeaderBytes && capacity >= kMinCapacity
        && capacity <= kMaxCapacity && (capacity & (capacity - 1)) == 0
        && segment.bytes() == size_t(kHeaderBytes) + capacity;
}

bool attachmentAlive(const Attachment& attachment)
{
    return attachment.inUse && processAlive({attachment.pid, attachment.startTime});
}

// The share's lock for one scope.
class Locked
{
public:
    explicit Locked(Segment& segment)
        : m_segment(segment)
        , m_held(segment.lock())
    {
    }
    ~Locked()
    {
        if (m_held)
            m_segment.unlock();
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    bool held() const { return m_held; }
    bool wait(Side side, int ms)
    {
        m_held = m_segment.wait(side, ms);
        return m_held;
    }

private:
    Segment& m_segment;
    bool m_held;
};

// Removes the name when the share under it is a leftover: valid, and every process attached to
// it has died. True when the name may be free now; `removed` tells whether this call removed it.
bool reclaimLeftover(const char* name, bool* removed)
{
    *removed = false;
    Segment old;
    if (!old.open(name) || !headerValid(old))
        return false;  // another user's object, something else, or still being made: untouched
    Header* header = old.header();
    if (!old.lock())
        return false;
    bool anyAlive = false;
    for (const Attachment& attachment : header->slots)
        anyAlive = anyAlive || attachmentAlive(attachment);
    const uint32_t flags = header->flags.load(std::memory_order_relaxed);
    if (!anyAlive && !(flags & FlagNameRemoved)) {
        // Anyone still mapping the old share learns that it has ended.
        header->flags.fetch_or(FlagNameRemoved | FlagStopped, std::memory_order_seq_cst);
        old.removeName();
        *removed = true;
        old.wake(Side::Reader);
        old.wake(Side::Writer);
    }
    old.unlock();
    return !anyAlive;
}

class SharvexFile final : public ISharvexFile
{
public:
    SharvexFile()
        : m_spin(processorCount() > 1)
    {
    }
    ~SharvexFile() override { CloseShare(); }

    int CreateShare(const char* name, int size) override;
    int OpenShare(const char* name) override;
    long long GetShareSize() override;
    void SetShareSize(long long size) override;
    int WriteShare(const char* buffer, int length, int wait) override;
    int ReadShare(char* buffer, int length, int wait) override;
    void CloseShare() override;
    void StopShare() override;
    int FinishShare() override;
    int ReserveShare(char** span, int wait) override;
    int CommitShare(int length) override;
    int PeekShare(const char** span, int wait) override;
    int ConsumeShare(int length) override;

private:
    enum class Role { None, Writer, Reader };

    bool attach();
    void mapRing();
    bool claimRole(Role role);
    bool peerMayStillAct();
    int peerLost();
    void wakeReaderIfDue(uint64_t head);
    void wakeWriterIfDue(uint64_t tail);
    void publish(uint64_t count);
    void release(uint64_t tail);
    int64_t waitForRoom(bool wait);
    int64_t waitForData(bool wait, uint64_t* tail);
    bool sleepUntilChange(Side side, uint64_t spinPosition, uint64_t seenPosition,
                          uint32_t seenFlags, int64_t seenSize, int maxMs,
                          Clock::time_point& nextPeerCheck, bool& peerGone);
    bool changedSince(Side side, uint64_t seenPosition, uint32_t seenFlags,
                      int64_t seenSize) const;
    void copyIntoRing(uint64_t position, const char* from, size_t count, uint64_t unread);
    void copyFromRing(uint64_t position, char* to, size_t count) const;

    Segment m_segment;
    Header* m_header = nullptr;
    char* m_ring = nullptr;
    uint64_t m_capacity = 0;
    int m_slot = -1;
    Role m_role = Role::None;
    uint64_t m_head = 0;  // the writer's own copy of Header::head
    uint64_t m_reserved = 0;  // the writer's span of the last ReserveShare
    uint64_t m_peeked = 0;    // what is left of the reader's span of the last PeekShare
    ProcessId m_self;
    const bool m_spin;
    unsigned m_spinMisses = 0;  // spins in a row that ended without the change (capped)
    unsigned m_spinSkips = 0;   // waits left that sleep without a spin
};

int SharvexFile::CreateShare(const char* name, int size)
{
    if (m_header || !validName(name))
        return 0;
    const uint32_t capacity = capacityFor(size);
    const size_t bytes = size_t(kHeaderBytes) + capacity;
    Segment::CreateResult result = m_segment.create(name, bytes);
    bool removed = false;
    if (result == Segment::CreateResult::NameTaken && Segment::leftoversPossible()
        && reclaimLeftover(name, &removed))
        result = m_segment.create(name, bytes);
    if (result != Segment::CreateResult::Created)
        return 0;

    // The memory is zero; nobody can use the share before the magic number is stored.
    Header* header = new (m_segment.base()) Header();
    header->version = kVersion;
    header->layoutBytes = sizeof(Header);
    header->headerBytes = kHeaderBytes;
    header->capacity = capacity;
    header->writerSlot = -1;
    header->readerSlot = -1;
    m_self = currentProcess();
    header->slots[kCreatorSlot] = {1, m_self.pid, m_self.startTime};
    if (!m_segment.initSync()) {
        m_segment.removeName();
        m_segment.close();
        return 0;
    }
    header->magic.store(kMagic, std::memory_order_release);
    m_slot = kCreatorSlot;
    mapRing();
    return 1;
}

int SharvexFile::OpenShare(const char* name)
{
    if (m_header || !validName(name))
        return 0;
    for (int attempt = 0;; ++attempt) {
        bool pending = false;
        if (m_segment.open(name, &pending)) {
            if (headerValid(m_segment))
                break;
            pending = m_segment.header()->magic.load(std::memory_order_acquire) == 0;
            m_segment.close();
        }
        if (!pending || attempt == kPublishRetries)
            return 0;
        Segment::sleepMs(kPublishRetryMs);
    }
    m_self = currentProcess();
    if (!attach()) {
        m_segment.close();
        return 0;
    }
    mapRing();
    return 1;
}

// Takes a free slot for this object. Refuses a share whose name is being removed and a
// leftover that no live process is attached to.
bool SharvexFile::attach()
{
    Header* header = m_segment.header();
    Locked locked(m_segment);
    if (!locked.held())
        return false;
    if (header->flags.load(std::memory_order_relaxed) & FlagNameRemoved)
        return false;
    bool anyAlive = false;
    int freeSlot = -1;
    for (int i = 0; i < kMaxAttachments; ++i) {
        const Attachment& attachment = header->slots[i];
        if (attachmentAlive(attachment)) {
            anyAlive = true;
            continue;
        }
        // The creator's slot and the role slots keep their owner's identity for the peer checks.
        if (freeSlot < 0 && i != kCreatorSlot && i != header->writerSlot
            && i != header->readerSlot)
            freeSlot = i;
    }
    if (!anyAlive || freeSlot < 0)
        return false;
    header->slots[freeSlot] = {1, m_self.pid, m_self.startTime};
    m_slot = freeSlot;
    return true;
}

void SharvexFile::mapRing()
{
    m_header = m_segment.header();
    m_ring = m_segment.base() + m_header->headerBytes;
    m_capacity = m_header->capacity;
    m_role = Role::None;
}

void SharvexFile::CloseShare()
{
    if (!m_header)
        return;
    {
        Locked locked(m_segment);
        if (locked.held()) {
            uint32_t set = 0;
            if (m_role == Role::Writer)
                set |= FlagWriterClosed;
            else if (m_role == Role::Reader)
                set |= FlagReaderClosed;
            m_header->slots[m_slot].inUse = 0;
            bool othersAlive = false;
            for (const Attachment& attachment : m_header->slots)
                othersAlive = othersAlive || attachmentAlive(attachment);
            const uint32_t flags = m_header->flags.load(std::memory_order_relaxed);
            if (!othersAlive && !(flags & FlagNameRemoved)) {
                set |= FlagNameRemoved;
                m_segment.removeName();
            }
            if (set) {
                m_header->flags.fetch_or(set, std::memory_order_seq_cst);
                m_segment.wake(Side::Reader);
                m_segment.wake(Side::Writer);
            }
        }
    }
    m_segment.close();
    m_header = nullptr;
    m_ring = nullptr;
    m_capacity = 0;
    m_slot = -1;
    m_role = Role::None;
    m_head = 0;
    m_reserved = 0;
    m_peeked = 0;
}

void SharvexFile::StopShare()
{
    if (!m_header)
        return;
    Locked locked(m_segment);
    m_header->flags.fetch_or(FlagStopped, std::memory_order_seq_cst);
    if (locked.held()) {
        m_segment.wake(Side::Reader);
        m_segment.wake(Side::Writer);
    }
}

long long SharvexFile::GetShareSize()
{
    return m_header ? m_header->announcedSize.load(std::memory_order_acquire) : 0;
}

void SharvexFile::SetShareSize(long long size)
{
    if (!m_header || size <= 0)
        return;
    Locked locked(m_segment);
    if (!locked.held())
        return;
    const uint32_t flags = m_header->flags.load(std::memory_order_acquire);
    const int64_t announced = m_header->announcedSize.load(std::memory_order_relaxed);
    const uint64_t head = m_header->head.load(std::memory_order_acquire);
    const bool complete = (flags & FlagFinished) || (announced > 0 && head >= uint64_t(announced));
    if (complete || uint64_t(size) < head)
        return;
    m_header->announcedSize.store(size, std::memory_order_seq_cst);
    // The new size may complete the image, or a reader may be waiting to learn it.
    m_segment.wake(Side::Reader);
}

bool SharvexFile::claimRole(Role role)
{
    if (m_role == role)
        return true;
    if (m_role != Role::None)
        return false;
    Locked locked(m_segment);
    if (!locked.held())
        return false;
    int32_t& slot = role == Role::Writer ? m_header->writerSlot : m_header->readerSlot;
    if (slot != -1)
        return false;
    slot = m_slot;
    m_role = role;
    if (role == Role::Writer)
        m_head = m_header->head.load(std::memory_order_relaxed);
    return true;
}

int SharvexFile::FinishShare()
{
    if (!m_header || !claimRole(Role::Writer))
        return SharvexNotReady;
    Locked locked(m_segment);
    if (!locked.held())
        return SharvexBroken;
    const uint32_t flags = m_header->flags.load(std::memory_order_relaxed);
    if (flags & FlagStopped)
        return SharvexStopped;
    const int64_t announced = m_header->announcedSize.load(std::memory_order_relaxed);
    if (announced > 0 && m_head != uint64_t(announced))
        return SharvexTruncated;
    m_header->flags.fetch_or(FlagFinished, std::memory_order_seq_cst);
    m_segment.wake(Side::Reader);
    return 0;
}

// Copies with stores that bypass the caches where the processor has them (x86): whole lines go
// to memory without being read first. Elsewhere a plain copy.
void streamCopy(char* to, const char* from, size_t count)
{
#if defined(SHARVEX_STREAM_STORES)
    const size_t lead = std::min<size_t>(count, (64 - (uintptr_t(to) & 63)) & 63);
    std::memcpy(to, from, lead);
    to += lead;
    from += lead;
    count -= lead;
    for (; count >= 64; to += 64, from += 64, count -= 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), d);
    }
    std::memcpy(to, from, count);
    // The streaming stores are weakly ordered: they must be done before the head is stored.
    _mm_sfence();
#else
    std::memcpy(to, from, count);
#endif
}

// `unread` bytes lie before `position`. When that is a quarter of the ring or more, the reader
// is behind and gets to these bytes only after reading that much: by then they would have left
// this processor's cache anyway, and ordinary stores would first fetch each line of the ring
// from the reader's cache, where the last round left it. Streaming stores skip that read;
// with fewer bytes unread the reader is close behind and finds ordinary stores in the cache.
void SharvexFile::copyIntoRing(uint64_t position, const char* from, size_t count, uint64_t unread)
{
    const size_t offset = size_t(position & (m_capacity - 1));
    const size_t first = std::min<size_t>(count, size_t(m_capacity) - offset);
    if (unread >= m_capacity / 4) {
        streamCopy(m_ring + offset, from, first);
        if (count > first)
            streamCopy(m_ring, from + first, count - first);
        return;
    }
    std::memcpy(m_ring + offset, from, first);
    if (count > first)
        std::memcpy(m_ring, from + first, count - first);
}

void SharvexFile::copyFromRing(uint64_t position, char* to, size_t count) const
{
    const size_t offset = size_t(position & (m_capacity - 1));
    const size_t first = std::min<size_t>(count, size_t(m_capacity) - offset);
    std::memcpy(to, m_ring + offset, first);
    if (count > first)
        std::memcpy(to + first, m_ring, count - first);
}

// Wakes the reader when it sleeps and `head` reached the point it waits for. The counter was
// stored (sequentially consistent) before the flag is read, and a sleeper stores its target
// and then its flag (sequentially consistent, under the lock) before it looks at the counter a
// last time: a sleeper either sees the new counter, or this load sees its flag and then its
// target too.
void SharvexFile::wakeReaderIfDue(uint64_t head)
{
    if (!m_header->readerSleeping.load(std::memory_order_seq_cst))
        return;
    if (head < m_header->readerWakeAt.load(std::memory_order_seq_cst))
        return;
    Locked locked(m_segment);
    if (locked.held())
        m_segment.wake(Side::Reader);
}

// The same for the writer and the tail.
void SharvexFile::wakeWriterIfDue(uint64_t tail)
{
    if (!m_header->writerSleeping.load(std::memory_order_seq_cst))
        return;
    if (tail < m_header->writerWakeAt.load(std::memory_order_seq_cst))
        return;
    Locked locked(m_segment);
    if (locked.held())
        m_segment.wake(Side::Writer);
}

// The writer's part of a stream move: `count` bytes at the head are in the ring now. The
// sequentially consistent store releases them: a reader that loads the new head (acquire)
// sees the bytes.
void SharvexFile::publish(uint64_t count)
{
    m_head += count;
    m_header->head.store(m_head, std::memory_order_seq_cst);
    wakeReaderIfDue(m_head);
}

// The reader's part: the bytes before `tail` are done with. The store releases the reader's
// loads from the ring; the writer loads the tail (acquire) before it writes into that room.
void SharvexFile::release(uint64_t tail)
{
    m_header->tail.store(tail, std::memory_order_seq_cst);
    wakeWriterIfDue(tail);
}

// The writer's wait for room: the free bytes now, waiting (with `wait`) while there are none.
// Once it had to wait it returns only when half the ring is free, so that a writer faster
// than its reader fills the ring in large pieces and sleeps once per half rather than chasing
// each read (whatever sizes the calls on either side have). The reader can always free that
// much without more data: half is missing only while more than half is unread. 0 when not waiting and the ring is full; a negative SharvexError.
int64_t SharvexFile::waitForRoom(bool wait)
{
    const uint64_t want = m_capacity / 2;
    Header* header = m_header;
    bool peerGone = false;
    bool waited = false;
    Clock::time_point nextPeerCheck{};
    for (;;) {
        const uint32_t flags = header->flags.load(std::memory_order_acquire);
        if (flags & FlagStopped)
            return SharvexStopped;
        if (flags & FlagReaderClosed)
            return SharvexPeerLost;
        const uint64_t tail = header->tail.load(std::memory_order_acquire);
        const uint64_t room = m_capacity - (m_head - tail);
        if (room > 0 && (room >= want || !waited || !wait))
            return int64_t(room);
        if (peerGone)
            return peerLost();
        if (!wait)
            return 0;
        // room < want <= capacity, so the target lies above the tail seen.
        const uint64_t target = m_head + want - m_capacity;
        if (!sleepUntilChange(Side::Writer, target, target, flags, 0, kPeerCheckMs,
                              nextPeerCheck, peerGone))
            return SharvexBroken;
        waited = true;
    }
}

// The reader's wait for bytes: how many follow `*tail` (cut to the announced size), waiting
// (with `wait`) while there are none. It polls for a quarter of the ring and sleeps until half
// of it has come (or the image is complete), or for kBatchWaitMs: a writer slower than its
// reader is then followed in large pieces, one sleep per half ring, and bytes that a pausing
// writer left in the ring wait no longer than that.
// 0 at the end of a complete image; a negative SharvexError (SharvexWouldBlock when not
// waiting).
int64_t SharvexFile::waitForData(bool wait, uint64_t* tailOut)
{
    Header* header = m_header;
    bool peerGone = false;
    Clock::time_point nextPeerCheck{};
    for (;;) {
        // Flags first: the writer finishes after its last store of head, so a reader that sees
        // the image finished sees all of it.
        const uint32_t flags = header->flags.load(std::memory_order_acquire);
        const int64_t announced = header->announcedSize.load(std::memory_order_acquire);
        const uint64_t head = header->head.load(std::memory_order_acquire);
        // Only this object stores the tail.
        const uint64_t tail = header->tail.load(std::memory_order_relaxed);
        *tailOut = tail;
        const bool complete =
            (flags & FlagFinished) || (announced > 0 && head >= uint64_t(announced));
        if (announced > 0 && tail >= uint64_t(announced))
            return 0;
        if ((flags & FlagStopped) && !complete)
            return SharvexStopped;
        if (head > tail) {
            uint64_t count = head - tail;
            if (announced > 0)
                count = std::min<uint64_t>(count, uint64_t(announced) - tail);
            return int64_t(count);
        }
        if (complete)
            return 0;
        if (flags & FlagWriterClosed)
            return SharvexTruncated;
        if (peerGone)
            return peerLost();
        if (!wait)
            return SharvexWouldBlock;
        uint64_t spinTarget = tail + m_capacity / 4;
        uint64_t target = tail + m_capacity / 2;
        if (announced > 0) {
            spinTarget = std::min<uint64_t>(spinTarget, uint64_t(announced));
            target = std::min<uint64_t>(target, uint64_t(announced));
        }
        if (!sleepUntilChange(Side::Reader, spinTarget, target, flags, announced, kBatchWaitMs,
                              nextPeerCheck, peerGone))
            return SharvexBroken;
    }
}

int SharvexFile::WriteShare(const char* buffer, int length, int wait)
{
    if (!m_header || length < 0 || (length > 0 && !buffer))
        return SharvexNotReady;
    if (!claimRole(Role::Writer))
        return SharvexNotReady;
    m_reserved = 0;
    if (length == 0)
        return 0;
    Header* header = m_header;
    {
        const uint32_t flags = header->flags.load(std::memory_order_acquire);
        if (flags & FlagStopped)
            return SharvexStopped;
        const int64_t announced = header->announcedSize.load(std::memory_order_acquire);
        if ((flags & FlagFinished) || (announced > 0 && m_head + uint64_t(length) > uint64_t(announced)))
            return SharvexBeyondSize;
    }
    size_t written = 0;
    for (;;) {
        const uint64_t left = uint64_t(length) - written;
        const int64_t room = waitForRoom(wait != 0);
        if (room < 0)
            return int(room);
        if (room == 0)
            return int(written);
        const size_t count = size_t(std::min<uint64_t>(uint64_t(room), left));
        copyIntoRing(m_head, buffer + written, count, m_capacity - uint64_t(room));
        publish(count);
        written += count;
        if (written == size_t(length))
            return length;
    }
}

int SharvexFile::ReserveShare(char** span, int wait)
{
    if (span)
        *span = nullptr;
    if (!m_header || !span || !claimRole(Role::Writer))
        return SharvexNotReady;
    m_reserved = 0;
    Header* header = m_header;
    const uint32_t flags = header->flags.load(std::memory_order_acquire);
    if (flags & FlagStopped)
        return SharvexStopped;
    int64_t announced = header->announcedSize.load(std::memory_order_acquire);
    if ((flags & FlagFinished) || (announced > 0 && m_head >= uint64_t(announced)))
        return SharvexBeyondSize;
    const int64_t room = waitForRoom(wait != 0);
    if (room <= 0)
        return int(room);
    const size_t offset = size_t(m_head & (m_capacity - 1));
    uint64_t count = std::min<uint64_t>(uint64_t(room), m_capacity - offset);
    // The size may have changed while this object waited.
    announced = header->announcedSize.load(std::memory_order_acquire);
    if (announced > 0) {
        if (m_head >= uint64_t(announced))
            return SharvexBeyondSize;
        count = std::min<uint64_t>(count, uint64_t(announced) - m_head);
    }
    *span = m_ring + offset;
    m_reserved = count;
    return int(count);
}

int SharvexFile::CommitShare(int length)
{
    if (!m_header || m_role != Role::Writer || length < 0 || uint64_t(length) > m_reserved)
        return SharvexNotReady;
    m_reserved = 0;
    if (length == 0)
        return 0;
    if (m_header->flags.load(std::memory_order_acquire) & FlagStopped)
        return SharvexStopped;
    publish(uint64_t(length));
    return 0;
}

int SharvexFile::ReadShare(char* buffer, int length, int wait)
{
    if (!m_header || length < 0 || (length > 0 && !buffer))
        return SharvexNotReady;
    if (!claimRole(Role::Reader))
        return SharvexNotReady;
    m_peeked = 0;
    if (length == 0)
        return 0;
    uint64_t tail = 0;
    const int64_t ready = waitForData(wait != 0, &tail);
    if (ready <= 0)
        return int(ready);
    const size_t count = size_t(std::min<uint64_t>(uint64_t(length), uint64_t(ready)));
    copyFromRing(tail, buffer, count);
    release(tail + count);
    return int(count);
}

int SharvexFile::PeekShare(const char** span, int wait)
{
    if (span)
        *span = nullptr;
    if (!m_header || !span || !claimRole(Role::Reader))
        return SharvexNotReady;
    m_peeked = 0;
    uint64_t tail = 0;
    const int64_t ready = waitForData(wait != 0, &tail);
    if (ready <= 0)
        return int(ready);
    const size_t offset = size_t(tail & (m_capacity - 1));
    const uint64_t count = std::min<uint64_t>(uint64_t(ready), m_capacity - offset);
    *span = m_ring + offset;
    m_peeked = count;
    return int(count);
}

int SharvexFile::ConsumeShare(int length)
{
    if (!m_header || m_role != Role::Reader || length < 0 || uint64_t(length) > m_peeked)
        return SharvexNotReady;
    if (length == 0)
        return 0;
    m_peeked -= uint64_t(length);
    release(m_header->tail.load(std::memory_order_relaxed) + uint64_t(length));
    return 0;
}

bool SharvexFile::changedSince(Side side, uint64_t seenPosition, uint32_t seenFlags,
                               int64_t seenSize) const
{
    if (m_header->flags.load(std::memory_order_seq_cst) != seenFlags)
        return true;
    // Each side waits for the other side's counter to reach its target.
    if (side == Side::Reader)
        return m_header->head.load(std::memory_order_seq_cst) >= seenPosition
            || m_header->announcedSize.load(std::memory_order_seq_cst) != seenSize;
    return m_header->tail.load(std::memory_order_seq_cst) >= seenPosition;
}

// Waits until the other side's counter reached `seenPosition` or the flags (or the size)
// changed: first by polling briefly, for the counter to reach `spinPosition` (at most
// `seenPosition`), while the other side is awake on another processor, then asleep for at
// most `maxMs` and the time left to the next peer check. Every
// kPeerCheckInterval without a change it checks the peer and sets `peerGone` when no process
// can act on the share any more. False when the lock is lost for good.
bool SharvexFile::sleepUntilChange(Side side, uint64_t spinPosition, uint64_t seenPosition,
                                   uint32_t seenFlags, int64_t seenSize, int maxMs,
                                   Clock::time_point& nextPeerCheck, bool& peerGone)
{
    if (nextPeerCheck == Clock::time_point{})
        nextPeerCheck = Clock::now() + kPeerCheckInterval;
    std::atomic<uint32_t>& sleeping =
        side == Side::Reader ? m_header->readerSleeping : m_header->writerSleeping;
    const std::atomic<uint32_t>& peerSleeping =
        side == Side::Reader ? m_header->writerSleeping : m_header->readerSleeping;
    // A peer asleep cannot move its counter; on one processor, spinning only delays it.
    // Relaxed: a hint only, the sleep below decides under the lock. A spin that ends without
    // the change was wasted: after one, the next waits skip the spin, twice as many after each
    // further miss (up to 64), so a peer that is awake but busy elsewhere (slower
    // than this side by far) costs this side a spin only now and then.
    if (m_spin && !peerSleeping.load(std::memory_order_relaxed)) {
        if (m_spinSkips > 0) {
            --m_spinSkips;
        } else {
            const Clock::time_point spinEnd = Clock::now() + kSpinTime;
            for (unsigned i = 1;; ++i) {
                if (changedSince(side, spinPosition, seenFlags, seenSize)) {
                    m_spinMisses = 0;
                    return true;
                }
                SHARVEX_CPU_RELAX();
                if (i % 16 == 0 && Clock::now() >= spinEnd)
                    break;
            }
            m_spinMisses = std::min(m_spinMisses + 1, kMaxSpinMissShift);
            m_spinSkips = 1u << (m_spinMisses - 1);
        }
    }
    Clock::time_point now = Clock::now();
    if (now < nextPeerCheck) {
        Locked locked(m_segment);
        if (!locked.held())
            return false;
        (side == Side::Reader ? m_header->readerWakeAt : m_header->writerWakeAt)
            .store(seenPosition, std::memory_order_seq_cst);
        sleeping.store(1, std::memory_order_seq_cst);
        if (!changedSince(side, seenPosition, seenFlags, seenSize)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(nextPeerCheck - now);
            const int ms =
                int(std::max<long long>(1, std::min<long long>(left.count() + 1, maxMs)));
            if (!locked.wait(side, ms))
                return false;
        }
        sleeping.store(0, std::memory_order_seq_cst);
        now = Clock::now();
    }
    if (now >= nextPeerCheck) {
        if (!peerMayStillAct())
            peerGone = true;
        nextPeerCheck = now + kPeerCheckInterval;
    }
    return true;
}

// The other side died: when no other live object is attached either, nobody can ever use the
// share again, so its name goes now rather than when this object closes. Its process may be
// about to die too (a tool whose application was killed), and a name nobody removes would stay.
int SharvexFile::peerLost()
{
    Locked locked(m_segment);
    if (locked.held()) {
        bool othersAlive = false;
        for (int i = 0; i < kMaxAttachments; ++i)
            othersAlive = othersAlive || (i != m_slot && attachmentAlive(m_header->slots[i]));
        const uint32_t flags = m_header->flags.load(std::memory_order_relaxed);
        if (!othersAlive && !(flags & FlagNameRemoved)) {
            m_segment.removeName();
            m_header->flags.fetch_or(FlagNameRemoved, std::memory_order_seq_cst);
        }
    }
    return SharvexPeerLost;
}

// Whether the other side can still move the stream: its process runs, or, while it has not
// come yet, the share still has another live object attached or this object is the creator
// (whose name others may still open).
bool SharvexFile::peerMayStillAct()
{
    Attachment others[kMaxAttachments];
    int count = 0;
    {
        Locked locked(m_segment);
        if (!locked.held())
            return false;
        const int peer = m_role == Role::Reader ? m_header->writerSlot : m_header->readerSlot;
        if (peer >= kMaxAttachments)
            return false;
        if (peer >= 0) {
            others[count++] = m_header->slots[peer];
            if (!others[0].inUse)
                return true;  // it closed: the flags tell the outcome
        } else {
            if (m_slot == kCreatorSlot)
                return true;
            for (int i = 0; i < kMaxAttachments; ++i) {
                if (i != m_slot && m_header->slots[i].inUse)
                    others[count++] = m_header->slots[i];
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        if (attachmentAlive(others[i]))
            return true;
    }
    return false;
}

} // namespace
} // namespace sharvex

ISharvexFile* ISharvexFile::CreateInstance()
{
    return new (std::nothrow) sharvex::SharvexFile();
}

void ISharvexFile::Release()
{
    delete this;
}

void ISharvexFile::Release(ISharvexFile* file)
{
    delete file;
}

int ISharvexFile::ReclaimLeftovers(const char* prefix, const char* suffix)
{
    struct Pattern {
        const char* prefix;
        const char* suffix;
        int removed;
    } pattern{prefix ? prefix : "", suffix ? suffix : "", 0};
    sharvex::Segment::forEachName(
        [](const char* name, void* context) {
            auto* p = static_cast<Pattern*>(context);
            const size_t length = std::strlen(name);
            const size_t prefixLength = std::strlen(p->prefix);
            const size_t suffixLength = std::strlen(p->suffix);
            if (length < prefixLength + suffixLength
                || std::strncmp(name, p->prefix, prefixLength) != 0
                || std::strcmp(name + length - suffixLength, p->suffix) != 0
                || !sharvex::validName(name))
                return;
            bool removed = false;
            sharvex::reclaimLeftover(name, &removed);
            if (removed)
                ++p->removed;
        },
        &pattern);
    return pattern.removed;
}
