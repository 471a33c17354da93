#ifndef QUIB_TOOLS_COMMON_UDFFIELDS_H
#define QUIB_TOOLS_COMMON_UDFFIELDS_H

// Field encodings of ECMA-167 / UDF descriptors shared by the image tools: descriptor tags
// with their checksum and CRC, OSTA CS0 strings, timestamps, entity identifiers and
// allocation descriptors. Every writer fills a field of a caller's buffer; none allocates or
// fails.

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <cstddef>
#include <cstdint>

namespace quib::tools::udf {

// Descriptor tag identifiers (ECMA-167 3/7.2.1 and 4/7.2.1).
enum TagIdentifier : uint16_t {
    TagPrimaryVolume = 1,
    TagAnchor = 2,
    TagImplementationUseVolume = 4,
    TagPartition = 5,
    TagLogicalVolume = 6,
    TagUnallocatedSpace = 7,
    TagTerminating = 8,
    TagLogicalVolumeIntegrity = 9,
    TagFileSet = 256,
    TagFileIdentifier = 257,
    TagFileEntry = 261,
    TagExtendedFileEntry = 266,
};

// CRC-ITU-T (polynomial x^16 + x^12 + x^5 + 1, initial value 0, no reflection) of `length`
// bytes, as descriptor tags carry it.
uint16_t crcItu(const uint8_t* data, size_t length);

// Completes the 16-byte tag at the start of a `length`-byte descriptor whose body is already
// in place: identifier, descriptor `version` (2 up to UDF 2.00, 3 from there), serial number
// 1, the CRC over bytes 16..length, the tag location (the sector or the partition-relative
// block the descriptor is recorded at) and last the tag checksum. `length` is at least 16.
void finishTag(uint8_t* descriptor, uint16_t identifier, uint16_t version, uint32_t location,
               uint32_t length);

// `text` in OSTA CS0: compression identifier 8 followed by one byte per character when every
// UTF-16 unit is at most 0xFF, otherwise identifier 16 followed by big-endian UTF-16 units.
// At most `maxBytes` bytes (identifier included): longer text is cut at a character boundary,
// never inside a surrogate pair. Empty text, or `maxBytes` below 2, gives an empty array.
QByteArray encodeCs0(const QString& text, int maxBytes);

// A fixed-length dstring of `fieldLength` bytes: the CS0 form of `text` cut to fit in
// fieldLength - 1 bytes, zero padding, and the used length in the last byte. Empty text
// leaves the field all zeros.
void putDString(uint8_t* field, int fieldLength, const QString& text);

// The 64-byte charspec "OSTA Compressed Unicode" (CS0).
void putCharspec(uint8_t* field);

// A 12-byte timestamp of `time` in UTC (type 1, offset 0), to the millisecond.
void putTimestamp(uint8_t* field, const QDateTime& time);

// A 32-byte entity identifier: flags 0, `identifier` (at most 23 characters), `suffix` (8
// bytes, or null for zeros).
void putEntityId(uint8_t* field, const char* identifier, const uint8_t* suffix);

// Identifier suffixes (UDF 2.1.5.3), 8 bytes each: the domain suffix (UDF `revision`, no
// write-protect flags), the UDF suffix (revision, OS class and identifier) and the
// implementation suffix (OS class and identifier) of these tools.
void domainSuffix(uint8_t* suffix, uint16_t revision);
void udfSuffix(uint8_t* suffix, uint16_t revision);
void implementationSuffix(uint8_t* suffix);

// The implementation identifier `identifier` with the implementation suffix.
void putImplementationId(uint8_t* field, const char* identifier);

// The path components (ECMA-167 4/14.16.1, UDF 2.3.12) of the symbolic link target `target`,
// a POSIX path as the link holds it: a leading "/" gives the root component (type 2), ".."
// and "." give types 3 and 4, every other name a type 5 component with its CS0 identifier
// (compression identifier included) and file version 0; empty names (repeated or trailing
// slashes) give none. False, with `components` empty, for an empty target and for a name
// whose CS0 form is longer than 255 bytes.
bool encodePathComponents(const QString& target, QByteArray* components);

// Allocation descriptors (ECMA-167 3/7.1 and 4/14.14): an 8-byte extent_ad or short_ad and a
// 16-byte long_ad of a recorded and allocated extent of `length` bytes (below 2^30). The
// long_ad carries the UDF unique identifier's lower 32 bits in its implementation use, as
// FIDs need.
void putShortAd(uint8_t* field, uint32_t length, uint32_t position);
void putLongAd(uint8_t* field, uint32_t length, uint32_t block, uint16_t partition,
               uint32_t uniqueId = 0);

} // namespace quib::tools::udf

#endif
