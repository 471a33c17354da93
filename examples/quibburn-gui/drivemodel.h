#ifndef QUIBBURN_GUI_DRIVEMODEL_H
#define QUIBBURN_GUI_DRIVEMODEL_H

#include "drivestate.h"

#include <QtCore/QAbstractTableModel>

// The drive list: one row per burner with its disc.
class DriveModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { DriveColumn, NameColumn, DiscColumn, StateColumn, FreeColumn, SpeedsColumn,
                  ColumnCount };
    enum Role { LetterRole = Qt::UserRole + 1 };

    explicit DriveModel(QObject* parent = nullptr);

    // Replaces the rows; rows of letters that stay keep their place, so a selection holds.
    void setDrives(const QVector<DriveState>& drives);
    const QVector<DriveState>& drives() const { return m_drives; }
    // The row of `letter`, -1 when there is none.
    int rowOf(const QString& letter) const;
    // The text of the state column of a drive ("Blank", "No disc", ...).
    static QString stateText(const DriveState& drive);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    QVector<DriveState> m_drives;
};

#endif
