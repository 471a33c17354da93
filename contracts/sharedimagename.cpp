#include "contracts/sharedimagename.h"

#include <QtCore/QRegularExpression>

namespace quib::contracts {

const char kSharedImagePrefix[] = "burn";
const char kSharedImageSuffix[] = ".txt.xxx_mem";

QString sharedImageName(quint32 number)
{
    return QLatin1String(kSharedImagePrefix) + QString::number(number)
           + QLatin1String(kSharedImageSuffix);
}

bool isSharedImageName(const QString& name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^") + QRegularExpression::escape(QLatin1String(kSharedImagePrefix))
        + QStringLiteral("[0-9]+") + QRegularExpression::escape(QLatin1String(kSharedImageSuffix))
        + QStringLiteral("$"));
    return pattern.match(name).hasMatch();
}

} // namespace quib::contracts
