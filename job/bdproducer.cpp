#include "job/bdproducer.h"

#include "commands/imburnerjobcmd.h"
#include "contracts/bdjobfile.h"
#include "core/trace.h"
#include "core/utils.h"
#include "job/imagetoolrun.h"
#include "job/jobrun.h"
#include "sharvex/sharvexfile.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>

namespace {

const char kProducerName[] = "ImBurnerJob::MakeBDSharvexFromFolderFunc";
// After a stop the tool ends by itself at its next block; it is killed when it has not
// within this time.
const int kToolEndGraceMs = 5000;

#if defined(Q_OS_WIN)
const char kToolName[] = "Bluvist.exe";
#else
const char kToolName[] = "Bluvist";
#endif

} // namespace

QString WriteBluRayJobFile(const QString& folder, const QString& share, const QString& volumeLabel,
                           bool followLinks)
{
    QString name;
    ImBurnerJobCmd::GetBDConfigXMLFilePath(&name);
    if (name.isEmpty()) {
        QUIB_TRACE_IN("ImBurnerJob::CreateBDXMFile", "%s", "");
        return QString();
    }
    // The file was made owner-only; truncating it keeps its permissions. Never a new file in
    // its place: one made by this open would not be owner-only.
    QFile file(name);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Text
                   | QIODevice::ExistingOnly)) {
        QUIB_TRACE_IN("ImBurnerJob::CreateBDXMFile", "%s", "");
        QFile::remove(name);
        return QString();
    }
    const QByteArray document = quib::contracts::bluRayJobDocument({folder, share, volumeLabel, followLinks});
    const bool written = file.write(document) == document.size() && file.flush();
    file.close();
    // An empty or cut job file would only make the tool fail later, for a reason less clear.
    if (!written) {
        QUIB_TRACE_IN("ImBurnerJob::CreateBDXMFile", "%s", "the job file was not written");
        QFile::remove(name);
        return QString();
    }
    return name;
}

bool BluRayProducer::GoesOn(const JobRun& run) const
{
    return run.running && !m_side.handOver->stopProducer;
}

int BluRayProducer::RunTool(JobRun& run, const QString& xml, ISharvexFile** holder)
{
    ImageHandOver& handOver = *m_side.handOver;
    // The process belongs to this (the producer's) thread: made, driven and ended here. The
    // tool gets the job file as its single argument; no shell reads the command.
    QProcess process;
    const QString program = ApplicationToolPath(QLatin1String(kToolName));
    LogFormat("%s \"%s\"", QFileInfo(program).fileName().toLocal8Bit().constData(),
              xml.toLocal8Bit().constData());
    if (!m_tool.Start(process, program, QStringList() << xml)) {
        QUIB_TRACE_IN(kProducerName, "%s", "");
        m_tool.End(0);
        return 0;
    }

    int result = 0;
    for (bool last = false; !last;) {
        if (m_tool.PassEnded(false)) {
            m_tool.CloseOutput();
            last = true;
            // A killed tool is the cause, not the consumer's error on the cut stream.
            if (m_tool.Crashed() && run.running)
                SetProducerError(run, JOB_ERROR_IMAGE_TOOL_CRASH);
        }
        if (!handOver.imageReady) {
            const qint64 size = ImBurnerJobCmd::GetISOSize(holder);
            if (size > 0) {
                run.isoSize = size;
                handOver.imageReady = 1;
            }
            // The size is known: the consumer may go on.
            if (handOver.imageReady) {
                result = 1;
                handOver.ProducerReady();
            }
        }
        m_tool.ReadErrors();
        if (!GoesOn(run)) {
            m_side.stopShare();
            break;
        }
    }

    // Stopped: the stopped share ends the tool at its next block.
    m_tool.End(kToolEndGraceMs);
    return result;
}

int BluRayProducer::run(JobRun& run, JobReporter&)
{
    ImageHandOver& handOver = *m_side.handOver;
    ISharvexFile* holder = nullptr;
    QString shareName;
    int result = 0;
    bool noJobFile = false;
    if (ImBurnerJobCmd::GetCanUseMem(&holder, &shareName)) {
        m_side.setShareName(shareName);
        const QString xml = WriteBluRayJobFile(run.imageFile, m_side.shareName(), m_strVolumeLabel, m_followLinks);
        if (xml.isEmpty()) {
            QUIB_TRACE_IN(kProducerName, "%s", "no job file in the temporary folder");
            noJobFile = true;
        } else {
            result = RunTool(run, xml, &holder);
            if (ReadTestIniValue(QStringLiteral("del"), QStringLiteral("bsisoxml"), 1).toInt() != 0
                && !QFile::remove(xml))
                QUIB_TRACE_IN(kProducerName, "%s", "");
        }
        // Without an image nothing will be written: only a consumer that reads one is waited
        // for, until it attached or the job ended.
        if (handOver.imageReady)
            handOver.WaitWriteStarted(run.running);
    } else {
        QUIB_TRACE_IN(kProducerName, "%s", "");
    }
    // A tool that ended (or never started) without the shared image reporting a size leaves
    // the consumer waiting: release it, with the code set first, so that it gives up with 13
    // (19 when the job file could not be made).
    if (!handOver.imageReady) {
        if (noJobFile)
            run.errorCode = JOB_ERROR_TEMP_FILE;
        else if (run.errorCode < 0)
            run.errorCode = JOB_ERROR_IMAGE_TOOL_START;
        QUIB_TRACE_IN(kProducerName, "%s", "");
        handOver.ProducerReady();
    }
    m_side.stopShare();
    ImBurnerJobCmd::EndHolder(&holder);
    return result;
}
