#ifndef QUIB_TOOLS_COMMON_BYTES_H
#define QUIB_TOOLS_COMMON_BYTES_H

// Little-, big- and both-endian fields of the on-disc structures.

#include <cstdint>

class QByteArray;

namespace quib::tools {

// A writable pointer to the storage of `bytes` (detached first). Out of line on purpose: when
// QByteArray::data() is inlined into the field writers, GCC 12 follows its detach path to the
// shared empty array and warns (-Wstringop-overflow) on every field written afterwards, although
// every caller writes inside a buffer it has just sized.
uint8_t* writableBytes(QByteArray& bytes);

inline void put16le(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline void put16be(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

inline void put32le(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

inline void put32be(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * (3 - i)));
}

inline void put64le(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Little-endian followed by big-endian (ECMA-119 7.2.3, 7.3.3).
inline void putBoth16(uint8_t* p, uint16_t v)
{
    put16le(p, v);
    put16be(p + 2, v);
}

inline void putBoth32(uint8_t* p, uint32_t v)
{
    put32le(p, v);
    put32be(p + 4, v);
}

} // namespace quib::tools

#endif
