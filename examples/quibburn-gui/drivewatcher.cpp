#include "drivewatcher.h"

#include <quibburnercdr/disctypes.h>
#include <quibburnercdr/idevicemanager.h>
#include <quibburnercdr/idevmonitor.h>
#include <quibburnercdr/imburner.h>
#include <quibburnercdr/imburnerinfo.h>
#include <quibburnercdr/imdiscinfo.h>

namespace {

// The disc facts of `letter` from a handle of `manager`; the drive's fields stay as they are.
void probeDisc(IDeviceManager* manager, DriveState* drive)
{
    ImBurner* burner = manager->OpenBurner(drive->letter);
    if (!burner)
        return;
    if (ImDiscInfo* disc = burner->GetDiscInfo()) {
        drive->hasDisc = true;
        drive->discType = disc->GetDiscType();
        drive->discTypeName = DiscTypeToName(disc->GetDiscType());
        if (drive->discTypeName.isEmpty())
            drive->discTypeName = disc->GetDiscTypeName();
        drive->empty = disc->IsEmpty();
        drive->rewritable = disc->DiscIsWriteAndErase();
        drive->writable = disc->IsCanBurn();
        drive->newDisc = disc->IsNewDisc() != 0;
        drive->capacity = disc->GetCapability();
        drive->dataSize = disc->GetDataSize();
    }
    ImBurner::Release(burner);
}

// The part of a drive's media mask of the disc's family, so that the speed labels are the
// factors of that family (a DVD in a drive that also writes BD gets DVD factors); the whole
// mask without a disc.
int familyMask(int mask, int discType)
{
    const int cd = MEDIA_CD_R | MEDIA_CD_RW;
    const int bd = MEDIA_BD_R_SRM | MEDIA_BD_R_RRM | MEDIA_BD_RE;
    if (ImDiscInfo::IsBDType(discType))
        return mask & bd;
    if (ImDiscInfo::IsDVDType(discType))
        return mask & ~(cd | bd);
    if (ImDiscInfo::IsCDType(discType))
        return mask & cd;
    return mask;
}

} // namespace

DriveScanner::DriveScanner(IDeviceManager* manager, std::atomic<bool>* refreshQueued)
    : m_manager(manager)
    , m_refreshQueued(refreshQueued)
{
}

void DriveScanner::refresh(const QStringList& busy)
{
    // Requests from now on need a refresh after this one.
    m_refreshQueued->store(false);
    m_manager->ScanBurners();
    QVector<DriveState> drives;
    const int count = m_manager->GetBurnerCount();
    for (int i = 0; i < count; ++i) {
        ImBurnerInfo* info = m_manager->GetBurnerInfo(i);
        if (!info)
            continue;
        DriveState drive;
        drive.letter = info->driveLetter;
        drive.name = info->name;
        drive.mediaMask = info->mediaMask;
        drive.busy = busy.contains(drive.letter);
        if (!drive.busy)
            probeDisc(m_manager, &drive);
        const QVector<QString> speeds = ImBurnerInfo::GetShowSpeedList(
            familyMask(info->mediaMask, drive.discType), info->GetXSpeeds(), drive.discType);
        for (const QString& speed : speeds)
            drive.speedLabels << speed;
        drives << drive;
    }
    emit scanned(drives);
}

void DriveScanner::moveTray(const QString& letter, bool eject, const QStringList& busy)
{
    bool ok = false;
    if (ImBurner* burner = m_manager->OpenBurner(letter)) {
        ok = (eject ? burner->EjectDisc(0) : burner->CloseDoor(0)) == 1;
        ImBurner::Release(burner);
    }
    emit trayMoved(letter, eject, ok);
    refresh(busy);
}

DriveWatcher::DriveWatcher(QObject* parent)
    : QObject(parent)
    , m_manager(IDeviceManager::Create())
{
    qRegisterMetaType<DriveState>();
    qRegisterMetaType<QVector<DriveState>>();
    m_scanner = new DriveScanner(m_manager, &m_refreshQueued);
    m_scanner->moveToThread(&m_thread);
    connect(m_scanner, &DriveScanner::scanned, this, &DriveWatcher::onScanned);
    connect(m_scanner, &DriveScanner::trayMoved, this, &DriveWatcher::trayMoved);
    m_thread.setObjectName(QStringLiteral("drive scanner"));
    m_thread.start();
}

DriveWatcher::~DriveWatcher()
{
    IDevMonitor::Release(m_monitor);
    // A refresh held by a hanging tool ends within about 100 ms of this.
    if (m_manager)
        m_manager->StopScan();
    m_thread.quit();
    m_thread.wait();
    delete m_scanner;
    IDeviceManager::Release(m_manager);
}

void DriveWatcher::start()
{
    if (!m_monitor) {
        m_monitor = IDevMonitor::Create();
        if (m_monitor) {
            // Any arrival or removal can change what a drive holds, and a new drive has no
            // record yet: a full refresh covers both.
            connect(m_monitor, &IDevMonitor::Notify, this, [this] { requestRefresh(); });
            m_monitor->Start();
        }
    }
    requestRefresh();
}

void DriveWatcher::requestRefresh()
{
    if (m_refreshQueued.exchange(true))
        return;
    const QStringList busy(m_busy.begin(), m_busy.end());
    QMetaObject::invokeMethod(m_scanner, "refresh", Qt::QueuedConnection,
                              Q_ARG(QStringList, busy));
}

void DriveWatcher::moveTray(const QString& letter, bool eject)
{
    const QStringList busy(m_busy.begin(), m_busy.end());
    QMetaObject::invokeMethod(m_scanner, "moveTray", Qt::QueuedConnection,
                              Q_ARG(QString, letter), Q_ARG(bool, eject),
                              Q_ARG(QStringList, busy));
}

void DriveWatcher::setBusy(const QString& letter, bool busy)
{
    if (busy)
        m_busy.insert(letter);
    else
        m_busy.remove(letter);
    for (DriveState& drive : m_drives) {
        if (drive.letter == letter && drive.busy != busy) {
            drive.busy = busy;
            emit drivesChanged(m_drives);
        }
    }
}

void DriveWatcher::onScanned(QVector<DriveState> drives)
{
    // A drive that is busy now keeps the disc it had; the refresh may have begun before.
    for (DriveState& drive : drives) {
        if (!m_busy.contains(drive.letter))
            continue;
        for (const DriveState& old : qAsConst(m_drives)) {
            if (old.letter == drive.letter) {
                drive = old;
                break;
            }
        }
        drive.busy = true;
    }
    m_drives = drives;
    emit drivesChanged(m_drives);
}
