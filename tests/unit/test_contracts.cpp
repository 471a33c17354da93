// The texts between the library and its tools: every line a writer makes is read back by the
// matching reader as what it says.

#include "contracts/bdjobfile.h"
#include "contracts/burnlines.h"
#include "contracts/drivereports.h"
#include "contracts/imagelines.h"
#include "contracts/sharedimagename.h"
#include "job/mkisooutput.h"

#include <gtest/gtest.h>

using namespace quib::contracts;

namespace {

TEST(ContractBurnLines, EveryWrittenLineReadsBackAsItsMarker)
{
    const struct {
        QString line;
        BurnMarker marker;
        qint64 number;
        QString text;
    } lines[] = {
        {writtenSizeLine(4700000000LL), BurnMarker::WrittenSize, 4700000000LL, {}},
        {writtenSizeLine(0), BurnMarker::WrittenSize, 0, {}},
        {driveSpeedLine(QStringLiteral("16x")), BurnMarker::DriveSpeed, 0, QStringLiteral("16x")},
        {markerLine(BurnMarker::Fixating), BurnMarker::Fixating, 0, {}},
        {fixatingTimeLine(1), BurnMarker::FixatingTime, 0, {}},
        {fixatingTimeLine(86400000), BurnMarker::FixatingTime, 0, {}},
        {markerLine(BurnMarker::CannotOpenSession), BurnMarker::CannotOpenSession, 0, {}},
        {markerLine(BurnMarker::CannotOpenTrack), BurnMarker::CannotOpenTrack, 0, {}},
        {markerLine(BurnMarker::DiskTypeError), BurnMarker::DiskTypeError, 0, {}},
        {markerLine(BurnMarker::WriteError), BurnMarker::WriteError, 0, {}},
        {openTrackLine(99), BurnMarker::OpenTrack, 99, {}},
        {markerLine(BurnMarker::BurnFinished), BurnMarker::BurnFinished, 0, {}},
        {driveBusyLine(QStringLiteral("1,0,0")), BurnMarker::DriveBusy, 0, {}},
    };
    for (const auto& l : lines) {
        SCOPED_TRACE(l.line.toStdString());
        ASSERT_TRUE(l.line.endsWith(QLatin1Char('\n')));
        ASSERT_EQ(l.line.count(QLatin1Char('\n')), 1);
        // As the library reads it: without the line break, or with a tool's prefix before it.
        for (const QString& read : {l.line.chopped(1), QStringLiteral("cdrecord: ") + l.line}) {
            const std::optional<BurnLineMatch> match = matchBurnLine(read);
            ASSERT_TRUE(match.has_value());
            EXPECT_EQ(match->marker, l.marker);
            EXPECT_EQ(match->number, l.number);
            EXPECT_EQ(match->text, l.text);
        }
    }
    EXPECT_FALSE(matchBurnLine(QStringLiteral("xxxburnfinished")).has_value());
    EXPECT_FALSE(matchBurnLine(QString()).has_value());
}

TEST(ContractBurnLines, NoRuleHidesALaterOne)
{
    // A rule whose marker is found inside a later rule's marker would take that rule's lines.
    for (const BurnMarkerRule& rule : kBurnLineRules) {
        SCOPED_TRACE(rule.text);
        EXPECT_STREQ(burnMarkerText(rule.marker), rule.text);
        const std::optional<BurnLineMatch> match = matchBurnLine(QLatin1String(rule.text));
        ASSERT_TRUE(match.has_value());
        EXPECT_EQ(match->marker, rule.marker);
    }
    EXPECT_FALSE(matchBurnLine(QLatin1String(burnMarkerText(BurnMarker::NoDisc))).has_value());
}

TEST(ContractReadLines, EveryLineReadsBackAsItsMarkerAndNumber)
{
    using quib::contracts::kReadLineRules;
    using quib::contracts::matchReadLine;
    using quib::contracts::ReadMarker;
    using quib::contracts::readLine;
    for (const auto& rule : kReadLineRules) {
        SCOPED_TRACE(rule.text);
        const QString line = rule.value == MarkerValue::Text
                                 ? quib::contracts::readTextLine(rule.marker, QStringLiteral("ab12"))
                                 : readLine(rule.marker, 4700000000LL);
        EXPECT_TRUE(line.endsWith(QLatin1Char('\n')));
        const auto match = matchReadLine(line.chopped(1));
        ASSERT_TRUE(match.has_value());
        EXPECT_EQ(match->marker, rule.marker);
        EXPECT_EQ(match->number, rule.value == MarkerValue::Number ? 4700000000LL : 0);
        EXPECT_EQ(match->text, rule.value == MarkerValue::Text ? QStringLiteral("ab12") : QString());
        // No burn line is mistaken for a read line, nor the other way round.
        EXPECT_FALSE(matchBurnLine(line).has_value());
    }
    for (const BurnMarkerRule& rule : kBurnLineRules)
        EXPECT_FALSE(matchReadLine(QLatin1String(rule.text)).has_value()) << rule.text;
    EXPECT_EQ(readLine(ReadMarker::ReadError, 17), QStringLiteral("xxxRead error at sector 17\n"));
}

TEST(ContractBurnLines, BusyLinesCarryTheirAddress)
{
    const std::optional<BusyDeviceAddress> address =
        parseDriveBusyLine(driveBusyLine(QStringLiteral("10,12,3")).chopped(1));
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->bus, QStringLiteral("10"));
    EXPECT_EQ(address->target, QStringLiteral("12"));
    EXPECT_EQ(address->lun, QStringLiteral("3"));
    // Only a whole line is an address: no prefix, no other text after it.
    EXPECT_FALSE(parseDriveBusyLine(QStringLiteral("x") + driveBusyLine(QStringLiteral("1,0,0"))));
    EXPECT_FALSE(parseDriveBusyLine(driveBusyLine(QStringLiteral("1,0,0")).chopped(1) + 'x'));
    EXPECT_FALSE(parseDriveBusyLine(driveBusyLine(QStringLiteral("1,0")).chopped(1)));
}

TEST(ContractDriveReports, BusScanLinesReadBackWithTheirAddressAndNames)
{
    const struct {
        QString address;
        int number;
        QString vendor, product, revision;
        QString readVendor, readProduct, readRevision;  // as printed: padded or cut
    } devices[] = {
        {"1,0,0", 100, "QUIB", "Virtual BD-RE", "1.0", "QUIB    ", "Virtual BD-RE   ", "1.0 "},
        {"0,12,3", 12, "VENDORNAMETOOLONG", "PRODUCT-NAME-THAT-IS-LONG", "REVISION", "VENDORNA",
         "PRODUCT-NAME-THA", "REVI"},
        {"123456789,0,1", 999, "A", "B", "C", "A       ", "B               ", "C   "},
    };
    for (const auto& d : devices) {
        const QString line = busDeviceLine(d.address, d.number, d.vendor, d.product, d.revision);
        SCOPED_TRACE(line.toStdString());
        EXPECT_FALSE(line.contains(QLatin1Char('\n')));
        const std::optional<BusDeviceLine> read = parseBusDeviceLine(line);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->bus + ',' + read->target + ',' + read->lun, d.address);
        EXPECT_EQ(read->vendor, d.readVendor);
        EXPECT_EQ(read->product, d.readProduct);
        EXPECT_EQ(read->revision, d.readRevision);
        EXPECT_EQ(read->kind, QStringLiteral("CD-ROM"));
        EXPECT_EQ(busDeviceLineAddress(line), d.address);
    }
    // The header lines of a scan and text without an address say nothing.
    EXPECT_FALSE(parseBusDeviceLine(QStringLiteral("scsibus1:")).has_value());
    EXPECT_FALSE(parseBusDeviceLine(QStringLiteral("\t1,0,0\t")).has_value());
    EXPECT_TRUE(busDeviceLineAddress(QStringLiteral("1,0,0\t")).isEmpty());
}

TEST(ContractDriveReports, CapabilityAndCapacityLinesReadBack)
{
    for (const QString& name : {QStringLiteral("CD-R"), QStringLiteral("DVD+R/DL"), QStringLiteral("BD-RE")}) {
        const QStringList lines = mediaCapabilityLines(name).split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 3);
        EXPECT_TRUE(writtenMediaName(lines[0]).isNull());  // "Does read": not a written medium
        EXPECT_EQ(writtenMediaName(lines[1]), name);
    }
    const struct {
        int index, speedKB;
        QString factors;
    } speeds[] = {{0, 22160, "CD 125x, DVD 16x, BD 4x"}, {11, 1, "CD 1x"}, {3, 99999, ""}};
    for (const auto& s : speeds) {
        const QString line = writeSpeedLine(s.index, s.speedKB, s.factors);
        SCOPED_TRACE(line.toStdString());
        const std::optional<WriteSpeedLine> read = parseWriteSpeedLine(line.chopped(1));
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->speedKB, s.speedKB);
        EXPECT_TRUE(read->rest.contains(QLatin1Char('(') + s.factors + QLatin1Char(')')));
    }
    EXPECT_FALSE(parseWriteSpeedLine(QStringLiteral("  Number of supported write speeds: 2")));

    for (const char* words : {kUnformattedType, kFormattedType, kNoMediaType}) {
        const QString row = capacityRow(2295104, 2048, 0x26, words);
        SCOPED_TRACE(row.toStdString());
        EXPECT_EQ(capacityRowSectors(row), std::optional<quint64>(2295104));
        EXPECT_EQ(capacityRowType(row), std::optional<QString>(QLatin1String(words)));
    }
    EXPECT_EQ(capacityRowSectors(capacityRow(0, 2048, 0, kFormattedType)), std::optional<quint64>(0));
    EXPECT_FALSE(capacityRowType(QLatin1String(kCapacityTableHeader)).has_value());
    EXPECT_FALSE(capacityRowSectors(QStringLiteral("Capacity")).has_value());
}

TEST(ContractControlLines, WhatTheLibrarySendsTheToolHears)
{
    for (const ControlMarker marker : {ControlMarker::UserStop, ControlMarker::HasFinished}) {
        SCOPED_TRACE(controlMarkerText(marker));
        const QByteArray line = controlLine(marker);
        EXPECT_TRUE(line.endsWith('\n'));
        EXPECT_EQ(classifyControlLine(line), marker);
        EXPECT_EQ(classifyControlLine(line.chopped(1) + "\r\n"), marker);
        EXPECT_FALSE(classifyControlLine("say " + line).has_value());
    }
    EXPECT_NE(controlLine(ControlMarker::UserStop), controlLine(ControlMarker::HasFinished));
}

TEST(ContractImageLines, SizeAndProgressReadBack)
{
    for (const quint64 bytes : {quint64(1), quint64(2048), quint64(50000000000ULL)}) {
        SCOPED_TRACE(bytes);
        const QByteArray line = imageSizeLine(bytes);
        ASSERT_TRUE(line.endsWith('\n'));
        EXPECT_EQ(readImageSizeLine(QString::fromLatin1(line.chopped(1))), qint64(bytes));
        // The library's reader, from a chunk with a carriage return.
        QString pending;
        EXPECT_EQ(ReadMkIsoStdout(pending, line.chopped(1) + "\r\n").isoSize, qint64(bytes));
    }
    EXPECT_FALSE(readImageSizeLine(QStringLiteral("iso size=12")).has_value());

    const QByteArray progress = imageProgressLine(12.345, "Fri Dec 25 23:59:59 2026");
    EXPECT_TRUE(isImageProgressLine(QString::fromLatin1(progress)));
    EXPECT_FALSE(readSourceProblemLine(QString::fromLatin1(progress)).has_value());
    // The library drops it from the tool's messages.
    QString pending;
    EXPECT_TRUE(ReadMkIsoStderr(pending, progress).isEmpty());
    EXPECT_TRUE(ClassifyToolLine(QString::fromLatin1(progress)).text.isEmpty());
}

TEST(ContractImageLines, SourceProblemsNameTheirPath)
{
    const struct {
        SourceProblemKind kind;
        QString path;
        QString detail;
        int code;  // the library's error code
    } cases[] = {
        {SourceProblemKind::Missing, QStringLiteral("/in/gone"), QStringLiteral("No such"), 14},
        {SourceProblemKind::Missing, QStringLiteral("/in/BD folder"), QString(), 14},
        {SourceProblemKind::CannotOpen, QStringLiteral("/in/it's"), QStringLiteral("denied"), 14},
        {SourceProblemKind::CannotRead, QStringLiteral("/in/Cannot open x"), QStringLiteral("I/O"),
         15},
        {SourceProblemKind::CannotRead, QStringLiteral("/in/a"), QString(), 15},
    };
    for (const auto& c : cases) {
        const QString text = sourceProblemText(c.kind, c.path, c.detail);
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(text.contains(QLatin1Char('\n')));
        // Both text types give the same bytes.
        EXPECT_EQ(sourceProblemText(c.kind, c.path.toUtf8(), c.detail.toUtf8()), text.toUtf8());
        const std::optional<SourceProblemLine> read =
            readSourceProblemLine(QStringLiteral("mkisofs: ") + text);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->kind, c.kind);
        EXPECT_EQ(read->path, c.path);
        QString file;
        EXPECT_EQ(AnalyzeMkIsoErrorLine(QStringLiteral("Bluvist: ") + text, &file), c.code);
        EXPECT_EQ(file, c.path);
        EXPECT_EQ(text.endsWith(QLatin1Char('\'')), c.detail.isEmpty());
    }
    EXPECT_FALSE(readSourceProblemLine(QStringLiteral("mkisofs: warning: 'x' is long")));
}

TEST(ContractSharedImageNames, EveryMadeNameIsRecognised)
{
    for (const quint32 number : {0U, 7U, 0x7fffffffU, 0xffffffffU}) {
        const QString name = sharedImageName(number);
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(isSharedImageName(name));
        EXPECT_TRUE(name.startsWith(QLatin1String(kSharedImagePrefix)));
        EXPECT_TRUE(name.endsWith(QLatin1String(kSharedImageSuffix)));
        // Nothing around a name makes another one.
        EXPECT_FALSE(isSharedImageName(QStringLiteral("/tmp/") + name));
        EXPECT_FALSE(isSharedImageName(name + QStringLiteral(".iso")));
    }
    EXPECT_FALSE(isSharedImageName(QLatin1String(kSharedImagePrefix)
                                   + QLatin1String(kSharedImageSuffix)));
    EXPECT_FALSE(isSharedImageName(QLatin1String(kSharedImagePrefix) + QStringLiteral("1x2")
                                   + QLatin1String(kSharedImageSuffix)));
}

TEST(ContractBluRayJob, TheDocumentReadsBackWhateverItHolds)
{
    const BluRayJob jobs[] = {
        {QStringLiteral("/media/Фильм \"A&B\" <1> 'x'"), sharedImageName(4711), QString()},
        {QStringLiteral("/in/tab\tand\nline"), sharedImageName(1), QStringLiteral("MY &amp; DISC")},
        {QStringLiteral("/"), sharedImageName(2), QStringLiteral("   ")},
        {QStringLiteral("/follow"), sharedImageName(3), QStringLiteral("L"), true},
    };
    for (const BluRayJob& job : jobs) {
        const QByteArray document = bluRayJobDocument(job);
        SCOPED_TRACE(document.toStdString());
        // The layout a reader of the raw file sees: declaration, root, one BDJOB line.
        const QList<QByteArray> lines = document.split('\n');
        ASSERT_EQ(lines.size(), 5);
        EXPECT_EQ(lines[0], QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
        EXPECT_EQ(lines[1], QByteArray("<root>"));
        EXPECT_TRUE(lines[2].startsWith(" <BDJOB ") && lines[2].endsWith("/>"));
        EXPECT_EQ(lines[3], QByteArray("</root>"));
        EXPECT_TRUE(lines[4].isEmpty());

        BluRayJob read;
        QString error;
        ASSERT_TRUE(parseBluRayJob(document, &read, &error)) << error.toStdString();
        EXPECT_EQ(read.inputFolder, job.inputFolder);
        EXPECT_EQ(read.outputName, job.outputName);
        EXPECT_EQ(read.volumeLabel, job.volumeLabel);
        EXPECT_EQ(read.followLinks, job.followLinks);
        // Without following, the document holds the six attributes it always held.
        EXPECT_EQ(document.contains("FollowLinks"), job.followLinks);
    }
    // FollowLinks takes 0 or 1, nothing else.
    for (const char* value : {"0", "1", "yes", ""}) {
        SCOPED_TRACE(value);
        QByteArray document = bluRayJobDocument(jobs[0]);
        document.replace("/>", QByteArray(" FollowLinks=\"") + value + "\"/>");
        BluRayJob read;
        QString error;
        const bool valid = value == QByteArray("0") || value == QByteArray("1");
        EXPECT_EQ(parseBluRayJob(document, &read, &error), valid) << error.toStdString();
        EXPECT_EQ(read.followLinks, value == QByteArray("1"));
        if (!valid) {
            EXPECT_TRUE(error.contains("FollowLinks")) << error.toStdString();
        }
    }
    // A document with a text of its own is refused, not read around.
    BluRayJob read;
    QString error;
    QByteArray document = bluRayJobDocument(jobs[0]);
    document.insert(document.indexOf("</root>"), "text");
    EXPECT_FALSE(parseBluRayJob(document, &read, &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
