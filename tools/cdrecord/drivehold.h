#ifndef QUIB_TOOLS_CDRECORD_DRIVEHOLD_H
#define QUIB_TOOLS_CDRECORD_DRIVEHOLD_H

// A drive held by one run of the tool: an exclusive flock(2) on a file that stands for the
// drive, kept from the moment the run opens the drive for writing, erasing or moving its tray
// until the process ends. The kernel lets the lock go with the process however it ends (exit,
// crash, SIGKILL), so a hold never outlives its holder. Runs that only look at a drive test
// the lock without taking it and report the drive busy.

#include <QtCore/QString>

namespace quib::cdrecord {

// The file whose lock holds a drive.
struct HoldFile {
    QString path;         // empty: the drive has no such file (nothing to hold)
    bool create = false;  // made (0644) when missing; otherwise a missing file holds nothing
};

class DriveHold
{
public:
    enum class Take {
        Held,    // this process holds the drive now (or there was nothing to hold)
        Busy,    // another process holds it
        Failed,  // the file cannot be opened or locked; see the error
    };

    DriveHold() = default;
    ~DriveHold();
    DriveHold(const DriveHold&) = delete;
    DriveHold& operator=(const DriveHold&) = delete;

    // Takes the hold. A holder that only tests the lock keeps it for an instant, so a lock
    // found taken is tried again for up to `patienceMs` before the drive counts as busy.
    Take take(const HoldFile& file, QString* error, int patienceMs = kPatienceMs);
    // Lets the hold go (also done by the destructor).
    void release();

    // Whether another process holds the drive now. Takes nothing that a holder could meet
    // for more than an instant; a missing or unreadable file holds nothing.
    static bool heldElsewhere(const HoldFile& file);

    static constexpr int kPatienceMs = 200;
    // The patience of tray and lock commands, which wait for each other.
    static constexpr int kTrayPatienceMs = 2000;

private:
    int m_fd = -1;
};

} // namespace quib::cdrecord

#endif
