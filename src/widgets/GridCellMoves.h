#pragma once

#include <QAbstractItemModel>

// Moving between the cells of a grid that take input, as Enter does: along the
// row, then on to the first (or back to the last) input cell of the next row.

template <class IsInput>
QModelIndex NextInputCell(const QAbstractItemModel &model, const QModelIndex &index, int columnCount,
                          int firstInputColumn, IsInput isInput)
{
    if (!index.isValid())
        return model.rowCount() > 0 ? model.index(0, firstInputColumn) : QModelIndex();
    for (int column = index.column() + 1; column < columnCount; ++column)
        if (isInput(column))
            return index.siblingAtColumn(column);
    if (index.row() + 1 < model.rowCount())
        return model.index(index.row() + 1, firstInputColumn);
    return index;
}

template <class IsInput>
QModelIndex PreviousInputCell(const QAbstractItemModel &model, const QModelIndex &index, int lastInputColumn,
                              IsInput isInput)
{
    if (!index.isValid())
        return QModelIndex();
    for (int column = index.column() - 1; column >= 0; --column)
        if (isInput(column))
            return index.siblingAtColumn(column);
    if (index.row() > 0)
        return model.index(index.row() - 1, lastInputColumn);
    return index;
}
