#ifndef QUIB_SHARVEX_SHARVEXOS_H
#define QUIB_SHARVEX_SHARVEXOS_H

// The layout of a share in memory and the operating-system contract that sharvexfile.cpp builds
// on; implemented once per platform (sharvexfile_linux.cpp, sharvexfile_windows.cpp).

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace sharvex {

// A process, told apart from a later process that reuses its id.
struct ProcessId {
    uint32_t pid = 0;
    // Linux: start time in clock ticks after boot (/proc/PID/stat); Windows: creation time.
    // 0 when unknown, then only the id is compared.
    uint64_t startTime = 0;
};

// The calling process.
ProcessId currentProcess();

// True while the process runs. False once it ended (a zombie counts as ended) or when its id
// now names another process. When the system cannot tell, true.
bool processAlive(const ProcessId& process);

// Number of processors that can run this process (at least 1).
unsigned processorCount();

constexpr uint32_t kMagic = 0x58564853;  // "SHVX"
constexpr uint32_t kVersion = 2;
constexpr int kMaxAttachments = 16;
constexpr int kCreatorSlot = 0;
constexpr uint32_t kMinCapacity = 64 * 1024;
constexpr uint32_t kMaxCapacity = 64 * 1024 * 1024;
constexpr uint32_t kDefaultCapacity = 1024 * 1024;

// Bits of Header::flags.
enum Flag : uint32_t {
    FlagStopped = 1,       // StopShare was called
    FlagFinished = 2,      // the writer called FinishShare
    FlagWriterClosed = 4,  // the writer detached
    FlagReaderClosed = 8,  // the reader detached
    FlagNameRemoved = 16   // the name is gone (or going): nobody may attach any more
};

// One attached object. Guarded by the share's lock.
struct Attachment {
    uint32_t inUse;
    uint32_t pid;
    uint64_t startTime;
};

// Bytes kept for the OS lock and wake objects inside the header (Linux: a robust
// process-shared mutex and two condition variables; unused on Windows, which names them).
constexpr size_t kSyncBytes = 256;

// The start of every share; the ring follows at `headerBytes`. Fields marked "lock" are read
// and written under the share's lock only. `head` is stored by the writer only, `tail` by the
// reader only; each is the count of bytes since the start of the image, so head - tail is the
// number of bytes in the ring and position % capacity their place.
struct alignas(64) Header {
    std::atomic<uint32_t> magic;  // stored last by the creator, once everything else is set
    uint32_t version;
    uint32_t layoutBytes;  // sizeof(Header): refuses peers built for another ABI
    uint32_t headerBytes;
    uint32_t capacity;     // power of two, kMinCapacity..kMaxCapacity

    alignas(64) std::atomic<uint64_t> head;
    alignas(64) std::atomic<uint64_t> tail;
    alignas(64) std::atomic<int64_t> announcedSize;  // 0: none
    std::atomic<uint32_t> flags;
    // Set by a side before it sleeps, so the other side wakes it only when needed.
    std::atomic<uint32_t> readerSleeping;
    std::atomic<uint32_t> writerSleeping;
    // The head a sleeping reader waits for and the tail a sleeping writer waits for: each
    // stored before the side's sleeping flag is set.
    std::atomic<uint64_t> readerWakeAt;
    std::atomic<uint64_t> writerWakeAt;

    int32_t writerSlot;  // lock; -1 until an object writes
    int32_t readerSlot;  // lock; -1 until an object reads
    Attachment slots[kMaxAttachments];  // lock; kCreatorSlot is the creator's

    alignas(64) unsigned char sync[kSyncBytes];
};

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the ring needs address-free atomics");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the ring needs address-free atomics");

constexpr uint32_t kHeaderBytes = 4096;
static_assert(sizeof(Header) <= kHeaderBytes, "header larger than its page");

// Which side a wait or a wake is for.
enum class Side { Reader, Writer };

// The OS objects of one attachment to a share: the mapped memory and its lock and wake objects.
// Not copyable; used by one object.
class Segment
{
public:
    enum class CreateResult { Created, NameTaken, Failed };

    Segment() = default;
    ~Segment() { close(); }
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

    // Creates the named share of `bytes` bytes (zeroed, memory reserved up front), readable and
    // writable by the current user only, and maps it. NameTaken when the name exists.
    CreateResult create(const char* name, size_t bytes);
    // Initialises the lock and wake objects of a share this object just created; before the
    // header is published. False on failure.
    bool initSync();
    // Opens and maps the existing share `name`. Fails unless it belongs to the current user,
    // gives no access to anyone else, and holds at least a header; `pending` (optional) is set
    // when it failed only because its creator has not sized it yet.
    bool open(const char* name, bool* pending = nullptr);
    // Unmaps and closes; does nothing when not open.
    void close();
    bool isOpen() const { return m_base != nullptr; }

    char* base() const { return m_base; }
    size_t bytes() const { return m_bytes; }
    Header* header() const { return reinterpret_cast<Header*>(m_base); }

    // Removes the name when it still names this share (so a newer share under the same name
    // survives). With the share's lock held. Windows: names go with their last handle; no-op.
    void removeName();
    // Whether a share whose processes all died can be left under its name (Linux yes).
    static bool leftoversPossible();
    // Calls `visit` with the name of every share-like object of the system that may be a
    // leftover (Linux: the entries of /dev/shm owned by the current user, without the leading
    // "/"). Names only: nothing is opened. Windows: none.
    static void forEachName(void (*visit)(const char* name, void* context), void* context);

    // The share's lock. A holder that died leaves it consistent (every update under it is a
    // single store), so it is taken over. False when it cannot be recovered.
    bool lock();
    void unlock();
    // With the lock held: sleeps until woken for `side` or `ms` milliseconds pass; returns with
    // the lock held. False when the lock cannot be recovered.
    bool wait(Side side, int ms);
    // Wakes the sleepers of `side`; with the lock held.
    void wake(Side side);

    // Blocks the calling thread for `ms` milliseconds.
    static void sleepMs(int ms);

    // Longest name accepted (a file name on Linux).
    static constexpr size_t kMaxNameBytes = 255;

private:
    char* m_base = nullptr;
    size_t m_bytes = 0;
    char m_name[kMaxNameBytes + 2] = {};  // "/" + name on Linux, name on Windows
#if defined(_WIN32)
    void* m_mapping = nullptr;
    void* m_mutex = nullptr;
    void* m_readable = nullptr;  // auto-reset events
    void* m_writable = nullptr;
#else
    int m_fd = -1;
    uint64_t m_device = 0;
    uint64_t m_inode = 0;
#endif
};

} // namespace sharvex

#endif
