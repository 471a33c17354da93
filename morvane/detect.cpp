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

const qint64 MaxSheetBytes = 1024 * 1024;

std::unique_ptr<UserData> trackData(std::unique_ptr<ImageFile> file, TrackLayout track, const QString& format,
                                    QString* why)
{
    if (!resolveDataTrack(*file, track, why)) {
        *why = format + QStringLiteral(": ") + *why;
        return nullptr;
    }
    return std::unique_ptr<UserData>(new SectorTrackData(std::move(file), track, format));
}

QByteArray readSheet(const QString& path, QString* why)
{
    ImageFile sheet;
    if (!sheet.open(path, why))
        return QByteArray();
    if (sheet.size() > MaxSheetBytes) {
        *why = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(MaxSheetBytes);
        return QByteArray();
    }
    const QByteArray text = sheet.readBytes(0, sheet.size(), MaxSheetBytes);
    if (text.isEmpty())
        *why = QStringLiteral("%1 is empty or unreadable").arg(path);
    return text;
}

// The MDF named by an MDS descriptor at `mdsPath`.
QString mdfBesideDescriptor(const QString& mdsPath, const QString& declared)
{
    const QFileInfo mds(mdsPath);
    if (declared.startsWith(QLatin1String("*."))) {
        return mds.absoluteDir().filePath(mds.completeBaseName() + declared.mid(1));
    }
    if (!declared.isEmpty()) {
        const int cut = qMax(declared.lastIndexOf(QLatin1Char('/')), declared.lastIndexOf(QLatin1Char('\\')));
        return mds.absoluteDir().filePath(declared.mid(cut + 1));
    }
    return findSidecar(mdsPath, {QStringLiteral("mdf")});
}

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

std::unique_ptr<UserData> openDecoded(const QString& path, QString* why)
{
    std::unique_ptr<ImageFile> file(new ImageFile);
    if (!file->open(path, why))
        return nullptr;
    if (file->size() == 0) {
        *why = QStringLiteral("%1 is empty").arg(path);
        return nullptr;
    }

    if (isDmg(*file)) {
        std::unique_ptr<UserData> data = openDmg(std::move(file), why);
        if (!data)
            *why = QStringLiteral("DMG: ") + *why;
        return data;
    }

    TrackLayout track;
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
        mdsDataTrack(descriptor, 0, ignored, &declared, &probeWhy);
        const QString mdfPath = mdfBesideDescriptor(path, declared);
        std::unique_ptr<ImageFile> mdf(new ImageFile);
        if (mdfPath.isEmpty() || !mdf->open(mdfPath, why)) {
            *why = QStringLiteral("MDF/MDS: the data file of %1 is missing").arg(path);
            return nullptr;
        }
        return openWithMds(std::move(mdf), descriptor, why);
    }

    const QString mdsPath = findSidecar(path, {QStringLiteral("mds")});
    if (!mdsPath.isEmpty()) {
        const QByteArray descriptor = readSheet(mdsPath, why);
        if (isMdsDescriptor(descriptor))
            return openWithMds(std::move(file), descriptor, why);
    }

    const QString fileName = QFileInfo(path).fileName();
    const QString cuePath = findSidecar(path, {QStringLiteral("cue")});
    if (!cuePath.isEmpty()) {
        const QByteArray text = readSheet(cuePath, why);
        CueSheet sheet;
        if (text.isEmpty() || !parseCueSheet(text, sheet, why) || !cueDataTrack(sheet, fileName, file->size(), track, why)) {
            *why = QStringLiteral("BIN/CUE: ") + *why;
            return nullptr;
        }
        return trackData(std::move(file), track, QStringLiteral("BIN/CUE"), why);
    }

    const QString ccdPath = findSidecar(path, {QStringLiteral("ccd")});
    if (!ccdPath.isEmpty()) {
        const QByteArray text = readSheet(ccdPath, why);
        QVector<CcdEntry> entries;
        if (text.isEmpty() || !parseCloneCdSheet(text, entries, why) || !cloneCdDataTrack(entries, file->size(), track, why)) {
            *why = QStringLiteral("IMG/CCD: ") + *why;
            return nullptr;
        }
        // The sheet's address must match the address the sector itself carries.
        const qint64 expected = track.fileOffset / 2352;
        const qint64 carried = rawSectorAddress(*file, track.fileOffset);
        if (carried != expected) {
            *why = QStringLiteral("IMG/CCD: the sector at the data track's address %1 carries the address %2").arg(expected).arg(carried);
            return nullptr;
        }
        return trackData(std::move(file), track, QStringLiteral("IMG/CCD"), why);
    }

    QString format = QStringLiteral("raw image");
    if (suffix == QLatin1String("b5i") || suffix == QLatin1String("b6i")) {
        const QString descriptor = findSidecar(path, {suffix == QLatin1String("b5i") ? QStringLiteral("b5t") : QStringLiteral("b6t")});
        if (!descriptor.isEmpty() && !checkBlindWriteDescriptor(descriptor, why)) {
            *why = QStringLiteral("B5I/B6I: ") + *why;
            return nullptr;
        }
        format = QStringLiteral("B5I/B6I");
    }
    const bool pdi = suffix == QLatin1String("pdi");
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
    const QString text = data.describe();
    const int colon = text.indexOf(QLatin1Char(':'));
    return colon < 0 ? text : text.left(colon);
}

// An ISO 9660 volume that declares more blocks than the user data holds belongs to a cut image.
bool holdsDeclaredVolume(UserData& data, QString* why)
{
    const qint64 descriptorAt = 16 * 2048;
    if (data.size() < descriptorAt + 2048)
        return true;
    uchar pvd[2048];
    QString readWhy;
    if (data.read(descriptorAt, reinterpret_cast<char*>(pvd), sizeof pvd, &readWhy) != qint64(sizeof pvd)) {
        *why = readWhy.isEmpty() ? QStringLiteral("the volume descriptor cannot be read") : readWhy;
        return false;
    }
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0)
        return true;
    const qint64 blocks = qFromLittleEndian<quint32>(pvd + 80);
    int blockSize = qFromLittleEndian<quint16>(pvd + 128);
    if (blockSize != 512 && blockSize != 1024 && blockSize != 2048)
        blockSize = 2048;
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
