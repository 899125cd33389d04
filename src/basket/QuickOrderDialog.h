#pragma once

#include "basket/QuickOrder.h"

#include <QDialog>
#include <QTimer>

#include <functional>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

// "Добавить товары по списку": a pasted or scanned list of codes and quantities,
// previewed line by line (found with its sum, not found, refused with the reason)
// before "Добавить" takes the found lines.
class TQuickOrderForm : public QDialog {
    Q_OBJECT
public:
    using Finder = std::function<std::optional<BasketProduct>(const QString &codeOrBarcode)>;
    explicit TQuickOrderForm(Finder find, QWidget *parent = nullptr);

    // The preview of the text as it stands now (it also follows typing by itself).
    void RefreshPreview();
    const std::vector<QuickOrderLine> &Lines() const { return m_lines; }
    // The found lines, for the basket.
    std::vector<QuickOrderLine> FoundLines() const;

    // "Добавить" takes the text as it stands, even typed a moment ago.
    void accept() override;
    void done(int result) override;

    QPlainTextEdit *memList;
    QTableWidget *grdPreview;
    QLabel *lblCounts;
    QPushButton *btnAdd;
    QPushButton *btnCancel;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Numbers and codes as wide as they are, the name and the result in the rest of
    // the width, the result wrapped onto more lines rather than cut.
    void fitColumns();

    Finder m_find;
    std::vector<QuickOrderLine> m_lines;
    QTimer m_typing;
};

// Shows the window modally, or hands it to the test responder; returns its result.
using QuickOrderFormResponder = std::function<int(TQuickOrderForm &)>;
void SetQuickOrderFormResponder(QuickOrderFormResponder responder);
int ShowQuickOrderForm(TQuickOrderForm &form);
