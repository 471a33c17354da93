// Fuzz target of the LZFSE decoder: the first two input bytes give the output size in sectors
// (at most 255 x 512 bytes), the rest is the stream.

#include "morvane/lzfse.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t outSize = size_t(data[0]) * 512 + data[1];
    std::vector<unsigned char> out(outSize);
    morvane::lzfseDecompress(data + 2, size - 2, out.data(), outSize);
    return 0;
}
