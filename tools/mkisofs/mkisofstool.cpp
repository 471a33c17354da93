#include "tools/mkisofs/mkisofstool.h"

#include "contracts/imagelines.h"
#include "tools/mkisofs/imagewriter.h"
#include "tools/mkisofs/layout.h"
#include "tools/mkisofs/options.h"
#include "tools/mkisofs/output.h"
#include "tools/mkisofs/project.h"
#include "tools/mkisofs/sourcetree.h"

#include <QtCore/QString>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quib::mkisofs {

namespace {

constexpr size_t kOutputBuffer = 1u << 20;

void writeAll(int fd, const QByteArray& text)
{
    const char* p = text.constData();
    size_t left = size_t(text.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= size_t(n);
    }
}

void errorLine(const QByteArray& line)
{
    writeAll(2, line + '\n');
}

void errorLine(const QString& text)
{
    errorLine("mkisofs: " + text.toLocal8Bit());
}

// Reads a whole small file; false with errno set.
bool readWholeFile(const QByteArray& path, QByteArray* content)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return false;
        }
        if (n == 0)
            break;
        content->append(buffer, int(n));
    }
    ::close(fd);
    return true;
}

QByteArray folderOf(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArray();
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

// Progress lines as mkisofs prints them, one per percent.
class ProgressLines
{
public:
    explicit ProgressLines(uint64_t total)
        : m_total(total)
        , m_start(std::chrono::steady_clock::now())
    {
    }

    void update(uint64_t done)
    {
        if (m_total == 0 || done >= m_total)
            return;
        const int percent = int(done * 100 / m_total);
        if (percent <= m_lastPercent)
            return;
        m_lastPercent = percent;
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        const time_t finish = std::time(nullptr)
                              + time_t(elapsed * double(m_total - done) / double(std::max<uint64_t>(done, 1)));
        char when[64];
        std::tm parts{};
        localtime_r(&finish, &parts);
        std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &parts);
        writeAll(2, contracts::imageProgressLine(double(done) * 100.0 / double(m_total), when));
    }

private:
    uint64_t m_total;
    std::chrono::steady_clock::time_point m_start;
    int m_lastPercent = 0;
};

// The image's creation time: SOURCE_DATE_EPOCH when set (reproducible images), else now.
int64_t creationTime()
{
    bool ok = false;
    const qint64 fixed = qEnvironmentVariable("SOURCE_DATE_EPOCH").toLongLong(&ok);
    return ok && fixed >= 0 ? fixed : int64_t(std::time(nullptr));
}

bool readGrafts(const Options& options, GraftList* grafts)
{
    const QByteArray& file = options.projectFile.isEmpty() ? options.pathListFile : options.projectFile;
    QByteArray content;
    if (!readWholeFile(file, &content)) {
        SourceProblem problem;
        problem.kind = SourceProblem::CannotOpen;
        problem.path = file;
        problem.detail = QString::fromLocal8Bit(std::strerror(errno));
        errorLine(problemLine(problem));
        return false;
    }
    *grafts = options.projectFile.isEmpty() ? parsePathList(content)
                                            : parseProjectFile(content, folderOf(file));
    if (!grafts->error.isEmpty()) {
        errorLine(QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(file), grafts->error));
        return false;
    }
    return true;
}

} // namespace

int runMkisofs(const std::vector<QByteArray>& arguments)
{
    const ParsedOptions parsed = parseCommandLine(arguments);
    if (!parsed.error.isEmpty()) {
        errorLine(parsed.error);
        writeAll(2, usageText());
        return ExitUsage;
    }
    const Options& options = parsed.options;

    // The output first: a missing shared image or an unwritable file fails before any work.
    std::unique_ptr<FileSink> fileSink;
    std::unique_ptr<ShareSink> shareSink;
    Sink* sink;
    if (!options.outputFile.isEmpty()) {
        fileSink.reset(new FileSink);
        if (!fileSink->open(options.outputFile)) {
            errorLine(fileSink->errorText());
            return ExitOutput;
        }
        sink = fileSink.get();
    } else {
        shareSink.reset(new ShareSink);
        if (!shareSink->open(options.shareName)) {
            errorLine(shareSink->errorText());
            return ExitOutput;
        }
        sink = shareSink.get();
    }
    // A partial image file is removed, so that it cannot pass for an image.
    auto failed = [&](int code) {
        if (fileSink) {
            fileSink.reset();
            ::unlink(options.outputFile.constData());
        }
        return code;
    };

    GraftList grafts;
    if (!readGrafts(options, &grafts))
        return failed(ExitSource);

    const int64_t now = creationTime();
    SourceTree tree(now);
    Scanner scanner(tree);
    scanner.setFollowLinks(options.followLinks);
    if (fileSink) {
        struct stat st;
        if (::fstat(fileSink->descriptor(), &st) == 0)
            scanner.exclude(st.st_dev, st.st_ino);
    }
    for (const GraftPoint& graft : grafts.grafts) {
        if (!scanner.addGraft(graft)) {
            errorLine(problemLine(scanner.problem()));
            return failed(ExitSource);
        }
    }

    for (const QString& warning : scanner.warnings())
        errorLine(QStringLiteral("warning: %1").arg(warning));

    ImageSettings settings;
    settings.isoLevel = options.isoLevel;
    settings.udf = options.udf;
    settings.volumeLabel = options.volumeLabel;
    settings.now = now;
    ImageLayout layout(tree, settings);
    if (!layout.build()) {
        if (layout.errorPath().isEmpty())
            errorLine(layout.error());
        else
            errorLine("mkisofs: '" + layout.errorPath() + "': " + layout.error().toLocal8Bit());
        return failed(ExitSource);
    }
    for (const QString& warning : layout.warnings())
        errorLine(QStringLiteral("warning: %1").arg(warning));

    // The size reaches the shared image before the caller learns it from standard output, so
    // a reader that attaches on that line finds it announced.
    if (shareSink)
        shareSink->announceSize(layout.imageBytes());
    writeAll(1, contracts::imageSizeLine(layout.imageBytes()));

    ProgressLines progress(layout.imageBytes());
    BlockOutput output(*sink, kOutputBuffer, [&progress](uint64_t done) { progress.update(done); });
    ImageWriter writer(layout, output);
    if (!writer.write()) {
        switch (writer.failure()) {
        case ImageWriter::Failure::Source:
            errorLine(problemLine(writer.problem()));
            return failed(ExitSource);
        case ImageWriter::Failure::Internal:
            errorLine(QStringLiteral("internal error: %1").arg(writer.internalError()));
            return failed(ExitInternal);
        case ImageWriter::Failure::Output:
        case ImageWriter::Failure::None:
            break;
        }
        errorLine(sink->errorText());
        return failed(ExitOutput);
    }
    if (!sink->finish()) {
        errorLine(sink->errorText());
        return failed(ExitOutput);
    }
    return ExitOk;
}

} // namespace quib::mkisofs
