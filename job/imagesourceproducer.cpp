#include "job/imagesourceproducer.h"

#include "commands/imburnerjobcmd.h"
#include "core/trace.h"
#include "job/jobrun.h"
#include "sharvex/sharvexfile.h"

#include <quibburnercdr/idatasource.h>

#include <vector>

namespace {

const int kCopyBufferBytes = 65536;

} // namespace

void ImageSourceProducer::run(JobRun& run, JobReporter&)
{
    ImageHandOver& handOver = *m_side.handOver;
    ISharvexFile* holder = nullptr;
    IDataSource* source = nullptr;
    ISharvexFile* writer = nullptr;
    // One pass; every way out goes past the release of the consumer and of the shared image.
    do {
        QString name;
        if (!ImBurnerJobCmd::GetCanUseMem(&holder, &name)) {
            QUIB_TRACE_IN("ImBurnerJob::ReadISOFromMorvane", "%s", "no shared image");
            SetProducerError(run, JOB_ERROR_SHARED_IMAGE);
            break;
        }
        m_side.setShareName(name);
        ImDataSouceFactory factory;
        source = factory.Open(run.imageFile);
        if (source == nullptr || !source->Open(run.imageFile)) {
            QUIB_TRACE_IN("ImBurnerJob::ReadISOFromMorvane", "%s", "");
            m_imageMessage(ImDataSouceFactory::LastError());
            SetProducerError(run, JOB_ERROR_SOURCE_IMAGE);
            break;
        }
        writer = ISharvexFile::CreateInstance();
        run.isoSize = source->GetSize();
        if (writer == nullptr) {
            QUIB_TRACE_IN("ImBurnerJob::ReadISOFromMorvane", "%s", "");
            break;
        }
        if (!writer->OpenShare(name.toLocal8Bit().constData())) {
            QUIB_TRACE_IN("ImBurnerJob::ReadISOFromMorvane", "%s", "");
            break;
        }
        writer->SetShareSize(run.isoSize);
        handOver.imageReady = 1;
        handOver.ProducerReady();

        std::vector<char> buffer(kCopyBufferBytes);
        qint64 total = 0;
        bool delivered = true;
        while (run.running && !handOver.stopProducer) {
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
        if (run.running && !handOver.stopProducer && delivered && total < run.isoSize) {
            QUIB_TRACE_IN("ImBurnerJob::ReadISOFromMorvane", "%s", "the image cannot be read");
            m_imageMessage(ImDataSouceFactory::LastError());
            SetProducerError(run, JOB_ERROR_SOURCE_IMAGE);
        }
        // A complete image must stay attached until the burning tool has opened it: one
        // smaller than the ring is written before the tool starts, and the name vanishes with
        // the last attached object. The wait ends when the tool writes, when the burn ends or
        // on a stop. An incomplete one (a read error) is not waited for, since the tool may be
        // waiting for its next bytes: closing it gives the tool a truncated image.
        if (total >= run.isoSize)
            handOver.WaitWriteStarted(run.running);
        if (!run.running || handOver.stopProducer)
            writer->StopShare();
    } while (false);
    ISharvexFile::Release(writer);
    IDataSource::Release(source);
    handOver.ProducerReady();
    ImBurnerJobCmd::EndHolder(&holder);
}
