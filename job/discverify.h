#ifndef QUIB_JOB_DISCVERIFY_H
#define QUIB_JOB_DISCVERIFY_H

// The verify after a data burn: the disc read back by the burning tool and compared with the
// image file, or with the checksum of a streamed image, on the calling (worker) thread.

#include "job/discread.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <atomic>
#include <functional>

class JobReporter;
struct JobRun;

// What the disc must hold: the image file, or `size` bytes whose SHA-256 is `checksum`.
struct VerifyTarget {
    QString imageFile;
    QString checksum;
    qint64 size = 0;
};

// Posts JOB_NOTIFY_VERIFY_START, the percent read and JOB_NOTIFY_VERIFY_RESULT; 1 when the
// disc holds the target. Otherwise 0 with the run's error code set (JOB_ERROR_VERIFY for a
// difference, the read's code for a read that failed), or 0 and nothing set when the run was
// stopped. `drive` gives the address; `errorText` receives the tool's standard error.
int VerifyDisc(JobRun& run, JobReporter& reporter, const DiscReadRequest& drive,
               const VerifyTarget& target, const std::atomic<int>& destroying,
               const std::function<void(const QByteArray& bytes, bool atEnd)>& errorText);

#endif
