#include "commands/imburnerjobcmd.h"

#include "core/leftovers.h"
#include "core/trace.h"
#include "sharvex/sharvexfile.h"

#include <quibburnercdr/audiocdtext.h>
#include <quibburnercdr/imburner.h>
#include <quibburnercdr/imdiscinfo.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>

namespace {

// Names tried before GetTempFile gives up: many names taken, or a directory it cannot write.
const int kTempFileAttempts = 1000;

// Names tried before GetCanUseMem gives up.
const int kShareNameAttempts = 1000;
const int kShareRingBytes = 0x100000;

// Creates `path` exclusively (failing when anything exists there, a link included) with
// owner-only permissions.
bool createPrivateFile(const QString& path)
{
    QFile file(path);
#if QT_VERSION >= QT_VERSION_CHECK(6, 3, 0)
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
#else
    // Qt 5 has no open with permissions: the file is empty until its permissions are narrowed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.close();
        file.remove();
        return false;
    }
#endif
    return true;
}

} // namespace

int ImBurnerJobCmd::IsNewDVDPlusRW(ImBurner* burner)
{
    if (burner == nullptr) {
        QUIB_TRACE_IN("ImBurnerJobCmd::IsNewDVDPlusRW", "%s", "");
        return 0;
    }
    ImDiscInfo* disc = burner->GetMemberDiscInfo();
    if (disc == nullptr) {
        QUIB_TRACE_IN("ImBurnerJobCmd::IsNewDVDPlusRW", "%s", "");
        return 0;
    }
    const int type = disc->GetDiscType();
    return (type == DT_DVD_PLUS_RW || type == DT_BD_RE) && disc->IsNewDisc() != 0 ? 1 : 0;
}

QString ImBurnerJobCmd::GetTempFile(const QString& prefix, const QString& extension)
{
    QString dir = QDir::tempPath();
    if (dir.isEmpty()) {
        QUIB_TRACE_IN("ImBurnerJobCmd::GetTempFile", "%s", "");
        return QString();
    }
    if (!dir.endsWith(QDir::separator()) && !dir.endsWith(QLatin1Char('/')))
        dir += QDir::separator();
    for (int attempt = 0; attempt < kTempFileAttempts; ++attempt) {
        const quint32 n = QRandomGenerator::global()->bounded(0x7fffffffU);
        const QString path = dir + prefix + TempFileNumber(n) + QLatin1Char('.') + extension;
        if (createPrivateFile(path))
            return path;
    }
    QUIB_TRACE_IN("ImBurnerJobCmd::GetTempFile", "%s", "");
    return QString();
}

QStringList ImBurnerJobCmd::ListWaveFiles(const QString& folder, const QString& filter)
{
    const QDir dir(folder);
    const QString base = dir.absolutePath() + QDir::separator();
    QStringList files;
    const QStringList names =
        dir.entryList(QStringList() << filter, QDir::Files | QDir::Hidden, QDir::Unsorted);
    for (const QString& name : names)
        files << base + name;
    return files;
}

QString ImBurnerJobCmd::MakeCDTextFile(AudioCDTextMaker& maker)
{
    if (maker.GetAudioCDCDTextItem().isEmpty())
        return QString();
    const QString path = GetTempFile(QStringLiteral("audiocdtext_"), QStringLiteral("dat"));
    if (path.isEmpty())
        return QString();
    maker.CreateCDTextFile(path);
    return path;
}

void ImBurnerJobCmd::RemoveCDTextFile(const QString& path)
{
    if (path.isEmpty())
        return;
    if (ReadTestIniValue(QStringLiteral("del"), QStringLiteral("audiocdtext"), 1).toInt() == 0)
        return;
    QString name = path;
    name.remove(QLatin1Char('"'));
    if (!QFile::remove(name))
        QUIB_TRACE_IN("ImBurnerJob::BurnCDImp", "%s", "");
}

int ImBurnerJobCmd::GetCanUseMem(ISharvexFile** holder, QString* name)
{
    ISharvexFile* file = ISharvexFile::CreateInstance();
    if (file == nullptr) {
        QUIB_TRACE_IN("ImBurnerJobCmd::GetCanUseMem", "%s", "");
        return 0;
    }
    // A fresh random number per attempt: a generator reseeded with the clock would draw the
    // same name again within one millisecond and give up after a single taken name.
    for (int attempt = 0; attempt < kShareNameAttempts; ++attempt) {
        const quint32 n = QRandomGenerator::global()->bounded(0x7fffffffU);
        const QString shareName =
            QStringLiteral("burn") + QString::number(n) + QStringLiteral(".txt.xxx_mem");
        if (file->CreateShare(shareName.toLocal8Bit().constData(), kShareRingBytes)) {
            *holder = file;
            *name = shareName;
            return 1;
        }
    }
    ISharvexFile::Release(file);
    return 0;
}

qint64 ImBurnerJobCmd::GetISOSize(ISharvexFile** holder)
{
    if (holder == nullptr || *holder == nullptr) {
        QUIB_TRACE_IN("ImBurnerJobCmd::GetISOSize", "%s", "");
        return 0;
    }
    return (*holder)->GetShareSize();
}

void ImBurnerJobCmd::EndHolder(ISharvexFile** holder)
{
    if (holder == nullptr || *holder == nullptr)
        return;
    (*holder)->CloseShare();
    ISharvexFile::Release(*holder);
    *holder = nullptr;
}
