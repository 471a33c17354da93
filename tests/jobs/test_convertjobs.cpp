// Disc images of other formats in jobs: conversion to an ISO file and the burn of an image
// streamed through a shared image. Each test runs in its own application folder (see
// jobharness.h); the images wrap an xorriso-built ISO with the writers of the image-format
// tests, so every conversion must give back that ISO byte for byte.

#include "helpers/testsupport.h"
#include "jobs/jobharness.h"
#include "morvane/imagewriters.h"
#include "morvane/morvanetestsupport.h"

#include <quibburnercdr/iburnerjob.h>
#include <quibburnercdr/idevicemanager.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStorageInfo>

#include <csignal>
#include <functional>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace imagewriters;
using namespace jobtest;
using morvanetest::fixtureIso;

namespace {

const int kEndTimeoutMs = 60000;

#define RUN_AS_CHILD()                                                                      \
    do {                                                                                    \
        if (fixtureIso().isEmpty())                                                         \
            GTEST_SKIP() << "xorriso is missing or failed";                                 \
        if (RunAsChild(Tool::Real))                                                         \
            return;                                                                         \
    } while (0)

QString put(const QString& name, const QByteArray& data)
{
    const QString path = WorkFile(name);
    EXPECT_TRUE(quibtest::writeFile(path, data)) << qPrintable(path);
    return path;
}

struct Format {
    const char* name;
    // Writes the image (and its sheets) into the work folder and returns the path to convert.
    std::function<QString(const QByteArray& iso)> make;
};

// The DMG disk is the ISO itself: its zero system area as a zero-fill chunk, then raw, zlib,
// bzip2 and ADC chunks.
QByteArray dmgOf(const QByteArray& iso)
{
    const int sectors = iso.size() / 512;
    const int part = (sectors - 64) / 4;
    return dmgImage(dmgLayout(iso, {{DmgZero, 64}, {DmgRaw, part}, {DmgZlib, part}, {DmgBzip2, part},
                                    {DmgAdc, sectors - 64 - 3 * part}}));
}

const QVector<Format>& formats()
{
    static const QVector<Format> list = {
        {"plain ISO", [](const QByteArray& iso) { return put("copy.iso", iso); }},
        {"BIN 2048", [](const QByteArray& iso) { return put("cooked.bin", iso); }},
        {"BIN 2352 Mode 1", [](const QByteArray& iso) { return put("m1.bin", storedSectors(iso, 2352, 1)); }},
        {"BIN 2352 Mode 2 Form 1", [](const QByteArray& iso) { return put("m2.bin", storedSectors(iso, 2352, 2)); }},
        {"BIN 2448 with subchannel", [](const QByteArray& iso) { return put("sub.bin", storedSectors(iso, 2448, 1)); }},
        {"IMG + CUE after an audio track",
         [](const QByteArray& iso) {
             put("mixed.cue", "FILE \"mixed.img\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                              "  TRACK 02 MODE1/2352\n    INDEX 01 00:04:00\n");
             return put("mixed.img", audioSectors(300) + storedSectors(iso, 2352, 1, 300));
         }},
        {"MDF + MDS 2352",
         [](const QByteArray& iso) {
             put("alc.mds", mdsDescriptor({{0xAA, 2352, false, 0, iso.size() / 2048}}, false));
             return put("alc.mdf", storedSectors(iso, 2352, 1));
         }},
        {"MDF alone 2448", [](const QByteArray& iso) { return put("lone.mdf", storedSectors(iso, 2448, 1)); }},
        {"NRG v1 DAO 2048", [](const QByteArray& iso) { return put("v1.nrg", nrgImage({{iso, 2048, 0x00, 150}}, 1, true)); }},
        {"NRG v2 DAO 2352 after audio",
         [](const QByteArray& iso) {
             return put("v2.nrg", nrgImage({{audioSectors(75), 2352, 0x07, 0},
                                             {storedSectors(iso, 2352, 1, 225), 2352, 0x05, 150}},
                                            2, true));
         }},
        {"NRG v2 TAO 2048", [](const QByteArray& iso) { return put("tao.nrg", nrgImage({{iso, 2048, 0x00, 0}}, 2, false)); }},
        {"CDI v3.5 Mode 2 2336",
         [](const QByteArray& iso) { return put("v35.cdi", cdiImage({{storedSectors(iso, 2336, 2), 1, 2, 150}}, 35)); }},
        {"CDI v2 Mode 1 2048", [](const QByteArray& iso) { return put("v2.cdi", cdiImage({{iso, 0, 1, 150}}, 2)); }},
        {"DMG zero, raw, zlib, bzip2 and ADC chunks", [](const QByteArray& iso) { return put("disk.dmg", dmgOf(iso)); }},
    };
    return list;
}

// The real burning tool reads shared images once the build gives it that input.
bool RealToolReadsShares()
{
    QProcess tool;
    tool.start(QCoreApplication::applicationDirPath() + QStringLiteral("/cdrecord"),
               {QStringLiteral("-v"), QStringLiteral("dev=1,0,0"), QStringLiteral("burn1.txt.xxx_mem")});
    tool.closeWriteChannel();
    if (!tool.waitForFinished(20000)) {
        tool.kill();
        tool.waitForFinished(5000);
        return false;
    }
    const QByteArray output = tool.readAllStandardOutput() + tool.readAllStandardError();
    return !output.contains("shared images are not supported");
}

// `iso` as a DMG disk of `sectors` 512-byte sectors: its chunks, then one chunk of unstored
// (ignored) sectors up to the end.
DmgLayout zeroPadded(const QByteArray& iso, qint64 sectors)
{
    DmgLayout layout = dmgLayout(iso, {{DmgRaw, int(iso.size() / 1024)}, {DmgZlib, int(iso.size() / 1024)}});
    const quint64 end = layout.diskSectors;
    layout.chunks.append({DmgIgnore, end, quint64(sectors) - end, 0, 0});
    layout.diskSectors = quint64(sectors);
    return layout;
}

// Files this process and its tools write stop growing at `bytes` (writes past it fail with
// EFBIG instead of raising SIGXFSZ): a test that converts a huge image can never fill the disk.
bool LimitFileSize(qint64 bytes)
{
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {rlim_t(bytes), rlim_t(bytes)};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

QString driveIni()
{
    return QStringLiteral("[V]\nvendor=QUIB\nproduct=TEST WRITER\naddress=1,0,0\n"
                          "writes=CD-R,CD-RW,DVD-R,DVD+R,DVD+RW\nspeeds=2770,5540,11080\n"
                          "media=DVD+R\nstate=blank\ncontent=disc.bin\n");
}

} // namespace

TEST(ConvertJob, EveryFormatBecomesTheIso)
{
    RUN_AS_CHILD();
    const QByteArray& iso = fixtureIso();
    // The last read of every conversion is short.
    ASSERT_NE(iso.size() % 65536, 0);
    for (const Format& format : formats()) {
        SCOPED_TRACE(format.name);
        const QString image = format.make(iso);
        const QString output = WorkFile(QStringLiteral("out/%1.iso").arg(QFileInfo(image).fileName()));
        Session s(false);
        ASSERT_EQ(s.job->StartConvertISOFile(output, image, 7, 0), 1);
        ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
        EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FINISHED) << s.recorder.endValue;
        EXPECT_EQ(quibtest::readFile(output), iso);
        EXPECT_EQ(s.job->GetISOSize(), iso.size());
        const Recorder& r = s.recorder;
        ASSERT_FALSE(r.Values(JOB_NOTIFY_PERCENT).isEmpty());
        EXPECT_EQ(r.Values(JOB_NOTIFY_PERCENT).first(), 0);
        EXPECT_EQ(r.Values(JOB_NOTIFY_PERCENT).last(), 100);
        EXPECT_EQ(r.Values(JOB_NOTIFY_WRITTEN_KB).last(), iso.size() / 1024);
        EXPECT_EQ(r.Count(JOB_NOTIFY_FAILED), 0);
        for (const Note& note : r.notes)
            EXPECT_TRUE(note.post) << note.code;
        for (int command : r.commands)
            EXPECT_EQ(command, 7);
        // The end notification is posted just before the running flag is cleared.
        EXPECT_TRUE(Recorder::WaitUntil([&] { return !s.job->IsRunning(); }, kEndTimeoutMs));
    }
}

TEST(ConvertJob, BadImagesAndOutputsAreRefused)
{
    RUN_AS_CHILD();
    const QByteArray& iso = fixtureIso();
    const QString good = put(QStringLiteral("good.nrg"), nrgImage({{iso, 2048, 0x00, 0}}, 2, false));
    put(QStringLiteral("plainfile"), "x");
    DmgOptions hugeTrailer;
    hugeTrailer.kolySectorCount = qint64(1) << 32;
    QDir().mkpath(WorkFile(QStringLiteral("adir.iso")));
    const auto fifo = [](const QString& name) {
        const QString at = WorkFile(name);
        EXPECT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0600), 0);
        return at;
    };
    const QString zero = WorkFile(QStringLiteral("zero.bin"));
    EXPECT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    struct Case {
        const char* name;
        QString output;
        QString image;
    };
    const Case cases[] = {
        {"missing image", WorkFile(QStringLiteral("o1.iso")), WorkFile(QStringLiteral("missing.nrg"))},
        {"unknown extension", WorkFile(QStringLiteral("o2.iso")), put(QStringLiteral("sheet.cue"), "FILE x BINARY\n")},
        {"truncated NRG footer", WorkFile(QStringLiteral("o3.iso")),
         put(QStringLiteral("cut.nrg"), nrgImage({{iso, 2048, 0x00, 0}}, 2, true).chopped(8))},
        {"audio-only BIN", WorkFile(QStringLiteral("o4.iso")), put(QStringLiteral("audio.bin"), audioSectors(600))},
        {"data track without ISO 9660", WorkFile(QStringLiteral("o5.iso")),
         put(QStringLiteral("foreign.bin"), storedSectors(MakeBytes(40 * 2048, 5), 2352, 1))},
        {"empty image", WorkFile(QStringLiteral("o6.iso")), put(QStringLiteral("empty.mdf"), QByteArray())},
        {"DMG declaring 2^32 sectors over a small chunk table", WorkFile(QStringLiteral("o7.iso")),
         put(QStringLiteral("declared.dmg"), dmgImage(dmgLayout(iso, {{DmgRaw, 64}, {DmgZlib, 64}}), hugeTrailer))},
        {"output below a plain file", WorkFile(QStringLiteral("plainfile/out.iso")), good},
        {"output is a folder", WorkFile(QStringLiteral("adir.iso")), good},
        // Nothing that could hold up the caller in open() is opened.
        {"image is a named pipe", WorkFile(QStringLiteral("o7.iso")), fifo(QStringLiteral("pipe.iso"))},
        {"converted image is a named pipe", WorkFile(QStringLiteral("o8.iso")), fifo(QStringLiteral("pipe.nrg"))},
        {"image is a device", WorkFile(QStringLiteral("o9.iso")), zero},
        {"image is a folder", WorkFile(QStringLiteral("o10.iso")), WorkFile(QStringLiteral("adir.iso"))},
        {"output is a named pipe", fifo(QStringLiteral("out pipe.iso")), good},
        {"output is a device", QStringLiteral("/dev/full"), good},
        // The output and the folders made for it go again when the start fails.
        {"missing image, output in new folders", WorkFile(QStringLiteral("new/dir/out.iso")),
         WorkFile(QStringLiteral("missing.nrg"))},
        {"missing image, output exists", put(QStringLiteral("old.iso"), "old content"),
         WorkFile(QStringLiteral("missing.nrg"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QFileInfo before(c.output);
        const QByteArray content = before.isFile() ? quibtest::readFile(c.output) : QByteArray();
        Session s(false);
        EXPECT_EQ(s.job->StartConvertISOFile(c.output, c.image, 3, 0), 0);
        EXPECT_FALSE(s.job->IsRunning());
        // Refused by the start operation: no notification, no error code.
        EXPECT_TRUE(s.recorder.notes.isEmpty());
        EXPECT_EQ(s.job->GetErrorCode(), JOB_ERROR_NONE);
        // What was there stays as it was; what was not is not made.
        const QFileInfo after(c.output);
        EXPECT_EQ(after.exists(), before.exists());
        EXPECT_EQ(after.isFile(), before.isFile());
        if (before.isFile()) {
            EXPECT_EQ(quibtest::readFile(c.output), content);
        }
    }
    EXPECT_EQ(quibtest::readFile(WorkFile(QStringLiteral("plainfile"))), QByteArray("x"));
    EXPECT_FALSE(QFileInfo::exists(WorkFile(QStringLiteral("new"))));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(WorkFile(QStringLiteral("out pipe.iso"))).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(ConvertJob, FailuresWhileConvertingAreReported)
{
    RUN_AS_CHILD();
    const QByteArray& iso = fixtureIso();
    const int sectors = iso.size() / 512;
    const int part = (sectors - 64) / 2;
    // A zlib chunk declared one sector shorter than it inflates to: its tables agree and the
    // disk still holds the whole ISO volume, so it opens (chunk data is not decoded then) and
    // fails when that chunk is read.
    DmgLayout damaged = dmgLayout(iso + QByteArray(64 * 512, '\0'),
                                  {{DmgZero, 64}, {DmgRaw, part}, {DmgZlib, sectors - 64 - part}, {DmgIgnore, 64}});
    damaged.chunks[2].sectors -= 1;
    const QString badDmg = put(QStringLiteral("past.dmg"), dmgImage(damaged));
    const QString image = put(QStringLiteral("same.bin"), storedSectors(iso, 2352, 1));
    const QString link = WorkFile(QStringLiteral("link.iso"));
    ASSERT_TRUE(QFile::link(image, link));
    const QString hardLink = WorkFile(QStringLiteral("hard.iso"));
    ASSERT_EQ(::link(QFile::encodeName(image).constData(), QFile::encodeName(hardLink).constData()), 0);

    // A file system that fills up: writes past this size fail (EFBIG) for this process. Above
    // the largest log file, so only the conversion's output meets it.
    const rlim_t kFullAt = 256 * 1024;
    ASSERT_GT(iso.size(), qint64(2 * kFullAt));
    struct Case {
        const char* name;
        QString output;
        QString image;
        int code;
        bool full;
    };
    QVector<Case> cases = {
        {"decoding error", WorkFile(QStringLiteral("partial.iso")), badDmg, JOB_ERROR_SOURCE_IMAGE, false},
        {"output is the image", image, image, JOB_ERROR_OUTPUT_PATH, false},
        {"output links to the image", link, image, JOB_ERROR_OUTPUT_PATH, false},
        {"output is a hard link of the image", hardLink, image, JOB_ERROR_OUTPUT_PATH, false},
        {"output file system full", WorkFile(QStringLiteral("full.iso")), image, JOB_ERROR_OUTPUT_WRITE,
         true},
    };
    const QByteArray imageBytes = quibtest::readFile(image);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(false);
        struct rlimit before {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        if (c.full) {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = before;
            limit.rlim_cur = kFullAt;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        ASSERT_EQ(s.job->StartConvertISOFile(c.output, c.image, 4, 0), 1);
        const bool ended = s.recorder.WaitForEnd(kEndTimeoutMs);
        ::setrlimit(RLIMIT_FSIZE, &before);
        ASSERT_TRUE(ended);
        EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FAILED);
        EXPECT_EQ(s.recorder.endValue, c.code);
        EXPECT_EQ(s.job->GetErrorCode(), c.code);
        EXPECT_EQ(s.job->GetBurnFailed(), 1);
        EXPECT_EQ(s.recorder.Count(JOB_NOTIFY_FINISHED), 0);
    }
    // The image was never truncated, and the decoding error left the part before the bad chunk.
    EXPECT_EQ(quibtest::readFile(image), imageBytes);
    const QByteArray partial = quibtest::readFile(WorkFile(QStringLiteral("partial.iso")));
    EXPECT_LT(partial.size(), iso.size());
    EXPECT_EQ(partial, iso.left(partial.size()));
}

TEST(ConvertJob, StopEndsTheConversion)
{
    RUN_AS_CHILD();
    const QByteArray& iso = fixtureIso();
    const qint64 limit = qint64(2) << 30;
    // 4 GiB of disk: twice what the file-size limit lets this test write.
    const QString image = put(QStringLiteral("big.dmg"), dmgImage(zeroPadded(iso, qint64(1) << 23)));
    const QString output = WorkFile(QStringLiteral("big.iso"));
    if (QStorageInfo(WorkDir()).bytesAvailable() < (qint64(8) << 30))
        GTEST_SKIP() << "less than 8 GiB free: the conversion would be refused for want of space";
    ASSERT_TRUE(LimitFileSize(limit));
    Session s(false);
    int percentAtStop = -1;
    s.recorder.onNote = [&](const Note& note) {
        if (percentAtStop < 0 && note.code == JOB_NOTIFY_PERCENT) {
            percentAtStop = note.value;
            s.job->StopBurner();
        }
    };
    ASSERT_EQ(s.job->StartConvertISOFile(output, image, 5, 0), 1);
    ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
    EXPECT_GE(percentAtStop, 0);
    EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_USER_STOP);
    EXPECT_EQ(s.recorder.Count(JOB_NOTIFY_FINISHED) + s.recorder.Count(JOB_NOTIFY_FAILED), 0);
    EXPECT_LT(s.recorder.Values(JOB_NOTIFY_PERCENT).last(), 100);
    // The copy ended soon after the stop (a copy running on stops only at the file-size
    // limit), and what it wrote stays: the start of the disk.
    const qint64 written = QFileInfo(output).size();
    EXPECT_LT(written, limit / 2);
    QFile file(output);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray head = file.read(qMin<qint64>(written, iso.size()));
    EXPECT_EQ(head, iso.left(head.size()));
    // The end notification is posted just before the running flag is cleared.
    EXPECT_TRUE(Recorder::WaitUntil([&] { return !s.job->IsRunning(); }, kEndTimeoutMs));
}

TEST(ConvertJob, ImagesLargerThanTheFreeSpaceFailAtOnce)
{
    RUN_AS_CHILD();
    // A consistent DMG of 2^32 sectors (2 TiB) whose disk beyond the ISO is one chunk of
    // unstored sectors: 27 KB of file for a disk no test machine has room for.
    const qint64 sectors = qint64(1) << 32;
    const QString image = put(QStringLiteral("huge.dmg"), dmgImage(zeroPadded(fixtureIso(), sectors)));
    const QString output = WorkFile(QStringLiteral("huge.iso"));
    if (QStorageInfo(WorkDir()).bytesAvailable() >= sectors * 512)
        GTEST_SKIP() << "this file system has room for 2 TiB";
    // Should the check be missing, the copy fails at the limit instead of filling the disk.
    ASSERT_TRUE(LimitFileSize(qint64(64) << 20));
    Session s(false);
    ASSERT_EQ(s.job->StartConvertISOFile(output, image, 8, 0), 1);
    ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
    EXPECT_EQ(s.job->GetISOSize(), sectors * 512);
    EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FAILED);
    EXPECT_EQ(s.recorder.endValue, JOB_ERROR_OUTPUT_WRITE);
    EXPECT_EQ(QFileInfo(output).size(), 0);
}

TEST(ConvertJob, OtherFormatsAreBurnedThroughASharedImage)
{
    RUN_AS_CHILD();
    WriteDrives(driveIni());
    if (!RealToolBurns() || !RealToolReadsShares())
        GTEST_SKIP() << "the burning tool does not burn shared images yet";
    const QByteArray& iso = fixtureIso();
    struct Case {
        const char* name;
        QString image;
    };
    const Case cases[] = {
        {"NRG v2", put(QStringLiteral("burn.nrg"), nrgImage({{storedSectors(iso, 2352, 1), 2352, 0x05, 150}}, 2, true))},
        {"BIN 2352 Mode 2", put(QStringLiteral("burn.bin"), storedSectors(iso, 2352, 2))},
        {"DMG", put(QStringLiteral("burn.dmg"), dmgOf(iso))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteDrives(driveIni());
        QFile::remove(WorkFile(QStringLiteral("disc.bin")));
        Session s(true);
        ASSERT_EQ(s.found, 1);
        ASSERT_EQ(s.job->StartBurnerRFile(QStringLiteral("V"), c.image, 9, 0), 1);
        ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
        EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FINISHED) << s.recorder.endValue;
        EXPECT_EQ(quibtest::readFile(DriveValue(QStringLiteral("V"), QStringLiteral("content"))), iso);
        EXPECT_EQ(DriveValue(QStringLiteral("V"), QStringLiteral("state")), QStringLiteral("complete"));
        EXPECT_EQ(s.recorder.Values(JOB_NOTIFY_PERCENT).last(), 100);
        EXPECT_EQ(s.job->GetISOSize(), iso.size());
    }
    EXPECT_TRUE(ProcessesOf(QCoreApplication::applicationDirPath() + QStringLiteral("/cdrecord")).isEmpty());
}

TEST(ConvertJob, StreamedBurnsThatEndEarlyEndTheProducer)
{
    RUN_AS_CHILD();
    WriteDrives(driveIni());
    if (!RealToolBurns() || !RealToolReadsShares())
        GTEST_SKIP() << "the burning tool does not burn shared images yet";
    // Four times the shared image's ring behind the fixture's volume descriptor: the producer is
    // blocked on a full ring when the stop comes. The fixture alone fits the ring: its producer
    // has written everything and waits for the burning tool, which never comes.
    const QByteArray big = fixtureIso().left(17 * 2048) + MakeBytes(4 << 20, 3);
    struct Case {
        const char* name;
        QString image;
        QByteArray data;
        QString drive;  // additions to the drive's description
        int endCode;
    };
    const Case cases[] = {
        {"stopped while streaming", put(QStringLiteral("slow.nrg"), nrgImage({{big, 2048, 0x00, 150}}, 2, true)),
         big, QStringLiteral("rate=400\n"), JOB_NOTIFY_USER_STOP},
        {"disc check given up", put(QStringLiteral("small.bin"), storedSectors(fixtureIso(), 2352, 1)),
         fixtureIso(), QStringLiteral("capacity=100\n"), JOB_NOTIFY_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteDrives(driveIni() + c.drive);
        QFile::remove(WorkFile(QStringLiteral("disc.bin")));
        Session s(true);
        ASSERT_EQ(s.found, 1);
        s.recorder.onNote = [&](const Note& note) {
            if (note.code == JOB_NOTIFY_PERCENT && note.value >= 10)
                s.job->StopBurner();
        };
        ASSERT_EQ(s.job->StartBurnerRFile(QStringLiteral("V"), c.image, 6, 0), 1);
        ASSERT_TRUE(s.recorder.WaitForEnd(kEndTimeoutMs));
        EXPECT_EQ(s.recorder.endCode, c.endCode);
        EXPECT_EQ(s.recorder.Count(JOB_NOTIFY_FINISHED), 0);
        EXPECT_TRUE(Recorder::WaitUntil([&] { return !s.job->IsRunning(); }, 10000));
        EXPECT_TRUE(ProcessesOf(QCoreApplication::applicationDirPath() + QStringLiteral("/cdrecord")).isEmpty());

        // The producer has ended too: the same job streams the image again, to the end. (A
        // producer still running would keep its thread, and the new consumer would wait for
        // a producer that is never started.)
        WriteDrives(driveIni());
        QFile::remove(WorkFile(QStringLiteral("disc.bin")));
        Recorder second(s.job);
        s.job->SetCallBack(&second);
        ASSERT_EQ(s.job->StartBurnerRFile(QStringLiteral("V"), c.image, 6, 0), 1);
        ASSERT_TRUE(second.WaitForEnd(kEndTimeoutMs));
        EXPECT_EQ(second.endCode, JOB_NOTIFY_FINISHED) << second.endValue;
        EXPECT_EQ(quibtest::readFile(DriveValue(QStringLiteral("V"), QStringLiteral("content"))), c.data);
    }
}

TEST(ConvertJob, StreamedBurnFailuresCarryTheirCause)
{
    RUN_AS_CHILD();
    WriteDrives(driveIni());
    if (!RealToolBurns() || !RealToolReadsShares())
        GTEST_SKIP() << "the burning tool does not burn shared images yet";
    const QByteArray& iso = fixtureIso();
    const int sectors = iso.size() / 512;
    const int part = (sectors - 64) / 2;
    // Opens (its tables agree; the chunks' data is decoded as it is read) and fails when its
    // last chunk is read, while the disc is being written: the burning tool sees a cut stream,
    // the image is the cause.
    DmgLayout damaged = dmgLayout(iso, {{DmgZero, 64}, {DmgRaw, part}, {DmgZlib, sectors - 64 - part}});
    const DmgChunk last = damaged.chunks.last();
    for (quint64 at = last.offset + 2; at < last.offset + last.length; ++at)
        damaged.fork[int(at)] = char(0xFF);
    const QString badDmg = put(QStringLiteral("stream.dmg"), dmgImage(damaged));
    const QString good = put(QStringLiteral("stream.bin"), storedSectors(iso, 2352, 1));
    struct Case {
        const char* name;
        QString image;
        rlim_t fileSizeLimit;  // RLIM_INFINITY: none; else no shared image can be reserved
        int code;
    };
    const Case cases[] = {
        {"the image fails to read", badDmg, RLIM_INFINITY, JOB_ERROR_SOURCE_IMAGE},
        {"no room for the shared image", good, 64 * 1024, JOB_ERROR_SHARED_IMAGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteDrives(driveIni());
        QFile::remove(WorkFile(QStringLiteral("disc.bin")));
        Session s(true);
        ASSERT_EQ(s.found, 1);
        // A file size limit fails the reservation of the shared image's pages as a full
        // /dev/shm does (SIGXFSZ ignored: the call fails instead).
        rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        limited.rlim_cur = c.fileSizeLimit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        const int started = s.job->StartBurnerRFile(QStringLiteral("V"), c.image, 6, 0);
        const bool ended = started && s.recorder.WaitForEnd(kEndTimeoutMs);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedSignal);
        ASSERT_EQ(started, 1);
        ASSERT_TRUE(ended);
        EXPECT_EQ(s.recorder.endCode, JOB_NOTIFY_FAILED);
        EXPECT_EQ(s.recorder.endValue, c.code);
        EXPECT_EQ(s.job->GetErrorCode(), c.code);
        if (c.code == JOB_ERROR_SOURCE_IMAGE) {
            EXPECT_FALSE(s.job->GetToolMessage().isEmpty());
        }
        EXPECT_TRUE(Recorder::WaitUntil([&] { return !s.job->IsRunning(); }, 10000));
    }
    EXPECT_TRUE(ProcessesOf(QCoreApplication::applicationDirPath() + QStringLiteral("/cdrecord")).isEmpty());
}

TEST(ConvertJob, StreamedBurnRefusesImagesWithoutData)
{
    RUN_AS_CHILD();
    WriteDrives(driveIni());
    Session s(true);
    ASSERT_EQ(s.found, 1);
    const QString audio = put(QStringLiteral("audio.bin"), audioSectors(600));
    EXPECT_EQ(s.job->StartBurnerRFile(QStringLiteral("V"), audio, 2, 0), 0);
    EXPECT_EQ(s.job->StartBurnerRFile(QStringLiteral("V"), WorkFile(QStringLiteral("none.nrg")), 2, 0), 0);
    EXPECT_FALSE(s.job->IsRunning());
    EXPECT_TRUE(s.recorder.notes.isEmpty());
    EXPECT_EQ(QFileInfo(DriveValue(QStringLiteral("V"), QStringLiteral("content"))).size(), 0);
    EXPECT_EQ(DriveValue(QStringLiteral("V"), QStringLiteral("state")), QStringLiteral("blank"));
}
