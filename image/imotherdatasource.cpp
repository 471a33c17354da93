#include "image/imotherdatasource.h"

#include "core/trace.h"
#include "image/fixedfieldtext.h"
#include "image/sourceerror.h"
#include "morvane/morvane.h"

#include <QtCore/QFileInfo>

#include <cstring>

namespace {

constexpr int kSectorBytes = 2048;
// Sectors 0 to 15 come before the primary volume descriptor.
constexpr int kSectorsBeforeDescriptor = 16;

} // namespace

ImOtherDataSource::ImOtherDataSource()
    : m_pImage(nullptr)
    , m_pFile(nullptr)
{
}

ImOtherDataSource::~ImOtherDataSource()
{
    ReleaseObjects();
}

void ImOtherDataSource::ReleaseObjects()
{
    if (m_pImage)
        m_pImage->Release();
    m_pImage = nullptr;
    if (m_pFile)
        m_pFile->Release();
    m_pFile = nullptr;
}

void ImOtherDataSource::OpenObjects(const QString& path, const char* function)
{
    ReleaseObjects();
    m_pFile = OpenQuibConvertFile(path, QStringLiteral("rb"));
    if (m_pFile == nullptr) {
        // The library's reason goes to the run log; the refusal itself is an ordinary result.
        LogFormat("%s: %s", function, MorvaneLastError().toLocal8Bit().constData());
        SetDataSourceError(MorvaneLastError());
        return;
    }
    if (path.isEmpty()) {
        QUIB_TRACE_IN(function, "%s", "");
        return;
    }
    m_fileName = path;
    m_pImage = OpenDiscImage2(path, m_pFile);
    if (m_pImage == nullptr) {
        LogFormat("%s: %s", function, MorvaneLastError().toLocal8Bit().constData());
        SetDataSourceError(MorvaneLastError());
    }
}

bool ImOtherDataSource::OnlyOpen(const QString& path)
{
    OpenObjects(path, "ImOtherDataSource::OnlyOpen");
    return m_pImage != nullptr;
}

bool ImOtherDataSource::Open(const QString& path)
{
    OpenObjects(path, "ImOtherDataSource::Open");
    if (m_pImage == nullptr)
        return false;
    // A DMG holds a whole disk (often HFS+), not a CD data track: no ISO 9660 check.
    if (QFileInfo(path).suffix().toLower() != QLatin1String("dmg")) {
        GetVolumeLabel();
        if (GetProperty(QStringLiteral("id")) != QLatin1String("CD001")) {
            ReleaseObjects();
            SetDataSourceError(QStringLiteral("the image's data track holds no ISO 9660 volume"));
            return false;
        }
        Reopen();
    }
    if (m_pImage != nullptr)
        SetDataSourceError(QString());
    return m_pImage != nullptr;
}

void ImOtherDataSource::Close()
{
    if (m_pFile)
        m_pFile->EndAccess();
}

int ImOtherDataSource::Read(char* buffer, int length)
{
    if (m_pImage == nullptr) {
        QUIB_TRACE_IN("ImOtherDataSource::Read", "%s", "");
        return 0;
    }
    const int count = m_pImage->Read(buffer, length);
    if (count < 0)
        SetDataSourceError(MorvaneLastError());
    return count;
}

QString ImOtherDataSource::GetVolumeLabel()
{
    m_volumeFacts.clear();
    Reopen();
    char sector[kSectorBytes];
    std::memset(sector, 0, sizeof sector);
    for (int i = 0; i < kSectorsBeforeDescriptor; ++i)
        Read(sector, kSectorBytes);
    // Cleared again so that a short or failed read of sector 16 cannot leave bytes of sector
    // 15 to be taken for the descriptor.
    std::memset(sector, 0, sizeof sector);
    QString label;
    if (Read(sector, kSectorBytes) != 0)
        label = VolumeDescriptorFacts(sector, GetSize(), &m_volumeFacts);
    Reopen();
    return label;
}

QString ImOtherDataSource::GetProperty(const QString& key)
{
    return m_volumeFacts.value(key);
}

qint64 ImOtherDataSource::Tell()
{
    if (m_pFile == nullptr) {
        QUIB_TRACE_IN("ImOtherDataSource::Tell", "%s", "");
        return 0;
    }
    return m_pFile->GetPosition();
}

qint64 ImOtherDataSource::Seek(int offset, int origin)
{
    if (m_pFile == nullptr) {
        QUIB_TRACE_IN("ImOtherDataSource::Seek", "%s", "");
        return 0;
    }
    if (origin != 0 && origin != 1 && origin != 2)
        origin = 0;
    return m_pFile->Seek(offset, origin);
}

qint64 ImOtherDataSource::GetSize()
{
    if (m_pFile == nullptr) {
        QUIB_TRACE_IN("ImOtherDataSource::GetSize", "%s", "");
        return 0;
    }
    return m_pFile->GetSize();
}

int ImOtherDataSource::IsOpen()
{
    if (m_pFile == nullptr) {
        QUIB_TRACE_IN("ImOtherDataSource::IsOpen", "%s", "");
        return 0;
    }
    return m_pFile->IsOpen();
}

bool ImOtherDataSource::Reopen()
{
    Close();
    return OnlyOpen(m_fileName);
}
