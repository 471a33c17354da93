// Disc images of other formats: the conversion of an image file into an ISO file (worker 16,
// on m_burnThread) and the producer that streams an image's user data into a shared image for
// the burn of worker 3 (worker 14, on m_makeISOThread). Both read the image through a data
// source of the factory, never through the image-format library directly.

#include "job/imburnerjob.h"

#include "commands/imburnerjobcmd.h"
#include "core/trace.h"
#include "job/jobprogress.h"
#include "platform/platform.h"
#include "sharvex/sharvexfile.h"

#include <quibburnercdr/idatasource.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStorageInfo>

#include <vector>

#if defined(Q_OS_UNIX)
#  include <sys/stat.h>
#endif

namespace {

const int kCopyBufferBytes = 65536;
// The longest time between two progress reports of a conversion.
const qint64 kProgressMs = 50;

// True when `output` names the file `input` itself (the same path, a link to it, or, on Unix,
// another hard link): truncating the output would destroy the image before it is read.
bool IsSameFile(const QString& output, const QString& input)
{
#if defined(Q_OS_UNIX)
    struct stat outputStat {};
    struct stat inputStat {};
    if (::stat(QFile::encodeName(output).constData(), &outputStat) == 0
        && ::stat(QFile::encodeName(input).constData(), &inputStat) == 0)
        return outputStat.st_dev == inputStat.st_dev && outputStat.st_ino == inputStat.st_ino;
#endif
    const QString canonical = QFileInfo(output).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(input).canonicalFilePath();
}

// True when the file system that will hold `output` cannot take `size` more bytes: the bytes
// available to the user plus those of the file itself, which is emptied first. Unknown (no
// mounted file system found) and outputs that are not regular files pass.
bool LacksSpaceFor(const QString& output, qint64 size)
{
    const QFileInfo info(output);
    if (info.exists() && !info.isFile())
        return false;
    QStorageInfo storage(info.absolutePath());
    if (!storage.isValid() || !storage.isReady())
        return false;
    const qint64 available = storage.bytesAvailable();
    if (available < 0)
        return false;
    return size > available + (info.exists() ? info.size() : 0);
}

} // namespace

// ---- worker 16 ------------------------------------------------------------------------------

int ImBurnerJob::ConverterImage2ISOImp()
{
    ImDataSouceFactory factory;
    IDataSource* source = factory.Open(m_run.imageFile);
    if (source == nullptr) {
        QUIB_TRACE_IN("ImBurnerJob::ConverterImage2ISOImp", "%s", "");
        return 0;
    }
    if (!source->Open(m_run.imageFile)) {
        QUIB_TRACE_IN("ImBurnerJob::ConverterImage2ISOImp", "%s", "");
        IDataSource::Release(source);
        return 0;
    }
    const qint64 size = source->GetSize();
    if (size <= 0) {
        QUIB_TRACE_IN("ImBurnerJob::ConverterImage2ISOImp", "%s", "");
        IDataSource::Release(source);
        return 0;
    }
    m_run.isoSize = size;
    InitPos();
    if (IsSameFile(m_run.isoFile, m_run.imageFile)) {
        QUIB_TRACE_IN("ImBurnerJob::ConverterImage2ISOImp", "%s",
                      "the output file is the image itself");
        m_run.errorCode = JOB_ERROR_OUTPUT_PATH;
        IDataSource::Release(source);
        return 0;
    }
    // An image the output's file system cannot hold fails at once instead of filling it.
    if (LacksSpaceFor(m_run.isoFile, size)) {
        QUIB_TRACE_IN("ImBurnerJob::ConverterImage2ISOImp", "%s",
                      "the output's file system has less free space than the image size");
        m_run.errorCode = JOB_ERROR_OUTPUT_WRITE;
        IDataSource::Release(source);
        return 0;
    }
    // Unbuffered: a failing write (a full disk) shows in the write's own result. The file is
    // emptied only when it has content: the start operation made it empty already, and a
    // truncation of an empty file would change nothing but make ext4 flush the whole image
    // when the file is closed (its guard for files rewritten after a truncation).
    // A regular file only (the start operation checked it; it may have been replaced since).
    QFile file(m_run.isoFile);
    if (!quib::platform::openOutputFile(file, m_run.isoFile, QIODevice::Unbuffered)
        || (file.size() != 0 && !file.resize(0))) {
        QUIB_TRACE_IN("ImBurnerJob::ConverterImage2ISOImp", "%s", "");
        IDataSource::Release(source);
        return 0;
    }
    std::vector<char> buffer(kCopyBufferBytes);
    int result = 0;
    qint64 total = 0;
    qint64 reported = 0;
    int reportedPercent = 0;
    QElapsedTimer sinceReport;
    sinceReport.start();
    // A stop ends the copy at the next block; what was written stays, and the worker reports
    // the stop.
    while (m_run.running) {
        const int count = source->Read(buffer.data(), kCopyBufferBytes);
        if (count < 0) {
            // A decoding or read error is not the end of the data: the ISO would be cut short.
            QUIB_TRACE_IN("ImBurnerJob::ConverterImage2ISOImp", "%s", "the image cannot be read");
            SetToolMessage(ImageSide, ImDataSouceFactory::LastError());
            m_run.errorCode = JOB_ERROR_SOURCE_IMAGE;
            result = 0;
            break;
        }
        if (count == 0)
            break;
        const qint64 written = file.write(buffer.data(), count);
        if (written > 0)
            total += written;
        // Progress at each new percent and at least every kProgressMs, not at every block: a
        // notification per 64 KiB wakes the owner's thread so often that it halves the copy
        // rate. The last count is always reported below.
        const int percent = ProgressPercent(total, size);
        if (percent != reportedPercent || sinceReport.elapsed() >= kProgressMs) {
            UpdatePos(total);
            reported = total;
            reportedPercent = percent;
            sinceReport.restart();
        }
        if (written != count) {
            QUIB_TRACE_IN("ImBurnerJob::ConverterImage2ISOImp", "%s",
                          file.errorString().toLocal8Bit().constData());
            m_run.errorCode = JOB_ERROR_OUTPUT_WRITE;
            result = 0;
            break;
        }
        result = 1;
    }
    if (total != reported)
        UpdatePos(total);
    file.close();
    IDataSource::Release(source);
    return result;
}

int ImBurnerJob::ConvertImageWorker()
{
    m_run.errorCode = JOB_ERROR_NONE;
    int result = 0;
    if (m_run.running)
        result = ConverterImage2ISOImp();
    if (!m_run.running)
        result = 0;
    return EndWorker(result);
}

// ---- worker 14 ------------------------------------------------------------------------------

void ImBurnerJob::ReadISOFromMorvane()
{
    ISharvexFile* holder = nullptr;
    IDataSource* source = nullptr;
    ISharvexFile* writer = nullptr;
    // One pass; every way out goes past the release of the consumer and of the shared image.
    do {
        QString name;
        if (!ImBurnerJobCmd::GetCanUseMem(&holder, &name)) {
            QUIB_TRACE_IN("ImBurnerJob::ReadISOFromMorvane", "%s", "no shared image");
            SetProducerError(JOB_ERROR_SHARED_IMAGE);
            break;
        }
        SetShareName(name);
        ImDataSouceFactory factory;
        source = factory.Open(m_run.imageFile);
        if (source == nullptr || !source->Open(m_run.imageFile)) {
            QUIB_TRACE_IN("ImBurnerJob::ReadISOFromMorvane", "%s", "");
            SetToolMessage(ImageSide, ImDataSouceFactory::LastError());
            SetProducerError(JOB_ERROR_SOURCE_IMAGE);
            break;
        }
        writer = ISharvexFile::CreateInstance();
        m_run.isoSize = source->GetSize();
        if (writer == nullptr) {
            QUIB_TRACE_IN("ImBurnerJob::ReadISOFromMorvane", "%s", "");
            break;
        }
        if (!writer->OpenShare(name.toLocal8Bit().constData())) {
            QUIB_TRACE_IN("ImBurnerJob::ReadISOFromMorvane", "%s", "");
            break;
        }
        writer->SetShareSize(m_run.isoSize);
        m_handOver.imageReady = 1;
        ProducerReady();

        std::vector<char> buffer(kCopyBufferBytes);
        qint64 total = 0;
        bool delivered = true;
        while (ProducerGoesOn()) {
            const int count = source->Read(buffer.data(), kCopyBufferBytes);
            if (count <= 0)
                break;
            // Blocks while the burning tool has not read the ring; fails once the share is
            // stopped or the tool is gone, and then nothing more can be delivered.
            if (writer->WriteShare(buffer.data(), count, 1) < 0) {
                delivered = false;
                break;
            }
            total += count;
        }
        // The image ended before its size (a read or decoding error): the burn fails on the
        // cut stream, and the image is the cause.
        if (ProducerGoesOn() && delivered && total < m_run.isoSize) {
            QUIB_TRACE_IN("ImBurnerJob::ReadISOFromMorvane", "%s", "the image cannot be read");
            SetToolMessage(ImageSide, ImDataSouceFactory::LastError());
            SetProducerError(JOB_ERROR_SOURCE_IMAGE);
        }
        // A complete image must stay attached until the burning tool has opened it: one
        // smaller than the ring is written before the tool starts, and the name vanishes with
        // the last attached object. The wait ends when the tool writes, when the burn ends or
        // on a stop. An incomplete one (a read error) is not waited for, since the tool may be
        // waiting for its next bytes: closing it gives the tool a truncated image.
        if (total >= m_run.isoSize)
            WaitWriteStarted();
        if (!ProducerGoesOn())
            writer->StopShare();
    } while (false);
    ISharvexFile::Release(writer);
    IDataSource::Release(source);
    ProducerReady();
    ImBurnerJobCmd::EndHolder(&holder);
}
