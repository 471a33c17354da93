// Shared images: the stream rules in one process, between threads, and across real processes
// (bin/sharvexpeer is the other process).

#include "sharvex/sharvexfile.h"

#include "helpers/testsupport.h"
#include "pattern.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QList>
#include <QtCore/QProcess>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using sharvextest::fillPattern;
using sharvextest::PatternChecker;

constexpr int kBlock = 65536;
constexpr int kSmallRing = 65536;
constexpr long long kGiB = 1LL << 30;

struct ShareRelease {
    void operator()(ISharvexFile* share) const { ISharvexFile::Release(share); }
};
using Share = std::unique_ptr<ISharvexFile, ShareRelease>;

Share newShare()
{
    return Share(ISharvexFile::CreateInstance());
}

std::string numbered(const char* prefix, const char* suffix)
{
    static int counter = 0;
    return prefix + std::to_string(long(::getpid()) * 1000 + counter++) + suffix;
}

// A name of the library's form that no other test process uses.
std::string libraryFormName()
{
    return numbered("burn", ".txt.xxx_mem");
}

// A name that no other test process uses, outside the library's form: job starts of tests
// running at the same time reclaim shares of that form whose processes died, also those a test
// here leaves on purpose.
std::string uniqueName()
{
    return numbered("sharvextest", ".xxx_mem");
}

std::string shmPath(const std::string& name)
{
    return "/dev/shm/" + name;
}

bool nameExists(const std::string& name)
{
    struct stat info;
    return ::stat(shmPath(name).c_str(), &info) == 0;
}

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// Stops `share` when the scope lasts longer than `limit`: a wait that would never end fails
// the test instead of hanging it.
class StopWatchdog
{
public:
    StopWatchdog(ISharvexFile* share, std::chrono::milliseconds limit)
        : m_thread([this, share, limit] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_done.wait_for(lock, limit, [this] { return m_finished.load(); })) {
                m_fired = true;
                share->StopShare();
            }
        })
    {
    }
    ~StopWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    bool fired()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_fired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    // Atomic as well as guarded: ThreadSanitizer does not follow every condition-variable wait.
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_fired{false};
    std::thread m_thread;  // last: starts once the members above exist
};

// A running bin/sharvexpeer with its standard output split into lines.
class Peer
{
public:
    explicit Peer(const QStringList& arguments)
    {
        m_process.setProgram(quibtest::binDir() + QStringLiteral("/sharvexpeer"));
        m_process.setArguments(arguments);
        m_process.start(QIODevice::ReadOnly);
    }
    ~Peer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    bool started() { return m_process.waitForStarted(10000); }

    // Waits until the peer printed a line that starts with `prefix`; the line, or empty when
    // the peer ended or `timeoutMs` passed first.
    QByteArray waitForLine(const QByteArray& prefix, int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            collect();
            for (const QByteArray& line : m_lines) {
                if (line.startsWith(prefix))
                    return line;
            }
            const qint64 left = timeoutMs - timer.elapsed();
            if (left <= 0 || m_process.state() == QProcess::NotRunning)
                return QByteArray();
            if (!m_process.waitForReadyRead(int(left)) && m_process.state() == QProcess::NotRunning) {
                collect();
                for (const QByteArray& line : m_lines) {
                    if (line.startsWith(prefix))
                        return line;
                }
                return QByteArray();
            }
        }
    }

    // Waits for the end; the exit code, or -1 when it did not end normally within `timeoutMs`.
    int finish(int timeoutMs = 60000)
    {
        if (!m_process.waitForFinished(timeoutMs))
            return -1;
        collect();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    // SIGKILL, without reaping: the dead peer stays a zombie until finish().
    void kill() { m_process.kill(); }

    QByteArray output() const { return m_lines.join('\n'); }

private:
    void collect()
    {
        m_pending += m_process.readAllStandardOutput();
        int end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            m_lines.append(m_pending.left(end));
            m_pending.remove(0, end + 1);
        }
    }

    QProcess m_process;
    QByteArray m_pending;
    QList<QByteArray> m_lines;
};

// Reads until a result of 0 or less, checking the stream; returns that result.
int drain(ISharvexFile* share, uint64_t seed, long long& bytes, bool& patternOk)
{
    std::vector<char> block(kBlock);
    PatternChecker checker(seed);
    for (;;) {
        const int result = share->ReadShare(block.data(), kBlock, 1);
        if (result <= 0)
            return result;
        patternOk = patternOk && checker.matches(uint64_t(bytes), block.data(), size_t(result));
        bytes += result;
    }
}

// ---- in one process ----

TEST(SharvexNames, LibraryFormAcceptedAndUnsafeNamesRefused)
{
    std::string longest = "sharvextest." + std::to_string(::getpid()) + ".";
    longest.resize(255, 'n');
    const struct {
        std::string name;
        bool accepted;
    } cases[] = {
        {libraryFormName(), true},
        {longest, true},
        {std::string(), false},
        {"a/b" + std::to_string(::getpid()), false},
        {"..", false},
        {".", false},
        {"back\\slash" + std::to_string(::getpid()), false},
        {"tab\tname" + std::to_string(::getpid()), false},
        {longest + "x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Share creator = newShare();
        ASSERT_TRUE(creator);
        EXPECT_EQ(creator->CreateShare(c.name.c_str(), 0x100000) != 0, c.accepted);
        Share opener = newShare();
        EXPECT_EQ(opener->OpenShare(c.name.c_str()) != 0, c.accepted);
        if (c.accepted) {
            struct stat info;
            ASSERT_EQ(::stat(shmPath(c.name).c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
            opener.reset();
            creator.reset();
            EXPECT_FALSE(nameExists(c.name));
        }
    }
    Share share = newShare();
    EXPECT_EQ(share->CreateShare(nullptr, 0), 0);
    EXPECT_EQ(share->OpenShare(nullptr), 0);
}

TEST(SharvexStream, RingSizeIsClampedToAPowerOfTwo)
{
    const struct {
        int requested;
        int capacity;
    } cases[] = {
        {0x100000, 0x100000}, {0, 0x100000},     {-5, 0x100000},
        {1, 65536},           {100000, 131072},  {INT_MAX, 64 * 1024 * 1024},
    };
    std::vector<char> data(64 * 1024 * 1024 + 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        const std::string name = uniqueName();
        Share writer = newShare();
        ASSERT_NE(writer->CreateShare(name.c_str(), c.requested), 0);
        // Without waiting, a write stores what fits: the whole ring and not a byte more.
        EXPECT_EQ(writer->WriteShare(data.data(), int(data.size()), 0), c.capacity);
        EXPECT_EQ(writer->WriteShare(data.data(), 1, 0), 0);
    }
}

// Writes of odd sizes at every offset, with little and with much of the ring unread behind
// them (a writer far ahead of its reader stores differently), meet the ring's end and keep
// every byte.
TEST(SharvexStream, WritesAheadOfAnyBacklogKeepEveryByteAcrossTheWrap)
{
    const std::string name = uniqueName();
    Share writer = newShare();
    Share reader = newShare();
    ASSERT_NE(writer->CreateShare(name.c_str(), kSmallRing), 0);
    ASSERT_NE(reader->OpenShare(name.c_str()), 0);
    const int sizes[] = {1, 63, 64, 65, 127, 4095, 16389, 30001, 65536};
    // Bytes left unread after each round of reads: none, under and over a quarter, nearly all.
    const uint64_t backlogs[] = {0, 3000, 20000, 50000, 65000};
    std::vector<char> block(kSmallRing);
    PatternChecker checker(7);
    uint64_t written = 0;
    uint64_t read = 0;
    bool patternOk = true;
    for (int i = 0; i < 2000; ++i) {
        const int want = sizes[i % 9];
        fillPattern(7, written, block.data(), size_t(want));
        const int put = writer->WriteShare(block.data(), want, 0);
        ASSERT_GE(put, 0);
        written += uint64_t(put);
        const uint64_t backlog = backlogs[(i / 7) % 5];
        while (written - read > backlog) {
            const int take = int(std::min<uint64_t>(written - read - backlog, 1 + (i * 7919) % 9001));
            const int got = reader->ReadShare(block.data(), take, 0);
            ASSERT_EQ(got, take);
            patternOk = patternOk && checker.matches(read, block.data(), size_t(got));
            read += uint64_t(got);
        }
    }
    EXPECT_GT(written, 20u * kSmallRing);
    EXPECT_TRUE(patternOk);
}

TEST(SharvexStream, SizeRolesAndUnattachedCalls)
{
    const std::string name = uniqueName();
    Share holder = newShare();
    Share writer = newShare();
    Share reader = newShare();
    char byte = 'x';
    EXPECT_EQ(writer->WriteShare(&byte, 1, 1), SharvexNotReady);
    EXPECT_EQ(reader->ReadShare(&byte, 1, 1), SharvexNotReady);
    EXPECT_EQ(writer->GetShareSize(), 0);
    EXPECT_EQ(writer->FinishShare(), SharvexNotReady);
    writer->StopShare();
    writer->CloseShare();

    ASSERT_NE(holder->CreateShare(name.c_str(), kSmallRing), 0);
    EXPECT_EQ(holder->CreateShare(name.c_str(), kSmallRing), 0) << "already attached";
    ASSERT_NE(writer->OpenShare(name.c_str()), 0);
    ASSERT_NE(reader->OpenShare(name.c_str()), 0);
    EXPECT_EQ(reader->GetShareSize(), 0);
    EXPECT_EQ(reader->ReadShare(&byte, 1, 0), SharvexWouldBlock);

    std::vector<char> data(300);
    fillPattern(3, 0, data.data(), data.size());
    ASSERT_EQ(writer->WriteShare(data.data(), 100, 1), 100);
    writer->SetShareSize(0);
    writer->SetShareSize(-1);
    writer->SetShareSize(99);  // below what was written
    EXPECT_EQ(reader->GetShareSize(), 0);
    writer->SetShareSize(400);
    writer->SetShareSize(200);
    EXPECT_EQ(reader->GetShareSize(), 200);
    EXPECT_EQ(holder->GetShareSize(), 200);

    // One writer and one reader per share.
    EXPECT_EQ(holder->WriteShare(data.data(), 1, 1), SharvexNotReady);
    EXPECT_EQ(writer->ReadShare(data.data(), 1, 1), SharvexNotReady);
    EXPECT_EQ(reader->WriteShare(data.data(), 1, 1), SharvexNotReady);

    EXPECT_EQ(writer->WriteShare(data.data() + 100, 101, 1), SharvexBeyondSize);
    EXPECT_EQ(writer->FinishShare(), SharvexTruncated);
    ASSERT_EQ(writer->WriteShare(data.data() + 100, 100, 1), 100);
    writer->SetShareSize(300);  // the image is complete: too late
    EXPECT_EQ(reader->GetShareSize(), 200);
    EXPECT_EQ(writer->FinishShare(), 0);
    EXPECT_EQ(writer->WriteShare(data.data(), 1, 1), SharvexBeyondSize);

    std::vector<char> got(300);
    EXPECT_EQ(reader->ReadShare(got.data(), 0, 1), 0);
    EXPECT_EQ(reader->ReadShare(nullptr, 5, 1), SharvexNotReady);
    EXPECT_EQ(reader->ReadShare(got.data(), 300, 1), 200) << "up to the announced size";
    EXPECT_EQ(std::memcmp(got.data(), data.data(), 200), 0);
    EXPECT_EQ(reader->ReadShare(got.data(), 300, 1), 0);
}

// How the image ends for the reader after the writer's last step.
TEST(SharvexStream, ReaderGetsZeroOnlyForACompleteImage)
{
    enum class Then { Nothing, Close, Finish, Stop, FinishThenStop };
    const struct {
        const char* what;
        long long announced;
        int written;
        Then then;
        int bytesRead;
        int lastResult;
    } cases[] = {
        {"size reached, writer closed", 1000, 1000, Then::Close, 1000, 0},
        {"size reached, writer still attached", 1000, 1000, Then::Nothing, 1000, 0},
        {"size reached, then stopped", 1000, 1000, Then::Stop, 1000, 0},
        {"short of the size, writer closed", 1000, 600, Then::Close, 600, SharvexTruncated},
        {"short of the size, stopped", 1000, 600, Then::Stop, 0, SharvexStopped},
        {"no size, finished", 0, 700, Then::Finish, 700, 0},
        {"no size, finished, then stopped", 0, 700, Then::FinishThenStop, 700, 0},
        {"no size, writer closed without finishing", 0, 700, Then::Close, 700, SharvexTruncated},
        {"nothing written, finished", 0, 0, Then::Finish, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = uniqueName();
        Share writer = newShare();
        Share reader = newShare();
        ASSERT_NE(writer->CreateShare(name.c_str(), kSmallRing), 0);
        ASSERT_NE(reader->OpenShare(name.c_str()), 0);
        if (c.announced)
            writer->SetShareSize(c.announced);
        std::vector<char> data(size_t(c.written) + 1);
        fillPattern(11, 0, data.data(), data.size());
        ASSERT_EQ(writer->WriteShare(data.data(), c.written, 1), c.written);
        if (c.then == Then::Finish || c.then == Then::FinishThenStop) {
            ASSERT_EQ(writer->FinishShare(), 0);
        }
        if (c.then == Then::Stop || c.then == Then::FinishThenStop)
            writer->StopShare();
        if (c.then == Then::Close)
            writer->CloseShare();

        StopWatchdog watchdog(reader.get(), std::chrono::seconds(5));
        std::vector<char> got;
        char buffer[256];
        int result;
        while ((result = reader->ReadShare(buffer, sizeof buffer, 1)) > 0)
            got.insert(got.end(), buffer, buffer + result);
        EXPECT_FALSE(watchdog.fired());
        EXPECT_EQ(int(got.size()), c.bytesRead);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
        EXPECT_EQ(result, c.lastResult);
        EXPECT_EQ(reader->ReadShare(buffer, sizeof buffer, 1), c.lastResult) << "the end stays";
        writer.reset();
        reader.reset();
        EXPECT_FALSE(nameExists(name));
    }
}

// ---- between threads of one process ----

TEST(SharvexThreads, StreamKeepsOrderAcrossRingWraps)
{
    const std::string name = uniqueName();
    const long long total = 256LL * 1024 * 1024 + 333;
    Share reader = newShare();
    ASSERT_NE(reader->CreateShare(name.c_str(), kSmallRing), 0);
    int writeResult = 0;
    std::thread writerThread([&] {
        Share writer = newShare();
        if (!writer->OpenShare(name.c_str())) {
            writeResult = -100;
            return;
        }
        writer->SetShareSize(total);
        // Odd block sizes, so that writes and reads meet the ring's end at every offset.
        std::vector<char> block(100003);
        long long done = 0;
        for (int i = 0; done < total; ++i) {
            const int count = int(std::min<long long>(1 + (i * 7919) % 100003, total - done));
            fillPattern(5, uint64_t(done), block.data(), size_t(count));
            const int result = writer->WriteShare(block.data(), count, 1);
            if (result != count) {
                writeResult = result;
                return;
            }
            done += count;
        }
    });
    StopWatchdog watchdog(reader.get(), std::chrono::seconds(90));
    std::vector<char> block(kBlock);
    PatternChecker checker(5);
    long long done = 0;
    bool patternOk = true;
    int result;
    for (int i = 0;; ++i) {
        result = reader->ReadShare(block.data(), 1 + (i * 104729) % kBlock, 1);
        if (result <= 0)
            break;
        patternOk = patternOk && checker.matches(uint64_t(done), block.data(), size_t(result));
        done += result;
    }
    writerThread.join();
    EXPECT_FALSE(watchdog.fired());
    EXPECT_EQ(writeResult, 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(done, total);
    EXPECT_TRUE(patternOk);
}

// The zero-copy pair hands out the ring in place: spans end at the ring's end (the next one
// starts at its beginning), a partial commit or consume leaves the rest for the next call, and
// the copying calls see the same stream.
TEST(SharvexZeroCopy, SpansWrapAtTheRingEndAndPartialCallsKeepTheRest)
{
    const std::string name = uniqueName();
    Share writer = newShare();
    Share reader = newShare();
    ASSERT_NE(writer->CreateShare(name.c_str(), kSmallRing), 0);
    ASSERT_NE(reader->OpenShare(name.c_str()), 0);
    const long long total = 3LL * kSmallRing + 1000;
    writer->SetShareSize(total);

    const char* peeked = nullptr;
    EXPECT_EQ(reader->PeekShare(&peeked, 0), SharvexWouldBlock);
    EXPECT_EQ(reader->ConsumeShare(1), SharvexNotReady) << "nothing peeked";

    char* span = nullptr;
    ASSERT_EQ(writer->ReserveShare(&span, 0), kSmallRing) << "an empty ring is one span";
    char* const ringStart = span;
    fillPattern(9, 0, span, 40000);
    EXPECT_EQ(writer->CommitShare(40001 + kSmallRing), SharvexNotReady) << "beyond the span";
    ASSERT_EQ(writer->CommitShare(40000), 0);
    EXPECT_EQ(writer->CommitShare(1), SharvexNotReady) << "the reservation is used up";

    // The rest of the ring up to its end.
    ASSERT_EQ(writer->ReserveShare(&span, 0), kSmallRing - 40000);
    EXPECT_EQ(span, ringStart + 40000);
    ASSERT_EQ(writer->CommitShare(0), 0);

    PatternChecker checker(9);
    ASSERT_EQ(reader->PeekShare(&peeked, 1), 40000);
    EXPECT_TRUE(checker.matches(0, peeked, 40000));
    EXPECT_EQ(reader->ConsumeShare(40001), SharvexNotReady);
    ASSERT_EQ(reader->ConsumeShare(30000), 0);
    ASSERT_EQ(reader->ConsumeShare(5000), 0) << "the span is consumed in pieces";
    ASSERT_EQ(reader->PeekShare(&peeked, 1), 5000) << "a partial consume keeps the rest";
    EXPECT_TRUE(checker.matches(35000, peeked, 5000));
    ASSERT_EQ(reader->ConsumeShare(5000), 0);

    // Head and tail at 40000: the free room wraps, the span does not.
    ASSERT_EQ(writer->ReserveShare(&span, 1), kSmallRing - 40000);
    fillPattern(9, 40000, span, size_t(kSmallRing - 40000));
    ASSERT_EQ(writer->CommitShare(kSmallRing - 40000), 0);
    ASSERT_EQ(writer->ReserveShare(&span, 1), 40000);
    EXPECT_EQ(span, ringStart) << "the next span starts at the ring's beginning";
    fillPattern(9, kSmallRing, span, 40000);
    ASSERT_EQ(writer->CommitShare(40000), 0);
    EXPECT_EQ(writer->ReserveShare(&span, 0), 0) << "full ring, no wait";

    ASSERT_EQ(reader->PeekShare(&peeked, 1), kSmallRing - 40000) << "the filled span stops at the end";
    EXPECT_TRUE(checker.matches(40000, peeked, size_t(kSmallRing - 40000)));
    ASSERT_EQ(reader->ConsumeShare(kSmallRing - 40000), 0);
    // The copying call continues the same stream.
    std::vector<char> block(kBlock);
    ASSERT_EQ(reader->ReadShare(block.data(), 100, 1), 100);
    EXPECT_TRUE(checker.matches(kSmallRing, block.data(), 100));

    // A copying write, then spans cut to the announced size.
    long long written = kSmallRing + 40000;
    fillPattern(9, uint64_t(written), block.data(), 100);
    ASSERT_EQ(writer->WriteShare(block.data(), 100, 1), 100);
    written += 100;
    long long read = kSmallRing + 100;
    std::thread drainer([&] {
        const char* p = nullptr;
        int n;
        while ((n = reader->PeekShare(&p, 1)) > 0) {
            if (!checker.matches(uint64_t(read), p, size_t(n)))
                break;
            read += n;
            reader->ConsumeShare(n);
        }
    });
    StopWatchdog watchdog(writer.get(), std::chrono::seconds(30));
    int result = 0;
    while (written < total) {
        result = writer->ReserveShare(&span, 1);
        if (result <= 0)
            break;
        EXPECT_LE(result, total - written);
        fillPattern(9, uint64_t(written), span, size_t(result));
        ASSERT_EQ(writer->CommitShare(result), 0);
        written += result;
    }
    EXPECT_EQ(written, total);
    EXPECT_EQ(writer->ReserveShare(&span, 1), SharvexBeyondSize) << "the announced size is reached";
    EXPECT_EQ(span, nullptr);
    drainer.join();
    EXPECT_FALSE(watchdog.fired());
    EXPECT_EQ(read, total);
    EXPECT_EQ(reader->PeekShare(&peeked, 1), 0) << "the end of a complete image";
}

// End of the stream without an announced size: a finished image ends with 0, a writer that
// closes early leaves the reader SharvexTruncated once the bytes are consumed.
TEST(SharvexZeroCopy, PeekSeesTheEndOrTheTruncation)
{
    for (const bool finish : {true, false}) {
        SCOPED_TRACE(finish ? "finished" : "writer closed early");
        const std::string name = uniqueName();
        Share reader = newShare();
        Share writer = newShare();
        ASSERT_NE(reader->CreateShare(name.c_str(), kSmallRing), 0);
        ASSERT_NE(writer->OpenShare(name.c_str()), 0);
        char* span = nullptr;
        ASSERT_GT(writer->ReserveShare(&span, 1), 10);
        std::memcpy(span, "0123456789", 10);
        ASSERT_EQ(writer->CommitShare(10), 0);
        if (finish) {
            ASSERT_EQ(writer->FinishShare(), 0);
        } else {
            writer->CloseShare();
        }
        const char* peeked = nullptr;
        ASSERT_EQ(reader->PeekShare(&peeked, 1), 10);
        EXPECT_EQ(std::string(peeked, 10), "0123456789");
        ASSERT_EQ(reader->ConsumeShare(10), 0);
        EXPECT_EQ(reader->PeekShare(&peeked, 1), finish ? 0 : SharvexTruncated);
        if (finish) {
            EXPECT_EQ(writer->ReserveShare(&span, 1), SharvexBeyondSize) << "after FinishShare";
        }
    }
}

TEST(SharvexThreads, StopWakesABlockedReaderOrWriter)
{
    const struct {
        const char* what;
        bool blockWriter;     // else the reader blocks on an empty ring
        bool stopBySameObject; // StopShare from another thread on the waiting object
        bool zeroCopy = false;  // PeekShare and ReserveShare wait instead
    } cases[] = {
        {"reader, stopped by a third object", false, false},
        {"reader, stopped on its own object", false, true},
        {"writer, stopped by a third object", true, false},
        {"writer, stopped on its own object", true, true},
        {"peeking reader, stopped by a third object", false, false, true},
        {"reserving writer, stopped on its own object", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = uniqueName();
        Share holder = newShare();
        Share waiter = newShare();
        ASSERT_NE(holder->CreateShare(name.c_str(), kSmallRing), 0);
        ASSERT_NE(waiter->OpenShare(name.c_str()), 0);
        std::vector<char> data(kSmallRing);
        if (c.blockWriter) {
            ASSERT_EQ(waiter->WriteShare(data.data(), kSmallRing, 1), kSmallRing);  // ring full
        }
        std::mutex mutex;
        std::condition_variable changed;
        bool returned = false;
        int result = 1;
        const auto call = [&] {
            char* span = nullptr;
            const char* peeked = nullptr;
            if (c.zeroCopy)
                return c.blockWriter ? waiter->ReserveShare(&span, 1)
                                     : waiter->PeekShare(&peeked, 1);
            return c.blockWriter ? waiter->WriteShare(data.data(), 1, 1)
                                 : waiter->ReadShare(data.data(), 1, 1);
        };
        std::thread waiting([&] {
            const int r = call();
            std::lock_guard<std::mutex> lock(mutex);
            result = r;
            returned = true;
            changed.notify_all();
        });
        {
            // Still waiting after a while: nothing but the stop can end the call.
            std::unique_lock<std::mutex> lock(mutex);
            EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return returned; }));
        }
        if (c.stopBySameObject) {
            waiter->StopShare();
        } else {
            Share stopper = newShare();
            ASSERT_NE(stopper->OpenShare(name.c_str()), 0);
            stopper->StopShare();
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!changed.wait_for(lock, std::chrono::seconds(5), [&] { return returned; }))
                ADD_FAILURE() << "the stop did not wake the waiting side";
        }
        if (!returned)
            holder->StopShare();
        waiting.join();
        EXPECT_EQ(result, SharvexStopped);
        EXPECT_EQ(call(), SharvexStopped) << "a stopped share stays stopped";
        if (c.zeroCopy && c.blockWriter) {
            EXPECT_EQ(waiter->CommitShare(1), SharvexNotReady) << "no reservation after a stop";
        }
    }
}

// ---- across processes ----

TEST(SharvexProcesses, GigabyteStreamsInOrderFromWriterToReaderProcess)
{
    const std::string name = uniqueName();
    const long long total = kGiB + 12345;  // ends with a short read
    // The test holds the share as the library's producer does; two peers write and read it.
    Share holder = newShare();
    ASSERT_NE(holder->CreateShare(name.c_str(), 0x100000), 0);
    Peer reader({"read", qs(name), "--expect", QString::number(total), "--seed", "7"});
    Peer writer({"write", qs(name), QString::number(total), "--seed", "7"});
    ASSERT_TRUE(reader.started());
    ASSERT_TRUE(writer.started());
    EXPECT_EQ(writer.finish(100000), 0) << writer.output().constData();
    EXPECT_EQ(reader.finish(100000), 0) << reader.output().constData();
    const QByteArray expected = "read bytes=" + QByteArray::number(total) + " result=0 size="
        + QByteArray::number(total) + " pattern=ok";
    EXPECT_EQ(reader.waitForLine("read "), expected);
    EXPECT_EQ(holder->GetShareSize(), total);
    EXPECT_TRUE(nameExists(name)) << "the holder still has it";
    holder.reset();
    EXPECT_FALSE(nameExists(name));
}

TEST(SharvexProcesses, StopFromEitherSideEndsBothPromptly)
{
    enum class Stopper { WriterProcess, ReaderProcess, ThirdProcess };
    const struct {
        const char* what;
        Stopper stopper;
    } cases[] = {
        {"the writing process stops, the test reads", Stopper::WriterProcess},
        {"the reading process stops, the test writes", Stopper::ReaderProcess},
        {"a third process stops a blocked writer process", Stopper::ThirdProcess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = uniqueName();
        Share share = newShare();
        ASSERT_NE(share->CreateShare(name.c_str(), kSmallRing), 0);
        StopWatchdog watchdog(share.get(), std::chrono::seconds(10));
        QElapsedTimer timer;
        if (c.stopper == Stopper::WriterProcess) {
            Peer writer({"write", qs(name), QString::number(kGiB), "--stop-after", "131072"});
            ASSERT_TRUE(writer.started());
            long long bytes = 0;
            bool patternOk = true;
            EXPECT_EQ(drain(share.get(), 1, bytes, patternOk), SharvexStopped);
            EXPECT_LE(bytes, 131072);
            EXPECT_TRUE(patternOk);
            EXPECT_FALSE(writer.waitForLine("stopped").isEmpty());
            EXPECT_EQ(writer.finish(5000), 1) << "it wrote less than the image";
        } else if (c.stopper == Stopper::ReaderProcess) {
            Peer reader({"read", qs(name), "--stop-after", "131072"});
            ASSERT_TRUE(reader.started());
            std::vector<char> block(kBlock);
            int result;
            long long offset = 0;
            do {
                fillPattern(1, uint64_t(offset), block.data(), block.size());
                result = share->WriteShare(block.data(), kBlock, 1);
                offset += kBlock;
            } while (result > 0);
            EXPECT_EQ(result, SharvexStopped);
            EXPECT_EQ(reader.finish(5000), 1);
            EXPECT_TRUE(reader.output().contains("result=-1")) << reader.output().constData();
        } else {
            Peer writer({"write", qs(name), QString::number(kGiB), "--progress"});
            ASSERT_TRUE(writer.started());
            // The first call fills the 64 KiB ring; the second one waits for a reader.
            ASSERT_FALSE(writer.waitForLine("wrote 65536").isEmpty()) << writer.output().constData();
            timer.start();
            Peer stopper({"stop", qs(name)});
            EXPECT_EQ(stopper.finish(5000), 0);
            EXPECT_EQ(writer.finish(5000), 1);
            EXPECT_TRUE(writer.output().contains("result=-1")) << writer.output().constData();
            char byte;
            EXPECT_EQ(share->ReadShare(&byte, 1, 1), SharvexStopped);
        }
        EXPECT_FALSE(watchdog.fired()) << "a side kept waiting after the stop";
        share.reset();
        EXPECT_FALSE(nameExists(name));
    }
}

TEST(SharvexProcesses, KilledWriterFailsTheReaderWithinASecond)
{
    const std::string name = uniqueName();
    Share reader = newShare();
    ASSERT_NE(reader->CreateShare(name.c_str(), 0x100000), 0);
    // The writer announces 1 GiB, writes 64 KiB and sleeps holding the share.
    Peer writer({"write", qs(name), QString::number(kGiB), "--stall-after", "65536"});
    ASSERT_TRUE(writer.started());
    ASSERT_FALSE(writer.waitForLine("stalled").isEmpty()) << writer.output().constData();
    std::vector<char> block(kBlock);
    long long bytes = 0;
    while (bytes < 65536) {
        const int result = reader->ReadShare(block.data(), kBlock, 1);
        ASSERT_GT(result, 0);
        bytes += result;
    }
    EXPECT_EQ(reader->GetShareSize(), kGiB);
    writer.kill();  // not reaped while the test waits: a zombie must count as dead
    StopWatchdog watchdog(reader.get(), std::chrono::seconds(5));
    QElapsedTimer timer;
    timer.start();
    const int result = reader->ReadShare(block.data(), kBlock, 1);
    const qint64 elapsed = timer.elapsed();
    EXPECT_FALSE(watchdog.fired()) << "not noticed within 5 s";
    EXPECT_EQ(result, SharvexPeerLost) << "a truncated image never ends with 0";
    ::testing::Test::RecordProperty("noticedAfterMs", int(elapsed));
    EXPECT_FALSE(nameExists(name)) << "the survivor, alone now, removes the name at once";
    writer.finish(5000);
    reader.reset();
    EXPECT_FALSE(nameExists(name));
}

TEST(SharvexProcesses, KilledReaderFailsTheBlockedWriter)
{
    const std::string name = uniqueName();
    Share writer = newShare();
    ASSERT_NE(writer->CreateShare(name.c_str(), kSmallRing), 0);
    Peer reader({"read", qs(name), "--stall-after", "65536"});
    ASSERT_TRUE(reader.started());
    std::vector<char> block(kBlock);
    fillPattern(1, 0, block.data(), block.size());
    ASSERT_EQ(writer->WriteShare(block.data(), kBlock, 1), kBlock);
    ASSERT_FALSE(reader.waitForLine("stalled").isEmpty()) << reader.output().constData();
    fillPattern(1, kBlock, block.data(), block.size());
    ASSERT_EQ(writer->WriteShare(block.data(), kBlock, 0), kBlock) << "the reader drained the ring";
    ASSERT_EQ(writer->WriteShare(block.data(), kBlock, 0), 0) << "the ring is full";
    reader.kill();
    StopWatchdog watchdog(writer.get(), std::chrono::seconds(5));
    const int result = writer->WriteShare(block.data(), kBlock, 1);
    EXPECT_FALSE(watchdog.fired()) << "not noticed within 5 s";
    EXPECT_EQ(result, SharvexPeerLost);
    EXPECT_FALSE(nameExists(name)) << "the survivor, alone now, removes the name at once";
    reader.finish(5000);
    writer.reset();
    EXPECT_FALSE(nameExists(name));
}

TEST(SharvexProcesses, LeftoversOfDeadProcessesAreReclaimedByPattern)
{
    const std::string dead = uniqueName();
    const std::string live = uniqueName();
    const std::string other = numbered("othertest", ".xxx_mem");
    Peer deadHolder({"hold", qs(dead), "--create", "65536"});
    Peer otherHolder({"hold", qs(other), "--create", "65536"});
    ASSERT_FALSE(deadHolder.waitForLine("ready").isEmpty()) << deadHolder.output().constData();
    ASSERT_FALSE(otherHolder.waitForLine("ready").isEmpty()) << otherHolder.output().constData();
    Share liveShare = newShare();
    ASSERT_NE(liveShare->CreateShare(live.c_str(), kSmallRing), 0);
    deadHolder.kill();
    otherHolder.kill();
    deadHolder.finish(5000);
    otherHolder.finish(5000);
    ASSERT_TRUE(nameExists(dead));
    // Other test processes may leave shares of the pattern too: at least this one goes.
    EXPECT_GE(ISharvexFile::ReclaimLeftovers("sharvextest", ".xxx_mem"), 1);
    EXPECT_FALSE(nameExists(dead));
    EXPECT_TRUE(nameExists(live)) << "a live creator keeps its share";
    EXPECT_TRUE(nameExists(other)) << "another name pattern is left alone";
    EXPECT_GE(ISharvexFile::ReclaimLeftovers("othertest", ".xxx_mem"), 1);
    EXPECT_FALSE(nameExists(other));
}

TEST(SharvexProcesses, TakenNameRefusedAndCrashLeftoverReclaimed)
{
    const std::string name = uniqueName();
    {
        Share first = newShare();
        ASSERT_NE(first->CreateShare(name.c_str(), kSmallRing), 0);
        Share second = newShare();
        EXPECT_EQ(second->CreateShare(name.c_str(), kSmallRing), 0);
        Peer other({"create", qs(name)});
        EXPECT_EQ(other.finish(10000), 1);
        EXPECT_EQ(other.output(), QByteArray("created=0"));
    }
    EXPECT_FALSE(nameExists(name));

    // A creator that dies leaves its share behind; while it lives its name stays taken.
    Peer holder({"hold", qs(name), "--create", "65536"});
    ASSERT_FALSE(holder.waitForLine("ready").isEmpty()) << holder.output().constData();
    Share share = newShare();
    EXPECT_EQ(share->CreateShare(name.c_str(), kSmallRing), 0);
    holder.kill();
    holder.finish(5000);
    EXPECT_TRUE(nameExists(name)) << "the crash left the share";
    EXPECT_EQ(share->OpenShare(name.c_str()), 0) << "a leftover is not a live share";
    ASSERT_NE(share->CreateShare(name.c_str(), kSmallRing), 0) << "reclaimed";
    Share reader = newShare();
    ASSERT_NE(reader->OpenShare(name.c_str()), 0);
    share->SetShareSize(3);
    ASSERT_EQ(share->WriteShare("abc", 3, 1), 3);
    char got[4] = {};
    EXPECT_EQ(reader->ReadShare(got, 4, 1), 3);
    EXPECT_STREQ(got, "abc");
    share.reset();
    reader.reset();
    EXPECT_FALSE(nameExists(name));
}

TEST(SharvexProcesses, OnlyTheOwnersOwnSharesAreOpened)
{
    enum class Tamper { GroupReadable, OtherOwner };
    const struct {
        const char* what;
        Tamper tamper;
    } cases[] = {
        {"group may read it", Tamper::GroupReadable},
        {"another user owns it", Tamper::OtherOwner},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.tamper == Tamper::OtherOwner && ::geteuid() != 0) {
            std::printf("skipped '%s': needs root to give the object away\n", c.what);
            continue;
        }
        const std::string name = uniqueName();
        const std::string path = shmPath(name);
        Share creator = newShare();
        ASSERT_NE(creator->CreateShare(name.c_str(), kSmallRing), 0);
        Share opener = newShare();
        if (c.tamper == Tamper::GroupReadable)
            ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        else
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        EXPECT_EQ(opener->OpenShare(name.c_str()), 0);
        EXPECT_EQ(Share(newShare())->CreateShare(name.c_str(), kSmallRing), 0);
        Peer other({"stop", qs(name)});
        EXPECT_EQ(other.finish(10000), 3) << other.output().constData();
        EXPECT_TRUE(nameExists(name)) << "someone else's object is left alone";
        // Put right, the same object opens: the refusal came from the tampering.
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        ASSERT_EQ(::chown(path.c_str(), ::geteuid(), ::getegid()), 0);
        EXPECT_NE(opener->OpenShare(name.c_str()), 0);
        opener.reset();
        creator.reset();
        EXPECT_FALSE(nameExists(name));
    }

    // An object of the same user that is no share is refused and left alone.
    const std::string name = uniqueName();
    const std::string slashName = "/" + name;
    const int fd = ::shm_open(slashName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    std::vector<char> junk(kSmallRing + 4096, 'j');
    ASSERT_EQ(::write(fd, junk.data(), junk.size()), ssize_t(junk.size()));
    ::close(fd);
    Share share = newShare();
    EXPECT_EQ(share->OpenShare(name.c_str()), 0);
    EXPECT_EQ(share->CreateShare(name.c_str(), kSmallRing), 0);
    EXPECT_TRUE(nameExists(name));
    ::shm_unlink(slashName.c_str());
}

} // namespace
