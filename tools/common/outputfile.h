#pragma once

#include <QtCore/QByteArray>

namespace quib {

// Opens `path` for writing from its start, creating it (0666 before the umask) or emptying it;
// the descriptor, or -1 with errno set. A file that is already empty is not truncated: on ext4
// that would mark it as replaced, and its close would wait for the writeback of all written.
int openOutputForWriting(const QByteArray& path);

} // namespace quib
