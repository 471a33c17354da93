/*
 * Builds a Blu-ray image from a folder described by a job file and streams it into a shared image
 * that must already exist. run() reads the job, scans the folder into nodes, plans the image from
 * them, and only then attaches to the share, sets its size, writes through ShareSink and finishes
 * it. Messages go to the given error device, and the first step that fails decides the exit code.
 */
#include "tools/bluvist/bluvisttool.h"

#include "contracts/imagelines.h"
#include "sharvex/sharvexfile.h"
#include "tools/bluvist/imagewriter.h"
#include "tools/bluvist/jobfile.h"
#include "tools/bluvist/sourcetree.h"
#include "tools/bluvist/udfimage.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <memory>

namespace quib::bluvist {

namespace {

void say(QIODevice& err, const QString& message)
{
    err.write(QStringLiteral("Bluvist: %1\n").arg(message).toLocal8Bit());
}

// Lets unique_ptr give the share back through Release instead of delete on each way out of run().
// unique_ptr does not call it for a null pointer.
struct ShareDeleter {
    void operator()(ISharvexFile* share) const { ISharvexFile::Release(share); }
};

// Passes the image writer's output on to the share. It does not own the share, which must outlive
// it.
class ShareSink : public ImageSink
{
public:
    explicit ShareSink(ISharvexFile* share) : m_share(share) {}

    bool write(const char* data, int length, QString* error) override
    {
        const int result = m_share->WriteShare(data, length, 1);
        // Only a full write counts as success. A shorter count ends in the default case: 100 of
        // 4096 bytes gives "failed (100)". The error text is set only on failure.
        if (result == length)
            return true;
        switch (result) {
        case SharvexStopped:
            *error = QStringLiteral("the shared image was stopped");
            break;
        case SharvexPeerLost:
            *error = QStringLiteral("the reader of the shared image went away");
            break;
        default:
            *error = QStringLiteral("writing the shared image failed (%1)").arg(result);
            break;
        }
        return false;
    }

private:
    ISharvexFile* m_share;
};

// One line for the links recorded as links: what they point to is not in the image.
void sayRecordedLinks(QIODevice& err, const std::vector<SourceNode>& nodes)
{
    const auto first = std::find_if(nodes.begin(), nodes.end(),
                                    [](const SourceNode& node) { return node.link; });
    if (first == nodes.end())
        return;
    // Counting can start at the first hit, since no node before it is a link.
    const auto count = std::count_if(first, nodes.end(),
                                     [](const SourceNode& node) { return node.link; });
    // The three texts go into one arg() call, so a path that itself contains something like %3 is
    // not taken for a placeholder.
    say(err, QStringLiteral("warning: %1 symbolic link(s) recorded as links, without what they "
                            "point to ('%2' -> '%3'%4); follow links to record their targets "
                            "instead")
                 .arg(count)
                 .arg(first->path, first->linkTarget,
                      count > 1 ? QStringLiteral(" and others") : QString()));
}

} // namespace

// Gives the time stamped into the image, in UTC and whole seconds. SOURCE_DATE_EPOCH allows
// repeatable builds: 0 is accepted and means the start of 1970, while an unset, negative or
// non-numeric value falls back to the clock.
QDateTime recordingTime()
{
    bool ok = false;
    const qint64 seconds = qEnvironmentVariable("SOURCE_DATE_EPOCH").toLongLong(&ok);
    if (ok && seconds >= 0)
        return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
}

int run(const QStringList& arguments, QIODevice& err)
{
    QStringList rest = arguments;
    // Removes the option wherever it stands and however often, so exactly one argument, the job
    // file, must remain. Other options are caught by the leading dash.
    const bool followOption = rest.removeAll(QStringLiteral("--follow-links")) > 0;
    if (rest.size() != 1 || rest.first().isEmpty() || rest.first().startsWith(QLatin1Char('-'))) {
        say(err, QStringLiteral("usage: Bluvist JOBFILE.xml (or Bluvist --follow-links "
                                "JOBFILE.xml)"));
        return ExitUsage;
    }
    BluRayJob job;
    QString error;
    if (!readJobFile(rest.first(), &job, &error)) {
        say(err, error);
        return ExitUsage;
    }
    // Either source can turn following on; the command line has no way to turn it off.
    const bool followLinks = followOption || job.followLinks;

    const QFileInfo folder(job.inputFolder);
    if (!folder.isDir()) {
        say(err, contracts::sourceProblemText(contracts::SourceProblemKind::Missing,
                                              job.inputFolder, QString()));
        return ExitFailed;
    }
    std::vector<SourceNode> nodes;
    QStringList warnings;
    const bool scanned =
        scanSourceTree(job.inputFolder, followLinks, &nodes, &warnings, &error);
    // Printed before the result is checked, so warnings are not lost when the scan fails and the
    // error stays the last message.
    for (const QString& warning : warnings)
        say(err, QStringLiteral("warning: %1").arg(warning));
    if (!scanned) {
        say(err, error);
        return ExitFailed;
    }
    sayRecordedLinks(err, nodes);
    // Last: of several warnings a caller may keep only the last one, and this one matters most.
    const QFileInfo bdmv(QDir(job.inputFolder).filePath(QStringLiteral("BDMV")));
    // isDir() follows links, so a link to a folder passes here and is handled by the second
    // branch. Neither case stops the build.
    if (!bdmv.isDir()) {
        say(err, QStringLiteral("warning: '%1' has no BDMV folder; the image is built anyway, "
                                "but a Blu-ray player will not play it")
                     .arg(job.inputFolder));
    } else if (bdmv.isSymLink() && !followLinks) {
        say(err, QStringLiteral("warning: '%1' is a symbolic link, recorded as a link; a "
                                "Blu-ray player needs the folder itself: follow links to "
                                "record its content")
                     .arg(bdmv.filePath()));
    }

    ImagePlan plan;
    // The nodes are moved into the plan and must not be used afterwards, so the links are reported
    // before this.
    if (!planImage(std::move(nodes), job.volumeLabel, recordingTime(), &plan, &error)) {
        say(err, error);
        return ExitFailed;
    }

    // Attached only now, so a bad job, folder or plan ends the run before the share is touched.
    std::unique_ptr<ISharvexFile, ShareDeleter> share(ISharvexFile::CreateInstance());
    const QByteArray shareName = job.outputName.toLocal8Bit();
    if (!share || !share->OpenShare(shareName.constData())) {
        say(err, QStringLiteral("the shared image '%1' does not exist or cannot be attached")
                     .arg(job.outputName));
        return ExitFailed;
    }
    // The total size is known from the plan and is set before the first byte is written.
    share->SetShareSize(plan.imageBytes());
    ShareSink sink(share.get());
    if (!writeImage(plan, sink, &error)) {
        say(err, error);
        return ExitFailed;
    }
    // Reached only after a complete write. A failed write returns without finishing, and a
    // non-zero result here also counts as failure.
    const int finished = share->FinishShare();
    if (finished != 0) {
        say(err, QStringLiteral("the shared image could not be completed (%1)").arg(finished));
        return ExitFailed;
    }
    return ExitOk;
}

} // namespace quib::bluvist
