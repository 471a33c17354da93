// The run: its stop, the hand-over between producer and consumer and the dispatch of the worker
// numbers to the worker units.

#include "job/imburnerjob.h"

#include "core/toolrun.h"
#include "core/trace.h"
#include "core/utils.h"
#include "job/audioburn.h"
#include "job/bdproducer.h"
#include "job/checkworkers.h"
#include "job/imageburn.h"
#include "job/imagesourceproducer.h"
#include "job/mkisoproducer.h"
#include "job/sharedimageburn.h"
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
// How long a consumer that is done waits for its producer before it stops it.
const unsigned long kProducerEndWaitMs = 15000;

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

ConsumerSide ImBurnerJob::Consumer()
{
    return {[this] { return ConsumerWait(); }, [this] { WaitProducerEnd(); },
            [this] { StopSharvex(); }, [this] { return ShareName(); }, [this] { InitPos(); },
            &m_handOver};
}

ProducerSide ImBurnerJob::Producer()
{
    return {[this] { StopSharvex(); }, [this] { return ShareName(); },
            [this](const QString& name) { SetShareName(name); }, &m_handOver};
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

void ImBurnerJob::RunWorker(int mode)
{
    const auto imageMessage = [this](const QString& reason) { SetToolMessage(ImageSide, reason); };
    const auto mkIsoCommand = [this](MkIsoCommandKind kind) {
        return [this, kind](const QString& source, const QString& share) {
            return MkISOCommand(kind, source, share);
        };
    };
    switch (mode) {
    case WORKER_BURN_IMAGE:
        RunImageBurn();
        break;
    case WORKER_DISC_CHECK:
        DiscCheck(*m_pBurnerCheck).run(m_run, m_reporter);
        break;
    case WORKER_ERASE:
        DiscErase(*m_pBurnerCheck).run(m_run, m_reporter);
        break;
    case WORKER_BURN_AUDIO: {
        AudioCDTextMaker cdText;
        {
            QMutexLocker locker(&m_textMutex);
            cdText = m_cdTextMaker;
        }
        AudioBurn(*m_pBurnerCheck, m_burnCommands, m_settings, cdText).run(m_run, m_reporter);
        break;
    }
    case WORKER_BURN_SHARED: {
        SharedImageBurn burn(*m_pBurnerCheck, m_burnCommands, m_settings, Consumer());
        burn.verify = [this](JobRun&) { return VerifyAfterBurn(QString()); };
        burn.run(m_run, m_reporter);
        break;
    }
    case WORKER_WRITE_ISO:
        IsoFileWriter(Consumer()).run(m_run, m_reporter);
        break;
    case WORKER_FOLDER_PRODUCER:
        MkIsoProducer(MkIsoProducer::Folder, m_imageTool, Producer(), mkIsoCommand(MkIsoFolder))
            .run(m_run, m_reporter);
        break;
    case WORKER_PROJECT_PRODUCER:
        MkIsoProducer(MkIsoProducer::Project, m_imageTool, Producer(), mkIsoCommand(MkIsoProject))
            .run(m_run, m_reporter);
        break;
    case WORKER_BD_PRODUCER: {
        QString label;
        {
            QMutexLocker locker(&m_textMutex);
            label = m_strVolumeLabel;
        }
        BluRayProducer(m_imageTool, Producer(), label, m_settings.followLinks != 0).run(m_run, m_reporter);
        break;
    }
    case WORKER_CONVERT:
        ImageConversion([this] { InitPos(); }, imageMessage).run(m_run, m_reporter);
        break;
    case WORKER_REMOTE_PRODUCER:
        ImageSourceProducer(Producer(), imageMessage).run(m_run, m_reporter);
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
