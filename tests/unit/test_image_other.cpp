// The converted-image source over images of other formats, made by wrapping an xorriso-built
// ISO image with the writers of the image-format tests.

#include "helpers/testsupport.h"
#include "morvane/imagewriters.h"
#include "morvane/morvanetestsupport.h"

#include "core/trace.h"
#include "image/fixedfieldtext.h"
#include "image/imotherdatasource.h"

#include <quibburnercdr/idatasource.h>

#include <QtCore/QDir>

#include <functional>

using namespace imagewriters;
using morvanetest::fixtureIso;

namespace {

class OtherSourceTest : public morvanetest::FixtureTest
{
protected:
    // The extension in the name matters, since the image is opened by path and the format is
    // chosen from it. The path is returned even if writing failed.
    QString put(const QString& name, const QByteArray& data)
    {
        const QString file = path(name);
        EXPECT_TRUE(quibtest::writeFile(file, data));
        return file;
    }

    // Everything from the current position, read in `chunk` bytes.
    static QByteArray readRest(IDataSource& source, int chunk = 65536)
    {
        // An error ends the loop just like the end of the data, so it shows only as missing bytes.
        // Callers therefore compare the result with the full expected content.
        QByteArray data;
        QByteArray buffer(chunk, '\0');
        int count = 0;
        while ((count = source.Read(buffer.data(), chunk)) > 0)
            data.append(buffer.constData(), count);
        return data;
    }
};

TEST_F(OtherSourceTest, NrgGivesTheIsoAndItsVolumeFacts)
{
    const QByteArray& iso = fixtureIso();
    // The data track comes second, behind 75 audio sectors, and is stored in 2352-byte sectors.
    // The source has to skip the audio and hand out just the 2048 user bytes of each data sector
    // to match the plain ISO.
    const QString image = put(QStringLiteral("mixed.nrg"),
                              nrgImage({{audioSectors(75), 2352, 0x07, 0},
                                        {storedSectors(iso, 2352, 1, 225), 2352, 0x05, 150}},
                                       2, true));
    ImDataSouceFactory factory;
    IDataSource* made = factory.Open(image);
    // The cast also gives null for a null pointer, so a refusal by the factory stops the test
    // before made is dereferenced.
    ASSERT_NE(dynamic_cast<ImOtherDataSource*>(made), nullptr);
    IDataSource& source = *made;

    ASSERT_TRUE(source.Open(image));
    EXPECT_EQ(source.IsOpen(), 1);
    // This is the size of the decoded data, not of the larger NRG file.
    EXPECT_EQ(source.GetSize(), iso.size());
    // Open read sector 16 for the check; the facts stay and reading starts at the data's start.
    EXPECT_EQ(source.GetProperty(QStringLiteral("id")), QStringLiteral("CD001"));
    EXPECT_EQ(source.Tell(), 0);
    char sector[2048];
    ASSERT_EQ(source.Read(sector, 2048), 2048);
    EXPECT_EQ(QByteArray(sector, 2048), iso.left(2048));

    // The label resets the position, wherever it was.
    ASSERT_EQ(source.Seek(20 * 2048, 0), 20 * 2048);
    // The position was 40960 before this call and is 0 after it. The plain ISO source differs
    // here: it puts the old position back.
    EXPECT_EQ(source.GetVolumeLabel(), QStringLiteral("MORVANE_FIXTURE"));
    EXPECT_EQ(source.Tell(), 0);
    // Sector 16 starts at 16 * 2048 = 32768, and the system identifier of an ISO 9660 descriptor
    // takes 32 bytes from its offset 8.
    EXPECT_EQ(source.GetProperty(QStringLiteral("system_id")),
              FixedFieldText(iso.constData() + 32768 + 8, 32));
    EXPECT_EQ(source.GetProperty(QStringLiteral("isosize")), QString::number(iso.size()));
    EXPECT_TRUE(source.GetProperty(QStringLiteral("volume_id")).isNull());

    // Origins 0, 1 and 2 are honoured; any other counts from the start.
    EXPECT_EQ(source.Seek(4096, 0), 4096);
    // Counted from the current position: 4096 + 2048 = 6144.
    EXPECT_EQ(source.Seek(2048, 1), 6144);
    EXPECT_EQ(source.Seek(-2048, 2), iso.size() - 2048);
    EXPECT_EQ(readRest(source), iso.right(2048));
    // The position is at the end of the data here, so landing on 100 shows that an unknown origin
    // is taken as the start.
    EXPECT_EQ(source.Seek(100, 7), 100);
    EXPECT_EQ(source.Tell(), 100);
    // Starting at 100 and reading 5000 bytes at a time makes the reads begin and end inside
    // sectors.
    EXPECT_EQ(readRest(source, 5000), iso.mid(100));

    ASSERT_EQ(source.Seek(0, 0), 0);
    EXPECT_EQ(readRest(source), iso);

    source.Close();
    EXPECT_EQ(source.IsOpen(), 0);
    // A closed source must give no bytes; the test accepts both 0 and a negative answer.
    EXPECT_LE(source.Read(sector, 2048), 0);
    ASSERT_TRUE(source.Reopen());
    EXPECT_EQ(source.IsOpen(), 1);
    EXPECT_EQ(source.Tell(), 0);
    EXPECT_EQ(readRest(source), iso);
    source.Release();
}

TEST_F(OtherSourceTest, DmgOpensWithoutTheIsoCheck)
{
    // A disk of arbitrary bytes: no volume descriptor anywhere.
    QByteArray disk(300 * 512, '\0');
    for (int i = 0; i < disk.size(); ++i)
        disk[i] = char((i * 13 + i / 509) & 0xff);
    // The three runs have to add up to the disk's 300 sectors of 512 bytes, each run stored in
    // another way.
    const QString image = put(QStringLiteral("disk.DMG"),
                              dmgImage(dmgLayout(disk, {{DmgZlib, 100}, {DmgRaw, 100}, {DmgBzip2, 100}})));
    ImOtherDataSource source;
    ASSERT_TRUE(source.Open(image));
    // No sector was read for a check, so no fact is known.
    EXPECT_TRUE(source.GetProperty(QStringLiteral("id")).isNull());
    EXPECT_EQ(source.GetSize(), disk.size());
    // Reads of 3000 bytes do not line up with the runs: the one from 51000 to 54000 crosses from
    // the first to the second at 51200.
    EXPECT_EQ(readRest(source, 3000), disk);
}

TEST_F(OtherSourceTest, ImagesWithoutAnIsoDataTrackAreRefused)
{
    const QByteArray& iso = fixtureIso();
    QByteArray foreign(40 * 2048, '\0');
    for (int i = 0; i < foreign.size(); ++i)
        foreign[i] = char(i % 251);
    struct Case {
        const char* name;
        QByteArray data;
        qint64 userBytes; // decoded by the library (only the check refuses it); 0: not decoded
    };
    // foreign.bin has a sector 16, but without a descriptor in it. short.img ends right before
    // that sector. cut.nrg loses its last 8 bytes, part of the footer from which an NRG file is
    // read.
    const Case cases[] = {
        {"audio.bin", audioSectors(400), 0},
        {"foreign.bin", storedSectors(foreign, 2352, 1), foreign.size()},
        {"short.img", iso.left(16 * 2048), 16 * 2048},
        {"cut.nrg", nrgImage({{iso, 2048, 0x00, 0}}, 2, true).chopped(8), 0},
    };
    // The folder is set up before the loop because the calls on closed sources inside it write the
    // trace that is read at the end.
    const QString traceDir = path(QStringLiteral("trace"));
    ASSERT_TRUE(QDir().mkpath(traceDir));
    quibtest::ScopedTempPath temp(traceDir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString image = put(QString::fromLatin1(c.name), c.data);
        ImOtherDataSource source;
        EXPECT_FALSE(source.Open(image));
        // Back in the closed state: every operation traces and answers 0.
        EXPECT_EQ(source.IsOpen(), 0);
        EXPECT_EQ(source.GetSize(), 0);
        EXPECT_EQ(source.Tell(), 0);
        EXPECT_EQ(source.Seek(0, 0), 0);
        char buffer[16];
        EXPECT_EQ(source.Read(buffer, sizeof buffer), 0);

        // Without the check, what the library decodes is opened.
        EXPECT_EQ(source.OnlyOpen(image), c.userBytes > 0);
        // The same object is opened again after its refusal, so this also shows that a refused
        // Open leaves nothing behind that hinders a later one.
        if (c.userBytes > 0) {
            EXPECT_EQ(source.IsOpen(), 1);
            EXPECT_EQ(source.GetSize(), c.userBytes);
        }
    }
    ImOtherDataSource source;
    EXPECT_FALSE(source.Open(QString()));
    EXPECT_FALSE(source.Open(path(QStringLiteral("missing.nrg"))));
    EXPECT_FALSE(source.Reopen());
    EXPECT_EQ(source.IsOpen(), 0);

    // The trace is read once for all rows, so it proves that each function traced at some point,
    // not in every row.
    const QByteArray trace = quibtest::readFile(TraceFilePath());
    for (const char* function : {"ImOtherDataSource::IsOpen", "ImOtherDataSource::GetSize",
                                 "ImOtherDataSource::Tell", "ImOtherDataSource::Seek",
                                 "ImOtherDataSource::Read"})
        EXPECT_TRUE(trace.contains(function)) << function;
}

} // namespace

TEST_F(OtherSourceTest, TheFactoryTellsWhyAnImageIsRefused)
{
    const QByteArray& iso = fixtureIso();
    // DMG runs are counted in 512-byte sectors. The unknown run below takes what the 64 zero
    // sectors leave, so the layout still covers the whole image.
    const int sectors = iso.size() / 512;
    struct Case {
        const char* name;
        QByteArray data;      // null: no file
        const char* reason;   // a part of LastError() after the refusal
    };
    const Case cases[] = {
        {"missing.nrg", QByteArray(), "no such file"},
        {"image.cue", QByteArray("FILE x BINARY\n"), "unknown image format \"cue\""},
        {"audio.bin", audioSectors(400), "no data track"},  // with audio.cue below
        {"unknown.dmg", dmgImage(dmgLayout(iso, {{DmgZero, 64}, {0x80000042, sectors - 64}})), "unknown chunk type"},
        {"cut.nrg", nrgImage({{iso, 2048, 0x00, 0}}, 2, true).chopped(8), "NRG"},
        {"odd.iso", QByteArray(2049, '\0'), "not whole 2048-byte sectors"},
        {"short.img", iso.left(16 * 2048), "ISO 9660"},
    };
    // This sheet shares its base name with audio.bin and has to be on disk before that row is
    // opened. It declares the only track as audio.
    put(QStringLiteral("audio.cue"), "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    ImDataSouceFactory factory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null array means that the file is not made, so the path leads nowhere.
        const QString image = c.data.isNull() ? path(QString::fromLatin1(c.name))
                                              : put(QString::fromLatin1(c.name), c.data);
        IDataSource* source = factory.Open(image);
        // The refusal may come from the factory, as a null source, or from Open. LastError is
        // static and has to give the reason in both cases.
        const bool opened = source && source->Open(image);
        EXPECT_FALSE(opened);
        EXPECT_TRUE(ImDataSouceFactory::LastError().contains(QLatin1String(c.reason)))
            << ImDataSouceFactory::LastError().toStdString();
        IDataSource::Release(source);
    }
    // A success forgets the last refusal.
    const QString good = put(QStringLiteral("good.bin"), storedSectors(iso, 2352, 1));
    IDataSource* source = factory.Open(good);
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->Open(good));
    // The last row left a reason behind, so an empty text here shows that the successful opening
    // cleared it.
    EXPECT_TRUE(ImDataSouceFactory::LastError().isEmpty());
    IDataSource::Release(source);
}
