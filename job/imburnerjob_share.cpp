// The consumers of a shared image: the burn of the image while a producer builds it (worker 3)
// and the writer of an ISO file (worker 15, isofilewriter.cpp). Both run on the job's main
// worker thread; the producer runs on m_makeISOThread.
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
#include <QtCore/QMutexLocker>


namespace {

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
    m_run.imageChecksum.clear();
    if (m_settings.verify)
        AppendArgument(command, QStringLiteral("-checksum"));  // for the verify afterwards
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
        if (result && m_run.running && m_settings.verify)
            result = VerifyAfterBurn(QString());
    }
    WaitProducerEnd();
    // A failed producer (a source the image tool could not use, the tool killed, an image
    // that cannot be read) also ends the burn (with a write error): the producer's cause is
    // the one the caller needs to hear of.
    if (!result && m_run.sourceError > 0)
        m_run.errorCode = m_run.sourceError.load();
    return EndWorker(result);
}

ConsumerSide ImBurnerJob::Consumer()
{
    return {[this] { return ConsumerWait(); }, [this] { WaitProducerEnd(); },
            [this] { StopSharvex(); }, [this] { return ShareName(); }, [this] { InitPos(); },
            &m_handOver};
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
