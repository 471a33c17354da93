/*
 * Turns a job's numeric codes into the sentences the window shows. Two constant tables pair error
 * codes and check reasons with English text. A lookup scans its table, passes the text through
 * translate() and lets filled() put in the drive, disc type, sizes or file name. A code outside
 * the tables gets a general sentence that carries its number, so a lookup does not come back
 * empty. The functions keep no state, and the caller shows the returned string or CheckQuestion.
 */
#include "jobtexts.h"

#include <quibburnercdr/iburnerjob.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QLocale>
#include <QtCore/QStringList>

namespace {

// One row of the error table. The text is the untranslated source string, and translation happens
// at lookup, so the table can stay constant data.
struct CodeText {
    int code;
    const char* text;
};

// A failed job, by its error code. %1 is the file the image tool could not use.
const CodeText kFailureTexts[] = {
    {JOB_ERROR_NONE, "The disc in the drive was not accepted, so nothing was written. Insert a "
                     "suitable disc and start again."},
    {JOB_ERROR_OPEN_DRIVE, "The drive could not be opened. Check that it is still connected, "
                           "then start again."},
    {JOB_ERROR_SOURCE_IMAGE, "The image could not be opened or read to its end. Check that the "
                             "file is complete and in a format the application reads."},
    {JOB_ERROR_SESSION, "The drive could not start writing on the disc (a full or closed disc, "
                        "or one the drive does not write). Insert an empty writable disc and "
                        "start again."},
    {JOB_ERROR_WRITE, "The drive reported a write error. The disc may be damaged: try another "
                      "disc or a lower write speed."},
    {JOB_ERROR_OUTPUT_PATH, "A file is missing or the output file cannot be created. Check the "
                            "source files, or choose another place to save."},
    {JOB_ERROR_NO_FOLDER, "The source folder does not exist. Choose an existing folder."},
    {JOB_ERROR_OUTPUT_WRITE, "The output file could not be written (is the disk full?). Free "
                             "some space or choose another place to save."},
    {JOB_ERROR_TOOL_EXIT, "The burning tool ended abnormally. Check the drive and the disc, "
                          "then start again."},
    {JOB_ERROR_IMAGE_TOOL_CRASH, "The image tool ended abnormally. Start again; if it keeps "
                                 "failing, check the source files."},
    {JOB_ERROR_TOOL_START, "The burning tool did not start. Reinstall the application: its "
                           "tools must lie beside it."},
    {JOB_ERROR_IMAGE_TOOL_START, "The image could not be built: the image tool did not start "
                                 "or refused the settings. Check the ISO level, UDF and label "
                                 "settings."},
    {JOB_ERROR_SOURCE_OPEN, "A source file could not be opened or found: %1. Check that it "
                            "exists and can be read."},
    {JOB_ERROR_SOURCE_READ, "A source file could not be read: %1. It may have changed during "
                            "the run or not be a regular file; remove it and start again."},
    {JOB_ERROR_NOT_ERASABLE, "The disc cannot be erased. Insert a rewritable disc (CD-RW, DVD-RW, DVD+RW, DVD-RAM "
         "or BD-RE)."},
    {JOB_ERROR_CDTEXT, "The CD-TEXT could not be written: it is too long or has characters CD-TEXT cannot "
         "hold. Shorten the titles and names."},
    {JOB_ERROR_DRIVE_BUSY, "The drive is in use by another program. Wait until it is done, then start again."},
    {JOB_ERROR_TEMP_FILE, "A temporary file could not be created. Check the free space and the permissions of "
         "the temporary folder."},
    {JOB_ERROR_SHARED_IMAGE, "The data could not be handed to the burning tool. Close other burning programs and "
         "start again."},
    {JOB_ERROR_ERASE, "Erasing the disc failed. Try a full erase, or another disc."},
    {JOB_ERROR_DRIVE_NOT_RESPONDING, "The drive does not respond. Open and close its tray or reconnect it, then start "
         "again."},
    {JOB_ERROR_READ, "The disc could not be read: there is no disc, it is blank or holds no "
                     "data track, or a sector stayed unreadable. Clean the disc or try another "
                     "drive; audio CDs cannot be saved or copied."},
    {JOB_ERROR_VERIFY, "The disc does not hold what was written: the data read back differs. "
                       "Do not rely on this disc; burn it again, on another disc or at a lower "
                       "write speed."},
};

// A question of the checks, by its reason. %1 the drive, %2 the disc type, %3 the data on the
// disc, %4 the bytes needed, %5 the bytes the disc holds.
struct QuestionText {
    // The key checkQuestion() compares with. The scan stops at the first row that matches, so a
    // second row with the same reason would not be reached.
    int reason;
    const char* title;
    const char* text;
    const char* accept;
    const char* eraseOnlyText = nullptr;  // the text for an erase job, when it differs
};

// Rows with four values leave eraseOnlyText null, and checkQuestion() then uses the ordinary text
// for erase jobs too. A new row must keep the placeholder numbers listed above the struct, because
// filled() goes by position in the value list.
const QuestionText kQuestionTexts[] = {
    {JOB_CHECK_NO_DISC, "No disc", "There is no disc in drive %1. Insert a writable disc and "
                                   "press Retry.", "Retry"},
    {JOB_CHECK_NOT_WRITABLE_TYPE, "Disc not writable",
     "Drive %1 cannot write the %2 in it. Insert a disc this drive writes and press Retry.",
     "Retry"},
    {JOB_CHECK_ERASE, "Erase the disc?",
     "The %2 in drive %1 is not empty. Erase it and write the new data? Everything on it "
     "will be lost.", "Erase",
     "The %2 in drive %1 is not empty. Erase it? Everything on it will be lost."},
    {JOB_CHECK_NOT_EMPTY, "Disc not empty",
     "The %2 in drive %1 is not empty and cannot be erased. Insert an empty disc and press "
     "Retry.", "Retry"},
    {JOB_CHECK_TOO_SMALL, "Disc too small",
     "The disc is too small: the data needs %4, the %2 in drive %1 holds %5. Insert a larger "
     "disc and press Retry.", "Retry"},
    {JOB_CHECK_WANT_CD, "A CD is needed",
     "This task writes a CD, but drive %1 holds a %2. Insert a CD-R or CD-RW and press Retry.",
     "Retry"},
    {JOB_CHECK_FAMILY1_GOT_CD, "A DVD or Blu-ray disc is needed",
     "This task needs a DVD or Blu-ray disc, but drive %1 holds a %2. Insert one and press "
     "Retry.", "Retry"},
    {JOB_CHECK_FAMILY4_GOT_CD, "A DVD or Blu-ray disc is needed",
     "This task needs a DVD or Blu-ray disc, but drive %1 holds a %2. Insert one and press "
     "Retry.", "Retry"},
    {JOB_CHECK_DRIVE_BUSY, "Drive in use", "Drive %1 is in use by another program. Wait until it is done and "
                        "press Retry.", "Retry"},
};

// The context "JobTexts" is the key under which a translation file must hold these strings.
// Without a matching entry Qt returns the source text, so the English tables also serve as the
// fallback.
QString translate(const char* text)
{
    return QCoreApplication::translate("JobTexts", text);
}

// `text` with each %N (N from 1) replaced by values[N - 1]; placeholders a text leaves out are
// simply not used, and a value is never scanned for placeholders itself.
QString filled(const QString& text, const QStringList& values)
{
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        // Only one digit after the percent sign is read, so %1 to %9 can be used. A percent sign
        // at the very end, or one before a non-digit, gives -1 and is copied as it stands.
        const int n = i + 1 < text.size() && text[i] == QLatin1Char('%') ? text[i + 1].digitValue()
                                                                          : -1;
        // A number beyond the list fails this test as well: with five values, %6 stays in the
        // output as plain text instead of reading past the end.
        if (n >= 1 && n <= values.size()) {
            out += values[n - 1];
            // Steps over the digit, and the loop's own increment steps past the percent sign.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

// Uses decimal units, 1 MB being 1,000,000 bytes, with fewer decimals as the number grows.
// 4,700,000,000 bytes give 4700 MB and so "4.70 GB"; 734,003,200 give "734 MB"; 2,500,000 give
// "2.5 MB".
QString shortSizeText(qint64 bytes)
{
    const double mb = bytes / 1e6;
    if (mb >= 1000)
        return QStringLiteral("%1 GB").arg(mb / 1000, 0, 'f', 2);
    if (mb >= 10)
        return QStringLiteral("%1 MB").arg(mb, 0, 'f', 0);
    return QStringLiteral("%1 MB").arg(mb, 0, 'f', 1);
}

QString sizeText(qint64 bytes)
{
    // The English locale is fixed so that the digits are grouped with commas whatever the system's
    // language: 734003200 becomes "734 MB (734,003,200 bytes)".
    return QStringLiteral("%1 (%2 bytes)")
        .arg(shortSizeText(bytes), QLocale(QLocale::English).toString(bytes));
}

QString failureText(int errorCode, const QString& file)
{
    // A linear scan is enough for a table this short, and the rows can stand in any order.
    for (const CodeText& entry : kFailureTexts) {
        if (entry.code == errorCode) {
            // The file name is handed over for every code, but only texts containing %1 show it.
            // An empty name becomes "(not named)", so that the sentence does not end in a gap.
            return filled(translate(entry.text),
                          {file.isEmpty() ? translate("(not named)") : file});
        }
    }
    // Reached for a code without a row. The number is put in the sentence so the user can report
    // it.
    return translate("The job failed (error %1). Start again; if it keeps failing, check the "
                     "drive and the source.")
        .arg(errorCode);
}

CheckQuestion insertBlankQuestion(const QString& drive)
{
    CheckQuestion question;
    question.reason = CheckQuestion::kInsertBlank;
    question.title = translate("Insert a blank disc");
    // %1 stands twice in this text, and filled() replaces both from the one value.
    question.text = filled(translate("The disc in drive %1 has been read. Take it out, put a "
                                     "blank writable disc in drive %1 and press Continue to "
                                     "write the copy."),
                           {drive});
    question.acceptLabel = translate("Continue");
    return question;
}

// The two negative results are tested first, and what is left is taken as a sector number, with 0
// being the first sector.
QString verifyResultText(int result, const QString& drive)
{
    if (result == -1)
        return filled(translate("Verified: the disc in drive %1 holds exactly what was "
                                "written."),
                      {drive});
    if (result == -2)
        return filled(translate("The disc in drive %1 differs from what was written (the "
                                "data was compared by its checksum, so no sector can be "
                                "named)."),
                      {drive});
    // The byte position is the sector times 2048, computed in 64 bits. Sector 1,048,576 already
    // gives 2,147,483,648, one more than a 32-bit int can hold.
    return filled(translate("The first sector that differs is sector %2 (at byte %3) of the "
                            "disc in drive %1."),
                  {drive, QString::number(result),
                   QLocale(QLocale::English).toString(qint64(result) * 2048)});
}

CheckQuestion checkQuestion(int reason, const QString& drive, const DiscFacts& disc,
                            qint64 neededBytes, bool eraseOnly)
{
    CheckQuestion question;
    question.reason = reason;
    // Set before the table is searched, so it depends on the reason alone and not on a row being
    // found. The dialog uses it to choose its icon and default button.
    question.destructive = reason == JOB_CHECK_ERASE;
    // With no disc, or a type without a name, the plain word "disc" fills %2, so "holds a %2"
    // still reads as a sentence.
    const QString type = disc.present && !disc.typeName.isEmpty() ? disc.typeName
                                                                  : translate("disc");
    for (const QuestionText& entry : kQuestionTexts) {
        if (entry.reason != reason)
            continue;
        question.title = translate(entry.title);
        question.acceptLabel = translate(entry.accept);
        // The erase-only wording is taken only when the job writes nothing and the row has one.
        // Otherwise the user would be asked about writing new data that does not exist.
        const char* text = eraseOnly && entry.eraseOnlyText ? entry.eraseOnlyText : entry.text;
        question.text = filled(translate(text),
                               {drive, type, sizeText(disc.dataSize), sizeText(neededBytes),
                                sizeText(disc.capacity)});
        return question;
    }
    // For a reason without a row: a general question with the reason's number, still offering
    // Retry.
    question.title = translate("Disc check");
    question.acceptLabel = translate("Retry");
    question.text = translate("The disc in drive %1 did not pass the check (reason %2). Insert "
                              "another disc and press Retry.")
                        .arg(drive)
                        .arg(reason);
    return question;
}
