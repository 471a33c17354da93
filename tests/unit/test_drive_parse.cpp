// The burning tool's output as the drive subsystem reads it: bus scan, capability report,
// media report, INQUIRY and wmic texts. Pure functions, no processes.
#include "core/trace.h"
#include "drive/cdrecordparse.h"
#include "drive/cdromdrives.h"
#include "helpers/testsupport.h"

#include <quibburnercdr/imburnerinfo.h>
#include <quibburnercdr/imdiscinfo.h>

using namespace quib::drive;

namespace {

QString text(const char* s)
{
    return QString::fromLatin1(s);
}

} // namespace

TEST(BusScanLine, ReadsCdromDevicesOnly)
{
    struct Case {
        const char* line;
        bool device;
        const char* bus = "";
        const char* target = "";
        const char* lun = "";
        const char* name = "";
    };
    const Case cases[] = {
        { "\t1,0,0\t100) 'HL-DT-ST' 'DVDRAM GH24NSD1 ' 'LG00' Removable CD-ROM", true, "1", "0",
          "0", "HL-DT-ST DVDRAM GH24NSD1" },
        { "\t0,1,0\t  1) 'ATAPI   ' 'iHAS124   Y     ' 'BL1B' CD-ROM", true, "0", "1", "0",
          "ATAPI iHAS124   Y" },
        { "\t12,3,10\t1203) 'PIONEER ' 'BD-RW BDR-209M  ' '1.10' Removable cd-rom", true, "12",
          "3", "10", "PIONEER BD-RW BDR-209M" },
        { "\t2,0,0\t200) 'ATA     ' 'ST1000DM003     ' 'CC45' Disk", false },
        { "\t2,1,0\t201) 'Generic ' 'USB Disk        ' '1.00' Removable Disk", false },
        { "\t1,2,0\t102) *", false },
        { "scsibus1:", false },
        { "1,0,0\t100) 'HL-DT-ST' 'DVDRAM GH24NSD1 ' 'LG00' Removable CD-ROM", false },
        { "", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<BusScanDevice> device = parseBusScanLine(text(c.line));
        ASSERT_EQ(device.has_value(), c.device);
        if (!c.device)
            continue;
        EXPECT_EQ(device->bus, text(c.bus));
        EXPECT_EQ(device->target, text(c.target));
        EXPECT_EQ(device->lun, text(c.lun));
        EXPECT_EQ(device->name, text(c.name));
    }
}

TEST(BusScanLine, ClaimsFirstUnusedDriveWhoseCaptionStartsWithVendorAndProduct)
{
    QVector<CdromDrive> drives = {
        { QStringLiteral("D"), QStringLiteral("HL-DT-ST DVDRAM GH24NSD1"), 0 },
        { QStringLiteral("E"), QStringLiteral("HL-DT-ST DVDRAM GH24NSD1"), 0 },
        { QStringLiteral("F"), QStringLiteral("PIONEER BD-RW BDR-209M SATA"), 0 },
    };
    const char* lg = "\t1,0,0\t100) 'HL-DT-ST' 'DVDRAM GH24NSD1 ' 'LG00' Removable CD-ROM";
    const char* pioneer = "\t1,2,0\t102) 'PIONEER ' 'BD-RW BDR-209M  ' '1.10' Removable CD-ROM";
    struct Step {
        const char* line;
        int claimed;
        const char* name;
    };
    const Step steps[] = {
        { lg, 0, "HL-DT-ST DVDRAM GH24NSD1" },
        { lg, 1, "HL-DT-ST DVDRAM GH24NSD1" },
        { lg, -1, "HL-DT-ST DVDRAM GH24NSD1" },  // both drives of the model are taken
        { pioneer, 2, "PIONEER BD-RW BDR-209M SATA" },  // the longer caption is the name
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.line);
        std::optional<BusScanDevice> device = parseBusScanLine(text(s.line));
        ASSERT_TRUE(device.has_value());
        EXPECT_EQ(claimCdromDrive(drives, *device), s.claimed);
        EXPECT_EQ(device->name, text(s.name));
    }
    for (const CdromDrive& drive : drives)
        EXPECT_EQ(drive.used, 1) << drive.letter.toStdString();
}

TEST(BusScanLine, PendingAddressIsTheLineTheToolBeganAndNeverEnded)
{
    const struct {
        const char* rest;
        const char* address;
    } cases[] = {
        {"\t1,1,0\t101) ", "1,1,0"},
        {"\t10,12,3\t1012) 'QUIB    ' 'HALF", "10,12,3"},
        {"", ""},
        {"scsibus1:", ""},
        {"\t1,1,0", ""},                 // the address itself may still be arriving
        {"x\t1,1,0\t101) ", ""},
        {"\t1,1,0\t101) \n", ""},       // a complete line is no pending one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rest);
        EXPECT_EQ(pendingScanAddress(text(c.rest)), text(c.address));
    }
}

TEST(OutputText, EndsLinesAtCrLfAndCr)
{
    QString buffer = outputText("one\r\ntwo\rthree\nfour");
    QString line;
    QStringList lines;
    while (takeLine(buffer, &line))
        lines << line;
    EXPECT_EQ(lines, QStringList({ "one", "two", "three" }));
    EXPECT_EQ(buffer, QStringLiteral("four"));
}

TEST(SpeedFactor, TextBeforeTheXAfterTheMarker)
{
    struct Case {
        const char* text;
        const char* marker;
        const char* factor;
    };
    const Case cases[] = {
        { "(CD  48x, DVD 16x, BD   8x)", "CD", "48" },
        { "(CD  48x, DVD 16x, BD   8x)", "DVD", "16" },
        { "(CD  48x, DVD 16x, BD   8x)", "BD", "8" },
        { "CLV/PCAV (CD  16x, DVD 2.4x)", "DVD", "2.4" },
        { "(CD  16x, DVD 2.4x)", "BD", "" },
        { "(CD  16, DVD 2)", "DVD", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.marker);
        EXPECT_EQ(SpeedFactorText(text(c.text), text(c.marker)), text(c.factor));
    }
}

namespace {

// A DVD writer as the tool reports it: profiles first, then the MMC page 2A lines.
const char dvdWriterReport[] =
    "Device type    : Removable CD-ROM\n"
    "Profile: BD-RE\n"
    "Profile: DVD+R\n"
    "Features: BD Read BD Write DVD+R DVD+RW\n"
    "\n"
    "Drive capabilities, per MMC-3 page 2A:\n"
    "\n"
    "  Does read CD-R media\n"
    "  Does write CD-R media\n"
    "  Does write CD-RW media\n"
    "  Does read DVD-ROM media\n"
    "  Does write DVD-R media\n"
    "  Does write DVD-RW media\n"
    "  Does write DVD+R media\n"
    "  Does write DVD+RW media\n"
    "  Does write DVD+R DL media\n"
    "  Does write DVD-RAM media\n"
    "  Maximum read  speed: 8467 kB/s (CD  48x, DVD  6x)\n"
    "  Maximum write speed: 22160 kB/s (CD 125x, DVD 16x)\n"
    "  Number of supported write speeds: 4\n"
    "  Write speed # 0: 22160 kB/s CLV/PCAV (CD 125x, DVD 16x)\n"
    "  Write speed # 1: 11080 kB/s CLV/PCAV (CD  63x, DVD  8x)\n"
    "  Write speed # 2:  5540 kB/s CLV/PCAV (CD  31x, DVD  4x)\n"
    "  Write speed # 3:  3324 kB/s CLV/PCAV (CD  18x, DVD 2.4x)\n";

// A Blu-ray writer whose media lines name no Blu-ray medium: the features line gives them.
const char bdWriterReport[] =
    "  Does write CD-R media\n"
    "  Does write DVD+R media\n"
    "Profile: DVD+R/DL\n"
    "Features: BD Read BD Write\n"
    "  Maximum write speed: 53940 kB/s (CD 306x, DVD 38x, BD 12x)\n"
    "  Maximum write speed: unknown\n"
    "  Number of supported write speeds: 3\n"
    "  Write speed # 0: 53940 kB/s CLV/PCAV (CD 306x, DVD 38x, BD 12x)\n"
    "  Write speed # 1: 0 kB/s CLV/PCAV (CD 0x, DVD 0x, BD 0x)\n"
    "  Write speed # 2: 17980 kB/s CLV/PCAV\n"
    "  Write speed # 3: 35960 kB/s CLV/PCAV (CD 204x, DVD 26x, BD  8x)\n"
    "  Write speed # 4: 8990 kB/s CLV/PCAV (CD  51x, DVD  6x, BD  2x)";  // unterminated

struct SpeedRow {
    int speedKB;
    const char* dvdX;
    const char* cdX;
    const char* bdX;
};

void expectSpeed(const BurnDiscSpeed& speed, const SpeedRow& row)
{
    EXPECT_EQ(speed.speedKB, row.speedKB);
    EXPECT_EQ(speed.dvdX, text(row.dvdX));
    EXPECT_EQ(speed.cdX, text(row.cdX));
    EXPECT_EQ(speed.bdX, text(row.bdX));
}

ImBurnerInfo readReport(const char* report)
{
    ImBurnerInfo record;
    BurnDiscSpeed old;
    old.speedKB = 1;
    record.AddSpeed(old);  // a speed of an earlier probe, replaced by the report's list
    QString buffer = text(report);
    QMutex lock;
    readCapabilityLines(buffer, record, &lock);
    sortSpeeds(record.speeds);
    return record;
}

} // namespace

TEST(CapabilityReport, DvdWriterMediaAndSpeeds)
{
    const ImBurnerInfo record = readReport(dvdWriterReport);
    // The profile and features lines came before any media line; "DVD+R DL" has a blank.
    EXPECT_EQ(record.mediaMask, MEDIA_CD_R | MEDIA_CD_RW | MEDIA_DVD_R | MEDIA_DVD_RW_SEQ
                  | MEDIA_DVD_PLUS_R | MEDIA_DVD_PLUS_RW | MEDIA_DVD_RAM);
    expectSpeed(record.maxSpeed, { 22160, "16", "125", "" });
    const SpeedRow speeds[] = {
        { 3324, "2.4", "18", "" },
        { 5540, "4", "31", "" },
        { 11080, "8", "63", "" },
        { 22160, "16", "125", "" },
    };
    ASSERT_EQ(record.speeds.size(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        expectSpeed(record.speeds[i], speeds[i]);
    }
}

TEST(CapabilityReport, BluRayWriterFromFeaturesLine)
{
    const ImBurnerInfo record = readReport(bdWriterReport);
    EXPECT_EQ(record.mediaMask, MEDIA_CD_R | MEDIA_DVD_PLUS_R | MEDIA_DVD_PLUS_R_DL | 0xE00);
    // The second maximum-speed line has no kB/s and leaves the first one's value.
    expectSpeed(record.maxSpeed, { 53940, "38", "306", "12" });
    // 0 kB/s, a line without "(" and the unterminated last line add nothing.
    ASSERT_EQ(record.speeds.size(), 2);
    expectSpeed(record.speeds[0], { 35960, "26", "204", "8" });
    expectSpeed(record.speeds[1], { 53940, "38", "306", "12" });
}

TEST(CapabilityReport, ReadersTakeOnlyTheirLines)
{
    ImBurnerInfo record;
    EXPECT_FALSE(readMaxSpeedLine(text("  Maximum write speed: unknown"), record, nullptr));
    EXPECT_TRUE(
        readMaxSpeedLine(text("  Maximum write speed: 7056 kB/s (CD 40x)"), record, nullptr));
    EXPECT_EQ(record.maxSpeed.speedKB, 7056);
    EXPECT_TRUE(readSpeedLine(text("  Number of supported write speeds: 2"), record, nullptr));
    EXPECT_FALSE(readMediaLine(text("  Does write CD-RW media"), record, nullptr));
    EXPECT_EQ(record.mediaMask, MEDIA_CD_RW);
    // Read-only media give no bit.
    EXPECT_FALSE(readMediaLine(text("  Does write DVD-ROM media"), record, nullptr));
    EXPECT_FALSE(readProfileLine(text("Profile: BD-ROM"), record, nullptr));
    EXPECT_EQ(record.mediaMask, MEDIA_CD_RW);
}

TEST(DriveBusyLine, NamesTheAddressAndMarksTheRecord)
{
    struct Case {
        const char* line;
        bool busy;
        const char* address;
    };
    const Case cases[] = {
        {"xxxDrive busy: dev=1,0,0", true, "1,0,0"},
        {"xxxDrive busy: dev=10,12,3  ", true, "10,12,3"},
        {"xxxDrive busy:", false, ""},
        {"xxxDrive busy: dev=1,0", false, ""},
        {"cdrecord: xxxDrive busy: dev=1,0,0", false, ""},
        {"xxxDrive current speed: 8", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto found = parseDriveBusyLine(text(c.line));
        ASSERT_EQ(found.has_value(), c.busy);
        if (found) {
            EXPECT_EQ(found->bus + "," + found->target + "," + found->lun, text(c.address));
        }
        EXPECT_EQ(hasDriveBusyLine(text("Mounted media type: DVD+R\n") + text(c.line) + "\n"),
                  c.busy);
    }

    // The capability probe of a busy drive: the record says so and gets no media.
    ImBurnerInfo record;
    QString buffer = text("xxxDrive busy: dev=1,0,0\n");
    readCapabilityLines(buffer, record, nullptr);
    EXPECT_EQ(record.busy, 1);
    EXPECT_EQ(record.mediaMask, 0);
}

namespace {

struct DiscCase {
    const char* what;
    const char* report;
    int result;
    int discType;
    const char* discTypeName;
    bool empty;
    bool canBurn;
    bool rewritable;
    int newDisc;
    qint64 capability;
    qint64 dataSize;
};

const char tableHeader[] = "Capacity  Blklen/Sparesz.  Format-type  Type\n";

} // namespace

TEST(MediaReport, DiscRecords)
{
    const QByteArray header(tableHeader);
    const QByteArray blankCdR = "Mounted media class:      CD\n"
                                "Mounted media type:       CD-R\n"
                                "disk status:              empty\n"
                                "session status:           empty\n"
                                "ATIP start of lead out:   359849 (79:59/74)\n"
        + header
        + "    360000      2048        0x00        Unformated or Blank Media\n"
          "    360000      2048        0x00        Unformated or Blank Media\n"
          "xxxDrive current speed: 48\n";
    const QByteArray dvdPlusRDl = "Mounted media type:       DVD+R/DL\n"
                                  "disk status:              empty\n"
        + header
        + "   4100000      2048        0x00        Unformated or Blank Media\n"
          "   4100000      2048        0x00        Unformated or Blank Media\n"
          "Remaining writable size:  4173824 (sectors)\n";
    const QByteArray dvdPlusRDlEarly = "Remaining writable size:  4173824\n"
                                       "Mounted media type:       DVD+R DL\n"
                                       "disk status:              empty\n"
        + header
        + "   4100000      2048        0x00        Unformated or Blank Media\n"
          "   4100000      2048        0x00        Unformated or Blank Media\n";
    const QByteArray dvdPlusRw = "Mounted media type:       DVD+RW\n"
                                 "disk status:              complete\n"
        + header
        + " 2295104    2048    0x26    Formatted Media\n"
          " 2294000    2048    0x26    \n";
    const QByteArray dvdPlusRwRow2Zero = "Mounted media type:       DVD+RW\n"
                                         "disk status:              complete\n"
        + header
        + " 2295104    2048    0x26    Formatted Media\n"
          " 0    2048    0x26    \n";
    const QByteArray newDvdPlusRw = "Mounted media type:       DVD+RW\n"
                                    "disk status:              empty\n"
        + header
        + " 2295104    2048    0x26    Unformated or Blank Media\n"
          " 2295104    2048    0x26    \n";
    const QByteArray newBdRe = "Mounted media type:       BD-RE\n"
                               "disk status:              empty\n"
        + header
        + "  11826176    2048    0x00    Unformated or Blank Media\n"
          "  12219392    2048    0x30    \n";
    const QByteArray dvdRom = "Mounted media type:       DVD-ROM\n"
                              "disk status:              complete\n"
        + header
        + " 2295104    2048    0x00    Formatted Media\n"
          " 2295104    2048    0x00    \n";
    const QByteArray dvdR = "Mounted media type:       DVD-R sequential recording\n"
                            "disk status:              empty\n"
        + header
        + " 2298496    2048    0x00    Unformated or Blank Media\n"
          " 2298496    2048    0x00    \n";
    const QByteArray closedCdR = "Mounted media type:       CD-R\n"
                                 "disk status:              complete\n"
                                 "ATIP start of lead out:   359849 (79:59/74)\n"
        + header
        + "    359849      2048        0x00        Formatted Media\n"
          "    359849      2048        0x00        \n";
    const QByteArray noDisc = "Mounted media type:       DVD+RW\n"
                              "xxxNo disc(-minfo).\n";
    const QByteArray unterminated = "Mounted media type:       CD-RW\n"
                                    "disk status:              empty\n"
        + header
        + "    359849      2048        0x00        Unformated or Blank Media\n"
          "    359849      2048        0x00        \n"
          "xxxNo disc(-minfo).";

    const qint64 sector = 2048;
    const DiscCase cases[] = {
        { "blank CD-R: the lead-out, not the table", blankCdR.constData(), 1, DT_CD_R, "CD-R",
          true, true, false, 0, 359849 * sector, 359849 * sector },
        { "blank DVD+R DL: remaining size after the type", dvdPlusRDl.constData(), 1,
          DT_DVD_PLUS_R_DL, "DVD+R/DL", true, true, false, 0, 8547991552LL, 8547991552LL },
        { "blank DVD+R DL: remaining size before the type", dvdPlusRDlEarly.constData(), 1,
          DT_DVD_PLUS_R_DL, "DVD+R DL", true, true, false, 0, 4100000 * sector,
          4100000 * sector },
        { "formatted DVD+RW: row 2", dvdPlusRw.constData(), 1, DT_DVD_PLUS_RW, "DVD+RW", false,
          true, true, 0, 2294000 * sector, 2294000 * sector },
        { "formatted DVD+RW: row 1 when row 2 is 0", dvdPlusRwRow2Zero.constData(), 1,
          DT_DVD_PLUS_RW, "DVD+RW", false, true, true, 0, 2295104 * sector, 2295104 * sector },
        { "new DVD+RW", newDvdPlusRw.constData(), 1, DT_DVD_PLUS_RW, "DVD+RW", true, true, true,
          1, 2295104 * sector, 2295104 * sector },
        { "new BD-RE: row 1", newBdRe.constData(), 1, DT_BD_RE, "BD-RE", true, true, true, 1,
          11826176 * sector, 11826176 * sector },
        { "DVD-ROM", dvdRom.constData(), 1, DT_DVD_ROM, "DVD-ROM", false, false, false, 0, 0,
          2295104 * sector },
        { "blank DVD-R: limited to a single layer", dvdR.constData(), 1, DT_DVD_R, "DVD-R", true,
          true, false, 0, 4706074624LL, 4706074624LL },
        { "closed CD-R", closedCdR.constData(), 1, DT_CD_R, "CD-R", false, true, false, 0, 0,
          359849 * sector },
        { "no disc", noDisc.constData(), 0, DT_DVD_PLUS_RW, "DVD+RW", false, false, false, 0, 0,
          0 },
        { "unterminated last line", unterminated.constData(), 1, DT_CD_RW, "CD-RW", true, true,
          true, 0, 359849 * sector, 359849 * sector },
        { "nothing", "", 0, 0, "", false, false, false, 0, 0, 0 },
    };
    for (const DiscCase& c : cases) {
        SCOPED_TRACE(c.what);
        ImDiscInfo disc;
        QString buffer = text(c.report);
        EXPECT_EQ(readMediaReport(buffer, disc), c.result);
        EXPECT_EQ(disc.GetDiscType(), c.discType);
        EXPECT_EQ(disc.GetDiscTypeName(), text(c.discTypeName));
        EXPECT_EQ(disc.IsEmpty(), c.empty);
        EXPECT_EQ(disc.IsCanBurnEx(), c.canBurn);
        EXPECT_EQ(disc.DiscIsWriteAndErase(), c.rewritable);
        EXPECT_EQ(disc.IsNewDisc(), c.newDisc);
        EXPECT_EQ(disc.GetCapability(), c.capability);
        EXPECT_EQ(disc.GetDataSize(), c.dataSize);
    }
}

TEST(MediaReport, UpdatesTheRecordInPlace)
{
    ImDiscInfo disc;
    disc.SetWriteXSpeed(8);
    disc.SetDriverCharacter(QStringLiteral("E"));
    QString first = text("Mounted media type: CD-RW\ndisk status: complete\n"
                         "xxxDrive current speed: 24\n");
    ASSERT_EQ(readMediaReport(first, disc), 1);
    EXPECT_EQ(disc.GetWriteXSpeed(), 24u);
    QString second = text("Mounted media type: DVD-RW sequential recording\n");
    ASSERT_EQ(readMediaReport(second, disc), 1);
    EXPECT_EQ(disc.GetDiscType(), DT_DVD_RW_SEQ);
    EXPECT_EQ(disc.GetDiscTypeName(), QStringLiteral("DVD-RW"));
    EXPECT_EQ(disc.GetWriteXSpeed(), 24u);  // not in the second report
    EXPECT_EQ(disc.GetDriverCharacter(), QStringLiteral("E"));
}

class MediaReportTrace : public quibtest::TempDirTest
{
};

TEST_F(MediaReportTrace, BadTableRowsWriteTraces)
{
    quibtest::ScopedTempPath temp(path());
    EXPECT_EQ(GetDiscStatus(text(" 2295104    2048    0x26    Formatted Media")),
              QStringLiteral("Formatted Media"));
    EXPECT_FALSE(QFileInfo::exists(TraceFilePath()));
    EXPECT_TRUE(GetDiscStatus(text("Formatted Media")).isNull());
    EXPECT_TRUE(
        quibtest::readFile(TraceFilePath()).contains("in ImBurnCmdProcess::GetDiscStatus :"));

    // A table without rows is ignored, with a trace.
    ImDiscInfo disc;
    QString report = text("Mounted media type: DVD+RW\ndisk status: empty\n") + text(tableHeader);
    EXPECT_EQ(readMediaReport(report, disc), 1);
    EXPECT_FALSE(disc.IsEmpty());
    EXPECT_TRUE(quibtest::readFile(TraceFilePath())
                    .contains("in ImBurnCmdProcess::processScanMinfoEnd :"));
}

TEST(InquiryText, VendorAndProductIn24Characters)
{
    struct Case {
        const char* vendor;   // 8 bytes
        const char* product;  // 16 bytes
        const char* expected;
    };
    const Case cases[] = {
        { "HL-DT-ST", "DVDRAM GH24NSD1 ", "HL-DT-ST DVDRAM GH24NSD1" },
        { "HL-DT-ST", "BD-RE  WH16NS58D", "HL-DT-ST BD-RE  WH16NS58" },  // product cut
        { "ATAPI   ", "iHAS124   Y     ", "ATAPI iHAS124   Y" },
        { "_NEC    ", "DVD_RW ND-3550A ", "_NEC DVD_RW ND-3550A" },
        { "QUIB    ", "VIRTUAL WRITER  ", "QUIB VIRTUAL WRITER" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        QByteArray data(36, '\0');
        data[0] = 0x05;
        data.replace(8, 8, c.vendor);
        data.replace(16, 16, c.product);
        data.replace(32, 4, "1.00");
        EXPECT_EQ(InquiryProductText(data), text(c.expected));
    }
    EXPECT_EQ(InquiryProductText(QByteArray(192, '\0')), QString());
    EXPECT_EQ(InquiryProductText(QByteArray()), QString());
}

TEST(WmicCaption, LastLineAfterTheHeader)
{
    EXPECT_EQ(CaptionFromWmicOutput("Caption       \r\r\nCD-ROM Drive  \r\r\n\r\r\n"),
              QStringLiteral("CD-ROM Drive"));
    EXPECT_EQ(CaptionFromWmicOutput("Caption\r\nHL-DT-ST DVDRAM GH24NSD1 ATA Device\r\n"),
              QStringLiteral("HL-DT-ST DVDRAM GH24NSD1 ATA Device"));
    EXPECT_EQ(CaptionFromWmicOutput("Node - PC\r\nERROR:\r\nDescription = Invalid query\r\n"),
              QString());
    EXPECT_EQ(CaptionFromWmicOutput("Caption\r\n\r\n"), QString());
}
