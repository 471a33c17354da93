#include "job/discverify.h"

#include "core/trace.h"
#include "job/jobreporter.h"
#include "job/jobrun.h"

#include <quibburnercdr/iburnerjob.h>

int VerifyDisc(JobRun& run, JobReporter& reporter, const DiscReadRequest& drive,
               const VerifyTarget& target, const std::atomic<int>& destroying,
               const std::function<void(const QByteArray& bytes, bool atEnd)>& errorText)
{
    DiscReadRequest request = drive;
    request.output.clear();
    if (!target.imageFile.isEmpty()) {
        request.compare = target.imageFile;
    } else if (!target.checksum.isEmpty() && target.size > 0) {
        request.limit = target.size;
        request.checksum = true;
    } else {
        // The burning tool did not say what it wrote: nothing to compare with.
        QUIB_TRACE_IN("VerifyDisc", "%s", "no checksum of the streamed image");
        run.errorCode = JOB_ERROR_TOOL_EXIT;
        return 0;
    }
    reporter.Post(JOB_NOTIFY_VERIFY_START, 0);
    DiscReadTool tool(run.running, destroying);
    qint64 total = target.size;
    int shown = -1;
    tool.onSize = [&total](qint64 size) { total = size; };
    tool.onProgress = [&](qint64 bytes) {
        const int percent = total > 0 ? static_cast<int>(qMin<qint64>(100, bytes * 100 / total)) : 0;
        if (percent != shown) {
            shown = percent;
            reporter.Post(JOB_NOTIFY_VERIFY_PERCENT, percent);
        }
    };
    tool.onErrorText = errorText;
    const DiscReadOutcome outcome = tool.run(request);
    switch (outcome.kind) {
    case DiscReadOutcome::Stopped:
        return 0;
    case DiscReadOutcome::Finished:
        if (request.checksum && outcome.checksum.compare(target.checksum, Qt::CaseInsensitive) != 0) {
            LogFormat("verify: the disc's checksum %s differs from the image's %s",
                      outcome.checksum.toLatin1().constData(),
                      target.checksum.toLatin1().constData());
            reporter.Post(JOB_NOTIFY_VERIFY_RESULT, -2);
            run.errorCode = JOB_ERROR_VERIFY;
            return 0;
        }
        reporter.Post(JOB_NOTIFY_VERIFY_RESULT, -1);
        return 1;
    case DiscReadOutcome::Differs:
        LogFormat("verify: sector %lld differs", static_cast<long long>(outcome.sector));
        reporter.Post(JOB_NOTIFY_VERIFY_RESULT,
                      static_cast<int>(qMin<qint64>(outcome.sector, 0x7fffffff)));
        run.errorCode = JOB_ERROR_VERIFY;
        return 0;
    default:
        run.errorCode = DiscReadErrorCode(outcome);
        return 0;
    }
}
