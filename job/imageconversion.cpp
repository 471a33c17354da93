// Worker 16: the conversion of an image file of any format the data-source factory reads into
// an ISO file.

#include "job/imageconversion.h"

#include "core/trace.h"
#include "job/jobprogress.h"
#include "job/jobreporter.h"
#include "job/jobrun.h"
#include "platform/platform.h"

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

ImageConversion::ImageConversion(std::function<void()> beginProgress,
                                 std::function<void(const QString&)> imageMessage)
    : m_beginProgress(std::move(beginProgress))
    , m_imageMessage(std::move(imageMessage))
{
}

int ImageConversion::Copy(JobRun& run, JobReporter& reporter)
{
    ImDataSouceFactory factory;
    IDataSource* source = factory.Open(run.imageFile);
    if (source == nullptr) {
        QUIB_TRACE_IN("ImBurnerJob::ConverterImage2ISOImp", "%s", "");
        return 0;
    }
    if (!source->Open(run.imageFile)) {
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
    run.isoSize = size;
    m_beginProgress();
    if (IsSameFile(run.isoFile, run.imageFile)) {
        QUIB_TRACE_IN("ImBurnerJob::ConverterImage2ISOImp", "%s",
                      "the output file is the image itself");
        run.errorCode = JOB_ERROR_OUTPUT_PATH;
        IDataSource::Release(source);
        return 0;
    }
    // An image the output's file system cannot hold fails at once instead of filling it.
    if (LacksSpaceFor(run.isoFile, size)) {
        QUIB_TRACE_IN("ImBurnerJob::ConverterImage2ISOImp", "%s",
                      "the output's file system has less free space than the image size");
        run.errorCode = JOB_ERROR_OUTPUT_WRITE;
        IDataSource::Release(source);
        return 0;
    }
    // Unbuffered: a failing write (a full disk) shows in the write's own result. A regular file
    // only (the start operation checked it; it may have been replaced since).
    QFile file(run.isoFile);
    if (!quib::platform::openOutputFile(file, run.isoFile,
                                        QIODevice::Truncate | QIODevice::Unbuffered)) {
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
    while (run.running) {
        const int count = source->Read(buffer.data(), kCopyBufferBytes);
        if (count < 0) {
            // A decoding or read error is not the end of the data: the ISO would be cut short.
            QUIB_TRACE_IN("ImBurnerJob::ConverterImage2ISOImp", "%s", "the image cannot be read");
            m_imageMessage(ImDataSouceFactory::LastError());
            run.errorCode = JOB_ERROR_SOURCE_IMAGE;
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
            reporter.Progress(total, run.isoSize);
            reported = total;
            reportedPercent = percent;
            sinceReport.restart();
        }
        if (written != count) {
            QUIB_TRACE_IN("ImBurnerJob::ConverterImage2ISOImp", "%s",
                          file.errorString().toLocal8Bit().constData());
            run.errorCode = JOB_ERROR_OUTPUT_WRITE;
            result = 0;
            break;
        }
        result = 1;
    }
    if (total != reported)
        reporter.Progress(total, run.isoSize);
    file.close();
    IDataSource::Release(source);
    return result;
}

int ImageConversion::run(JobRun& run, JobReporter& reporter)
{
    run.errorCode = JOB_ERROR_NONE;
    int result = 0;
    if (run.running)
        result = Copy(run, reporter);
    if (!run.running)
        result = 0;
    return EndRun(run, reporter, result);
}
