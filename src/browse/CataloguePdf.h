#pragma once

#include "db/EnterpriseData.h"

#include <QByteArray>
#include <QDate>
#include <QString>

#include <functional>
#include <vector>

// One card of the PDF catalogue.
struct CataloguePdfProduct {
    QString code;
    QString name;
    double quantityPack = 0;
    double rest = 0;
    double price = 0;
    QString status;   // "Под заказ", "Временно отсутствует", "Новинка!" or empty
};

// What the PDF catalogue shows: the company on the first page, what was selected
// (a group, a search), the date, and the products in the order they are shown.
struct CataloguePdfData {
    EnterpriseRow company;   // company.image is the logo (JPEG bytes, empty for none)
    QString selection;
    QDate date;
    std::vector<CataloguePdfProduct> products;
};

// Cards a page holds, and how many pages the products take.
constexpr int CataloguePdfColumns = 3;
constexpr int CataloguePdfRows = 4;
int CataloguePdfPageCount(int products);

// Writes the catalogue as an A4 PDF, cards of picture, code, name, pack size,
// stock or status and price, the date and "Страница N из M" on every page. The
// file replaces the old one only when complete; progress(done, total) is asked
// after every card and false stops the writing, leaving any old file as it was.
// pictureOf(i) gives product i's picture (empty: "НЕТ ФОТО"). False when stopped;
// throws AppError when the file cannot be written.
bool WriteCataloguePdf(const QString &path, const CataloguePdfData &data,
                       const std::function<QByteArray(int index)> &pictureOf,
                       const std::function<bool(int done, int total)> &progress);

class ProductList;

// The catalogue of a product list's rows (indices into its Rows(), in the order
// shown), their thumbnails read from the catalogue: what the main window and
// vitrella-admin write.
bool WriteProductListPdf(const QString &path, const ProductList &list, const std::vector<int> &rows,
                         const EnterpriseRow &company, const QString &selection,
                         const std::function<bool(int done, int total)> &progress);
