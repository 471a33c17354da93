#include "job/mkisoproducer.h"

#include "commands/imburnerjobcmd.h"
#include "commands/mkisocommandline.h"
#include "core/trace.h"
#include "core/utils.h"
#include "job/imagetoolrun.h"
#include "job/jobrun.h"
#include "sharvex/sharvexfile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>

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

bool MkIsoProducer::GoesOn(const JobRun& run) const
{
    return run.running && !m_side.handOver->stopProducer;
}

int MkIsoProducer::RunTool(JobRun& run, QProcess& process, const BurnCommand& command,
                           const char* traceName)
{
    const bool folder = m_source == Folder;
    ImageHandOver& handOver = *m_side.handOver;
    m_tool.Reset();
    LogFormat("%s", local8(command.logText).constData());
    if (!m_tool.Start(process, MkIsoToolPath(), command.arguments)) {
        QUIB_TRACE_IN(traceName, "%s", folder ? "start make iso error" : "");
        return 0;  // error 13 (EndWithoutImage)
    }

    int result = 0;
    while (GoesOn(run)) {
        const bool ended = m_tool.PassEnded(true);
        if (ended && folder) {
            const int status = m_tool.Crashed() ? 1 : 0;
            // A killed tool is the cause, not the burning tool's error on the cut stream.
            if (status != 0) {
                SetProducerError(run, JOB_ERROR_IMAGE_TOOL_CRASH);
                result = 0;
            }
            LogFormat("makeiso process end %d", status);
        }
        m_tool.ReadSize();
        if (handOver.imageReady) {
            if (!folder || run.errorCode < 0)
                result = 1;
            handOver.ProducerReady();
        }
        m_tool.ReadErrors();
        if (ended)
            break;
        if (!folder && !GoesOn(run)) {
            ISharvexFile* share = ISharvexFile::CreateInstance();
            if (share)
                share->OpenShare(local8(m_side.shareName()).constData());
            ISharvexFile::Release(share);
            break;
        }
    }
    if (!handOver.imageReady)
        result = 0;
    return result;
}

void MkIsoProducer::EndWithoutImage(JobRun& run)
{
    // An error line of the tool (14, 15) or a crash (11) keeps its own code. The code is set
    // here, right before the release, so the consumer reports this run's code.
    if (run.running && run.errorCode < 0)
        run.errorCode = JOB_ERROR_IMAGE_TOOL_START;
    m_side.handOver->ProducerReady();
}

void MkIsoProducer::EndTool()
{
    if (m_tool.End(kToolEndGraceMs))
        LogFormat("makeiso process killed");
}

bool MkIsoProducer::NewShare(ISharvexFile** holder, const char* traceName)
{
    QString name;
    if (!ImBurnerJobCmd::GetCanUseMem(holder, &name)) {
        QUIB_TRACE_IN(traceName, "%s", "");
        return false;
    }
    m_side.setShareName(name);
    LogFormat("mem name=%s", local8(name).constData());
    return true;
}

int MkIsoProducer::RunFolder(JobRun& run)
{
    static const char kTraceName[] = "ImBurnerJob::MakeSharvexFromFolderFunc";
    ImageHandOver& handOver = *m_side.handOver;
    int result = 0;
    ISharvexFile* holder = nullptr;
    QProcess process;  // ended by EndTool before it goes out of scope
    m_side.setShareName(QString());
    // The tool runs in the application's directory: a relative folder is made absolute here.
    const QString listName =
        ImBurnerJobCmd::AppendFolderByTempFile(QDir(run.imageFile).absolutePath());
    // Only the enclosing quotes go: the temporary folder's own quotes belong to the path.
    const QString listPath = ImBurnerJobCmd::UnquotedPath(listName);
    // Without a path-list file the job fails with 19, without a shared image with 13
    // (EndWithoutImage).
    if (listName.isEmpty()) {
        QUIB_TRACE_IN(kTraceName, "%s", "no path-list file in the temporary folder");
        run.errorCode = JOB_ERROR_TEMP_FILE;
    } else if (NewShare(&holder, kTraceName)) {
        result = RunTool(run, process, m_command(listPath, m_side.shareName()), kTraceName);
        if (handOver.imageReady)
            handOver.WaitWriteStarted(run.running);
        ImBurnerJobCmd::EndHolder(&holder);
    }
    if (ReadTestIniValue(QStringLiteral("del"), QStringLiteral("mkisodirfile"), 1).toInt() != 0
        && !listPath.isEmpty() && !QFile::remove(listPath))
        QUIB_TRACE_IN(kTraceName, "%s", "");
    m_side.stopShare();
    LogFormat("makeiso remote %s", local8(m_side.shareName()).constData());
    EndTool();
    if (!handOver.imageReady)
        EndWithoutImage(run);
    return result;
}

int MkIsoProducer::RunProject(JobRun& run)
{
    static const char kTraceName[] = "ImBurnerJob::MakeSharvexFromProjectFileFunc";
    ImageHandOver& handOver = *m_side.handOver;
    int result = 0;
    ISharvexFile* holder = nullptr;
    QProcess process;  // ended by EndTool before it goes out of scope
    m_side.setShareName(QString());
    if (!NewShare(&holder, kTraceName)) {
        handOver.ProducerReady();  // without an error code, as the consumer has always reported it
        return 0;
    }
    // The tool runs in the application's directory: a relative project file is made absolute.
    const QString project = QFileInfo(run.projectFile).absoluteFilePath();
    result = RunTool(run, process, m_command(project, m_side.shareName()), kTraceName);
    if (handOver.imageReady)
        handOver.WaitWriteStarted(run.running);
    m_side.stopShare();
    ImBurnerJobCmd::EndHolder(&holder);
    EndTool();
    if (!handOver.imageReady)
        EndWithoutImage(run);
    return result;
}

int MkIsoProducer::run(JobRun& run, JobReporter&)
{
    return m_source == Folder ? RunFolder(run) : RunProject(run);
}
