#ifndef QUIB_CONTRACTS_SHAREDIMAGENAME_H
#define QUIB_CONTRACTS_SHAREDIMAGENAME_H

// The names of the shared images a job hands its tools: "burn<n>.txt.xxx_mem". The library
// makes them, the burning tool takes an image argument of this form as a shared image, and
// leftovers of ended processes are found by the same prefix and suffix.

#include <QtCore/QString>

namespace quib::contracts {

extern const char kSharedImagePrefix[];  // "burn"
extern const char kSharedImageSuffix[];  // ".txt.xxx_mem"

// "burn1234.txt.xxx_mem" for 1234.
QString sharedImageName(quint32 number);

// Whether `name` is exactly a shared-image name: the prefix, one or more ASCII digits, the
// suffix. Such a name is no path: one with folders in it is not a shared-image name.
bool isSharedImageName(const QString& name);

} // namespace quib::contracts

#endif
