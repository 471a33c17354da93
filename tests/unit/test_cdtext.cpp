#include <gtest/gtest.h>

#include "cdtextreader.h"
#include "helpers/testsupport.h"

#include "cdtext/cdtextcrc.h"
#include "core/trace.h"

#include <quibburnercdr/audiocdtext.h>

#include <QtCore/QFile>

#include <sys/stat.h>

namespace {

using TextKey = QPair<int, int>;
using TextMap = QMap<TextKey, QString>;

constexpr int kTitle = 0x80;
constexpr int kPerformer = 0x81;
constexpr int kCodes = 0x8E;

AudioCDTextItem makeItem(const QString& title, const QString& performer = QString(),
                         const QString& isrc = QString())
{
    AudioCDTextItem item;
    item.title = title;
    item.performer = performer;
    item.isrc = isrc;
    return item;
}

QString describe(const TextMap& texts)
{
    QString out;
    for (auto it = texts.constBegin(); it != texts.constEnd(); ++it)
        out += QStringLiteral("(0x%1,%2)=\"%3\" ").arg(it.key().first, 0, 16).arg(it.key().second).arg(it.value());
    return out;
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int value : values)
        out.append(static_cast<char>(value));
    return out;
}

class CdTextTest : public quibtest::TempDirTest
{
protected:
    // Builds the file over a longer one, so a file that is not truncated shows.
    QByteArray build(AudioCDTextMaker& maker)
    {
        const QString file = path(QStringLiteral("cdtext.bin"));
        EXPECT_TRUE(quibtest::writeFile(file, QByteArray(8192, '\x55')));
        EXPECT_EQ(maker.CreateCDTextFile(file), 1);
        return quibtest::readFile(file);
    }

    QByteArray traceText() const { return quibtest::readFile(TraceFilePath()); }
};

// The size information must describe the packs actually written.
void expectSizeInfo(const cdtextreader::Contents& contents, int lastTrack)
{
    const QByteArray& info = contents.sizeInfo;
    ASSERT_EQ(info.size(), 36);
    const auto at = [&info](int i) { return static_cast<int>(static_cast<unsigned char>(info.at(i))); };
    EXPECT_EQ(at(0), 0) << "character code";
    EXPECT_EQ(at(1), 1) << "first track";
    EXPECT_EQ(at(2), lastTrack) << "last track";
    EXPECT_EQ(at(3), 0);
    EXPECT_EQ(at(4), contents.packsPerType.value(kTitle));
    EXPECT_EQ(at(5), contents.packsPerType.value(kPerformer));
    for (int i = 6; i <= 17; ++i)
        EXPECT_EQ(at(i), 0) << "byte " << i;
    EXPECT_EQ(at(18), contents.packsPerType.value(kCodes));
    EXPECT_EQ(at(19), 3);
    EXPECT_EQ(at(20), contents.packs.size() - 1) << "last sequence number";
    for (int i = 21; i <= 27; ++i)
        EXPECT_EQ(at(i), 0) << "byte " << i;
    EXPECT_EQ(at(28), 9) << "language";
    for (int i = 29; i <= 35; ++i)
        EXPECT_EQ(at(i), 0) << "byte " << i;
}

struct TextCase {
    const char* name;
    QString defaultPerformer;
    QVector<AudioCDTextItem> items;
    TextMap expected;  // every text that is not empty
    int titlePacks;
    int performerPacks;
    int codePacks;
};

QVector<TextCase> textCases()
{
    QVector<TextCase> cases;

    cases.append({"one item", QString(), {makeItem(QStringLiteral("Intro"), QStringLiteral("Band"))},
                  {{{kTitle, 1}, QStringLiteral("Intro")}, {{kPerformer, 1}, QStringLiteral("Band")}},
                  1, 1, 1});

    // Titles of 36 and 40 characters run over three and four packs, with position 15 later on.
    {
        const QString first = QStringLiteral("Shine On You Crazy Diamond Parts I-V");
        const QString third = QStringLiteral("A Saucerful of Secrets (Live at Pompeii)");
        const QString band = QStringLiteral("Pink Floyd");
        cases.append({"long titles", QString(),
                      {makeItem(first, band), makeItem(QStringLiteral("Echoes"), band), makeItem(third, band)},
                      {{{kTitle, 1}, first}, {{kTitle, 2}, QStringLiteral("Echoes")}, {{kTitle, 3}, third},
                       {{kPerformer, 1}, band}, {{kPerformer, 2}, band}, {{kPerformer, 3}, band}},
                      8, 3, 1});
    }

    cases.append({"empty titles", QString(), {makeItem(QString()), makeItem(QString())},
                  {{{kTitle, 1}, QStringLiteral("Track 01")}, {{kTitle, 2}, QStringLiteral("Track 02")}},
                  2, 1, 1});

    // Album title and UPC come from the first item only.
    {
        AudioCDTextItem opening = makeItem(QStringLiteral("Opening"), QString(), QStringLiteral("USABC1234567"));
        opening.albumTitle = QStringLiteral("The Album");
        opening.upcEan = QStringLiteral("0123456789012");
        opening.extra = QStringLiteral("not written");
        AudioCDTextItem closing = makeItem(QStringLiteral("Closing"), QStringLiteral("Guest"),
                                           QStringLiteral("USABC1234568"));
        closing.albumTitle = QStringLiteral("Ignored");
        closing.upcEan = QStringLiteral("9999999999999");
        cases.append({"album, performers and codes", QStringLiteral("The Band"), {opening, closing},
                      {{{kTitle, 0}, QStringLiteral("The Album")}, {{kTitle, 1}, QStringLiteral("Opening")},
                       {{kTitle, 2}, QStringLiteral("Closing")}, {{kPerformer, 0}, QStringLiteral("The Band")},
                       {{kPerformer, 2}, QStringLiteral("Guest")}, {{kCodes, 0}, QStringLiteral("0123456789012")},
                       {{kCodes, 1}, QStringLiteral("USABC1234567")}, {{kCodes, 2}, QStringLiteral("USABC1234568")}},
                      3, 2, 4});
    }

    {
        AudioCDTextItem item = makeItem(QString::fromUtf8("Déjà vu"), QString::fromUtf8("Ærøskøbing Ensemble"));
        item.albumTitle = QString::fromUtf8("Café Noir");
        cases.append({"Latin-1 characters", QString(), {item},
                      {{{kTitle, 0}, item.albumTitle}, {{kTitle, 1}, item.title}, {{kPerformer, 1}, item.performer}},
                      2, 2, 1});
    }

    // Eleven characters and their zero byte fill the first pack; twelve run on with position 12.
    for (const QString& album : {QStringLiteral("ABCDEFGHIJK"), QStringLiteral("ABCDEFGHIJKL")}) {
        AudioCDTextItem item = makeItem(QStringLiteral("Intro"));
        item.albumTitle = album;
        cases.append({album.size() == 11 ? "album title of 11 characters" : "album title of 12 characters",
                      QString(), {item}, {{{kTitle, 0}, album}, {{kTitle, 1}, QStringLiteral("Intro")}}, 2, 1, 1});
    }

    // Thirteen texts of 12 characters plus their zero bytes: the last zero byte is the first
    // byte of a 14th pack.
    {
        QVector<AudioCDTextItem> items;
        TextMap expected;
        for (int i = 1; i <= 12; ++i) {
            const QString isrc = QStringLiteral("GBAYE24000%1").arg(i, 2, 10, QLatin1Char('0'));
            items.append(makeItem(QString(), QString(), isrc));
            expected.insert({kTitle, i}, QStringLiteral("Track %1").arg(i, 2, 10, QLatin1Char('0')));
            expected.insert({kCodes, i}, isrc);
        }
        cases.append({"twelve ISRCs", QString(), items, expected, 10, 1, 14});
    }

    cases.append({"empty maker", QString(), {}, {}, 0, 0, 0});
    cases.append({"empty maker with a default performer", QStringLiteral("Solo"), {},
                  {{{kPerformer, 0}, QStringLiteral("Solo")}}, 0, 1, 0});
    return cases;
}

TEST_F(CdTextTest, FilesReadBackAsTheirTexts)
{
    for (const TextCase& c : textCases()) {
        SCOPED_TRACE(c.name);
        AudioCDTextMaker maker;
        QString performer = c.defaultPerformer;
        maker.SetDefaultPerformer(performer);
        for (const AudioCDTextItem& item : c.items)
            maker.PushBack(item);

        const cdtextreader::Contents contents = cdtextreader::read(build(maker));
        ASSERT_TRUE(contents.error.isEmpty()) << contents.error.toStdString();
        const TextMap texts = contents.nonEmptyTexts();
        EXPECT_EQ(texts, c.expected) << "read: " << describe(texts).toStdString()
                                     << "\nexpected: " << describe(c.expected).toStdString();
        EXPECT_EQ(contents.packsPerType.value(kTitle), c.titlePacks);
        EXPECT_EQ(contents.packsPerType.value(kPerformer), c.performerPacks);
        EXPECT_EQ(contents.packsPerType.value(kCodes), c.codePacks);
        expectSizeInfo(contents, c.items.size());
    }
}

TEST_F(CdTextTest, IntroAndBandGiveTheHandBuiltFile)
{
    AudioCDTextMaker maker;
    maker.PushBack(makeItem(QStringLiteral("Intro"), QStringLiteral("Band")));

    // Six packs: 6 * 18 + 2 = 110 in the header. CRCs worked out separately.
    const QByteArray expected = bytes({
        0x00, 0x6E, 0x00, 0x00,
        0x80, 0x00, 0x00, 0x00, 0x00, 'I', 'n', 't', 'r', 'o', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8A, 0x12,
        0x81, 0x00, 0x01, 0x00, 0x00, 'B', 'a', 'n', 'd', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xED, 0x78,
        0x8E, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD0, 0x72,
        0x8F, 0x00, 0x03, 0x00, 0x00, 0x01, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4B, 0x89,
        0x8F, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03, 0x05, 0x00, 0x00, 0x00, 0xCA, 0xFA,
        0x8F, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1C, 0x80,
    });
    EXPECT_EQ(build(maker).toHex().toStdString(), expected.toHex().toStdString());
}

TEST_F(CdTextTest, RunOnTextCarriesItsCharacterPosition)
{
    AudioCDTextMaker maker;
    AudioCDTextItem item = makeItem(QStringLiteral("X"));
    item.albumTitle = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
    maker.PushBack(item);

    const cdtextreader::Contents contents = cdtextreader::read(build(maker));
    ASSERT_TRUE(contents.error.isEmpty()) << contents.error.toStdString();
    ASSERT_GE(contents.packs.size(), 3);
    const struct {
        int track;
        int charPosition;
        QByteArray text;
    } expected[] = {
        {0, 0, QByteArray("ABCDEFGHIJKL")},
        {0, 12, QByteArray("MNOPQRSTUVWX")},
        {0, 15, QByteArray("YZ0123\0X\0\0\0\0", 12)},  // 24 characters before, capped at 15
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const cdtextreader::Pack& pack = contents.packs.at(i);
        EXPECT_EQ(pack.type, kTitle);
        EXPECT_EQ(pack.track, expected[i].track);
        EXPECT_EQ(pack.sequence, i);
        EXPECT_EQ(pack.charPosition, expected[i].charPosition);
        EXPECT_EQ(pack.text.toHex().toStdString(), expected[i].text.toHex().toStdString());
    }
}

TEST_F(CdTextTest, HeaderCountsPackBytesPlusTwo)
{
    // 52 title bytes make five packs; with one performer, one code and three size packs: ten.
    AudioCDTextMaker maker;
    maker.PushBack(makeItem(QString(50, QLatin1Char('t'))));
    const QByteArray file = build(maker);
    ASSERT_EQ(file.size(), 4 + 10 * 18);
    EXPECT_EQ(file.left(4), bytes({0x00, 0xB6, 0x00, 0x00}));
}

TEST_F(CdTextTest, CrcOfSixteenBytesIsAppendedInvertedHighByteFirst)
{
    QVector<unsigned char> zeros(16, 0);
    ASSERT_TRUE(add_crc(zeros));
    ASSERT_EQ(zeros.size(), 18);
    EXPECT_EQ(zeros.at(16), 0xFF);
    EXPECT_EQ(zeros.at(17), 0xFF);

    QVector<unsigned char> pack;
    for (int i = 0; i < 16; ++i)
        pack.append(static_cast<unsigned char>(0x80 + 7 * i));
    QVector<unsigned char> body = pack;
    ASSERT_TRUE(add_crc(pack));
    const quint16 crc = static_cast<quint16>(~cdtextreader::crc16(body.constData(), 16));
    EXPECT_EQ(pack.at(16), crc >> 8);
    EXPECT_EQ(pack.at(17), crc & 0xFF);
}

TEST_F(CdTextTest, CrcRefusesPacksOfOtherLengths)
{
    quibtest::ScopedTempPath temp(path());
    for (int size : {0, 15, 17, 18}) {
        SCOPED_TRACE(size);
        QVector<unsigned char> pack(size, 0x41);
        const QVector<unsigned char> before = pack;
        EXPECT_FALSE(add_crc(pack));
        EXPECT_EQ(pack, before);
    }
    EXPECT_TRUE(traceText().contains(": in add_crc :"));
}

TEST_F(CdTextTest, TrackLimitIs99)
{
    quibtest::ScopedTempPath temp(path());
    AudioCDTextMaker maker;
    for (int i = 0; i < 99; ++i)
        maker.PushBack(makeItem(QString()));
    const cdtextreader::Contents contents = cdtextreader::read(build(maker));
    ASSERT_TRUE(contents.error.isEmpty()) << contents.error.toStdString();
    EXPECT_EQ(contents.texts.value({kTitle, 99}), QStringLiteral("Track 99"));
    expectSizeInfo(contents, 99);

    // One more is refused, and a file already there stays as it was.
    maker.PushBack(makeItem(QString()));
    const QString file = path(QStringLiteral("cdtext.bin"));
    ASSERT_TRUE(quibtest::writeFile(file, "earlier"));
    EXPECT_EQ(maker.CreateCDTextFile(file), 0);
    EXPECT_EQ(quibtest::readFile(file), QByteArray("earlier"));
    EXPECT_EQ(maker.CreateCDTextFile(path(QStringLiteral("new.bin"))), 0);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("new.bin"))));
    EXPECT_TRUE(traceText().contains(": in AudioCDTextMaker::CreateCDTextFile :"));
}

TEST_F(CdTextTest, PackLimitIs256)
{
    quibtest::ScopedTempPath temp(path());
    // An album title of n characters, its zero byte and "T" with its zero: n + 3 title bytes.
    // With one performer, one code and three size packs: 256 packs for 3000, 257 for 3011.
    AudioCDTextItem item = makeItem(QStringLiteral("T"));
    item.albumTitle = QString(3000, QLatin1Char('a'));
    AudioCDTextMaker maker;
    maker.PushBack(item);
    const cdtextreader::Contents contents = cdtextreader::read(build(maker));
    ASSERT_TRUE(contents.error.isEmpty()) << contents.error.toStdString();
    EXPECT_EQ(contents.packs.size(), 256);
    EXPECT_EQ(contents.texts.value({kTitle, 0}), item.albumTitle);
    expectSizeInfo(contents, 1);

    maker.GetAudioCDCDTextItem()[0].albumTitle = QString(3011, QLatin1Char('a'));
    const QString file = path(QStringLiteral("refused.bin"));
    EXPECT_EQ(maker.CreateCDTextFile(file), 0);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(traceText().contains(": in AudioCDTextMaker::CreateCDTextFile :"));
}

TEST_F(CdTextTest, UnwritablePathIsReportedAsAFailure)
{
    quibtest::ScopedTempPath temp(path());
    AudioCDTextMaker maker;
    maker.PushBack(makeItem(QStringLiteral("Intro")));
    const QString file = path(QStringLiteral("missing/cdtext.bin"));
    EXPECT_EQ(maker.CreateCDTextFile(file), 0);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(traceText().contains(": in AudioCDTextMaker::CreateCDTextFile :"));
    if (QFile::exists(QStringLiteral("/dev/full"))) {
        EXPECT_EQ(maker.CreateCDTextFile(QStringLiteral("/dev/full")), 0);
    }
    // A named pipe nobody reads is refused at once, and stays a pipe.
    const QString pipe = path(QStringLiteral("pipe.dat"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    quibtest::BoundedThread writer([&] { EXPECT_EQ(maker.CreateCDTextFile(pipe), 0); });
    writer.join(20000, "writing CD-TEXT to a named pipe");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(pipe).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(CdTextTest, CopiesAreIndependentAndRebuildTheSameFile)
{
    AudioCDTextMaker maker;
    QString performer = QStringLiteral("Band");
    maker.SetDefaultPerformer(performer);
    QVector<AudioCDTextItem> items{makeItem(QStringLiteral("One")), makeItem(QStringLiteral("Two"))};
    items[0].extra = QStringLiteral("extra");
    maker.Add(items);
    const QByteArray original = build(maker);
    // A second build starts from an empty image.
    EXPECT_EQ(build(maker), original);

    AudioCDTextMaker copied(maker);
    AudioCDTextMaker assigned;
    assigned = maker;
    for (AudioCDTextMaker* copy : {&copied, &assigned}) {
        EXPECT_EQ(copy->GetDefaultPerformer(), QStringLiteral("Band"));
        ASSERT_EQ(copy->GetAudioCDCDTextItem().size(), 2);
        EXPECT_EQ(copy->GetAudioCDCDTextItem().at(0).extra, QStringLiteral("extra"));
        EXPECT_EQ(build(*copy), original);
    }

    copied.Clear();
    EXPECT_EQ(copied.GetDefaultPerformer(), QStringLiteral("Band"));
    EXPECT_TRUE(copied.GetAudioCDCDTextItem().isEmpty());
    EXPECT_EQ(maker.GetAudioCDCDTextItem().size(), 2);
}

} // namespace
