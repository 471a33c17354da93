/*
 * Reads UDIF disk images and serves them as one flat disk. openDmg() follows the trailer to the
 * XML property list, parseDmgPropertyList() takes the mish blocks out of it and parseMishBlock()
 * turns them into chunks, which are sorted and checked for overlaps before DmgDiskData gets them.
 * Its reads map disk bytes to chunks and take decoded data from a window of slots that worker
 * threads may fill ahead. m_lock guards the window and m_fileLock the file; the two are not held
 * together, and decoding runs under neither. isoPartition() may finally narrow the disk to one
 * partition.
 */
#include "morvane/dmgimage.h"

#include "morvane/adc.h"
#include "morvane/lzfse.h"

#include <QtCore/QPair>
#include <QtCore/QXmlStreamReader>

#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace morvane {

namespace {

// UDIF counts in 512-byte sectors, not in the 2048-byte sectors of ISO 9660, which isoPartition()
// uses beside them.
const qint64 SectorBytes = 512;
const int TrailerBytes = 512;
// The property list is read whole, so its declared length is tested against this before any memory
// is taken.
const qint64 MaxPropertyListBytes = 16 * 1024 * 1024;
// A decoded chunk is held whole; image tools write chunks of 1 MiB or less.
const qint64 MaxChunkBytes = 64 * 1024 * 1024;
// 2^32 sectors are 2 TiB. A sector number within this limit times 512 is at most 2^41, so the byte
// arithmetic stays inside qint64.
const qint64 MaxDiskSectors = qint64(1) << 32;
// A mish block is this header followed by 40-byte chunk entries; with two entries it takes 204 +
// 80 = 284 bytes.
const int MishHeaderBytes = 204;
const int MishChunkBytes = 40;

// Raw and the 0x8000000x types have stored bytes, ZeroFill and Ignore read as zeros, and Comment
// and Terminator describe no sectors at all.
enum ChunkType : quint32 {
    ZeroFill = 0x00000000,
    Raw = 0x00000001,
    Ignore = 0x00000002,
    Adc = 0x80000004,
    Zlib = 0x80000005,
    Bzip2 = 0x80000006,
    Lzfse = 0x80000007,
    Lzma = 0x80000008,
    Comment = 0x7FFFFFFE,
    Terminator = 0xFFFFFFFF,
};

// parseMishBlock() refuses a type missing here unless it reads as zeros. A type added here also
// needs a branch in decodeChunk() and kindOf(), which both treat what they don't know as ADC.
bool storesData(quint32 type)
{
    return type == Raw || type == Adc || type == Zlib || type == Bzip2 || type == Lzfse || type == Lzma;
}

// Coded chunks go through the slots and the workers; raw ones are read straight into the caller's
// buffer.
bool isCoded(quint32 type) { return storesData(type) && type != Raw; }

// Called for coded chunks only, so the default can stand for ADC.
QString kindOf(quint32 type)
{
    switch (type) {
    case Zlib:
        return QStringLiteral("zlib");
    case Bzip2:
        return QStringLiteral("bzip2");
    case Lzfse:
        return QStringLiteral("LZFSE");
    case Lzma:
        return QStringLiteral("LZMA");
    default:
        return QStringLiteral("ADC");
    }
}

// Memory the LZMA decoder may take: xz presets need at most 65 MiB.
const quint64 LzmaMemoryLimit = 128 * 1024 * 1024;

// Per thread: the whole-buffer inflater and the stored bytes of the chunk being decoded.
struct DecodeScratch {
    DecodeScratch() = default;
    // The inflater is a plain pointer freed by the destructor; a copy would free it a second time.
    DecodeScratch(const DecodeScratch&) = delete;
    DecodeScratch& operator=(const DecodeScratch&) = delete;
    ~DecodeScratch()
    {
        if (inflater)
            libdeflate_free_decompressor(inflater);
    }
    // Allocated at the first zlib chunk of the thread and then reused.
    libdeflate_decompressor* inflater = nullptr;
    // Keeps its capacity from chunk to chunk, which saves an allocation for each.
    std::vector<unsigned char> input;
};

// Reads the stored bytes of `chunk` (under `fileLock`, the file is shared) and decodes them into
// `output`, which ends up one byte larger than the chunk's sectors, to see a chunk that inflates
// past its size. The checksums of the streams (Adler-32, CRC) are checked by their decoders.
bool decodeChunk(const DmgChunk& chunk, ImageFile& file, std::mutex& fileLock, DecodeScratch& scratch,
                 std::vector<unsigned char>& output, QString* why)
{
    // parseMishBlock() limits the decoded and the stored size of a coded chunk to 64 MiB, so the
    // casts to unsigned further down lose nothing.
    const qint64 outSize = chunk.sectorCount * SectorBytes;
    scratch.input.resize(size_t(chunk.fileLength));
    {
        // The lock covers the read alone, so several threads can decode at the same time while
        // they take turns at the file.
        std::lock_guard<std::mutex> lock(fileLock);
        if (!file.isOpen() || !file.readAt(chunk.fileOffset, scratch.input.data(), chunk.fileLength)) {
            *why = QStringLiteral("read error in %1").arg(file.path());
            return false;
        }
    }
    // A chunk of 2048 sectors has 1048576 bytes and gets a buffer of 1048577. Output reaching the
    // last byte proves that the stream is too long.
    output.resize(size_t(outSize + 1));
    const QString where = QStringLiteral("DMG %1 chunk at sector %2 (%3 sectors): ").arg(kindOf(chunk.type)).arg(chunk.firstSector).arg(chunk.sectorCount);
    // These values mean failure. A branch that meets an error just leaves them, and the tests at
    // the end report it.
    qint64 produced = -1;
    bool ended = false;
    QString detail;
    unsigned char* in = scratch.input.data();
    unsigned char* out = output.data();
    const size_t inSize = size_t(chunk.fileLength);
    if (chunk.type == Zlib) {
        // Whole-chunk inflate: libdeflate, about twice as fast as zlib's streaming inflate,
        // with the same Adler-32 check.
        if (!scratch.inflater)
            scratch.inflater = libdeflate_alloc_decompressor();
        if (!scratch.inflater) {
            *why = where + QStringLiteral("no memory for the inflater");
            return false;
        }
        size_t actualIn = 0;
        size_t actualOut = 0;
        // Asking for actualOut makes a stream shorter than the buffer a success here; its length
        // is compared with the chunk's afterwards.
        const libdeflate_result rc = libdeflate_zlib_decompress_ex(scratch.inflater, in, inSize, out, size_t(outSize + 1),
                                                                   &actualIn, &actualOut);
        // The stream did not fit even with the spare byte, so it is noted as one byte too long for
        // the shared test below.
        if (rc == LIBDEFLATE_INSUFFICIENT_SPACE) {
            produced = outSize + 1;
        } else if (rc == LIBDEFLATE_SUCCESS) {
            produced = qint64(actualOut);
            ended = true;
        }
    } else if (chunk.type == Bzip2) {
        bz_stream bs;
        // Null allocation callbacks make bzip2 use malloc and free, so the structure has to be
        // cleared before initialisation.
        std::memset(&bs, 0, sizeof bs);
        if (BZ2_bzDecompressInit(&bs, 0, 0) != BZ_OK) {
            *why = where + QStringLiteral("bzip2 initialisation failed");
            return false;
        }
        bs.next_in = reinterpret_cast<char*>(in);
        bs.avail_in = unsigned(inSize);
        bs.next_out = reinterpret_cast<char*>(out);
        bs.avail_out = unsigned(outSize + 1);
        int rc = BZ_OK;
        // bzip2 returns BZ_OK both when it wants more output space and when it runs out of input.
        // A full buffer ends the loop through avail_out, and the progress test inside keeps a
        // truncated stream from looping for ever.
        while (rc == BZ_OK && bs.avail_out > 0) {
            const unsigned inBefore = bs.avail_in;
            const unsigned outBefore = bs.avail_out;
            rc = BZ2_bzDecompress(&bs);
            if (rc == BZ_OK && bs.avail_in == inBefore && bs.avail_out == outBefore)
                break; // no progress: the input ends inside the stream
        }
        produced = qint64(outSize + 1) - bs.avail_out;
        ended = rc == BZ_STREAM_END;
        // Frees the decoder's state for every outcome of the loop; nothing returns between the
        // initialisation and this call.
        BZ2_bzDecompressEnd(&bs);
    } else if (chunk.type == Lzma) {
        // An .xz stream (or a legacy .lzma one); the xz check is verified.
        lzma_stream ls = LZMA_STREAM_INIT;
        // The limit makes a stream with a huge dictionary fail with LZMA_MEMLIMIT_ERROR instead of
        // taking that memory in each decoding thread.
        if (lzma_auto_decoder(&ls, LzmaMemoryLimit, 0) != LZMA_OK) {
            *why = where + QStringLiteral("LZMA initialisation failed");
            return false;
        }
        ls.next_in = in;
        ls.avail_in = inSize;
        ls.next_out = out;
        ls.avail_out = size_t(outSize + 1);
        // The whole input is present, so one call with LZMA_FINISH is enough. Any result other
        // than LZMA_STREAM_END leaves `ended` false.
        const lzma_ret rc = lzma_code(&ls, LZMA_FINISH);
        produced = qint64(outSize + 1) - qint64(ls.avail_out);
        ended = rc == LZMA_STREAM_END;
        if (rc == LZMA_MEMLIMIT_ERROR)
            detail = QStringLiteral("the LZMA stream needs more than %1 MiB to decode").arg(LzmaMemoryLimit >> 20);
        else if (rc == LZMA_FORMAT_ERROR)
            detail = QStringLiteral("the data is not an xz or LZMA stream");
        lzma_end(&ls);
    } else if (chunk.type == Lzfse) {
        // This decoder and the ADC one report TooLong themselves, so they are given the exact size
        // and the spare byte stays unused.
        const LzfseResult rc = lzfseDecompress(in, inSize, out, size_t(outSize));
        if (rc.status == LzfseResult::TooLong) {
            produced = outSize + 1;
        } else if (rc.status == LzfseResult::Ok) {
            produced = qint64(rc.produced);
            ended = true;
        } else {
            detail = QStringLiteral("the LZFSE data is malformed: %1").arg(QString::fromLatin1(rc.reason));
        }
    } else {
        const AdcResult rc = adcDecompress(in, inSize, out, size_t(outSize));
        if (rc == AdcResult::TooLong) {
            produced = outSize + 1;
        } else {
            // Ok is taken as a full chunk. Malformed gives -1 and any other result 0; both leave
            // `ended` false and end in the same message.
            produced = rc == AdcResult::Malformed ? -1 : (rc == AdcResult::Ok ? outSize : 0);
            ended = rc == AdcResult::Ok;
        }
    }
    // Tested first: a stream stopped by the full buffer has not ended either and would otherwise
    // be called truncated.
    if (produced > outSize) {
        *why = where + QStringLiteral("the data inflates past its declared size");
        return false;
    }
    // The length must match exactly. The buffer is reused between chunks, so after a short stream
    // its tail could still hold bytes of an earlier one.
    if (!ended || produced != outSize) {
        *why = where + (!detail.isEmpty() ? detail
                        : ended ? QStringLiteral("the data inflates to %1 bytes, short of %2").arg(produced).arg(outSize)
                                : QStringLiteral("the compressed data is malformed or truncated"));
        return false;
    }
    return true;
}

// Decoder threads: the cores this process may run on, at most 8 (the memory bus is the limit
// beyond that), none on a single core.
int decoderThreads()
{
    int cores = 0;
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask respects a process confined to some cores, where hardware_concurrency()
    // may count the whole machine. That count is the fallback when the call fails.
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        cores = CPU_COUNT(&set);
#endif
    if (cores <= 0)
        cores = int(std::thread::hardware_concurrency());
    // One core or an unknown count gives 0 workers, 4 cores give 4 and 16 give 8.
    return cores > 1 ? std::min(cores, 8) : 0;
}

// The decoded disk. Reads are served from the decoded chunk that holds them. Once reads go from
// one coded chunk to the next, the chunks after it are decoded ahead on worker threads, in a
// window of a few chunks (at most WindowBytes of decoded data) that the reads consume in order;
// a read elsewhere empties the window and decodes on the calling thread again. The workers are
// started on the first sequential read and joined by close() and the destructor.
class DmgDiskData : public UserData
{
public:
    // `chunks` must be sorted by first sector and free of overlaps, as openDmg() leaves them; the
    // search in readDisk() depends on it.
    DmgDiskData(std::unique_ptr<ImageFile> file, QVector<DmgChunk> chunks, qint64 sectors)
        : m_file(std::move(file)), m_chunks(std::move(chunks)), m_sectors(sectors), m_end(sectors * SectorBytes)
    {
        m_codedPosition.resize(m_chunks.size());
        for (int i = 0; i < m_chunks.size(); ++i) {
            // For the types Raw, Zlib, ZeroFill, Zlib the positions become -1, 0, -1, 1 and
            // m_coded holds 1, 3. Consecutive positions thus mean consecutive coded chunks,
            // whatever lies between them.
            m_codedPosition[i] = isCoded(m_chunks[i].type) ? int(m_coded.size()) : -1;
            if (isCoded(m_chunks[i].type))
                m_coded.push_back(i);
        }
        // With one or two coded chunks there is too little to decode ahead, and no thread is
        // started.
        m_threads = m_coded.size() > 2 ? decoderThreads() : 0;
        // Three slots more than workers let finished chunks wait while every worker is busy: 4
        // workers get 7 slots. Without workers a single slot is reused for each chunk.
        m_slots.resize(size_t(m_threads ? m_threads + 3 : 1));
    }
    // The workers use the members, so they must be joined before any member is destroyed.
    ~DmgDiskData() override { stopWorkers(); }

    // Presents `length` bytes of the disk from `offset` instead of the whole disk.
    void setWindow(qint64 offset, qint64 length, const QString& what)
    {
        // Changes what size() and read() present but not readDisk(). It takes no lock, so it
        // belongs before the first read(), where openDmg() calls it.
        m_base = offset;
        m_end = offset + length;
        m_window = what;
    }

    qint64 size() const override { return m_end - m_base; }
    void close() override
    {
        // Workers go first, so that none is reading when the file closes. Later calls of read()
        // fail on the isOpen() test.
        stopWorkers();
        std::lock_guard<std::mutex> lock(m_fileLock);
        m_file->close();
    }
    QString describe() const override
    {
        QString text = QStringLiteral("DMG: %1 sectors of 512 bytes in %2 chunks").arg(m_sectors).arg(m_chunks.size());
        if (!m_window.isEmpty())
            text += QStringLiteral("; ") + m_window;
        return text;
    }

    qint64 read(qint64 offset, char* buffer, qint64 length, QString* why) override
    {
        if (!m_file->isOpen()) {
            *why = QStringLiteral("image file access has ended");
            return -1;
        }
        // A read at or past the end gives 0 bytes and no reason, as at the end of a file; a
        // negative offset is treated alike.
        if (offset < 0 || length <= 0 || offset >= size())
            return 0;
        // Clipped to the window and then moved by its base: with a window at byte 1048576, offset
        // 0 reads disk byte 1048576.
        length = std::min(length, size() - offset);
        return readDisk(m_base + offset, buffer, length, why);
    }

    // Takes offsets on the whole disk, whatever the window, so that isoPartition() can look at the
    // partition map. `offset` must lie inside the disk; both callers see to that.
    qint64 readDisk(qint64 offset, char* buffer, qint64 length, QString* why)
    {
        const qint64 total = m_sectors * SectorBytes;
        length = std::min(length, total - offset);
        qint64 done = 0;
        while (done < length) {
            // The request is cut at chunk borders. With chunks on sectors 0-7 and 8-23, 8192 bytes
            // from byte 3072 start in sector 6 and take 1024 bytes from the first chunk, then 7168
            // from byte 4096 on.
            const qint64 position = offset + done;
            const qint64 sector = position / SectorBytes;
            // The first chunk ending after `sector`.
            const auto it = std::upper_bound(m_chunks.cbegin(), m_chunks.cend(), sector,
                                             [](qint64 s, const DmgChunk& c) { return s < c.firstSector + c.sectorCount; });
            if (it == m_chunks.cend() || it->firstSector > sector) {
                // A gap between chunks reads as zeros.
                const qint64 gapEnd = it == m_chunks.cend() ? total : it->firstSector * SectorBytes;
                const qint64 piece = std::min(length - done, gapEnd - position);
                std::memset(buffer + done, 0, size_t(piece));
                done += piece;
                continue;
            }
            const DmgChunk& chunk = *it;
            const qint64 inner = position - chunk.firstSector * SectorBytes;
            const qint64 piece = std::min(length - done, chunk.sectorCount * SectorBytes - inner);
            if (chunk.type == ZeroFill || chunk.type == Ignore) {
                std::memset(buffer + done, 0, size_t(piece));
            } else if (chunk.type == Raw) {
                // Workers may be using the file at this moment, so a direct read takes its turn
                // too.
                std::lock_guard<std::mutex> lock(m_fileLock);
                if (!m_file->readAt(chunk.fileOffset + inner, buffer + done, piece)) {
                    *why = QStringLiteral("read error in %1").arg(m_file->path());
                    return -1;
                }
            } else {
                // The pointer holds until the next call of decoded(), so the bytes are copied
                // before the loop goes on.
                const unsigned char* data = decoded(int(it - m_chunks.cbegin()), why);
                if (!data)
                    return -1;
                std::memcpy(buffer + done, data + inner, size_t(piece));
            }
            done += piece;
        }
        return done;
    }

private:
    // A slot goes from Free to Queued in fillWindow(), to Decoding in a worker, then to Done or
    // Failed, and back to Free in dropFront(). A chunk decoded by the reading thread skips Queued.
    enum class SlotState { Free, Queued, Decoding, Done, Failed };
    // While a slot is Decoding, `data` belongs to the thread that set that state and is written
    // without m_lock. Others may look at it once the state is Done or Failed.
    struct Slot {
        // An index into m_chunks, not a position in m_coded; -1 while the slot is free.
        int chunk = -1;
        SlotState state = SlotState::Free;
        bool dropped = false; // left the window while a worker decodes it
        std::vector<unsigned char> data;
        QString why;
    };

    // Limits the decoded bytes queued ahead, next to the limit set by the number of slots.
    const size_t WindowBytes = 32 * 1024 * 1024;

    // The decoded bytes of coded chunk `index`, valid until the next call; null with the reason
    // in `why` when it cannot be decoded.
    const unsigned char* decoded(int index, QString* why)
    {
        // Must be called from one thread at a time: m_scratch is used without a lock and the
        // returned pointer refers to a slot that the next call may free.
        std::unique_lock<std::mutex> lock(m_lock);
        // Small reads inside one chunk end here. A failed chunk is served from its slot as well,
        // with the same reason and without decoding it again.
        if (m_served >= 0 && m_slots[size_t(m_served)].chunk == index)
            return serve(m_slots[size_t(m_served)], why);
        const int position = m_codedPosition[index];
        // The first read is not sequential, as m_lastPosition starts at -1. Position 5 after 4 is,
        // even with raw or zero chunks between the two.
        const bool sequential = m_lastPosition >= 0 && position == m_lastPosition + 1;
        m_lastPosition = position;
        // The chunk is already queued or decoded. With positions 5 to 9 in the window, a read of 7
        // drops 5 and 6 and leaves 7 at the front.
        if (position >= m_windowStart && position < m_windowEnd) {
            while (m_windowStart < position)
                dropFront();
        } else {
            while (!m_windowSlots.empty())
                dropFront();
            // An empty window starts at the wanted chunk, so fillWindow() queues this one first
            // and then those after it.
            m_windowStart = m_windowEnd = position;
        }
        if (sequential && m_threads > 0)
            startWorkers();
        // The thread count is tested again because startWorkers() sets it to 0 when no thread
        // could be started.
        if (sequential && m_threads > 0)
            fillWindow();
        // Holds for a read that is not sequential and for a disk without workers.
        if (m_windowSlots.empty()) {
            // Decoded here: wait for a slot that no worker holds.
            int free = -1;
            // Slots dropped during decoding come free when their worker finishes and signals
            // m_done. Without workers the emptied window has just freed the single slot.
            m_done.wait(lock, [&] { return (free = freeSlot()) >= 0; });
            Slot& slot = m_slots[size_t(free)];
            slot.chunk = index;
            // Marks the slot as taken before the lock is released, so freeSlot() and the workers
            // pass it by.
            slot.state = SlotState::Decoding;
            m_windowSlots.push_back(free);
            m_windowEnd = position + 1;
            // Workers can finish and report while this thread decodes. The reference to the slot
            // stays valid because m_slots is not resized after construction.
            lock.unlock();
            QString failure;
            const bool ok = decodeChunk(m_chunks[index], *m_file, m_fileLock, m_scratch, slot.data, &failure);
            lock.lock();
            slot.state = ok ? SlotState::Done : SlotState::Failed;
            slot.why = failure;
        }
        // Whichever way was taken, the wanted chunk is now at the front of the window.
        const int front = m_windowSlots.front();
        Slot& slot = m_slots[size_t(front)];
        // Returns at once for a chunk decoded above; otherwise it waits for the worker that has it
        // or will pick it up.
        m_done.wait(lock, [&] { return slot.state == SlotState::Done || slot.state == SlotState::Failed; });
        // The slot stays in the window, so its data is not overwritten until dropFront() lets it
        // go.
        m_served = front;
        return serve(slot, why);
    }

    // The reason is kept in the slot because a worker decoded the chunk before any read asked for
    // it.
    const unsigned char* serve(const Slot& slot, QString* why)
    {
        if (slot.state == SlotState::Failed) {
            *why = slot.why;
            return nullptr;
        }
        return slot.data.data();
    }

    // Needs m_lock. A result of -1 makes fillWindow() stop and the reading thread wait.
    int freeSlot() const
    {
        for (size_t i = 0; i < m_slots.size(); ++i) {
            if (m_slots[i].state == SlotState::Free)
                return int(i);
        }
        return -1;
    }

    // Under m_lock: the oldest chunk of the window is no longer wanted.
    void dropFront()
    {
        Slot& slot = m_slots[size_t(m_windowSlots.front())];
        // The pointer handed out for this slot ends here, so the short cut in decoded() must not
        // find it any more.
        if (m_served == m_windowSlots.front())
            m_served = -1;
        m_windowSlots.pop_front();
        ++m_windowStart;
        // A worker is still writing to the slot, so it is only marked and work() frees it
        // afterwards. A queued slot has no owner yet and is freed at once; `data` keeps its memory
        // for the next chunk.
        if (slot.state == SlotState::Decoding) {
            slot.dropped = true;
        } else {
            slot.state = SlotState::Free;
            slot.chunk = -1;
        }
    }

    // Under m_lock: queues the next coded chunks while slots and the byte budget allow.
    void fillWindow()
    {
        // Chunks already in the window count too, including the one being read.
        size_t bytes = 0;
        for (int s : m_windowSlots)
            bytes += size_t(m_chunks[m_slots[size_t(s)].chunk].sectorCount * SectorBytes);
        int queued = 0;
        while (m_windowEnd < int(m_coded.size())) {
            const int index = m_coded[size_t(m_windowEnd)];
            const size_t chunkBytes = size_t(m_chunks[index].sectorCount * SectorBytes);
            // Chunks of 16 MiB decoded fit twice into the 32 MiB. An empty window takes its first
            // chunk whatever its size, otherwise a chunk of 40 MiB could never be queued.
            if (!m_windowSlots.empty() && bytes + chunkBytes > WindowBytes)
                break;
            const int free = freeSlot();
            if (free < 0)
                break;
            Slot& slot = m_slots[size_t(free)];
            slot.chunk = index;
            slot.state = SlotState::Queued;
            m_windowSlots.push_back(free);
            ++m_windowEnd;
            bytes += chunkBytes;
            ++queued;
        }
        // One wake-up for each chunk. A worker that is busy now needs none, since it looks for
        // queued slots before it sleeps again.
        for (; queued > 0; --queued)
            m_work.notify_one();
    }

    // Under m_lock. A thread that cannot be started leaves the decoding to the ones that did,
    // or to the reading thread.
    void startWorkers()
    {
        // Called at each sequential read, so it does nothing once workers exist. stopWorkers()
        // clears the list, which allows a new start.
        if (!m_workers.empty())
            return;
        try {
            // The caller holds m_lock, so the new threads stop at the start of work() until the
            // reading thread waits or decodes.
            for (int i = 0; i < m_threads; ++i)
                m_workers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // With no thread at all, 0 sends every later read down the path that decodes on the
            // reading thread.
            if (m_workers.empty())
                m_threads = 0;
        }
    }

    // Body of a worker: claims a queued slot under m_lock, decodes without it, then takes it again
    // to publish the result.
    void work()
    {
        DecodeScratch scratch;
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            Slot* next = nullptr;
            // The predicate also picks the slot, under the same lock, so no other worker can claim
            // it before its state changes.
            m_work.wait(lock, [&] {
                if (m_stopping)
                    return true;
                // The oldest queued chunk first: the reads wait for it.
                for (int s : m_windowSlots) {
                    if (m_slots[size_t(s)].state == SlotState::Queued) {
                        next = &m_slots[size_t(s)];
                        return true;
                    }
                }
                return false;
            });
            // Chunks still queued are left undecoded; stopWorkers() resets their slots after the
            // join.
            if (m_stopping)
                return;
            // From here the slot is this worker's own: dropFront() merely marks it and freeSlot()
            // skips it.
            next->state = SlotState::Decoding;
            const int index = next->chunk;
            lock.unlock();
            QString failure;
            const bool ok = decodeChunk(m_chunks[index], *m_file, m_fileLock, scratch, next->data, &failure);
            lock.lock();
            // The reads went elsewhere in the meantime. The result is discarded, and the freed
            // slot may be the one decoded() waits for.
            if (next->dropped) {
                next->dropped = false;
                next->state = SlotState::Free;
                next->chunk = -1;
            } else {
                next->state = ok ? SlotState::Done : SlotState::Failed;
                next->why = failure;
            }
            // Wakes the reading thread for either of its waits, the one for a finished chunk and
            // the one for a free slot.
            m_done.notify_all();
        }
    }

    // Can be called more than once, as by close() and then the destructor; with no workers left it
    // just resets the window.
    void stopWorkers()
    {
        {
            // Setting the flag under the lock means that a worker between its test and its sleep
            // cannot miss the notification.
            std::lock_guard<std::mutex> lock(m_lock);
            m_stopping = true;
        }
        m_work.notify_all();
        // Joined without m_lock, because a worker needs that lock to finish its chunk and see the
        // flag.
        for (std::thread& worker : m_workers)
            worker.join();
        m_workers.clear();
        std::lock_guard<std::mutex> lock(m_lock);
        // Back to the state after construction: the next read is not sequential, and a later
        // sequential one may start workers again.
        m_stopping = false;
        m_windowSlots.clear();
        m_windowStart = m_windowEnd = 0;
        m_served = -1;
        m_lastPosition = -1;
        for (Slot& slot : m_slots) {
            slot.state = SlotState::Free;
            slot.dropped = false;
            slot.chunk = -1;
        }
    }

    std::unique_ptr<ImageFile> m_file;
    std::mutex m_fileLock; // the file is read by the workers and the reading thread
    QVector<DmgChunk> m_chunks; // sorted by first sector, not overlapping
    QVector<int> m_codedPosition; // per chunk: its place in m_coded, -1 for uncoded chunks
    std::vector<int> m_coded;     // the coded chunks in disk order
    qint64 m_sectors;
    // The window shown by size() and read(), in bytes of the whole disk from m_base up to but not
    // including m_end.
    qint64 m_base = 0;
    qint64 m_end;
    QString m_window;
    // 0 means that chunks are decoded on the reading thread only.
    int m_threads = 0;
    DecodeScratch m_scratch; // of the reading thread

    std::mutex m_lock; // guards everything below and the slots' states
    std::condition_variable m_work; // a chunk was queued, or the workers stop
    std::condition_variable m_done; // a chunk was decoded or a slot freed
    // Sized in the constructor and not changed afterwards, since references to slots are held
    // while m_lock is released.
    std::vector<Slot> m_slots;
    std::deque<int> m_windowSlots; // slots of the coded chunks m_windowStart .. m_windowEnd - 1
    int m_windowStart = 0;
    int m_windowEnd = 0;
    int m_served = -1;       // the slot of the chunk read last
    int m_lastPosition = -1; // in m_coded, of the chunk read last
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

// Where the ISO 9660 volume of a disk that holds a partition map starts: the first partition
// of an Apple partition map or a GPT whose 17th 2048-byte block is a primary volume descriptor.
// False when the disk itself holds the volume, has no such map or none of its partitions does.
bool isoPartition(DmgDiskData& disk, qint64 diskBytes, qint64* start, qint64* length, QString* what)
{
    QString ignored;
    // Refuses ranges outside the disk before readDisk() is called, which expects an offset inside
    // it, and treats a short read as a failure.
    const auto readAt = [&](qint64 offset, void* buffer, qint64 bytes) {
        return offset >= 0 && offset + bytes <= diskBytes
            && disk.readDisk(offset, static_cast<char*>(buffer), bytes, &ignored) == bytes;
    };
    // The descriptor lies 32768 bytes into a volume: type 1 followed by "CD001".
    const auto holdsVolume = [&](qint64 offset) {
        uchar pvd[6];
        return readAt(offset + 16 * 2048, pvd, 6) && pvd[0] == 1 && std::memcmp(pvd + 1, "CD001", 5) == 0;
    };
    // Hybrid discs have a partition map and a volume that starts with the disk; those are
    // presented whole.
    if (holdsVolume(0))
        return false;
    QVector<QPair<qint64, qint64>> partitions; // byte start and length
    uchar block[512];
    QString map;
    // Sector 1 overwrites sector 0 in `block`, so the Apple branch reads sector 0 once more.
    if (readAt(0, block, 512) && readAt(512, block, 512) && std::memcmp(block, "EFI PART", 8) == 0) {
        map = QStringLiteral("GPT");
        // Fields of the GPT header: first sector of the entry array at 72, number of entries at 80
        // and size of one entry at 84. The number read is held to 128.
        const quint64 entriesLba = le64(block + 72);
        const quint32 count = std::min<quint32>(le32(block + 80), 128);
        const quint32 entryBytes = le32(block + 84);
        // An entry needs 128 bytes for the fields used below, and the upper limit bounds the
        // buffer. Keeping entriesLba inside the disk also keeps its product with 512 in range.
        if (entryBytes >= 128 && entryBytes <= 4096 && entriesLba < quint64(diskBytes / 512)) {
            std::vector<uchar> entry(entryBytes);
            for (quint32 i = 0; i < count; ++i) {
                if (!readAt(qint64(entriesLba) * 512 + qint64(i) * entryBytes, entry.data(), entryBytes))
                    break;
                static const uchar unused[16] = {};
                // An entry with a zero type GUID is unused; later ones may still be in use, so the
                // loop goes on.
                if (std::memcmp(entry.data(), unused, 16) == 0)
                    continue;
                // Both ends are inclusive: sectors 2048 to 4095 are 2048 sectors, that is 1048576
                // bytes from byte 1048576.
                const quint64 first = le64(entry.data() + 32);
                const quint64 last = le64(entry.data() + 40);
                if (last >= first && last < quint64(diskBytes / 512))
                    partitions.append({qint64(first) * 512, qint64(last - first + 1) * 512});
            }
        }
    } else if (readAt(0, block, 512)) {
        // The driver descriptor ("ER") gives the block size; the map's entries ("PM") follow
        // from block 1, each stating the number of entries.
        int blockBytes = 512;
        if (block[0] == 'E' && block[1] == 'R') {
            const int declared = be16(block + 2);
            if (declared == 512 || declared == 1024 || declared == 2048)
                blockBytes = declared;
        }
        uchar entry[512];
        // Starts at 1 so that the first entry is read; that entry then gives the real number, and
        // the loop stops at 64 in any case.
        quint32 entries = 1;
        for (quint32 i = 1; i <= entries && i <= 64; ++i) {
            if (!readAt(qint64(i) * blockBytes, entry, 512) || entry[0] != 'P' || entry[1] != 'M')
                break;
            map = QStringLiteral("Apple partition map");
            entries = be32(entry + 4);
            // Start and length are counted in the map's blocks: block 16 of 2048 bytes is byte
            // 32768.
            const qint64 first = qint64(be32(entry + 8)) * blockBytes;
            const qint64 blocks = qint64(be32(entry + 12)) * blockBytes;
            // A partition reaching past the disk is cut at its end, so the window set from it
            // stays inside the disk.
            if (first < diskBytes)
                partitions.append({first, std::min(blocks, diskBytes - first)});
        }
    }
    // Map order decides between several volumes. The number in the text counts the partitions
    // collected here, so skipped entries are not included.
    for (int i = 0; i < partitions.size(); ++i) {
        if (partitions[i].first > 0 && holdsVolume(partitions[i].first)) {
            *start = partitions[i].first;
            *length = partitions[i].second;
            *what = QStringLiteral("the ISO 9660 volume of partition %1 of its %2, at byte %3").arg(i + 1).arg(map).arg(*start);
            return true;
        }
    }
    return false;
}

} // namespace

// The size is tested first, since a shorter file would give a negative offset. The file is just
// borrowed; openDmg() reads the trailer again.
bool isDmg(ImageFile& file)
{
    char magic[4];
    return file.size() >= TrailerBytes && file.readAt(file.size() - TrailerBytes, magic, 4)
        && std::memcmp(magic, "koly", 4) == 0;
}

// Walks the XML once and collects the decoded Data of each entry in the blkx array. `depth` counts
// open elements, which tells an entry's own keys from deeper ones.
bool parseDmgPropertyList(const QByteArray& xml, QVector<QByteArray>& blocks, QString* why)
{
    blocks.clear();
    QXmlStreamReader reader(xml);
    int depth = 0;
    int blkxDepth = -1;   // depth of the "blkx" array while inside it
    bool blkxNext = false; // the element after <key>blkx</key>
    bool dataNext = false; // the element after <key>Data</key> inside the array
    bool sawBlkx = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const auto name = reader.name();
            if (name == QLatin1String("key")) {
                // readElementText() also consumes the closing tag, so a key leaves `depth`
                // unchanged.
                const QString key = reader.readElementText();
                // Only the first blkx key is followed. If its array is at depth 4, each entry's
                // dict is at 5, and a Data key counts at exactly that depth.
                if (blkxDepth < 0 && !sawBlkx && key == QLatin1String("blkx"))
                    blkxNext = true;
                else if (blkxDepth >= 0 && depth == blkxDepth + 1 && key == QLatin1String("Data"))
                    dataNext = true;
                continue;
            }
            ++depth;
            if (blkxNext) {
                blkxNext = false;
                if (name != QLatin1String("array")) {
                    *why = QStringLiteral("the DMG property list's blkx is not an array");
                    return false;
                }
                blkxDepth = depth;
                sawBlkx = true;
                continue;
            }
            if (dataNext) {
                dataNext = false;
                if (name != QLatin1String("data")) {
                    *why = QStringLiteral("a blkx entry's Data is not base64 data");
                    return false;
                }
                // The closing tag has been consumed here too, so the increase made above is taken
                // back by hand.
                QByteArray text = reader.readElementText().toLatin1();
                --depth;
                // Property lists wrap and indent their base64, and the strict decoder below stops
                // at any character outside its alphabet.
                text.replace(' ', "").replace('\t', "").replace('\n', "").replace('\r', "");
                const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
                if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
                    *why = QStringLiteral("bad base64 in blkx entry %1").arg(blocks.size() + 1);
                    return false;
                }
                blocks.append(decoded.decoded);
                continue;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // Compared before the decrease, while `depth` still counts the element being closed.
            if (depth == blkxDepth)
                blkxDepth = -1;
            --depth;
        }
    }
    // atEnd() is also true after an error, so a cut or malformed list shows up here and not in the
    // loop.
    if (reader.hasError()) {
        *why = QStringLiteral("malformed DMG property list: %1").arg(reader.errorString());
        return false;
    }
    // An array without entries passes; openDmg() then refuses the disk because no chunk describes
    // its sectors.
    if (!sawBlkx) {
        *why = QStringLiteral("the DMG property list has no blkx array");
        return false;
    }
    return true;
}

// Appends the block's chunks to a list shared by all blocks, with sectors made absolute on the
// disk and offsets made absolute in the file. After a failure the list may hold part of the block,
// and the caller drops it.
bool parseMishBlock(const QByteArray& mish, qint64 dataForkOffset, qint64 dataLimit, QVector<DmgChunk>& chunks,
                    QString* why)
{
    if (mish.size() < MishHeaderBytes || std::memcmp(mish.constData(), "mish", 4) != 0) {
        *why = QStringLiteral("a blkx entry is not a mish block");
        return false;
    }
    const uchar* d = bytes(mish);
    const quint64 firstSector = be64(d + 8);
    const quint64 declaredSectors = be64(d + 16);
    const quint64 dataOffset = be64(d + 24);
    const quint32 count = be32(d + 200);
    // Compared with what the block really holds, so that each entry read in the loop lies inside
    // it.
    if (count > quint32((mish.size() - MishHeaderBytes) / MishChunkBytes)) {
        *why = QStringLiteral("a mish block declares %1 chunks but holds %2").arg(count).arg((mish.size() - MishHeaderBytes) / MishChunkBytes);
        return false;
    }
    // Written as subtractions because the fields are unsigned 64-bit numbers from the file and a
    // sum could wrap round to a small value.
    if (firstSector > quint64(MaxDiskSectors)
        || declaredSectors > quint64(MaxDiskSectors) - firstSector
        || dataOffset > quint64(dataLimit)) {
        *why = QStringLiteral("a mish block starts at sector %1, data offset %2: out of range").arg(firstSector).arg(dataOffset);
        return false;
    }
    // The block's sectors as its chunk table describes them: a block declaring more than its
    // table holds would have the disk padded with zeros nobody stored.
    quint64 tableEnd = 0;
    for (quint32 i = 0; i < count; ++i) {
        const uchar* c = d + MishHeaderBytes + i * MishChunkBytes;
        const quint32 type = be32(c);
        // Ends the table even when the count goes further; entries after it are not looked at.
        if (type == Terminator)
            break;
        if (type == Comment)
            continue;
        const quint64 sector = be64(c + 8);
        const quint64 sectors = be64(c + 16);
        const quint64 offset = be64(c + 24);
        const quint64 length = be64(c + 32);
        const QString where = QStringLiteral("DMG chunk %1 of a mish block: ").arg(i + 1);
        if (type != ZeroFill && type != Ignore && !storesData(type)) {
            *why = where + QStringLiteral("unknown chunk type 0x%1").arg(type, 8, 16, QLatin1Char('0'));
            return false;
        }
        // An entry without sectors has nothing to read. The skip follows the type test, so an
        // unknown type is refused even when empty.
        if (sectors == 0)
            continue;
        // The first test keeps the subtraction in the second from wrapping, so their order
        // matters.
        if (sector > quint64(MaxDiskSectors) - firstSector || sectors > quint64(MaxDiskSectors) - firstSector - sector) {
            *why = where + QStringLiteral("sectors %1 + %2 out of range").arg(sector).arg(sectors);
            return false;
        }
        // Relative to the block, like declaredSectors: entries of 8 sectors at 0 and 16 at 8 give
        // 24.
        tableEnd = std::max(tableEnd, sector + sectors);
        DmgChunk chunk;
        chunk.type = type;
        // A chunk at sector 8 of a block that starts at sector 40 lies at sector 48 of the disk.
        chunk.firstSector = qint64(firstSector + sector);
        chunk.sectorCount = qint64(sectors);
        if (storesData(type)) {
            // Chunk offsets count from the block's data offset, which counts from the data fork.
            // Both parts were held to the file's size before, so the sum cannot wrap.
            const quint64 start = quint64(dataForkOffset) + dataOffset;
            // Each test makes the subtraction in the next one valid; the last shows that the
            // stored bytes end before the trailer.
            if (start > quint64(dataLimit) || offset > quint64(dataLimit) - start || length > quint64(dataLimit) - start - offset) {
                *why = where + QStringLiteral("%1 bytes at %2 lie past the end of the data").arg(length).arg(offset);
                return false;
            }
            chunk.fileOffset = qint64(start + offset);
            chunk.fileLength = qint64(length);
            // Raw chunks are read piece by piece and need no size limit, but must store each of
            // their sectors. A surplus of stored bytes is ignored.
            if (type == Raw) {
                if (length < sectors * SectorBytes) {
                    *why = where + QStringLiteral("a raw chunk of %1 sectors stores only %2 bytes").arg(sectors).arg(length);
                    return false;
                }
            } else if (sectors * SectorBytes > quint64(MaxChunkBytes) || length > quint64(MaxChunkBytes)) {
                *why = where + QStringLiteral("a compressed chunk of %1 sectors (%2 bytes stored) is too large").arg(sectors).arg(length);
                return false;
            }
        }
        chunks.append(chunk);
    }
    if (tableEnd != declaredSectors) {
        *why = QStringLiteral("a mish block declares %1 sectors, its chunk table describes %2")
                   .arg(declaredSectors)
                   .arg(tableEnd);
        return false;
    }
    return true;
}

// Takes over the file and checks trailer, property list and chunk tables before any chunk is
// decoded. An early return destroys the file.
std::unique_ptr<UserData> openDmg(std::unique_ptr<ImageFile> file, QString* why)
{
    const qint64 size = file->size();
    uchar koly[TrailerBytes];
    if (size < TrailerBytes || !file->readAt(size - TrailerBytes, koly, TrailerBytes) || std::memcmp(koly, "koly", 4) != 0) {
        *why = QStringLiteral("no UDIF trailer");
        return nullptr;
    }
    // Everything the trailer points to must end before the trailer itself.
    const qint64 dataLimit = size - TrailerBytes;
    if (be32(koly + 8) != quint32(TrailerBytes)) {
        *why = QStringLiteral("the UDIF trailer declares a header size of %1").arg(be32(koly + 8));
        return nullptr;
    }
    // Trailer fields, big-endian: data fork offset and length at 24 and 32, property list offset
    // and length at 216 and 224, disk sectors at 492.
    const quint64 dataForkOffset = be64(koly + 24);
    const quint64 dataForkLength = be64(koly + 32);
    const quint64 xmlOffset = be64(koly + 216);
    const quint64 xmlLength = be64(koly + 224);
    const quint64 sectorCount = be64(koly + 492);
    // Has to come before the length test, whose subtraction relies on it.
    if (dataForkOffset > quint64(dataLimit)) {
        *why = QStringLiteral("the UDIF data fork offset %1 lies past the end").arg(dataForkOffset);
        return nullptr;
    }
    if (dataForkLength > quint64(dataLimit) - dataForkOffset) {
        *why = QStringLiteral("the UDIF data fork (%1 bytes at %2) runs past the end of the file")
                   .arg(dataForkLength)
                   .arg(dataForkOffset);
        return nullptr;
    }
    if (xmlLength == 0 || xmlOffset > quint64(dataLimit) || xmlLength > quint64(dataLimit) - xmlOffset) {
        *why = QStringLiteral("the UDIF property list (%1 bytes at %2) lies outside the file; only images with an XML property list are read")
                   .arg(xmlLength)
                   .arg(xmlOffset);
        return nullptr;
    }
    if (xmlLength > quint64(MaxPropertyListBytes)) {
        *why = QStringLiteral("the UDIF property list of %1 bytes is too large").arg(xmlLength);
        return nullptr;
    }
    // 0 is let through here; the size is then taken from the chunks.
    if (sectorCount > quint64(MaxDiskSectors)) {
        *why = QStringLiteral("the UDIF disk of %1 sectors is too large").arg(sectorCount);
        return nullptr;
    }
    const QByteArray xml = file->readBytes(qint64(xmlOffset), qint64(xmlLength), MaxPropertyListBytes);
    if (xml.isEmpty()) {
        *why = QStringLiteral("read error in the UDIF property list");
        return nullptr;
    }
    QVector<QByteArray> blocks;
    if (!parseDmgPropertyList(xml, blocks, why))
        return nullptr;
    QVector<DmgChunk> chunks;
    for (const QByteArray& block : blocks) {
        if (!parseMishBlock(block, qint64(dataForkOffset), dataLimit, chunks, why))
            return nullptr;
    }
    // Blocks may list the disk in any order, while readDisk() searches by sector and the loop
    // below compares neighbours.
    std::sort(chunks.begin(), chunks.end(), [](const DmgChunk& a, const DmgChunk& b) { return a.firstSector < b.firstSector; });
    qint64 end = 0;
    for (const DmgChunk& chunk : chunks) {
        // With chunks on sectors 0-7 and 4-11, `end` is 8 when the second one starts at 4, so it
        // is refused. Gaps are allowed and read as zeros.
        if (chunk.firstSector < end) {
            *why = QStringLiteral("DMG chunks overlap at sector %1").arg(chunk.firstSector);
            return nullptr;
        }
        end = chunk.firstSector + chunk.sectorCount;
    }
    // A declared size has to equal the end of the last chunk, as the next two tests require;
    // without one that end is the size.
    const qint64 sectors = sectorCount ? qint64(sectorCount) : end;
    if (end > sectors) {
        *why = QStringLiteral("DMG chunks reach sector %1, past the disk's %2 sectors").arg(end).arg(sectors);
        return nullptr;
    }
    if (end < sectors) {
        *why = QStringLiteral("the UDIF trailer declares %1 sectors, the chunk tables describe %2")
                   .arg(sectors)
                   .arg(end);
        return nullptr;
    }
    if (sectors == 0) {
        *why = QStringLiteral("the DMG disk is empty");
        return nullptr;
    }
    // From here the disk owns the file and the chunk list.
    std::unique_ptr<DmgDiskData> disk(new DmgDiskData(std::move(file), std::move(chunks), sectors));
    qint64 start = 0;
    qint64 length = 0;
    QString what;
    // The partition map may lie in compressed chunks, so it is read through the finished disk. The
    // window is set afterwards, once the volume's place is known.
    if (isoPartition(*disk, sectors * SectorBytes, &start, &length, &what))
        disk->setWindow(start, length, what);
    // Hands the disk over under its base type; the caller owns it from here.
    return std::unique_ptr<UserData>(disk.release());
}

} // namespace morvane
