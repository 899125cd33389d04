/*
 * Turns a pasted or scanned list of codes into a preview and the lines to add. Each edit of
 * memList restarts a single-shot timer, and its timeout calls RefreshPreview. RefreshPreview runs
 * PreviewQuickOrder with the injected finder, keeps the result in m_lines, writes one table row
 * per line and updates the counts and total. Lines and FoundLines read m_lines after the dialog
 * closes, and accept refreshes first so the last keystrokes are included. Column widths are
 * recomputed after each refresh and on every viewport resize, and ShowQuickOrderForm hands the
 * form to a responder when one has been set.
 */
#include "basket/QuickOrderDialog.h"

#include "browse/CardView.h"
#include "core/Formats.h"
#include "widgets/ColumnWidths.h"
#include "widgets/WindowPlacement.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// A function-local static, created on the first call and shared by every form; it stays empty
// until SetQuickOrderFormResponder assigns it.
QuickOrderFormResponder &responder()
{
    static QuickOrderFormResponder instance;
    return instance;
}

// The order must match the header labels and the cells array in RefreshPreview; ColumnCount comes
// last, so it is the number of columns.
enum Column { LineColumn, CodeColumn, NameColumn, PriceColumn, QuantityColumn, SumColumn, ResultColumn, ColumnCount };

// Shares of the width left beyond the other columns' own.
constexpr int NameWeight = 2;
constexpr int ResultWeight = 3;
// Pixel widths that the name and result columns never go below; fitColumns passes them as the own
// width of those two shares.
constexpr int NameMinimum = 120;
constexpr int ResultMinimum = 180;

} // namespace

TQuickOrderForm::TQuickOrderForm(Finder find, QWidget *parent) : QDialog(parent), m_find(std::move(find))
{
    setWindowTitle(u"Добавить товары по списку"_s);
    auto *hint = new QLabel(u"Вставьте строки «код количество», «код;количество» или скопированные из таблицы; "
                            "код без количества — одна штука. Вместо кода можно указать штрихкод или сканировать "
                            "штрихкоды один за другим."_s);
    hint->setWordWrap(true);
    memList = new QPlainTextEdit;
    memList->setObjectName(u"memList"_s);
    memList->setPlaceholderText(u"NV-00017 2\nNV-00047;10\n4600000000017"_s);
    grdPreview = new QTableWidget(0, ColumnCount);
    grdPreview->setObjectName(u"grdPreview"_s);
    grdPreview->setHorizontalHeaderLabels(
        {u"Строка"_s, u"Код"_s, u"Наименование"_s, u"Цена"_s, u"Кол-во"_s, u"Сумма"_s, u"Результат"_s});
    grdPreview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdPreview->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdPreview->verticalHeader()->hide();
    // Fixed mode leaves fitColumns as the only thing that sets widths, so the header never resizes
    // sections itself.
    grdPreview->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grdPreview->setWordWrap(true);
    grdPreview->setTextElideMode(Qt::ElideNone);
    // Viewport resizes reach eventFilter, which refits the columns to the new width.
    grdPreview->viewport()->installEventFilter(this);
    lblCounts = new QLabel;
    lblCounts->setObjectName(u"lblCounts"_s);
    auto *buttons = new QDialogButtonBox;
    btnAdd = buttons->addButton(u"Добавить"_s, QDialogButtonBox::AcceptRole);
    btnCancel = buttons->addButton(u"Отмена"_s, QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(hint);
    layout->addWidget(memList, 2);
    layout->addWidget(grdPreview, 3);
    layout->addWidget(lblCounts);
    layout->addWidget(buttons);

    // The preview follows typing and scanning after a short pause, not at every key.
    m_typing.setSingleShot(true);
    m_typing.setInterval(150);
    connect(&m_typing, &QTimer::timeout, this, &TQuickOrderForm::RefreshPreview);
    // Every textChanged restarts the timer (qOverload selects the argument-less start), so the
    // preview runs 150 ms after the last change; a burst of scanned characters gives one refresh.
    connect(memList, &QPlainTextEdit::textChanged, &m_typing, qOverload<>(&QTimer::start));
    resize(820, 560);
    setProperty("centeredOnDesktop", true);   // unless it was placed before
    // The resize above is the default size, which a restored placement may replace.
    RestoreFormPlacement(this);
    // Fills the empty table and counts at once, so Добавить starts disabled.
    RefreshPreview();
}

void TQuickOrderForm::RefreshPreview()
{
    // A pending timeout would only repeat this work, so a direct call (for example from accept)
    // cancels it.
    m_typing.stop();
    m_lines = PreviewQuickOrder(memList->toPlainText(), m_find);
    // Stops a repaint per item while the rows are rebuilt; updates are turned back on after
    // fitColumns has set the final widths.
    grdPreview->setUpdatesEnabled(false);
    // Every cell is replaced below by setItem, which deletes the item it displaces.
    grdPreview->setRowCount(int(m_lines.size()));
    int found = 0, notFound = 0, refused = 0;
    Money total;
    const QColor refusedColour(0xC6, 0x28, 0x28);
    for (int row = 0; row < int(m_lines.size()); ++row) {
        const QuickOrderLine &line = m_lines[size_t(row)];
        const bool ok = line.state == QuickOrderLine::State::Found;
        // Found or Refused: a product was identified, so code, name and price come from the
        // product, while quantity and sum are shown only for a found line.
        const bool known = line.state != QuickOrderLine::State::NotFound;
        const QString cells[ColumnCount] = {
            QString::number(line.lineNumber),
            known ? line.product.code : line.code,
            known ? line.product.name : QString(),
            known ? FormatGroupedMoney(Money::fromDouble(line.product.price)) : QString(),
            ok ? FormatQuantity(line.quantity) : QString(),
            ok ? FormatGroupedMoney(line.sum()) : QString(),
            ok ? u"Найден"_s : line.reason,
        };
        for (int column = 0; column < ColumnCount; ++column) {
            auto *item = new QTableWidgetItem(cells[column]);
            if (column == LineColumn || column == PriceColumn || column == QuantityColumn || column == SumColumn)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // Both not-found and refused rows are drawn entirely in the refusal colour.
            if (!ok)
                item->setForeground(refusedColour);
            // The result column can hold a long reason, so its full text is repeated as a tooltip.
            if (column == ResultColumn)
                item->setToolTip(cells[column]);
            grdPreview->setItem(row, column, item);
        }
        if (ok) {
            ++found;
            // Only found lines count toward the total: found lines of 2 × 100 and 1 × 50 give 250,
            // whatever the refused lines hold.
            total += line.sum();
        } else if (known) {
            ++refused;
        } else {
            ++notFound;
        }
    }
    // Must follow the filling of the items, because fitColumns measures their text.
    fitColumns();
    grdPreview->setUpdatesEnabled(true);
    lblCounts->setText(u"Найдено: %1 на сумму %2 руб.; не найдено: %3; отклонено: %4"_s.arg(found)
                           .arg(FormatGroupedMoney(total))
                           .arg(notFound)
                           .arg(refused));
    // Добавить is enabled only when at least one line was found.
    btnAdd->setEnabled(found > 0);
}

void TQuickOrderForm::fitColumns()
{
    constexpr int CellPadding = 12;
    const QFontMetrics metrics(grdPreview->font());
    std::vector<ColumnShare> shares;
    for (int column = 0; column < ColumnCount; ++column) {
        if (column == NameColumn) {
            shares.push_back({NameWeight, NameMinimum});
        } else if (column == ResultColumn) {
            shares.push_back({ResultWeight, ResultMinimum});
        } else {
            // The header's own size hint is the starting width, so a column is never narrower than
            // its title.
            int own = grdPreview->horizontalHeader()->sectionSizeHint(column);
            for (int row = 0; row < grdPreview->rowCount(); ++row)
                own = std::max(own, metrics.horizontalAdvance(grdPreview->item(row, column)->text()) + CellPadding);
            shares.push_back({0, own});
        }
    }
    // Returns one width per share, in column order, for the viewport's current width.
    const std::vector<int> widths = FitColumnWidths(grdPreview->viewport()->width(), shares);
    for (int column = 0; column < ColumnCount; ++column)
        grdPreview->setColumnWidth(column, widths[size_t(column)]);
    // The wrapped result text changes height with its column's width, so the rows are measured
    // again after every width change.
    grdPreview->resizeRowsToContents();
}

bool TQuickOrderForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == grdPreview->viewport() && event->type() == QEvent::Resize)
        fitColumns();
    // The event is still passed on, so the viewport resizes as usual.
    return QDialog::eventFilter(watched, event);
}

std::vector<QuickOrderLine> TQuickOrderForm::FoundLines() const
{
    // Copies in preview order, keeping each line's number and quantity.
    std::vector<QuickOrderLine> found;
    for (const QuickOrderLine &line : m_lines)
        if (line.state == QuickOrderLine::State::Found)
            found.push_back(line);
    return found;
}

void TQuickOrderForm::accept()
{
    // Any text typed during the 150 ms pause is included, so Lines and FoundLines match the text
    // the user sees.
    RefreshPreview();
    QDialog::accept();
}

void TQuickOrderForm::done(int result)
{
    // done runs for accept, reject and closing alike, so the placement is saved on every way out.
    SaveFormPlacement(this);
    QDialog::done(result);
}

void SetQuickOrderFormResponder(QuickOrderFormResponder r) { responder() = std::move(r); }

int ShowQuickOrderForm(TQuickOrderForm &form)
{
    // A set responder answers in place of the modal loop, and its value is returned as the dialog
    // result.
    if (responder())
        return responder()(form);
    return form.exec();
}
