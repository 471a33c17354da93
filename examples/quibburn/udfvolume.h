#ifndef QUIBBURN_UDFVOLUME_H
#define QUIBBURN_UDFVOLUME_H

// The UDF volume of an image that has no ISO 9660 file system (a Blu-ray image), read through
// the image's data source: the data source itself reports only ISO 9660 facts.

#include <quibburnercdr/idatasource.h>

#include <QtCore/QString>

#include <optional>

struct UdfVolume {
    QString standard; // the UDF volume structure: "NSR02" (UDF up to 1.50) or "NSR03"
    QString label;    // the logical volume identifier (else the primary volume identifier)
};

// Reads the volume recognition sequence from sector 16, the anchor at sector 256 and the main
// volume descriptor sequence it names. Nothing when the image has no NSR descriptor or no
// valid anchor, or its descriptors cannot be read. The source's read position is restored.
std::optional<UdfVolume> ReadUdfVolume(IDataSource* source);

#endif
