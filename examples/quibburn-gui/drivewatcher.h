#ifndef QUIBBURN_GUI_DRIVEWATCHER_H
#define QUIBBURN_GUI_DRIVEWATCHER_H

#include "drivestate.h"

#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QThread>

#include <atomic>

class IDeviceManager;
class IDevMonitor;

// Runs the device manager's blocking work on a thread of its own: refreshes (bus scan,
// capability and disc probes) and tray commands. Lives on that thread; its slots are reached
// through queued calls only.
class DriveScanner : public QObject
{
    Q_OBJECT

public:
    // `manager` is used on the scanner's thread only (StopScan aside) and outlives it.
    DriveScanner(IDeviceManager* manager, std::atomic<bool>* refreshQueued);

public Q_SLOTS:
    // Scans every burner and probes the disc of each drive not in `busy`.
    void refresh(const QStringList& busy);
    // Opens (`eject`) or closes the tray of `letter`; a refresh follows.
    void moveTray(const QString& letter, bool eject, const QStringList& busy);

Q_SIGNALS:
    void scanned(const QVector<DriveState>& drives);
    void trayMoved(const QString& letter, bool eject, bool ok);

private:
    IDeviceManager* m_manager;
    std::atomic<bool>* m_refreshQueued;
};

// The application's view of the drives: a device manager refreshed on a worker thread and
// the device monitor, whose arrivals and removals (a drive added, a tray opened, a disc put
// in) trigger refreshes. Belongs to the GUI thread; never blocks it, not even when a tool
// hangs: requests made while a refresh runs fold into one refresh after it.
class DriveWatcher : public QObject
{
    Q_OBJECT

public:
    explicit DriveWatcher(QObject* parent = nullptr);
    // Stops a refresh in progress (its tool is killed) and joins the worker thread.
    ~DriveWatcher() override;

    // Starts the monitor and the first refresh.
    void start();
    void requestRefresh();
    void moveTray(const QString& letter, bool eject);
    // Drives in use by a job of the application: refreshes leave their discs alone.
    void setBusy(const QString& letter, bool busy);
    QVector<DriveState> drives() const { return m_drives; }

Q_SIGNALS:
    void drivesChanged(const QVector<DriveState>& drives);
    void trayMoved(const QString& letter, bool eject, bool ok);

private:
    void onScanned(QVector<DriveState> drives);

    IDeviceManager* m_manager = nullptr;
    IDevMonitor* m_monitor = nullptr;
    QThread m_thread;
    DriveScanner* m_scanner = nullptr;
    std::atomic<bool> m_refreshQueued{false};
    QSet<QString> m_busy;
    QVector<DriveState> m_drives;
};

#endif
