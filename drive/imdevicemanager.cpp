#include "drive/imdevicemanager.h"

#include "core/trace.h"
#include "drive/imburncmdprocess.h"

#include <quibburnercdr/imburner.h>
#include <quibburnercdr/imburnerinfo.h>

#include <utility>

ImDeviceManager::ImDeviceManager()
    : currentBurner(nullptr)
    , running(1)
{
}

ImDeviceManager::~ImDeviceManager()
{
    qDeleteAll(burners);
    burners.clear();
}

int ImDeviceManager::ScanBurners()
{
    for (ImBurnerInfo* record : std::as_const(burners)) {
        record->present = false;
        record->busy = 0;
    }
    ImBurnCmdProcess process(this);
    process.CollectCdromDrives();
    process.StartScanBUS();
    ProbeAllCapabilities(process);
    return GetBurnerCount();
}

int ImDeviceManager::ProbeAllCapabilities(ImBurnCmdProcess& process)
{
    int probed = 0;
    for (ImBurnerInfo* record : std::as_const(burners)) {
        if (!record->present)
            continue;
        currentBurner = record;
        {
            QMutexLocker locker(&mutex);
            record->mediaMask = 0;
        }
        process.StartScanPrcap(record);
        currentBurner = nullptr;
        ++probed;
    }
    return probed;
}

int ImDeviceManager::GetBurnerCount()
{
    int count = 0;
    for (const ImBurnerInfo* record : std::as_const(burners)) {
        if (record->present)
            ++count;
    }
    return count;
}

ImBurnerInfo* ImDeviceManager::GetBurnerInfo(int index)
{
    if (index < 0 || index > burners.size() - 1) {
        QUIB_TRACE("%s", "");
        return nullptr;
    }
    int presentIndex = 0;
    for (ImBurnerInfo* record : std::as_const(burners)) {
        if (!record->present)
            continue;
        if (presentIndex == index)
            return record;
        ++presentIndex;
    }
    return nullptr;
}

QString ImDeviceManager::GetBurnerName(int index)
{
    const ImBurnerInfo* record = GetBurnerInfo(index);
    if (record == nullptr)
        return QString();
    return record->driveLetter + QLatin1Char(' ') + record->name;
}

ImBurner* ImDeviceManager::OpenBurner(const QString& driveLetter)
{
    if (driveLetter.isEmpty()) {
        QUIB_TRACE("%s", "");
        return nullptr;
    }
    for (ImBurnerInfo* record : std::as_const(burners)) {
        if (record->driveLetter == driveLetter) {
            ImBurner* burner = new ImBurner(this);
            burner->SetBunrerInfo(record);
            return burner;
        }
    }
    return nullptr;
}

void ImDeviceManager::StopScan()
{
    running.store(0);
}

bool ImDeviceManager::IsStopped() const
{
    return running.load() == 0;
}

ImBurnerInfo* ImDeviceManager::FindOrCreateBurnerInfo(const QString& driveLetter)
{
    int insertAt = burners.size();
    for (int i = 0; i < burners.size(); ++i) {
        if (burners[i]->driveLetter == driveLetter)
            return burners[i];
    }
    for (int i = 0; i < burners.size(); ++i) {
        if (burners[i]->driveLetter > driveLetter) {
            insertAt = i;
            break;
        }
    }
    ImBurnerInfo* record = new ImBurnerInfo;
    record->driveLetter = driveLetter;
    burners.insert(insertAt, record);
    return record;
}
