#ifndef QUIB_IMAGE_IMOTHERDATASOURCE_H
#define QUIB_IMAGE_IMOTHERDATASOURCE_H

#include <quibburnercdr/idatasource.h>

#include <QtCore/QMap>
#include <QtCore/QString>

class IDiscImage;
class IQuibFile;

// A disc image of another format ("nrg", "mdf", "bin", "img", "cdi", "pdi", "b5i", "b6i",
// "dmg"), read through the image-format library: the 2048-byte user data of its first data
// track (the whole decoded disk of a DMG). Apart from DMG images, only images whose sector 16
// carries the ISO 9660 identifier "CD001" are accepted.
//
// States: closed (no objects), half open (converted file only: the disc image could not be
// made, or the path was empty), open (both). Every open returns to closed first. Operations
// whose object is missing write a trace and return 0.
class ImOtherDataSource : public IDataSource
{
public:
    ImOtherDataSource();
    // Releases both objects.
    ~ImOtherDataSource() override;

    // Opens `path` without looking at its content. True when the disc image object was made.
    bool OnlyOpen(const QString& path);
    // Opens `path`; apart from "dmg" files, sector 16 must carry "CD001" (the volume facts are
    // then filled and the read position is at the start), otherwise both objects are released
    // and the result is false.
    bool Open(const QString& path) override;
    // Ends the converted file's access; the objects stay until the next open or destruction.
    void Close() override;
    // The disc image's read: the count read, 0 at the end, -1 on a read or decoding error.
    int Read(char* buffer, int length) override;
    // Reads sector 16 from the start of the data, refills the volume facts and returns the
    // volume identifier (null when sector 16 gives no bytes). Leaves the source reopened at
    // position 0.
    QString GetVolumeLabel() override;
    QString GetProperty(const QString& key) override;
    qint64 Tell() override;
    // Origins 0, 1 and 2 are passed on; any other counts as 0. The new position, or -1.
    qint64 Seek(int offset, int origin) override;
    qint64 GetSize() override;
    int IsOpen() override;
    // Close(), then OnlyOpen() of the path of the last open.
    bool Reopen() override;

private:
    Q_DISABLE_COPY(ImOtherDataSource)

    void ReleaseObjects();
    // The common first steps of OnlyOpen and Open; `function` names the trace point.
    void OpenObjects(const QString& path, const char* function);

    IDiscImage* m_pImage;
    IQuibFile* m_pFile;
    QString m_fileName;
    QMap<QString, QString> m_volumeFacts;
};

#endif
