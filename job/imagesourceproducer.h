#ifndef QUIB_JOB_IMAGESOURCEPRODUCER_H
#define QUIB_JOB_IMAGESOURCEPRODUCER_H

#include "job/imagehandover.h"

#include <QtCore/QString>

#include <functional>

class JobReporter;
struct JobRun;

// Worker 14: streams the user data of a disc image of another format (the run's image file)
// into a new shared image for the burn of worker 3, on the job's producer thread. It reads the
// image through a data source of the factory, never through the image-format library directly;
// so does the conversion (imageconversion.h).
class ImageSourceProducer
{
public:
    // `imageMessage` records the image-format library's reason when the image cannot be read.
    ImageSourceProducer(ProducerSide side, std::function<void(const QString&)> imageMessage)
        : m_side(std::move(side))
        , m_imageMessage(std::move(imageMessage))
    {
    }
    // Streams the image; releases the consumer on every way out. Posts nothing: the consumer
    // reports the run's end.
    void run(JobRun& run, JobReporter& reporter);

private:
    ProducerSide m_side;
    std::function<void(const QString&)> m_imageMessage;
};

#endif
