#include "image/imisodatasource.h"

#include "core/trace.h"
#include "image/fixedfieldtext.h"
#include "platform/platform.h"
#include "image/sourceerror.h"

namespace {

constexpr int kSectorBytes = 2048;
constexpr qint64 kVolumeDescriptorOffset = 16 * kSectorBytes;

} // namespace

ImisoDataSource::ImisoDataSource()
    : m_isOpen(0)
{
}

ImisoDataSource::~ImisoDataSource()
{
    Close();
}

bool ImisoDataSource::Open(const QString& path)
{
    if (path.isEmpty())
        return false;
    // QFile only takes a new name while closed.
    m_file.close();
    m_isOpen = 0;
    m_fileName = path;
    m_file.setFileName(path);
    // A regular file only, opened without blocking: a named pipe would hold up the caller.
    if (!quib::platform::openRegularFileForReading(m_file, path)) {
        SetDataSourceError(m_file.errorString().isEmpty()
                               ? QStringLiteral("cannot read the file (not a regular file?)")
                               : QStringLiteral("cannot read the file: %1").arg(m_file.errorString()));
        return false;
    }
    m_isOpen = 1;
    const qint64 size = m_file.size();
    if (size < 0 || size % kSectorBytes != 0) {
        SetDataSourceError(QStringLiteral("the image's %1 bytes are not whole 2048-byte sectors")
                               .arg(size));
        return false;
    }
    SetDataSourceError(QString());
    return true;
}

void ImisoDataSource::Close()
{
    m_file.close();
    m_isOpen = 0;
}

int ImisoDataSource::Read(char* buffer, int length)
{
    return int(m_file.read(buffer, length));
}

QString ImisoDataSource::GetVolumeLabel()
{
    m_volumeFacts.clear();
    const qint64 position = m_file.pos();
    m_file.seek(kVolumeDescriptorOffset);
    char sector[kSectorBytes] = {};
    const qint64 count = m_file.read(sector, kSectorBytes);
    // The read position is restored on every path: an image too short for a volume descriptor
    // must still read from where the caller was.
    m_file.seek(position);
    if (count == 0)
        return QString();
    return VolumeDescriptorFacts(sector, GetSize(), &m_volumeFacts);
}

QString ImisoDataSource::GetProperty(const QString& key)
{
    return m_volumeFacts.value(key);
}

qint64 ImisoDataSource::Tell()
{
    return m_file.pos();
}

qint64 ImisoDataSource::Seek(int offset, int origin)
{
    Q_UNUSED(origin)
    if (!m_file.seek(offset)) {
        QUIB_TRACE("%s", "");
        return -1;
    }
    return m_file.pos();
}

qint64 ImisoDataSource::GetSize()
{
    return m_file.size();
}

int ImisoDataSource::IsOpen()
{
    return m_isOpen;
}

bool ImisoDataSource::Reopen()
{
    Close();
    return Open(m_fileName);
}
