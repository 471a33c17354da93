#include "tools/common/bytes.h"

#include <QtCore/QByteArray>

namespace quib::tools {

uint8_t* writableBytes(QByteArray& bytes)
{
    return reinterpret_cast<uint8_t*>(bytes.data());
}

} // namespace quib::tools
