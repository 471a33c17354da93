// Disc images of other formats: the producer that streams an image's user data into a shared
// image for the burn of worker 3 (worker 14, on m_makeISOThread). It reads the image through a
// data source of the factory, never through the image-format library directly; so does the
// conversion (worker 16, imageconversion.cpp).

#include "job/imburnerjob.h"

#include "commands/imburnerjobcmd.h"
#include "core/trace.h"
#include "sharvex/sharvexfile.h"

#include <quibburnercdr/idatasource.h>


#include <vector>

namespace {

const int kCopyBufferBytes = 65536;

} // namespace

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
            SetProducerError(m_run, JOB_ERROR_SHARED_IMAGE);
            break;
        }
        SetShareName(name);
        ImDataSouceFactory factory;
        source = factory.Open(m_run.imageFile);
        if (source == nullptr || !source->Open(m_run.imageFile)) {
            QUIB_TRACE_IN("ImBurnerJob::ReadISOFromMorvane", "%s", "");
            SetToolMessage(ImageSide, ImDataSouceFactory::LastError());
            SetProducerError(m_run, JOB_ERROR_SOURCE_IMAGE);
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
            SetProducerError(m_run, JOB_ERROR_SOURCE_IMAGE);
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
