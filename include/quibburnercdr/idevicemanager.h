#ifndef QUIBBURNERCDR_IDEVICEMANAGER_H
#define QUIBBURNERCDR_IDEVICEMANAGER_H

#include <quibburnercdr/quibglobal.h>

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

class ImBurner;
class ImBurnerInfo;

/// The burners of the machine. Made by Create(), ended by Release(). It owns every burner
/// record it has ever found; burner handles and burn jobs opened on it point into those records
/// and must be released first.
///
/// Refreshes and the other operations run on the caller's thread and block it while the burning
/// tool runs. Only StopScan() may be called from another thread.
class QUIB_EXPORT IDeviceManager : public QObject
{
    Q_OBJECT

public:
    /// A new manager with no records.
    static IDeviceManager* Create();
    /// Destroys the manager; does nothing on a null object. Calling a member through a null
    /// pointer is undefined in C++, so callers holding a possibly null pointer use the static
    /// form below.
    void Release();
    /// Destroys `manager` through its virtual destructor; does nothing when it is null.
    static void Release(IDeviceManager* manager);

    /// The folders where the library looks for its tools, in order: the application's
    /// directory, then the installed tool folder beside the library file. Never PATH.
    static QStringList ToolFolders();
    /// The absolute path of the tool `name` ("cdrecord", "mkisofs", "Bluvist", "tavrel"; ".exe"
    /// is added on Windows) in the first of ToolFolders() that holds it; empty when none does,
    /// so an application can tell its user that the burning tool is missing, and where it looked.
    static QString FindTool(const QString& name);

    /// Marks every record absent, scans the bus, ties each optical device to its drive letter
    /// and probes what each present drive writes. Returns the number of present burners; 0 when
    /// the burning tool does not start or the manager was stopped.
    virtual int ScanBurners() = 0;
    /// The number of burners seen by the last refresh.
    virtual int GetBurnerCount() = 0;
    /// The record of the `index`-th present burner in drive-letter order; null when there is
    /// none (an index outside all records also writes a trace). Owned by the manager.
    virtual ImBurnerInfo* GetBurnerInfo(int index) = 0;
    /// The drive letter, a blank and the name of GetBurnerInfo(index); empty when there is none.
    virtual QString GetBurnerName(int index) = 0;
    /// A new handle on the drive whose record has `driveLetter` (exact text; the drive need not
    /// be present now); null when there is no such record or the letter is empty. The caller
    /// owns the handle and ends it with ImBurner::Release before releasing the manager.
    virtual ImBurner* OpenBurner(const QString& driveLetter) = 0;
    /// Stops for good: a refresh or disc probe in progress is killed within about 100 ms, an
    /// erase of a handle of this manager ends after the drive's abort and a short grace, and
    /// every later refresh, disc probe and erase returns 0 at once. May be called from any
    /// thread.
    virtual void StopScan() = 0;

protected:
    IDeviceManager();
    ~IDeviceManager() override;
};

#endif
