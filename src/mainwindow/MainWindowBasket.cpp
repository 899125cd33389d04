// The main window's basket: the basket page, the quantity panel, the card
// buttons and the list view's basket columns, all kept in step with one Basket.

#include "mainwindow/MainWindow.h"

#include "basket/BasketProducts.h"

#include "basket/BasketView.h"
#include "basket/OrderCommands.h"
#include "basket/QuantityPanel.h"
#include "basket/QuickOrderDialog.h"
#include "browse/CardView.h"
#include "browse/ListView.h"
#include "core/AppError.h"
#include "db/CatalogueDatabase.h"
#include "exchange/SheetReadProcess.h"
#include "widgets/BalloonHint.h"
#include "widgets/MessageDialog.h"
#include "widgets/NavigationPanel.h"
#include "widgets/WaitWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// How long the hint stays for a refused quantity; showRefusal passes it to ShowFieldHint for every
// refusal on this page.
constexpr int HintTimeout = 5000;

// A command of the basket panel shown as a label: hand cursor, underlined under
// the mouse, enabled with its action. In a panel too narrow for it the text ends
// with "…" and the whole text is its hint.
class CommandLabel : public QLabel {
public:
    // The label starts with the action's text and takes its object name from the action's name
    // without its first three characters, so an action named "actPrint" gives "lblPrint".
    CommandLabel(QAction *action, QWidget *parent) : QLabel(action->text(), parent), m_action(action)
    {
        // A zero minimum lets the panel make the label narrower than its text, which resizeEvent
        // then shortens with "…".
        setMinimumWidth(0);
        setObjectName(QStringLiteral("lbl") + action->objectName().mid(3));
        setCursor(Qt::PointingHandCursor);
        setContentsMargins(8, 4, 8, 4);
        setStyleSheet(QStringLiteral("QLabel { color: #1e3a5f; } QLabel:disabled { color: #9aa5b1; }"));
        setEnabled(action->isEnabled());
        // Only the enabled state follows QAction::changed; the shown text is read from the action
        // again at each resize and size hint.
        connect(action, &QAction::changed, this, [this] { setEnabled(m_action->isEnabled()); });
    }

    // The preferred width is the action's whole text plus the left and right margins, so a text
    // 100 pixels wide asks for 116 and shows unshortened wherever the panel allows it.
    QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins();
        return {fontMetrics().horizontalAdvance(m_action->text()) + margins.left() + margins.right(),
                QLabel::sizeHint().height()};
    }
    // A zero width here, together with setMinimumWidth(0), lets a layout squeeze the label to
    // nothing while it keeps its height.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    // The text is shortened from the action's full text, not from what the label shows, so
    // widening the panel brings back words cut off earlier.
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        const QString full = m_action->text();
        const QString shown = fontMetrics().elidedText(full, Qt::ElideRight, contentsRect().width());
        setText(shown);
        setToolTip(shown == full ? QString() : full);
    }
    void enterEvent(QEnterEvent *) override { setUnderlined(true); }
    void leaveEvent(QEvent *) override { setUnderlined(false); }
    // The action fires only when the left button is released inside the label while it is enabled;
    // pressing and then moving off before releasing does nothing, as with a button.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && isEnabled() && rect().contains(event->position().toPoint()))
            m_action->trigger();
    }

private:
    // Only the underline changes, so the text's width and the size hint stay the same under the
    // mouse.
    void setUnderlined(bool underlined)
    {
        QFont f = font();
        f.setUnderline(underlined);
        setFont(f);
    }
    // Not owned by the label: it reads the text and state and triggers the action.
    QAction *m_action;
};

// An order workbook comes from outside (a mail attachment): it is read by the
// reading process under its limits, as price lists are. Meanwhile the windows are
// drawn but take no input.
WorkbookCells readOrderWorkbook(const QString &path)
{
    // The wait message is hidden by the destructor, so it also goes away when ReadSheetFileApart
    // throws.
    struct WaitWindowShown {
        WaitWindowShown() { ShowWaitMessage(QStringLiteral("Чтение файла заказа")); }
        ~WaitWindowShown() { HideWaitMessage(); }
    } wait;
    // The callback repaints the windows between steps of the read while leaving out clicks and
    // keys, and it returns true at each call.
    return ReadSheetFileApart(path, {}, [] {
               QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
               return true;
           }).rows;
}

// A product's basket columns in the list view: its line's pieces, packs and sum,
// where the line counts (unmarked, with a quantity). A look-up by hash.
std::optional<ListBasketColumns> ListBasketColumnsOf(const Basket &basket, const QString &code)
{
    // The index is used without a check: a quantity from ListQuantity is taken to mean that Find
    // finds that code's line.
    const std::optional<Money> quantity = basket.ListQuantity(code);
    if (!quantity)
        return std::nullopt;
    const BasketLine &line = basket.Lines()[size_t(basket.Find(code))];
    return ListBasketColumns{*quantity, Money::fromInt(line.pack), line.priceAll()};
}

// Every line the list view counts, as ListBasketColumnsOf takes it: the first line of
// a code, unmarked, with a quantity. Without a look-up where no code has two lines.
void VisitListLines(const Basket &basket, const ListBasketSource::Visit &visit)
{
    const std::vector<BasketLine> &lines = basket.Lines();
    // When no code repeats, every line is its code's first, so the per-line Find is skipped.
    const bool oneLineACode = !basket.HasRepeatedCodes();
    for (size_t i = 0; i < lines.size(); ++i) {
        const BasketLine &line = lines[i];
        // With repeated codes a line counts only if Find returns its own index: for lines A, B, A
        // the third is skipped.
        if (line.isDelete || line.quantity.isZero() || (!oneLineACode && basket.Find(line.code) != int(i)))
            continue;
        // The columns are built as ListBasketColumnsOf builds them, so a whole-list fill and a
        // one-code look-up agree.
        visit(int(i), line.code, ListBasketColumns{line.quantity, Money::fromInt(line.pack), line.priceAll()});
    }
}

} // namespace

// The navigation panel's basket page, the list view, the cards and the quantity panel must already
// exist, as they are all used here.
void TMainForm::createBasketArea()
{
    tsBasket = new QWidget;
    tsBasket->setObjectName(QStringLiteral("tsBasket"));
    auto *layout = new QVBoxLayout(tsBasket);
    layout->setContentsMargins(4, 4, 4, 4);
    gtvBasket = new TBasketView(tsBasket);
    gtvBasket->setObjectName(QStringLiteral("gtvBasket"));
    layout->addWidget(gtvBasket);
    // The basket view works on this window's own Basket through a pointer, so it shares the lines
    // that the other handlers change.
    gtvBasket->SetBasket(&m_basket);
    connect(gtvBasket, &TBasketView::basketChanged, this, &TMainForm::basketChanged);
    connect(gtvBasket, &TBasketView::quantityRefused, this, &TMainForm::showRefusal);
    connect(gtvBasket, &TBasketView::showDetailRequested, this, &TMainForm::showProductDetail);
    connect(gtvBasket, &TBasketView::removeWithdrawnRequested, this, &TMainForm::removeWithdrawnLines);

    gtvMainList->onBasketEntered = [this](const QString &code, bool packs, std::optional<Money> value) {
        listBasketEntered(code, packs, value);
    };
    // What the cards show as "in the basket": the pieces of the line the list view counts.
    gtvMainImages->SetBasketSource([this](const QString &code) { return m_basket.ListQuantity(code); });
    // The list gets two functions over the same basket: a look-up for one code and a pass over
    // every counted line.
    gtvMainList->SetBasketSource({[this](const QString &code) { return ListBasketColumnsOf(m_basket, code); },
                                  [this](const ListBasketSource::Visit &visit) { VisitListLines(m_basket, visit); }});
    connect(gtvMainImages, &TCardView::addPieceRequested, this, &TMainForm::AddPieceToBasket);
    connect(gtvMainImages, &TCardView::addPackRequested, this, &TMainForm::AddPackToBasket);
    connect(gtvMainImages, &TCardView::currentProductChanged, this, &TMainForm::RefreshQuantityPanel);
    // A packs entry still passes on pieces; the true flag only anchors a refusal to the pack field
    // and records the entry as one made in packs.
    connect(pnlBottom, &TQuantityPanel::quantityEntered, this, [this](qint64 pieces) { quantityPanelEntered(pieces, false); });
    connect(pnlBottom, &TQuantityPanel::packsEntered, this,
            [this](qint64, qint64 pieces) { quantityPanelEntered(pieces, true); });

    // The five commands of the basket's navigation group.
    QWidget *panel = nbMain->Content(BasketPage);
    // The page's layout is taken to be a QVBoxLayout without a check.
    auto *commands = static_cast<QVBoxLayout *>(panel->layout());
    commands->setContentsMargins(4, 8, 4, 4);
    for (QAction *action : {actMail, actPrint, actOpen, actQuickOrder, actDelBasket, actClearBasket})
        commands->addWidget(new CommandLabel(action, panel));
    // The stretch keeps the command labels together at the top of the panel.
    commands->addStretch(1);
}

// Every path that adds to the basket reads the product here; with no database or no connection
// there is no product, so nothing is added.
std::optional<BasketProduct> TMainForm::catalogueProduct(const QString &code) const
{
    if (!m_dm || !m_dm->IsConnected())
        return std::nullopt;
    return ReadBasketProduct(*m_dm, code);
}

void TMainForm::ReloadBasket()
{
    // What the last load deleted names the withdrawn lines that the basket has not shown yet.
    QHash<QString, BasketProduct> removed;
    // Only Removed changes are collected: each becomes a product with the change's code, name and
    // old value and zeros for the rest.
    if (m_lastLoad)
        for (const ProductChange &change : m_lastLoad->changes)
            if (change.kind == ChangeKind::Removed)
                removed.insert(change.code, BasketProduct{change.code, change.name, change.oldValue, 0, 0, {}});
    const auto withdrawn = [&removed](const QString &code) -> std::optional<BasketProduct> {
        const auto found = removed.constFind(code);
        return found == removed.cend() ? std::nullopt : std::optional(*found);
    };
    std::optional<QString> failure;
    // Reload's returned message and a thrown AppError end the same way: the views below are
    // refreshed first, and only then is the message shown.
    try {
        failure = m_basket.Reload([this](const QString &code) { return catalogueProduct(code); }, withdrawn);
    } catch (const AppError &e) {
        failure = e.message();
    }
    // The list's basket columns and sums, over the products as they are now read.
    FillListView();
    gtvBasket->Refresh();
    RecalcBasketTotals();
    if (m_activeGroup == BasketPage)
        UpdateHeaderCaption();
    // Re-applying the combo's entry sorts the basket view when the basket page is active, and the
    // catalogue views otherwise.
    sortChanged(bcbSort->currentIndex());
    // The current product may be the same one with a new price or pack size.
    RefreshQuantityPanel();
    if (failure)
        ShowErrorMessage(*failure);
}

// The page caption carries the basket's total amount; the commands and the cards' marks are
// brought in step at the same time.
void TMainForm::RecalcBasketTotals()
{
    const BasketTotals totals = m_basket.Totals();
    nbMain->SetCaption(BasketPage, QStringLiteral("Корзина (") + FormatGroupedMoney(totals.amountTotal) + QStringLiteral(" руб.)"));
    updateBasketCommands();
    ShowBasketMarks();
}

// Only clearing and deleting depend on the basket having lines; the other commands are left as
// they are.
void TMainForm::updateBasketCommands()
{
    const bool hasLines = !m_basket.IsEmpty();
    actClearBasket->setEnabled(hasLines);
    actDelBasket->setEnabled(hasLines);
}

// With no current product the panel shows zeros and takes no input.
void TMainForm::RefreshQuantityPanel()
{
    const ProductListRow *product = m_products ? m_products->CurrentRow() : nullptr;
    pnlBottom->SetEditable(product != nullptr);
    if (!product) {
        pnlBottom->Show(0, 0, 0, 0);
        return;
    }
    const int index = m_basket.Find(product->code);
    // A line marked for deletion counts as none, so the panel shows zero for it.
    const bool counted = index >= 0 && !m_basket.Lines()[size_t(index)].isDelete;
    const BasketLine *line = counted ? &m_basket.Lines()[size_t(index)] : nullptr;
    // Pieces are whole: integer division by Money::Scale drops any fraction of the line's
    // quantity.
    pnlBottom->Show(product->price, product->quantityPack, line ? line->quantity.units() / Money::Scale : 0,
                    line ? line->pack : 0);
}

void TMainForm::basketChanged(const QString &code)
{
    // The cards' and the quantity panel's product is the product list's current one.
    const ProductListRow *current = m_products ? m_products->CurrentRow() : nullptr;
    // The list is given the current row only when the changed code is the current product's;
    // otherwise it gets -1.
    gtvMainList->BasketChanged(code, current && current->code == code ? m_products->Current() : -1);
    gtvBasket->RefreshLine();
    RecalcBasketTotals();
    RefreshQuantityPanel();
    if (m_activeGroup == BasketPage)
        UpdateHeaderCaption();   // a line seen to after a change of its pack size
}

void TMainForm::QuickOrder()
{
    if (!m_dm || !m_dm->IsConnected())
        return;
    std::optional<QuickOrderCatalogue> catalogue;
    try {
        // Building the catalogue may throw; the form is then not shown at all.
        catalogue.emplace(*m_products->Table());   // the products in memory, brought up to date
    } catch (const AppError &e) {
        ShowErrorMessage(e.message());
        return;
    }
    // The form looks codes up in the local catalogue, which lives until the end of this method,
    // longer than the form.
    TQuickOrderForm form([&](const QString &code) { return catalogue->Find(code); }, this);
    if (ShowQuickOrderForm(form) != QDialog::Accepted)
        return;
    const std::vector<QuickOrderLine> found = form.FoundLines();
    if (found.empty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::vector<std::pair<BasketProduct, Money>> items;
    items.reserve(found.size());
    for (const QuickOrderLine &line : found)   // with its thumbnail, as a card's button adds it
        items.emplace_back(catalogueProduct(line.product.code).value_or(line.product), line.quantity);
    QStringList refused;
    try {
        // There is one refusal slot per item, in the order of found, so each refusal is reported
        // with its own line number and text.
        const std::vector<std::optional<QString>> refusals = m_basket.AddAll(items);
        for (size_t i = 0; i < refusals.size(); ++i)
            if (refusals[i])
                refused << QStringLiteral("Строка %1 (%2): %3").arg(found[i].lineNumber).arg(found[i].text, *refusals[i]);
    } catch (const AppError &e) {
        // After an error part of the items may be in the basket, so everything is rebuilt through
        // ReloadBasket instead of the steps below.
        QApplication::restoreOverrideCursor();
        ShowErrorMessage(e.message());
        ReloadBasket();
        return;
    }
    // Quick-order quantities are pieces.
    m_basket.LastEntryInPacks = false;
    FillListView();
    gtvBasket->Refresh();
    RecalcBasketTotals();
    RefreshQuantityPanel();
    UpdateActionStates();
    UpdateHeaderCaption();
    // The cursor is restored before the warning, so the dialog does not show the wait cursor.
    QApplication::restoreOverrideCursor();
    if (!refused.isEmpty())
        ShowWarningMessage(QStringLiteral("Не добавлены в корзину:\r\n") + refused.join(QStringLiteral("\r\n")));
}

void TMainForm::showRefusal(QWidget *anchor, const QString &text)
{
    ShowFieldHint(anchor, text, QuantityRuleTitle, HintTimeout);
}

void TMainForm::AddPieceToBasket(const QString &code)
{
    const std::optional<BasketProduct> product = catalogueProduct(code);
    if (!product)
        return;
    try {
        // A refusal shows its hint over the card grid and returns before any view is updated; an
        // AppError is shown, and the views are still brought in step.
        if (const auto refused = m_basket.AddToBasket(*product, Money::fromInt(1)))
            return showRefusal(gtvMainImages->grid(), *refused);
    } catch (const AppError &e) {
        ShowErrorMessage(e.message());
    }
    m_basket.LastEntryInPacks = false;
    basketChanged(code);
    // The focus goes to the pieces field, so a number can be typed right after the click.
    pnlBottom->edtQuantity->setFocus();
}

void TMainForm::AddPackToBasket(const QString &code)
{
    const std::optional<BasketProduct> product = catalogueProduct(code);
    if (!product)
        return;
    try {
        if (const auto refused = m_basket.AddPack(*product))
            return showRefusal(gtvMainImages->grid(), *refused);
    } catch (const AppError &e) {
        ShowErrorMessage(e.message());
    }
    basketChanged(code);
    // After a pack is added the pack field takes the focus.
    pnlBottom->edtPack->setFocus();
}

void TMainForm::listBasketEntered(const QString &code, bool packs, std::optional<Money> value)
{
    std::optional<BasketProduct> product = catalogueProduct(code);
    if (!product)
        return;
    try {
        std::optional<QString> refused;
        if (packs) {
            // Packs are counted in whole numbers.
            if (value && (refused = QuantityRuleError(*value)))
                return showRefusal(gtvMainList->RefusalAnchor(), *refused);
            // An empty value is passed on as empty, not as zero.
            refused = m_basket.SetPacksFromList(*product, value ? std::optional<qint64>(value->units() / Money::Scale) : std::nullopt);
        } else {
            refused = m_basket.SetFromList(*product, value);
        }
        if (refused)
            return showRefusal(gtvMainList->RefusalAnchor(), *refused);
    } catch (const AppError &e) {
        ShowErrorMessage(e.message());
    }
    basketChanged(code);
}

void TMainForm::quantityPanelEntered(qint64 pieces, bool packs)
{

    const ProductListRow *current = m_products ? m_products->CurrentRow() : nullptr;
    // The panel always edits the product list's current product; with none, the entry is dropped.
    if (!current)
        return;
    const QString code = current->code;
    try {
        std::optional<QString> refused;
        const int index = m_basket.Find(code);
        if (index >= 0) {
            // An existing line gets the new quantity even when it is zero; with no line, zero
            // pieces add nothing, yet basketChanged still runs.
            refused = m_basket.SetQuantity(index, Money::fromInt(pieces), true);
        } else if (pieces != 0) {
            if (const std::optional<BasketProduct> product = catalogueProduct(code))
                refused = m_basket.AddToBasket(*product, Money::fromInt(pieces));
        }
        if (refused)
            return showRefusal(packs ? static_cast<QWidget *>(pnlBottom->edtPack) : pnlBottom->edtQuantity, *refused);
    } catch (const AppError &e) {
        ShowErrorMessage(e.message());
    }
    m_basket.LastEntryInPacks = packs;
    basketChanged(code);
}

void TMainForm::clearBasket()
{
    if (!AskConfirmation(QStringLiteral("Очистить корзину")))
        return;
    try {
        m_basket.Clear();
    } catch (const AppError &e) {
        ShowErrorMessage(e.message());
    }
    // All lines may be gone, so the list's basket columns are reset instead of updated for one
    // code.
    gtvMainList->BasketReset();
    gtvBasket->Refresh();
    RecalcBasketTotals();
    RefreshQuantityPanel();
}

void TMainForm::openOrder()
{
    // OpenOrder is told whether the basket has lines and gets the reader for order workbooks; the
    // basket is reloaded only when it returns true.
    if (!OpenOrder(!m_basket.IsEmpty(), DefaultOrderFile, readOrderWorkbook))
        return;
    ReloadBasket();
}

void TMainForm::removeWithdrawnLines()
{
    if (!AskConfirmation(QStringLiteral("Удалить из корзины товары, снятые с продажи поставщиком")))
        return;
    try {
        m_basket.RemoveWithdrawn();
    } catch (const AppError &e) {
        ShowErrorMessage(e.message());
    }
    gtvBasket->Refresh();
    RecalcBasketTotals();
    // The header counts withdrawn lines, so it is refreshed after they are removed.
    UpdateHeaderCaption();
}

void TMainForm::deleteMarkedLines()
{
    if (!AskConfirmation(QStringLiteral("Удалить из корзины отмеченные позиции")))
        return;
    try {
        m_basket.DeleteMarked();
    } catch (const AppError &e) {
        ShowErrorMessage(e.message());
    }
    gtvMainList->BasketReset();   // a later line of a code removed with a marked one counts now
    gtvBasket->Refresh();
    RecalcBasketTotals();
}
