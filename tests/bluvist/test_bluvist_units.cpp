// The Blu-ray image tool's encodings where a fixed answer exists: the descriptor CRC, OSTA CS0
// strings and their cut, the split of large files into extents.

#include "tools/bluvist/udfformat.h"
#include "tools/bluvist/udfimage.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace quib::bluvist;

namespace {

TEST(BluvistFormat, CrcMatchesTheEcma167Example)
{
    // ECMA-167 1/7.2.6: the CRC of the bytes #70 #6A #77 is #3299.
    const uchar bytes[] = {0x70, 0x6A, 0x77};
    EXPECT_EQ(crcItu(bytes, sizeof bytes), 0x3299);
}

TEST(BluvistFormat, Cs0PicksTheWidthAndCutsAtCharacters)
{
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E"); // U+1D11E, a surrogate pair
    const struct {
        QString text;
        int maxBytes;
        QByteArray expected;
    } rows[] = {
        {QStringLiteral("BDMV"), 31, QByteArray("\x08" "BDMV")},
        {QString::fromUtf8("Café ÿ"), 31, QByteArray("\x08" "Caf\xE9 \xFF")},
        {QString::fromUtf8("Aя"), 31, QByteArray("\x10\x00" "A\x04\x4F", 5)},
        {QStringLiteral("ABCDEF"), 4, QByteArray("\x08" "ABC")},
        {QString::fromUtf8("яяя"), 6, QByteArray("\x10\x04\x4F\x04\x4F", 5)},
        {QStringLiteral("a") + clef, 4, QByteArray("\x10\x00" "a", 3)},
        {QStringLiteral("a") + clef, 7, QByteArray("\x10\x00" "a\xD8\x34\xDD\x1E", 7)},
        {QString(), 31, QByteArray()},
        {QStringLiteral("A"), 1, QByteArray()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString() + " in " + std::to_string(row.maxBytes));
        EXPECT_EQ(encodeCs0(row.text, row.maxBytes).toHex(), row.expected.toHex());
    }
}

TEST(BluvistFormat, DStringCarriesItsLengthInTheLastByte)
{
    uchar field[32];
    std::memset(field, 0xAA, sizeof field);
    putDString(field, 32, QString(40, QLatin1Char('Z')));
    EXPECT_EQ(field[0], 8);
    EXPECT_EQ(field[30], 'Z');
    EXPECT_EQ(field[31], 31);
    putDString(field, 32, QString());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(field), 32), QByteArray(32, '\0'));
}

TEST(BluvistFormat, LinkTargetsBecomePathComponents)
{
    // ECMA-167 4/14.16.1: type, identifier length, file version 0, CS0 identifier.
    const QByteArray longName(254, 'n');
    const struct {
        QString target;
        bool fits;
        QByteArray expected;
    } rows[] = {
        {QStringLiteral("/etc/hostname"), true,
         QByteArray("\x02\x00\x00\x00" "\x05\x04\x00\x00\x08" "etc" "\x05\x09\x00\x00\x08" "hostname",
                    4 + 8 + 13)},
        {QStringLiteral("../a/./b"), true,
         QByteArray("\x03\x00\x00\x00" "\x05\x02\x00\x00\x08" "a" "\x04\x00\x00\x00"
                    "\x05\x02\x00\x00\x08" "b", 4 + 6 + 4 + 6)},
        {QStringLiteral("a//b/"), true,
         QByteArray("\x05\x02\x00\x00\x08" "a" "\x05\x02\x00\x00\x08" "b", 12)},
        {QStringLiteral("/"), true, QByteArray("\x02\x00\x00\x00", 4)},
        {QString::fromUtf8("я"), true, QByteArray("\x05\x03\x00\x00\x10\x04\x4F", 7)},
        {QString::fromLatin1(longName), true,
         QByteArray("\x05\xFF\x00\x00\x08", 5) + longName},
        {QString::fromLatin1(longName) + QLatin1Char('n'), false, QByteArray()},
        {QString(), false, QByteArray()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target.toStdString());
        QByteArray components = "left over";
        EXPECT_EQ(encodePathComponents(row.target, &components), row.fits);
        EXPECT_EQ(components.toHex(), row.expected.toHex());
    }
}

TEST(BluvistLayout, LargeFilesSplitIntoWholeBlockExtentsBelow1GiB)
{
    EXPECT_EQ(kMaxExtentBytes % kSectorSize, 0u);
    EXPECT_LT(kMaxExtentBytes, 1u << 30);
    const struct {
        quint64 bytes;
        std::vector<quint32> extents;
    } rows[] = {
        {0, {}},
        {1, {1}},
        {kMaxExtentBytes, {kMaxExtentBytes}},
        {quint64(kMaxExtentBytes) + 1, {kMaxExtentBytes, 1}},
        {(quint64(4) << 30) + 5,
         {kMaxExtentBytes, kMaxExtentBytes, kMaxExtentBytes, kMaxExtentBytes, 4 * 2048 + 5}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        EXPECT_EQ(splitExtents(row.bytes, kMaxExtentBytes), row.extents);
    }
}

} // namespace
