#include "tools/cdrecord/options.h"

#include <QtCore/QRegularExpression>

namespace quib::cdrecord {

namespace {

struct OperationOption {
    const char* text;
    Operation operation;
};

const OperationOption kOperationOptions[] = {
    {"-scanbus", Operation::ScanBus}, {"-prcap", Operation::Capabilities},
    {"-minfo", Operation::MediaInfo}, {"-abort", Operation::Abort},
    {"-load", Operation::Load},       {"-lock", Operation::Lock},
    {"-help", Operation::Help},       {"--help", Operation::Help},
    {"-readdata", Operation::ReadData},
};

bool readNumber(const QString& text, int minimum, int maximum, int* value)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    if (!ok || number < minimum || number > maximum)
        return false;
    *value = number;
    return true;
}

} // namespace

bool DeviceAddress::operator<(const DeviceAddress& other) const
{
    if (bus != other.bus)
        return bus < other.bus;
    if (target != other.target)
        return target < other.target;
    return lun < other.lun;
}

QString DeviceAddress::toString() const
{
    return QStringLiteral("%1,%2,%3").arg(bus).arg(target).arg(lun);
}

bool parseDeviceAddress(const QString& text, DeviceAddress* address)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 2 && parts.size() != 3)
        return false;
    int numbers[3] = {0, 0, 0};
    const int offset = 3 - int(parts.size());
    for (int i = 0; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        if (part.isEmpty() || part.size() > 9
            || !readNumber(part, 0, 999999999, &numbers[i + offset]))
            return false;
    }
    address->bus = numbers[0];
    address->target = numbers[1];
    address->lun = numbers[2];
    return true;
}

Command parseCommandLine(const QStringList& arguments)
{
    Command command;
    bool haveOperation = false;
    bool sawEject = false;
    bool sawBurnOption = false;
    bool sawReadOption = false;
    bool sawStopOption = false;
    bool sawChecksum = false;    // -checksum: of a shared-image burn or of a read  // -usercheckstop=: a burn's option, also accepted by a read
    bool expectOutput = false;  // "-o" came: the next argument is the read's output
    const auto fail = [&command](const QString& message) {
        if (command.error.isEmpty())
            command.error = message;
    };
    const auto setOperation = [&](Operation operation, const QString& option) {
        if (haveOperation && command.operation != operation)
            fail(QStringLiteral("%1 cannot be combined with another operation").arg(option));
        command.operation = operation;
        haveOperation = true;
    };
    static const QRegularExpression verbosePattern(QStringLiteral("^-v+$"));
    // The value runs to the end of the argument, line feeds included (a path may hold them).
    static const QRegularExpression keywordPattern(
        QStringLiteral("^([a-z]+)=(.*)$"), QRegularExpression::DotMatchesEverythingOption);

    for (const QString& argument : arguments) {
        if (expectOutput) {
            expectOutput = false;
            if (argument.isEmpty())
                fail(QStringLiteral("-o names no output"));
            command.read.output = argument;
            continue;
        }
        bool handled = false;
        for (const OperationOption& option : kOperationOptions) {
            if (argument == QLatin1String(option.text)) {
                setOperation(option.operation, argument);
                handled = true;
            }
        }
        if (handled)
            continue;

        if (argument == QLatin1String("-eject")) {
            sawEject = true;
        } else if (argument == QLatin1String("-checksum")) {
            sawChecksum = true;
        } else if (argument == QLatin1String("-o")) {
            expectOutput = true;
            sawReadOption = true;
        } else if (argument.startsWith(QLatin1String("-blank="))
                   || argument.startsWith(QLatin1String("blank="))) {
            const QString mode = argument.mid(argument.indexOf(QLatin1Char('=')) + 1);
            if (mode == QLatin1String("fast"))
                command.blankMode = BlankMode::Fast;
            else if (mode == QLatin1String("all"))
                command.blankMode = BlankMode::All;
            else
                fail(QStringLiteral("blank mode \"%1\" is neither fast nor all").arg(mode));
            setOperation(Operation::Blank, argument);
        } else if (verbosePattern.match(argument).hasMatch()) {
            command.verbose = true;
        } else if (argument == QLatin1String("-force")) {
            command.force = true;
        } else if (argument == QLatin1String("-format")) {
            command.burn.format = true;
            sawBurnOption = true;
        } else if (argument == QLatin1String("-dao") || argument == QLatin1String("-sao")) {
            command.burn.dao = true;
            sawBurnOption = true;
        } else if (argument == QLatin1String("-tao") || argument == QLatin1String("-data")) {
            sawBurnOption = true;
        } else if (argument == QLatin1String("-audio")) {
            command.burn.audio = true;
            sawBurnOption = true;
        } else if (argument == QLatin1String("-pad")) {
            command.burn.pad = true;
            sawBurnOption = true;
        } else if (argument.startsWith(QLatin1String("-usercheckstop="))) {
            int value = 0;
            if (!readNumber(argument.mid(15), 0, 1, &value))
                fail(QStringLiteral("%1: the value is neither 0 nor 1").arg(argument));
            command.burn.userCheckStop = value == 1;
            sawStopOption = true;
        } else if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            fail(QStringLiteral("unknown option %1").arg(argument));
        } else if (const QRegularExpressionMatch match = keywordPattern.match(argument);
                   match.hasMatch()) {
            const QString key = match.captured(1);
            const QString value = match.captured(2);
            if (key == QLatin1String("dev")) {
                if (!parseDeviceAddress(value, &command.device))
                    fail(QStringLiteral("dev=%1 is not bus,target,lun").arg(value));
                command.hasDevice = true;
            } else if (key == QLatin1String("speed")) {
                if (!readNumber(value, 1, 9999, &command.burn.speed))
                    fail(
                        QStringLiteral("speed=%1 is not a positive whole speed factor").arg(value));
                sawBurnOption = true;
            } else if (key == QLatin1String("driveropts")) {
                command.burn.burnFree =
                    value.split(QLatin1Char(',')).contains(QLatin1String("burnfree"));
                sawBurnOption = true;
            } else if (key == QLatin1String("autoreload")) {
                if (!readNumber(value, 0, 1, &command.burn.autoReload))
                    fail(QStringLiteral("autoreload=%1 is neither 0 nor 1").arg(value));
                sawBurnOption = true;
            } else if (key == QLatin1String("scanafter")) {
                if (!parseDeviceAddress(value, &command.scanAfter))
                    fail(QStringLiteral("scanafter=%1 is not bus,target,lun").arg(value));
                command.hasScanAfter = true;
            } else if (key == QLatin1String("readsize")) {
                bool ok = false;
                command.read.limit = value.toLongLong(&ok);
                if (!ok || command.read.limit <= 0)
                    fail(QStringLiteral("readsize=%1 is not a positive byte count").arg(value));
                sawReadOption = true;
            } else if (key == QLatin1String("compare")) {
                if (value.isEmpty())
                    fail(QStringLiteral("compare= names no file"));
                command.read.compare = value;
                sawReadOption = true;
            } else if (key == QLatin1String("textfile")) {
                if (value.isEmpty())
                    fail(QStringLiteral("textfile= names no file"));
                command.burn.textFile = value;
                sawBurnOption = true;
            } else {
                fail(QStringLiteral("unknown option %1").arg(argument));
            }
        } else if (argument.isEmpty()) {
            fail(QStringLiteral("an empty argument"));
        } else {
            command.burn.tracks.append(argument);
        }
    }

    if (expectOutput)
        fail(QStringLiteral("-o names no output"));
    const bool reading = haveOperation && command.operation == Operation::ReadData;
    if (reading && command.read.output.isEmpty() && command.read.compare.isEmpty()
        && !sawChecksum)
        fail(QStringLiteral("-readdata needs -o OUTPUT, compare=FILE or -checksum"));
    if (sawReadOption && !reading)
        fail(QStringLiteral("-o, readsize= and compare= belong to -readdata"));
    if (reading && (!command.burn.tracks.isEmpty() || sawBurnOption || sawEject))
        fail(QStringLiteral("a read cannot be combined with a burn or -eject"));
    if (reading) {
        // A read hears "xxxUser Stop" always; -usercheckstop=1 is accepted with it.
        command.read.checksum = sawChecksum;
    } else if (!command.burn.tracks.isEmpty() || sawBurnOption || sawStopOption) {
        if (haveOperation)
            fail(QStringLiteral("a burn cannot be combined with another operation"));
        command.operation = Operation::Burn;
        command.burn.ejectAfter = sawEject;
        command.burn.checksum = sawChecksum;
        haveOperation = true;
    } else if (sawEject) {
        setOperation(Operation::Eject, QStringLiteral("-eject"));
    }

    if (!haveOperation) {
        if (command.hasDevice)
            command.operation = Operation::Unlock;
        else
            fail(QStringLiteral("no operation given"));
    }
    if (sawChecksum && command.operation != Operation::ReadData
        && command.operation != Operation::Burn)
        fail(QStringLiteral("-checksum belongs to a burn or -readdata"));
    if (command.hasScanAfter && command.operation != Operation::ScanBus)
        fail(QStringLiteral("scanafter= belongs to -scanbus"));
    if (command.operation != Operation::ScanBus && command.operation != Operation::Help
        && !command.hasDevice)
        fail(QStringLiteral("no device given (dev=bus,target,lun)"));
    return command;
}

QString usageText()
{
    return QStringLiteral(
        "Usage: cdrecord [-v] [-force] OPERATION\n"
        "  -scanbus [scanafter=B,T,L]  list the drives (only those after the address)\n"
        "  dev=B,T,L -prcap            the media and write speeds of a drive\n"
        "  dev=B,T,L -minfo            the disc in a drive\n"
        "  dev=B,T,L -blank=fast|all   erase a rewritable disc\n"
        "  dev=B,T,L -eject | -load    open or close the tray\n"
        "  dev=B,T,L -lock             lock the tray; dev=B,T,L alone unlocks it\n"
        "  dev=B,T,L -abort            stop a running write\n"
        "  dev=B,T,L -readdata -o OUT [readsize=BYTES] [compare=FILE] [-checksum]\n"
        "                              read the disc's data track into a file or a shared\n"
        "                              image (burnN.txt.xxx_mem), and/or compare it with FILE;\n"
        "                              a line xxxUser Stop on standard input stops it\n"
        "  dev=B,T,L [speed=N] [-format [-force]] [-dao] [driveropts=burnfree] [autoreload=0]\n"
        "            IMAGE             burn an image file or a shared image (burnN.txt.xxx_mem)\n"
        "  dev=B,T,L ... [textfile=CDTEXT] -audio -pad WAV... [-usercheckstop=1]\n"
        "                              burn an audio CD (16-bit stereo 44.1 kHz WAV files)\n"
        "  -checksum prints the SHA-256 of a shared image burned or of the bytes read.\n"
        "  A burn prints xxxBurnFinished when done and waits for xxxHasFinished on standard\n"
        "  input; with -usercheckstop=1 (a shared image: always) a line xxxUser Stop stops it.\n"
        "Virtual drives: $QUIB_VIRTUAL_DRIVES, else virtualdrives.ini beside the program.\n"
        "libburn stdio: drives for tests: $QUIB_CDRECORD_STDIO (paths separated by ':').\n"
        "A shared image's size is awaited for $QUIB_CDRECORD_SHARE_WAIT_MS ms (60000).\n");
}

} // namespace quib::cdrecord
