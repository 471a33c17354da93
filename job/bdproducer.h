#ifndef QUIB_JOB_BDPRODUCER_H
#define QUIB_JOB_BDPRODUCER_H

#include "job/imagehandover.h"

#include <QtCore/QString>

class ImageToolRun;
class ISharvexFile;
class JobReporter;
struct JobRun;

// Writes the Blu-ray image tool's XML job (`folder`, shared image `share`, `volumeLabel`, and
// whether the tool follows symbolic links) to a new owner-only temporary file and returns its
// name; empty (no file left) when no file could be made or written whole.
QString WriteBluRayJobFile(const QString& folder, const QString& share, const QString& volumeLabel,
                           bool followLinks = false);

// Worker 18: the producer of Blu-ray folder images, on the job's producer thread. It runs the
// Blu-ray image tool on an XML job file; the tool builds the run's folder (the run's image file)
// into a UDF image in a shared image and announces its size there, while a consumer (worker 3
// or 15) reads it.
class BluRayProducer
{
public:
    BluRayProducer(ImageToolRun& tool, ProducerSide side, QString volumeLabel, bool followLinks)
        : m_tool(tool)
        , m_side(std::move(side))
        , m_strVolumeLabel(std::move(volumeLabel))
        , m_followLinks(followLinks)
    {
    }
    // Builds the image; 1 when the shared image reported a size. Releases the consumer on
    // every way out (with error 13, or 19 without a job file, when no size came). Posts nothing:
    // the consumer reports the run's end.
    int run(JobRun& run, JobReporter& reporter);

private:
    // Runs the tool on `xml` until it ends or the producer stops (shared image in `holder`);
    // 1 when the shared image reported a size.
    int RunTool(JobRun& run, const QString& xml, ISharvexFile** holder);
    bool GoesOn(const JobRun& run) const;

    ImageToolRun& m_tool;
    ProducerSide m_side;
    QString m_strVolumeLabel;
    bool m_followLinks;
};

#endif
