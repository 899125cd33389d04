/*
 * Builds the bottom panel for the current product's quantity: two spin boxes for pieces and packs,
 * and read-only fields for pack size, price and sum. Editing either spin box updates the other
 * under a QSignalBlocker, refreshes the sum and emits quantityEntered or packsEntered. Show sets
 * everything from outside with both boxes blocked, so it reports nothing. The edit handlers
 * compute with the m_price and m_quantityPack that Show stores, so the sums only make sense after
 * Show has been called for the product.
 */
#include "basket/QuantityPanel.h"

#include "basket/Basket.h"
#include "browse/CardView.h"
#include "core/Formats.h"
#include "core/Money.h"
#include "widgets/BalloonHint.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>

using namespace Qt::StringLiterals;

namespace {

// The upper limit of both spin boxes and the cap on any value pushed into them; it lies inside the
// int range a QSpinBox holds.
constexpr int LargestQuantity = 999999999;

const QString NegativeText =
    u"Количество не может быть отрицательным. Используйте клавишу Escape для отмены изменений."_s;

QSpinBox *MakeSpin(QWidget *parent, const QString &name)
{
    auto *spin = new QSpinBox(parent);
    spin->setObjectName(name);
    spin->setRange(0, LargestQuantity);
    // valueChanged then fires on each keystroke: typing 12 reports 1 and then 12.
    spin->setKeyboardTracking(true);   // every keystroke passes its value at once
    spin->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    spin->setAccelerated(true);
    spin->setMinimumWidth(72);
    return spin;
}

QLineEdit *MakeReadOnly(QWidget *parent, const QString &name, int width)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    // Click focus keeps the read-only fields out of the Tab order.
    edit->setFocusPolicy(Qt::ClickFocus);
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edit->setMinimumWidth(width);
    // Read-only fields look like the panel, not like something to type in.
    QPalette pal = edit->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::Window));
    edit->setPalette(pal);
    return edit;
}

// Refuses the minus sign with the panel's text; the spin boxes' minimum of 0
// already keeps the value itself from going negative.
class NegativeKeyFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            // Only a key whose text is the minus sign is swallowed; returning true stops it, and
            // every other event goes on to the spin box.
            if (key->text() == u"-"_s) {
                ShowFieldHint(static_cast<QWidget *>(object), NegativeText, QuantityRuleTitle, 5000);
                return true;
            }
        }
        return false;
    }
};

} // namespace

TQuantityPanel::TQuantityPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"pnlBottom"_s);
    edtQuantity = MakeSpin(this, u"edtQuantity"_s);
    edtPack = MakeSpin(this, u"edtPack"_s);
    edtQuantityPack = MakeReadOnly(this, u"edtQuantityPack"_s, 60);
    edtPrice = MakeReadOnly(this, u"edtPrice"_s, 90);
    edtPriceAll = MakeReadOnly(this, u"edtPriceAll"_s, 100);
    QFont bold = edtPriceAll->font();
    bold.setBold(true);
    edtPriceAll->setFont(bold);

    // One filter object, owned by the panel, serves both spin boxes.
    auto *filter = new NegativeKeyFilter(this);
    for (QSpinBox *spin : {edtQuantity, edtPack}) {
        spin->installEventFilter(filter);
        spin->setToolTip(u"Только целые числа, не меньше 0"_s);
    }

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 5, 8, 5);
    layout->setSpacing(6);
    const std::pair<QString, QWidget *> fields[] = {
        {u"Кол-во:"_s, edtQuantity}, {u"Кол-во упак.:"_s, edtPack}, {u"В упак.:"_s, edtQuantityPack},
        {u"Цена:"_s, edtPrice},      {u"Всего:"_s, edtPriceAll},
    };
    bool first = true;
    // A spacing of 10 goes between caption and field pairs, with none before the first.
    for (const auto &[caption, field] : fields) {
        if (!first)
            layout->addSpacing(10);
        first = false;
        auto *label = new QLabel(caption, this);
        label->setBuddy(field);
        layout->addWidget(label);
        layout->addWidget(field);
    }
    layout->addStretch(1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    connect(edtQuantity, &QSpinBox::valueChanged, this, [this](int value) {
        const qint64 pieces = value;
        showSum(pieces);
        {
            // Without the blocker, setting the packs would run the packs handler, which would set
            // the pieces again and report a second, rounded value.
            const QSignalBlocker quiet(edtPack);
            // The pack count is capped so it stays within the spin box's range.
            edtPack->setValue(int(std::min<qint64>(PacksOf(Money::fromInt(pieces), Money::fromDouble(m_quantityPack)),
                                                   LargestQuantity)));
        }
        emit quantityEntered(pieces);
    });
    connect(edtPack, &QSpinBox::valueChanged, this, [this](int value) {
        // Example: 3 packs of 2.5 make 7.5 in Money units, and integer division by Money::Scale
        // cuts that to 7 pieces.
        const qint64 packs = value;
        // Pieces of a pack size that is not whole are cut to whole pieces for the editor;
        // the basket judges the exact amount by its rule.
        const qint64 pieces = (Money::fromInt(packs) * PackSize(m_quantityPack)).units() / Money::Scale;
        {
            const QSignalBlocker quiet(edtQuantity);
            edtQuantity->setValue(int(std::min<qint64>(pieces, LargestQuantity)));
        }
        showSum(pieces);
        emit packsEntered(packs, pieces);
    });
}

void TQuantityPanel::showSum(qint64 pieces)
{
    // The sum uses the price kept by Show and is multiplied in Money rather than in double.
    edtPriceAll->setText(FormatGroupedMoney(Money::fromDouble(m_price) * Money::fromInt(pieces)));
}

void TQuantityPanel::Show(double price, double quantityPack, qint64 quantity, qint64 packs)
{
    m_price = price;
    m_quantityPack = quantityPack;
    edtPrice->setText(FormatGroupedMoney(price));
    // A product without packs is sold by the piece: one in its pack, as the basket counts it.
    edtQuantityPack->setText(FormatQuantity(PackSize(quantityPack)));
    {
        const QSignalBlocker quietQuantity(edtQuantity);
        const QSignalBlocker quietPack(edtPack);
        // Values outside 0 to 999999999 are clamped before they reach the spin boxes, while the
        // sum below uses the quantity as given.
        edtQuantity->setValue(int(std::clamp<qint64>(quantity, 0, LargestQuantity)));
        edtPack->setValue(int(std::clamp<qint64>(packs, 0, LargestQuantity)));
    }
    showSum(quantity);
}

void TQuantityPanel::SetEditable(bool editable)
{
    edtQuantity->setEnabled(editable);
    edtPack->setEnabled(editable);
}
