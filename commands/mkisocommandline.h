#ifndef QUIB_COMMANDS_MKISOCOMMANDLINE_H
#define QUIB_COMMANDS_MKISOCOMMANDLINE_H

// Command lines of the image tool, built as pure values like the burning tool's (see
// burncommandline.h): the text for the run log, in the tool's documented form with the label and
// the path-list name in double quotes, and the argument list actually passed, where the label,
// the path-list name, the project file and the share name are one argument each. Quotes or
// blanks in any of them can therefore never add or change options.

#include "commands/burncommandline.h"

#include <QtCore/QString>

// What the image tool's options depend on (the job's settings).
struct MkIsoSettings {
    int udf = 0;          // non-zero: "-UDF"
    int isoLevel = 1;     // non-zero: "-iso-level N"
    QString volumeLabel;  // not empty: "-volid LABEL"
    int followLinks = 0;  // non-zero: "-follow-links" (symbolic links in folders followed)
};

// The image tool's program name as the run log shows it ("mkisofs", "mkisofs.exe").
QString MkIsoToolName();

// The tool's absolute path: the application's directory + the program name; empty without an
// application object. Never a bare name, which the system would look up in PATH.
QString MkIsoToolPath();

// The options in this order: " -UDF", " -iso-level N", " -volid \"LABEL\"" (log text),
// " -follow-links", each only when set.
BurnCommand MkIsoOptions(const MkIsoSettings& settings);

// "mkisofs" + options + " --path-list \"LIST\" -sharvexfile SHARE". `pathList` is the
// path-list file's name without quotes.
BurnCommand MkIsoFolderCommand(const MkIsoSettings& settings,
                                                const QString& pathList, const QString& share);

// "mkisofs" + options + " -project FILE -sharvexfile SHARE" (the project file unquoted in the
// log text, as the tool's contract shows it).
BurnCommand MkIsoProjectCommand(const MkIsoSettings& settings,
                                                 const QString& projectFile, const QString& share);

#endif
