#ifndef QUIBBURNERCDR_IDEVMONITOR_H
#define QUIBBURNERCDR_IDEVMONITOR_H

#include <quibburnercdr/quibglobal.h>

#include <QtCore/QObject>
#include <QtCore/QString>

/// Tells when an optical drive, or the disc in it, arrives or goes away. Made by Create(),
/// ended by Release(). The monitor runs the device-change tool (`tavrel`, tavrel.exe on
/// Windows, from the application's directory) and turns its output into Notify.
///
/// The monitor belongs to the thread that created it: Start, Stop and Release are called
/// there, Notify is emitted there, and that thread must run a Qt event loop. A slot connected
/// to Notify may call Stop, but must not Release the monitor (queue the release instead).
class QUIB_EXPORT IDevMonitor : public QObject
{
    Q_OBJECT

public:
    /// A new monitor, not yet started.
    static IDevMonitor* Create();
    /// Destroys the monitor (stopping it first); does nothing on a null object. Calling a
    /// member through a null pointer is undefined in C++, so callers holding a possibly null
    /// pointer use the static form below.
    void Release();
    /// Destroys `monitor` through its virtual destructor; does nothing when it is null.
    static void Release(IDevMonitor* monitor);

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    /// Qt 5 declares this with Q_OBJECT; the same translation as tr().
    static QString trUtf8(const char* text, const char* disambiguation = nullptr, int n = -1)
    {
        return tr(text, disambiguation, n);
    }
#endif

    /// Starts watching: runs the tool, and runs it again whenever it ends until Stop() (at
    /// once, but no sooner than a second after its previous start). While the tool already
    /// runs, only writes a trace. A tool that cannot be started is named in
    /// the trace; the monitor then keeps waiting for the next Start().
    virtual void Start() = 0;
    /// Stops watching and kills the tool. No Notify follows and the tool is not started again
    /// until the next Start().
    virtual void Stop() = 0;

Q_SIGNALS:
    /// `strDev` names the drive as the drive list does (a drive letter; on Linux the device
    /// path of a real drive or the name of a virtual drive); `iArrive` is 1 when the drive or
    /// its disc arrived and 0 when it was removed.
    void Notify(QString strDev, int iArrive);

protected:
    IDevMonitor();
    ~IDevMonitor() override;
};

#endif
