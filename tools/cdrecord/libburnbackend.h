#ifndef QUIB_TOOLS_CDRECORD_LIBBURNBACKEND_H
#define QUIB_TOOLS_CDRECORD_LIBBURNBACKEND_H

#include "tools/cdrecord/backend.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QStringList>

namespace quib::cdrecord {

// Where libburn finds a device.
struct ResolvedAddress {
    QByteArray libburnAddress;  // "/dev/sr0" or "stdio:/path"
    QString stdioPath;          // the file of a pseudo-drive, else empty
};

// Real drives and libburn "stdio:" pseudo-drives.
//
// Addresses: the optical drives libburn finds are on bus 9, target = their index in
// libburn's scan; the pseudo-drives named by the constructor's list are on bus 10, target =
// their index in that list. LUN is 0.
//
// Pseudo-drives stand for a regular file (existing or not; anything else is left out with a
// warning). libburn reports them as profile 0xffff "stdio file", always blank, without
// speeds; the reports show a random-access pseudo-drive as a blank, formatted DVD-RAM whose
// capacity is libburn's estimate of the free space, and a write-only one as a DVD-R.
//
// Each operation runs in a libburn session of its own and lets the drive go at its end. The
// tray lock is what libburn offers: -lock leaves the drive locked (burn_drive_leave_locked),
// the unlock grabs it and releases it normally. -abort has nothing to stop in this process
// and succeeds for an existing drive.
//
// Burns go through libburn with sources of our own: one data track, or CD-DA tracks with an
// optional CD-TEXT lead-in; -dao asks for session-at-once where the medium allows it, a new
// DVD+RW or BD-RE is formatted first with -format. A stop cancels the burn. libburn refuses
// audio and CD-TEXT on pseudo-drives, which show as DVDs and so are refused first. A
// pseudo-drive is paced at speed= (its family's 1x rate times the factor; unpaced without it)
// and its file holds exactly the image afterwards.
class LibburnBackend : public Backend
{
public:
    LibburnBackend(const QStringList& stdioPaths, const ToolHooks& hooks);

    static constexpr int kDriveBus = 9;
    static constexpr int kStdioBus = 10;

    bool scan(QVector<ScannedDevice>* devices, QString* error) override;
    bool handles(const DeviceAddress& address) override;
    // A pseudo-drive is held by a lock of its file (made when missing), a real drive by a
    // lock of its device node, besides libburn's exclusive grab while an operation runs.
    bool holdFile(const DeviceAddress& address, HoldFile* file, QString* error) override;
    bool capabilities(const DeviceAddress& address, CapabilityReport* report,
                      QString* error) override;
    bool mediaInfo(const DeviceAddress& address, std::optional<DiscDescription>* disc,
                   QString* error) override;
    bool eject(const DeviceAddress& address, QString* error) override;
    bool load(const DeviceAddress& address, QString* error) override;
    bool setLocked(const DeviceAddress& address, bool locked, QString* error) override;
    bool blank(const DeviceAddress& address, BlankMode mode, const ProgressFunction& progress,
               QString* error) override;
    bool abort(const DeviceAddress& address, QString* error) override;
    BurnResult burn(const DeviceAddress& address, const BurnPlan& plan,
                    BurnMonitor& monitor) override;
    // A disc's readable sectors (burn_get_read_capacity), a pseudo-drive's whole file; read
    // with burn_read_data. A blank disc has no data to read.
    ReadOpening openReader(const DeviceAddress& address) override;

private:
    // The libburn address of a device ("/dev/sr0", "stdio:/path"), kept for the run.
    bool resolveAddress(const DeviceAddress& address, ResolvedAddress* resolved, QString* error);
    // Resolves the address, begins a libburn session and grabs the drive into `open` (the
    // implementation's drive of one operation).
    template <typename Open>
    bool openDrive(Open& open, const DeviceAddress& address, bool load, QString* error);

    QStringList m_stdioPaths;
    ToolHooks m_hooks;
    QHash<QString, ResolvedAddress> m_resolved;  // by address text
};

// The pseudo-drive paths of a QUIB_CDRECORD_STDIO value: paths separated by ':', empty
// pieces dropped.
QStringList parseStdioPathList(const QString& value);

} // namespace quib::cdrecord

#endif
