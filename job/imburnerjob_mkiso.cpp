// The image producers of folder and project jobs (workers 12 and 13): they run the image tool,
// which builds the ISO image into a shared image that a consumer (the burn of worker 3 or the
// ISO file writer of worker 15) reads at the same time. Everything here runs on the producer
// thread (m_makeISOThread); the image tool's process is made, driven and ended on it.
//
// The consumer waits until the producer knows the image size or gives up (ProducerReady). A
// producer releases it on every way out, also when the tool ends without ever printing the
// size, so a failed build always ends the job with an error instead of a wait without end. A
// producer that gives up releases the consumer last, after its tool, shared image and path-list
// file are gone: the job's end is reported with nothing of it left behind.

#include "job/imburnerjob.h"

#include "commands/imburnerjobcmd.h"
#include "commands/mkisocommandline.h"
#include "core/trace.h"
#include "core/utils.h"
#include "sharvex/sharvexfile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMutexLocker>

namespace {

// After a stop the shared image is stopped, so the tool ends at its next write; one still busy
// (scanning a large tree) after this time is killed. Shorter than the wait of a new start for
// the previous producer.
const int kToolEndGraceMs = 3000;

QByteArray local8(const QString& text)
{
    return text.toLocal8Bit();
}

} // namespace

QString ImBurnerJob::GetMkISOOptions()
{
    return MkISOCommand(MkIsoOptionsOnly, QString(), QString()).logText;
}

BurnCommand ImBurnerJob::MkISOCommand(MkIsoCommandKind kind, const QString& source,
                                      const QString& share)
{
    MkIsoSettings settings;
    settings.udf = m_settings.udf;
    settings.isoLevel = m_settings.isoLevel;
    {
        QMutexLocker locker(&m_textMutex);
        settings.volumeLabel = m_strVolumeLabel;
    }
    switch (kind) {
    case MkIsoFolder:
        return MkIsoFolderCommand(settings, source, share);
    case MkIsoProject:
        return MkIsoProjectCommand(settings, source, share);
    case MkIsoOptionsOnly:
        break;
    }
    return MkIsoOptions(settings);
}

int ImBurnerJob::RunMkISOTool(QProcess& process, const BurnCommand& command, bool folder,
                              const char* traceName)
{
    m_imageTool.Reset();
    LogFormat("%s", local8(command.logText).constData());
    if (!m_imageTool.Start(process, MkIsoToolPath(), command.arguments)) {
        QUIB_TRACE_IN(traceName, "%s", folder ? "start make iso error" : "");
        return 0;  // error 13 (EndWithoutImage)
    }

    int result = 0;
    while (ProducerGoesOn()) {
        const bool ended = m_imageTool.PassEnded();
        if (ended && folder) {
            const int status = process.exitStatus() == QProcess::NormalExit ? 0 : 1;
            // A killed tool is the cause, not the burning tool's error on the cut stream.
            if (status != 0) {
                SetProducerError(m_run, JOB_ERROR_IMAGE_TOOL_CRASH);
                result = 0;
            }
            LogFormat("makeiso process end %d", status);
        }
        m_imageTool.ReadSize();
        if (m_handOver.imageReady) {
            if (!folder || m_run.errorCode < 0)
                result = 1;
            ProducerReady();
        }
        m_imageTool.ReadErrors();
        if (ended)
            break;
        if (!folder && !ProducerGoesOn()) {
            ISharvexFile* share = ISharvexFile::CreateInstance();
            if (share)
                share->OpenShare(local8(ShareName()).constData());
            ISharvexFile::Release(share);
            break;
        }
    }
    if (!m_handOver.imageReady)
        result = 0;
    return result;
}

void ImBurnerJob::EndWithoutImage()
{
    // An error line of the tool (14, 15) or a crash (11) keeps its own code. The code is set
    // here, right before the release, so the consumer reports this run's code.
    if (m_run.running && m_run.errorCode < 0)
        m_run.errorCode = JOB_ERROR_IMAGE_TOOL_START;
    ProducerReady();
}

void ImBurnerJob::EndMkISOTool()
{
    if (m_imageTool.End(kToolEndGraceMs))
        LogFormat("makeiso process killed");
}

bool ImBurnerJob::NewMkISOShare(ISharvexFile** holder, const char* traceName)
{
    QString name;
    if (!ImBurnerJobCmd::GetCanUseMem(holder, &name)) {
        QUIB_TRACE_IN(traceName, "%s", "");
        return false;
    }
    SetShareName(name);
    LogFormat("mem name=%s", local8(name).constData());
    return true;
}

int ImBurnerJob::MakeSharvexFromFolderFunc()
{
    static const char kTraceName[] = "ImBurnerJob::MakeSharvexFromFolderFunc";
    int result = 0;
    ISharvexFile* holder = nullptr;
    QProcess process;  // ended by EndMkISOTool before it goes out of scope
    SetShareName(QString());
    // The tool runs in the application's directory: a relative folder is made absolute here.
    const QString listName =
        ImBurnerJobCmd::AppendFolderByTempFile(QDir(m_run.imageFile).absolutePath());
    // Only the enclosing quotes go: the temporary folder's own quotes belong to the path.
    const QString listPath = ImBurnerJobCmd::UnquotedPath(listName);
    // Without a path-list file the job fails with 19, without a shared image with 13
    // (EndWithoutImage).
    if (listName.isEmpty()) {
        QUIB_TRACE_IN(kTraceName, "%s", "no path-list file in the temporary folder");
        m_run.errorCode = JOB_ERROR_TEMP_FILE;
    } else if (NewMkISOShare(&holder, kTraceName)) {
        result = RunMkISOTool(process, MkISOCommand(MkIsoFolder, listPath, ShareName()), true,
                              kTraceName);
        if (m_handOver.imageReady)
            WaitWriteStarted();
        ImBurnerJobCmd::EndHolder(&holder);
    }
    if (ReadTestIniValue(QStringLiteral("del"), QStringLiteral("mkisodirfile"), 1).toInt() != 0
        && !listPath.isEmpty() && !QFile::remove(listPath))
        QUIB_TRACE_IN(kTraceName, "%s", "");
    StopSharvex();
    LogFormat("makeiso remote %s", local8(ShareName()).constData());
    EndMkISOTool();
    if (!m_handOver.imageReady)
        EndWithoutImage();
    return result;
}

int ImBurnerJob::MakeSharvexFromProjectFileFunc()
{
    static const char kTraceName[] = "ImBurnerJob::MakeSharvexFromProjectFileFunc";
    int result = 0;
    ISharvexFile* holder = nullptr;
    QProcess process;  // ended by EndMkISOTool before it goes out of scope
    SetShareName(QString());
    if (!NewMkISOShare(&holder, kTraceName)) {
        ProducerReady();  // without an error code, as the consumer has always reported it
        return 0;
    }
    // The tool runs in the application's directory: a relative project file is made absolute.
    const QString project = QFileInfo(m_run.projectFile).absoluteFilePath();
    result = RunMkISOTool(process, MkISOCommand(MkIsoProject, project, ShareName()), false,
                          kTraceName);
    if (m_handOver.imageReady)
        WaitWriteStarted();
    StopSharvex();
    ImBurnerJobCmd::EndHolder(&holder);
    EndMkISOTool();
    if (!m_handOver.imageReady)
        EndWithoutImage();
    return result;
}
