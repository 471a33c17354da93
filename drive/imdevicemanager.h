#ifndef QUIB_DRIVE_IMDEVICEMANAGER_H
#define QUIB_DRIVE_IMDEVICEMANAGER_H

#include "drive/burncmdhost.h"

#include <quibburnercdr/idevicemanager.h>

#include <QtCore/QMutex>
#include <QtCore/QVector>

#include <atomic>

class ImBurnCmdProcess;

// The device manager: the burner list, the lock of its records and the stop flag that every
// tool run of a refresh or disc probe obeys. It is the host (BurnCmdHost) of the tool runs made
// on it.
class ImDeviceManager : public IDeviceManager, public BurnCmdHost
{
    Q_OBJECT

public:
    ImDeviceManager();
    ~ImDeviceManager() override;

    int ScanBurners() override;
    int GetBurnerCount() override;
    ImBurnerInfo* GetBurnerInfo(int index) override;
    QString GetBurnerName(int index) override;
    ImBurner* OpenBurner(const QString& driveLetter) override;
    void StopScan() override;

    // The record of `driveLetter`, created with default values and put in drive-letter order
    // when there is none. Called by the bus scan with Mutex() held.
    ImBurnerInfo* FindOrCreateBurnerInfo(const QString& driveLetter);
    // Probes the capabilities of every present record in list order with `process`, each with
    // its media mask cleared first and CurrentBurner() set meanwhile. The number probed.
    int ProbeAllCapabilities(ImBurnCmdProcess& process);
    // True once StopScan() was called; stays true. Any thread.
    bool IsStopped() const;
    // Held while the parsers change records.
    QMutex& Mutex() { return mutex; }

    // BurnCmdHost: the stop flag, the records' lock, FindOrCreateBurnerInfo, the records.
    bool ToolRunStopped() const override { return IsStopped(); }
    QMutex* RecordMutex() override { return &mutex; }
    ImBurnerInfo* ScannedBurner(const QString& driveLetter) override
    {
        return FindOrCreateBurnerInfo(driveLetter);
    }
    QVector<ImBurnerInfo*> ScannedBurners() override { return burners; }
    // The record whose capabilities are being probed; null otherwise.
    ImBurnerInfo* CurrentBurner() const { return currentBurner; }
    // Every record, present or not, in ascending order of drive letter.
    const QVector<ImBurnerInfo*>& Burners() const { return burners; }

private:
    QVector<ImBurnerInfo*> burners;
    ImBurnerInfo* currentBurner;
    QMutex mutex;
    std::atomic<int> running;
};

#endif
