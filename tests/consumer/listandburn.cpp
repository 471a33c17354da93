// An outside application of the installed library: lists the burners with the disc in each,
// then burns an image to one of them and waits for the job's end.
#include <quibburnercdr/iburnerjob.h>
#include <quibburnercdr/idevicemanager.h>
#include <quibburnercdr/imburner.h>
#include <quibburnercdr/imburnerinfo.h>
#include <quibburnercdr/imdiscinfo.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include <cstdio>

namespace {

// Turns the job's messages into the program's exit code. The first ending message ends the event
// loop that main runs: 0 for a finished job, 1 for one that failed or was stopped.
struct Burn : IBurnerJobCallBack {
    int result = -1;
    void OnPostStatus(int, int what, int value) override
    {
        if (what == JOB_NOTIFY_PERCENT)
            std::printf("burning %d%%\n", value);
        if (what == JOB_NOTIFY_FINISHED || what == JOB_NOTIFY_FAILED
            || what == JOB_NOTIFY_USER_STOP) {
            result = what == JOB_NOTIFY_FINISHED ? 0 : 1;
            std::printf("end %d %d\n", what, value);
            QCoreApplication::exit(result);
        }
    }
    int OnSendStatus(int, int what, int value) override
    {
        std::printf("question %d %d\n", what, value);
        return 0;  // questions are declined: the job gives up
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    IDeviceManager* manager = IDeviceManager::Create();
    const int count = manager->ScanBurners();
    std::printf("burners %d\n", count);
    for (int i = 0; i < count; ++i) {
        ImBurnerInfo* info = manager->GetBurnerInfo(i);
        // Opening a burner and reading its disc can each give null, so the line below falls back
        // to "none" and 0 bytes free.
        ImBurner* burner = manager->OpenBurner(info->driveLetter);
        ImDiscInfo* disc = burner ? burner->GetDiscInfo() : nullptr;
        std::printf("%s %s media=%d disc=%s free=%lld\n", qPrintable(info->driveLetter),
                    qPrintable(info->name), info->mediaMask,
                    disc ? qPrintable(disc->GetDiscTypeName()) : "none",
                    disc ? static_cast<long long>(disc->GetCapability()) : 0LL);
        // Released within the same pass, so the listing holds no burner when the job starts.
        ImBurner::Release(burner);
    }
    int status = 0;
    // Without exactly two arguments the program stops after the listing and exits with 0.
    if (argc == 3) {
        IBurnerJob* job = IBurnerJob::Create(manager);
        Burn burn;
        job->SetCallBack(&burn);
        // A job that does not start must not reach exec: with no ending message to come, the loop
        // would wait for ever. Exit code 2 tells this case from a failed burn.
        if (!job->StartBurner(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), 1, 0))
            status = 2;
        else
            status = app.exec();
        // The job goes before `burn`, whose address it holds as its callback, and before the
        // manager it was created on.
        IBurnerJob::Release(job);
    }
    IDeviceManager::Release(manager);
    return status;
}
