#ifndef QUIB_DRIVE_BURNCMDHOST_H
#define QUIB_DRIVE_BURNCMDHOST_H

// What a run of the burning tool in the drive layer reports to and obeys: the stop flag that
// ends it, the lock of the burner records its parsers change, and the records a bus scan fills.
// The device manager is the host of its refreshes; a burner handle or a job puts a host of its
// own in front of the manager's, adding its own stop.

#include <quibburnercdr/quibglobal.h>

#include <QtCore/QString>
#include <QtCore/QVector>

#include <atomic>

class IDeviceManager;
class ImBurnerInfo;
class QMutex;

class BurnCmdHost
{
public:
    virtual ~BurnCmdHost();

    // True when the tool run in progress must end and no new one start. Any thread.
    virtual bool ToolRunStopped() const = 0;
    // The lock held while records are changed; null when there is none.
    virtual QMutex* RecordMutex() = 0;
    // The record of `driveLetter`, created when there is none; called with RecordMutex() held.
    // Null when the host keeps no records.
    virtual ImBurnerInfo* ScannedBurner(const QString& driveLetter) = 0;
    // Every record the host keeps; called with RecordMutex() held. Empty when it keeps none.
    virtual QVector<ImBurnerInfo*> ScannedBurners() = 0;

    // The host of a device manager of this library; null for null or for another kind.
    static BurnCmdHost* Of(IDeviceManager* manager);
};

// A host that adds a stop flag of its own to another host (which may be null).
class StoppableCmdHost : public BurnCmdHost
{
public:
    StoppableCmdHost(BurnCmdHost* inner, const std::atomic<int>* stopFlag)
        : m_inner(inner)
        , m_stop(stopFlag)
    {
    }

    bool ToolRunStopped() const override;
    QMutex* RecordMutex() override;
    ImBurnerInfo* ScannedBurner(const QString& driveLetter) override;
    QVector<ImBurnerInfo*> ScannedBurners() override;

private:
    BurnCmdHost* m_inner;
    const std::atomic<int>* m_stop;  // non-zero: stopped
};

#endif
