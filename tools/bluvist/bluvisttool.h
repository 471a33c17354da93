#ifndef QUIB_TOOLS_BLUVIST_BLUVISTTOOL_H
#define QUIB_TOOLS_BLUVIST_BLUVISTTOOL_H

// Bluvist [--follow-links] JOBFILE: builds the UDF 2.50 image of the job's InputFolder (see
// jobfile.h) and streams it into the shared image named by OutputName, which must exist: it
// announces the image size (SetShareSize) before the first byte and then writes exactly that
// many bytes.
//
// Symbolic links in the folder are recorded as UDF symbolic links, never followed. With
// --follow-links (or FollowLinks="1" in the job) each link stands for what it points to; a
// link that cannot be followed (its target missing, a loop, a folder that contains it) is
// skipped with a warning instead of failing the image.
//
// Standard output stays empty. Standard error gets "Bluvist: warning: ..." lines (a folder
// without a BDMV folder, a BDMV that is a link recorded as one, skipped entries; the image is
// still built) and, on failure, one
// "Bluvist: ..." line. An unreadable file is reported as "Cannot read 'PATH': ...", a missing
// input folder as "Non-existent or inaccessible: 'PATH'", the forms the library picks out.
//
// Exit status: 0 when the whole image went into the shared image; 1 when it failed (folder,
// file, layout, shared image missing, stopped, or its reader gone: a stop ends the tool at
// the next block); 2 for an unusable command line or job file. Failures before the size is
// announced leave the shared image untouched.
//
// Environment: SOURCE_DATE_EPOCH (decimal seconds since 1970) replaces the current time as
// the volume's recording time, so that the same folder gives the same image.

#include <QtCore/QDateTime>
#include <QtCore/QIODevice>
#include <QtCore/QStringList>

namespace quib::bluvist {

enum ExitStatus {
    ExitOk = 0,
    ExitFailed = 1,
    ExitUsage = 2,
};

// Runs the tool; `arguments` exclude the program name. Messages go to `err`.
int run(const QStringList& arguments, QIODevice& err);

// The volume's recording time: SOURCE_DATE_EPOCH when it holds a decimal number, else now;
// to the second.
QDateTime recordingTime();

} // namespace quib::bluvist

#endif
