#include "tools/mkisofs/imagewriter.h"

#include "tools/common/fileio.h"
#include "tools/mkisofs/isoformat.h"
#include "tools/mkisofs/udfformat.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quib::mkisofs {

namespace {

} // namespace

ImageWriter::ImageWriter(ImageLayout& layout, BlockOutput& output)
    : m_layout(layout)
    , m_out(output)
{
}

bool ImageWriter::at(uint64_t lba)
{
    if (m_out.position() == lba * kBlockBytes)
        return true;
    m_failure = Failure::Internal;
    m_internal = QStringLiteral("layout mismatch: at byte %1 instead of block %2")
                     .arg(m_out.position())
                     .arg(lba);
    return false;
}

bool ImageWriter::put(const QByteArray& bytes)
{
    if (m_out.append(bytes))
        return true;
    m_failure = Failure::Output;
    return false;
}

bool ImageWriter::sourceFailure(SourceProblem::Kind kind, const QByteArray& path,
                                const QString& detail)
{
    m_failure = Failure::Source;
    m_problem.kind = kind;
    m_problem.path = path;
    m_problem.detail = detail;
    return false;
}

bool ImageWriter::copyFile(const Node* file)
{
    const QByteArray path = m_layout.tree().sourcePath(file);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return sourceFailure(SourceProblem::CannotOpen, path, systemError(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st;
    if (::fstat(fd, &st) != 0)
        return sourceFailure(SourceProblem::CannotRead, path, systemError(errno));
    if (uint64_t(st.st_size) != file->size)
        return sourceFailure(SourceProblem::CannotRead, path,
                             QStringLiteral("the file changed its size while the image was made"));
    if (file->size > (1u << 20))
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    uint64_t remaining = file->size;
    while (remaining > 0) {
        size_t room = 0;
        char* p = m_out.space(&room);
        if (!p) {
            m_failure = Failure::Output;
            return false;
        }
        const ssize_t n = ::read(fd, p, size_t(std::min<uint64_t>(room, remaining)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return sourceFailure(SourceProblem::CannotRead, path, systemError(errno));
        if (n == 0)
            return sourceFailure(SourceProblem::CannotRead, path,
                                 QStringLiteral("the file became shorter while the image was made"));
        remaining -= uint64_t(n);
        if (!m_out.commit(size_t(n))) {
            m_failure = Failure::Output;
            return false;
        }
    }
    const uint64_t tail = (kBlockBytes - file->size % kBlockBytes) % kBlockBytes;
    if (!m_out.zeros(tail)) {
        m_failure = Failure::Output;
        return false;
    }
    return true;
}

bool ImageWriter::write()
{
    const ImageSettings& settings = m_layout.settings();
    if (!put(QByteArray(16 * kBlockBytes, '\0')) || !put(m_layout.volumeDescriptors()))
        return false;

    if (settings.udf) {
        const udf::Volume volume = m_layout.udfVolume();
        if (!put(QByteArray(int((udf::kMainSequenceLba * kBlockBytes) - m_out.position()), '\0'))
            || !at(udf::kMainSequenceLba)
            || !put(udf::volumeDescriptorSequence(volume, udf::kMainSequenceLba))
            || !put(udf::volumeDescriptorSequence(volume, udf::kReserveSequenceLba))
            || !at(udf::kIntegrityLba) || !put(udf::integritySequence(volume))
            || !put(QByteArray(int((udf::kAnchorLba * kBlockBytes) - m_out.position()), '\0'))
            || !at(udf::kAnchorLba) || !put(udf::anchor(udf::kAnchorLba)))
            return false;
    }

    for (const bool joliet : {false, true}) {
        for (const bool bigEndian : {false, true}) {
            QByteArray table = m_layout.pathTable(joliet, bigEndian);
            table.append(QByteArray(int((kBlockBytes - table.size() % kBlockBytes) % kBlockBytes), '\0'));
            if (!at(m_layout.pathTableLba(joliet, bigEndian)) || !put(table))
                return false;
        }
    }

    for (Node* folder : m_layout.isoFolderPlacement()) {
        if (!at(folder->dir->isoLba) || !put(m_layout.isoFolderExtent(folder)))
            return false;
    }
    for (const Node* folder : m_layout.jolietFolders()) {
        if (!at(folder->dir->jolietLba) || !put(m_layout.jolietFolderExtent(folder)))
            return false;
    }

    if (settings.udf) {
        const uint32_t partition = m_layout.partitionLba();
        if (!at(partition) || !put(udf::fileSet(m_layout.udfVolume())))
            return false;
        for (const Node* folder : m_layout.sourceFolders()) {
            QByteArray data = m_layout.udfFolderData(folder);
            data.append(QByteArray(int((kBlockBytes - data.size() % kBlockBytes) % kBlockBytes), '\0'));
            if (!at(uint64_t(partition) + folder->udfEntryBlock) || !put(m_layout.udfEntry(folder))
                || !at(uint64_t(partition) + folder->dir->udfDataBlock) || !put(data))
                return false;
        }
        if (!m_layout.forEachFile([&](const Node* file) {
                return at(uint64_t(partition) + file->udfEntryBlock) && put(m_layout.udfEntry(file));
            }))
            return false;
        for (const Node* link : m_layout.links()) {
            QByteArray path = udf::symlinkPath(m_layout.tree().linkTarget(link));
            path.append(QByteArray(int((kBlockBytes - path.size() % kBlockBytes) % kBlockBytes), '\0'));
            if (!at(uint64_t(partition) + link->udfEntryBlock) || !put(m_layout.udfEntry(link))
                || !at(uint64_t(partition) + m_layout.tree().link(link).udfDataBlock) || !put(path))
                return false;
        }
    }

    if (!at(m_layout.dataLba()))
        return false;
    if (!m_layout.forEachFile([this](const Node* file) { return at(file->dataLba) && copyFile(file); }))
        return false;

    if (!at(m_layout.dataEndLba()))
        return false;
    const uint32_t anchorBlocks = settings.udf ? 1 : 0;
    if (!m_out.zeros(uint64_t(kPaddingBlocks - anchorBlocks) * kBlockBytes)) {
        m_failure = Failure::Output;
        return false;
    }
    if (settings.udf && !put(udf::anchor(m_layout.totalBlocks() - 1)))
        return false;
    if (!at(m_layout.totalBlocks()))
        return false;
    if (!m_out.flush()) {
        m_failure = Failure::Output;
        return false;
    }
    return true;
}

} // namespace quib::mkisofs
