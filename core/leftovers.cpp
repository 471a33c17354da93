#include "core/leftovers.h"

#include "core/trace.h"
#include "platform/platform.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QStringList>

QString TempFileNumber(quint32 random)
{
    quint32 modulus = 1;
    for (int i = 0; i < kTempNameRandomDigits; ++i)
        modulus *= 10;
    return QString::number(QCoreApplication::applicationPid())
           + QStringLiteral("%1").arg(random % modulus, kTempNameRandomDigits, 10,
                                      QLatin1Char('0'));
}

const QVector<TempFileKind>& JobTempFileKinds()
{
    static const QVector<TempFileKind> kinds = {
        {"burn", "txt", "mkisodirfile"},
        {"burnbd", "xml", "bsisoxml"},
        {"audiocdtext_", "dat", "audiocdtext"},
        {"disccopy_", "iso", "disccopy"},
    };
    return kinds;
}

qint64 TempFileCreator(const QString& fileName, const TempFileKind& kind)
{
    const QString prefix = QString::fromLatin1(kind.prefix);
    const QString suffix = QLatin1Char('.') + QString::fromLatin1(kind.extension);
    if (!fileName.startsWith(prefix) || !fileName.endsWith(suffix))
        return 0;
    const QString number =
        fileName.mid(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    if (number.size() <= kTempNameRandomDigits || number.size() > kTempNameRandomDigits + 18)
        return 0;
    for (const QChar c : number) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    }
    bool ok = false;
    const qint64 pid = number.left(number.size() - kTempNameRandomDigits).toLongLong(&ok);
    return ok ? pid : 0;
}

int SweepTempLeftovers(const QString& folder)
{
    if (folder.isEmpty())
        return 0;
    const QDir dir(folder);
    int removed = 0;
    for (const TempFileKind& kind : JobTempFileKinds()) {
        const QString keepKey = QString::fromLatin1(kind.keepKey);
        if (ReadTestIniValue(QStringLiteral("del"), keepKey, 1).toInt() == 0)
            continue;
        const QString pattern = QString::fromLatin1(kind.prefix) + QStringLiteral("*.")
                                + QString::fromLatin1(kind.extension);
        const QStringList names = dir.entryList(QStringList() << pattern,
                                                QDir::Files | QDir::Hidden, QDir::Unsorted);
        for (const QString& name : names) {
            const qint64 creator = TempFileCreator(name, kind);
            if (creator <= 0 || creator == QCoreApplication::applicationPid()
                || quib::platform::processRuns(creator))
                continue;
            if (quib::platform::removeOwnFile(dir.filePath(name)))
                ++removed;
        }
    }
    return removed;
}
