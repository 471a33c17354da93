#include "tools/mkisofs/isoformat.h"

#include "tools/common/bytes.h"

#include <QtCore/QList>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace quib::mkisofs {

namespace {

using namespace quib::tools;

std::tm utcTime(int64_t time)
{
    const time_t t = time_t(time);
    std::tm parts{};
    gmtime_r(&t, &parts);
    return parts;
}

void putRecordDate(uint8_t* p, int64_t time)
{
    std::tm t = utcTime(time);
    p[0] = uint8_t(std::clamp(t.tm_year, 0, 255));
    p[1] = uint8_t(t.tm_mon + 1);
    p[2] = uint8_t(t.tm_mday);
    p[3] = uint8_t(t.tm_hour);
    p[4] = uint8_t(t.tm_min);
    p[5] = uint8_t(t.tm_sec);
    p[6] = 0; // offset from UTC in 15-minute units
}

// "YYYYMMDDHHMMSScc" and the UTC offset; time 0 is "not specified".
void putVolumeDate(uint8_t* p, int64_t time)
{
    if (time == 0) {
        std::memset(p, '0', 16);
        p[16] = 0;
        return;
    }
    std::tm t = utcTime(time);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d00", std::clamp(t.tm_year + 1900, 1, 9999),
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    std::memcpy(p, text, 16);
    p[16] = 0;
}

// A text field padded with blanks (UCS-2 blanks for Joliet).
void putText(uint8_t* p, int size, const QByteArray& text, bool joliet)
{
    for (int i = 0; i < size; ++i)
        p[i] = joliet ? (i % 2 == 0 ? 0x00 : 0x20) : 0x20;
    if (joliet && size % 2 == 1)
        p[size - 1] = 0x00;
    std::memcpy(p, text.constData(), std::min<size_t>(size_t(text.size()), size_t(size) & ~size_t(joliet ? 1 : 0)));
}

QByteArray entryHeader(char a, char b, int length)
{
    QByteArray entry(length, '\0');
    entry[0] = a;
    entry[1] = b;
    entry[2] = char(length);
    entry[3] = 1;
    return entry;
}

uint8_t* data(QByteArray& bytes)
{
    return tools::writableBytes(bytes);
}

} // namespace

QByteArray directoryRecord(uint32_t extent, uint32_t length, int64_t time, uint8_t flags,
                           const QByteArray& id, const QByteArray& systemUse)
{
    const int base = recordBaseLength(int(id.size()));
    QByteArray record(base + systemUse.size(), '\0');
    uint8_t* p = data(record);
    p[0] = uint8_t(record.size());
    putBoth32(p + 2, extent);
    putBoth32(p + 10, length);
    putRecordDate(p + 18, time);
    p[25] = flags;
    putBoth16(p + 28, 1);
    p[32] = uint8_t(id.size());
    std::memcpy(p + 33, id.constData(), size_t(id.size()));
    std::memcpy(p + base, systemUse.constData(), size_t(systemUse.size()));
    return record;
}

void appendPathTableRecord(QByteArray& table, const QByteArray& id, uint32_t extent,
                           uint32_t parentNumber, bool bigEndian)
{
    QByteArray record(pathTableRecordLength(int(id.size())), '\0');
    uint8_t* p = data(record);
    p[0] = uint8_t(id.size());
    // Parent numbers beyond 16 bits cannot be written; readers use the directory records.
    const uint16_t parent = uint16_t(std::min<uint32_t>(parentNumber, 0xffff));
    if (bigEndian) {
        put32be(p + 2, extent);
        put16be(p + 6, parent);
    } else {
        put32le(p + 2, extent);
        put16le(p + 6, parent);
    }
    std::memcpy(p + 8, id.constData(), size_t(id.size()));
    table.append(record);
}

QByteArray volumeDescriptor(const VolumeFields& f)
{
    QByteArray block(kBlockBytes, '\0');
    uint8_t* p = data(block);
    p[0] = f.joliet ? 2 : 1;
    std::memcpy(p + 1, "CD001", 5);
    p[6] = 1;
    putText(p + 8, 32, f.systemId, f.joliet);
    putText(p + 40, 32, f.volumeId, f.joliet);
    putBoth32(p + 80, f.volumeBlocks);
    if (f.joliet)
        std::memcpy(p + 88, "%/E", 3); // UCS-2 level 3
    putBoth16(p + 120, 1);
    putBoth16(p + 124, 1);
    putBoth16(p + 128, uint16_t(kBlockBytes));
    putBoth32(p + 132, f.pathTableBytes);
    put32le(p + 140, f.pathTableL);
    put32be(p + 148, f.pathTableM);
    std::memcpy(p + 156, f.rootRecord.constData(), 34);
    putText(p + 190, 128, f.volumeSetId, f.joliet);
    putText(p + 318, 128, QByteArray(), f.joliet);
    putText(p + 446, 128, QByteArray(), f.joliet);
    putText(p + 574, 128, f.applicationId, f.joliet);
    putText(p + 702, 37, QByteArray(), f.joliet);
    putText(p + 739, 37, QByteArray(), f.joliet);
    putText(p + 776, 37, QByteArray(), f.joliet);
    putVolumeDate(p + 813, f.time);
    putVolumeDate(p + 830, f.time);
    putVolumeDate(p + 847, 0);
    putVolumeDate(p + 864, f.time);
    p[881] = 1;
    return block;
}

QByteArray volumeSetTerminator()
{
    QByteArray block(kBlockBytes, '\0');
    block[0] = char(255);
    std::memcpy(block.data() + 1, "CD001", 5);
    block[6] = 1;
    return block;
}

QByteArray volumeStructureDescriptor(const char* identifier)
{
    QByteArray block(kBlockBytes, '\0');
    std::memcpy(block.data() + 1, identifier, 5);
    block[6] = 1;
    return block;
}

QByteArray entrySP()
{
    QByteArray e = entryHeader('S', 'P', 7);
    e[4] = char(0xbe);
    e[5] = char(0xef);
    return e;
}

QByteArray entryER()
{
    static const char id[] = "RRIP_1991A";
    static const char descriptor[] =
        "THE ROCK RIDGE INTERCHANGE PROTOCOL PROVIDES SUPPORT FOR POSIX FILE SYSTEM SEMANTICS";
    static const char source[] =
        "PLEASE CONTACT DISC PUBLISHER FOR SPECIFICATION SOURCE.  SEE PUBLISHER IDENTIFIER IN "
        "PRIMARY VOLUME DESCRIPTOR FOR CONTACT INFORMATION.";
    const int idLength = int(sizeof id) - 1;
    const int descriptorLength = int(sizeof descriptor) - 1;
    const int sourceLength = int(sizeof source) - 1;
    QByteArray e = entryHeader('E', 'R', 8 + idLength + descriptorLength + sourceLength);
    e[4] = char(idLength);
    e[5] = char(descriptorLength);
    e[6] = char(sourceLength);
    e[7] = 1;
    std::memcpy(e.data() + 8, id, size_t(idLength));
    std::memcpy(e.data() + 8 + idLength, descriptor, size_t(descriptorLength));
    std::memcpy(e.data() + 8 + idLength + descriptorLength, source, size_t(sourceLength));
    return e;
}

QByteArray entryCE(uint32_t block, uint32_t offset, uint32_t length)
{
    QByteArray e = entryHeader('C', 'E', kEntryCELength);
    putBoth32(data(e) + 4, block);
    putBoth32(data(e) + 12, offset);
    putBoth32(data(e) + 20, length);
    return e;
}

QByteArray entryPX(uint32_t mode, uint32_t links)
{
    QByteArray e = entryHeader('P', 'X', 36);
    putBoth32(data(e) + 4, mode);
    putBoth32(data(e) + 12, links);
    putBoth32(data(e) + 20, 0); // owner: root
    putBoth32(data(e) + 28, 0); // group: root
    return e;
}

QByteArray entryTF(int64_t modified, int64_t changed)
{
    QByteArray e = entryHeader('T', 'F', 5 + 2 * 7);
    e[4] = 0x0a; // modify and attributes, 7-byte form
    putRecordDate(data(e) + 5, modified);
    putRecordDate(data(e) + 12, changed);
    return e;
}

void appendEntriesNM(std::vector<QByteArray>& entries, const QByteArray& name)
{
    constexpr int kPiece = 250;
    int done = 0;
    do {
        const int piece = std::min<int>(kPiece, int(name.size()) - done);
        QByteArray e = entryHeader('N', 'M', 5 + piece);
        e[4] = done + piece < name.size() ? 0x01 : 0x00; // CONTINUE
        std::memcpy(e.data() + 5, name.constData() + done, size_t(piece));
        entries.push_back(e);
        done += piece;
    } while (done < name.size());
}

void appendEntriesSL(std::vector<QByteArray>& entries, const QByteArray& target)
{
    // Component records: flags, length, content. ROOT 0x08, CURRENT 0x02, PARENT 0x04,
    // CONTINUE 0x01 (the component goes on in the next record).
    std::vector<QByteArray> components;
    if (target.startsWith('/'))
        components.push_back(QByteArray("\x08\x00", 2));
    for (const QByteArray& part : target.split('/')) {
        if (part.isEmpty())
            continue;
        if (part == ".") {
            components.push_back(QByteArray("\x02\x00", 2));
        } else if (part == "..") {
            components.push_back(QByteArray("\x04\x00", 2));
        } else {
            constexpr int kPiece = 240;
            for (int done = 0; done < part.size(); done += kPiece) {
                const int piece = std::min<int>(kPiece, int(part.size()) - done);
                QByteArray c(2, '\0');
                c[0] = done + piece < part.size() ? 0x01 : 0x00;
                c[1] = char(piece);
                c.append(part.constData() + done, piece);
                components.push_back(c);
            }
        }
    }
    // Entries of at most 255 bytes; the entry's own CONTINUE flag says another follows.
    constexpr int kEntryRoom = 255 - 5;
    QByteArray body;
    auto flush = [&](bool more) {
        QByteArray e = entryHeader('S', 'L', 5 + int(body.size()));
        e[4] = more ? 0x01 : 0x00;
        std::memcpy(e.data() + 5, body.constData(), size_t(body.size()));
        entries.push_back(e);
        body.clear();
    };
    for (const QByteArray& c : components) {
        if (body.size() + c.size() > kEntryRoom)
            flush(true);
        body.append(c);
    }
    flush(false);
}

QByteArray entryCL(uint32_t childLba)
{
    QByteArray e = entryHeader('C', 'L', 12);
    putBoth32(data(e) + 4, childLba);
    return e;
}

QByteArray entryPL(uint32_t parentLba)
{
    QByteArray e = entryHeader('P', 'L', 12);
    putBoth32(data(e) + 4, parentLba);
    return e;
}

QByteArray entryRE()
{
    return entryHeader('R', 'E', 4);
}

SystemUse splitSystemUse(const std::vector<QByteArray>& entries, int budget,
                         const PlaceContinuation& place)
{
    SystemUse use;
    int total = 0;
    for (const QByteArray& e : entries)
        total += int(e.size());
    if (total <= budget) {
        for (const QByteArray& e : entries)
            use.inlined.append(e);
        return use;
    }
    std::vector<QByteArray> rest;
    size_t i = 0;
    for (; i < entries.size(); ++i) {
        if (use.inlined.size() + entries[i].size() + kEntryCELength > budget)
            break;
        use.inlined.append(entries[i]);
    }
    if (i < entries.size()) {
        // Of a name that does not fit, the start stays in the record: readers that do not
        // follow the continuation still see as much of it as possible.
        const QByteArray& e = entries[i];
        const int room = budget - int(use.inlined.size()) - kEntryCELength - 5;
        if (e.startsWith("NM") && room > 0 && e.size() > 5) {
            const int piece = std::min(room, int(e.size()) - 5);
            QByteArray head = entryHeader('N', 'M', 5 + piece);
            head[4] = 0x01; // CONTINUE
            std::memcpy(head.data() + 5, e.constData() + 5, size_t(piece));
            use.inlined.append(head);
            if (5 + piece < e.size()) {
                QByteArray tail = entryHeader('N', 'M', int(e.size()) - piece);
                tail[4] = e[4];
                std::memcpy(tail.data() + 5, e.constData() + 5 + piece, size_t(e.size() - 5 - piece));
                rest.push_back(tail);
            }
            ++i;
        }
    }
    for (; i < entries.size(); ++i)
        rest.push_back(entries[i]);
    if (rest.empty())
        return use;

    // Areas of at most one block; each but the last keeps room for the CE to the next.
    int left = 0;
    for (const QByteArray& e : rest)
        left += int(e.size());
    QByteArray area;
    for (const QByteArray& e : rest) {
        const bool lastFits = int(area.size()) + left <= int(kBlockBytes);
        if (!lastFits && int(area.size() + e.size()) + kEntryCELength > int(kBlockBytes)) {
            use.areas.push_back(area);
            area.clear();
        }
        area.append(e);
        left -= int(e.size());
    }
    use.areas.push_back(area);
    for (size_t a = 0; a < use.areas.size(); ++a) {
        const uint32_t length = uint32_t(use.areas[a].size())
                                + (a + 1 < use.areas.size() ? uint32_t(kEntryCELength) : 0);
        use.places.push_back(place(length));
    }
    auto ceTo = [&](size_t a) {
        const uint32_t length = uint32_t(use.areas[a].size())
                                + (a + 1 < use.areas.size() ? uint32_t(kEntryCELength) : 0);
        return entryCE(use.places[a].first, use.places[a].second, length);
    };
    use.inlined.append(ceTo(0));
    for (size_t a = 0; a + 1 < use.areas.size(); ++a)
        use.areas[a].append(ceTo(a + 1));
    return use;
}

} // namespace quib::mkisofs
