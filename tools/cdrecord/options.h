#ifndef QUIB_TOOLS_CDRECORD_OPTIONS_H
#define QUIB_TOOLS_CDRECORD_OPTIONS_H

// The command line of the burning tool, cdrecord style: one option per argument
// ("-scanbus", "-v", "dev=1,0,0", "-prcap", "-force", "-minfo", "-blank=fast", ...).

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace quib::cdrecord {

// A device address "bus,target,lun" as the bus scan prints it.
struct DeviceAddress {
    int bus = 0;
    int target = 0;
    int lun = 0;

    bool operator==(const DeviceAddress& other) const
    {
        return bus == other.bus && target == other.target && lun == other.lun;
    }
    bool operator<(const DeviceAddress& other) const;
    QString toString() const;  // "1,0,0"
};

enum class Operation {
    ScanBus,       // -scanbus
    Capabilities,  // -prcap
    MediaInfo,     // -minfo
    Abort,         // -abort
    Eject,         // -eject (with or without -force)
    Load,          // -load
    Blank,         // -blank=fast|all
    Lock,          // -lock
    Unlock,        // a device and no operation at all: the tray lock is released
    Burn,          // track arguments or burn options
    ReadData,      // -readdata: read the data track of the disc
    Help,          // -help
};

enum class BlankMode { Fast, All };

// What a burn command line asks for.
struct BurnRequest {
    QStringList tracks;          // image paths, shared-image names or audio files, in order
    int speed = 0;               // speed=N (a factor), 0 when not given
    bool format = false;         // -format: format a new DVD+RW or BD-RE first
    bool dao = false;            // -dao / -sao
    bool audio = false;          // -audio: the tracks are audio files
    bool pad = false;            // -pad
    bool burnFree = false;       // driveropts=burnfree
    int autoReload = -1;         // autoreload=N, -1 when not given
    QString textFile;            // textfile=PATH: the CD-TEXT file of an audio burn
    bool userCheckStop = false;  // -usercheckstop=1: stop when "xxxUser Stop" arrives on stdin
    bool ejectAfter = false;     // -eject together with tracks
    bool checksum = false;       // -checksum: a shared image's SHA-256 is printed after the burn
};

// What a read command line asks for (-readdata).
struct ReadRequest {
    QString output;      // -o PATH: a file, or a shared image name (burnN.txt.xxx_mem); may be empty
    QString compare;     // compare=FILE: the file the read bytes are compared with
    qint64 limit = -1;   // readsize=BYTES: read the first BYTES bytes only; -1: the whole track
    bool checksum = false;  // -checksum: the SHA-256 of the bytes read is printed at the end
};

struct Command {
    Operation operation = Operation::Help;
    bool verbose = false;  // -v (any number of v)
    bool force = false;    // -force
    bool hasDevice = false;
    DeviceAddress device;  // dev=B,T,L (or dev=T,L on bus 0)
    bool hasScanAfter = false;
    DeviceAddress scanAfter;  // scanafter=B,T,L of -scanbus: only the devices after it
    BlankMode blankMode = BlankMode::Fast;
    BurnRequest burn;
    ReadRequest read;
    QString error;  // set when the command line is unusable; nothing else counts then
};

// Reads the arguments (without the program name). Never fails silently: an unknown option,
// a malformed value, two operations at once or an operation without its device sets `error`.
Command parseCommandLine(const QStringList& arguments);

// "B,T,L" or "T,L" (bus 0); false for anything else.
bool parseDeviceAddress(const QString& text, DeviceAddress* address);

// The usage text printed by -help and after a usage error.
QString usageText();

} // namespace quib::cdrecord

#endif
