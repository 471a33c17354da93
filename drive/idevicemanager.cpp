#include <quibburnercdr/idevicemanager.h>

#include "core/utils.h"
#include "drive/imdevicemanager.h"

IDeviceManager::IDeviceManager()
    : QObject(nullptr)
{
}

IDeviceManager::~IDeviceManager() = default;

IDeviceManager* IDeviceManager::Create()
{
    return new ImDeviceManager;
}

void IDeviceManager::Release()
{
    // Callers of the exported API may call this through a null pointer. This file is built
    // with -fno-delete-null-pointer-checks so that the compiler keeps the test.
    const IDeviceManager* self = this;
    if (self == nullptr)
        return;
    delete this;
}

void IDeviceManager::Release(IDeviceManager* manager)
{
    delete manager;
}

QStringList IDeviceManager::ToolFolders()
{
    return ToolSearchFolders();
}

QString IDeviceManager::FindTool(const QString& name)
{
#if defined(Q_OS_WIN)
    return FindToolPath(name + QLatin1String(".exe"));
#else
    return FindToolPath(name);
#endif
}
