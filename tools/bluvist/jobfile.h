#ifndef QUIB_TOOLS_BLUVIST_JOBFILE_H
#define QUIB_TOOLS_BLUVIST_JOBFILE_H

// The Blu-ray image tool's job file: the document (contracts/bdjobfile.h) read from a file.

#include "contracts/bdjobfile.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace quib::bluvist {

using BluRayJob = contracts::BluRayJob;

// Job files larger than this are refused unread.
constexpr qint64 kMaxJobFileBytes = 1 << 20;

// Parses a job document (contracts::parseBluRayJob).
bool parseJob(const QByteArray& document, BluRayJob* job, QString* error);

// Reads and parses the job file `path`; false with a message in `error` when it cannot be
// read, is larger than kMaxJobFileBytes or is not a valid job.
bool readJobFile(const QString& path, BluRayJob* job, QString* error);

} // namespace quib::bluvist

#endif
