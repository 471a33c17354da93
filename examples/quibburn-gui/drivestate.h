#ifndef QUIBBURN_GUI_DRIVESTATE_H
#define QUIBBURN_GUI_DRIVESTATE_H

#include <QtCore/QMetaType>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

// One burner and the disc in it, as one refresh saw them: plain values, copied out of the
// device manager's records on the thread that refreshed, so the window never touches the
// library's records.
struct DriveState {
    QString letter;
    QString name;
    int mediaMask = 0;
    QStringList speedLabels;   // write speeds for the disc in the drive ("8", "16"), slowest first
    bool busy = false;         // a job of this application uses the drive: disc not probed
    bool hasDisc = false;
    int discType = 0;
    QString discTypeName;
    bool empty = false;
    bool rewritable = false;
    bool writable = false;
    bool newDisc = false;      // a DVD+RW or BD-RE never formatted
    qint64 capacity = 0;       // bytes that can be written
    qint64 dataSize = 0;       // bytes on the disc
};

Q_DECLARE_METATYPE(DriveState)
Q_DECLARE_METATYPE(QVector<DriveState>)

#endif
