#pragma once

#include <QWidget>

class QSpinBox;
class QLineEdit;

// The quantity panel under the cards (pnlBottom): pieces and packs of the current
// product, its pack size, price and the sum. It only shows and reports; the main
// window changes the basket and calls Show again.
class TQuantityPanel : public QWidget {
    Q_OBJECT
public:
    explicit TQuantityPanel(QWidget *parent = nullptr);

    // Fills the panel without reporting anything (the "deriving" state).
    void Show(double price, double quantityPack, qint64 quantity, qint64 packs);
    // Enabled exactly when the product list is not empty.
    void SetEditable(bool editable);

    QSpinBox *edtQuantity;
    QSpinBox *edtPack;
    QLineEdit *edtQuantityPack;
    QLineEdit *edtPrice;
    QLineEdit *edtPriceAll;

signals:
    // The user changed the pieces, or the packs (with the pieces they make).
    void quantityEntered(qint64 pieces);
    void packsEntered(qint64 packs, qint64 pieces);

private:
    void showSum(qint64 pieces);

    double m_price = 0;
    double m_quantityPack = 0;   // as the catalogue has it: 0 when not sold in packs
};
