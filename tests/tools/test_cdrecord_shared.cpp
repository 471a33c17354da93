// Burns of a shared image by the real burning tool, with the command lines the library passes:
// the share created by the test as the library creates it, filled by a writer thread or by
// the sharvexpeer process as the image tool fills it.

#include "contracts/sharedimagename.h"
#include "contracts/burnlines.h"
#include "helpers/testsupport.h"
#include "sharvex/pattern.h"
#include "tools/cdrecordreaders.h"
#include "tools/toolprocess.h"
#include "vdrive/virtualdrives.h"

#include "sharvex/sharvexfile.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using quib::contracts::BurnMarker;
using quib::contracts::ControlMarker;
using quib::vdrive::VirtualDrive;
using quibtest::readFile;
using quibtest::ToolProcess;
using quibtest::writeFile;

namespace {

constexpr int kBlock = 65536;
constexpr qint64 kMiB = 1024 * 1024;
// Well below the tool's own 60 s wait for a size: a tool still running then missed the event.
constexpr int kPromptMs = 15000;

// What the writer thread does, the image tool's part.
struct WriterPlan {
    qint64 bytes = 0;             // the stream: the test pattern's first `bytes` bytes
    bool announce = true;         // SetShareSize(bytes) before the first byte
    int announceAfterMs = 0;      // and this much later than the tool's start
    qint64 bytesPerSecond = 0;    // 0: as fast as the reader takes it
    qint64 holdAfter = -1;        // stops writing there until release() (a stalled producer)
    qint64 closeAfter = -1;       // closes the share there: the image is truncated
    qint64 stopAfter = -1;        // stops the share there, as a failing producer does
    qint64 raiseSizeAfter = -1;   // announces and writes kExtraBytes more there
};

// More than the ring holds, so a writer of them waits for its reader.
constexpr qint64 kExtraBytes = 3 * kMiB;

// The producer's side of a shared image: the share created here, as the library does, and a
// writer thread with a share object of its own.
class Producer
{
public:
    Producer()
        : m_name(quib::contracts::sharedImageName(QRandomGenerator::global()->generate()))
        , m_creator(ISharvexFile::CreateInstance())
    {
        EXPECT_NE(m_creator->CreateShare(m_name.toLatin1().constData(), 0x100000), 0);
    }
    ~Producer()
    {
        release();
        if (m_writer)
            m_writer->join(2 * quibtest::kToolDeadlineMs, "the producer");
        ISharvexFile::Release(m_creator);
    }

    const QString& name() const { return m_name; }
    ISharvexFile* creator() { return m_creator; }

    void start(const WriterPlan& plan)
    {
        m_writer = std::make_unique<quibtest::BoundedThread>([this, plan] { write(plan); });
    }
    // Lets a held writer go on.
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    // The writer's last WriteShare result (negative: a sharvex error), once it ended.
    int result()
    {
        if (m_writer)
            m_writer->join(2 * quibtest::kToolDeadlineMs, "the producer");
        return m_result;
    }

private:
    void write(const WriterPlan& plan)
    {
        ISharvexFile* share = ISharvexFile::CreateInstance();
        if (!share->OpenShare(m_name.toLatin1().constData())) {
            m_result = SharvexNotReady;
            ISharvexFile::Release(share);
            return;
        }
        QElapsedTimer clock;
        clock.start();
        if (plan.announceAfterMs > 0)
            QThread::msleep(static_cast<unsigned long>(plan.announceAfterMs));
        if (plan.announce)
            share->SetShareSize(plan.bytes);
        std::vector<char> block(kBlock);
        qint64 total = plan.bytes;
        qint64 done = 0;
        while (done < total && m_result >= 0) {
            if (done == plan.holdAfter) {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return m_released; });
            }
            if (done == plan.closeAfter)
                break;
            if (done == plan.stopAfter) {
                share->StopShare();
                break;
            }
            if (done == plan.raiseSizeAfter) {
                total += kExtraBytes;
                share->SetShareSize(total);
            }
            qint64 count = std::min<qint64>(kBlock, total - done);
            for (qint64 mark : {plan.holdAfter, plan.closeAfter, plan.stopAfter,
                                plan.raiseSizeAfter}) {
                if (mark > done)
                    count = std::min(count, mark - done);
            }
            sharvextest::fillPattern(1, uint64_t(done), block.data(), size_t(count));
            m_result = share->WriteShare(block.data(), int(count), 1);
            if (m_result > 0)
                done += m_result;
            if (plan.bytesPerSecond > 0) {
                const qint64 dueMs = done * 1000 / plan.bytesPerSecond;
                if (dueMs > clock.elapsed())
                    QThread::msleep(static_cast<unsigned long>(dueMs - clock.elapsed()));
            }
        }
        ISharvexFile::Release(share);
    }

    QString m_name;
    ISharvexFile* m_creator;
    std::unique_ptr<quibtest::BoundedThread> m_writer;
    int m_result = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
};

bool isPattern(const QByteArray& data)
{
    if (data.isEmpty())
        return true;
    sharvextest::PatternChecker checker(1);
    return checker.matches(0, data.constData(), size_t(data.size()));
}

class CdrecordSharedBurn : public quibtest::TempDirTest
{
protected:
    QString ini() const { return path("virtualdrives.ini"); }
    QString content() const { return path("disc.bin"); }
    QString pseudo() const { return path("pseudo.bin"); }

    QProcessEnvironment environment(int shareWaitMs = 0) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", "C");
        env.insert("QUIB_VIRTUAL_DRIVES", ini());
        env.insert("QUIB_CDRECORD_STDIO", pseudo());
        env.remove("QUIB_CDRECORD_SHARE_WAIT_MS");
        if (shareWaitMs > 0)
            env.insert("QUIB_CDRECORD_SHARE_WAIT_MS", QString::number(shareWaitMs));
        return env;
    }
    // Drive V at 1,0,0 with the content disc.bin and `keys`; the pseudo-drive is at 10,0,0.
    void describe(const QByteArray& keys)
    {
        ASSERT_TRUE(writeFile(ini(), "[V]\naddress=1,0,0\ncontent=disc.bin\n" + keys));
    }
    VirtualDrive drive() const
    {
        const QVector<VirtualDrive> drives = quib::vdrive::loadDrives(ini());
        return drives.isEmpty() ? VirtualDrive() : drives.first();
    }
    // The library's command line of a shared-image burn.
    static QStringList sharedBurn(const QString& name, const QStringList& extra = {},
                                  const char* device = "dev=1,0,0")
    {
        return QStringList{"-v", device} + extra
               + QStringList{"driveropts=burnfree", "autoreload=0", name};
    }
    // Runs a burn to its end, answering "xxxBurnFinished" as the library does.
    quibtest::BurnRead burn(const QStringList& arguments, int* exitCode, int shareWaitMs = 0)
    {
        ToolProcess tool(arguments, environment(shareWaitMs));
        *exitCode = tool.finishBurn();
        m_errors = tool.errors();
        m_output = tool.output();
        return quibtest::readBurnOutput(m_output);
    }

    QByteArray m_errors;
    QString m_output;
};

TEST_F(CdrecordSharedBurn, TheDiscReceivesTheStreamWithTheLinesOfAFileBurn)
{
    struct Case {
        const char* name;
        const char* keys;  // null: the libburn pseudo-drive
        QStringList extra;
        WriterPlan writer;
    };
    WriterPlan fast;
    fast.bytes = 40 * kMiB + 1001;
    WriterPlan paced;  // the size comes after the tool started; the bytes slower than it takes
    paced.bytes = 20 * kMiB;
    paced.announceAfterMs = 300;
    paced.bytesPerSecond = 40 * kMiB;
    WriterPlan small;
    small.bytes = 20 * kMiB + 2048;
    const Case cases[] = {
        {"unpaced", "media=DVD+R\n", {}, fast},
        {"paced producer", "media=DVD-R\n", {"-dao"}, paced},
        // The drive slower than the producer, a new DVD+RW formatted first as the library asks.
        {"paced drive", "media=DVD+RW\nstate=unformatted\nrate=20000\n", {"-format", "-force"},
         small},
        {"libburn pseudo-drive", nullptr, {"-dao"}, small},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        describe(c.keys ? c.keys : "media=DVD-R\n");
        ASSERT_TRUE(writeFile(pseudo(), "an older, shorter burn"));
        Producer producer;
        producer.start(c.writer);
        int exitCode = -1;
        const quibtest::BurnRead read = burn(
            sharedBurn(producer.name(), c.extra, c.keys ? "dev=1,0,0" : "dev=10,0,0"), &exitCode);
        EXPECT_EQ(exitCode, 0) << m_errors.toStdString();
        EXPECT_GT(producer.result(), 0);
        EXPECT_EQ(read.errorCode, -1);
        EXPECT_EQ(read.tracks, QVector<qint64>({1}));
        ASSERT_FALSE(read.writtenSizes.isEmpty());
        EXPECT_TRUE(std::is_sorted(read.writtenSizes.cbegin(), read.writtenSizes.cend()));
        EXPECT_EQ(read.writtenSizes.last(), c.writer.bytes);
        EXPECT_EQ(read.order.first(), QStringLiteral("track"));
        EXPECT_EQ(read.order.mid(read.order.size() - 3),
                  QStringList({"fixating", "fixatingtime", "finished"}));

        const QByteArray disc = readFile(c.keys ? content() : pseudo());
        EXPECT_EQ(disc.size(), c.writer.bytes);
        EXPECT_TRUE(isPattern(disc));
        if (c.keys) {
            EXPECT_EQ(drive().state, QStringLiteral("complete"));
            EXPECT_EQ(drive().writtenSectors, (c.writer.bytes + 2047) / 2048);
        }
    }
}

TEST_F(CdrecordSharedBurn, UserStopEndsTheReadAndTheProducer)
{
    struct Case {
        const char* name;
        const char* keys;  // null: the libburn pseudo-drive
        QStringList extra;
        WriterPlan writer;
        qint64 writtenBeforeStop;  // the stop comes once the tool reported this much
        bool shareStoppedFirst;    // the library's order: the share is stopped, then the line
        const char* stateAfter;
    };
    WriterPlan noSize;  // a producer that never announces the size
    noSize.bytes = 4 * kMiB;
    noSize.announce = false;
    noSize.holdAfter = 0;
    WriterPlan stalled;  // a producer that stops writing: the tool waits in its read
    stalled.bytes = 8 * kMiB;
    stalled.holdAfter = 2 * kMiB;
    WriterPlan plenty;
    plenty.bytes = 50 * kMiB;
    const Case cases[] = {
        {"waiting for the size", "media=DVD-R\n", {}, noSize, -1, false, "blank"},
        {"in a read that waits", "media=DVD-R\n", {}, stalled, 2 * kMiB, false, "appendable"},
        {"while a paced drive writes", "media=DVD-R\nrate=2000\n", {}, plenty, kMiB, false,
         "appendable"},
        {"share stopped first", "media=DVD-R\n", {}, stalled, 2 * kMiB, true, "appendable"},
        {"libburn: in a read that waits", nullptr, {}, stalled, 1, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        describe(c.keys ? c.keys : "media=DVD-R\n");
        QFile::remove(content());
        const QByteArray before = readFile(ini());
        Producer producer;
        producer.start(c.writer);
        ToolProcess tool(sharedBurn(producer.name(), c.extra, c.keys ? "dev=1,0,0" : "dev=10,0,0"),
                         environment());
        if (c.writtenBeforeStop >= 0) {
            ASSERT_TRUE(tool.waitForLine([&](const QString& line) {
                return quibtest::writtenSize(line) >= c.writtenBeforeStop;
            })) << tool.output().toStdString();
        }
        if (c.shareStoppedFirst)
            producer.creator()->StopShare();
        tool.send(quib::contracts::controlLine(ControlMarker::UserStop));
        ASSERT_TRUE(tool.waitForExit(kPromptMs));
        EXPECT_TRUE(tool.exitedWith(3)) << tool.errors().toStdString();
        const quibtest::BurnRead read = quibtest::readBurnOutput(tool.output());
        EXPECT_FALSE(read.finished);
        EXPECT_FALSE(read.fixating);
        EXPECT_EQ(read.errorCode, -1);
        EXPECT_TRUE(tool.output().contains("Burn stopped by the user")) << tool.output().toStdString();

        // The share is stopped, so the producer ends as well.
        producer.release();
        EXPECT_EQ(producer.result(), SharvexStopped);
        if (!c.stateAfter)
            continue;
        EXPECT_EQ(drive().state, QLatin1String(c.stateAfter));
        const QByteArray written = readFile(content());
        EXPECT_TRUE(isPattern(written));
        EXPECT_LT(written.size(), c.writer.bytes);
        if (c.stateAfter == QLatin1String("blank")) {
            EXPECT_EQ(readFile(ini()), before);
            EXPECT_FALSE(QFileInfo::exists(content()));
        }
    }
}

TEST_F(CdrecordSharedBurn, FailuresGiveTheirMarkersAndEndTheProducer)
{
    struct Case {
        const char* name;
        const char* keys;  // null: the libburn pseudo-drive
        WriterPlan writer;
        int shareWaitMs;     // 0: the tool's default
        int errorCode;       // as the library reads the output
        qint64 discBytes;    // what the disc holds afterwards; -1: untouched
        bool exact;          // exactly that much, else at most (a stop drops what is unread)
        bool producerStopped;  // a producer still writing was stopped by the tool
        const char* message;
    };
    WriterPlan noSize;
    noSize.bytes = kMiB;
    noSize.announce = false;
    noSize.holdAfter = 0;
    WriterPlan tooLarge;
    tooLarge.bytes = 3 * kMiB;
    WriterPlan truncated;
    truncated.bytes = 6 * kMiB;
    truncated.closeAfter = 3 * kMiB;
    WriterPlan stopped = truncated;
    stopped.closeAfter = -1;
    stopped.stopAfter = 3 * kMiB;
    WriterPlan longer;
    longer.bytes = 4 * kMiB;
    longer.raiseSizeAfter = 2 * kMiB;
    WriterPlan stoppedEarly = noSize;
    stoppedEarly.holdAfter = -1;
    stoppedEarly.stopAfter = 0;
    const Case cases[] = {
        {"no size in time", "media=DVD-R\n", noSize, 300, 3, -1, true, true,
         "announced no size within 300 ms"},
        {"stopped before the size", "media=DVD-R\n", stoppedEarly, 0, 3, -1, true, false,
         "was stopped before its size was announced"},
        {"larger than the disc", "media=DVD-R\ncapacity=1000\n", tooLarge, 0, 3, -1, true, true,
         "needs 1536 sectors"},
        {"truncated", "media=DVD-R\n", truncated, 0, 4, 3 * kMiB, true, false,
         "closed the shared image"},
        {"stopped by the producer", "media=DVD-R\n", stopped, 0, 4, 3 * kMiB, false, false,
         "was stopped after "},
        {"longer than announced", "media=DVD-R\n", longer, 0, 4, 4 * kMiB, true, true,
         "holds more than the announced size"},
        {"libburn: longer than announced", nullptr, longer, 0, 4, -1, true, true,
         "holds more than the announced size"},
        {"libburn: truncated", nullptr, truncated, 0, 4, -1, true, false,
         "closed the shared image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        describe(c.keys ? c.keys : "media=DVD-R\n");
        QFile::remove(content());
        const QByteArray before = readFile(ini());
        Producer producer;
        producer.start(c.writer);
        // The burn's deadline is shorter than the tool's own wait for a size: a failure that
        // is not noticed fails the run.
        int exitCode = 0;
        const quibtest::BurnRead read =
            burn(sharedBurn(producer.name(), {}, c.keys ? "dev=1,0,0" : "dev=10,0,0"), &exitCode,
                 c.shareWaitMs);
        EXPECT_EQ(exitCode, 1);
        EXPECT_EQ(read.errorCode, c.errorCode) << m_output.toStdString();
        EXPECT_FALSE(read.finished);
        EXPECT_TRUE(m_errors.contains(c.message)) << m_errors.toStdString();
        producer.release();
        EXPECT_EQ(producer.result() == SharvexStopped, c.producerStopped);
        if (!c.keys)
            continue;
        if (c.discBytes < 0) {
            EXPECT_EQ(readFile(ini()), before);
            EXPECT_FALSE(QFileInfo::exists(content()));
            continue;
        }
        const QByteArray written = readFile(content());
        if (c.exact) {
            EXPECT_EQ(written.size(), c.discBytes);
        }
        EXPECT_LE(written.size(), c.discBytes);
        EXPECT_TRUE(isPattern(written));
        EXPECT_EQ(drive().state, QStringLiteral("appendable"));
        EXPECT_EQ(read.writtenSizes.value(read.writtenSizes.size() - 1), written.size());
    }
}

// The library's side dies while the tool waits for the size: nobody can announce it any more.
TEST_F(CdrecordSharedBurn, ACreatorThatDiesBeforeTheSizeEndsTheWait)
{
    describe("media=DVD-R\n");
    const QString name = quib::contracts::sharedImageName(QRandomGenerator::global()->generate());
    QProcess holder;
    holder.start(quibtest::binDir() + QStringLiteral("/sharvexpeer"),
                 {"hold", name, "--create", "1048576"});
    ASSERT_TRUE(holder.waitForStarted(quibtest::kToolDeadlineMs));
    ASSERT_TRUE(holder.waitForReadyRead(quibtest::kToolDeadlineMs));
    ASSERT_TRUE(holder.readAllStandardOutput().contains("ready"));
    ToolProcess tool(sharedBurn(name), environment());
    ASSERT_TRUE(tool.waitForErrorText("waiting up to 60000 ms for the size"));
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(quibtest::kToolDeadlineMs));

    ASSERT_TRUE(tool.waitForExit(kPromptMs));
    EXPECT_TRUE(tool.exitedWith(1));
    EXPECT_EQ(quibtest::readBurnOutput(tool.output()).errorCode, 3);
    EXPECT_TRUE(tool.errors().contains("went away before its size was announced"))
        << tool.errors().toStdString();
    EXPECT_FALSE(QFileInfo::exists(content()));
}

TEST_F(CdrecordSharedBurn, AProducerKilledMidStreamIsAWriteError)
{
    for (const char* device : {"dev=1,0,0", "dev=10,0,0"}) {
        SCOPED_TRACE(device);
        describe("media=DVD-R\n");
        QFile::remove(content());
        Producer producer;
        QProcess peer;
        peer.start(quibtest::binDir() + QStringLiteral("/sharvexpeer"),
                   {"write", producer.name(), QString::number(8 * kMiB), "--stall-after",
                    QString::number(3 * kMiB)});
        ASSERT_TRUE(peer.waitForStarted(quibtest::kToolDeadlineMs));
        ToolProcess tool(sharedBurn(producer.name(), {}, device), environment());
        ASSERT_TRUE(tool.waitForLine(quib::contracts::openTrackLine(1).chopped(1)));
        QByteArray said;
        while (!said.contains("stalled") && peer.waitForReadyRead(quibtest::kToolDeadlineMs))
            said += peer.readAllStandardOutput();
        ASSERT_TRUE(said.contains("stalled"));
        peer.kill();
        ASSERT_TRUE(peer.waitForFinished(quibtest::kToolDeadlineMs));

        ASSERT_TRUE(tool.waitForExit(kPromptMs));
        EXPECT_TRUE(tool.exitedWith(1));
        const quibtest::BurnRead read = quibtest::readBurnOutput(tool.output());
        EXPECT_EQ(read.errorCode, 4) << tool.output().toStdString();
        EXPECT_FALSE(read.finished);
        EXPECT_TRUE(tool.errors().contains("went away")) << tool.errors().toStdString();
        if (QLatin1String(device) == QLatin1String("dev=1,0,0")) {
            const QByteArray written = readFile(content());
            EXPECT_EQ(written.size(), 3 * kMiB);
            EXPECT_TRUE(isPattern(written));
            EXPECT_EQ(drive().state, QStringLiteral("appendable"));
        }
    }
}

} // namespace
