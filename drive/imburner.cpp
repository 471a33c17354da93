#include <quibburnercdr/imburner.h>

#include "core/trace.h"
#include "drive/burncmdhost.h"
#include "drive/imburncmdprocess.h"

#include <quibburnercdr/idevicemanager.h>
#include <quibburnercdr/imburnerinfo.h>
#include <quibburnercdr/imdiscinfo.h>

IBurnerCmdCallBack::~IBurnerCmdCallBack() = default;

ImBurner::ImBurner(IDeviceManager* manager)
    : burnerInfo(nullptr)
    , discInfo(nullptr)
    , deviceManager(manager)
    , cmdCallBack(nullptr)
    , deleteDisc(1)
    , stopped(0)
    , lastTimedOut(false)
{
}

ImBurner::ImBurner(const ImBurner& other)
    : burnerInfo(other.burnerInfo)
    , discInfo(other.discInfo ? new ImDiscInfo(*other.discInfo) : nullptr)
    , deviceManager(other.deviceManager)
    , cmdCallBack(other.cmdCallBack)
    , deleteDisc(other.deleteDisc)
    , stopped(other.stopped.load())
    , lastTimedOut(other.lastTimedOut)
{
}

ImBurner& ImBurner::operator=(const ImBurner& other)
{
    if (this == &other)
        return *this;
    burnerInfo = other.burnerInfo;
    // Each handle owns its disc record: take a copy of the other's, never its pointer.
    ImDiscInfo* copied = other.discInfo ? new ImDiscInfo(*other.discInfo) : nullptr;
    delete discInfo;
    discInfo = copied;
    deviceManager = other.deviceManager;
    cmdCallBack = other.cmdCallBack;
    deleteDisc = other.deleteDisc;
    stopped = other.stopped.load();
    lastTimedOut = other.lastTimedOut;
    return *this;
}

ImBurner::~ImBurner()
{
    delete discInfo;
}

void ImBurner::SetBunrerInfo(ImBurnerInfo* info)
{
    burnerInfo = info;
}

ImBurnerInfo* ImBurner::GetBurnerInfo()
{
    return burnerInfo;
}

bool ImBurner::GetDevice()
{
    return false;
}

ImDiscInfo* ImBurner::GetDiscInfo()
{
    if (burnerInfo == nullptr) {
        QUIB_TRACE("%s", "");
        return nullptr;
    }
    GetOrCreateDiscInfo(burnerInfo->driveLetter);
    StoppableCmdHost host(BurnCmdHost::Of(deviceManager), &stopped);
    ImBurnCmdProcess process(&host);
    const int found = process.GetDisc(burnerInfo, &discInfo);
    lastTimedOut = process.TimedOut();
    if (found == 0) {
        Clean();
        return nullptr;
    }
    return discInfo;
}

ImDiscInfo* ImBurner::GetMemberDiscInfo()
{
    return discInfo;
}

ImDiscInfo* ImBurner::GetOrCreateDiscInfo(QString driveLetter)
{
    if (discInfo == nullptr)
        discInfo = new ImDiscInfo;
    discInfo->SetDriverCharacter(driveLetter);
    return discInfo;
}

void ImBurner::SetDeleteDisc(int value)
{
    deleteDisc = value;
}

void ImBurner::SetImBurnerJob(IBurnerCmdCallBack* callBack)
{
    cmdCallBack = callBack;
}

void ImBurner::Clean()
{
    delete discInfo;
    discInfo = nullptr;
}

int ImBurner::Erase(int full)
{
    if (burnerInfo == nullptr)
        return 0;
    if (discInfo == nullptr) {
        QUIB_TRACE("%s", "");
        return 0;
    }
    if (!IsRewritableDiscType(discInfo->GetDiscType())) {
        QUIB_TRACE("%s", "");
        return 0;
    }
    if (cmdCallBack)
        cmdCallBack->burnerCmdCallStatus(1, 0, 0);
    StoppableCmdHost host(BurnCmdHost::Of(deviceManager), &stopped);
    ImBurnCmdProcess process(&host);
    const int result = process.Erase(burnerInfo, full);
    lastTimedOut = process.TimedOut();
    if (cmdCallBack)
        cmdCallBack->burnerCmdCallStatus(1, 1, 0);
    return result;
}

int ImBurner::EjectDisc(int)
{
    if (burnerInfo == nullptr) {
        QUIB_TRACE("%s", "");
        return 0;
    }
    ImBurnCmdProcess process(BurnCmdHost::Of(deviceManager));
    const int result = process.EjectDevice(burnerInfo);
    lastTimedOut = process.TimedOut();
    return result;
}

int ImBurner::CloseDoor(int)
{
    if (burnerInfo == nullptr) {
        QUIB_TRACE("%s", "");
        return 0;
    }
    ImBurnCmdProcess process(BurnCmdHost::Of(deviceManager));
    const int result = process.CloseDevice(burnerInfo);
    lastTimedOut = process.TimedOut();
    return result;
}

int ImBurner::LockCDROM(int lock)
{
    if (burnerInfo == nullptr) {
        QUIB_TRACE("%s", "");
        return 0;
    }
    ImBurnCmdProcess process(BurnCmdHost::Of(deviceManager));
    const int result = process.LockCDROM(burnerInfo, lock);
    lastTimedOut = process.TimedOut();
    return result;
}

void ImBurner::Stop()
{
    stopped = 1;
}

bool ImBurner::LastCommandTimedOut() const
{
    return lastTimedOut;
}

void ImBurner::Release()
{
    // Callers of the exported API may call this through a null pointer. This file is built
    // with -fno-delete-null-pointer-checks so that the compiler keeps the test.
    const ImBurner* self = this;
    if (self == nullptr)
        return;
    Clean();
    delete this;
}

void ImBurner::Release(ImBurner* burner)
{
    if (burner)
        burner->Release();
}
