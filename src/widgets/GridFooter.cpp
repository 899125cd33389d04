#include "widgets/GridFooter.h"

#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTableView>

TGridFooter::TGridFooter(QTableView *grid, const std::vector<std::pair<int, QString>> &cells, int centredColumn,
                         QWidget *parent)
    : QWidget(parent), m_grid(grid)
{
    setFixedHeight(fontMetrics().height() + 10);
    for (const auto &[column, name] : cells) {
        auto *label = new QLabel(this);
        label->setObjectName(QStringLiteral("footer") + name);
        label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        label->setAlignment((column == centredColumn ? Qt::AlignHCenter : Qt::AlignRight) | Qt::AlignVCenter);
        label->setContentsMargins(2, 0, 4, 0);
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        m_cells.emplace_back(column, label);
    }
    connect(grid->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { relayout(); });
    connect(grid->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { relayout(); });
}

QLabel *TGridFooter::label(const QString &name) const
{
    return findChild<QLabel *>(QStringLiteral("footer") + name, Qt::FindDirectChildrenOnly);
}

void TGridFooter::SetText(const QString &name, const QString &text)
{
    if (QLabel *found = label(name))
        found->setText(text);
}

QString TGridFooter::Text(const QString &name) const
{
    QLabel *found = label(name);
    return found ? found->text() : QString();
}

void TGridFooter::resizeEvent(QResizeEvent *) { relayout(); }

void TGridFooter::relayout()
{
    const int origin = m_grid->frameWidth();
    QHeaderView *header = m_grid->horizontalHeader();
    for (const auto &[column, label] : m_cells) {
        QRect rect(origin + header->sectionViewportPosition(column), 1, header->sectionSize(column), height() - 2);
        // Nothing may spill past the grid's edges when it is scrolled.
        rect = rect.intersected(QRect(origin, 0, m_grid->viewport()->width(), height()));
        label->setGeometry(rect);
        label->setVisible(!rect.isEmpty());
    }
}
