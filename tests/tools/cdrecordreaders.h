#ifndef QUIB_TESTS_TOOLS_CDRECORDREADERS_H
#define QUIB_TESTS_TOOLS_CDRECORDREADERS_H

// Readers of the burning tool's output that follow, step by step, the rules by which the
// library reads it (its final decisions), written independently of the library's own parsers
// so that the tool's tests show its output lands where it must. The lines themselves (markers,
// bus-scan, media, speed and capacity lines) are read through the contract both sides share.

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

#include <optional>

namespace quibtest {

struct ScannedLine {
    QString bus, target, lun;
    QString vendor, product, kind;
};

// One bus-scan line as the library reads it; empty when the library ignores it (no address,
// not a CD-ROM device, no vendor).
std::optional<ScannedLine> readScanBusLine(const QString& line);

// All device lines of a bus-scan output (complete lines only).
QVector<ScannedLine> readScanBus(const QString& output);

struct SpeedRead {
    int speedKB = 0;
    QString cdX, dvdX, bdX;
};

struct CapabilitiesRead {
    int mediaMask = 0;
    bool haveMaxSpeed = false;
    SpeedRead maxSpeed;
    QVector<SpeedRead> speeds;  // ascending by speedKB, as the probe leaves them
};

CapabilitiesRead readCapabilities(const QString& output);

struct DiscRead {
    int result = 0;  // 1 when a media type was read and no "no disc" line came
    int discType = 0;
    QString discTypeName;
    quint64 writeXSpeed = 0;
    qint64 capability = 0;
    qint64 dataSize = 0;
    bool empty = false;
    bool writeAndErase = false;
    bool canBurnEx = false;
    int newDisc = 0;
};

DiscRead readMediaInfo(const QString& output);

// A burn's output as the library judges it: the marker tests in their order, each line taken
// by the first that matches, an error line ending the reading.
struct BurnRead {
    QVector<qint64> writtenSizes;  // the values of the written-size lines, in order
    QVector<qint64> tracks;        // the values of the open-track lines
    bool fixating = false;         // "Fixating..." came
    bool fixatingTime = false;     // "Fixating time:" came
    bool finished = false;         // "xxxBurnFinished" came (the library answers it)
    int errorCode = -1;            // 3 or 4 after an error line, else -1
    QStringList order;             // one word per recognised line: size, track, fixating,
                                   // fixatingtime, error, finished
};

BurnRead readBurnOutput(const QString& output);

} // namespace quibtest

#endif
