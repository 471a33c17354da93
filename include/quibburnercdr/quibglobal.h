#ifndef QUIBBURNERCDR_QUIBGLOBAL_H
#define QUIBBURNERCDR_QUIBGLOBAL_H

#include <QtCore/qglobal.h>

// QUIB_EXPORT marks the public API of the library: exported while the library is built,
// imported by applications, empty where the library's modules are linked statically.
#if defined(QUIB_BUILDING_LIBRARY)
#  define QUIB_EXPORT Q_DECL_EXPORT
#elif defined(QUIB_STATIC)
#  define QUIB_EXPORT
#else
#  define QUIB_EXPORT Q_DECL_IMPORT
#endif

#endif
