#ifndef QUIB_MORVANE_SECTORTRACK_H
#define QUIB_MORVANE_SECTORTRACK_H

#include "morvane/imagefile.h"
#include "morvane/userdata.h"

#include <QtCore/QByteArray>

#include <memory>

namespace morvane {

// Where the sectors of a data track lie in a data file and where their 2048 user bytes lie in
// each stored sector.
struct TrackLayout {
    qint64 fileOffset = 0;   // byte offset of the track's first stored sector
    qint64 sectorCount = 0;  // stored sectors of the track
    int sectorStride = 2048; // bytes per stored sector: 2048, 2336, 2352, 2368 or 2448
    int payloadOffset = 0;   // offset of the user data inside a stored sector: 0, 8, 16 or 24
    qint64 firstLba = -1;    // the disc address of the track's first sector; -1 when unknown
};

// The user data of one track: sectorCount * 2048 bytes. Runs of stored sectors are read with one
// file read each and their payloads copied straight into the caller's buffer.
class SectorTrackData : public UserData
{
public:
    // `file` is open; `layout` lies inside it (checked by the caller).
    SectorTrackData(std::unique_ptr<ImageFile> file, const TrackLayout& layout, const QString& format);

    qint64 size() const override { return m_layout.sectorCount * 2048; }
    qint64 read(qint64 offset, char* buffer, qint64 length, QString* why) override;
    void close() override { m_file->close(); }
    QString describe() const override;

private:
    std::unique_ptr<ImageFile> m_file;
    TrackLayout m_layout;
    QString m_format;
    QByteArray m_staging;
};

} // namespace morvane

#endif
