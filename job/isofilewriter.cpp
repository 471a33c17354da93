// Worker 15: the consumer that writes the shared image a producer builds into an ISO file.

#include "job/isofilewriter.h"

#include "core/trace.h"
#include "core/utils.h"
#include "job/imagehandover.h"
#include "job/jobreporter.h"
#include "job/jobprogress.h"
#include "job/jobrun.h"
#include "platform/platform.h"
#include "sharvex/sharvexfile.h"

#include <QtCore/QFile>


ProgressPacing::ProgressPacing(qint64 total)
    : m_total(total)
{
    m_clock.start();
}

bool ProgressPacing::Due(qint64 written, qint64 elapsedMs)
{
    const int percent = ProgressPercent(written, m_total);
    const bool due = written >= m_total || percent != m_postedPercent
        || (written - m_postedBytes >= kMinBytes && elapsedMs - m_postedMs >= kMinMs);
    if (due) {
        m_postedBytes = written;
        m_postedMs = elapsedMs;
        m_postedPercent = percent;
    }
    return due;
}

IsoFileWriter::IsoFileWriter(ConsumerSide side)
    : m_side(std::move(side))
{
}

int IsoFileWriter::Copy(JobRun& run, JobReporter& reporter)
{
    ISharvexFile* share = ISharvexFile::CreateInstance();
    if (share == nullptr) {
        QUIB_TRACE_IN("ImBurnerJob::MakeISOFileFromFolderImp", "%s", "");
        return 0;
    }
    if (!share->OpenShare(m_side.shareName().toLocal8Bit().constData())) {
        QUIB_TRACE_IN("ImBurnerJob::MakeISOFileFromFolderImp", "%s", "");
        ISharvexFile::Release(share);
        return 0;
    }
    m_side.handOver->writeStarted = 1;
    const qint64 size = share->GetShareSize();
    if (size <= 0) {
        QUIB_TRACE_IN("ImBurnerJob::MakeISOFileFromFolderImp", "%s", "");
        ISharvexFile::Release(share);
        return 0;
    }
    run.isoSize = size;
    m_side.beginProgress();
    // A regular file only: a named pipe or a device put there since the start is refused.
    QFile file(run.isoFile);
    if (!quib::platform::openOutputFile(file, run.isoFile,
                                        QIODevice::Truncate | QIODevice::Unbuffered)) {
        run.errorCode = JOB_ERROR_OUTPUT_WRITE;
        QUIB_TRACE_IN("ImBurnerJob::MakeISOFileFromFolderImp", "%s", "");
        ISharvexFile::Release(share);
        return 0;
    }
    LogFormat("start write iso file");
    int result = 0;
    qint64 total = 0;
    ProgressPacing pacing(size);
    while (run.running) {
        // Written straight from the ring: the bytes are consumed once they are in the file.
        const char* span = nullptr;
        const int got = share->PeekShare(&span, 1);
        if (got == 0)
            break;
        if (got < 0) {
            QUIB_TRACE_IN("ImBurnerJob::MakeISOFileFromFolderImp", "%s", "");
            LogFormat("readbuf error=%d", got);
            break;
        }
        if (file.write(span, got) != got) {
            run.errorCode = JOB_ERROR_OUTPUT_WRITE;
            break;
        }
        share->ConsumeShare(got);
        total += got;
        if (pacing.Due(total))
            reporter.Progress(total, run.isoSize);
        if (total >= size) {
            result = 1;
            break;
        }
    }
    LogFormat("end write iso file");
    file.close();
    ISharvexFile::Release(share);
    return result;
}

int IsoFileWriter::run(JobRun& run, JobReporter& reporter)
{
    int result = 0;
    if (m_side.waitForImage()) {
        if (run.running) {
            result = Copy(run, reporter);
            m_side.handOver->writeStarted = 1;
            if (!result && run.running)
                m_side.stopShare();
            if (!run.running)
                result = 0;
        }
        LogFormat("writed finished***%d %d", result, run.running.load());
    }
    // The image tool belongs to the producer, which ends once the tool has ended (or the job
    // stopped, also before the size was known); the end is reported after it.
    m_side.waitProducerEnd();
    if (!result && run.sourceError > 0)
        run.errorCode = run.sourceError.load();
    return EndRun(run, reporter, result);
}
