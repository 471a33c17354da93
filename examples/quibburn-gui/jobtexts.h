#ifndef QUIBBURN_GUI_JOBTEXTS_H
#define QUIBBURN_GUI_JOBTEXTS_H

// What the application tells the user about a job: the end of a failed job by its error
// code, and the questions of the pre-burn checks by their reason. Every code the library
// reports has its text in one of the two tables in jobtexts.cpp.

#include <QtCore/QString>

// The disc a job found in its drive, as its last disc reading showed it.
struct DiscFacts {
    bool present = false;
    int discType = 0;
    QString typeName;    // the disc type's display name ("DVD+RW")
    qint64 capacity = 0; // bytes that can be written
    qint64 dataSize = 0; // bytes already on the disc
    bool empty = false;
    bool rewritable = false;
};

// A question of the pre-burn checks, or the copy's request for a blank disc, ready for a
// dialog.
struct CheckQuestion {
    int reason = 0;          // a JobCheckReason; kInsertBlank for the blank disc of a copy
    QString title;
    QString text;            // what is wrong, with the numbers, and what to do
    QString acceptLabel;     // the button that goes on ("Erase", "Retry")
    bool destructive = false; // going on destroys data (the erase question)

    static const int kInsertBlank = -1;
};

// "1.5 MB (1,572,864 bytes)"; the byte count exactly, so sizes can be compared.
QString sizeText(qint64 bytes);
// "1.5 MB", "4.7 GB".
QString shortSizeText(qint64 bytes);

// The sentence for a failed job: what went wrong and what to do. `errorCode` is a JobError;
// `file` is the source file the image tool could not use (may be empty).
QString failureText(int errorCode, const QString& file);

// The question for JOB_NOTIFY_CHECK `reason` on drive `drive`, for `neededBytes` of data;
// `eraseOnly` for a job that erases and writes nothing.
CheckQuestion checkQuestion(int reason, const QString& drive, const DiscFacts& disc,
                            qint64 neededBytes, bool eraseOnly = false);

// The question of a copy with one drive once the source is read (JOB_NOTIFY_INSERT_BLANK).
CheckQuestion insertBlankQuestion(const QString& drive);

// What JOB_NOTIFY_VERIFY_RESULT `result` says of the disc in `drive`: -1 it holds what was
// written, -2 it differs (a streamed burn, compared by its checksum), else the first sector
// that differs.
QString verifyResultText(int result, const QString& drive);

#endif
