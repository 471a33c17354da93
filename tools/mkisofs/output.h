#ifndef QUIB_TOOLS_MKISOFS_OUTPUT_H
#define QUIB_TOOLS_MKISOFS_OUTPUT_H

// Where the image goes: a file, or a shared image that another process reads at the same
// time. For a file the writer fills a large buffer and hands it over whole; a shared image is
// filled in place, in its ring.

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <memory>

class ISharvexFile;

namespace quib::mkisofs {

class Sink
{
public:
    virtual ~Sink() = default;
    // Writes all `length` bytes; false (with errorText()) when the output failed or was
    // stopped.
    virtual bool write(const char* data, size_t length) = 0;
    // Called once after the last byte; false when the output could not be completed.
    virtual bool finish() = 0;
    virtual QString errorText() const = 0;

    // A sink with memory of its own is filled in place: space() gives the free room that
    // follows (at least one byte; null when the output failed or was stopped), commit() appends
    // the first `length` bytes of it. Others have no room (null) and take write() only.
    virtual bool inPlace() const { return false; }
    virtual char* space(size_t* available)
    {
        *available = 0;
        return nullptr;
    }
    virtual bool commit(size_t) { return false; }
};

// A regular file, created or truncated (mode 0666 less the umask).
class FileSink : public Sink
{
public:
    ~FileSink() override;
    bool open(const QByteArray& path);  // false with errorText()
    int descriptor() const { return m_fd; }
    bool write(const char* data, size_t length) override;
    bool finish() override;
    QString errorText() const override { return m_error; }

private:
    int m_fd = -1;
    QByteArray m_path;
    QString m_error;
};

// The shared image `name`, created by the reading side. The size is announced before the
// first byte; a stop or a lost reader ends the next write with an error.
class ShareSink : public Sink
{
public:
    ~ShareSink() override;
    bool open(const QByteArray& name);  // false with errorText()
    void announceSize(uint64_t bytes);
    bool write(const char* data, size_t length) override;
    bool finish() override;
    QString errorText() const override { return m_error; }
    // The ring's free span, waiting while it is full.
    bool inPlace() const override { return true; }
    char* space(size_t* available) override;
    bool commit(size_t length) override;

private:
    bool fail(int result);

    ISharvexFile* m_share = nullptr;
    QByteArray m_name;
    QString m_error;
};

// A buffer of `capacity` bytes in front of a sink, or the sink's own room when it is filled in
// place. `progress` is called after each hand-over with the bytes written so far.
class BlockOutput
{
public:
    BlockOutput(Sink& sink, size_t capacity, std::function<void(uint64_t)> progress);
    ~BlockOutput();

    // Free room at the end of the buffer (at least one byte) for filling in place; the filled
    // part is then committed.
    char* space(size_t* available);
    bool commit(size_t length);
    bool append(const char* data, size_t length);
    bool append(const QByteArray& bytes) { return append(bytes.constData(), size_t(bytes.size())); }
    bool zeros(uint64_t length);
    bool flush();
    uint64_t position() const { return m_flushed + m_fill; }
    bool failed() const { return m_failed; }

private:
    void report();

    Sink& m_sink;
    std::unique_ptr<char[]> m_buffer;
    size_t m_capacity;
    size_t m_fill = 0;
    uint64_t m_flushed = 0;   // handed to the sink (filled in place: committed)
    uint64_t m_reported = 0;  // last given to `progress`
    bool m_failed = false;
    std::function<void(uint64_t)> m_progress;
};

} // namespace quib::mkisofs

#endif
