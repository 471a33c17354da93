// Blu-ray folder images: the producer (worker 18) runs the Blu-ray image tool on an XML job
// file; the tool builds the folder's UDF image into a shared image and announces its size
// there, while a consumer (worker 3 or 15) reads it. The producer runs on m_makeISOThread.

#include "job/imburnerjob.h"

#include "commands/imburnerjobcmd.h"
#include "contracts/bdjobfile.h"
#include "core/trace.h"
#include "core/utils.h"
#include "sharvex/sharvexfile.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMutexLocker>

namespace {

const char kProducerName[] = "ImBurnerJob::MakeBDSharvexFromFolderFunc";
const unsigned long kSizePollMs = 100;
// After a stop the tool ends by itself at its next block; it is killed when it has not
// within this time.
const int kToolEndGraceMs = 5000;

#if defined(Q_OS_WIN)
const char kToolName[] = "Bluvist.exe";
#else
const char kToolName[] = "Bluvist";
#endif

} // namespace

QString ImBurnerJob::CreateBDXMFile()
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
    QString label;
    {
        QMutexLocker locker(&m_textMutex);
        label = m_strVolumeLabel;
    }
    const QByteArray document =
        quib::contracts::bluRayJobDocument({m_run.imageFile, ShareName(), label});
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

int ImBurnerJob::RunBDImageTool(const QString& xml, ISharvexFile** holder)
{
    // The process belongs to this (the producer's) thread: made, driven and ended here. The
    // tool gets the job file as its single argument; no shell reads the command.
    QProcess process;
    const QString program = ApplicationToolPath(QLatin1String(kToolName));
    LogFormat("%s \"%s\"", QFileInfo(program).fileName().toLocal8Bit().constData(),
              xml.toLocal8Bit().constData());
    if (!m_imageTool.Start(process, program, QStringList() << xml)) {
        QUIB_TRACE_IN(kProducerName, "%s", "");
        m_imageTool.End(0);
        return 0;
    }

    int result = 0;
    for (bool last = false; !last;) {
        if (m_imageTool.PassEnded()) {
            process.closeReadChannel(QProcess::StandardOutput);
            last = true;
            // A killed tool is the cause, not the consumer's error on the cut stream.
            if (process.exitStatus() != QProcess::NormalExit && m_run.running)
                SetProducerError(m_run, JOB_ERROR_IMAGE_TOOL_CRASH);
        }
        if (!m_handOver.imageReady) {
            const qint64 size = ImBurnerJobCmd::GetISOSize(holder);
            if (size > 0) {
                m_run.isoSize = size;
                m_handOver.imageReady = 1;
            } else if (!last) {
                MyThread::SleepMs(kSizePollMs);
            }
            // The size is known: the consumer may go on.
            if (m_handOver.imageReady) {
                result = 1;
                ProducerReady();
            }
        }
        m_imageTool.ReadErrors();
        if (!ProducerGoesOn()) {
            StopSharvex();
            break;
        }
    }

    // Stopped: the stopped share ends the tool at its next block.
    m_imageTool.End(kToolEndGraceMs);
    return result;
}

int ImBurnerJob::MakeBDSharvexFromFolderFunc()
{
    ISharvexFile* holder = nullptr;
    QString shareName;
    int result = 0;
    bool noJobFile = false;
    if (ImBurnerJobCmd::GetCanUseMem(&holder, &shareName)) {
        SetShareName(shareName);
        const QString xml = CreateBDXMFile();
        if (xml.isEmpty()) {
            QUIB_TRACE_IN(kProducerName, "%s", "no job file in the temporary folder");
            noJobFile = true;
        } else {
            result = RunBDImageTool(xml, &holder);
            if (ReadTestIniValue(QStringLiteral("del"), QStringLiteral("bsisoxml"), 1).toInt() != 0
                && !QFile::remove(xml))
                QUIB_TRACE_IN(kProducerName, "%s", "");
        }
        // Without an image nothing will be written: only a consumer that reads one is waited
        // for, until it attached or the job ended.
        if (m_handOver.imageReady)
            WaitWriteStarted();
    } else {
        QUIB_TRACE_IN(kProducerName, "%s", "");
    }
    // A tool that ended (or never started) without the shared image reporting a size leaves
    // the consumer waiting: release it, with the code set first, so that it gives up with 13
    // (19 when the job file could not be made).
    if (!m_handOver.imageReady) {
        if (noJobFile)
            m_run.errorCode = JOB_ERROR_TEMP_FILE;
        else if (m_run.errorCode < 0)
            m_run.errorCode = JOB_ERROR_IMAGE_TOOL_START;
        QUIB_TRACE_IN(kProducerName, "%s", "");
        ProducerReady();
    }
    StopSharvex();
    ImBurnerJobCmd::EndHolder(&holder);
    return result;
}
