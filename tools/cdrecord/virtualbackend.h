#ifndef QUIB_TOOLS_CDRECORD_VIRTUALBACKEND_H
#define QUIB_TOOLS_CDRECORD_VIRTUALBACKEND_H

#include "tools/cdrecord/backend.h"
#include "vdrive/virtualdrives.h"

namespace quib::cdrecord {

// The drives of a virtual-drive description. The description is read afresh by every
// operation; changes go through vdrive::updateDrive, under the description's lock.
//
// Faults: fault=hang makes -scanbus (at this drive's line), -prcap and -minfo of the drive
// hang until the process is killed, and a burn hang once its first track began (until it is
// stopped or killed). write-error@BYTES and crash@BYTES strike a burn once BYTES bytes are
// written (a shorter burn is not hit); no-session refuses every burn; erase-error fails every
// erase once its time has passed, leaving the disc as it was.
//
// A burn writes the tracks to the content file (data exactly as the image, audio as 2352-byte
// sectors padded with zeros), paced by the drive's rate (lowered by speed=), and records the
// disc: appendable from its first byte on, complete with `written` sectors at its end; a
// stopped or failed burn leaves it appendable, or blank when nothing was written.
class VirtualBackend : public Backend
{
public:
    VirtualBackend(const QString& descriptionPath, const ToolHooks& hooks);

    bool scan(QVector<ScannedDevice>* devices, QString* error) override;
    bool handles(const DeviceAddress& address) override;
    // "<description>.<letter>.hold" beside the description (the letter percent-encoded where
    // it is not a letter, digit, "-" or "_").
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
    // The recorded sectors of the content file: `written` sectors (the whole content file for
    // a disc without them, such as a pressed disc given by its content), zeros past the end
    // of the file, paced at the drive's rate. A blank disc has no data to read.
    ReadOpening openReader(const DeviceAddress& address) override;

private:
    bool find(const DeviceAddress& address, vdrive::VirtualDrive* drive, QString* error);
    bool change(const DeviceAddress& address,
                const std::function<bool(vdrive::VirtualDrive&, QString*)>& edit, QString* error);

    QString m_path;
    ToolHooks m_hooks;
    QStringList m_warnedLetters;  // drives whose description problems were reported
};

// The file whose lock holds the virtual drive `letter` of the description at `descriptionPath`.
HoldFile virtualHoldFile(const QString& descriptionPath, const QString& letter);

// The state of the description's `state` value.
DiscState discStateFromText(const QString& state);

// What the media report of a virtual drive's disc says; the drive must hold a known medium.
DiscDescription describeVirtualDisc(const vdrive::VirtualDrive& drive);

// The capability report of a virtual drive.
CapabilityReport describeVirtualDrive(const vdrive::VirtualDrive& drive);

} // namespace quib::cdrecord

#endif
