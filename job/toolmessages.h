#ifndef QUIB_JOB_TOOLMESSAGES_H
#define QUIB_JOB_TOOLMESSAGES_H

#include <QtCore/QByteArray>
#include <QtCore/QMutex>
#include <QtCore/QString>

// The tools' messages of a job (GetToolMessage): the last reason each side's tool gave on its
// standard error. The burning tool is one side (the main worker's), the image side is the image
// tool of a producer or the image-format library's reason. An error line is never replaced by a
// warning. Every operation may be called from any thread.
class ToolMessages
{
public:
    enum Side { BurnSide, ImageSide };

    // The message the caller hears: the image side's when a producer's cause replaced the
    // burning tool's error (`sourceFailed`), otherwise an error before a warning, the burning
    // tool's words before the image side's.
    QString Text(bool sourceFailed) const;
    // Sets the side's message (an error reason; empty clears it).
    void Set(Side side, const QString& message);
    // Clears both sides (a start operation starting a worker).
    void Clear();
    // One standard-error line of a tool: an error line becomes the side's message, without
    // the tool's "name: " prefix; a warning ("warning: ...") only while no error line came.
    void TakeLine(Side side, const QString& line);
    // Takes standard-error text (`pending` holds the incomplete last line; `atEnd` takes it
    // too) and gives each line to TakeLine.
    void TakeText(Side side, QString* pending, const QByteArray& bytes, bool atEnd);

private:
    struct Message {
        QString text;
        bool isError = false;
    };
    mutable QMutex m_mutex;
    Message m_messages[2];  // by Side
};

#endif
