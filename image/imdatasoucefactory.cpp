#include <quibburnercdr/idatasource.h>

#include "image/imisodatasource.h"
#include "image/imotherdatasource.h"

#include <QtCore/QFileInfo>

ImDataSouceFactory::ImDataSouceFactory() = default;

ImDataSouceFactory::~ImDataSouceFactory() = default;

ImDataSouceFactory& ImDataSouceFactory::operator=(const ImDataSouceFactory&)
{
    return *this;
}

IDataSource* ImDataSouceFactory::Open(const QString& path)
{
    if (path.isEmpty())
        return nullptr;
    const QFileInfo info(path);
    // Only a regular file is an image: a named pipe, a device or a folder would hold up the
    // caller in open() or read nothing sensible.
    if (!info.isFile())
        return nullptr;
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
    return nullptr;
}
