#include "drive/imwmicprocess.h"

#include "core/toolrun.h"
#include "core/trace.h"
#include "drive/cdromdrives.h"
#include "platform/platform.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

namespace {
constexpr int kAttempts = 20;
constexpr int kWaitMs = 30000;
}

ImWmicProcess::ImWmicProcess() = default;

QString ImWmicProcess::GetDeviceTypeAsy(QString drive)
{
    QString caption;
    if (drive.size() > 1)
        drive = drive.left(1);
    if (drive.isEmpty()) {
        QUIB_TRACE("%s", "");
    } else {
        // By absolute path from the system directory: a wmic.exe planted in the temporary
        // directory (the working directory) or beside the application is never run.
        const QString program =
            quib::platform::systemDirectory() + QLatin1String("\\wbem\\WMIC.exe");
        const QStringList arguments { QStringLiteral("cdrom"), drive + QLatin1Char(':'),
                                      QStringLiteral("get"), QStringLiteral("caption") };
        const QString command = QLatin1String("wmic ") + arguments.join(QLatin1Char(' '));
        for (int attempts = 0; attempts < kAttempts && caption.isEmpty();) {
            // With LC_ALL=C, in the temporary directory, at most 30 s to start and to run.
            quib::ToolRun tool(*this);
            if (!tool.Start(program, arguments, QDir::tempPath(), kWaitMs)) {
                QUIB_TRACE("%s", "");
            } else {
                closeWriteChannel();
                QByteArray output;
                if (!waitForFinished(kWaitMs))
                    tool.End(QByteArray(), 0);
                output += readAllStandardOutput();
                readAllStandardError();
                caption = CaptionFromWmicOutput(output);
            }
            ++attempts;
            if (caption.isEmpty()) {
                LogFormat("%s failed %d", command.toLocal8Bit().constData(), attempts);
                quib::platform::sleepMs(50);
            }
        }
    }
    const QString leftover =
        QDir::tempPath() + QDir::separator() + QLatin1String("TempWmicBatchFile.bat");
    if (QFile::exists(leftover))
        QFile::remove(leftover);
    return caption;
}
