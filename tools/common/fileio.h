#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cerrno>

// File descriptors as the tools use them: whole writes and reads, retried after signals, and
// the system's text for an error.
namespace quib {

// The system's text for `error` (an errno value).
QString systemError(int error = errno);

// Opens `path` for writing from its start, creating it (0666 before the umask) or emptying it;
// the descriptor, or -1 with errno set. A file that is already empty is not truncated: on ext4
// that would mark it as replaced, and its close would wait for the writeback of all written.
int openOutputForWriting(const QByteArray& path);

// Writes the `length` bytes of `data` at the file position: `length`, or what was written
// before a write failed (errno set) or took nothing (errno 0).
qint64 writeFully(int fd, const char* data, qint64 length);

// Reads up to `length` bytes at `offset` into `data`: `length`, or fewer when the file ended
// first (errno 0) or a read failed (errno set).
qint64 preadFully(int fd, char* data, qint64 length, qint64 offset);

} // namespace quib
