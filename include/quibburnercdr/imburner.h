#ifndef QUIBBURNERCDR_IMBURNER_H
#define QUIBBURNERCDR_IMBURNER_H

#include <quibburnercdr/quibglobal.h>

#include <QtCore/QString>

#include <atomic>

class IDeviceManager;
class ImBurnerInfo;
class ImDiscInfo;

/// Told by a burner handle about the start and end of an erase: burnerCmdCallStatus(1, 0, 0)
/// when the erase command starts and (1, 1, 0) when it has ended. Called on the thread that
/// runs the erase. The result is not used by the handle.
class QUIB_EXPORT IBurnerCmdCallBack
{
public:
    virtual ~IBurnerCmdCallBack();
    /// `status` 1 (an erase); `value` 0 when it starts, 1 when it has ended; `reserved` 0.
    virtual int burnerCmdCallStatus(int status, int value, int reserved) = 0;
};

/// A handle on one burner: reads the disc in the drive, erases it, moves and locks the tray.
/// Made by IDeviceManager::OpenBurner and ended by Release(); it must be released before its
/// device manager, whose record it points to. Every operation runs the burning tool once and
/// blocks the calling thread until the tool ends or passes its time limit (see README, "Time
/// limits"). One handle is used by one thread at a time; only Stop() may be called from
/// another.
class QUIB_EXPORT ImBurner
{
public:
    /// A handle without a drive record on `manager` (not owned); IDeviceManager::OpenBurner
    /// gives one with its record.
    explicit ImBurner(IDeviceManager* manager);
    /// Copies get a disc record of their own (a copy of the other handle's), so no two handles
    /// ever own the same record.
    ImBurner(const ImBurner& other);
    /// As the copy constructor: this handle's disc record becomes a copy of the other's.
    ImBurner& operator=(const ImBurner& other);
    ~ImBurner();

    /// The device manager's record of the drive (not owned).
    ///@{
    void SetBunrerInfo(ImBurnerInfo* info);
    ImBurnerInfo* GetBurnerInfo();
    ///@}
    /// Always false.
    bool GetDevice();

    /// Probes the disc in the drive and returns the handle's disc record, updated in place;
    /// null when there is no disc, no drive record, the probe failed or the manager is stopped
    /// (the record is then deleted). Owned by the handle.
    ImDiscInfo* GetDiscInfo();
    /// The disc record of the last successful probe, without probing; null if none.
    ImDiscInfo* GetMemberDiscInfo();

    /// Kept for the caller; the handle does not read it. 1 at construction.
    void SetDeleteDisc(int deleteDisc);
    /// The callback told about an erase (not owned); null for none.
    void SetImBurnerJob(IBurnerCmdCallBack* callBack);

    /// Erases a rewritable disc, fully when `full` is non-zero, else quickly. Needs a disc
    /// record from GetDiscInfo(). 1 when the burning tool erased the disc; 0 without a record,
    /// for a disc type that cannot be erased, or when the tool does not start, crashes, reports
    /// a failure or is stopped (by Stop() or the device manager's StopScan(): the drive is told
    /// to abort and the erase tool ends within a few seconds; the disc is then left partly
    /// erased, as a used disc).
    int Erase(int full);
    /// Opens the tray. 1 when the tool succeeded, else 0. The argument is not used.
    int EjectDisc(int unused);
    /// Closes the tray. 1 when the tool succeeded, else 0. The argument is not used.
    int CloseDoor(int unused);
    /// Locks the tray when `lock` is non-zero (with 0 the tool runs with the device only).
    /// 1 when the tool succeeded, else 0.
    int LockCDROM(int lock);

    /// Stops the handle for good, from any thread: a disc probe or erase in progress ends
    /// within a few seconds (failing), and later disc probes and erases fail at once. Tray and
    /// lock commands are not affected.
    void Stop();
    /// True when the burning tool of the last disc probe or drive command did not end within
    /// its time limit: the drive does not respond.
    bool LastCommandTimedOut() const;

    /// Deletes the disc record and the handle; does nothing on a null object. Callers holding a
    /// possibly null pointer use the static form below.
    void Release();
    /// Deletes `burner` as Release() does; does nothing when it is null.
    static void Release(ImBurner* burner);

private:
    ImDiscInfo* GetOrCreateDiscInfo(QString driveLetter);
    void Clean();

    ImBurnerInfo* burnerInfo;
    ImDiscInfo* discInfo;
    IDeviceManager* deviceManager;
    IBurnerCmdCallBack* cmdCallBack;
    int deleteDisc;
    std::atomic<int> stopped;   ///< set by Stop()
    bool lastTimedOut;          ///< of the last disc probe or drive command
};

#endif
