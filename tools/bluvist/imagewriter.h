#ifndef QUIB_TOOLS_BLUVIST_IMAGEWRITER_H
#define QUIB_TOOLS_BLUVIST_IMAGEWRITER_H

// Streams a planned image in order: descriptors rendered on the way, file data read in large
// blocks straight into the output buffer (or into the sink's own room). Memory stays at one buffer plus one folder's
// identifiers, whatever the size of the data.

#include "tools/bluvist/udfimage.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace quib::bluvist {

// Where the image bytes go.
class ImageSink
{
public:
    virtual ~ImageSink() = default;
    // Takes `length` (> 0) bytes in order; false when the output failed, with the reason in
    // `error`.
    virtual bool write(const char* data, int length, QString* error) = 0;

    // A sink with memory of its own (a shared image's ring) is filled in place instead:
    // space() gives the free room that follows (`*available` > 0; null with `error` when the
    // output failed), commit() appends the first `length` bytes of it. Others return null with
    // `*available` 0 and take write() only.
    virtual char* space(int* available, QString* error)
    {
        Q_UNUSED(error);
        *available = 0;
        return nullptr;
    }
    virtual bool commit(int length, QString* error)
    {
        Q_UNUSED(length);
        Q_UNUSED(error);
        return false;
    }
    virtual bool inPlace() const { return false; }
};

// Bytes handed to the sink per call (the last call may be shorter).
constexpr int kWriteChunkBytes = 1 << 20;

// Writes the image of `plan` into `sink`, exactly plan.imageBytes() bytes. False with a
// message in `error` when the sink fails or a file cannot be read in full; a file message has
// the form "Cannot read 'PATH': REASON". A file that grew since planning is cut to its planned
// size.
bool writeImage(const ImagePlan& plan, ImageSink& sink, QString* error);

} // namespace quib::bluvist

#endif
