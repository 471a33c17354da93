#ifndef QUIB_IMAGE_SOURCEERROR_H
#define QUIB_IMAGE_SOURCEERROR_H

#include <QtCore/QString>

// Records the reason of ImDataSouceFactory::LastError() for the calling thread; an empty
// text clears it.
void SetDataSourceError(const QString& reason);

#endif
