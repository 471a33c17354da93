#ifndef QUIB_CORE_LEFTOVERS_H
#define QUIB_CORE_LEFTOVERS_H

// Temporary files of jobs name the process that made them, so that a later run can remove what
// a process that died (killed, crashed) left behind. A name is a prefix, a decimal number and an
// extension ("burn" 4711 004217 ".txt"): the number is the creator's process id followed by
// exactly kTempNameRandomDigits random digits.

#include <quibburnercdr/quibglobal.h>

#include <QtCore/QString>
#include <QtCore/QVector>

// Random digits at the end of the number of a temporary file's name.
constexpr int kTempNameRandomDigits = 6;

// The number of a temporary file's name for the calling process: its id followed by `random`
// modulo 10^kTempNameRandomDigits, zero-padded.
QString TempFileNumber(quint32 random);

// One kind of temporary file of the jobs.
struct TempFileKind {
    const char* prefix;     // "burn"
    const char* extension;  // "txt", without the dot
    const char* keepKey;    // the key of group "del" of test.ini that keeps such files when 0
};

// The kinds of temporary files the jobs make: the path-list file ("burn", "txt",
// mkisodirfile), the Blu-ray job file ("burnbd", "xml", bsisoxml), the CD-TEXT file
// ("audiocdtext_", "dat", audiocdtext) and the image of a copy with one drive ("disccopy_",
// "iso", disccopy).
const QVector<TempFileKind>& JobTempFileKinds();

// The creator's process id recorded in `fileName` (a name without folder) of `kind`; 0 when
// the name is not of that kind or records no id (a name made before ids were recorded).
qint64 TempFileCreator(const QString& fileName, const TempFileKind& kind);

// Removes from `folder` the temporary files of every kind in JobTempFileKinds whose creator no
// longer runs, except the kinds test.ini keeps ([del] key=0). Only regular files of the current
// user are removed; links and everything else stay. Returns the count removed.
int SweepTempLeftovers(const QString& folder);

#endif
