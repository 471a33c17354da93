#include "job/toolmessages.h"

#include "job/mkisooutput.h"

#include <QtCore/QMutexLocker>

QString ToolMessages::Text(bool sourceFailed) const
{
    QMutexLocker locker(&m_mutex);
    const Message& burn = m_messages[BurnSide];
    const Message& image = m_messages[ImageSide];
    // A producer's cause replaced the burning tool's error (on the cut stream): so does its
    // reason. Otherwise the burning tool's own words come first.
    if (sourceFailed && !image.text.isEmpty())
        return image.text;
    if (burn.isError)
        return burn.text;
    if (image.isError)
        return image.text;
    return burn.text.isEmpty() ? image.text : burn.text;  // warnings at most
}

void ToolMessages::Set(Side side, const QString& message)
{
    QMutexLocker locker(&m_mutex);
    m_messages[side].text = message;
    m_messages[side].isError = !message.isEmpty();
}

void ToolMessages::Clear()
{
    Set(BurnSide, QString());
    Set(ImageSide, QString());
}

void ToolMessages::TakeLine(Side side, const QString& line)
{
    const ToolLine found = ClassifyToolLine(line);
    if (found.text.isEmpty())
        return;
    QMutexLocker locker(&m_mutex);
    Message& message = m_messages[side];
    if (found.warning && message.isError)
        return;
    message.text = found.text;
    message.isError = !found.warning;
}

void ToolMessages::TakeText(Side side, QString* pending, const QByteArray& bytes, bool atEnd)
{
    *pending += QString::fromLocal8Bit(bytes);
    int end;
    while ((end = pending->indexOf(QLatin1Char('\n'))) >= 0) {
        TakeLine(side, pending->left(end));
        pending->remove(0, end + 1);
    }
    if (atEnd) {
        TakeLine(side, *pending);
        pending->clear();
    }
}
