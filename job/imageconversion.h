#ifndef QUIB_JOB_IMAGECONVERSION_H
#define QUIB_JOB_IMAGECONVERSION_H

#include <QtCore/QString>

#include <functional>

class JobReporter;
struct JobRun;

// Worker 16: converts the run's image file into its ISO file, on the job's main worker thread.
class ImageConversion
{
public:
    // `beginProgress` starts the progress of the copy once the image size is known;
    // `imageMessage` records the image-format library's reason when the image cannot be read.
    ImageConversion(std::function<void()> beginProgress,
                    std::function<void(const QString&)> imageMessage);

    // Copies and posts the one end notification; 1 when the conversion finished.
    int run(JobRun& run, JobReporter& reporter);

private:
    // Copies the source's user data into the ISO file; 1 when at least one block was copied
    // and nothing failed.
    int Copy(JobRun& run, JobReporter& reporter);

    std::function<void()> m_beginProgress;
    std::function<void(const QString&)> m_imageMessage;
};

#endif
