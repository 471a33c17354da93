// Reads of a virtual drive: the recorded sectors of the disc's content file.

#include "tools/cdrecord/virtualbackend.h"
#include "tools/common/fileio.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace quib::cdrecord {

using vdrive::VirtualDrive;

namespace {

class VirtualReader : public DiscReader
{
public:
    VirtualReader(int fd, const VirtualDrive& drive, qint64 bytes, qint64 fileBytes)
        : m_fd(fd)
        , m_letter(drive.letter)
        , m_file(drive.contentPath)
        , m_faultText(drive.fault)
        , m_bytes(bytes)
        , m_fileBytes(fileBytes)
        , m_rate(qint64(drive.rateKBps) * 1000)
    {
        vdrive::parseFault(drive.fault, &m_fault);
        ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    ~VirtualReader() override { ::close(m_fd); }

    qint64 bytes() const override { return m_bytes; }
    // 128 KiB: large enough for full speed, small enough to stay in the processor's cache.
    int chunkSectors() const override { return 64; }
    qint64 rateBytesPerSecond() const override { return m_rate; }
    QString dataFile() const override { return m_file; }

    bool read(qint64 sector, int count, char* buffer, QString* error) override
    {
        const qint64 from = sector * 2048;
        const qint64 to = from + qint64(count) * 2048;
        if (m_fault.kind == vdrive::Fault::ReadError && m_fault.atByte >= from
            && m_fault.atByte < to) {
            *error = QStringLiteral("drive %1 cannot read sector %2 (fault=%3)")
                         .arg(m_letter)
                         .arg(m_fault.atByte / 2048)
                         .arg(m_faultText);
            return false;
        }
        const qint64 inFile = std::clamp<qint64>(m_fileBytes - from, 0, to - from);
        if (preadFully(m_fd, buffer, inFile, from) != inFile) {
            *error = errno != 0 ? systemError()
                                : QStringLiteral("the content file %1 became shorter").arg(m_file);
            return false;
        }
        // A drive pads the last written sector; the content file holds the data only.
        std::memset(buffer + inFile, 0, size_t(to - from - inFile));
        return true;
    }

private:
    int m_fd;
    QString m_letter;
    QString m_file;
    QString m_faultText;
    vdrive::Fault m_fault;
    qint64 m_bytes;
    qint64 m_fileBytes;
    qint64 m_rate;
};

ReadOpening refuse(ReadOpening::Failure failure, const QString& message)
{
    ReadOpening opening;
    opening.failure = failure;
    opening.message = message;
    return opening;
}

} // namespace

ReadOpening VirtualBackend::openReader(const DeviceAddress& address)
{
    VirtualDrive drive;
    QString error;
    if (!find(address, &drive, &error))
        return refuse(ReadOpening::ToolError, error);
    if (!drive.hasDisc())
        return refuse(ReadOpening::NoDisc, drive.trayOpen
                                               ? QStringLiteral("the tray of drive %1 is open")
                                                     .arg(drive.letter)
                                               : QStringLiteral("no disc in drive %1")
                                                     .arg(drive.letter));
    const vdrive::MediumType* medium = vdrive::findMediumType(drive.media);
    if (!medium)
        return refuse(ReadOpening::ToolError,
                      QStringLiteral("drive %1 holds an unknown medium %2")
                          .arg(drive.letter, drive.media));
    // A pressed disc is complete whatever the state says.
    if (medium->kind != vdrive::MediumKind::ReadOnly
        && (drive.state == QLatin1String("blank") || drive.state == QLatin1String("unformatted")))
        return refuse(ReadOpening::NoData,
                      QStringLiteral("the %1 in drive %2 is blank").arg(drive.media, drive.letter));
    const QFileInfo info(drive.contentPath);
    if (drive.contentPath.isEmpty() || !info.isFile())
        return refuse(ReadOpening::NoData,
                      QStringLiteral("drive %1 keeps no content file: nothing recorded can be "
                                     "read")
                          .arg(drive.letter));
    const int fd = ::open(QFile::encodeName(drive.contentPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return refuse(ReadOpening::ToolError,
                      QStringLiteral("cannot read the content file %1 of drive %2: %3")
                          .arg(drive.contentPath, drive.letter, systemError()));
    const qint64 fileBytes = info.size();
    const qint64 sectors =
        drive.writtenSectors > 0 ? drive.writtenSectors : (fileBytes + 2047) / 2048;
    if (sectors == 0) {
        ::close(fd);
        return refuse(ReadOpening::NoData,
                      QStringLiteral("the %1 in drive %2 holds no data").arg(drive.media,
                                                                               drive.letter));
    }
    ReadOpening opening;
    opening.failure = ReadOpening::None;
    opening.reader = std::make_unique<VirtualReader>(fd, drive, sectors * 2048, fileBytes);
    return opening;
}

} // namespace quib::cdrecord
