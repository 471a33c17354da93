// The burning tool's burn parts that need no drive: the lines it prints and reads, WAV
// headers, CD-TEXT files and the reader of its standard input.

#include "commands/burnoutput.h"
#include "contracts/burnlines.h"
#include "tools/cdrecord/burnreports.h"
#include "tools/cdrecord/burnrun.h"
#include "tools/cdrecord/cdtextfile.h"
#include "tools/cdrecord/control.h"
#include "tools/cdrecord/reports.h"
#include "tools/cdrecord/wavefile.h"
#include "tools/cdrecordreaders.h"
#include "tools/wavmaker.h"
#include "helpers/testsupport.h"

#include <quibburnercdr/audiocdtext.h>

#include <QtCore/QBuffer>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <unistd.h>

using namespace quib::cdrecord;
using quib::contracts::ControlMarker;
using quib::contracts::controlLine;

namespace {

// Both directions of the burn's text protocol are checked against each other: a line is built by
// the tool's own printing function, then handed to the library's ClassifyBurnLine, so a change of
// wording on one side alone fails here.
TEST(CdrecordBurnLines, TheLibraryReadsWhatTheToolPrints)
{
    // Each line the tool prints reaches the library's reader as what it means, with values
    // beyond 32 bits intact.
    const struct {
        QString line;
        BurnLineKind kind;
        // The value the reader must return with the kind. It is 0 where the reader passes no
        // number on, which includes the fixating time: 12345 goes into that line, yet 0 is
        // expected back.
        qint64 number;
    } lines[] = {
        {openTrackLine(2), BurnLineKind::OpenTrack, 2},
        {writtenSizeLine(4700000000LL), BurnLineKind::WrittenSize, 4700000000LL},
        {fixatingLine(), BurnLineKind::Fixating, 0},
        {fixatingTimeLine(12345), BurnLineKind::FixatingTime, 0},
        {burnFinishedLine(), BurnLineKind::BurnFinished, 0},
        {driveBusyLine(DeviceAddress{1, 0, 0}), BurnLineKind::DriveBusy, 0},
    };
    for (const auto& l : lines) {
        SCOPED_TRACE(l.line.toStdString());
        // The reader takes lines without their break, so chopped(1) must remove exactly the line
        // feed. Without this check a missing break would cost the line its last real character.
        ASSERT_TRUE(l.line.endsWith(QLatin1Char('\n')));
        const BurnLine read = ClassifyBurnLine(l.line.chopped(1));
        EXPECT_EQ(read.kind, l.kind);
        EXPECT_EQ(read.number, l.number);
    }

    // The same lines as one stream: readBurnOutput sorts the numbers into their lists and notes
    // the sequence of events, which the burn tests rely on to judge a whole run.
    const QString output = openTrackLine(2) + writtenSizeLine(4700000000LL) + fixatingLine()
                           + fixatingTimeLine(12345) + burnFinishedLine();
    const quibtest::BurnRead read = quibtest::readBurnOutput(output);
    EXPECT_EQ(read.tracks, QVector<qint64>({2}));
    EXPECT_EQ(read.writtenSizes, QVector<qint64>({4700000000LL}));
    EXPECT_EQ(read.order, QStringList({"track", "size", "fixating", "fixatingtime", "finished"}));
    // The argument is in milliseconds, so 12345 prints as 12.345 seconds.
    EXPECT_EQ(fixatingTimeLine(12345), QStringLiteral("Fixating time:   12.345s\n"));

    const struct {
        BurnFailure failure;
        BurnLineKind kind;
        int errorCode;
    } failures[] = {
        {BurnFailure::NoDisc, BurnLineKind::DiskTypeError, 3},
        {BurnFailure::CannotOpenSession, BurnLineKind::CannotOpen, 3},
        {BurnFailure::CannotOpenTrack, BurnLineKind::CannotOpen, 3},
        {BurnFailure::WriteError, BurnLineKind::WriteError, 4},
    };
    // Two readers see each failure line: ClassifyBurnLine gives its kind, and readBurnOutput turns
    // it into an error code. A missing disc and both refusals to open share code 3, while a write
    // error has 4.
    for (const auto& f : failures) {
        const QString line = failureLine(f.failure);
        SCOPED_TRACE(line.toStdString());
        ASSERT_TRUE(line.endsWith(QLatin1Char('\n')));
        EXPECT_EQ(ClassifyBurnLine(line.chopped(1)).kind, f.kind);
        EXPECT_EQ(quibtest::readBurnOutput(line).errorCode, f.errorCode);
    }
    // The two refusals stay apart for whoever reads the line itself.
    EXPECT_NE(failureLine(BurnFailure::CannotOpenSession),
              failureLine(BurnFailure::CannotOpenTrack));
}

TEST(CdrecordBurnLines, ControlLinesAndSharedImageNames)
{
    // What the library sends is what the tool hears.
    EXPECT_EQ(classifyControlLine(controlLine(ControlMarker::UserStop)), ControlLine::UserStop);
    EXPECT_EQ(classifyControlLine(controlLine(ControlMarker::HasFinished)),
              ControlLine::HasFinished);
    // A marker counts with a line feed, with a carriage return and line feed, or with no break at
    // all, but it must be the whole line: text after it or before it makes the line Other.
    EXPECT_EQ(classifyControlLine("xxxUser Stop\n"), ControlLine::UserStop);
    EXPECT_EQ(classifyControlLine("xxxUser Stop\r\n"), ControlLine::UserStop);
    EXPECT_EQ(classifyControlLine("xxxHasFinished"), ControlLine::HasFinished);
    EXPECT_EQ(classifyControlLine("xxxHasFinishedToo"), ControlLine::Other);
    EXPECT_EQ(classifyControlLine("say xxxUser Stop"), ControlLine::Other);

    // Digits are required between "burn" and ".txt.xxx_mem", and the pattern must cover the whole
    // name, so neither a further suffix nor a prefix is accepted.
    EXPECT_TRUE(isSharedImageName("burn1234.txt.xxx_mem"));
    EXPECT_FALSE(isSharedImageName("burn.txt.xxx_mem"));
    EXPECT_FALSE(isSharedImageName("burn12.txt.xxx_mem.iso"));
    EXPECT_FALSE(isSharedImageName("xburn12.txt.xxx_mem"));
}

TEST(CdrecordWave, HeadersOfCdAudioAndOthers)
{
    // 1000 stereo frames of 16 bits, 4 bytes each, give 4000 bytes.
    const QByteArray pcm = quibtest::pcmPattern(1000, 3);
    struct Case {
        const char* name;
        QByteArray file;
        bool ok;
        qint64 offset;
        const char* error;
    };
    quibtest::WavSpec cd;
    quibtest::WavSpec extra = cd;
    // The chunk states a length of 3 but takes 4 bytes, because RIFF pads odd chunks to an even
    // size. A reader that skips only 3 would look for the next chunk one byte early.
    extra.chunksBeforeFormat = QByteArray("LIST", 4) + QByteArray("\x03\0\0\0abc\0", 8);
    extra.formatExtra = QByteArray(2, '\0');  // an 18-byte "fmt " chunk
    extra.chunksBeforeData = QByteArray("fact\x04\0\0\0\x10\0\0\0", 12);
    quibtest::WavSpec mono8 = cd;
    mono8.channels = 1;
    mono8.bits = 8;
    quibtest::WavSpec rate48 = cd;
    rate48.rate = 48000;
    quibtest::WavSpec floats = cd;
    floats.format = 3;
    quibtest::WavSpec extensible = cd;
    extensible.format = 0xFFFE;
    QByteArray dataFirst = QByteArray("RIFF\0\0\0\0WAVE", 12) + QByteArray("data\x04\0\0\0", 8)
                           + QByteArray(4, '\0');
    // Ten bytes are cut from the end while the "data" header keeps its old length, so the header
    // promises more than the file holds.
    QByteArray truncated = quibtest::wavFile(cd, pcm);
    truncated.chop(10);
    // 1001 bytes are 250 frames of 4 bytes and one byte over.
    QByteArray odd = quibtest::wavFile(cd, pcm.left(1001));

    // The good offsets add up the headers: 12 for RIFF/WAVE, 24 for a plain "fmt " chunk and 8 for
    // the "data" header give 44. With the extra chunks it is 12 + 12 + 26 + 12 + 8 = 70. Cutting a
    // file to 36 bytes keeps everything up to the "data" header, which gives the "no data" case.
    const Case cases[] = {
        {"plain", quibtest::wavFile(cd, pcm), true, 44, ""},
        {"other chunks", quibtest::wavFile(extra, pcm), true, 12 + 12 + 26 + 12 + 8, ""},
        {"8-bit mono", quibtest::wavFile(mono8, pcm), false, 0, "8-bit audio with 1 channel(s)"},
        {"48 kHz", quibtest::wavFile(rate48, pcm), false, 0, "at 48000 Hz"},
        {"float", quibtest::wavFile(floats, pcm), false, 0, "not PCM audio (format 0x0003)"},
        {"extensible", quibtest::wavFile(extensible, pcm), false, 0, "format 0xfffe"},
        {"not RIFF", QByteArray("ID3\x03") + QByteArray(100, 'x'), false, 0, "not a RIFF/WAVE"},
        {"data first", dataFirst, false, 0, "before the \"fmt \" chunk"},
        {"truncated", truncated, false, 0, "is truncated"},
        {"no data", quibtest::wavFile(cd, QByteArray()).left(36), false, 0, "no \"data\" chunk"},
        {"half a frame", odd, false, 0, "not a whole number of 4-byte stereo frames"},
        {"no samples", quibtest::wavFile(cd, QByteArray()), false, 0, "holds no samples"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = c.file;
        // QBuffer works on the array it is pointed to and needs a non-const one, hence the local
        // copy of the case's file, which has to outlive the buffer.
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        WaveAudio audio;
        QString error;
        EXPECT_EQ(readWaveAudio(buffer, &audio, &error), c.ok) << error.toStdString();
        if (c.ok) {
            EXPECT_EQ(audio.offset, c.offset);
            EXPECT_EQ(audio.bytes, pcm.size());
            EXPECT_EQ(c.file.mid(int(audio.offset), int(audio.bytes)), pcm);
        } else {
            EXPECT_TRUE(error.contains(QLatin1String(c.error))) << error.toStdString();
        }
    }
}

TEST(CdrecordCdText, FilesOfTheMakerPassCorruptOnesDoNot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    AudioCDTextMaker maker;
    QString performer = QStringLiteral("The Band");
    maker.SetDefaultPerformer(performer);
    // A CD-TEXT pack carries 12 bytes of text, so the second title has to run on into a further
    // pack.
    for (const char* title : {"Intro", "A title of more than twelve characters"}) {
        AudioCDTextItem item;
        item.title = QLatin1String(title);
        item.performer = performer;
        maker.PushBack(item);
    }
    const QString path = dir.filePath("text.dat");
    maker.CreateCDTextFile(path);
    const QByteArray good = quibtest::readFile(path);
    // The corruptions below index into packs 0 and 2, so the file must be long enough for them
    // before it is altered.
    ASSERT_GT(good.size(), 4 + 4 * kCdTextPackBytes);
    QString error;
    EXPECT_TRUE(checkCdTextFile(good, &error)) << error.toStdString();

    const char zeros[16] = {};
    // The CRC is stored inverted: sixteen zero bytes have the remainder 0, which becomes 0xFFFF.
    EXPECT_EQ(cdTextPackCrc(zeros), 0xFFFF);

    struct Case {
        const char* name;
        QByteArray file;
        const char* error;
    };
    QByteArray badCrc = good;
    // Pack 2 starts at 4 + 2 * 18 = 40, and its byte 17 is the last of the two CRC bytes. Here the
    // checksum is damaged and the text left as it was; badText does the reverse in pack 0.
    badCrc[4 + 2 * kCdTextPackBytes + 17] = char(badCrc.at(4 + 2 * kCdTextPackBytes + 17) ^ 1);
    QByteArray badText = good;
    badText[4 + 5] = char(badText.at(4 + 5) ^ 0x20);
    QByteArray badHeader = good;
    badHeader[1] = char(badHeader.at(1) + 1);
    // Dropping 5 bytes leaves the last pack with 13. The big-endian length in the first two bytes,
    // which does not count itself, is then rewritten to match, so that the file gets past the
    // length check and fails on the incomplete pack.
    QByteArray cut = good.left(good.size() - 5);
    cut[0] = char((cut.size() - 2) >> 8);
    cut[1] = char(cut.size() - 2);
    const Case cases[] = {
        {"CRC", badCrc, "wrong CRC in pack 2"},
        {"text", badText, "wrong CRC in pack 0"},
        {"header", badHeader, "header that counts"},
        {"partial pack", cut, "not a whole number of 18-byte packs"},
        {"no packs", QByteArray("\x00\x02\x00\x00", 4), "not a whole number"},
        {"short", QByteArray("\x00", 1), "shorter than its 4-byte header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(checkCdTextFile(c.file, &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.error))) << error.toStdString();
    }
}

// The reader of standard input over a pipe.
class Pipe
{
public:
    // A constructor cannot use ASSERT_EQ, which returns from the function it stands in; a failed
    // pipe() is recorded and leaves both descriptors at -1.
    Pipe() { EXPECT_EQ(::pipe(m_fds), 0); }
    ~Pipe()
    {
        closeWrite();
        ::close(m_fds[0]);
    }
    int readEnd() const { return m_fds[0]; }
    void send(const char* text) { EXPECT_GT(::write(m_fds[1], text, strlen(text)), 0); }
    // The -1 marks the end as closed, so the destructor's call after an explicit closeWrite() does
    // not close the same descriptor number twice.
    void closeWrite()
    {
        if (m_fds[1] >= 0)
            ::close(m_fds[1]);
        m_fds[1] = -1;
    }

private:
    int m_fds[2] = {-1, -1};
};

TEST(CdrecordControl, StopAndAcknowledgementFromStandardInput)
{
    {
        Pipe pipe;
        // Declared after the pipe, the control is destroyed before it, so its reader is gone by
        // the time the descriptor is closed.
        FdControl control(pipe.readEnd());
        EXPECT_FALSE(control.stopRequested());
        // One line arrives in two writes behind an unrelated one. The reader has to join the
        // pieces and may judge the line only once its break has come.
        pipe.send("noise\nxxxUser");
        pipe.send(" Stop\r\n");
        const QDeadlineTimer deadline(10000);
        while (!control.stopRequested() && !deadline.hasExpired())
            QThread::msleep(5);
        EXPECT_TRUE(control.stopRequested());
        // A stop is not an acknowledgement: with the input still open and no "xxxHasFinished"
        // sent, the wait has to run out.
        EXPECT_EQ(control.waitForFinished(50), BurnControl::Wait::TimedOut);
        pipe.send("xxxHasFinished");  // the last line, without its line break
        pipe.closeWrite();
        // The end of the input completes the unfinished last line, and that line takes precedence
        // over the closing, so the result is Acknowledged and not InputClosed.
        EXPECT_EQ(control.waitForFinished(10000), BurnControl::Wait::Acknowledged);
    }
    {
        Pipe pipe;
        FdControl control(pipe.readEnd());
        pipe.closeWrite();
        // Closing the input without a word ends the wait early with its own result and does not
        // count as a stop by the user.
        EXPECT_EQ(control.waitForFinished(10000), BurnControl::Wait::InputClosed);
        EXPECT_FALSE(control.stopRequested());
    }
    // The reader ends with its owner even while the other side keeps the input open.
    Pipe pipe;
    QElapsedTimer timer;
    timer.start();
    // The control is created and destroyed at once while the pipe's write end stays open, so no
    // end of input can wake the reader; its owner's destructor has to.
    std::make_unique<FdControl>(pipe.readEnd()).reset();
    EXPECT_LT(timer.elapsed(), 5000);
}

} // namespace
