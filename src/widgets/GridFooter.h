#pragma once

#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

class QLabel;
class QTableView;

// A row of totals under a grid: one bold label right under each chosen column,
// following the column widths and the grid's horizontal scrolling. A total wider
// than its column takes the free room to its left (columns without a total);
// where even that is too narrow it ends with "…" and shows the whole text as its
// hint, so a number is never shown cut off.
class TGridFooter : public QWidget {
public:
    // cells: the column and the name of each label (its object name is "footer" + name);
    // the label under centredColumn is centred, the others are right-aligned.
    TGridFooter(QTableView *grid, const std::vector<std::pair<int, QString>> &cells, int centredColumn, QWidget *parent);

    void SetText(const QString &name, const QString &text);
    // The whole text, however it is shown.
    QString Text(const QString &name) const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();
    QLabel *label(const QString &name) const;

    QTableView *m_grid;
    std::vector<std::pair<int, QLabel *>> m_cells;   // in column order
};
