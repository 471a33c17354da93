#include "tools/bluvist/imagewriter.h"

#include "contracts/imagelines.h"
#include <QtCore/QFile>

#include <cstring>
#include <vector>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#endif

namespace quib::bluvist {

namespace {

// Collects the image in chunks of kWriteChunkBytes and hands each full chunk to the sink.
class ChunkWriter
{
public:
    ChunkWriter(ImageSink& sink, QString* error)
        : m_sink(sink), m_error(error), m_buffer(size_t(kWriteChunkBytes)) {}

    qint64 position() const { return m_position; }

    bool append(const QByteArray& bytes) { return append(bytes.constData(), bytes.size()); }

    bool append(const char* data, qint64 length)
    {
        while (length > 0) {
            const int count = int(qMin<qint64>(length, room()));
            std::memcpy(m_buffer.data() + m_used, data, size_t(count));
            data += count;
            length -= count;
            if (!commit(count))
                return false;
        }
        return true;
    }

    bool appendZeros(qint64 length)
    {
        while (length > 0) {
            const int count = int(qMin<qint64>(length, room()));
            std::memset(m_buffer.data() + m_used, 0, size_t(count));
            length -= count;
            if (!commit(count))
                return false;
        }
        return true;
    }

    // Copies `length` bytes of `file` (`path` names it in messages), read straight into the
    // buffer.
    bool appendFile(QFile& file, const QString& path, qint64 length)
    {
        while (length > 0) {
            const int wanted = int(qMin<qint64>(length, room()));
            const qint64 count = file.read(m_buffer.data() + m_used, wanted);
            if (count < 0) {
                *m_error = contracts::sourceProblemText(contracts::SourceProblemKind::CannotRead,
                                                        path, file.errorString());
                return false;
            }
            if (count == 0) {
                *m_error = contracts::sourceProblemText(
                    contracts::SourceProblemKind::CannotRead, path,
                    QStringLiteral("the file became shorter while the image was written"));
                return false;
            }
            length -= count;
            if (!commit(int(count)))
                return false;
        }
        return true;
    }

    bool flush()
    {
        if (m_used == 0)
            return true;
        const int count = m_used;
        m_used = 0;
        return m_sink.write(m_buffer.data(), count, m_error);
    }

private:
    int room() const { return kWriteChunkBytes - m_used; }

    bool commit(int count)
    {
        m_used += count;
        m_position += count;
        return m_used < kWriteChunkBytes || flush();
    }

    ImageSink& m_sink;
    QString* m_error;
    std::vector<char> m_buffer;
    int m_used = 0;
    qint64 m_position = 0;
};

bool writeMetadataPartition(const ImagePlan& plan, ChunkWriter& out)
{
    const qint64 start = out.position();
    if (!out.append(renderFileSetDescriptors(plan)))
        return false;
    for (size_t i = 0; i < plan.nodes.size(); ++i) {
        if (!out.append(renderEntry(plan, int(i))))
            return false;
    }
    return out.appendZeros(start + qint64(plan.metadataBlocks) * kSectorSize - out.position());
}

qint64 partitionOffset(quint32 block)
{
    return (qint64(kPartitionStart) + block) * kSectorSize;
}

bool layoutError(QString* error)
{
    *error = QStringLiteral("internal error: the image does not follow its layout");
    return false;
}

} // namespace

bool writeImage(const ImagePlan& plan, ImageSink& sink, QString* error)
{
    ChunkWriter out(sink, error);
    if (!out.append(renderVolumeArea(plan)) || !out.append(renderMetadataFileEntry(plan, false))
        || !out.append(renderMetadataFileEntry(plan, true))
        || !out.appendZeros(partitionOffset(kMirrorStart) - out.position())
        || !writeMetadataPartition(plan, out))
        return false;
    if (out.position() != partitionOffset(plan.metadataStartBlock))
        return layoutError(error);
    if (!writeMetadataPartition(plan, out))
        return false;
    if (out.position() != partitionOffset(plan.dataStartBlock))
        return layoutError(error);

    for (size_t i = 0; i < plan.nodes.size(); ++i) {
        const SourceNode& node = plan.nodes[i];
        const PlannedEntry& entry = plan.entries[i];
        if (entry.dataBlock == 0 || node.directory)
            continue;
        if (out.position() != partitionOffset(entry.dataBlock))
            return layoutError(error);
        if (node.link) {
            const qint64 bytes = entry.linkComponents.size();
            if (!out.append(entry.linkComponents)
                || !out.appendZeros((kSectorSize - bytes % kSectorSize) % kSectorSize))
                return false;
            continue;
        }
        QFile file(node.path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            *error = contracts::sourceProblemText(contracts::SourceProblemKind::CannotRead,
                                                  node.path, file.errorString());
            return false;
        }
#ifdef Q_OS_LINUX
        ::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
        const qint64 padding = (kSectorSize - node.size % kSectorSize) % kSectorSize;
        if (!out.appendFile(file, node.path, node.size) || !out.appendZeros(padding))
            return false;
    }

    if (out.position() != partitionOffset(plan.partitionBlocks))
        return layoutError(error);
    if (!out.append(renderAnchor(kPartitionStart + plan.partitionBlocks)) || !out.flush())
        return false;
    if (out.position() != plan.imageBytes())
        return layoutError(error);
    return true;
}

} // namespace quib::bluvist
