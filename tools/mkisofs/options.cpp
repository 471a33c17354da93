/*
 * Turns the raw argument bytes into an Options record in one pass from left to right: two flags
 * set a bool, and the other options take the argument after them as their value. The two either/or
 * pairs are checked after the pass, so options may come in any order. A failure leaves the options
 * read so far in place, so `error` has to be tested before `options` is used.
 */
#include "tools/mkisofs/options.h"

#include <QtCore/QFile>

namespace quib::mkisofs {

ParsedOptions parseCommandLine(const std::vector<QByteArray>& arguments)
{
    ParsedOptions parsed;
    Options& o = parsed.options;
    auto fail = [&](const QString& why) {
        parsed.error = why;
        return parsed;
    };
    for (size_t i = 0; i < arguments.size(); ++i) {
        const QByteArray& option = arguments[i];
        if (option == "-UDF") {
            o.udf = true;
            continue;
        }
        if (option == "-follow-links") {
            o.followLinks = true;
            continue;
        }
        if (option != "-iso-level" && option != "-volid" && option != "--path-list"
            && option != "-project" && option != "-sharvexfile" && option != "-o")
            return fail(QStringLiteral("unknown option '%1'").arg(QFile::decodeName(option)));
        if (i + 1 >= arguments.size())
            return fail(QStringLiteral("%1 needs a value").arg(QString::fromLatin1(option)));
        // Taken as it stands, even when it looks like an option: "-o -UDF" names an output file
        // called "-UDF".
        const QByteArray& value = arguments[++i];
        if (option == "-iso-level") {
            bool ok = false;
            const int level = value.toInt(&ok);
            if (!ok || level < 1 || level > 3)
                return fail(QStringLiteral("-iso-level takes 1, 2 or 3, not '%1'")
                                .arg(QFile::decodeName(value)));
            o.isoLevel = level;
        } else if (option == "-volid") {
            // Stands before the branch for empty values, so an empty label is accepted.
            o.volumeLabel = QString::fromLocal8Bit(value);
        } else if (value.isEmpty()) {
            return fail(QStringLiteral("%1 needs a non-empty value").arg(QString::fromLatin1(option)));
        } else if (option == "--path-list") {
            o.pathListFile = value;
        } else if (option == "-project") {
            o.projectFile = value;
        } else if (option == "-sharvexfile") {
            o.shareName = value;
        } else {
            o.outputFile = value;
        }
    }
    // No empty value gets this far, so empty means not given; equal emptiness is both or neither.
    if (o.pathListFile.isEmpty() == o.projectFile.isEmpty())
        return fail(QStringLiteral("give either --path-list FILE or -project FILE"));
    if (o.shareName.isEmpty() == o.outputFile.isEmpty())
        return fail(QStringLiteral("give either -sharvexfile NAME or -o FILE"));
    return parsed;
}

const char* usageText()
{
    return "usage: mkisofs [-UDF] [-iso-level 1|2|3] [-volid LABEL] [-follow-links]\n"
           "               (--path-list FILE | -project FILE) (-sharvexfile NAME | -o FILE)\n";
}

} // namespace quib::mkisofs
