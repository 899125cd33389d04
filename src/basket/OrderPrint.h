#pragma once

#include "basket/Basket.h"
#include "core/Money.h"
#include "db/EnterpriseData.h"

#include <QDate>
#include <QString>

#include <functional>
#include <vector>

class QPagedPaintDevice;
class QPrinter;
class QWidget;

// Everything the printed order form shows.
struct OrderPrintData {
    EnterpriseRow company;           // the supplier; company.image is the logo (JPEG bytes, empty for none)
    QString partnerFullName;         // the customer's organisation
    QString partnerTouch;            // contact person
    QString partnerPhone;
    QDate date;                      // "Заказ от <date>" in the title and every footer
    std::vector<BasketLine> lines;   // in basket order; marked lines are skipped when printing
};

// Money on the form: two decimals, '.' as the point, thousands grouped with the
// separator of the default locale ("1 234.50" in Russian).
QString FormatOrderMoney(Money value);

// Page setup of the form: A4 portrait, 7.000875 mm margins all round.
void SetOrderPageLayout(QPrinter &printer);

// Lays the order form out on the device, page by page, at the device's resolution
// and within its paintable area. Throws AppError when the device cannot be painted on.
void PrintOrder(QPagedPaintDevice &device, const OrderPrintData &data);

// Renders the form into a PDF file (A4). Throws AppError when the file cannot be written.
void RenderOrderPdf(const OrderPrintData &data, const QString &path);

// The print preview of the form, modal, with "Сохранить в PDF..." in its tool bar.
void ShowOrderPreview(const OrderPrintData &data, QWidget *parent);

// Asks where "Сохранить в PDF..." writes: the chosen path, or empty when cancelled.
// Tests stand in here; an empty chooser brings back the standard file dialog.
using OrderPdfChooser = std::function<QString(QWidget *parent, const QString &startPath)>;
void SetOrderPdfChooser(OrderPdfChooser chooser);
// The same question for any PDF the program writes, starting in the documents
// folder with fileName.
QString ChoosePdfPath(QWidget *parent, const QString &fileName);

// "Распечатать заказ": refuses an empty basket with a balloon at basketGrid, asks
// for the customer's details (the order details dialog without its file row),
// hands them to the company data as its partner texts and shows the preview of
// the unmarked lines. False when the basket was empty or the dialog cancelled.
bool PrintBasketOrder(const std::vector<BasketLine> &lines, EnterpriseData &company, QWidget *basketGrid);
