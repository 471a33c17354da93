#ifndef QUIB_MORVANE_LZFSE_H
#define QUIB_MORVANE_LZFSE_H

#include <cstddef>

namespace morvane {

// How an LZFSE stream decoded; `reason` is a static text for Malformed, null otherwise.
struct LzfseResult {
    enum Status { Ok, Malformed, TooLong };
    Status status = Malformed;
    size_t produced = 0; // bytes written to the output
    const char* reason = nullptr;
};

// Decodes an LZFSE stream: a sequence of blocks, each starting with a little-endian magic
// ("bvx-" stored bytes, "bvxn" LZVN, "bvx1" FSE with plain frequency tables, "bvx2" FSE with
// packed ones), ended by "bvx$". Matches may reach back into the output of earlier blocks.
// Writes at most `outputSize` bytes: a stream decoding to more is TooLong; a truncated stream,
// a bad header or table, a match reaching before the start of the output or an undefined code
// is Malformed. Never reads outside [input, input + inputSize). Bytes after the end-of-stream
// block are ignored.
LzfseResult lzfseDecompress(const unsigned char* input, size_t inputSize, unsigned char* output, size_t outputSize);

} // namespace morvane

#endif
