#include "commands/imburnerjobcmd.h"

#include "contracts/sharedimagename.h"
#include "core/leftovers.h"
#include "core/trace.h"
#include "platform/platform.h"
#include "sharvex/sharvexfile.h"

#include <quibburnercdr/audiocdtext.h>
#include <quibburnercdr/imburner.h>
#include <quibburnercdr/imdiscinfo.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>

namespace {

// Names tried before GetTempFile gives up: many names taken, or a directory it cannot write.
const int kTempFileAttempts = 1000;

// Names tried before GetCanUseMem gives up.
const int kShareNameAttempts = 1000;
const int kShareRingBytes = 0x100000;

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
        if (quib::platform::createPrivateFile(path))
            return path;
        // Nothing there yet the file could not be made: the folder itself refuses (missing,
        // read-only, not a folder); other names would fare no better.
        const QFileInfo taken(path);
        if (!taken.exists() && !taken.isSymLink())
            break;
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

ImBurnerJobCmd::CDTextFile ImBurnerJobCmd::MakeCDTextFile(AudioCDTextMaker& maker, QString* path)
{
    path->clear();
    if (maker.GetAudioCDCDTextItem().isEmpty())
        return CDTextFile::Made;
    const QString made = GetTempFile(QStringLiteral("audiocdtext_"), QStringLiteral("dat"));
    if (made.isEmpty())
        return CDTextFile::NoTempFile;
    // A file the maker did not write whole (its entries do not fit CD-TEXT, or the write
    // failed) is never handed on: an empty file would make the burn go on without the text.
    if (maker.CreateCDTextFile(made) != 1 || QFileInfo(made).size() <= 0) {
        QUIB_TRACE_IN("ImBurnerJobCmd::MakeCDTextFile", "%s", "the CD-TEXT file was not written");
        QFile::remove(made);
        return CDTextFile::NotWritten;
    }
    *path = made;
    return CDTextFile::Made;
}

QString ImBurnerJobCmd::UnquotedPath(const QString& name)
{
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
        return name.mid(1, name.size() - 2);
    return name;
}

void ImBurnerJobCmd::RemoveCDTextFile(const QString& path)
{
    if (path.isEmpty())
        return;
    if (ReadTestIniValue(QStringLiteral("del"), QStringLiteral("audiocdtext"), 1).toInt() == 0)
        return;
    if (!QFile::remove(UnquotedPath(path)))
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
        const QString shareName = quib::contracts::sharedImageName(n);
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
