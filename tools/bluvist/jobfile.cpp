#include "tools/bluvist/jobfile.h"

#include <QtCore/QFile>

namespace quib::bluvist {

bool parseJob(const QByteArray& document, BluRayJob* job, QString* error)
{
    return contracts::parseBluRayJob(document, job, error);
}

bool readJobFile(const QString& path, BluRayJob* job, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("the job file '%1' cannot be read: %2")
                     .arg(path, file.errorString());
        return false;
    }
    const QByteArray document = file.read(kMaxJobFileBytes + 1);
    if (document.size() > kMaxJobFileBytes) {
        *error = QStringLiteral("the job file '%1' is larger than %2 bytes")
                     .arg(path)
                     .arg(kMaxJobFileBytes);
        return false;
    }
    if (!parseJob(document, job, error)) {
        *error = QStringLiteral("%1: %2").arg(path, *error);
        return false;
    }
    return true;
}

} // namespace quib::bluvist
