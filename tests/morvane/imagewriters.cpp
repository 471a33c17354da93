#include "imagewriters.h"

#include <QtCore/QtEndian>

#include <bzlib.h>
#include <zlib.h>

#include <cstring>

namespace imagewriters {

namespace {

const char Sync[12] = {0x00, char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
                       char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), 0x00};

char bcd(int value)
{
    return char(((value / 10) << 4) | (value % 10));
}

void putBe16(QByteArray& a, quint16 v) { char b[2]; qToBigEndian(v, b); a.append(b, 2); }
void putBe32(QByteArray& a, quint32 v) { char b[4]; qToBigEndian(v, b); a.append(b, 4); }
void putBe64(QByteArray& a, quint64 v) { char b[8]; qToBigEndian(v, b); a.append(b, 8); }
void putLe16(QByteArray& a, quint16 v) { char b[2]; qToLittleEndian(v, b); a.append(b, 2); }
void putLe32(QByteArray& a, quint32 v) { char b[4]; qToLittleEndian(v, b); a.append(b, 4); }
void zeros(QByteArray& a, int n) { a.append(QByteArray(n, '\0')); }
void setLe32(QByteArray& a, int at, quint32 v) { qToLittleEndian(v, a.data() + at); }
void setBe32(QByteArray& a, int at, quint32 v) { qToBigEndian(v, a.data() + at); }
void setBe64(QByteArray& a, int at, quint64 v) { qToBigEndian(v, a.data() + at); }

} // namespace

QByteArray storedSector(const char* user, qint64 lba, int stride, int mode)
{
    QByteArray s;
    if (stride == 2048)
        return QByteArray(user, 2048);
    if (stride == 2336) {
        const char sub[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};
        s.append(sub, 8);
        s.append(user, 2048);
        zeros(s, 2336 - s.size());
        return s;
    }
    s.append(Sync, 12);
    const qint64 address = lba + 150;
    s.append(bcd(int(address / (60 * 75))));
    s.append(bcd(int(address / 75 % 60)));
    s.append(bcd(int(address % 75)));
    s.append(char(mode));
    if (mode == 2) {
        const char sub[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};
        s.append(sub, 8);
    }
    s.append(user, 2048);
    zeros(s, 2352 - s.size());
    if (stride == 2448) {
        QByteArray sub(96, '\0');
        for (int i = 0; i < 12; ++i)
            sub[i] = char(0xFF); // P channel set, Q..W zero
        s.append(sub);
    }
    return s;
}

QByteArray storedSectors(const QByteArray& data, int stride, int mode, qint64 firstLba)
{
    QByteArray out;
    const int count = data.size() / 2048;
    out.reserve(count * stride);
    for (int i = 0; i < count; ++i)
        out.append(storedSector(data.constData() + i * 2048, firstLba + i, stride, mode));
    return out;
}

QByteArray audioSectors(int count)
{
    QByteArray out(count * 2352, '\0');
    for (int i = 0; i < out.size(); ++i)
        out[i] = char((i * 7 + 3) & 0xFF);
    return out;
}

QByteArray nrgImage(const QVector<NrgTrack>& tracks, int version, bool dao)
{
    const bool v2 = version == 2;
    QByteArray file;
    struct Placed {
        qint64 pregap, start, end, lba;
    };
    QVector<Placed> placed;
    qint64 nextLba = 0;
    for (const NrgTrack& t : tracks) {
        Placed p;
        p.pregap = file.size();
        zeros(file, t.pregapSectors * t.sectorSize);
        p.start = file.size();
        file.append(t.stored);
        p.end = file.size();
        p.lba = t.lba >= 0 ? t.lba : nextLba + t.pregapSectors;
        nextLba = p.lba + t.stored.size() / t.sectorSize;
        placed.append(p);
    }
    const qint64 firstChunk = file.size();
    auto chunk = [&](const char* id, const QByteArray& body) {
        file.append(id, 4);
        putBe32(file, quint32(body.size()));
        file.append(body);
    };
    for (int first = 0; first < tracks.size();) {
        int last = first;
        while (last + 1 < tracks.size() && tracks[last + 1].session == tracks[first].session)
            ++last;
        if (dao) {
            QByteArray cue;
            auto entry = [&](int track, int index, qint64 address) {
                cue.append(char(0x41));
                cue.append(bcd(track));
                cue.append(bcd(index));
                cue.append('\0');
                if (v2) {
                    putBe32(cue, quint32(qint32(address)));
                } else {
                    const qint64 a = address + 150;
                    cue.append('\0');
                    cue.append(char(a / (60 * 75)));
                    cue.append(char(a / 75 % 60));
                    cue.append(char(a % 75));
                }
            };
            entry(0, 0, placed[first].lba - tracks[first].pregapSectors - 150);
            for (int i = first; i <= last; ++i) {
                entry(i + 1, 0, placed[i].lba - tracks[i].pregapSectors);
                entry(i + 1, 1, placed[i].lba);
            }
            const qint64 leadOut = placed[last].lba + tracks[last].stored.size() / tracks[last].sectorSize;
            cue.append(char(0x01));
            cue.append(char(0xAA));
            cue.append(char(0x01));
            cue.append('\0');
            if (v2)
                putBe32(cue, quint32(leadOut));
            else
                putBe32(cue, 0);
            chunk(v2 ? "CUEX" : "CUES", cue);

            QByteArray daoBody;
            zeros(daoBody, 4 + 13 + 1);
            daoBody.append(char(0x20)); // TOC type
            daoBody.append(char(0x01));
            daoBody.append(char(first + 1));
            daoBody.append(char(last + 1));
            setBe32(daoBody, 0, quint32(22 + (last - first + 1) * (v2 ? 42 : 30)));
            for (int i = first; i <= last; ++i) {
                zeros(daoBody, 12); // ISRC
                putBe16(daoBody, quint16(tracks[i].sectorSize));
                daoBody.append(char(tracks[i].modeCode));
                daoBody.append('\0');
                putBe16(daoBody, 0);
                if (v2) {
                    putBe64(daoBody, quint64(placed[i].pregap));
                    putBe64(daoBody, quint64(placed[i].start));
                    putBe64(daoBody, quint64(placed[i].end));
                } else {
                    putBe32(daoBody, quint32(placed[i].pregap));
                    putBe32(daoBody, quint32(placed[i].start));
                    putBe32(daoBody, quint32(placed[i].end));
                }
            }
            chunk(v2 ? "DAOX" : "DAOI", daoBody);
        } else {
            QByteArray etn;
            for (int i = first; i <= last; ++i) {
                if (v2) {
                    putBe64(etn, quint64(placed[i].start));
                    putBe64(etn, quint64(placed[i].end - placed[i].start));
                } else {
                    putBe32(etn, quint32(placed[i].start));
                    putBe32(etn, quint32(placed[i].end - placed[i].start));
                }
                putBe32(etn, quint32(tracks[i].modeCode));
                putBe32(etn, quint32(placed[i].lba));
                if (v2)
                    putBe64(etn, 0);
                else
                    putBe32(etn, 0);
            }
            chunk(v2 ? "ETN2" : "ETNF", etn);
        }
        QByteArray sinf;
        putBe32(sinf, quint32(last - first + 1));
        chunk("SINF", sinf);
        first = last + 1;
    }
    QByteArray mtyp;
    putBe32(mtyp, 1);
    chunk("MTYP", mtyp);
    chunk("END!", QByteArray());
    if (v2) {
        file.append("NER5", 4);
        putBe64(file, quint64(firstChunk));
    } else {
        file.append("NERO", 4);
        putBe32(file, quint32(firstChunk));
    }
    return file;
}

QByteArray cdiImage(const QVector<CdiTrack>& tracks, int version)
{
    static const int Sizes[] = {2048, 2336, 2352};
    const uchar mark[10] = {0, 0, 0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    QByteArray file;
    QByteArray d;
    putLe16(d, 1); // sessions
    putLe16(d, quint16(tracks.size()));
    qint64 lba = 0;
    for (const CdiTrack& t : tracks) {
        const int size = Sizes[t.sectorSizeCode];
        const quint32 length = quint32(t.stored.size() / size);
        zeros(file, t.pregapSectors * size);
        file.append(t.stored);

        putLe32(d, 0);
        d.append(reinterpret_cast<const char*>(mark), 10);
        d.append(reinterpret_cast<const char*>(mark), 10);
        putLe32(d, 0);
        const QByteArray name("C:\\image.cdi");
        d.append(char(name.size()));
        d.append(name);
        zeros(d, 19);
        putLe32(d, 0x80000000);
        zeros(d, 8);
        putLe16(d, 2); // indexes: pregap, track
        putLe32(d, quint32(t.pregapSectors));
        putLe32(d, length);
        putLe32(d, 0); // CD-TEXT blocks
        zeros(d, 2);
        putLe32(d, quint32(t.mode));
        zeros(d, 12);
        putLe32(d, quint32(lba));
        putLe32(d, quint32(t.pregapSectors) + length);
        zeros(d, 16);
        putLe32(d, quint32(t.sectorSizeCode));
        zeros(d, 29);
        if (version != 2) {
            zeros(d, 5);
            putLe32(d, 0xFFFFFFFF);
            zeros(d, 78);
        }
        lba += t.pregapSectors + length;
    }
    zeros(d, version == 2 ? 12 : 13);
    zeros(d, 64); // disc block
    const qint64 descriptorStart = file.size();
    file.append(d);
    const quint32 versionCode = version == 2 ? 0x80000004 : version == 3 ? 0x80000005 : 0x80000006;
    putLe32(file, versionCode);
    putLe32(file, quint32(version == 35 ? file.size() + 4 - descriptorStart : descriptorStart));
    return file;
}

QByteArray blindWriteDescriptor(const QVector<BlindWriteBlock>& blocks, const QVector<BlindWriteTrack>& tracks, bool dvd)
{
    auto utf16 = [](const QString& text) {
        QByteArray out;
        for (const QChar c : text)
            putLe16(out, c.unicode());
        return out;
    };
    const QByteArray modePage = QByteArray::fromHex("2a1a3f37f177292308d400b4040008d40000000000000000000000");
    const QByteArray unknown(4, '\0');
    const QByteArray discInfo(56, '\x01');
    int sessions = 0;
    for (const BlindWriteTrack& t : tracks)
        sessions = qMax(sessions, t.session);

    QByteArray table;
    const QByteArray path = utf16(QStringLiteral("C:\\images\\"));
    putLe32(table, quint32(blocks.size()));
    putLe32(table, quint32(path.size()));
    table.append(path);
    for (const BlindWriteBlock& b : blocks) {
        const QByteArray name = utf16(b.file);
        putLe32(table, b.audio ? 0x8000u : 0x0002u);
        putLe32(table, quint32(b.sectors * b.sectorSize));
        zeros(table, 16);
        putLe32(table, quint32(b.offset));
        zeros(table, 12);
        putLe32(table, quint32(qint32(b.firstLba)));
        putLe32(table, quint32(qint32(b.sectors)));
        putLe32(table, quint32(name.size()));
        table.append(name);
        putLe32(table, 0);
    }

    QByteArray sessionTable;
    for (int session = 1; session <= sessions; ++session) {
        QVector<BlindWriteTrack> own;
        for (const BlindWriteTrack& t : tracks) {
            if (t.session == session)
                own.append(t);
        }
        putLe16(sessionTable, quint16(session));
        sessionTable.append(char(own.size() + 1));
        sessionTable.append(char(3));
        putLe32(sessionTable, quint32(qint32(own.isEmpty() ? 0 : own.first().firstLba)));
        putLe32(sessionTable, quint32(qint32(own.isEmpty() ? 0 : own.last().firstLba + own.last().sectors)));
        putLe16(sessionTable, quint16(own.isEmpty() ? 0 : own.first().point));
        putLe16(sessionTable, quint16(own.isEmpty() ? 0 : own.last().point));
        QByteArray lead(64, '\0');
        lead[12] = char(0xA0);
        sessionTable.append(lead);
        for (const BlindWriteTrack& t : own) {
            QByteArray e(t.type == 6 ? 64 : 72, '\0');
            const bool data = t.type != 1;
            e[0] = char(t.type);
            e[1] = e[2] = e[3] = char(data && t.type != 6 ? 1 : 0);
            e[10] = char(data ? 4 : 0);
            e[11] = char(1);
            e[12] = char(t.point);
            const qint64 msf = t.firstLba + t.pregap + 150;
            e[18] = char(msf / 4500);
            e[19] = char(msf / 75 % 60);
            e[20] = char(msf % 75);
            e[21] = char(t.type == 6 ? 0 : 1);
            setLe32(e, 22, quint32(t.pregap));
            setLe32(e, 42, quint32(qint32(t.firstLba)));
            setLe32(e, 46, quint32(qint32(t.sectors)));
            setLe32(e, 58, quint32(t.session));
            sessionTable.append(e);
        }
    }

    QByteArray d("BWT5 STREAM SIGN", 16);
    zeros(d, 260 - 16);
    setLe32(d, 16, 2);
    setLe32(d, 20, 2);
    setLe32(d, 24, 6);
    d[48] = char(dvd ? 0x10 : 0x08);
    d[50] = char(sessions);
    setLe32(d, 52, 2);
    if (dvd)
        setLe32(d, 124, quint32(discInfo.size()));
    else
        d[102] = char(discInfo.size());
    d.replace(160, 8, "QUIBTEST");
    d.replace(208, 8, "TESTDISC");
    setLe32(d, 240, quint32(modePage.size()));
    setLe32(d, 244, quint32(unknown.size()));
    setLe32(d, 248, quint32(table.size()));
    setLe32(d, 252, quint32(sessionTable.size()));
    setLe32(d, 256, 0);
    d.append(modePage);
    d.append(unknown);
    d.append(discInfo);
    d.append(table);
    d.append(sessionTable);
    putLe32(d, quint32(d.size() + 20));
    d.append("BWT5 STREAM FOOT", 16);
    return d;
}

QByteArray mdsDescriptor(const QVector<MdsTrack>& tracks, bool dvd)
{
    int sessions = 0;
    for (const MdsTrack& t : tracks)
        sessions = qMax(sessions, t.session);
    QByteArray m;
    m.append("MEDIA DESCRIPTOR", 16);
    m.append(char(1));
    m.append(char(5));
    putLe16(m, dvd ? 0x10 : 0x00);
    putLe16(m, quint16(sessions));
    zeros(m, 88 - m.size());
    setLe32(m, 80, 88);
    // Layout: header, session blocks, per session its A0-A2 and track blocks, extra blocks,
    // footer, file name.
    const int tracksStart = 88 + 24 * sessions;
    const int extraOffset = tracksStart + (3 * sessions + tracks.size()) * 80;
    const int footerOffset = extraOffset + tracks.size() * 8;
    const int nameOffset = footerOffset + 16;
    QByteArray blocks;
    for (int session = 1; session <= sessions; ++session) {
        QVector<int> own;
        for (int i = 0; i < tracks.size(); ++i) {
            if (tracks[i].session == session)
                own.append(i);
        }
        const int blockCount = 3 + own.size();
        putLe32(m, quint32(own.isEmpty() ? 0 : qint32(tracks[own.first()].startSector - 150)));
        putLe32(m, quint32(own.isEmpty() ? 0 : qint32(tracks[own.last()].startSector + tracks[own.last()].sectors)));
        putLe16(m, quint16(session));
        m.append(char(blockCount));
        m.append(char(3));
        putLe16(m, quint16(own.isEmpty() ? 0 : own.first() + 1));
        putLe16(m, quint16(own.isEmpty() ? 0 : own.last() + 1));
        putLe32(m, 0);
        putLe32(m, quint32(tracksStart + blocks.size()));
        for (int point = 0xA0; point <= 0xA2; ++point) {
            QByteArray b(80, '\0');
            b[2] = 0x14;
            b[4] = char(point);
            blocks.append(b);
        }
        for (const int i : own) {
            const MdsTrack& t = tracks[i];
            QByteArray b(80, '\0');
            b[0] = char(t.mode);
            b[1] = char(t.subchannel ? 0x08 : 0x00);
            b[2] = char(t.mode == 0xA9 ? 0x10 : 0x14);
            b[4] = char(i + 1);
            setLe32(b, 12, quint32(extraOffset + i * 8));
            b[16] = char(t.sectorSize & 0xFF);
            b[17] = char(t.sectorSize >> 8);
            setLe32(b, 36, quint32(qint32(t.startSector)));
            char start[8];
            qToLittleEndian(quint64(t.startOffset), start);
            b.replace(40, 8, start, 8);
            setLe32(b, 48, 1);
            setLe32(b, 52, quint32(footerOffset));
            blocks.append(b);
        }
    }
    m.append(blocks);
    for (const MdsTrack& t : tracks) {
        putLe32(m, 0);
        putLe32(m, quint32(t.sectors));
    }
    putLe32(m, quint32(nameOffset));
    putLe32(m, 0);
    zeros(m, 8);
    m.append("*.mdf", 6);
    return m;
}

QByteArray zlibCompress(const QByteArray& data)
{
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(int(size), '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
              uLong(data.size()), 9);
    out.resize(int(size));
    return out;
}

QByteArray bzip2Compress(const QByteArray& data)
{
    unsigned size = unsigned(data.size() + data.size() / 100 + 600);
    QByteArray out(int(size), '\0');
    BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.constData()), unsigned(data.size()), 9, 0, 0);
    out.resize(int(size));
    return out;
}

QByteArray adcCompress(const QByteArray& data)
{
    QByteArray out;
    QVector<int> last(1 << 16, -1);
    const auto* d = reinterpret_cast<const uchar*>(data.constData());
    const int n = data.size();
    QByteArray literals;
    auto flush = [&]() {
        for (int i = 0; i < literals.size(); i += 128) {
            const int run = qMin(128, literals.size() - i);
            out.append(char(0x80 | (run - 1)));
            out.append(literals.constData() + i, run);
        }
        literals.clear();
    };
    int i = 0;
    while (i < n) {
        int bestLength = 0;
        int bestDistance = 0;
        if (i + 3 <= n) {
            const int h = ((d[i] << 8) ^ (d[i + 1] << 4) ^ d[i + 2]) & 0xFFFF;
            const int j = last[h];
            last[h] = i;
            if (j >= 0 && i - j <= 65536) {
                int length = 0;
                while (i + length < n && length < 67 && d[j + length] == d[i + length])
                    ++length;
                bestLength = length;
                bestDistance = i - j;
            }
        }
        const bool shortCode = bestLength >= 3 && bestDistance <= 1024;
        const bool longCode = bestLength >= 4;
        if (!shortCode && !longCode) {
            literals.append(char(d[i]));
            ++i;
            continue;
        }
        flush();
        if (longCode && (!shortCode || bestLength > 18)) {
            const int off = bestDistance - 1;
            out.append(char(0x40 | (bestLength - 4)));
            out.append(char(off >> 8));
            out.append(char(off & 0xFF));
        } else {
            bestLength = qMin(bestLength, 18);
            const int off = bestDistance - 1;
            out.append(char(((bestLength - 3) << 2) | (off >> 8)));
            out.append(char(off & 0xFF));
        }
        i += bestLength;
    }
    flush();
    return out;
}

DmgLayout dmgLayout(const QByteArray& disk, const QVector<DmgPlanPiece>& plan)
{
    DmgLayout layout;
    layout.diskSectors = quint64(disk.size() / 512);
    quint64 sector = 0;
    for (int p = 0; p < plan.size() && sector < layout.diskSectors; ++p) {
        const quint64 count = p + 1 == plan.size() ? layout.diskSectors - sector
                                                   : qMin<quint64>(quint64(plan[p].sectors), layout.diskSectors - sector);
        const QByteArray piece = disk.mid(int(sector * 512), int(count * 512));
        DmgChunk c{plan[p].type, sector, count, quint64(layout.fork.size()), 0};
        QByteArray stored;
        switch (plan[p].type) {
        case DmgZero:
        case DmgIgnore:
            Q_ASSERT(piece.count('\0') == piece.size());
            c.offset = 0;
            break;
        case DmgRaw:
            stored = piece;
            break;
        case DmgZlib:
            stored = zlibCompress(piece);
            break;
        case DmgBzip2:
            stored = bzip2Compress(piece);
            break;
        case DmgAdc:
            stored = adcCompress(piece);
            break;
        default:
            stored = piece;
        }
        c.length = quint64(stored.size());
        layout.fork.append(stored);
        layout.chunks.append(c);
        sector += count;
    }
    return layout;
}

QByteArray dmgImage(const DmgLayout& layout, const DmgOptions& options)
{
    QByteArray file(options.dataForkOffset, char(0xEE));
    file.append(layout.fork);
    // Two blkx entries: the first half of the chunks and the rest, each with sector numbers
    // relative to its own first sector.
    const int split = layout.chunks.size() / 2;
    QVector<QByteArray> mishes;
    for (int part = 0; part < 2; ++part) {
        const int from = part == 0 ? 0 : split;
        const int to = part == 0 ? split : layout.chunks.size();
        if (from == to)
            continue;
        const quint64 first = layout.chunks[from].sector;
        const quint64 end = layout.chunks[to - 1].sector + layout.chunks[to - 1].sectors;
        const quint64 declared = end - first + (to == layout.chunks.size() ? quint64(options.lastBlockExtraSectors) : 0);
        QByteArray m;
        m.append("mish", 4);
        putBe32(m, 1);
        putBe64(m, first);
        putBe64(m, declared);
        putBe64(m, 0); // data offset
        putBe32(m, 2048);
        putBe32(m, quint32(part));
        zeros(m, 24);
        putBe32(m, 2);
        putBe32(m, 32);
        zeros(m, 128);
        putBe32(m, quint32(to - from + 1));
        for (int i = from; i < to; ++i) {
            const DmgChunk& c = layout.chunks[i];
            putBe32(m, c.type);
            putBe32(m, 0);
            putBe64(m, c.sector - first);
            putBe64(m, c.sectors);
            putBe64(m, c.offset);
            putBe64(m, c.length);
        }
        putBe32(m, 0xFFFFFFFF);
        putBe32(m, 0);
        putBe64(m, end - first);
        putBe64(m, 0);
        putBe64(m, 0);
        putBe64(m, 0);
        mishes.append(m);
    }
    QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n\t<key>resource-fork</key>\n\t<dict>\n\t\t<key>blkx</key>\n\t\t<array>\n");
    for (int i = 0; i < mishes.size(); ++i) {
        const QString base64 = QString::fromLatin1(mishes[i].toBase64());
        QString wrapped;
        for (int k = 0; k < base64.size(); k += 52)
            wrapped += QStringLiteral("\t\t\t\t") + base64.mid(k, 52) + QLatin1Char('\n');
        xml += QStringLiteral("\t\t\t<dict>\n\t\t\t\t<key>Attributes</key>\n\t\t\t\t<string>0x0050</string>\n"
                              "\t\t\t\t<key>CFName</key>\n\t\t\t\t<string>disk part %1</string>\n"
                              "\t\t\t\t<key>Data</key>\n\t\t\t\t<data>\n%2\t\t\t\t</data>\n"
                              "\t\t\t\t<key>ID</key>\n\t\t\t\t<string>%1</string>\n"
                              "\t\t\t\t<key>Name</key>\n\t\t\t\t<string>disk part %1</string>\n\t\t\t</dict>\n")
                   .arg(i)
                   .arg(wrapped);
    }
    xml += QStringLiteral("\t\t</array>\n\t\t<key>plst</key>\n\t\t<array>\n\t\t\t<dict>\n\t\t\t\t<key>Data</key>\n"
                          "\t\t\t\t<data>AAAA</data>\n\t\t\t</dict>\n\t\t</array>\n\t</dict>\n</dict>\n</plist>\n");
    if (options.editXml)
        options.editXml(xml);
    const QByteArray xmlBytes = xml.toUtf8();
    const qint64 xmlOffset = file.size();
    file.append(xmlBytes);

    QByteArray koly(512, '\0');
    std::memcpy(koly.data(), "koly", 4);
    setBe32(koly, 4, 4);
    setBe32(koly, 8, 512);
    setBe32(koly, 12, 1);
    setBe64(koly, 24, quint64(options.dataForkOffset));
    setBe64(koly, 32, quint64(layout.fork.size()));
    setBe32(koly, 56, 1);
    setBe32(koly, 60, 1);
    setBe32(koly, 80, 2);
    setBe32(koly, 84, 32);
    setBe64(koly, 216, quint64(xmlOffset));
    setBe64(koly, 224, quint64(xmlBytes.size()));
    setBe32(koly, 352, 2);
    setBe32(koly, 356, 32);
    setBe32(koly, 488, 1);
    setBe64(koly, 492, options.kolySectorCount >= 0 ? quint64(options.kolySectorCount) : layout.diskSectors);
    file.append(koly);
    return file;
}

} // namespace imagewriters
