#include "tools/common/udffields.h"

#include "tools/common/bytes.h"

#include <QtCore/QDate>
#include <QtCore/QStringList>
#include <QtCore/QTime>

#include <algorithm>
#include <array>
#include <cstring>

namespace quib::tools::udf {

namespace {

constexpr uint8_t kOsClassUnix = 4;
constexpr uint8_t kOsIdentifierLinux = 5;

std::array<uint16_t, 256> makeCrcTable()
{
    std::array<uint16_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        uint16_t crc = uint16_t(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
        table[size_t(byte)] = crc;
    }
    return table;
}

} // namespace

uint16_t crcItu(const uint8_t* data, size_t length)
{
    static const std::array<uint16_t, 256> table = makeCrcTable();
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i)
        crc = uint16_t((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xff]);
    return crc;
}

void finishTag(uint8_t* descriptor, uint16_t identifier, uint16_t version, uint32_t location,
               uint32_t length)
{
    put16le(descriptor + 0, identifier);
    put16le(descriptor + 2, version);
    descriptor[4] = 0;
    descriptor[5] = 0;
    put16le(descriptor + 6, 1);
    put16le(descriptor + 8, crcItu(descriptor + 16, size_t(length - 16)));
    put16le(descriptor + 10, uint16_t(length - 16));
    put32le(descriptor + 12, location);
    uint8_t checksum = 0;
    for (int i = 0; i < 16; ++i) {
        if (i != 4)
            checksum = uint8_t(checksum + descriptor[i]);
    }
    descriptor[4] = checksum;
}

QByteArray encodeCs0(const QString& text, int maxBytes)
{
    if (text.isEmpty() || maxBytes < 2)
        return QByteArray();
    const bool wide = std::any_of(text.begin(), text.end(),
                                  [](QChar c) { return c.unicode() > 0xff; });
    QByteArray out;
    out.append(char(wide ? 16 : 8));
    const int unitBytes = wide ? 2 : 1;
    for (int i = 0; i < text.size(); ++i) {
        const int units = (text.at(i).isHighSurrogate() && i + 1 < text.size()
                           && text.at(i + 1).isLowSurrogate()) ? 2 : 1;
        if (out.size() + units * unitBytes > maxBytes)
            break;
        for (int u = 0; u < units; ++u) {
            const ushort code = text.at(i + u).unicode();
            if (wide)
                out.append(char(code >> 8));
            out.append(char(code & 0xff));
        }
        i += units - 1;
    }
    return out.size() > 1 ? out : QByteArray();
}

void putDString(uint8_t* field, int fieldLength, const QString& text)
{
    std::memset(field, 0, size_t(fieldLength));
    const QByteArray encoded = encodeCs0(text, fieldLength - 1);
    if (encoded.isEmpty())
        return;
    std::memcpy(field, encoded.constData(), size_t(encoded.size()));
    field[fieldLength - 1] = uint8_t(encoded.size());
}

void putCharspec(uint8_t* field)
{
    static const char kInfo[] = "OSTA Compressed Unicode";
    std::memset(field, 0, 64);
    std::memcpy(field + 1, kInfo, sizeof kInfo - 1);
}

void putTimestamp(uint8_t* field, const QDateTime& time)
{
    const QDateTime utc = time.toUTC();
    const QDate date = utc.date();
    const QTime clock = utc.time();
    put16le(field + 0, uint16_t(1u << 12)); // type 1 (local time), offset 0 minutes
    put16le(field + 2, uint16_t(int16_t(date.year())));
    field[4] = uint8_t(date.month());
    field[5] = uint8_t(date.day());
    field[6] = uint8_t(clock.hour());
    field[7] = uint8_t(clock.minute());
    field[8] = uint8_t(clock.second());
    field[9] = uint8_t(clock.msec() / 10);
    field[10] = uint8_t((clock.msec() % 10) * 10); // hundreds of microseconds
    field[11] = 0;
}

void putEntityId(uint8_t* field, const char* identifier, const uint8_t* suffix)
{
    std::memset(field, 0, 32);
    const size_t length = std::min<size_t>(std::strlen(identifier), 23);
    std::memcpy(field + 1, identifier, length);
    if (suffix)
        std::memcpy(field + 24, suffix, 8);
}

void domainSuffix(uint8_t* suffix, uint16_t revision)
{
    std::memset(suffix, 0, 8);
    put16le(suffix, revision);
}

void udfSuffix(uint8_t* suffix, uint16_t revision)
{
    std::memset(suffix, 0, 8);
    put16le(suffix, revision);
    suffix[2] = kOsClassUnix;
    suffix[3] = kOsIdentifierLinux;
}

void implementationSuffix(uint8_t* suffix)
{
    std::memset(suffix, 0, 8);
    suffix[0] = kOsClassUnix;
    suffix[1] = kOsIdentifierLinux;
}

void putImplementationId(uint8_t* field, const char* identifier)
{
    uint8_t suffix[8];
    implementationSuffix(suffix);
    putEntityId(field, identifier, suffix);
}

bool encodePathComponents(const QString& target, QByteArray* components)
{
    components->clear();
    if (target.isEmpty())
        return false;
    auto add = [components](uint8_t type, const QByteArray& identifier) {
        components->append(char(type));
        components->append(char(identifier.size()));
        components->append(2, '\0'); // component file version
        components->append(identifier);
    };
    if (target.startsWith(QLatin1Char('/')))
        add(2, QByteArray());
    const QStringList names = target.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& name : names) {
        if (name == QLatin1String("."))
            add(4, QByteArray());
        else if (name == QLatin1String(".."))
            add(3, QByteArray());
        else {
            // One unit more than fits shows a name that is too long instead of cutting it.
            const QByteArray identifier = encodeCs0(name, 257);
            if (identifier.size() > 255) {
                components->clear();
                return false;
            }
            add(5, identifier);
        }
    }
    return true;
}

void putShortAd(uint8_t* field, uint32_t length, uint32_t position)
{
    put32le(field + 0, length);
    put32le(field + 4, position);
}

void putLongAd(uint8_t* field, uint32_t length, uint32_t block, uint16_t partition,
               uint32_t uniqueId)
{
    std::memset(field, 0, 16);
    put32le(field + 0, length);
    put32le(field + 4, block);
    put16le(field + 8, partition);
    put32le(field + 12, uniqueId);
}

} // namespace quib::tools::udf
