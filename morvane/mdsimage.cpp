#include "morvane/mdsimage.h"

#include "morvane/imagefile.h"

#include <cstring>

namespace morvane {

namespace {

const char Signature[] = "MEDIA DESCRIPTOR";
const int HeaderSize = 88;
const int SessionBlockSize = 24;
const int TrackBlockSize = 80;
const int MaxSessions = 99;

bool inside(const QByteArray& data, qint64 offset, qint64 length)
{
    return offset >= 0 && length >= 0 && offset <= data.size() && length <= data.size() - offset;
}

bool isAudioMode(int mode)
{
    return (mode & 0x07) == 0x01;
}

} // namespace

bool isMdsDescriptor(const QByteArray& head)
{
    return head.size() >= 16 && std::memcmp(head.constData(), Signature, 16) == 0;
}

bool mdsDataTrack(const QByteArray& mds, qint64 mdfSize, TrackLayout& track, QString* mdfName, QString* why)
{
    mdfName->clear();
    if (mds.size() < HeaderSize || !isMdsDescriptor(mds)) {
        *why = QStringLiteral("not an MDS descriptor");
        return false;
    }
    const uchar* d = bytes(mds);
    if (d[16] != 1) {
        *why = QStringLiteral("MDS version %1.%2 is not supported").arg(d[16]).arg(d[17]);
        return false;
    }
    const int mediumType = le16(d + 18);
    const bool cd = mediumType < 0x10;
    const int sessions = le16(d + 20);
    const quint32 sessionsOffset = le32(d + 80);
    if (sessions < 1 || sessions > MaxSessions || !inside(mds, sessionsOffset, qint64(sessions) * SessionBlockSize)) {
        *why = QStringLiteral("MDS session table (%1 sessions at %2) outside the descriptor").arg(sessions).arg(sessionsOffset);
        return false;
    }
    for (int s = 0; s < sessions; ++s) {
        const uchar* session = d + sessionsOffset + s * SessionBlockSize;
        const int blocks = session[10];
        const quint32 tracksOffset = le32(session + 20);
        if (!inside(mds, tracksOffset, qint64(blocks) * TrackBlockSize)) {
            *why = QStringLiteral("MDS track blocks of session %1 outside the descriptor").arg(s + 1);
            return false;
        }
        for (int b = 0; b < blocks; ++b) {
            const uchar* block = d + tracksOffset + b * TrackBlockSize;
            const int point = block[4];
            if (point < 1 || point > 99 || isAudioMode(block[0]))
                continue;
            const int subchannel = block[1];
            const quint32 extraOffset = le32(block + 12);
            const int sectorSize = le16(block + 16);
            const quint64 startOffset = le64(block + 40);
            const quint32 files = le32(block + 48);
            const quint32 footerOffset = le32(block + 52);
            if (subchannel != 0 && subchannel != 0x08) {
                *why = QStringLiteral("MDS track %1 has the unknown subchannel mode 0x%2").arg(point).arg(subchannel, 0, 16);
                return false;
            }
            if (subchannel == 0x08 && sectorSize != 2448) {
                *why = QStringLiteral("MDS track %1 has subchannel but %2-byte sectors").arg(point).arg(sectorSize);
                return false;
            }
            if (files > 1) {
                *why = QStringLiteral("MDS track %1 is split over %2 data files; split images are not supported").arg(point).arg(files);
                return false;
            }
            if (startOffset > quint64(mdfSize) || sectorSize <= 0) {
                *why = QStringLiteral("MDS track %1 starts at byte %2, past the end of the MDF (%3 bytes)").arg(point).arg(startOffset).arg(mdfSize);
                return false;
            }
            track = TrackLayout();
            track.fileOffset = qint64(startOffset);
            track.sectorStride = sectorSize;
            track.firstLba = qint32(le32(block + 36));
            if (cd) {
                if (!inside(mds, extraOffset, 8) || extraOffset == 0) {
                    *why = QStringLiteral("MDS track %1 has no extra block").arg(point);
                    return false;
                }
                track.sectorCount = le32(d + extraOffset + 4);
            } else {
                track.sectorCount = (mdfSize - track.fileOffset) / sectorSize;
            }
            if (files == 1 && inside(mds, footerOffset, 16)) {
                const quint32 nameOffset = le32(d + footerOffset);
                const bool wide = le32(d + footerOffset + 4) != 0;
                if (nameOffset < quint32(mds.size())) {
                    if (wide) {
                        QString name;
                        for (qint64 i = nameOffset; i + 1 < mds.size() && name.size() < 1024; i += 2) {
                            const ushort c = le16(d + i);
                            if (c == 0)
                                break;
                            name.append(QChar(c));
                        }
                        *mdfName = name;
                    } else {
                        const QByteArray tail = mds.mid(int(nameOffset), 1024);
                        *mdfName = QString::fromLocal8Bit(tail.constData(), int(qstrnlen(tail.constData(), uint(tail.size()))));
                    }
                }
            }
            return true;
        }
    }
    *why = QStringLiteral("the MDS descriptor has no data track (audio only)");
    return false;
}

} // namespace morvane
