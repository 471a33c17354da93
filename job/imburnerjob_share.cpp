// The consumers of a shared image: the burn of the image while a producer builds it (worker 3)
// and the writer of an ISO file (worker 15). Both run on the job's main worker thread; the
// producer runs on m_makeISOThread.
//
// The error code was reset by StartOnTheFly before the producer started, so a consumer keeps
// what the producer recorded.
//
// A consumer that gives up while the job still runs stops the share: the producer's tool is
// blocked on a full ring that nobody reads any more, and only the stop ends it.

#include "job/imburnerjob.h"

#include "commands/burncommandline.h"
#include "commands/imburnerjobcmd.h"
#include "core/trace.h"
#include "core/utils.h"
#include "job/imburnercheck.h"
#include "sharvex/sharvexfile.h"

#include <quibburnercdr/imburner.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QMutexLocker>

#include <vector>

namespace {

const int kCopyBufferBytes = 65536;
// How long a consumer that is done waits for its producer before it stops it.
const unsigned long kProducerEndWaitMs = 15000;

} // namespace

QString ImBurnerJob::ShareName() const
{
    QMutexLocker locker(&m_textMutex);
    return m_strShareName;
}

void ImBurnerJob::SetShareName(const QString& name)
{
    QMutexLocker locker(&m_textMutex);
    m_strShareName = name;
}

// ---- worker 3 -------------------------------------------------------------------------------

int ImBurnerJob::BurnFromShareMemoryImp()
{
    InitPos();
    BurnCommand command;
    if (!BeginBurnCommand(BurnKind::SharedImage, m_settings.dao != 0,
                          "ImBurnerJob::BurnFromShareMemoryImp", &command))
        return 0;
    AppendImageTail(command, ShareName());
    bool started = false;
    int result = RunBurnTool(command.logText, command.arguments, false, &started);
    // Stopped in every case: a tool that never started cannot read the image either.
    StopSharvex();
    if (!started) {
        QUIB_TRACE_IN("ImBurnerJob::BurnFromShareMemoryImp", "%s", "");
        m_run.errorCode = JOB_ERROR_TOOL_START;
        result = 0;
    }
    m_iBurnPhase = 0;
    if (m_run.errorCode >= 0)
        result = 0;
    return result;
}

int ImBurnerJob::BurnSharedImageWorker()
{
    QElapsedTimer elapsed;
    elapsed.start();
    int result = 0;
    if (ConsumerWait()) {
        const bool cancelled = CheckLoop(&ImBurnerCheck::ImageBurnSequence);
        if (cancelled) {
            StopSharvex();
        } else if (m_run.running) {
            SetSpeedParameter();
            if (m_run.running) {
                result = BurnFromShareMemoryImp();
                m_handOver.writeStarted = 1;
            }
        }
        if (!m_run.running)
            result = 0;
        LogFormat("burned finished***");
        NotifyStatus(JOB_NOTIFY_ELAPSED, static_cast<int>(elapsed.elapsed()), false);
    }
    WaitProducerEnd();
    // A failed producer (a source the image tool could not use, the tool killed, an image
    // that cannot be read) also ends the burn (with a write error): the producer's cause is
    // the one the caller needs to hear of.
    if (!result && m_run.sourceError > 0)
        m_run.errorCode = m_run.sourceError.load();
    return EndWorker(result);
}

void ImBurnerJob::WaitProducerEnd()
{
    // The consumer is done with the image: a producer waiting for it to start writing (a
    // check given up, a failed burn) goes on, ends its tool and ends. One that has not ended
    // in time is stopped (its shared image stopped, its tool ended).
    m_handOver.writeStarted = 1;
    if (!m_makeISOThread.wait(kProducerEndWaitMs)) {
        QUIB_TRACE_IN("ImBurnerJob::WaitProducerEnd", "%s", "the image producer is stopped");
        StopProducer();
    }
}

// ---- worker 15 ------------------------------------------------------------------------------

int ImBurnerJob::MakeISOFileFromFolderImp()
{
    ISharvexFile* share = ISharvexFile::CreateInstance();
    if (share == nullptr) {
        QUIB_TRACE_IN("ImBurnerJob::MakeISOFileFromFolderImp", "%s", "");
        return 0;
    }
    if (!share->OpenShare(ShareName().toLocal8Bit().constData())) {
        QUIB_TRACE_IN("ImBurnerJob::MakeISOFileFromFolderImp", "%s", "");
        ISharvexFile::Release(share);
        return 0;
    }
    m_handOver.writeStarted = 1;
    const qint64 size = share->GetShareSize();
    if (size <= 0) {
        QUIB_TRACE_IN("ImBurnerJob::MakeISOFileFromFolderImp", "%s", "");
        ISharvexFile::Release(share);
        return 0;
    }
    m_run.isoSize = size;
    InitPos();
    // A regular file only: a named pipe or a device put there since the start is refused.
    QFile file(m_run.isoFile);
    if (!quib::platform::openOutputFile(file, m_run.isoFile,
                                        QIODevice::Truncate | QIODevice::Unbuffered)) {
        m_run.errorCode = JOB_ERROR_OUTPUT_WRITE;
        QUIB_TRACE_IN("ImBurnerJob::MakeISOFileFromFolderImp", "%s", "");
        ISharvexFile::Release(share);
        return 0;
    }
    std::vector<char> buffer(kCopyBufferBytes);
    LogFormat("start write iso file");
    int result = 0;
    qint64 total = 0;
    while (m_run.running) {
        const int wanted = static_cast<int>(qMin<qint64>(kCopyBufferBytes, size - total));
        const int got = share->ReadShare(buffer.data(), wanted, 1);
        if (got == 0)
            break;
        if (got < 0) {
            QUIB_TRACE_IN("ImBurnerJob::MakeISOFileFromFolderImp", "%s", "");
            LogFormat("readbuf error=%d", got);
            break;
        }
        if (file.write(buffer.data(), got) != got) {
            m_run.errorCode = JOB_ERROR_OUTPUT_WRITE;
            break;
        }
        total += got;
        UpdatePos(total);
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

int ImBurnerJob::MakeISOFileFromFolderFunc()
{
    int result = 0;
    if (ConsumerWait()) {
        if (m_run.running) {
            result = MakeISOFileFromFolderImp();
            m_handOver.writeStarted = 1;
            if (!result && m_run.running)
                StopSharvex();
            if (!m_run.running)
                result = 0;
        }
        LogFormat("writed finished***%d %d", result, m_run.running.load());
    }
    // The image tool belongs to the producer, which ends once the tool has ended (or the job
    // stopped, also before the size was known); the end is reported after it.
    WaitProducerEnd();
    if (!result && m_run.sourceError > 0)
        m_run.errorCode = m_run.sourceError.load();
    return EndWorker(result);
}
