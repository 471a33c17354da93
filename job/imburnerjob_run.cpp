// The run: its stop, the hand-over between producer and consumer, the dispatch of the worker
// numbers and the workers of the checks (disc check, erase).

#include "job/imburnerjob.h"

#include "core/toolrun.h"
#include "core/trace.h"
#include "core/utils.h"
#include "job/checkworkers.h"
#include "job/imageconversion.h"
#include "job/imburnercheck.h"
#include "sharvex/sharvexfile.h"

#include <quibburnercdr/imburner.h>

#include <QtCore/QMutexLocker>

namespace {

// How long a consumer waits for its producer to make the image size known (test.ini limit
// "image-size"): a large tree takes the image tool minutes to measure.
const int kImageSizeWaitMs = 1800000;
// How long a stopped producer may take to end its tool (it gives it a few seconds of grace).
const unsigned long kProducerEndMs = 15000;

} // namespace

void ImBurnerJob::StopBurner()
{
    // The drive layer's runs of this job (disc probe, capability probe, erase) end too.
    m_run.stopTools = 1;
    if (m_run.burner)
        m_run.burner->Stop();
    m_handOver.ReleaseAll([this] {
        m_run.running = 0;
        StopSharvex();
    });
    LogFormat("stop burn ***");
}

void ImBurnerJob::StopSharvex()
{
    QString name;
    {
        QMutexLocker locker(&m_textMutex);
        name = m_strShareName;  // read under the lock like ShareName()
    }
    ISharvexFile* file = ISharvexFile::CreateInstance();
    if (file && !name.isEmpty() && file->OpenShare(name.toLocal8Bit().constData()))
        file->StopShare();
    ISharvexFile::Release(file);
}

void ImBurnerJob::ProducerReady()
{
    m_handOver.ProducerReady();
}

bool ImBurnerJob::ConsumerWait()
{
    const int limitMs = quib::ToolLimitMs("image-size", kImageSizeWaitMs);
    const char* givenUp = m_handOver.ConsumerWait(
        m_run.running, [this] { return m_makeISOThread.isFinished(); }, limitMs);
    if (givenUp != nullptr) {
        QUIB_TRACE_IN("ImBurnerJob::ConsumerWait", "%s", givenUp);
        if (m_run.errorCode < 0)
            m_run.errorCode = JOB_ERROR_IMAGE_TOOL_START;
        StopProducer();
        return false;
    }
    return m_handOver.imageReady != 0;
}

void ImBurnerJob::WaitWriteStarted()
{
    // Also ends once the job no longer runs (nobody will report a write then) and once the
    // consumer has given this producer up.
    m_handOver.WaitWriteStarted(m_run.running);
}

void ImBurnerJob::StopProducer()
{
    m_handOver.stopProducer = 1;
    StopSharvex();
    m_handOver.writeStarted = 1;
    if (!m_makeISOThread.wait(kProducerEndMs))
        QUIB_TRACE_IN("ImBurnerJob::StopProducer", "%s", "the image producer does not end");
}

void ImBurnerJob::RunWorker(int mode)
{
    switch (mode) {
    case WORKER_BURN_IMAGE:
        BurnImageWorker();
        break;
    case WORKER_DISC_CHECK:
        DiscCheck(*m_pBurnerCheck).run(m_run, m_reporter);
        break;
    case WORKER_ERASE:
        DiscErase(*m_pBurnerCheck).run(m_run, m_reporter);
        break;
    case WORKER_BURN_AUDIO:
        BurnAudioWorker();
        break;
    case WORKER_BURN_SHARED:
        BurnSharedImageWorker();
        break;
    case WORKER_WRITE_ISO:
        IsoFileWriter(Consumer()).run(m_run, m_reporter);
        break;
    case WORKER_FOLDER_PRODUCER:
        MakeSharvexFromFolderFunc();
        break;
    case WORKER_PROJECT_PRODUCER:
        MakeSharvexFromProjectFileFunc();
        break;
    case WORKER_BD_PRODUCER:
        MakeBDSharvexFromFolderFunc();
        break;
    case WORKER_CONVERT:
        ImageConversion([this] { InitPos(); },
                        [this](const QString& reason) { SetToolMessage(ImageSide, reason); })
            .run(m_run, m_reporter);
        break;
    case WORKER_REMOTE_PRODUCER:
        ReadISOFromMorvane();
        break;
    case WORKER_DISC_READ_PRODUCER:
        ReadDiscProducer();
        break;
    case WORKER_COPY_ONE_DRIVE:
        CopyWithOneDrive();
        break;
    default:
        QUIB_TRACE_IN("BurnerThread::run", "%s", "");
        break;
    }
}

// ---- workers of the checks ------------------------------------------------------------------

bool ImBurnerJob::CheckLoop(int (ImBurnerCheck::*sequence)(bool*))
{
    m_pBurnerCheck->BeginRun();
    for (;;) {
        bool cancelled = false;
        if ((m_pBurnerCheck->*sequence)(&cancelled))
            return false;
        if (!m_pBurnerCheck->DeviceOk()) {
            m_run.errorCode = JOB_ERROR_OPEN_DRIVE;
            return true;
        }
        if (!m_run.running || cancelled)
            return cancelled;
    }
}

int ImBurnerJob::EndWorker(int result)
{
    return EndRun(m_run, m_reporter, result);
}
