#ifndef QUIB_JOB_MKISOPRODUCER_H
#define QUIB_JOB_MKISOPRODUCER_H

#include "commands/burncommandline.h"
#include "job/imagehandover.h"

#include <QtCore/QString>

#include <functional>

class ImageToolRun;
class ISharvexFile;
class JobReporter;
class QProcess;
struct JobRun;

// The image producers of folder and project jobs (workers 12 and 13): they run the image tool,
// which builds the ISO image into a shared image that a consumer (the burn of worker 3 or the
// ISO file writer of worker 15) reads at the same time. They run on the job's producer thread;
// the image tool's process is made, driven and ended on it.
//
// The consumer waits until the producer knows the image size or gives up (ImageHandOver). A
// producer releases it on every way out, also when the tool ends without ever printing the
// size, so a failed build always ends the job with an error instead of a wait without end. A
// producer that gives up releases the consumer last, after its tool, shared image and path-list
// file are gone: the job's end is reported with nothing of it left behind.
class MkIsoProducer
{
public:
    // The image tool's command for the path-list or project file `source` and the shared
    // image `share`, from the job's settings.
    using CommandFor = std::function<BurnCommand(const QString& source, const QString& share)>;
    enum Source { Folder, Project };

    // Folder: the run's image file is the folder; project: the run's project file.
    MkIsoProducer(Source source, ImageToolRun& tool, ProducerSide side, CommandFor command)
        : m_source(source)
        , m_tool(tool)
        , m_side(std::move(side))
        , m_command(std::move(command))
    {
    }
    // Builds the image; 1 when the image size became known (folder: and no error was
    // recorded). Posts nothing: the consumer reports the run's end.
    int run(JobRun& run, JobReporter& reporter);

private:
    int RunFolder(JobRun& run);
    int RunProject(JobRun& run);
    // Starts the image tool on `process` and follows it until it ends or the producer stops,
    // releasing the consumer once the size is known. 1 when the size is known (folder: and no
    // error was recorded).
    int RunTool(JobRun& run, QProcess& process, const BurnCommand& command,
                const char* traceName);
    // Creates the run's shared image into the empty `holder` and makes its name the job's
    // share name; false (with a trace under `traceName`) when none could be made.
    bool NewShare(ISharvexFile** holder, const char* traceName);
    // The end of a producer that never learnt the image size: error 13 unless a code was
    // recorded or the job stopped, then the consumer is released to give up.
    void EndWithoutImage(JobRun& run);
    // Lets the tool still running after a stop end by itself (its shared image is stopped),
    // for a few seconds at most, then kills it; at once while the job is destroyed.
    void EndTool();
    bool GoesOn(const JobRun& run) const;

    Source m_source;
    ImageToolRun& m_tool;
    ProducerSide m_side;
    CommandFor m_command;
};

#endif
