#include "tools/bluvist/udfimage.h"

#include "tools/common/bytes.h"

#include <cstring>

namespace quib::bluvist {

namespace {

constexpr quint8 kFileTypeFolder = 4;
constexpr quint8 kFileTypeFile = 5;
constexpr quint8 kFileTypeSymlink = 12;
constexpr quint8 kFileTypeMetadata = 250;
constexpr quint8 kFileTypeMetadataMirror = 251;

constexpr quint16 kIcbShortAds = 0;
constexpr quint16 kIcbLongAds = 1;
constexpr quint16 kIcbInline = 3; // the data sits in the entry in place of descriptors

// Read (and for folders search) for owner, group and others; nothing is writable.
constexpr quint32 kFolderPermissions = 0x14A5;
constexpr quint32 kFilePermissions = 0x1084;
constexpr quint32 kLinkPermissions = kFolderPermissions;

constexpr quint8 kCharacteristicFolder = 0x02;
constexpr quint8 kCharacteristicParent = 0x08;

// Metadata extents stay whole allocation units.
constexpr quint32 kMaxMetadataExtentBytes = 0x40000000u - kMetadataUnit * kSectorSize;
constexpr int kMaxShortAds = (kSectorSize - kEntryFieldBytes) / 8;

constexpr quint32 kFirstUniqueId = 16;

constexpr int kDescriptorBytes = 512;
constexpr int kLogicalVolumeBytes = 440 + 6 + 64;
constexpr int kUnallocatedSpaceBytes = 24;
constexpr int kIntegrityBytes = 80 + 2 * 8 + 46;

quint64 blocksFor(quint64 bytes)
{
    return (bytes + kSectorSize - 1) / kSectorSize;
}

quint64 roundUp(quint64 value, quint64 unit)
{
    return (value + unit - 1) / unit * unit;
}

// Bytes an entry keeps in the file data area: a file's content, the path components of a
// link too long for its entry; none for folders.
quint64 dataBytes(const SourceNode& node, const PlannedEntry& entry)
{
    if (node.directory)
        return 0;
    if (node.link)
        return entry.linkComponents.size() > kMaxInlineBytes ? quint64(entry.linkComponents.size())
                                                             : 0;
    return quint64(node.size);
}

int identifierLength(int nameBytes)
{
    return (38 + nameBytes + 3) & ~3;
}

uchar* at(QByteArray& bytes, qint64 offset)
{
    return quib::tools::writableBytes(bytes) + offset;
}

// FNV-1a over the label and the tree's names and sizes: the volume set identifier is unique
// for different content and the same for the same folder and time.
quint32 contentHash(const ImagePlan& plan)
{
    quint32 hash = 2166136261u;
    auto mix = [&hash](const void* data, size_t length) {
        const uchar* p = static_cast<const uchar*>(data);
        for (size_t i = 0; i < length; ++i)
            hash = (hash ^ p[i]) * 16777619u;
    };
    mix(plan.label.utf16(), size_t(plan.label.size()) * 2);
    for (const SourceNode& node : plan.nodes) {
        mix(node.name.utf16(), size_t(node.name.size()) * 2);
        mix(&node.size, sizeof node.size);
    }
    return hash;
}

QString volumeSetIdentifier(const ImagePlan& plan)
{
    const quint32 seconds = quint32(plan.recordingTime.toSecsSinceEpoch());
    return QStringLiteral("%1%2%3")
        .arg(seconds, 8, 16, QLatin1Char('0'))
        .arg(contentHash(plan), 8, 16, QLatin1Char('0'))
        .arg(plan.label);
}

void putVolumeStructure(uchar* sector, const char* identifier)
{
    sector[0] = 0;
    std::memcpy(sector + 1, identifier, 5);
    sector[6] = 1;
}

void putPrimaryVolume(uchar* d, const ImagePlan& plan, quint32 sector)
{
    put32le(d + 16, 1);   // volume descriptor sequence number
    put32le(d + 20, 0);   // primary volume descriptor number
    putDString(d + 24, 32, plan.label);
    put16le(d + 56, 1);   // volume sequence number
    put16le(d + 58, 1);   // maximum volume sequence number
    put16le(d + 60, 2);   // interchange level: a single volume
    put16le(d + 62, 3);   // maximum interchange level
    put32le(d + 64, 1);   // character set list: CS0
    put32le(d + 68, 1);
    putDString(d + 72, 128, volumeSetIdentifier(plan));
    putCharspec(d + 200);
    putCharspec(d + 264);
    putImplementationId(d + 344); // application identifier
    putTimestamp(d + 376, plan.recordingTime);
    putImplementationId(d + 388);
    finishTag(d, TagPrimaryVolume, sector, kDescriptorBytes);
}

void putImplementationUseVolume(uchar* d, const ImagePlan& plan, quint32 sector)
{
    uchar suffix[8];
    udfSuffix(suffix);
    put32le(d + 16, 2);
    putEntityId(d + 20, "*UDF LV Info", suffix);
    putCharspec(d + 52);
    putDString(d + 116, 128, plan.label);
    putImplementationId(d + 352);
    finishTag(d, TagImplementationUseVolume, sector, kDescriptorBytes);
}

void putPartition(uchar* d, const ImagePlan& plan, quint32 sector)
{
    put32le(d + 16, 3);
    put16le(d + 20, 1);   // allocated
    put16le(d + 22, 0);   // partition number
    putEntityId(d + 24, "+NSR03", nullptr);
    put32le(d + 184, 1);  // access type: read only
    put32le(d + 188, kPartitionStart);
    put32le(d + 192, plan.partitionBlocks);
    putImplementationId(d + 196);
    finishTag(d, TagPartition, sector, kDescriptorBytes);
}

void putLogicalVolume(uchar* d, const ImagePlan& plan, quint32 sector)
{
    uchar suffix[8];
    put32le(d + 16, 4);
    putCharspec(d + 20);
    putDString(d + 84, 128, plan.label);
    put32le(d + 212, kSectorSize);
    domainSuffix(suffix);
    putEntityId(d + 216, "*OSTA UDF Compliant", suffix);
    putLongAd(d + 248, 2 * kSectorSize, 0, kMetadataPartition); // FSD and TD
    put32le(d + 264, 6 + 64);
    put32le(d + 268, 2);
    putImplementationId(d + 272);
    put32le(d + 432, 2 * kSectorSize);
    put32le(d + 436, kIntegritySector);

    uchar* map = d + 440; // type 1: the physical partition
    map[0] = 1;
    map[1] = 6;
    put16le(map + 2, 1);
    put16le(map + 4, 0);

    map += 6; // type 2: the metadata partition inside it
    map[0] = 2;
    map[1] = 64;
    udfSuffix(suffix);
    putEntityId(map + 4, "*UDF Metadata Partition", suffix);
    put16le(map + 36, 1);
    put16le(map + 38, 0);
    put32le(map + 40, kMetadataFileBlock);
    put32le(map + 44, kMirrorFileBlock);
    put32le(map + 48, 0xFFFFFFFFu); // no metadata bitmap on a read-only partition
    put32le(map + 52, kMetadataUnit);
    put16le(map + 56, quint16(kMetadataUnit));
    map[58] = 1; // the mirror is a separate copy
    finishTag(d, TagLogicalVolume, sector, kLogicalVolumeBytes);
}

void putUnallocatedSpace(uchar* d, quint32 sector)
{
    put32le(d + 16, 5);
    put32le(d + 20, 0);
    finishTag(d, TagUnallocatedSpace, sector, kUnallocatedSpaceBytes);
}

void putTerminating(uchar* d, quint32 location)
{
    finishTag(d, TagTerminating, location, kDescriptorBytes);
}

void putVolumeDescriptorSequence(QByteArray& area, const ImagePlan& plan, quint32 first)
{
    auto sector = [&area](quint32 s) { return at(area, qint64(s) * kSectorSize); };
    putPrimaryVolume(sector(first), plan, first);
    putImplementationUseVolume(sector(first + 1), plan, first + 1);
    putPartition(sector(first + 2), plan, first + 2);
    putLogicalVolume(sector(first + 3), plan, first + 3);
    putUnallocatedSpace(sector(first + 4), first + 4);
    putTerminating(sector(first + 5), first + 5);
}

void putIntegrity(uchar* d, const ImagePlan& plan)
{
    putTimestamp(d + 16, plan.recordingTime);
    put32le(d + 28, 1);                    // closed
    put64le(d + 40, plan.nextUniqueId);    // logical volume header: next unique identifier
    put32le(d + 72, 2);                    // partitions (maps)
    put32le(d + 76, 46);                   // implementation use bytes
    put32le(d + 80, 0);                    // free space: physical, metadata
    put32le(d + 84, 0);
    put32le(d + 88, plan.partitionBlocks); // sizes
    put32le(d + 92, plan.metadataBlocks);
    uchar* use = d + 96;
    putImplementationId(use);
    put32le(use + 32, plan.fileCount);
    put32le(use + 36, plan.folderCount);
    put16le(use + 40, kUdfRevision);       // minimum read revision
    put16le(use + 42, kUdfRevision);       // minimum write revision
    put16le(use + 44, kUdfRevision);       // maximum write revision
    finishTag(d, TagLogicalVolumeIntegrity, kIntegritySector, kIntegrityBytes);
}

struct EntryFields {
    quint8 fileType = kFileTypeFile;
    quint16 icbFlags = kIcbShortAds;
    quint32 permissions = 0;
    quint16 linkCount = 1;
    quint64 informationLength = 0;
    QDateTime accessed;
    QDateTime modified;
    QDateTime created;
    QDateTime attributesChanged;
    quint64 uniqueId = 0;
    QByteArray ads;
};

void putExtendedFileEntry(uchar* d, quint32 location, const EntryFields& f)
{
    put32le(d + 16, 0);          // prior recorded direct entries
    put16le(d + 20, 4);          // strategy type 4
    put16le(d + 24, 1);          // maximum number of entries
    d[27] = f.fileType;
    put16le(d + 34, f.icbFlags);
    put32le(d + 36, 0xFFFFFFFFu); // no user identifier
    put32le(d + 40, 0xFFFFFFFFu); // no group identifier
    put32le(d + 44, f.permissions);
    put16le(d + 48, f.linkCount);
    put64le(d + 56, f.informationLength);
    put64le(d + 64, f.informationLength); // object size: no streams
    put64le(d + 72, f.icbFlags == kIcbInline ? 0 : blocksFor(f.informationLength));
    putTimestamp(d + 80, f.accessed);
    putTimestamp(d + 92, f.modified);
    putTimestamp(d + 104, f.created);
    putTimestamp(d + 116, f.attributesChanged);
    put32le(d + 128, 1);         // checkpoint
    putImplementationId(d + 168);
    put64le(d + 200, f.uniqueId);
    put32le(d + 208, 0);         // no extended attributes
    put32le(d + 212, quint32(f.ads.size()));
    std::memcpy(d + kEntryFieldBytes, f.ads.constData(), size_t(f.ads.size()));
    finishTag(d, TagExtendedFileEntry, location, kEntryFieldBytes + int(f.ads.size()));
}

QByteArray shortAds(quint64 bytes, quint32 firstBlock, quint32 maxExtent)
{
    QByteArray ads;
    quint32 block = firstBlock;
    for (const quint32 length : splitExtents(bytes, maxExtent)) {
        uchar ad[8];
        putShortAd(ad, length, block);
        ads.append(reinterpret_cast<const char*>(ad), 8);
        block += quint32(blocksFor(length));
    }
    return ads;
}

QByteArray longAds(quint64 bytes, quint32 firstBlock)
{
    QByteArray ads;
    quint32 block = firstBlock;
    for (const quint32 length : splitExtents(bytes, kMaxExtentBytes)) {
        uchar ad[16];
        putLongAd(ad, length, block, kPhysicalPartition);
        ads.append(reinterpret_cast<const char*>(ad), 16);
        block += quint32(blocksFor(length));
    }
    return ads;
}

void appendIdentifier(QByteArray* out, quint32 firstBlock, quint8 characteristics,
                      const QByteArray& name, const PlannedEntry& target)
{
    const int length = identifierLength(int(name.size()));
    const qint64 offset = out->size();
    out->append(QByteArray(length, '\0'));
    uchar* p = at(*out, offset);
    put16le(p + 16, 1); // file version number
    p[18] = characteristics;
    p[19] = uchar(name.size());
    putLongAd(p + 20, kSectorSize, target.entryBlock, kMetadataPartition,
              quint32(target.uniqueId));
    put16le(p + 36, 0);
    std::memcpy(p + 38, name.constData(), size_t(name.size()));
    finishTag(p, TagFileIdentifier, firstBlock + quint32(offset / kSectorSize), length);
}

} // namespace

std::vector<quint32> splitExtents(quint64 bytes, quint32 maxExtent)
{
    std::vector<quint32> extents;
    while (bytes > 0) {
        const quint32 length = quint32(qMin<quint64>(bytes, maxExtent));
        extents.push_back(length);
        bytes -= length;
    }
    return extents;
}

bool planImage(std::vector<SourceNode> nodes, const QString& label,
               const QDateTime& recordingTime, ImagePlan* plan, QString* error)
{
    *plan = ImagePlan();
    plan->nodes = std::move(nodes);
    plan->label = label;
    plan->recordingTime = recordingTime;
    const size_t count = plan->nodes.size();
    plan->entries.resize(count);

    quint64 uniqueId = kFirstUniqueId;
    for (size_t i = 0; i < count; ++i) {
        const SourceNode& node = plan->nodes[i];
        PlannedEntry& entry = plan->entries[i];
        if (i > 0) {
            // Room for one unit more than allowed (two bytes in 16-bit names) shows a name
            // that is too long instead of cutting it.
            entry.cs0Name = encodeCs0(node.name, kMaxNameBytes + 2);
            if (entry.cs0Name.size() > kMaxNameBytes) {
                *error = QStringLiteral("the name of '%1' is too long for the image (at most "
                                        "254 characters up to U+00FF, else 127)")
                             .arg(node.path);
                return false;
            }
            entry.uniqueId = uniqueId++;
        }
        if (node.directory) {
            ++plan->folderCount;
            quint64 bytes = quint64(identifierLength(0));
            int subfolders = 0;
            for (const int child : node.children) {
                bytes += quint64(identifierLength(
                    int(encodeCs0(plan->nodes[size_t(child)].name, kMaxNameBytes).size())));
                if (plan->nodes[size_t(child)].directory)
                    ++subfolders;
            }
            if (bytes > kMaxExtentBytes || subfolders >= 0xFFFF) {
                *error = QStringLiteral("the folder '%1' has too many entries for the image")
                             .arg(node.path);
                return false;
            }
            entry.identifierBytes = quint32(bytes);
            entry.linkCount = quint16(1 + subfolders);
        } else if (node.link) {
            ++plan->fileCount;
            if (!encodePathComponents(node.linkTarget, &entry.linkComponents)) {
                *error = QStringLiteral("the target '%1' of the link '%2' cannot be recorded (a "
                                        "name in it is too long, at most 254 characters up to "
                                        "U+00FF, else 127)")
                             .arg(node.linkTarget, node.path);
                return false;
            }
        } else {
            ++plan->fileCount;
            if (node.size > kMaxFileBytes) {
                *error = QStringLiteral("'%1' is too large for the image (%2 bytes; at most %3)")
                             .arg(node.path).arg(node.size).arg(kMaxFileBytes);
                return false;
            }
        }
    }
    plan->nextUniqueId = uniqueId;

    // Metadata partition: FSD, TD, then the entries in pre-order.
    quint64 block = 2;
    for (size_t i = 0; i < count; ++i) {
        PlannedEntry& entry = plan->entries[i];
        entry.entryBlock = quint32(block++);
        if (plan->nodes[i].directory) {
            entry.dataBlock = quint32(block);
            block += blocksFor(entry.identifierBytes);
        }
    }
    const quint64 metadataBlocks = roundUp(block, kMetadataUnit);
    const quint64 limit = 0xFFFFFFFFull - kPartitionStart - 1;
    if (metadataBlocks * 2 > limit
        || splitExtents(metadataBlocks * kSectorSize, kMaxMetadataExtentBytes).size()
               > size_t(kMaxShortAds)) {
        *error = QStringLiteral("the folder has too many entries for the image");
        return false;
    }
    plan->metadataBlocks = quint32(metadataBlocks);

    // The mirror, the metadata partition, then the file data up to the partition's end.
    plan->metadataStartBlock = quint32(kMirrorStart + metadataBlocks);
    block = kMirrorStart + 2 * metadataBlocks;
    plan->dataStartBlock = quint32(block);
    for (size_t i = 0; i < count && block <= limit; ++i) {
        const quint64 bytes = dataBytes(plan->nodes[i], plan->entries[i]);
        if (bytes == 0)
            continue;
        plan->entries[i].dataBlock = quint32(block);
        block += blocksFor(bytes);
    }
    const quint64 partition = block;
    if (partition > limit) {
        *error = QStringLiteral("the image would be larger than 2^32 sectors");
        return false;
    }
    plan->partitionBlocks = quint32(partition);
    plan->totalSectors = quint32(kPartitionStart + partition + 1);
    return true;
}

QByteArray renderVolumeArea(const ImagePlan& plan)
{
    QByteArray area(int(kPartitionStart * kSectorSize), '\0');
    putVolumeStructure(at(area, 16 * kSectorSize), "BEA01");
    putVolumeStructure(at(area, 17 * kSectorSize), "NSR03");
    putVolumeStructure(at(area, 18 * kSectorSize), "TEA01");
    putVolumeDescriptorSequence(area, plan, kMainVdsSector);
    putVolumeDescriptorSequence(area, plan, kReserveVdsSector);
    putIntegrity(at(area, qint64(kIntegritySector) * kSectorSize), plan);
    putTerminating(at(area, qint64(kIntegritySector + 1) * kSectorSize), kIntegritySector + 1);
    const QByteArray anchor = renderAnchor(kAnchorSector);
    std::memcpy(at(area, qint64(kAnchorSector) * kSectorSize), anchor.constData(), kSectorSize);
    return area;
}

QByteArray renderAnchor(quint32 sector)
{
    QByteArray block(kSectorSize, '\0');
    uchar* d = at(block, 0);
    put32le(d + 16, kVdsSectors * kSectorSize);
    put32le(d + 20, kMainVdsSector);
    put32le(d + 24, kVdsSectors * kSectorSize);
    put32le(d + 28, kReserveVdsSector);
    finishTag(d, TagAnchor, sector, kDescriptorBytes);
    return block;
}

QByteArray renderMetadataFileEntry(const ImagePlan& plan, bool mirror)
{
    QByteArray block(kSectorSize, '\0');
    EntryFields fields;
    fields.fileType = mirror ? kFileTypeMetadataMirror : kFileTypeMetadata;
    fields.icbFlags = kIcbShortAds;
    fields.informationLength = quint64(plan.metadataBlocks) * kSectorSize;
    fields.accessed = fields.modified = fields.created = fields.attributesChanged =
        plan.recordingTime;
    fields.ads = shortAds(fields.informationLength,
                          mirror ? kMirrorStart : plan.metadataStartBlock,
                          kMaxMetadataExtentBytes);
    putExtendedFileEntry(at(block, 0), mirror ? kMirrorFileBlock : kMetadataFileBlock, fields);
    return block;
}

QByteArray renderFileSetDescriptors(const ImagePlan& plan)
{
    QByteArray blocks(2 * kSectorSize, '\0');
    uchar* d = at(blocks, 0);
    uchar suffix[8];
    putTimestamp(d + 16, plan.recordingTime);
    put16le(d + 28, 3);  // interchange level
    put16le(d + 30, 3);
    put32le(d + 32, 1);  // character set list: CS0
    put32le(d + 36, 1);
    put32le(d + 40, 0);  // file set number
    put32le(d + 44, 0);  // file set descriptor number
    putCharspec(d + 48);
    putDString(d + 112, 128, plan.label);
    putCharspec(d + 240);
    putDString(d + 304, 32, plan.label);
    putLongAd(d + 400, kSectorSize, plan.entries[0].entryBlock, kMetadataPartition);
    domainSuffix(suffix);
    putEntityId(d + 416, "*OSTA UDF Compliant", suffix);
    finishTag(d, TagFileSet, 0, kDescriptorBytes);
    putTerminating(at(blocks, kSectorSize), 1);
    return blocks;
}

QByteArray renderEntry(const ImagePlan& plan, int index)
{
    const SourceNode& node = plan.nodes[size_t(index)];
    const PlannedEntry& entry = plan.entries[size_t(index)];
    EntryFields fields;
    fields.linkCount = entry.linkCount;
    fields.accessed = node.accessed;
    fields.modified = node.modified;
    fields.created = node.created;
    fields.attributesChanged = node.attributesChanged;
    fields.uniqueId = entry.uniqueId;

    QByteArray identifiers;
    if (node.directory) {
        fields.fileType = kFileTypeFolder;
        fields.icbFlags = kIcbShortAds;
        fields.permissions = kFolderPermissions;
        fields.informationLength = entry.identifierBytes;
        fields.ads = shortAds(entry.identifierBytes, entry.dataBlock, kMaxExtentBytes);
        const int parent = node.parent < 0 ? index : node.parent;
        appendIdentifier(&identifiers, entry.dataBlock,
                         kCharacteristicFolder | kCharacteristicParent, QByteArray(),
                         plan.entries[size_t(parent)]);
        for (const int child : node.children) {
            const bool folder = plan.nodes[size_t(child)].directory;
            appendIdentifier(&identifiers, entry.dataBlock, folder ? kCharacteristicFolder : 0,
                             plan.entries[size_t(child)].cs0Name, plan.entries[size_t(child)]);
        }
        identifiers.append(QByteArray(int(blocksFor(quint64(identifiers.size())) * kSectorSize
                                          - quint64(identifiers.size())),
                                      '\0'));
    } else if (node.link) {
        fields.fileType = kFileTypeSymlink;
        fields.permissions = kLinkPermissions;
        fields.informationLength = quint64(entry.linkComponents.size());
        if (entry.linkComponents.size() <= kMaxInlineBytes) {
            fields.icbFlags = kIcbInline;
            fields.ads = entry.linkComponents;
        } else {
            fields.icbFlags = kIcbLongAds;
            fields.ads = longAds(fields.informationLength, entry.dataBlock);
        }
    } else {
        fields.fileType = kFileTypeFile;
        fields.icbFlags = kIcbLongAds;
        fields.permissions = kFilePermissions;
        fields.informationLength = quint64(node.size);
        fields.ads = longAds(quint64(node.size), entry.dataBlock);
    }
    QByteArray block(kSectorSize, '\0');
    putExtendedFileEntry(at(block, 0), entry.entryBlock, fields);
    return block + identifiers;
}

} // namespace quib::bluvist
