/*
 * Runs the Bluvist tool as a child process while a thread of the test reads the shared image, and
 * gathers the results of both in one ImageRun. The share is created first, then the reader thread
 * starts, then the process. Afterwards the share is stopped, the thread joined and the share
 * released, in that order, because the reader works on the share until its thread ends.
 */
#include "bluvist/bluvistrun.h"

#include "contracts/bdjobfile.h"
#include "helpers/testsupport.h"
#include "sharvex/sharvexfile.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>

namespace bluvisttest {

QString toolPath()
{
    return quibtest::binDir() + QStringLiteral("/Bluvist");
}

QString writeJob(const QString& dir, const QString& folder, const QString& shareName,
                 const QString& label, bool followLinks)
{
    // The random 32-bit number keeps job files written to the same folder apart, since one test
    // may build several images.
    const QString path = QDir(dir).filePath(QStringLiteral("burnbd%1.xml")
                                                .arg(QRandomGenerator::global()->generate()));
    quibtest::writeFile(path, quib::contracts::bluRayJobDocument({folder, shareName, label, followLinks}));
    return path;
}

ImageRun runTool(const QStringList& arguments, const QString& shareName,
                 const QString& imagePath, const ReadOptions& options)
{
    ImageRun result;
    ISharvexFile* share = ISharvexFile::CreateInstance();
    if (!share || !share->CreateShare(shareName.toLocal8Bit().constData(), 0x100000)) {
        ADD_FAILURE() << "cannot create the shared image " << shareName.toStdString();
        ISharvexFile::Release(share);
        return result;
    }
    quibtest::ShareReader reader(share, imagePath, options);
    quibtest::BoundedThread thread([&reader] { reader.run(); });

    QProcess process;
    process.setProcessEnvironment(options.environment);
    process.start(toolPath(), arguments, QIODevice::ReadOnly);
    if (process.waitForStarted(options.timeoutMs)) {
        result.finished = process.waitForFinished(options.timeoutMs);
        if (!result.finished) {
            // A tool killed at its time limit keeps exitCode at -1, as does one that crashed;
            // finished tells the two apart.
            process.kill();
            process.waitForFinished(5000);
        } else if (process.exitStatus() == QProcess::NormalExit) {
            result.exitCode = process.exitCode();
        }
        if (reader.interrupted)
            result.exitAfterInterruptMs = reader.interruptClock.elapsed();
    }
    // A complete image outlives the stop: the reader still gets the rest. A reader that
    // closed its side has left ReadShare for good; CloseShare must not overlap StopShare.
    if (!(options.closeInstead && reader.interrupted))
        share->StopShare();
    // The join comes before the reader's fields are copied and the share is released, because the
    // thread uses both until it ends.
    thread.join(30000, "the share reader");
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    result.announcedSize = reader.announcedSize;
    result.bytesRead = reader.bytesRead;
    result.lastRead = reader.lastRead;
    share->Release();
    return result;
}

} // namespace bluvisttest
