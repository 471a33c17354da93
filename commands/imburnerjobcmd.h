#ifndef QUIB_COMMANDS_IMBURNERJOBCMD_H
#define QUIB_COMMANDS_IMBURNERJOBCMD_H

// Small command functions shared by the burn and image commands. They keep no state and run on
// the thread of their caller.

#include <quibburnercdr/quibglobal.h>

#include <QtCore/QString>
#include <QtCore/QStringList>

class AudioCDTextMaker;
class ISharvexFile;
class ImBurner;

class ImBurnerJobCmd
{
public:
    // 1 when the disc record of `burner` (the last probe's; no probe is made) is a DVD+RW or
    // BD-RE that was never formatted; 0 otherwise, with a trace when there is no handle or no
    // disc record.
    static int IsNewDVDPlusRW(ImBurner* burner);

    // A new, empty temporary file `prefix` + n + "." + `extension` in the temporary directory
    // (n a decimal number: this process's id and random digits, see core/leftovers.h, so a
    // later run can remove it should this process die), created exclusively and readable and
    // writable by the owner only, so nobody else can plant or read it. Its path, or a null
    // string (with a trace) when the temporary directory is unknown or no file could be created
    // there.
    static QString GetTempFile(const QString& prefix, const QString& extension);

    // The files of `folder` matching `filter` (hidden ones too, in the file system's order), each
    // as the folder's absolute path + separator + name.
    static QStringList ListWaveFiles(const QString& folder, const QString& filter);

    // Writes the path-list file of an image built from `folder`: a new temporary file
    // "burnN.txt" (see GetTempFile: created exclusively, owner-only) whose whole content is the
    // folder in the local 8-bit encoding, without a line end. Returns its path in double quotes;
    // a null string (with a trace) when the temporary directory is unknown, an empty one when
    // the file could not be made or written (nothing is left behind then).
    static QString AppendFolderByTempFile(const QString& folder);

    // `name` without the one pair of double quotes that encloses it (AppendFolderByTempFile's
    // result); unchanged when it is not enclosed. Quotes inside the name are part of the path
    // (a temporary folder may hold them) and stay.
    static QString UnquotedPath(const QString& name);

    enum class CDTextFile { Made, NoTempFile, NotWritten };
    // Writes the CD-TEXT of `maker` to a new temporary file "audiocdtext_N.dat" and gives its
    // path in `*path` (empty when `maker` has no items: Made all the same). NoTempFile when no
    // temporary file could be made, NotWritten when the maker could not write a whole file (its
    // entries do not fit CD-TEXT, or the write failed); then no file is left and `*path` is
    // empty.
    static CDTextFile MakeCDTextFile(AudioCDTextMaker& maker, QString* path);

    // A new, empty Blu-ray job file "burnbdN.xml" in the temporary directory (see GetTempFile:
    // created exclusively, owner-only) into `name`; `name` is emptied (with a trace) when the
    // temporary directory is unknown or no file could be created.
    static void GetBDConfigXMLFilePath(QString* name);

    // Deletes the CD-TEXT file `path` of a finished burn unless test.ini keeps it ([del]
    // audiocdtext=0). Does nothing for an empty path; a failed deletion writes a trace.
    static void RemoveCDTextFile(const QString& path);

    // Creates a new shared image "burnN.txt.xxx_mem" (1 MiB ring) under a random name, trying up
    // to 1000 names. On success stores the attached object in `holder` (which must be empty)
    // and the name in `name` and returns 1; otherwise returns 0 and leaves both unchanged.
    static int GetCanUseMem(ISharvexFile** holder, QString* name);

    // The image size announced in the holder's shared image; 0 (with a trace) for an empty
    // holder.
    static qint64 GetISOSize(ISharvexFile** holder);

    // Ends a holder: closes and releases its object and empties it. Does nothing when empty.
    static void EndHolder(ISharvexFile** holder);
};

#endif
