/*
 * Presents a list of drives as a flat, read-only table for Qt views, with one row per drive and
 * one column per fact. The rows change only in setDrives(); the other methods read the copy it
 * stored. Cell texts are worked out on request in data(), with stateText() and shortSizeText()
 * supplying some of them, so nothing formatted is kept.
 */
#include "drivemodel.h"

#include "jobtexts.h"

#include <quibburnercdr/disctypes.h>

DriveModel::DriveModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void DriveModel::setDrives(const QVector<DriveState>& drives)
{
    // Letters are compared by position: D, E after D, E updates in place, while D, E, F or E, D
    // resets the model, which makes views drop their selection.
    bool sameLetters = drives.size() == m_drives.size();
    for (int i = 0; sameLetters && i < drives.size(); ++i)
        sameLetters = drives[i].letter == m_drives[i].letter;
    if (sameLetters) {
        m_drives = drives;
        // An empty list has no last row to name in dataChanged().
        if (!m_drives.isEmpty())
            emit dataChanged(index(0, 0), index(m_drives.size() - 1, ColumnCount - 1));
        return;
    }
    beginResetModel();
    m_drives = drives;
    endResetModel();
}

int DriveModel::rowOf(const QString& letter) const
{
    for (int i = 0; i < m_drives.size(); ++i) {
        if (m_drives[i].letter == letter)
            return i;
    }
    return -1;
}

QString DriveModel::stateText(const DriveState& drive)
{
    // The order of the tests matters: a busy drive may not have been probed, so its disc fields
    // say nothing yet, and the blank and used texts apply to writable discs only.
    if (drive.busy)
        return tr("In use by this application");
    if (!drive.hasDisc)
        return tr("No disc");
    if (!drive.writable)
        return tr("Read-only disc");
    if (drive.empty)
        return drive.newDisc ? tr("Blank (new, not formatted)") : tr("Blank");
    return drive.rewritable ? tr("Used, can be erased") : tr("Used, closed");
}

int DriveModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_drives.size();
}

int DriveModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant DriveModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_drives.size())
        return {};
    const DriveState& drive = m_drives[index.row()];
    // Answered for any column, so a caller can get the letter from whichever cell it holds.
    if (role == LetterRole)
        return drive.letter;
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case DriveColumn:
        return drive.letter;
    case NameColumn:
        return drive.name;
    case DiscColumn:
        return drive.hasDisc ? drive.discTypeName : QString();
    case StateColumn:
        return stateText(drive);
    case FreeColumn:
        if (!drive.hasDisc || !drive.writable)
            return QString();
        if (drive.empty)
            return shortSizeText(drive.capacity);
        // Rewritable discs report their whole formatted size as data: what counts is the
        // space once erased.
        return drive.rewritable ? tr("%1 after erase").arg(shortSizeText(drive.capacity))
                                : tr("none");
    case SpeedsColumn: {
        QStringList labels;
        // The labels "8" and "16" become "8x 16x".
        for (const QString& speed : drive.speedLabels)
            labels << speed + QLatin1Char('x');
        return labels.join(QLatin1Char(' '));
    }
    default:
        return {};
    }
}

QVariant DriveModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case DriveColumn:
        return tr("Drive");
    case NameColumn:
        return tr("Name");
    case DiscColumn:
        return tr("Disc");
    case StateColumn:
        return tr("State");
    case FreeColumn:
        return tr("Free");
    case SpeedsColumn:
        return tr("Write speeds");
    default:
        return {};
    }
}
