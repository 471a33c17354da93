#ifndef QUIB_JOB_JOBRUN_H
#define QUIB_JOB_JOBRUN_H

#include <quibburnercdr/iburnerjob.h>

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>

class ImBurner;
class ImDiscInfo;

// The job's settings: set by the owner's thread at any time, read by the workers at each use.
struct JobSettings {
    std::atomic<int> isoLevel{1};
    std::atomic<int> udf{0};
    std::atomic<int> dao{0};
    std::atomic<int> discKind{-1};
    std::atomic<bool> optionA{false};
    std::atomic<bool> optionB{false};
    std::atomic<int> optionC{0};
    std::atomic<int> optionD{0};
    std::atomic<int> optionE{1};
    std::atomic<int> keepOnEraseRefused{0};
    std::atomic<int> autoErase{0};
    std::atomic<int> eraseBeforeWrite{1};
    std::atomic<int> ignoreDiscCheck{0};
    std::atomic<int> verify{0};  // read the disc back after a data burn
    std::atomic<int> followLinks{0};
};

// The state of one run: what its start operation decided (drive, paths, options) and what its
// workers found. The paths and options are written by a start operation before it starts a
// worker and only read while the run goes on; the flags and results are shared between
// threads.
struct JobRun {
    // Flags shared between threads.
    std::atomic<int> running{0};
    std::atomic<int> stopTools{0};     // set by a stop: drive-layer tool runs of the job end

    // Results.
    std::atomic<int> errorCode{JOB_ERROR_NONE};
    std::atomic<int> sourceError{0};   // a producer's cause of failure, else 0
    std::atomic<int> burnFailed{0};
    std::atomic<qint64> isoSize{0};

    // The drive: its handle (owned by the job) and the checks' disc record (owned by the
    // handle; worker).
    ImBurner* burner = nullptr;
    std::atomic<ImDiscInfo*> disc{nullptr};

    // What to burn or build.
    std::atomic<int> fullErase{0};
    std::atomic<int> trackNotify{0};
    QString imageFile;
    QString isoFile;
    QString projectFile;
    QStringList fileList;
    QString imageChecksum;  // the burning tool's SHA-256 of a streamed image (worker)
};

// A producer's cause of failure (an image that cannot be read, its tool killed, no shared
// image): recorded as the error code and kept for the consumer, whose own failure (the burning
// tool's write error on the cut stream) it then replaces.
inline void SetProducerError(JobRun& run, int code)
{
    run.errorCode = code;
    run.sourceError = code;
}

#endif
