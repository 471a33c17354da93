#ifndef QUIB_IMAGE_IMISODATASOURCE_H
#define QUIB_IMAGE_IMISODATASOURCE_H

#include <quibburnercdr/idatasource.h>

#include <QtCore/QFile>
#include <QtCore/QMap>
#include <QtCore/QString>

// A plain ISO image file ("iso", "tmp"): the file's bytes are the disc's 2048-byte sectors,
// sector 16 is the primary volume descriptor.
class ImisoDataSource : public IDataSource
{
public:
    ImisoDataSource();
    // Closes the file.
    ~ImisoDataSource() override;

    // Opens `path` read-only. False for an empty path or a file that cannot be opened, and
    // false for a size that is not a multiple of 2048; in that last case the file stays open
    // and IsOpen() stays 1 until Close().
    bool Open(const QString& path) override;
    void Close() override;
    // The count read, 0 at the end of the file, -1 on error.
    int Read(char* buffer, int length) override;
    // Reads sector 16 and refills the volume facts. Null, with the facts empty and the
    // position left at byte 32768, when the read gives 0 bytes; otherwise the position is
    // restored. A read error counts as a sector of zero bytes (empty label, "id" and
    // "system_id").
    QString GetVolumeLabel() override;
    QString GetProperty(const QString& key) override;
    qint64 Tell() override;
    // Moves to `offset` bytes from the start of the file, whatever `origin` says. The new
    // position, or -1 (with a trace) when the move fails.
    qint64 Seek(int offset, int origin) override;
    qint64 GetSize() override;
    // 1 from a successful file open until Close(), else 0.
    int IsOpen() override;
    // Close(), then Open() of the path given to the last Open().
    bool Reopen() override;

private:
    Q_DISABLE_COPY(ImisoDataSource)

    QMap<QString, QString> m_volumeFacts;
    QFile m_file;
    QString m_fileName;
    int m_isOpen;
};

#endif
