/*
 * Turns a list of audio tracks into a CD-TEXT file: a 4-byte header followed by 18-byte packs.
 * CreateCDTextFile gathers titles, performers and codes and feeds them type by type to
 * fill_packet, which cuts them into 12-byte portions; print_packet adds the CRC and appends the
 * pack to packBytes. The sequence number runs on through all types, while track number and
 * character position restart with each type. The size information must come last because it holds
 * the pack counts of the types before it.
 */
#include <quibburnercdr/audiocdtext.h>

#include "cdtext/cdtextcrc.h"
#include "core/trace.h"
#include "platform/platform.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>

#include <array>
#include <initializer_list>
#include <utility>

namespace {

constexpr unsigned char kPackTitle = 0x80;
constexpr unsigned char kPackPerformer = 0x81;
constexpr unsigned char kPackCodes = 0x8E;        // UPC/EAN for the album, ISRC for tracks
constexpr unsigned char kPackSizeInfo = 0x8F;

constexpr int kPackHeaderBytes = 4;
constexpr int kPackTextBytes = 12;
constexpr int kMaxCharPosition = 15;              // four bits in the pack's fourth byte
constexpr int kFileHeaderBytes = 4;

// Sequence numbers, pack counts and track numbers are single bytes.
constexpr int kMaxPacks = 256;
constexpr int kMaxTracks = 99;

constexpr int kSizeInfoPacks = 3;
constexpr int kCharacterCodeLatin1 = 0;
constexpr int kLanguageEnglish = 9;

// Entry i is what eight shift steps make of byte i in the high half of the register, so add_crc
// can take a byte at a time. For i = 1, seven shifts give 0x8000 and the eighth drops the top bit
// and leaves 0x1021.
constexpr std::array<quint16, 256> makeCrcTable()
{
    std::array<quint16, 256> table{};
    for (int i = 0; i < 256; ++i) {
        quint16 crc = static_cast<quint16>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<quint16>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[static_cast<size_t>(i)] = crc;
    }
    return table;
}

constexpr std::array<quint16, 256> kCrcTable = makeCrcTable();

// A text whose characters carry the given byte values (zeros included).
QString byteText(std::initializer_list<int> values)
{
    QString text;
    // QString keeps its own length, so zeros survive, and toLatin1 in fill_packet gives back the
    // same byte values.
    for (int value : values)
        text.append(QChar(static_cast<ushort>(value & 0xFF)));
    return text;
}

void appendBytes(QVector<unsigned char>& pack, const QByteArray& bytes, int count)
{
    for (int i = 0; i < count; ++i)
        pack.append(static_cast<unsigned char>(bytes.at(i)));
}

} // namespace

bool add_crc(QVector<unsigned char>& pack)
{
    if (pack.size() != kCdTextPackBodyBytes) {
        QUIB_TRACE("pack of %d bytes, expected %d", static_cast<int>(pack.size()),
                   kCdTextPackBodyBytes);
        return false;
    }
    quint16 crc = 0;
    for (unsigned char byte : std::as_const(pack))
        crc = static_cast<quint16>((crc << 8) ^ kCrcTable[((crc >> 8) ^ byte) & 0xFF]);
    // The inversion comes after the last byte: a body of 16 zero bytes leaves 0 here and is stored
    // as FF FF.
    crc = static_cast<quint16>(~crc);
    pack.append(static_cast<unsigned char>(crc >> 8));
    pack.append(static_cast<unsigned char>(crc & 0xFF));
    return true;
}

AudioCDTextItem::AudioCDTextItem() = default;

AudioCDTextItem::AudioCDTextItem(const AudioCDTextItem& other)
{
    copy(other);
}

AudioCDTextItem& AudioCDTextItem::operator=(const AudioCDTextItem& other)
{
    if (this != &other)
        copy(other);
    return *this;
}

AudioCDTextItem::~AudioCDTextItem() = default;

// Copy constructor and assignment both rely on this list; a new field must be added here or copies
// will miss it.
void AudioCDTextItem::copy(const AudioCDTextItem& other)
{
    albumTitle = other.albumTitle;
    title = other.title;
    performer = other.performer;
    isrc = other.isrc;
    upcEan = other.upcEan;
    extra = other.extra;
}

AudioCDTextMaker::AudioCDTextMaker() = default;

AudioCDTextMaker::AudioCDTextMaker(const AudioCDTextMaker& other)
{
    copy(other);
}

AudioCDTextMaker& AudioCDTextMaker::operator=(const AudioCDTextMaker& other)
{
    if (this != &other)
        copy(other);
    return *this;
}

AudioCDTextMaker::~AudioCDTextMaker() = default;

void AudioCDTextMaker::copy(const AudioCDTextMaker& other)
{
    defaultPerformer = other.defaultPerformer;
    items = other.items;
    packBytes = other.packBytes;
}

void AudioCDTextMaker::SetDefaultPerformer(QString& performer)
{
    defaultPerformer = performer;
}

QString AudioCDTextMaker::GetDefaultPerformer() const
{
    return defaultPerformer;
}

// Hands out the list itself, so a caller's changes go straight into the next CreateCDTextFile.
QVector<AudioCDTextItem>& AudioCDTextMaker::GetAudioCDCDTextItem()
{
    return items;
}

void AudioCDTextMaker::Add(QVector<AudioCDTextItem>& newItems)
{
    items += newItems;
}

void AudioCDTextMaker::PushBack(const AudioCDTextItem& item)
{
    items.append(item);
}

// Removes the tracks only; the default performer and the bytes of the last file stay.
void AudioCDTextMaker::Clear()
{
    items.clear();
}

// Returns 1 only when the whole file was written, 0 for too many tracks or packs and for a failed
// open or write. A failed write can leave a partial file, which the caller has to remove.
int AudioCDTextMaker::CreateCDTextFile(QString path)
{
    // The last call left its packs and file header here; they would shift and inflate the new pack
    // counts.
    packBytes.clear();
    if (items.size() > kMaxTracks) {
        QUIB_TRACE("%d tracks, at most %d fit CD-TEXT", static_cast<int>(items.size()),
                   kMaxTracks);
        return 0;
    }

    int sequenceNumber = 0;
    const auto packCount = [this] { return static_cast<int>(packBytes.size()) / kCdTextPackBytes; };
    // Makes the packs of one type from `text` and then the texts of `rest`; returns their number.
    const auto packLoop = [&](unsigned char packType, int& trackNumber, QString text,
                              QVector<QString> rest) {
        const int before = packCount();
        int charPosition = 0;
        // Track 0 is the album's own text; the first entry of `rest` belongs to track 1.
        trackNumber = 0;
        while (!rest.isEmpty() || !text.isEmpty())
            fill_packet(packType, trackNumber, sequenceNumber, charPosition, text, rest);
        // A last text that ran on and ended exactly at the end of a pack has not had its zero
        // byte yet; without it the text would run into the next type. Its own pack carries it.
        if (packCount() > before && packBytes.at(packBytes.size() - 3) != 0)
            fill_packet(packType, trackNumber, sequenceNumber, charPosition, text, rest);
        return packCount() - before;
    };

    QVector<QString> titles;
    QVector<QString> performers;
    QVector<QString> codes;
    for (int i = 0; i < items.size(); ++i) {
        const AudioCDTextItem& item = items.at(i);
        // The substitute also keeps each title non-empty. fill_packet does not count a final empty
        // text as a track, so only the titles reliably bring lastTrack up to the number of tracks.
        titles.append(item.title.isEmpty()
                          ? QStringLiteral("Track %1").arg(i + 1, 2, 10, QLatin1Char('0'))
                          : item.title);
        performers.append(item.performer);
        codes.append(item.isrc);
    }
    // The album's title and code are read from the first track alone.
    const QString albumTitle = items.isEmpty() ? QString() : items.first().albumTitle;
    const QString upcEan = items.isEmpty() ? QString() : items.first().upcEan;

    int lastTrack = 0;
    const int titlePacks = packLoop(kPackTitle, lastTrack, albumTitle, titles);
    int trackNumber = 0;
    const int performerPacks = packLoop(kPackPerformer, trackNumber, defaultPerformer, performers);
    const int codePacks = packLoop(kPackCodes, trackNumber, upcEan, codes);

    // Taken before the size packs exist, so those are added by hand below. With 253 text packs the
    // total is 256 and the last sequence number 255, the largest a byte holds.
    const int textPacks = packCount();
    if (textPacks + kSizeInfoPacks > kMaxPacks) {
        QUIB_TRACE("%d packs, at most %d fit CD-TEXT", textPacks + kSizeInfoPacks, kMaxPacks);
        packBytes.clear();
        return 0;
    }

    // The size information: 36 text bytes in three packs; each text's zero byte supplies text
    // bytes 11 and 23, the filling the bytes after 28.
    const QString sizeFirst = byteText({kCharacterCodeLatin1, 1, lastTrack, 0, titlePacks,
                                        performerPacks, 0, 0, 0, 0, 0});
    // Bytes 4 to 19 of the size information hold one pack count for each type from 0x80 to 0x8F.
    // Type 0x8E therefore lands at 4 + 14 = 18, which is index 6 of this second text, and 0x8F at
    // 19. Byte 20 is the last sequence number.
    const QString sizeSecond = byteText({0, 0, 0, 0, 0, 0, codePacks, kSizeInfoPacks,
                                         textPacks + kSizeInfoPacks - 1, 0, 0});
    const QString sizeThird = byteText({0, 0, 0, 0, kLanguageEnglish});
    // The first two texts have 11 characters and fill a pack each with their zero byte, so the
    // three packs carry 0, 1 and 2 in the track byte.
    packLoop(kPackSizeInfo, trackNumber, sizeFirst, QVector<QString>{sizeSecond, sizeThird});

    // The length leaves out its own two bytes but counts the two zero bytes after it: 10 packs
    // give 180 + 2 = 182.
    const int length = static_cast<int>(packBytes.size()) + 2;
    QVector<unsigned char> file;
    file.reserve(kFileHeaderBytes + packBytes.size());
    file.append(static_cast<unsigned char>((length >> 8) & 0xFF));
    file.append(static_cast<unsigned char>(length & 0xFF));
    file.append(0);
    file.append(0);
    file += packBytes;
    packBytes = file;

    // A regular file or a new one: a named pipe or a device at `path` is refused at once.
    QFile out(path);
    if (!quib::platform::openOutputFile(out, path, QIODevice::Truncate)) {
        QUIB_TRACE("cannot open %s", QFile::encodeName(path).constData());
        return 0;
    }
    const qint64 written =
        out.write(reinterpret_cast<const char*>(packBytes.constData()), packBytes.size());
    // Closing writes out what is still buffered, so an error such as a full disk may show only
    // afterwards.
    out.close();
    if (written != packBytes.size() || out.error() != QFileDevice::NoError) {
        QUIB_TRACE("cannot write %s", QFile::encodeName(path).constData());
        return 0;
    }
    return 1;
}

// Makes one pack and leaves in its reference parameters where the next one goes on. With "Blue",
// "Sun" and "Morning Light", the first pack holds "Blue", a zero, "Sun", a zero and "Mor"; the
// second starts at track 2, position 3, with "ning Light".
void AudioCDTextMaker::fill_packet(unsigned char packType, int& trackNumber, int& sequenceNumber,
                                   int& charPosition, QString& text, QVector<QString>& rest)
{
    QVector<unsigned char> pack;
    pack.reserve(kCdTextPackBytes);
    pack.append(packType);
    // The header is written before any text is consumed, so it names the track whose text opens
    // the pack.
    pack.append(static_cast<unsigned char>(trackNumber));
    pack.append(static_cast<unsigned char>(sequenceNumber));
    // A 40-byte text that starts a pack gets the positions 0, 12, 15 and 15.
    if (charPosition > kMaxCharPosition)
        charPosition = kMaxCharPosition;
    pack.append(static_cast<unsigned char>(charPosition));

    int used = 0;
    QByteArray bytes = text.toLatin1();
    // Whole texts with their zero byte, as long as the pack keeps room after them.
    while (bytes.size() + 1 < kPackTextBytes - used) {
        appendBytes(pack, bytes, static_cast<int>(bytes.size()));
        pack.append(0);
        used += static_cast<int>(bytes.size()) + 1;
        charPosition = 0;
        const QString next = rest.isEmpty() ? QString() : rest.takeFirst();
        // Nothing is left for this type: zeros fill the pack, and clearing `text` is what ends the
        // loop in packLoop.
        if (rest.isEmpty() && next.isEmpty()) {
            while (pack.size() < kPackHeaderBytes + kPackTextBytes)
                pack.append(0);
            ++sequenceNumber;
            print_packet(pack);
            text.clear();
            return;
        }
        ++trackNumber;
        text = next;
        bytes = text.toLatin1();
    }

    const int room = kPackTextBytes - used;
    // Includes the text that fits without its zero byte; `text` is then empty and the zero opens
    // the next pack.
    if (bytes.size() >= room) {
        // The text runs on; the next pack continues the same track.
        appendBytes(pack, bytes, room);
        print_packet(pack);
        // Latin-1 has one byte per character, so the bytes written and the characters dropped are
        // the same number.
        text = text.mid(room);
        charPosition += room;
        ++sequenceNumber;
        return;
    }

    // The text and its zero byte fill the pack exactly.
    appendBytes(pack, bytes, static_cast<int>(bytes.size()));
    pack.append(0);
    print_packet(pack);
    charPosition = 0;
    // The next text is taken now so that the next pack begins with it; after the last one the
    // track number stays put.
    const QString next = rest.isEmpty() ? QString() : rest.takeFirst();
    if (!rest.isEmpty() || !next.isEmpty())
        ++trackNumber;
    ++sequenceNumber;
    text = next;
}

// A pack of the wrong length is dropped, so packBytes grows by 18 bytes at a time and packCount
// stays exact.
void AudioCDTextMaker::print_packet(QVector<unsigned char>& pack)
{
    if (!add_crc(pack))
        return;
    packBytes += pack;
}
