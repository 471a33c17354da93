/*
 * Opens a disc image by testing for known structures in a fixed order: disk and container
 * trailers, descriptors, sidecar sheets and last the bare sector layout. Apart from DMG, each
 * route ends in a TrackLayout that trackData() completes, wraps into a UserData and tests for a
 * volume belonging to the whole disc. openUserData() then compares the size the volume declares
 * with the data decoded. Ownership of the opened ImageFile moves down this path, so a refusal
 * closes the image. A failure returns null with the format name and the reason in `why`.
 */
#include "morvane/detect.h"

#include "morvane/blindwrite.h"
#include "morvane/cdiimage.h"
#include "morvane/clonecd.h"
#include "morvane/cuesheet.h"
#include "morvane/dmgimage.h"
#include "morvane/mdsimage.h"
#include "morvane/nrgimage.h"
#include "morvane/rawlayout.h"
#include "morvane/sectortrack.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>
#include <QtCore/QtEndian>

#include <cstring>

namespace morvane {

namespace {

// Bounds the CUE, CCD and MDS files, which are read whole into memory; the size is tested before
// the read.
const qint64 MaxSheetBytes = 1024 * 1024;

// True when `sector` of the user data holds a folder whose "." record names `extent`, its own
// disc address in the volume.
bool folderAt(UserData& data, qint64 sector, quint32 extent)
{
    // 34 bytes is the shortest ISO 9660 directory record: 33 fixed bytes and a name of one byte.
    uchar record[34];
    QString ignored;
    // The caller may pass a difference below zero: root 20 on a track at LBA 11702 gives sector
    // -11682, which has to fail before the multiplication and the read.
    if (sector < 0 || data.read(sector * 2048, reinterpret_cast<char*>(record), sizeof record, &ignored) != qint64(sizeof record))
        return false;
    // Bit 0x02 of byte 25 marks a directory, and a name of length 1 holding a zero byte is the "."
    // entry. The extent must match too, since any folder has such a record.
    return record[0] >= 34 && qFromLittleEndian<quint32>(record + 2) == extent && (record[25] & 0x02) && record[32] == 1
        && record[33] == 0;
}

// A track that does not start the disc may hold a volume written for its place on the disc:
// its ISO 9660 structures then address the whole disc, which a stand-alone image cannot hold.
// Such a volume counts the sectors before the track, or has its root folder at the root's
// disc address less the track's.
bool holdsOwnVolume(UserData& data, const TrackLayout& track, QString* why)
{
    // An address of -1 (unknown) passes here as well, as there is nothing to compare with. 17
    // sectors (34816 bytes) are the least that include the volume descriptor in sector 16.
    if (track.firstLba <= 0 || data.size() < 17 * 2048)
        return true;
    uchar pvd[2048];
    QString readWhy;
    // An unreadable descriptor is not judged here; holdsDeclaredVolume() reads the same sector
    // later and reports the failure.
    if (data.read(16 * 2048, reinterpret_cast<char*>(pvd), sizeof pvd, &readWhy) != qint64(sizeof pvd))
        return true;
    // The comparisons below count blocks as 2048-byte sectors, so a volume with another block size
    // is let through.
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0 || qFromLittleEndian<quint16>(pvd + 128) != 2048)
        return true;
    // ISO 9660 stores these numbers in both byte orders, little-endian first: the volume's block
    // count at 80 and, inside the root folder's record at 156, its extent at 158.
    const qint64 blocks = qFromLittleEndian<quint32>(pvd + 80);
    const quint32 root = qFromLittleEndian<quint32>(pvd + 156 + 2);
    // For a track of 5000 sectors at LBA 11702, a volume of 16702 blocks counts the disc and one
    // of 4998 does not. A count above 16702 fits neither reading and is left to the size check in
    // openUserData().
    const bool countsDisc = blocks > track.sectorCount && blocks <= track.firstLba + track.sectorCount;
    // With the track at LBA 11702 and the root at 11725, the folder is looked for at sector 23 of
    // the track. A root found at its own address inside the track rules this out, so a volume
    // written to stand alone is kept.
    const bool rootOnDisc = !folderAt(data, root, root) && folderAt(data, qint64(root) - track.firstLba, root);
    if (!countsDisc && !rootOnDisc)
        return true;
    *why = QStringLiteral("the first data track starts at LBA %1 (after other tracks or in a later session) and its ISO "
                          "9660 volume of %2 blocks addresses the whole disc from LBA 0; such a track cannot be read as "
                          "an ISO image on its own")
               .arg(track.firstLba)
               .arg(blocks);
    return false;
}

// Last step for the layouts found below. `track` is a copy, so the caller's layout stays as it
// was, and `file` is released on failure.
std::unique_ptr<UserData> trackData(std::unique_ptr<ImageFile> file, TrackLayout track, const QString& format,
                                    QString* why)
{
    // Must come before the track is wrapped: the sheet parsers leave the payload offset open, and
    // the reads through SectorTrackData depend on it.
    if (!resolveDataTrack(*file, track, why)) {
        *why = format + QStringLiteral(": ") + *why;
        return nullptr;
    }
    // From here `data` owns the file. The volume test runs on it because its offsets count user
    // data, not stored sectors with their headers.
    std::unique_ptr<UserData> data(new SectorTrackData(std::move(file), track, format));
    if (!holdsOwnVolume(*data, track, why)) {
        *why = format + QStringLiteral(": ") + *why;
        return nullptr;
    }
    return data;
}

// The raw sector at the data track's start must carry the address its description gives.
bool carriesTrackAddress(ImageFile& file, const TrackLayout& track, QString* why)
{
    // Only raw sectors, with or without subchannel bytes after their 2352, have a header with an
    // address. Other strides pass unchecked.
    if (track.sectorStride != 2352 && track.sectorStride != 2368 && track.sectorStride != 2448)
        return true;
    const qint64 carried = rawSectorAddress(file, track.fileOffset);
    if (carried == track.firstLba)
        return true;
    *why = QStringLiteral("the sector at the data track's address %1 (byte %2) carries the address %3")
               .arg(track.firstLba)
               .arg(track.fileOffset)
               .arg(carried);
    return false;
}

// The file named `name` (without directory, compared without case) in the folder `dir`.
QString fileInFolder(const QDir& dir, const QString& name)
{
    // Sheets written on Windows may hold backslashes. lastIndexOf() gives -1 without a separator,
    // so mid(0) keeps the whole name; "C:\rips\disc.bin" becomes "disc.bin".
    const int cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const QString base = name.mid(cut + 1);
    if (base.isEmpty())
        return QString();
    // The exact spelling goes first, so it wins in a folder with two names that differ only in
    // case.
    if (QFileInfo(dir.filePath(base)).isFile())
        return dir.filePath(base);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden);
    for (const QString& candidate : names) {
        if (candidate.compare(base, Qt::CaseInsensitive) == 0)
            return dir.filePath(candidate);
    }
    return QString();
}

// Compares the last path component only. QFileInfo splits at '/', which is why cueNamingFile()
// turns backslashes round before calling this.
bool sameFileName(const QString& a, const QString& b)
{
    return QFileInfo(a).fileName().compare(QFileInfo(b).fileName(), Qt::CaseInsensitive) == 0;
}

// Reads a whole sheet. An empty result stands for failure, so callers need no separate flag and
// find the reason in `why`.
QByteArray readSheet(const QString& path, QString* why)
{
    ImageFile sheet;
    if (!sheet.open(path, why))
        return QByteArray();
    if (sheet.size() > MaxSheetBytes) {
        *why = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(MaxSheetBytes);
        return QByteArray();
    }
    // A sheet of zero bytes and a failed read both come back empty and are refused with the same
    // reason.
    const QByteArray text = sheet.readBytes(0, sheet.size(), MaxSheetBytes);
    if (text.isEmpty())
        *why = QStringLiteral("%1 is empty or unreadable").arg(path);
    return text;
}

// The MDF named by an MDS descriptor at `mdsPath`.
QString mdfBesideDescriptor(const QString& mdsPath, const QString& declared)
{
    const QFileInfo mds(mdsPath);
    // "*.mdf" means the descriptor's own name: for "disc.mds", mid(1) leaves ".mdf" and the result
    // is "disc.mdf". completeBaseName() cuts the last suffix only, so "a.b.mds" gives "a.b.mdf".
    if (declared.startsWith(QLatin1String("*."))) {
        return mds.absoluteDir().filePath(mds.completeBaseName() + declared.mid(1));
    }
    // A stored path belongs to the machine that wrote it, so just the file name is kept and placed
    // in the descriptor's folder. Whether it exists shows when the caller opens it.
    if (!declared.isEmpty()) {
        const int cut = qMax(declared.lastIndexOf(QLatin1Char('/')), declared.lastIndexOf(QLatin1Char('\\')));
        return mds.absoluteDir().filePath(declared.mid(cut + 1));
    }
    return findSidecar(mdsPath, {QStringLiteral("mdf")});
}

// Serves both ways in: the MDF named by the user with its descriptor beside it, and the descriptor
// named by the user.
std::unique_ptr<UserData> openWithMds(std::unique_ptr<ImageFile> mdf, const QByteArray& descriptor, QString* why)
{
    TrackLayout track;
    QString declared;
    if (!mdsDataTrack(descriptor, mdf->size(), track, &declared, why)) {
        *why = QStringLiteral("MDF/MDS: ") + *why;
        return nullptr;
    }
    return trackData(std::move(mdf), track, QStringLiteral("MDF/MDS"), why);
}

const qint64 MaxBlindWriteBytes = 4 * 1024 * 1024;

// The first data track of a BlindWrite descriptor at `descriptorPath`. `file` is the data file at
// hand (null when the descriptor itself was named); the data file that holds the track is opened
// instead when the descriptor names it and not the one at hand.
std::unique_ptr<UserData> openWithBlindWrite(std::unique_ptr<ImageFile> file, const QString& descriptorPath, QString* why)
{
    const QString format = QStringLiteral("B5I/B6I");
    // `reason` is often *why itself; the new text is built in full before it is assigned, so the
    // old reason survives inside it.
    auto refuse = [&](const QString& reason) {
        *why = format + QStringLiteral(": ") + reason;
        return std::unique_ptr<UserData>();
    };
    ImageFile sheet;
    if (!sheet.open(descriptorPath, why))
        return refuse(*why);
    if (sheet.size() > MaxBlindWriteBytes)
        return refuse(QStringLiteral("the descriptor %1 is larger than %2 bytes").arg(descriptorPath).arg(MaxBlindWriteBytes));
    const QByteArray text = sheet.readBytes(0, sheet.size(), MaxBlindWriteBytes);
    BlindWriteDescriptor descriptor;
    if (!parseBlindWriteDescriptor(text, descriptor, why))
        return refuse(QStringLiteral("%1: %2").arg(descriptorPath, *why));
    BlindWriteDataTrack located;
    if (!blindWriteDataTrack(descriptor, located, why))
        return refuse(*why);
    // A descriptor naming a single data file is trusted to mean the one at hand, so a renamed
    // image still opens. With several data files the name decides which one holds the track.
    if (!file || (!sameFileName(file->path(), located.fileName) && namesSeveralDataFiles(descriptor))) {
        const QFileInfo info(descriptorPath);
        QString dataPath = fileInFolder(info.absoluteDir(), located.fileName);
        // Falls back to a file named like the descriptor only when there is a single data file to
        // find; with several, such a match could be the wrong one.
        if (dataPath.isEmpty() && !namesSeveralDataFiles(descriptor) && !file)
            dataPath = findSidecar(descriptorPath, {QStringLiteral("b6i"), QStringLiteral("b5i")});
        if (dataPath.isEmpty())
            return refuse(QStringLiteral("the data file %1 of the first data track, named by %2, is missing").arg(located.fileName, descriptorPath));
        file.reset(new ImageFile);
        if (!file->open(dataPath, why))
            return refuse(*why);
    }
    // Checked against the file really in use, after any switch above, because the block positions
    // come from the descriptor alone.
    if (!blocksInsideDataFile(descriptor, QFileInfo(file->path()).fileName(), file->size(), why))
        return refuse(*why);
    // The address check needs a resolved layout, so the track is resolved here and again inside
    // trackData().
    TrackLayout track = located.layout;
    track.firstLba = located.firstLba;
    if (!resolveDataTrack(*file, track, why) || !carriesTrackAddress(*file, track, why))
        return refuse(*why);
    return trackData(std::move(file), track, format, why);
}

// Parses the CUE sheet at `cuePath`; empty text or a malformed sheet fail with the reason.
bool readCueSheet(const QString& cuePath, CueSheet& sheet, QString* why)
{
    // The parser is skipped for empty text so that the reason given by readSheet() stays in `why`.
    const QByteArray text = readSheet(cuePath, why);
    return !text.isEmpty() && parseCueSheet(text, sheet, why);
}

// A CUE sheet in the folder of the data file `path` whose FILE lines name it (a sheet of several
// data files is rarely named after one of them); empty when there is none.
QString cueNamingFile(const QString& path, CueSheet& sheet)
{
    const QFileInfo info(path);
    const QDir dir = info.absoluteDir();
    // Sorted by name so that the same sheet is chosen on each run when several name the file.
    QStringList names = dir.entryList(QDir::Files | QDir::Hidden, QDir::Name);
    int looked = 0;
    for (const QString& name : names) {
        if (!name.endsWith(QLatin1String(".cue"), Qt::CaseInsensitive))
            continue;
        // Counts CUE files, not folder entries: the 65th ends the search, which bounds the parsing
        // in a crowded folder.
        if (++looked > 64)
            break;
        QString ignored;
        // A new sheet per candidate keeps tracks of a rejected one out of the next; the caller's
        // `sheet` is written on a match only.
        CueSheet candidate;
        if (!readCueSheet(dir.filePath(name), candidate, &ignored))
            continue;
        for (const CueFile& f : candidate.files) {
            if (sameFileName(QString(f.name).replace(QLatin1Char('\\'), QLatin1Char('/')), info.fileName())) {
                sheet = candidate;
                return dir.filePath(name);
            }
        }
    }
    return QString();
}

// The first data track of a CUE sheet, in whichever of its data files it lies; `file` is the data
// file at hand.
std::unique_ptr<UserData> openWithCue(std::unique_ptr<ImageFile> file, const QString& cuePath, const CueSheet& sheet,
                                      QString* why)
{
    const QString format = QStringLiteral("BIN/CUE");
    auto refuse = [&](const QString& reason) {
        *why = format + QStringLiteral(": ") + reason;
        return std::unique_ptr<UserData>();
    };
    const QString fileName = QFileInfo(file->path()).fileName();
    // cueFileIndex() also accepts a sheet's only FILE entry under another name, so a renamed BIN
    // with a one-file sheet gets past this test.
    const int atHand = cueFileIndex(sheet, fileName);
    if (atHand < 0)
        return refuse(QStringLiteral("the CUE sheet does not name %1").arg(fileName));
    const int holding = cueFirstDataFile(sheet);
    if (holding < 0)
        return refuse(QStringLiteral("the CUE sheet has no data track (audio only)"));
    const QDir dir = QFileInfo(cuePath).absoluteDir();
    // The file at hand may be an audio track of the same disc; it is then closed and replaced by
    // the file holding the data track.
    if (holding != atHand) {
        const QString dataPath = fileInFolder(dir, sheet.files[holding].name);
        if (dataPath.isEmpty())
            return refuse(QStringLiteral("the first data track lies in %1, which is missing beside %2").arg(sheet.files[holding].name, cuePath));
        file.reset(new ImageFile);
        if (!file->open(dataPath, why))
            return refuse(*why);
    }
    TrackLayout track;
    if (!cueDataTrack(sheet, holding, file->size(), track, why))
        return refuse(*why);
    // The track's disc address: its frame counted over the data files before its own, less the
    // frame of the first track's INDEX 01 (LBA 0; a first file may begin with the pregap).
    for (int i = 0; i < holding && track.firstLba >= 0; ++i) {
        const QString beforePath = fileInFolder(dir, sheet.files[i].name);
        // A missing earlier file leaves the track's address unknown: -1 ends the loop, skips the
        // subtraction below and makes holdsOwnVolume() accept the track.
        const qint64 size = beforePath.isEmpty() ? -1 : QFileInfo(beforePath).size();
        // With 15000 and 10000 frames in the two files before it, a track at frame 0 of the third
        // file gets address 25000.
        track.firstLba = size < 0 ? -1 : track.firstLba + cueFileFrames(sheet, i, size);
    }
    // A single file whose first track has INDEX 01 at frame 150 gives 150 - 150 = 0, so that track
    // counts as starting the disc. FILE entries without tracks are passed over.
    if (track.firstLba >= 0) {
        for (const CueFile& f : sheet.files) {
            if (!f.tracks.isEmpty()) {
                track.firstLba -= f.tracks.first().index1Frame;
                break;
            }
        }
    }
    return trackData(std::move(file), track, format, why);
}

// The probes borrow the file and the chosen branch takes it over. The order matters: trailers are
// tested before sidecar files, and the raw layout comes last because it has no structure of its
// own to claim the file.
std::unique_ptr<UserData> openDecoded(const QString& path, QString* why)
{
    std::unique_ptr<ImageFile> file(new ImageFile);
    if (!file->open(path, why))
        return nullptr;
    if (file->size() == 0) {
        *why = QStringLiteral("%1 is empty").arg(path);
        return nullptr;
    }

    // A DMG is a whole disk rather than a track, so it does not pass through trackData().
    if (isDmg(*file)) {
        std::unique_ptr<UserData> data = openDmg(std::move(file), why);
        if (!data)
            *why = QStringLiteral("DMG: ") + *why;
        return data;
    }

    TrackLayout track;
    // Once the probe matches, a parse error is final; trying the next format could present
    // container bytes as sectors. The CDI branch works the same way.
    if (probeNrg(*file) == NrgProbe::Nrg) {
        if (!nrgDataTrack(*file, track, why)) {
            *why = QStringLiteral("NRG: ") + *why;
            return nullptr;
        }
        return trackData(std::move(file), track, QStringLiteral("NRG"), why);
    }

    if (probeCdi(*file) != CdiVersion::None) {
        if (!cdiDataTrack(*file, track, why)) {
            *why = QStringLiteral("CDI: ") + *why;
            return nullptr;
        }
        return trackData(std::move(file), track, QStringLiteral("CDI"), why);
    }

    // A file named as a container whose trailer is missing is a damaged (often truncated)
    // container, not a sector image.
    const QString suffix = QFileInfo(path).suffix().toLower();
    static const struct {
        const char* suffix;
        const char* refusal;
    } Containers[] = {
        {"nrg", "NRG: no Nero footer (\"NERO\" or \"NER5\") at the end of the file; truncated?"},
        {"cdi", "CDI: no DiscJuggler trailer at the end of the file; truncated?"},
        {"dmg", "DMG: no UDIF \"koly\" trailer at the end of the file; truncated?"},
    };
    for (const auto& container : Containers) {
        if (suffix == QLatin1String(container.suffix)) {
            *why = QString::fromLatin1(container.refusal);
            return nullptr;
        }
    }

    const QByteArray head = file->readBytes(0, qMin<qint64>(file->size(), 16));
    if (isMdsDescriptor(head)) {
        // The descriptor itself was named: decode the MDF it describes.
        if (file->size() > MaxSheetBytes) {
            *why = QStringLiteral("MDF/MDS: the descriptor is larger than %1 bytes").arg(MaxSheetBytes);
            return nullptr;
        }
        const QByteArray descriptor = file->readBytes(0, file->size(), MaxSheetBytes);
        TrackLayout ignored;
        QString declared;
        QString probeWhy;
        // This first pass is made for the declared file name, as the MDF's size is not known yet;
        // its layout and reason are dropped. openWithMds() parses again with the real size.
        mdsDataTrack(descriptor, 0, ignored, &declared, &probeWhy);
        const QString mdfPath = mdfBesideDescriptor(path, declared);
        std::unique_ptr<ImageFile> mdf(new ImageFile);
        if (mdfPath.isEmpty() || !mdf->open(mdfPath, why)) {
            *why = QStringLiteral("MDF/MDS: the data file of %1 is missing").arg(path);
            return nullptr;
        }
        return openWithMds(std::move(mdf), descriptor, why);
    }

    // A null file tells openWithBlindWrite() that the descriptor was named and the data file has
    // yet to be found.
    if (isBlindWriteDescriptor(head))
        return openWithBlindWrite(nullptr, path, why);

    // The suffix alone does not claim the image: when the content is not an MDS descriptor, the
    // search goes on with the CUE and CCD sheets.
    const QString mdsPath = findSidecar(path, {QStringLiteral("mds")});
    if (!mdsPath.isEmpty()) {
        const QByteArray descriptor = readSheet(mdsPath, why);
        if (isMdsDescriptor(descriptor))
            return openWithMds(std::move(file), descriptor, why);
    }

    CueSheet sheet;
    // A sheet named like the image is binding, so an error in it refuses the image. Sheets found
    // through cueNamingFile() have already parsed.
    QString cuePath = findSidecar(path, {QStringLiteral("cue")});
    if (!cuePath.isEmpty()) {
        if (!readCueSheet(cuePath, sheet, why)) {
            *why = QStringLiteral("BIN/CUE: ") + *why;
            return nullptr;
        }
    } else {
        cuePath = cueNamingFile(path, sheet);
    }
    if (!cuePath.isEmpty())
        return openWithCue(std::move(file), cuePath, sheet, why);

    const QString ccdPath = findSidecar(path, {QStringLiteral("ccd")});
    if (!ccdPath.isEmpty()) {
        const QByteArray text = readSheet(ccdPath, why);
        QVector<CcdEntry> entries;
        if (text.isEmpty() || !parseCloneCdSheet(text, entries, why) || !cloneCdDataTrack(entries, file->size(), track, why)) {
            *why = QStringLiteral("IMG/CCD: ") + *why;
            return nullptr;
        }
        // The sheet's address must match the address the sector itself carries.
        if (!carriesTrackAddress(*file, track, why)) {
            *why = QStringLiteral("IMG/CCD: ") + *why;
            return nullptr;
        }
        return trackData(std::move(file), track, QStringLiteral("IMG/CCD"), why);
    }

    QString format = QStringLiteral("raw image");
    if (suffix == QLatin1String("b5i") || suffix == QLatin1String("b6i")) {
        // A .b5i pairs with .b5t and a .b6i with .b6t. Without a descriptor the sectors are probed
        // as raw, under the B5I/B6I name.
        const QString descriptor = findSidecar(path, {suffix == QLatin1String("b5i") ? QStringLiteral("b5t") : QStringLiteral("b6t")});
        if (!descriptor.isEmpty())
            return openWithBlindWrite(std::move(file), descriptor, why);
        format = QStringLiteral("B5I/B6I");
    }
    const bool pdi = suffix == QLatin1String("pdi");
    // For .pdi the flag is false, so plain 2048-byte sectors are not accepted; they have no sync
    // pattern that would tell them from a file with an unknown header.
    if (!detectRawLayout(*file, !pdi, track, why)) {
        *why = (pdi ? QStringLiteral("PDI: the header layout of PDI images is not publicly described; only headerless raw sector images are read: ")
                    : format + QStringLiteral(": "))
            + *why;
        return nullptr;
    }
    return trackData(std::move(file), track, format, why);
}

// The format name at the head of a decoded layout's description.
QString formatOf(const UserData& data)
{
    // Relies on describe() starting with the format name: "DMG: 800 sectors ..." gives "DMG", and
    // a text without a colon is used whole.
    const QString text = data.describe();
    const int colon = text.indexOf(QLatin1Char(':'));
    return colon < 0 ? text : text.left(colon);
}

// An ISO 9660 volume that declares more blocks than the user data holds belongs to a cut image.
bool holdsDeclaredVolume(UserData& data, QString* why)
{
    const qint64 descriptorAt = 16 * 2048;
    // Less than 34816 bytes cannot include sector 16, so there is no volume to measure.
    if (data.size() < descriptorAt + 2048)
        return true;
    uchar pvd[2048];
    QString readWhy;
    if (data.read(descriptorAt, reinterpret_cast<char*>(pvd), sizeof pvd, &readWhy) != qint64(sizeof pvd)) {
        *why = readWhy.isEmpty() ? QStringLiteral("the volume descriptor cannot be read") : readWhy;
        return false;
    }
    // Data without an ISO 9660 primary descriptor, such as another file system, passes without a
    // size check.
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0)
        return true;
    const qint64 blocks = qFromLittleEndian<quint32>(pvd + 80);
    // A block size outside the three that ISO 9660 allows in 2048-byte sectors is counted as 2048.
    int blockSize = qFromLittleEndian<quint16>(pvd + 128);
    if (blockSize != 512 && blockSize != 1024 && blockSize != 2048)
        blockSize = 2048;
    // A 32-bit count times at most 2048 fits in 64 bits. 300000 blocks of 2048 need 614400000
    // bytes, so a track of 600000000 is refused; a track longer than its volume is accepted.
    const qint64 declared = blocks * blockSize;
    if (declared > data.size()) {
        *why = QStringLiteral("the ISO 9660 volume declares %1 blocks of %2 bytes (%3 bytes) but the data track holds "
                              "only %4 bytes; the image is cut short")
                   .arg(blocks)
                   .arg(blockSize)
                   .arg(declared)
                   .arg(data.size());
        return false;
    }
    return true;
}

} // namespace

// The size check comes after decoding because it reads sector 16 of the user data, whatever the
// container. On refusal `data` is destroyed and closes the image.
std::unique_ptr<UserData> openUserData(const QString& path, QString* why)
{
    std::unique_ptr<UserData> data = openDecoded(path, why);
    if (data && !holdsDeclaredVolume(*data, why)) {
        *why = formatOf(*data) + QStringLiteral(": ") + *why;
        return nullptr;
    }
    return data;
}

} // namespace morvane
