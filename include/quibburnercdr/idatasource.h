#ifndef QUIBBURNERCDR_IDATASOURCE_H
#define QUIBBURNERCDR_IDATASOURCE_H

#include <quibburnercdr/quibglobal.h>

#include <QtCore/QString>

/// Read access to the 2048-byte-sector user data of a disc image, plus a few facts of its
/// ISO 9660 primary volume descriptor. Made by ImDataSouceFactory, ended by Release().
/// A source is used by one thread at a time.
class QUIB_EXPORT IDataSource
{
public:
    virtual ~IDataSource();
    /// Opens the image at `path` (closing one that was open); true when its user data can be
    /// read.
    virtual bool Open(const QString& path) = 0;
    /// Closes the image; the source can be opened again.
    virtual void Close() = 0;
    /// Reads up to `length` bytes at the current position: the count read, 0 or less at the
    /// end or on error.
    virtual int Read(char* buffer, int length) = 0;
    /// Reads sector 16, refills the volume facts and returns the volume identifier (null when
    /// the sector cannot be read).
    virtual QString GetVolumeLabel() = 0;
    /// A volume fact ("isosize", "id", "system_id"); null when absent.
    virtual QString GetProperty(const QString& key) = 0;
    /// The current position in the user data, in bytes.
    virtual qint64 Tell() = 0;
    /// origin 0: from the start, 1: from the current position, 2: from the end.
    virtual qint64 Seek(int offset, int origin) = 0;
    /// The size of the image's user data in bytes.
    virtual qint64 GetSize() = 0;
    /// Non-zero while an image is open.
    virtual int IsOpen() = 0;
    /// Opens the last image again from its start; true on success.
    virtual bool Reopen() = 0;

    /// Destroys the source; does nothing on a null object. Calling a member through a null
    /// pointer is undefined in C++, so callers holding a possibly null pointer use the static
    /// form below.
    void Release();
    /// Destroys `source` through its virtual destructor; does nothing when it is null.
    static void Release(IDataSource* source);

protected:
    /// Sources are made by ImDataSouceFactory.
    IDataSource();
    /// Copies nothing of an open image.
    IDataSource(const IDataSource& other);
    /// Copies nothing of an open image.
    IDataSource& operator=(const IDataSource& other);
};

/// Makes the data source for a disc-image file.
class QUIB_EXPORT ImDataSouceFactory
{
public:
    /// A factory; it holds no state.
    ImDataSouceFactory();
    ~ImDataSouceFactory();
    /// A factory holds no state: nothing is copied.
    ImDataSouceFactory& operator=(const ImDataSouceFactory& other);

    /// A new, unopened source chosen by the file's extension (case ignored): plain ISO images
    /// for "iso" and "tmp"; images read through the image-format library for "nrg", "mdf",
    /// "bin", "img", "cdi", "pdi", "b5i", "b6i" and "dmg". Null for an empty path, a missing
    /// file or another extension. The file's content is not looked at.
    IDataSource* Open(const QString& path);

    /// Why the last refusal on the calling thread happened, for the user: of this Open (no file
    /// given, no such file, an extension of no known format) or of a source's Open (a file that
    /// cannot be read, an ISO image that is not whole sectors, the image-format library's
    /// reason: no data track on an audio disc, an unsupported DMG chunk type, a table past the
    /// end of the file, no ISO 9660 volume), or of a source's Read that failed. Empty after an
    /// Open that succeeded. The reason is kept per thread.
    static QString LastError();
};

#endif
