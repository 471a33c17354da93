#include <quibburnercdr/idatasource.h>

#include "image/imisodatasource.h"
#include "image/imotherdatasource.h"
#include "image/sourceerror.h"

#include <QtCore/QFileInfo>

namespace {

thread_local QString t_sourceError;

} // namespace

void SetDataSourceError(const QString& reason)
{
    t_sourceError = reason;
}

QString ImDataSouceFactory::LastError()
{
    return t_sourceError;
}

ImDataSouceFactory::ImDataSouceFactory() = default;

ImDataSouceFactory::~ImDataSouceFactory() = default;

ImDataSouceFactory& ImDataSouceFactory::operator=(const ImDataSouceFactory&)
{
    return *this;
}

IDataSource* ImDataSouceFactory::Open(const QString& path)
{
    if (path.isEmpty()) {
        SetDataSourceError(QStringLiteral("no image file given"));
        return nullptr;
    }
    const QFileInfo info(path);
    if (!info.exists()) {
        SetDataSourceError(QStringLiteral("no such file"));
        return nullptr;
    }
    // Only a regular file is an image: a named pipe, a device or a folder would hold up the
    // caller in open() or read nothing sensible.
    if (!info.isFile()) {
        SetDataSourceError(QStringLiteral("not a regular file"));
        return nullptr;
    }
    SetDataSourceError(QString());
    // The extension alone decides; the file's content is not looked at.
    const QString extension = info.suffix().toLower();
    if (extension == QLatin1String("iso") || extension == QLatin1String("tmp"))
        return new ImisoDataSource;
    static const char* const convertedExtensions[] = {
        "nrg", "mdf", "bin", "img", "cdi", "pdi", "b5i", "b6i", "dmg",
    };
    for (const char* converted : convertedExtensions) {
        if (extension == QLatin1String(converted))
            return new ImOtherDataSource;
    }
    SetDataSourceError(
        QStringLiteral("unknown image format \"%1\" (known: iso, tmp, nrg, mdf, bin, img, cdi, "
                       "pdi, b5i, b6i, dmg)")
            .arg(info.suffix()));
    return nullptr;
}
