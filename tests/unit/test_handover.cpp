// The producer/consumer hand-over of a run and the pacing of the file writer's progress.

#include "job/imagehandover.h"
#include "job/isofilewriter.h"
#include "job/jobprogress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

namespace {

// Each way of ending the producer's wait ends it, and ReleaseAll (which sets writeStarted
// after its locked part) neither blocks itself nor leaves the producer waiting.
TEST(ImageHandOver, ProducerWaitEndsWhenTheConsumerWritesIsReleasedOrStops)
{
    enum class End { WriteStarted, StopProducer, ReleaseAll, NotRunning };
    const struct {
        const char* what;
        End end;
    } cases[] = {
        {"the consumer's tool writes", End::WriteStarted},
        {"the consumer gives the producer up", End::StopProducer},
        {"both sides are released", End::ReleaseAll},
        {"the job stops", End::NotRunning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImageHandOver handOver;
        handOver.Reset();
        std::atomic<int> running{1};
        std::promise<void> started;
        std::future<void> ended = std::async(std::launch::async, [&] {
            started.set_value();
            handOver.WaitWriteStarted(running);
        });
        ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout)
            << "nothing set yet: the producer keeps waiting";
        bool lockedPartRan = false;
        switch (c.end) {
        case End::WriteStarted:
            handOver.writeStarted = 1;
            break;
        case End::StopProducer:
            handOver.stopProducer = 1;
            handOver.writeStarted = 1;
            break;
        case End::ReleaseAll:
            handOver.ReleaseAll([&] { lockedPartRan = true; });
            EXPECT_TRUE(lockedPartRan);
            EXPECT_EQ(handOver.waitProducer, 0);
            break;
        case End::NotRunning:
            running = 0;
            break;
        }
        ASSERT_EQ(ended.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    }
}

// A 3 GB image written in 64 KiB blocks: every percent is posted and the last byte, but not
// every block; without a new percent a post comes only after 1 MiB and 50 ms.
TEST(ProgressPacing, EveryPercentAndTheEndButNotEveryBlock)
{
    const qint64 total = 3LL * 1000 * 1000 * 1000 + 12345;
    const qint64 block = 65536;
    ProgressPacing pacing(total);
    std::set<int> percents;
    int posts = 0;
    qint64 lastPosted = 0;
    qint64 ms = 0;
    for (qint64 written = block;; written += block) {
        written = qMin(written, total);
        ms += 1;  // a block per millisecond: 50 ms hold 50 blocks, over 1 MiB
        if (pacing.Due(written, ms)) {
            ++posts;
            percents.insert(ProgressPercent(written, total));
            lastPosted = written;
        }
        if (written == total)
            break;
    }
    EXPECT_EQ(lastPosted, total) << "the final size is posted";
    for (int percent = 1; percent <= 100; ++percent)
        EXPECT_EQ(percents.count(percent), 1u) << "percent " << percent << " is posted";
    const qint64 blocks = (total + block - 1) / block;
    EXPECT_LT(posts, blocks / 40) << "posted " << posts << " times for " << blocks << " blocks";
    EXPECT_GT(posts, 500) << "about one post per 50 ms besides the percents";

    // Within one percent: neither 1 MiB alone nor 50 ms alone make a post.
    ProgressPacing slow(total);
    EXPECT_FALSE(slow.Due(2 * ProgressPacing::kMinBytes, 1)) << "1 MiB, but no time passed";
    EXPECT_FALSE(ProgressPacing(total).Due(1000, 10 * ProgressPacing::kMinMs))
        << "time passed, but under 1 MiB";
    EXPECT_TRUE(slow.Due(2 * ProgressPacing::kMinBytes, ProgressPacing::kMinMs + 1));
}

// A small image changes its percent at nearly every block: each of those is posted.
TEST(ProgressPacing, SmallImagePostsEachNewPercent)
{
    const qint64 total = 300 * 1024;
    ProgressPacing pacing(total);
    int posts = 0;
    for (qint64 written = 2048; written <= total; written += 2048)
        posts += pacing.Due(written, 0) ? 1 : 0;
    EXPECT_EQ(posts, 100);
}

} // namespace
