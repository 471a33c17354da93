#ifndef QUIB_TOOLS_MKISOFS_MKISOFSTOOL_H
#define QUIB_TOOLS_MKISOFS_MKISOFSTOOL_H

// The image tool as a whole: reads the content description, builds the layout, prints
// "isosize=N" on standard output (after announcing the size to a shared image), then writes
// the image. Standard error gets progress lines ("12.34% done, estimate finish ...") and, for
// a source it cannot use, one of "Cannot open 'PATH'", "Cannot read 'PATH'",
// "Non-existent or inaccessible: 'PATH'"; notes that are not errors (a link that could not be
// followed) as "mkisofs: warning: ...".

#include <QtCore/QByteArray>

#include <vector>

namespace quib::mkisofs {

enum ExitCode {
    ExitOk = 0,
    ExitSource = 1,    // a source cannot be used or cannot go into the image
    ExitUsage = 2,     // bad command line
    ExitOutput = 3,    // the image file or the shared image failed, was stopped or lost its reader
    ExitInternal = 4   // the image came out different from its layout
};

// `arguments` without the program name. Writes to the file descriptors 1 and 2.
int runMkisofs(const std::vector<QByteArray>& arguments);

} // namespace quib::mkisofs

#endif
