// The device manager and burner handles against the real burning tool on virtual drives.
// Each test has its own folder with its own description (QUIB_VIRTUAL_DRIVES) and trace.
#include "core/toolrun.h"
#include "core/trace.h"
#include "drive/imburncmdprocess.h"
#include "drive/imdevicemanager.h"
#include "helpers/testsupport.h"

#include <quibburnercdr/imburner.h>
#include <quibburnercdr/imburnerinfo.h>
#include <quibburnercdr/imdiscinfo.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMutexLocker>
#include <QtCore/QProcess>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include <signal.h>

using namespace quibtest;

namespace {

// Two drives of one model listed E before D, and a Blu-ray writer without a disc.
const char threeDrives[] =
    "[E]\n"
    "vendor=QUIB\nproduct=DVD WRITER\naddress=1,1,0\n"
    "writes=CD-R,CD-RW,DVD-R,DVD+RW\nspeeds=11080,2770,5540\n"
    "media=DVD+RW\nstate=complete\ncontent=e.img\n"
    "[D]\n"
    "vendor=QUIB\nproduct=DVD WRITER\naddress=1,0,0\n"
    "writes=CD-R,CD-RW,DVD-R,DVD+RW\nspeeds=2770,5540\n"
    "media=CD-R\nstate=blank\n"
    "[B]\n"
    "vendor=QUIB\nproduct=BD WRITER\naddress=2,0,0\n"
    "writes=BD-R,BD-RE\nspeeds=8990,17980\n";

class DriveToolTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_TRUE(QFileInfo(ImBurnCmdProcess::ToolPath()).isExecutable())
            << "the burning tool is not built: " << ImBurnCmdProcess::ToolPath().toStdString();
        m_temp.reset(new ScopedTempPath(path()));
        m_savedDrives = qgetenv("QUIB_VIRTUAL_DRIVES");
        m_hadDrives = qEnvironmentVariableIsSet("QUIB_VIRTUAL_DRIVES");
        qputenv("QUIB_VIRTUAL_DRIVES", QFile::encodeName(path("drives.ini")));
    }
    void TearDown() override
    {
        if (m_hadDrives)
            qputenv("QUIB_VIRTUAL_DRIVES", m_savedDrives);
        else
            qunsetenv("QUIB_VIRTUAL_DRIVES");
    }
    void describe(const QByteArray& ini) { ASSERT_TRUE(writeFile(path("drives.ini"), ini)); }
    // This process's trace and that of driveprobe, which links the library's modules itself
    // and so traces under its own name.
    QByteArray trace() const
    {
        return readFile(TraceFilePath()) + readFile(path(QStringLiteral("driveprobe.1.log")));
    }
    bool traced(const char* function) const
    {
        return trace().contains(QByteArray("in ") + function + " :");
    }
    QProcessEnvironment childEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUIB_VIRTUAL_DRIVES"), path("drives.ini"));
        env.insert(QStringLiteral("TMPDIR"), path());
        return env;
    }

    std::unique_ptr<ScopedTempPath> m_temp;
    QByteArray m_savedDrives;
    bool m_hadDrives = false;
};

// Kills every child process of this process (the failure path of a stuck test).
void killChildProcesses()
{
    const QStringList tasks =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        const QByteArray children =
            readFile(QStringLiteral("/proc/self/task/%1/children").arg(task));
        for (const QByteArray& pid : children.split(' ')) {
            if (pid.toInt() > 0)
                ::kill(pid.toInt(), SIGKILL);
        }
    }
}

// Releases a manager at the end of a scope.
struct ManagerHolder {
    IDeviceManager* manager = IDeviceManager::Create();
    ~ManagerHolder() { IDeviceManager::Release(manager); }
};

} // namespace

TEST_F(DriveToolTest, RefreshFindsVirtualDrivesWithMediaAndSpeeds)
{
    describe(threeDrives);
    ManagerHolder holder;
    IDeviceManager* manager = holder.manager;
    ASSERT_EQ(manager->ScanBurners(), 3);
    EXPECT_EQ(manager->GetBurnerCount(), 3);

    struct Row {
        const char* name;
        const char* address;
        int mediaMask;
        std::vector<int> speeds;
        int maxSpeed;
    };
    const Row rows[] = {
        { "B QUIB BD WRITER", "2,0,0", 0xE00, { 8990, 17980 }, 17980 },
        { "D QUIB DVD WRITER", "1,0,0", MEDIA_CD_R | MEDIA_CD_RW | MEDIA_DVD_R | MEDIA_DVD_PLUS_RW,
          { 2770, 5540 }, 5540 },
        { "E QUIB DVD WRITER", "1,1,0", MEDIA_CD_R | MEDIA_CD_RW | MEDIA_DVD_R | MEDIA_DVD_PLUS_RW,
          { 2770, 5540, 11080 }, 11080 },
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].name);
        const ImBurnerInfo* info = manager->GetBurnerInfo(i);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(manager->GetBurnerName(i), QLatin1String(rows[i].name));
        EXPECT_EQ(info->scsiBus + QLatin1Char(',') + info->scsiTarget + QLatin1Char(',')
                      + info->scsiLun,
                  QLatin1String(rows[i].address));
        EXPECT_EQ(info->mediaMask, rows[i].mediaMask);
        std::vector<int> speeds;
        for (const BurnDiscSpeed& speed : info->speeds)
            speeds.push_back(speed.speedKB);
        EXPECT_EQ(speeds, rows[i].speeds);
        EXPECT_EQ(info->maxSpeed.speedKB, rows[i].maxSpeed);
    }
    EXPECT_EQ(manager->GetBurnerInfo(1)->speeds[0].dvdX, QStringLiteral("2"));
    EXPECT_EQ(manager->GetBurnerInfo(0)->speeds[0].bdX, QStringLiteral("2"));
    EXPECT_EQ(manager->GetBurnerInfo(3), nullptr);

    // A drive that is gone keeps its record, absent; it can still be opened.
    describe(QByteArray(threeDrives).left(QByteArray(threeDrives).indexOf("[D]")));
    ASSERT_EQ(manager->ScanBurners(), 1);
    EXPECT_EQ(manager->GetBurnerName(0), QStringLiteral("E QUIB DVD WRITER"));
    ImBurner* gone = manager->OpenBurner(QStringLiteral("D"));
    ASSERT_NE(gone, nullptr);
    EXPECT_FALSE(gone->GetBurnerInfo()->present);
    EXPECT_EQ(gone->GetBurnerInfo()->name, QStringLiteral("QUIB DVD WRITER"));
    ImBurner::Release(gone);
}

TEST_F(DriveToolTest, DiscProbeEraseAndTray)
{
    describe(threeDrives);
    QByteArray content(3 * 1024 * 1024, '\x5a');
    ASSERT_TRUE(writeFile(path("e.img"), content));
    ManagerHolder holder;
    ASSERT_EQ(holder.manager->ScanBurners(), 3);

    ImBurner* burner = holder.manager->OpenBurner(QStringLiteral("E"));
    ASSERT_NE(burner, nullptr);
    ImDiscInfo* disc = burner->GetDiscInfo();
    ASSERT_NE(disc, nullptr);
    EXPECT_EQ(burner->GetMemberDiscInfo(), disc);
    EXPECT_EQ(disc->GetDriverCharacter(), QStringLiteral("E"));
    EXPECT_EQ(disc->GetDiscType(), DT_DVD_PLUS_RW);
    EXPECT_EQ(disc->GetDiscTypeName(), QStringLiteral("DVD+RW"));
    EXPECT_FALSE(disc->IsEmpty());
    EXPECT_TRUE(disc->DiscIsWriteAndErase());
    EXPECT_TRUE(disc->IsCanBurnEx());
    EXPECT_EQ(disc->IsNewDisc(), 0);
    EXPECT_GT(disc->GetCapability(), 4000000000LL);
    EXPECT_LE(disc->GetCapability(), 4706074624LL);

    // A copy of the handle has its own disc record.
    {
        ImBurner copy(*burner);
        ImBurner assigned(holder.manager);
        assigned = *burner;
        ASSERT_NE(copy.GetMemberDiscInfo(), nullptr);
        EXPECT_NE(copy.GetMemberDiscInfo(), disc);
        EXPECT_NE(assigned.GetMemberDiscInfo(), disc);
        EXPECT_EQ(assigned.GetMemberDiscInfo()->GetCapability(), disc->GetCapability());
    }

    struct CallBack : IBurnerCmdCallBack {
        std::vector<std::pair<int, int>> calls;
        int burnerCmdCallStatus(int status, int value, int) override
        {
            calls.push_back({ status, value });
            return 1;
        }
    } callBack;
    burner->SetImBurnerJob(&callBack);
    EXPECT_EQ(burner->Erase(0), 1);
    burner->SetImBurnerJob(nullptr);
    EXPECT_EQ(callBack.calls, (std::vector<std::pair<int, int>> { { 1, 0 }, { 1, 1 } }));
    EXPECT_EQ(QFileInfo(path("e.img")).size(), 0);
    disc = burner->GetDiscInfo();
    ASSERT_NE(disc, nullptr);
    EXPECT_TRUE(disc->IsEmpty());

    EXPECT_EQ(burner->LockCDROM(1), 1);
    EXPECT_EQ(burner->LockCDROM(0), 1);
    EXPECT_EQ(burner->EjectDisc(0), 1);
    EXPECT_EQ(burner->GetDiscInfo(), nullptr);
    EXPECT_EQ(burner->GetMemberDiscInfo(), nullptr);
    EXPECT_EQ(burner->Erase(0), 0);  // no disc record any more
    EXPECT_EQ(burner->CloseDoor(0), 1);
    disc = burner->GetDiscInfo();
    ASSERT_NE(disc, nullptr);
    EXPECT_EQ(disc->GetDiscType(), DT_DVD_PLUS_RW);
    ImBurner::Release(burner);

    // A write-once disc is not erased; the tool is not even asked.
    ImBurner* cdr = holder.manager->OpenBurner(QStringLiteral("D"));
    ASSERT_NE(cdr, nullptr);
    ImDiscInfo* blank = cdr->GetDiscInfo();
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->GetDiscType(), DT_CD_R);
    EXPECT_TRUE(blank->IsEmpty());
    EXPECT_EQ(blank->GetCapability(), 359849LL * 2048);
    EXPECT_EQ(cdr->Erase(1), 0);
    EXPECT_TRUE(traced("ImBurner::Erase"));
    cdr->Release();

    // No disc in the Blu-ray writer.
    ImBurner* bd = holder.manager->OpenBurner(QStringLiteral("B"));
    ASSERT_NE(bd, nullptr);
    EXPECT_EQ(bd->GetDiscInfo(), nullptr);
    ImBurner::Release(bd);
}

TEST_F(DriveToolTest, DriveCommandsReportTheToolsFailure)
{
    describe(threeDrives);
    ImDeviceManager manager;
    struct Case {
        const char* what;
        const char* address;
        int (*command)(ImBurnCmdProcess&, ImBurnerInfo*);
        int result;
        const char* traceName;
    };
    const Case cases[] = {
        { "eject of an unknown device", "7,0,0",
          [](ImBurnCmdProcess& p, ImBurnerInfo* r) { return p.EjectDevice(r); }, 0,
          "ImBurnCmdProcess::EjectDevice" },
        { "erase of a CD-R", "1,0,0",
          [](ImBurnCmdProcess& p, ImBurnerInfo* r) { return p.Erase(r, 0); }, 0,
          "ImBurnCmdProcess::Erase" },
        { "erase of an empty drive", "2,0,0",
          [](ImBurnCmdProcess& p, ImBurnerInfo* r) { return p.Erase(r, 1); }, 0,
          "ImBurnCmdProcess::Erase" },
        { "abort", "2,0,0",
          [](ImBurnCmdProcess& p, ImBurnerInfo* r) { return p.AbortBurn(r); }, 1, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(TraceFilePath());
        ImBurnerInfo record;
        const QStringList address = QString::fromLatin1(c.address).split(QLatin1Char(','));
        record.scsiBus = address[0];
        record.scsiTarget = address[1];
        record.scsiLun = address[2];
        ImBurnCmdProcess process(&manager);
        EXPECT_EQ(c.command(process, &record), c.result);
        EXPECT_EQ(process.CurrentMode(), ImBurnCmdProcess::ModeIdle);
        if (c.traceName)
            EXPECT_TRUE(traced(c.traceName)) << trace().toStdString();
        else
            EXPECT_FALSE(QFileInfo::exists(TraceFilePath()));
    }
    ImBurnCmdProcess process(&manager);
    ImBurnerInfo record;
    record.scsiBus = QStringLiteral("1");
    record.scsiTarget = QStringLiteral("0");
    record.scsiLun = QStringLiteral("0");
    process.LockCDROM(&record, 0);
    EXPECT_EQ(process.LastCommandLine(), QStringLiteral("cdrecord -v dev=1,0,0"));
    process.Erase(&record, 1);
    EXPECT_EQ(process.LastCommandLine(), QStringLiteral("cdrecord -v dev=1,0,0 -blank=all"));
}

TEST_F(DriveToolTest, StopScanFromAnotherThreadEndsAHangingScan)
{
    // The scan prints A's line, then hangs at H's.
    describe("[A]\nvendor=QUIB\nproduct=DVD WRITER\naddress=1,0,0\n"
             "[H]\nvendor=QUIB\nproduct=HANGING WRITER\naddress=1,1,0\nfault=hang\n");
    ImDeviceManager manager;
    std::promise<int> done;
    std::future<int> scanned = done.get_future();
    std::thread scanner([&manager, &done] { done.set_value(manager.ScanBurners()); });

    // Wait until the scan has read A's line: the tool is running and hangs now.
    QElapsedTimer clock;
    clock.start();
    bool seen = false;
    while (!seen && clock.elapsed() < 20000) {
        {
            QMutexLocker locker(&manager.Mutex());
            seen = !manager.Burners().isEmpty();
        }
        if (!seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(seen) << "the scan never read the first drive's line";
    EXPECT_EQ(scanned.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    clock.restart();
    manager.StopScan();
    if (scanned.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "the scan did not end within 5 s of StopScan";
        // The scanner thread is stuck: end the hanging tool and the test process.
        killChildProcesses();
        std::fflush(stdout);
        std::_Exit(1);
    }
    scanner.join();
    EXPECT_LT(clock.elapsed(), 5000);
    // The line read before the stop was applied; the stopped refresh probed nothing.
    EXPECT_EQ(scanned.get(), 1);
    ASSERT_EQ(manager.Burners().size(), 1);
    EXPECT_EQ(manager.Burners()[0]->driveLetter, QStringLiteral("A"));
    EXPECT_EQ(manager.Burners()[0]->mediaMask, 0);
    EXPECT_EQ(manager.ScanBurners(), 0);
}

TEST_F(DriveToolTest, MissingToolFailsAtOnceWithTraces)
{
    describe(threeDrives);
    AppDir app(path("app"));
    ASSERT_TRUE(app.add(QStringLiteral("driveprobe")));
    const struct {
        QStringList arguments;
        const char* output;
        const char* traceName;
    } cases[] = {
        { { QStringLiteral("scan") }, "count 0\n", "ImBurnCmdProcess::StartScanBUS" },
        { { QStringLiteral("disc"), QStringLiteral("1,1,0") }, "result 0\n",
          "ImBurnCmdProcess::GetDisc" },
        { { QStringLiteral("command"), QStringLiteral("eject"), QStringLiteral("1,1,0") },
          "result 0\n", "ImBurnCmdProcess::EjectDevice" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        QElapsedTimer clock;
        clock.start();
        const RunResult run = app.run(QStringLiteral("driveprobe"), c.arguments,
                                      childEnvironment(), 30000);
        ASSERT_TRUE(run.finished);
        EXPECT_LT(clock.elapsed(), 20000);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.out, QByteArray(c.output));
        EXPECT_TRUE(traced(c.traceName)) << trace().toStdString();
        // The trace names where the tool was looked for: the application's folder first.
        EXPECT_TRUE(trace().contains("cdrecord was not found (looked in "
                                     + QFile::encodeName(QDir::cleanPath(path("app"))) + ", "))
            << trace().toStdString();
    }
}

TEST_F(DriveToolTest, ToolsAreFoundInTheApplicationFolderFirst)
{
    // This test program lies beside the tools of the build.
    const QStringList folders = IDeviceManager::ToolFolders();
    ASSERT_FALSE(folders.isEmpty());
    EXPECT_EQ(folders.first(), QDir::cleanPath(QCoreApplication::applicationDirPath()));
    EXPECT_EQ(IDeviceManager::FindTool(QStringLiteral("cdrecord")),
              QDir(folders.first()).filePath(QStringLiteral("cdrecord")));
    EXPECT_TRUE(IDeviceManager::FindTool(QStringLiteral("no-such-tool")).isEmpty());
}

TEST_F(DriveToolTest, ToolThatCrashesFailsTheCommand)
{
    // A stand-in tool that dies of a signal, and one that exits with 3.
    AppDir app(path("app"));
    ASSERT_TRUE(app.add(QStringLiteral("driveprobe")));
    const struct {
        const char* script;
        const char* output;
    } cases[] = {
        { "#!/bin/sh\nkill -SEGV $$\n", "result 0\n" },
        { "#!/bin/sh\nexit 3\n", "result 0\n" },
        { "#!/bin/sh\nexit 0\n", "result 1\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ASSERT_TRUE(writeFile(app.filePath(QStringLiteral("cdrecord")), c.script));
        QFile::setPermissions(app.filePath(QStringLiteral("cdrecord")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const RunResult run = app.run(QStringLiteral("driveprobe"),
                                      { QStringLiteral("command"), QStringLiteral("load"),
                                        QStringLiteral("1,0,0") },
                                      childEnvironment(), 30000);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.out, QByteArray(c.output)) << run.err.toStdString();
    }
}

TEST_F(DriveToolTest, ExampleApplicationListsDrivesAndDiscs)
{
    describe(threeDrives);
    const QString quibburn = binDir() + QLatin1String("/quibburn");
    const RunResult drives = runProgram(quibburn, { QStringLiteral("drives") }, childEnvironment());
    ASSERT_TRUE(drives.finished);
    EXPECT_EQ(drives.exitCode, 0) << drives.err.toStdString();
    const QString out = QString::fromLocal8Bit(drives.out);
    EXPECT_TRUE(out.contains(QLatin1String("E QUIB DVD WRITER\n    device: 1,1,0\n"
                                           "    writes: CD-R, CD-RW, DVD-R, DVD+RW\n"
                                           "    speeds: 2x 4x 8x\n")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("    writes: BD-R, BD-RE\n"))) << out.toStdString();

    const RunResult disc = runProgram(quibburn, { QStringLiteral("disc"), QStringLiteral("D") },
                                      childEnvironment());
    ASSERT_TRUE(disc.finished);
    EXPECT_EQ(disc.exitCode, 0) << disc.err.toStdString();
    EXPECT_TRUE(disc.out.contains("type:        CD-R (9)\nblank:       yes\n"))
        << disc.out.toStdString();
    EXPECT_TRUE(disc.out.contains("capacity:    736970752 bytes\n")) << disc.out.toStdString();

    const RunResult none = runProgram(quibburn, { QStringLiteral("disc"), QStringLiteral("B") },
                                      childEnvironment());
    ASSERT_TRUE(none.finished);
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.out, QByteArray("no disc in B\n"));
}

TEST_F(DriveToolTest, ADriveThatHangsInTheScanIsLeftOutAndTheOthersWork)
{
    // A answers, H hangs inside its scan line, W comes after H.
    describe("[A]\nvendor=QUIB\nproduct=DVD WRITER\naddress=1,0,0\nwrites=DVD+R\n"
             "media=DVD+R\nstate=blank\ncontent=a.img\n"
             "[H]\nvendor=QUIB\nproduct=HANGING WRITER\naddress=1,1,0\nfault=hang\n"
             "[W]\nvendor=QUIB\nproduct=BD WRITER\naddress=2,0,0\nwrites=DVD+R,BD-R\n"
             "media=DVD+R\nstate=blank\ncontent=w.img\n");
    AppDir app(path("app"));
    for (const char* name : { "driveprobe", "cdrecord", "quibburn" })
        ASSERT_TRUE(app.add(QLatin1String(name))) << name;
    // The scan gives up on a silent device after this long.
    ASSERT_TRUE(writeFile(app.filePath(QStringLiteral("test.ini")), "[limits]\nscanbus=1000\n"));

    QElapsedTimer clock;
    clock.start();
    const RunResult scan = app.run(QStringLiteral("driveprobe"), { QStringLiteral("scan") },
                                   childEnvironment(), 30000);
    ASSERT_TRUE(scan.finished);
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_EQ(scan.out.toStdString(), "count 2\n"
                                      "A|QUIB DVD WRITER|1,0,0|64\n"
                                      "W|QUIB BD WRITER|2,0,0|3648\n")
        << scan.err.toStdString();
    EXPECT_TRUE(trace().contains("the device at 1,1,0 does not answer")) << trace().toStdString();

    const RunResult drives = app.run(QStringLiteral("quibburn"), { QStringLiteral("drives") },
                                     childEnvironment(), 30000);
    ASSERT_TRUE(drives.finished);
    EXPECT_EQ(drives.exitCode, 0) << drives.err.toStdString();
    EXPECT_TRUE(drives.out.contains("W QUIB BD WRITER\n")) << drives.out.toStdString();
    EXPECT_FALSE(drives.out.contains("HANGING")) << drives.out.toStdString();

    const RunResult disc = app.run(QStringLiteral("quibburn"),
                                   { QStringLiteral("disc"), QStringLiteral("W") },
                                   childEnvironment(), 30000);
    ASSERT_TRUE(disc.finished);
    EXPECT_EQ(disc.exitCode, 0) << disc.err.toStdString();
    EXPECT_TRUE(disc.out.contains("blank:       yes\n")) << disc.out.toStdString();

    const QByteArray image(300 * 2048, 'q');
    ASSERT_TRUE(writeFile(path("image.iso"), image));
    const RunResult burn = app.run(QStringLiteral("quibburn"),
                                   { QStringLiteral("burn"), QStringLiteral("W"),
                                     path("image.iso"), QStringLiteral("--yes") },
                                   childEnvironment(), 60000);
    ASSERT_TRUE(burn.finished);
    EXPECT_EQ(burn.exitCode, 0) << burn.out.toStdString() << burn.err.toStdString();
    EXPECT_EQ(readFile(path("w.img")), image);
}

TEST_F(DriveToolTest, StopScanEndsAnEraseOfAHandle)
{
    // A full erase of this CD-RW takes the drive over ten minutes.
    describe("[D]\nvendor=QUIB\nproduct=DVD WRITER\naddress=1,0,0\n"
             "media=CD-RW\nstate=complete\nrate=1000\ncontent=d.img\n");
    const QByteArray data(4 * 1024 * 1024, 'd');
    ASSERT_TRUE(writeFile(path("d.img"), data));
    ImDeviceManager manager;
    ASSERT_EQ(manager.ScanBurners(), 1);
    ImBurner* burner = manager.OpenBurner(QStringLiteral("D"));
    ASSERT_NE(burner, nullptr);
    ASSERT_NE(burner->GetDiscInfo(), nullptr);
    std::atomic<int> result{ -1 };
    BoundedThread eraser([&] { result = burner->Erase(1); });
    ASSERT_TRUE(quibtest::waitUntil(
        [&] { return readFile(path("d.img")).left(4096) == QByteArray(4096, '\0'); }, 20000))
        << "the erase never began";
    QElapsedTimer clock;
    clock.start();
    manager.StopScan();
    eraser.join(15000, "the stopped erase");
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(traced("ImBurnCmdProcess::Erase")) << trace().toStdString();
    // A used disc, its data partly erased; later erases of the handle fail at once.
    EXPECT_TRUE(readFile(path("drives.ini")).contains("state=complete"));
    EXPECT_EQ(readFile(path("d.img")).size(), data.size());
    EXPECT_EQ(burner->Erase(1), 0);
    burner->Release();
}

TEST(ToolRun, StartsByAbsolutePathInTheCLocaleAndEndsWithStopLineGraceAndKill)
{
    QProcess process;
    quib::ToolRun run(process);
    EXPECT_FALSE(run.Start(QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("true") },
                           QDir::tempPath()));
    EXPECT_FALSE(run.Start(QString(), {}, QDir::tempPath()));

    ASSERT_TRUE(run.Start(QStringLiteral("/bin/sh"),
                          { QStringLiteral("-c"), QStringLiteral("echo $LC_ALL; pwd") },
                          QStringLiteral("/")));
    QElapsedTimer clock;
    clock.start();
    while (!run.Pass() && clock.elapsed() < 10000) {
    }
    EXPECT_EQ(process.readAllStandardOutput(), QByteArray("C\n/\n"));

    // A tool that ends on its stop line is not killed; one that ignores it is, after the grace.
    const struct {
        const char* script;
        bool killed;
    } cases[] = {
        { "read line; exit 0", false },
        { "trap '' TERM; exec sleep 60", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        QProcess tool;
        quib::ToolRun toolRun(tool);
        ASSERT_TRUE(toolRun.Start(QStringLiteral("/bin/sh"),
                                  { QStringLiteral("-c"), QLatin1String(c.script) },
                                  QDir::tempPath()));
        clock.restart();
        EXPECT_EQ(toolRun.End("stop\n", 500), c.killed);
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_EQ(tool.state(), QProcess::NotRunning);
    }

    // Limits: the whole run, and the time without output.
    for (bool quiet : { false, true }) {
        SCOPED_TRACE(quiet ? "quiet limit" : "run limit");
        QProcess tool;
        quib::ToolRun toolRun(tool);
        toolRun.SetLimits(quiet ? 0 : 600, quiet ? 600 : 0);
        // Prints for a while, then stays silent.
        ASSERT_TRUE(toolRun.Start(QStringLiteral("/bin/sh"),
                                  { QStringLiteral("-c"),
                                    QStringLiteral("for i in 1 2 3 4 5 6 7 8; do echo $i; sleep 0.2; "
                                                   "done; exec sleep 60") },
                                  QDir::tempPath()));
        clock.restart();
        while (!toolRun.Pass() && !toolRun.OverLimit() && clock.elapsed() < 10000)
            tool.readAllStandardOutput();
        EXPECT_TRUE(toolRun.OverLimit());
        // The quiet limit lets the printing part run to its end.
        if (quiet)
            EXPECT_GE(clock.elapsed(), 1600);
        else
            EXPECT_LT(clock.elapsed(), 1500);
        EXPECT_TRUE(toolRun.End(QByteArray(), 0));
    }
}
