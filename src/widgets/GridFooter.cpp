/*
 * Lays out a row of bold total labels under chosen grid columns. relayout runs on every resize,
 * column resize and horizontal scroll. For each label in column order, it places the label under
 * its column and lets a right-aligned total that is too wide grow leftwards into space no earlier
 * total uses. It then clips the label to the viewport and elides the text to fit. The full text
 * lives in a dynamic property, because the label itself shows only the elided form.
 */
#include "widgets/GridFooter.h"

#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>

namespace {

const char *const FullTextProperty = "fullText";

} // namespace

TGridFooter::TGridFooter(QTableView *grid, const std::vector<std::pair<int, QString>> &cells, int centredColumn,
                         QWidget *parent)
    : QWidget(parent), m_grid(grid)
{
    // The footer is one text line high plus 10 px, enough for the sunken frame and padding.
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
    // Sorting by column lets relayout sweep left to right, which keeps track of where the previous
    // total ended.
    std::sort(m_cells.begin(), m_cells.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    // Both signals move columns on screen, so either one triggers a relayout.
    connect(grid->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { relayout(); });
    connect(grid->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { relayout(); });
}

QLabel *TGridFooter::label(const QString &name) const
{
    return findChild<QLabel *>(QStringLiteral("footer") + name, Qt::FindDirectChildrenOnly);
}

void TGridFooter::SetText(const QString &name, const QString &text)
{
    if (QLabel *found = label(name)) {
        // The full text is kept in a property because setText in relayout overwrites the label
        // with the elided form.
        found->setProperty(FullTextProperty, text);
        relayout();
    }
}

QString TGridFooter::Text(const QString &name) const
{
    QLabel *found = label(name);
    return found ? found->property(FullTextProperty).toString() : QString();
}

void TGridFooter::resizeEvent(QResizeEvent *) { relayout(); }

void TGridFooter::relayout()
{
    // Section positions are relative to the viewport, which begins after the grid's frame. The
    // visible strip is the viewport's width starting from there.
    const int origin = m_grid->frameWidth();
    QHeaderView *header = m_grid->horizontalHeader();
    const QRect visible(origin, 0, m_grid->viewport()->width(), height());
    int freeFrom = origin;   // where the room left by the previous total begins
    for (const auto &[column, label] : m_cells) {
        QRect rect(origin + header->sectionViewportPosition(column), 1, header->sectionSize(column), height() - 2);
        const QString text = label->property(FullTextProperty).toString();
        const QMargins margins = label->contentsMargins();
        // A few pixels spare: eliding measures the text its own way.
        const int needed = label->fontMetrics().horizontalAdvance(text) + margins.left() + margins.right() +
                           2 * label->frameWidth() + 4;
        if (needed > rect.width() && (label->alignment() & Qt::AlignRight))
            rect.setLeft(std::max(freeFrom, rect.right() + 1 - needed));
        freeFrom = rect.right() + 1;
        // Nothing may spill past the grid's edges when it is scrolled.
        rect = rect.intersected(visible);
        label->setGeometry(rect);
        // A label scrolled entirely out of view is hidden rather than left with an empty geometry.
        label->setVisible(!rect.isEmpty());
        const int room = rect.width() - margins.left() - margins.right() - 2 * label->frameWidth();
        const QString shown = label->fontMetrics().elidedText(text, Qt::ElideRight, std::max(room, 0));
        label->setText(shown);
        // The tooltip is set only when the text had to be cut, and it shows the full value.
        label->setToolTip(shown == text ? QString() : text);
    }
}
