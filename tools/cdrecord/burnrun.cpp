#include "tools/cdrecord/burnrun.h"

#include "contracts/burnlines.h"
#include "contracts/sharedimagename.h"
#include "tools/cdrecord/cdrecordtool.h"
#include "tools/cdrecord/cdtextfile.h"
#include "tools/cdrecord/sharedimage.h"
#include "tools/cdrecord/wavefile.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

namespace quib::cdrecord {

namespace {

// The largest CD-TEXT file: what its 16-bit header can count.
const qint64 kMaxCdTextBytes = 0xFFFF + 2;

void write(QIODevice& device, const QString& text)
{
    device.write(text.toLocal8Bit());
}

// Prints the burn's progress on standard output: at most one written-size line per 50 ms
// (and the latest count before every other line), so that a fast burn does not flood the
// reader and a paced one shows each of its steps.
class Reporter : public BurnMonitor
{
public:
    Reporter(QIODevice& out, QIODevice& err, BurnControl& control, bool honourStop)
        : m_out(out)
        , m_err(err)
        , m_control(control)
        , m_honourStop(honourStop)
    {
        m_sinceLine.start();
    }

    void trackStarted(int number) override
    {
        flush();
        write(m_out, openTrackLine(number));
    }
    void written(qint64 bytes) override
    {
        m_latest = std::max(m_latest, bytes);
        if (m_latest > m_printed && m_sinceLine.elapsed() >= 50)
            flush();
    }
    // A line held back by the 50 ms rule would otherwise wait for the input too.
    void waiting() override { flush(); }
    void fixating() override
    {
        if (m_fixating.isValid())
            return;
        flush();
        write(m_out, fixatingLine());
        m_fixating.start();
    }
    bool stopRequested() override
    {
        return (m_honourStop && m_control.stopRequested()) || m_control.applicationGone();
    }
    void note(const QString& text) override
    {
        write(m_err, QStringLiteral("cdrecord: %1\n").arg(text));
    }

    void flush()
    {
        if (m_latest <= m_printed)
            return;
        write(m_out, writtenSizeLine(m_latest));
        m_printed = m_latest;
        m_sinceLine.restart();
    }
    qint64 fixatingMs() const { return m_fixating.isValid() ? m_fixating.elapsed() : 0; }

private:
    QIODevice& m_out;
    QIODevice& m_err;
    BurnControl& m_control;
    bool m_honourStop;
    QElapsedTimer m_sinceLine;
    QElapsedTimer m_fixating;
    qint64 m_latest = 0;
    qint64 m_printed = 0;
};

bool prepareImage(const BurnRequest& request, BurnPlan* plan, QString* error)
{
    if (request.tracks.size() != 1) {
        *error = QStringLiteral("a data burn takes one image, %1 given").arg(request.tracks.size());
        return false;
    }
    if (!request.textFile.isEmpty()) {
        *error = QStringLiteral("textfile= belongs to audio burns (-audio)");
        return false;
    }
    const QString path = request.tracks.first();
    if (isSharedImageName(path)) {
        *error = QStringLiteral("%1 is a shared image, not a file").arg(path);
        return false;
    }
    const QFileInfo info(path);
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        *error = info.exists() && !info.isFile()
                     ? QStringLiteral("the image %1 is not a regular file").arg(path)
                     : QStringLiteral("cannot open the image %1: %2").arg(path, file.errorString());
        return false;
    }
    if (file.size() == 0) {
        *error = QStringLiteral("the image %1 is empty").arg(path);
        return false;
    }
    plan->tracks = {{info.absoluteFilePath(), 0, file.size(), {}}};
    return true;
}

bool prepareAudio(const BurnRequest& request, BurnPlan* plan, QString* error)
{
    for (const QString& path : request.tracks) {
        if (isSharedImageName(path)) {
            *error = QStringLiteral("%1 is a shared image; audio tracks are WAV files").arg(path);
            return false;
        }
        QFile file(path);
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot open the audio file %1: %2")
                         .arg(path, QFileInfo(path).exists() ? file.errorString()
                                                             : QStringLiteral("no such file"));
            return false;
        }
        WaveAudio audio;
        QString why;
        if (!readWaveAudio(file, &audio, &why)) {
            *error = QStringLiteral("the audio file %1 %2").arg(path, why);
            return false;
        }
        if (!request.pad && audio.bytes % 2352 != 0) {
            *error = QStringLiteral("the audio file %1 holds %2 bytes of samples, not a whole "
                                    "number of 2352-byte sectors (use -pad)")
                         .arg(path)
                         .arg(audio.bytes);
            return false;
        }
        plan->tracks.append({QFileInfo(path).absoluteFilePath(), audio.offset, audio.bytes, {}});
    }
    if (request.textFile.isEmpty())
        return true;

    QFile text(request.textFile);
    if (!text.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open the CD-TEXT file %1: %2")
                     .arg(request.textFile, text.errorString());
        return false;
    }
    if (text.size() > kMaxCdTextBytes) {
        *error = QStringLiteral("the CD-TEXT file %1 is longer than %2 bytes")
                     .arg(request.textFile)
                     .arg(kMaxCdTextBytes);
        return false;
    }
    plan->cdText = text.readAll();
    QString why;
    if (!checkCdTextFile(plan->cdText, &why)) {
        *error = QStringLiteral("the CD-TEXT file %1 %2").arg(request.textFile, why);
        return false;
    }
    return true;
}

// A plan with the request's settings and no track yet.
BurnPlan planSettings(const BurnRequest& request)
{
    BurnPlan plan;
    plan.audio = request.audio;
    plan.speed = request.speed;
    plan.format = request.format;
    plan.dao = request.dao;
    plan.burnFree = request.burnFree;
    return plan;
}

} // namespace

qint64 BurnPlan::trackDiscBytes(int index) const
{
    const qint64 bytes = tracks.at(index).bytes;
    return audio ? (bytes + 2351) / 2352 * 2352 : bytes;
}

qint64 BurnPlan::totalBytes() const
{
    qint64 total = 0;
    for (int i = 0; i < tracks.size(); ++i)
        total += trackDiscBytes(i);
    return total;
}

qint64 BurnPlan::sectors(qint64 bytes) const
{
    if (bytes < 0)
        bytes = totalBytes();
    return (bytes + sectorBytes() - 1) / sectorBytes();
}

bool isSharedImageName(const QString& argument)
{
    return contracts::isSharedImageName(argument);
}

bool isSharedImageBurn(const BurnRequest& request)
{
    return !request.audio && request.tracks.size() == 1
           && isSharedImageName(request.tracks.first());
}

bool prepareBurn(const BurnRequest& request, BurnPlan* plan, QString* error)
{
    *plan = planSettings(request);
    if (request.tracks.isEmpty()) {
        *error = QStringLiteral("no track to burn");
        return false;
    }
    return request.audio ? prepareAudio(request, plan, error)
                         : prepareImage(request, plan, error);
}

int runBurn(const Command& command, Backend& backend, BurnControl& control,
            const ToolHooks& hooks, int shareSizeWaitMs, QIODevice& out, QIODevice& err)
{
    const bool shared = isSharedImageBurn(command.burn);
    Reporter reporter(out, err, control, command.burn.userCheckStop || shared);
    // Held from before the disc is looked at until the tool exits, the acknowledgement's wait
    // included, so that no other run reaches the drive meanwhile.
    DriveHold hold;
    BurnPlan plan;
    QString error;
    BurnResult result;
    std::shared_ptr<SharedImage> image;
    QString imageChecksum;  // of a shared image burned whole, with -checksum
    if (shared) {
        if (!command.burn.textFile.isEmpty()) {
            write(err, QStringLiteral("cdrecord: textfile= belongs to audio burns (-audio)\n"));
            return ExitFailed;
        }
        plan = planSettings(command.burn);
        image = std::make_shared<SharedImage>(
            command.burn.tracks.first(), [&control] { return control.stopRequested(); },
            hooks.sleep);
        if (command.burn.checksum)
            image->keepChecksum();
        const auto note = [&reporter](const QString& text) { reporter.note(text); };
        if (std::optional<BurnResult> refused = image->open(shareSizeWaitMs, note)) {
            result = *refused;
        } else {
            plan.tracks = {{image->name(), 0, image->size(), image}};
            if (const int status = holdDrive(backend, command.device, hold, out, err);
                status != ExitOk) {
                image->stop();  // its producer must not wait for this reader
                return status;
            }
            // A read waiting for the producer returns at once when the user stops.
            StopRelay relay([&control] { return control.stopRequested(); },
                            [&image] { image->stop(); });
            result = backend.burn(command.device, plan, reporter);
        }
        // The producer cannot finish an image that is not read any more; a whole image is
        // let go before the wait for the acknowledgement.
        if (result.outcome != BurnOutcome::Done)
            image->stop();
        imageChecksum = image->checksum();
        plan.tracks.clear();
        image.reset();
    } else {
        if (!prepareBurn(command.burn, &plan, &error)) {
            write(err, QStringLiteral("cdrecord: %1\n").arg(error));
            return ExitFailed;
        }
        if (const int status = holdDrive(backend, command.device, hold, out, err);
            status != ExitOk)
            return status;
        result = backend.burn(command.device, plan, reporter);
    }
    reporter.written(result.bytesWritten);
    reporter.flush();

    switch (result.outcome) {
    case BurnOutcome::Failed:
        if (result.failure)
            write(out, failureLine(*result.failure));
        write(err, QStringLiteral("cdrecord: %1\n").arg(result.message));
        return ExitFailed;
    case BurnOutcome::Stopped:
        write(out, QStringLiteral("Burn stopped by the user after %1 bytes.\n")
                       .arg(result.bytesWritten));
        return ExitStopped;
    case BurnOutcome::Done:
        break;
    }

    reporter.fixating();
    write(out, fixatingTimeLine(reporter.fixatingMs()));
    if (!imageChecksum.isEmpty())
        write(out, contracts::readTextLine(contracts::ReadMarker::ImageChecksum, imageChecksum));
    write(out, burnFinishedLine());
    // A caller that stops the job now no longer reads the output; it says so with a stop line
    // (and waits for the tool's end), which ends the wait as well.
    const QDeadlineTimer deadline(kAcknowledgeTimeoutMs);
    BurnControl::Wait wait = BurnControl::Wait::TimedOut;
    while (!reporter.stopRequested() && !deadline.hasExpired()) {
        wait = control.waitForFinished(int(std::min<qint64>(100, deadline.remainingTime())));
        if (wait != BurnControl::Wait::TimedOut)
            break;
    }
    const QLatin1String acknowledgement(
        contracts::controlMarkerText(contracts::ControlMarker::HasFinished));
    if (wait == BurnControl::Wait::TimedOut && reporter.stopRequested())
        hooks.warn(QStringLiteral("stopped after the burn was done"));
    else if (wait == BurnControl::Wait::TimedOut)
        hooks.warn(QStringLiteral("no %1 within %2 s; the burn is done")
                       .arg(acknowledgement)
                       .arg(kAcknowledgeTimeoutMs / 1000));
    else if (wait == BurnControl::Wait::InputClosed)
        hooks.warn(QStringLiteral("standard input ended before %1 came; the burn is done")
                       .arg(acknowledgement));
    if (command.burn.ejectAfter && !backend.eject(command.device, &error))
        hooks.warn(error);
    return ExitOk;
}

} // namespace quib::cdrecord
