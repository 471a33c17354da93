/*
 * Adds a stop flag in front of another host and passes the record calls through to it, with null
 * or empty answers when there is no inner host.
 */
#include "drive/burncmdhost.h"

#include <quibburnercdr/idevicemanager.h>

BurnCmdHost::~BurnCmdHost() = default;

BurnCmdHost* BurnCmdHost::Of(IDeviceManager* manager)
{
    return dynamic_cast<BurnCmdHost*>(manager);
}

bool StoppableCmdHost::ToolRunStopped() const
{
    // Either stop is enough; a null flag counts as not stopped.
    return (m_stop != nullptr && m_stop->load() != 0)
           || (m_inner != nullptr && m_inner->ToolRunStopped());
}

QMutex* StoppableCmdHost::RecordMutex()
{
    return m_inner ? m_inner->RecordMutex() : nullptr;
}

ImBurnerInfo* StoppableCmdHost::ScannedBurner(const QString& driveLetter)
{
    return m_inner ? m_inner->ScannedBurner(driveLetter) : nullptr;
}

QVector<ImBurnerInfo*> StoppableCmdHost::ScannedBurners()
{
    return m_inner ? m_inner->ScannedBurners() : QVector<ImBurnerInfo*>();
}
