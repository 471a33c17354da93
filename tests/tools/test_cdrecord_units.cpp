// The burning tool's pure parts: its command line, and its reports read back with the
// library's reading rules.

#include "contracts/drivereports.h"
#include "drive/cdrecordparse.h"
#include "tools/cdrecord/options.h"
#include "tools/cdrecord/reports.h"
#include "tools/cdrecord/virtualbackend.h"
#include "tools/cdrecordreaders.h"

#include <quibburnercdr/disctypes.h>
#include <quibburnercdr/imdiscinfo.h>

#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

using namespace quib::cdrecord;
using quib::vdrive::VirtualDrive;

namespace {

// Table test of the parser, followed by two single command lines whose option values are looked at
// more closely. A row passes when an error text is absent exactly for the valid lines.
TEST(CdrecordOptions, CommandLines)
{
    // For a row with valid set to false, operation and device are not compared, so a wrong value
    // there goes unnoticed. They show the reading a maintainer would expect.
    struct Case {
        QStringList arguments;
        Operation operation;
        bool valid;
        DeviceAddress device;
    };
    const DeviceAddress d100{1, 0, 0};
    // Without an operation option, a bare device means Unlock and a file name turns the line into
    // a Burn. A two-number address leaves the first number at 0, so dev=3,4 becomes {0, 3, 4}. The
    // invalid rows cover a missing or malformed device, two operations on one line, an option
    // without its value, a zero readsize, and options that do not belong to the operation, such as
    // -o with a burn.
    const Case cases[] = {
        {{"-scanbus"}, Operation::ScanBus, true, {}},
        {{"-v", "dev=1,0,0", "-prcap"}, Operation::Capabilities, true, d100},
        {{"-v", "dev=1,0,0", "-force", "-minfo"}, Operation::MediaInfo, true, d100},
        {{"-v", "dev=12,34,5", "-abort"}, Operation::Abort, true, {12, 34, 5}},
        {{"-v", "dev=1,0,0", "-force", "-eject"}, Operation::Eject, true, d100},
        {{"-v", "dev=1,0,0", "-load"}, Operation::Load, true, d100},
        {{"-v", "dev=1,0,0", "-lock"}, Operation::Lock, true, d100},
        {{"-v", "dev=1,0,0"}, Operation::Unlock, true, d100},
        {{"-v", "dev=3,4", "-blank=all"}, Operation::Blank, true, {0, 3, 4}},
        {{"-v", "dev=1,0,0", "/tmp/a b.iso"}, Operation::Burn, true, d100},
        {{"dev=1,0,0", "-readdata", "-o", "out.iso"}, Operation::ReadData, true, d100},
        {{"dev=1,0,0", "-readdata", "compare=a.iso", "-usercheckstop=1"}, Operation::ReadData,
         true, d100},
        {{"dev=1,0,0", "-readdata", "-o", "burn7.txt.xxx_mem", "readsize=2048"},
         Operation::ReadData, true, d100},
        {{"dev=1,0,0", "-readdata"}, Operation::ReadData, false, d100},  // no output
        {{"dev=1,0,0", "-readdata", "-checksum", "readsize=4096"}, Operation::ReadData, true, d100},
        {{"dev=1,0,0", "-checksum", "image.iso"}, Operation::Burn, true, d100},
        {{"dev=1,0,0", "-checksum", "-minfo"}, Operation::MediaInfo, false, d100},
        {{"dev=1,0,0", "-readdata", "-o"}, Operation::ReadData, false, d100},
        {{"dev=1,0,0", "-readdata", "-o", "x", "readsize=0"}, Operation::ReadData, false, d100},
        {{"dev=1,0,0", "-readdata", "-o", "x", "image.iso"}, Operation::ReadData, false, d100},
        {{"dev=1,0,0", "-readdata", "-o", "x", "-eject"}, Operation::ReadData, false, d100},
        {{"dev=1,0,0", "-o", "x", "image.iso"}, Operation::Burn, false, d100},
        {{"dev=1,0,0", "-minfo", "readsize=2048"}, Operation::MediaInfo, false, d100},
        {{"-prcap"}, Operation::Capabilities, false, {}},  // no device
        {{"dev=1,0,0", "-prcap", "-minfo"}, Operation::MediaInfo, false, d100},
        {{"dev=1,0,0", "-blank=quick"}, Operation::Blank, false, d100},
        {{"dev=1,0", "-blank=fast", "image.iso"}, Operation::Burn, false, {0, 1, 0}},
        {{"dev=a,b,c", "-prcap"}, Operation::Capabilities, false, {}},
        {{"dev=1,0,0", "-frobnicate"}, Operation::Unlock, false, d100},
        {{"dev=1,0,0", "gracetime=2"}, Operation::Unlock, false, d100},
        {{}, Operation::Help, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Command command = parseCommandLine(c.arguments);
        EXPECT_EQ(command.error.isEmpty(), c.valid) << command.error.toStdString();
        // After a parse error the remaining fields are not relied on, so the comparison is limited
        // to valid lines.
        if (c.valid) {
            EXPECT_EQ(command.operation, c.operation);
            EXPECT_TRUE(command.device == c.device);
        }
    }

    // The table checks the operation of -blank=all but not its mode, which is done here.
    const Command blank = parseCommandLine({"dev=1,0,0", "-blank=all"});
    EXPECT_EQ(blank.blankMode, BlankMode::All);
    // Puts the burn options on one line, to show that they do not displace each other. The last
    // option follows the track names, so the parser has to go on recognising options after the
    // first file.
    const Command audio =
        parseCommandLine({"-v", "dev=1,0,0", "speed=8", "-format", "-force", "-dao",
                          "driveropts=burnfree", "autoreload=0", "textfile=/tmp/t.dat", "-audio",
                          "-pad", "a.wav", "b.wav", "-usercheckstop=1"});
    // Both files must arrive as tracks in the order given, with no option or option value among
    // them.
    EXPECT_EQ(audio.burn.tracks, QStringList({"a.wav", "b.wav"}));
    EXPECT_EQ(audio.burn.speed, 8);
    EXPECT_TRUE(audio.burn.format && audio.burn.dao && audio.burn.audio && audio.burn.pad);
    EXPECT_TRUE(audio.burn.burnFree && audio.burn.userCheckStop);
    EXPECT_EQ(audio.burn.autoReload, 0);
    EXPECT_EQ(audio.burn.textFile, QStringLiteral("/tmp/t.dat"));
}

TEST(CdrecordReports, BusScanLinesAreReadAsCdromDrives)
{
    // The vendor is padded to 8 characters and the product to 16, while the revision fills its 4
    // already. The number before the bracket is bus * 100 + target, here 1 * 100 + 2 = 102.
    const BusDevice device{{1, 2, 0}, "QUIB", "VIRTUAL DRIVE", "1.00"};
    EXPECT_EQ(
        formatBusDeviceLine(device),
        QStringLiteral("\t1,2,0\t102) 'QUIB    ' 'VIRTUAL DRIVE   ' '1.00' Removable CD-ROM"));

    // Two devices share bus 1, so they come under one heading. The third has texts longer than
    // their columns and must be cut to 8, 16 and 4 characters; its bus 12 and target 34 give 12 *
    // 100 + 34 = 1234.
    const QVector<BusDevice> devices = {
        device,
        {{1, 3, 0}, "QUIB", "VIRTUAL DRIVE", "1.00"},
        {{12, 34, 5}, "LONGVENDORNAME", "A PRODUCT NAME TOO LONG", "REVISION"},
    };
    const QString output = formatScanBus(devices);
    EXPECT_TRUE(output.startsWith("scsibus1:\n\t1,2,0\t"));
    EXPECT_TRUE(
        output.contains("\nscsibus12:\n\t12,34,5\t1234) 'LONGVEND' 'A PRODUCT NAME T' 'REVI' "));
    const QVector<quibtest::ScannedLine> read = quibtest::readScanBus(output);
    // Three entries for three devices shows that the scsibus headings are not taken for drives.
    // The assertion also guards the indexed accesses below.
    ASSERT_EQ(read.size(), 3);
    EXPECT_EQ(read.at(1).target, QStringLiteral("3"));
    // The padding added for the column is gone again after reading, whereas a text that was cut,
    // like the vendor below, stays cut.
    EXPECT_EQ(read.at(1).product, QStringLiteral("VIRTUAL DRIVE"));
    EXPECT_EQ(read.at(2).bus + "," + read.at(2).target + "," + read.at(2).lun,
              QStringLiteral("12,34,5"));
    EXPECT_EQ(read.at(2).vendor, QStringLiteral("LONGVEND"));
    for (const auto& line : read)
        EXPECT_EQ(line.kind, QStringLiteral("CD-ROM"));
}

// Builds the drive that the report tests describe. Medium, state and capacity keep their defaults
// here, so a test about discs has to set them itself.
VirtualDrive drive(const QStringList& writes, const QVector<int>& speeds)
{
    VirtualDrive d;
    d.letter = "V";
    d.vendor = "QUIB";
    d.product = "VIRTUAL DRIVE";
    d.revision = "1.00";
    d.writes = writes;
    d.speedsKB = speeds;
    return d;
}

// Formats a drive's capabilities and reads them back with the library's rules, so a change of
// wording in the report fails here even if the text still looks right.
TEST(CdrecordReports, CapabilityReportsGiveTheMediaMaskAndSpeeds)
{
    struct Case {
        const char* name;
        QStringList writes;
        QVector<int> speeds;
        int mask;
    };
    // The masks fit together: 0x3 of the CD writer, 0xFC of the DVD writer, 0x1100 of the DVD-R DL
    // and DVD-RAM drive and 0xE00 of the BD-R drive combine to the 0x1FFF of the first row. Names
    // and bits are not one to one: the five DVD names set six bits, and BD-R alone sets three.
    const Case cases[] = {
        {"Blu-ray writer",
         {"CD-R", "CD-RW", "DVD-R", "DVD-RW", "DVD+R", "DVD+RW", "DVD+R DL", "DVD-R DL", "DVD-RAM",
          "BD-R", "BD-RE"},
         {4495, 8990, 35960, 71928},
         0x1FFF},
        {"BD-R only still gets every Blu-ray bit from its features", {"BD-R"}, {8990}, 0xE00},
        {"DVD writer",
         {"DVD-R", "DVD-RW", "DVD+R", "DVD+RW", "DVD+R DL"},
         {22160, 3324, 5540},
         0xFC},
        {"DVD-R DL and DVD-RAM", {"DVD-R DL", "DVD-RAM"}, {2770}, 0x1100},
        {"CD writer", {"CD-R", "CD-RW"}, {8467, 1764}, 0x3},
        {"reader only", {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString output = formatCapabilities(describeVirtualDrive(drive(c.writes, c.speeds)));
        const quibtest::CapabilitiesRead read = quibtest::readCapabilities(output);
        EXPECT_EQ(read.mediaMask, c.mask) << output.toStdString();

        // Goes through the raw text as well, because the mask would not reveal an extra or
        // unreadable line. The count must equal the number of names: BD-R alone has one such line
        // although its mask has three bits.
        int writeLines = 0;
        for (const QString& line : output.split('\n')) {
            if (line.contains("Does write")) {
                ++writeLines;
                EXPECT_FALSE(quib::contracts::writtenMediaName(line).isNull()) << line.toStdString();
            }
            if (line.contains("Write speed #")) {
                EXPECT_TRUE(quib::contracts::parseWriteSpeedLine(line).has_value())
                    << line.toStdString();
            }
        }
        EXPECT_EQ(writeLines, c.writes.size());

        // The report lists speeds in ascending order whatever the order in the description: 22160,
        // 3324, 5540 must come back as 3324, 5540, 22160.
        QVector<int> sorted = c.speeds;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(read.speeds.size(), sorted.size());
        for (int i = 0; i < sorted.size(); ++i)
            EXPECT_EQ(read.speeds.at(i).speedKB, sorted.at(i));
        // The maximum is reported even by a drive without write speeds, and is then 0.
        ASSERT_TRUE(read.haveMaxSpeed);
        EXPECT_EQ(read.maxSpeed.speedKB, sorted.isEmpty() ? 0 : sorted.last());
    }
}

TEST(CdrecordReports, SpeedFactors)
{
    // One speed in three units. With 176, 1385 and 4495 kB/s, the units the media test below
    // divides by, 22160 gives 125.9, 16 and 4.93, written as 126, 16 and 4.9. Small DVD and BD
    // factors keep one decimal, but 71928 / 1385 = 51.93 becomes 52, and 176 / 4495 = 0.04 becomes
    // a plain 0. The values are compared as text, so the number format matters too.
    const struct {
        int kB;
        const char *cd, *dvd, *bd;
    } cases[] = {
        {22160, "126", "16", "4.9"}, {3324, "19", "2.4", "0.7"}, {4495, "26", "3.2", "1"},
        {71928, "409", "52", "16"},  {176, "1", "0.1", "0"},     {0, "0", "0", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kB);
        const QString output = formatCapabilities(describeVirtualDrive(drive({"BD-RE"}, {c.kB})));
        const quibtest::CapabilitiesRead read = quibtest::readCapabilities(output);
        EXPECT_EQ(read.maxSpeed.cdX, QLatin1String(c.cd));
        EXPECT_EQ(read.maxSpeed.dvdX, QLatin1String(c.dvd));
        EXPECT_EQ(read.maxSpeed.bdX, QLatin1String(c.bd));
        // For speed 0 the check stops at the maximum and makes no claim about the list of speeds.
        if (c.kB > 0) {
            ASSERT_EQ(read.speeds.size(), 1);
            EXPECT_EQ(read.speeds.first().bdX, QLatin1String(c.bd));
        }
    }
}

// How the library judges each kind of disc in each state of the description.
TEST(CdrecordReports, MediaReportsGiveTheLibrarysDecisions)
{
    // The last four columns are what the library's reader must conclude. The capability is in
    // bytes, while the capacity given to the drive is in sectors of 2048 bytes.
    struct Case {
        const char* media;
        const char* state;
        qint64 capacity;  // sectors; 0: nominal
        int discType;
        bool empty;
        qint64 capability;
        int newDisc;
    };
    // Equals 2297888 sectors of 2048 bytes. The nominal DVD-R has 2298496, which is 608 more, so
    // it is cut; DVD+RW with 2295104 stays below the limit and keeps its full size.
    const qint64 dvdLimit = 4706074624LL;
    // An empty disc offers its capacity, and a rewritable one does so even when complete, since it
    // can be written again. A write-once disc that is not blank offers 0, as do the ROM types,
    // which do not count as empty even in the blank state. The new-disc flag is expected just for
    // the unformatted DVD+RW and BD-RE.
    const Case cases[] = {
        {"CD-R", "blank", 0, DT_CD_R, true, 359849LL * 2048, 0},
        {"CD-R", "appendable", 0, DT_CD_R, false, 0, 0},
        {"CD-R", "complete", 0, DT_CD_R, false, 0, 0},
        {"CD-RW", "blank", 0, DT_CD_RW, true, 359849LL * 2048, 0},
        {"CD-RW", "complete", 0, DT_CD_RW, false, 359849LL * 2048, 0},
        {"DVD-R", "blank", 0, DT_DVD_R, true, dvdLimit, 0},  // 2298496 sectors, cut to the limit
        {"DVD-R", "complete", 0, DT_DVD_R, false, 0, 0},
        {"DVD+R", "blank", 1000, DT_DVD_PLUS_R, true, 1000 * 2048, 0},
        {"DVD-RW", "blank", 0, DT_DVD_RW_SEQ, true, dvdLimit, 0},
        {"DVD-RW", "complete", 0, DT_DVD_RW_SEQ, false, dvdLimit, 0},
        {"DVD+R DL", "blank", 0, DT_DVD_PLUS_R_DL, true, 4173824LL * 2048, 0},
        {"DVD+R DL", "complete", 0, DT_DVD_PLUS_R_DL, false, 0, 0},
        {"DVD-R DL", "blank", 0, DT_DVD_R_DL, true, 4171712LL * 2048, 0},
        {"DVD+RW", "unformatted", 0, DT_DVD_PLUS_RW, true, 2295104LL * 2048, 1},
        {"DVD+RW", "blank", 0, DT_DVD_PLUS_RW, true, 2295104LL * 2048, 0},
        {"DVD+RW", "complete", 0, DT_DVD_PLUS_RW, false, 2295104LL * 2048, 0},
        {"DVD-RAM", "blank", 0, DT_DVD_RAM, true, 2236704LL * 2048, 0},
        {"DVD-RAM", "complete", 0, DT_DVD_RAM, false, 2236704LL * 2048, 0},
        {"BD-R", "blank", 0, DT_BD_R_SRM, true, 12219392LL * 2048, 0},
        {"BD-R", "appendable", 0, DT_BD_R_SRM, false, 0, 0},
        {"BD-RE", "unformatted", 0, DT_BD_RE, true, 11826176LL * 2048, 1},
        {"BD-RE", "blank", 0, DT_BD_RE, true, 11826176LL * 2048, 0},
        {"BD-RE", "complete", 0, DT_BD_RE, false, 11826176LL * 2048, 0},
        {"CD-ROM", "complete", 0, DT_CD_ROM, false, 0, 0},
        {"DVD-ROM", "blank", 0, DT_DVD_ROM, false, 0, 0},
        {"BD-ROM", "complete", 0, DT_BD_ROM, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.media) + " " + c.state);
        // The drive stays the same for all discs, so differences between the results come from the
        // medium, its state and its capacity.
        VirtualDrive d = drive({"BD-RE"}, {8990, 35960});
        d.media = c.media;
        d.state = c.state;
        d.capacitySectors = c.capacity;
        const QString output = formatMediaInfo(describeVirtualDisc(d));
        const quibtest::DiscRead read = quibtest::readMediaInfo(output);
        EXPECT_EQ(read.result, 1) << output.toStdString();
        EXPECT_EQ(read.discType, c.discType);
        EXPECT_EQ(read.empty, c.empty) << output.toStdString();
        EXPECT_EQ(read.capability, c.capability) << output.toStdString();
        EXPECT_EQ(read.newDisc, c.newDisc);
        EXPECT_GT(read.dataSize, 0);
        // 35960 kB/s in x of the disc's family.
        const int unit = read.discType >= 64 ? 4495 : read.discType >= 16 ? 1385 : 176;
        // The same 35960 kB/s is 8x for a Blu-ray disc (35960 / 4495), 26x for a DVD (25.96
        // rounded) and 204x for a CD (204.3 rounded).
        EXPECT_EQ(read.writeXSpeed, quint64(qRound(35960.0 / unit)));

        // Every capacity row matches the table patterns; a CD's lead-out comes first.
        const QStringList lines = output.split('\n');
        const int header = lines.indexOf("Capacity  Blklen/Sparesz.  Format-type  Type");
        // A missing header gives -1, and the row checks below would then look at the first lines
        // of the report instead, so the test stops here.
        ASSERT_GE(header, 0);
        EXPECT_TRUE(quib::contracts::capacityRowType(lines.value(header + 1)).has_value());
        EXPECT_TRUE(quib::contracts::capacityRowType(lines.value(header + 2)).has_value());
        const int leadOut = lines.indexOf(
            QRegularExpression("^  ATIP start of lead out: \\d+ \\(\\d\\d:\\d\\d/\\d\\d\\)$"));
        EXPECT_EQ(leadOut >= 0, c.discType == DT_CD_R || c.discType == DT_CD_RW);
        // Without a lead-out line the index is -1, which is below any header index, so the
        // comparison needs no exception for discs other than CDs.
        EXPECT_LT(leadOut, header);
    }
    EXPECT_EQ(quibtest::readMediaInfo(formatNoDisc()).result, 0);
    // The library's reader takes it as no disc, whatever came before it.
    DiscDescription dvd;
    dvd.profile = 0x11;
    dvd.capacitySectors = 2298496;
    ImDiscInfo disc;
    QString buffer = formatMediaInfo(dvd);
    // Shows that the DVD report is accepted by itself, so the 0 in the next reading can be put
    // down to the appended no-disc text.
    EXPECT_EQ(quib::drive::readMediaReport(buffer, disc), 1);
    buffer = formatMediaInfo(dvd) + formatNoDisc();
    EXPECT_EQ(quib::drive::readMediaReport(buffer, disc), 0);
}

// The remaining size is the capacity less the used sectors: 4173824 - 173824 = 4000000. The report
// gives it in sectors, not bytes.
TEST(CdrecordReports, AppendableDiscsReportWhatIsLeft)
{
    DiscDescription disc;
    disc.profile = 0x2B;  // DVD+R DL: the library takes its capacity from the remaining size
    disc.state = DiscState::Appendable;
    disc.capacitySectors = 4173824;
    disc.usedSectors = 173824;
    const QString output = formatMediaInfo(disc);
    EXPECT_TRUE(output.contains("\nRemaining writable size:  4000000\n")) << output.toStdString();
    EXPECT_TRUE(output.contains("disk status:              incomplete/appendable\n"));
    EXPECT_EQ(quibtest::readMediaInfo(output).capability, 0);  // not empty, not rewritable
    // A profile the formatter does not know yields an empty text rather than a partly filled
    // report.
    EXPECT_TRUE(formatMediaInfo(DiscDescription{0xFFFF}).isEmpty());
}

} // namespace
