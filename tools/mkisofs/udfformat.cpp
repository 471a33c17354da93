#include "tools/mkisofs/udfformat.h"

#include "tools/common/bytes.h"
#include "tools/common/udffields.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>

#include <algorithm>

#include <cstring>

namespace quib::mkisofs::udf {

namespace {

using namespace quib::tools;
using namespace quib::tools::udf;

constexpr uint16_t kUdfRevision = 0x0102;
constexpr uint16_t kDescriptorVersion = 2;
constexpr uint32_t kDescriptorBytes = 512;
constexpr char kImplementationId[] = "*quibburnercdr mkisofs";

uint8_t* bytes(QByteArray& b)
{
    return tools::writableBytes(b);
}

void finishTag(uint8_t* p, uint16_t id, uint32_t location, uint32_t length)
{
    tools::udf::finishTag(p, id, kDescriptorVersion, location, length);
}

void putTimestamp(uint8_t* p, int64_t time)
{
    tools::udf::putTimestamp(p, QDateTime::fromSecsSinceEpoch(time, Qt::UTC));
}

void putDomainId(uint8_t* p)
{
    uint8_t suffix[8];
    domainSuffix(suffix, kUdfRevision);
    putEntityId(p, "*OSTA UDF Compliant", suffix);
}

void putUdfId(uint8_t* p, const char* identifier)
{
    uint8_t suffix[8];
    udfSuffix(suffix, kUdfRevision);
    putEntityId(p, identifier, suffix);
}

void putImplementationId(uint8_t* p)
{
    tools::udf::putImplementationId(p, kImplementationId);
}

QByteArray descriptorBlock()
{
    return QByteArray(2048, '\0');
}

} // namespace

QByteArray volumeDescriptorSequence(const Volume& v, uint32_t lba)
{
    QByteArray sequence(int(kSequenceBlocks * 2048), '\0');
    uint8_t* base = bytes(sequence);
    uint32_t number = 0;

    uint8_t* p = base; // primary volume descriptor
    put32le(p + 16, number++);
    putDString(p + 24, 32, v.label);
    put16le(p + 56, 1);
    put16le(p + 58, 1);
    put16le(p + 60, 2);
    put16le(p + 62, 2);
    put32le(p + 64, 1);
    put32le(p + 68, 1);
    putDString(p + 72, 128, QString::fromLatin1(v.volumeSetId));
    putCharspec(p + 200);
    putCharspec(p + 264);
    putImplementationId(p + 344);
    putTimestamp(p + 376, v.time);
    putImplementationId(p + 388);
    finishTag(p, TagPrimaryVolume, lba, kDescriptorBytes);

    p = base + 2048; // implementation use volume descriptor
    put32le(p + 16, number++);
    putUdfId(p + 20, "*UDF LV Info");
    putCharspec(p + 52);
    putDString(p + 116, 128, v.label);
    putImplementationId(p + 352);
    finishTag(p, TagImplementationUseVolume, lba + 1, kDescriptorBytes);

    p = base + 2 * 2048; // partition descriptor
    put32le(p + 16, number++);
    put16le(p + 20, 1); // allocated
    put16le(p + 22, 0);
    putEntityId(p + 24, "+NSR02", nullptr);
    put32le(p + 184, 1); // read-only
    put32le(p + 188, v.partitionLba);
    put32le(p + 192, v.partitionBlocks);
    putImplementationId(p + 196);
    finishTag(p, TagPartition, lba + 2, kDescriptorBytes);

    p = base + 3 * 2048; // logical volume descriptor
    put32le(p + 16, number++);
    putCharspec(p + 20);
    putDString(p + 84, 128, v.label);
    put32le(p + 212, 2048);
    putDomainId(p + 216);
    putLongAd(p + 248, 2048, 0, 0); // the file set descriptor
    put32le(p + 264, 6);
    put32le(p + 268, 1);
    putImplementationId(p + 272);
    putShortAd(p + 432, 2 * 2048, kIntegrityLba);
    p[440] = 1; // type 1 partition map
    p[441] = 6;
    put16le(p + 442, 1);
    put16le(p + 444, 0);
    finishTag(p, TagLogicalVolume, lba + 3, 446);

    p = base + 4 * 2048; // unallocated space descriptor
    put32le(p + 16, number++);
    finishTag(p, TagUnallocatedSpace, lba + 4, 24);

    p = base + 5 * 2048;
    finishTag(p, TagTerminating, lba + 5, kDescriptorBytes);
    return sequence;
}

QByteArray integritySequence(const Volume& v)
{
    QByteArray sequence(2 * 2048, '\0');
    uint8_t* p = bytes(sequence);
    putTimestamp(p + 16, v.time);
    put32le(p + 28, 1); // close
    put64le(p + 40, v.nextUniqueId);
    put32le(p + 72, 1);
    put32le(p + 76, 46);
    put32le(p + 80, 0); // free space
    put32le(p + 84, v.partitionBlocks);
    putImplementationId(p + 88);
    put32le(p + 120, v.files);
    put32le(p + 124, v.folders);
    put16le(p + 128, kUdfRevision);
    put16le(p + 130, kUdfRevision);
    put16le(p + 132, kUdfRevision);
    finishTag(p, TagLogicalVolumeIntegrity, kIntegrityLba, 134);
    finishTag(p + 2048, TagTerminating, kIntegrityLba + 1, kDescriptorBytes);
    return sequence;
}

QByteArray anchor(uint32_t lba)
{
    QByteArray block = descriptorBlock();
    uint8_t* p = bytes(block);
    putShortAd(p + 16, kSequenceBlocks * 2048, kMainSequenceLba);
    putShortAd(p + 24, kSequenceBlocks * 2048, kReserveSequenceLba);
    finishTag(p, TagAnchor, lba, kDescriptorBytes);
    return block;
}

QByteArray fileSet(const Volume& v)
{
    QByteArray blocks(2 * 2048, '\0');
    uint8_t* p = bytes(blocks);
    putTimestamp(p + 16, v.time);
    put16le(p + 28, 3);
    put16le(p + 30, 3);
    put32le(p + 32, 1);
    put32le(p + 36, 1);
    putCharspec(p + 48);
    putDString(p + 112, 128, v.label);
    putCharspec(p + 240);
    putDString(p + 304, 32, v.label);
    putLongAd(p + 400, 2048, v.rootEntryBlock, 0);
    putDomainId(p + 416);
    finishTag(p, TagFileSet, 0, kDescriptorBytes);
    finishTag(p + 2048, TagTerminating, 1, kDescriptorBytes);
    return blocks;
}

QByteArray fileEntry(const Entry& e)
{
    QByteArray block = descriptorBlock();
    uint8_t* p = bytes(block);
    put16le(p + 20, 4);                  // strategy 4
    put16le(p + 24, 1);                  // one entry
    p[27] = e.folder ? 4 : (e.symlink ? 12 : 5);  // directory, symbolic link or byte stream
    put16le(p + 34, 0);                  // short allocation descriptors
    // Everyone reads (and enters folders); no one writes.
    const uint32_t access = (e.folder || e.symlink || e.executable) ? 0x5 : 0x4;
    put32le(p + 44, access | (access << 5) | (access << 10));
    put16le(p + 48, uint16_t(e.links));
    put64le(p + 56, e.bytes);
    put64le(p + 64, (e.bytes + 2047) / 2048);
    putTimestamp(p + 72, e.mtime);
    putTimestamp(p + 84, e.mtime);
    putTimestamp(p + 96, e.ctime);
    put32le(p + 108, 1);
    putImplementationId(p + 128);
    put64le(p + 160, e.uniqueId);
    put32le(p + 168, 0);
    put32le(p + 172, uint32_t(e.extents.size() * 8));
    uint8_t* ad = p + 176;
    for (const auto& extent : e.extents) {
        put32le(ad, extent.first); // recorded and allocated
        put32le(ad + 4, extent.second);
        ad += 8;
    }
    finishTag(p, TagFileEntry, e.block, uint32_t(176 + e.extents.size() * 8));
    return block;
}

QByteArray symlinkPath(const QByteArray& target)
{
    QByteArray path;
    auto component = [&path](uint8_t type, const QByteArray& id) {
        path.append(char(type));
        path.append(char(id.size()));
        path.append(2, '\0'); // component file version
        path.append(id);
    };
    if (target.startsWith('/'))
        component(2, QByteArray());
    for (const QByteArray& part : target.split('/')) {
        if (part.isEmpty())
            continue;
        if (part == ".") {
            component(4, QByteArray());
        } else if (part == "..") {
            component(3, QByteArray());
        } else {
            const QString name = QFile::decodeName(part);
            const bool narrow = std::all_of(name.begin(), name.end(),
                                            [](QChar c) { return c.unicode() < 0x100; });
            QByteArray id(1, char(narrow ? 8 : 16));
            for (const QChar c : name.left(narrow ? 254 : 127)) {
                if (!narrow)
                    id.append(char(c.unicode() >> 8));
                id.append(char(c.unicode() & 0xff));
            }
            component(5, id);
        }
    }
    return path;
}

void appendIdentifier(QByteArray& stream, uint8_t characteristics, const QByteArray& id,
                      uint32_t entryBlock, uint64_t uniqueId, uint32_t streamBlock)
{
    const uint32_t length = identifierLength(int(id.size()));
    QByteArray fid(int(length), '\0');
    uint8_t* p = bytes(fid);
    put16le(p + 16, 1);
    p[18] = characteristics;
    p[19] = uint8_t(id.size());
    putLongAd(p + 20, 2048, entryBlock, 0, uint32_t(uniqueId));
    put16le(p + 36, 0);
    std::memcpy(p + 38, id.constData(), size_t(id.size()));
    finishTag(p, TagFileIdentifier, streamBlock, length);
    stream.append(fid);
}

} // namespace quib::mkisofs::udf
