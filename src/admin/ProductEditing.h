#pragma once

#include "db/ProductData.h"
#include "db/ProductGroupsData.h"
#include "db/RowVersions.h"

#include <QString>

#include <optional>
#include <vector>

class TDM;

// The group a new product starts in: the group named by the selected node of the
// main window's tree (its text up to " [", where the tree shows the count), or
// the last group in sort order when no name matches (the root "Весь товар");
// without a selected node, the first group. 0 when there are no groups.
qint32 DefaultGroupForNewProduct(const std::vector<ProductGroupRow> &groups, const std::optional<QString> &nodeText);

// A number as people type it: blanks between thousands, "." or "," as the point;
// empty is 0. Nothing when it is no number.
std::optional<double> ParseTypedNumber(const QString &text);

// What stops the product dialog's "ОК", checked in this order.
enum class ProductProblem { None, DuplicateCode, NoCode, NoName, NoGroup };
ProductProblem CheckProduct(TDM &dm, const ProductRow &row, bool isNew);

// The first text of the product that Windows-1251 cannot hold, as the message
// naming the character, with the field it is in ("Код", "Наименование", ...).
struct TextProblem {
    QString field;
    QString message;
};
std::optional<TextProblem> UnwritableText(const ProductRow &row);

// Stores the product (a new one, or the one that had oldCode) and commits. A
// failure undoes this product's change only and throws; nothing is half-written.
// With the stamp the editor read, a product changed or deleted since then is not
// overwritten: EditConflict says who changed it and when.
void SaveProduct(TDM &dm, const std::optional<QString> &oldCode, const ProductRow &row, const RowStamp &read = {});
// The product's stamp now, for an editor that starts editing it (an empty one when gone).
RowStamp ProductStamp(TDM &dm, const QString &code);
// Deletes the product and commits.
void DeleteProduct(TDM &dm, const QString &code);

// A picture file for a product: the large picture (shrunk to 800 x 600 at quality
// 90 only when it exceeds both limits, else the file's bytes), the thumbnail,
// the checksum of the stored large picture and today's date. Throws AppError,
// naming the file, when it is not a JPEG picture or is damaged.
struct ProductPicture {
    QByteArray image;
    QByteArray smallImage;
    QString checksum;
    QDate updateDate;
};
ProductPicture PictureFromFile(const QString &path);
// The same for picture bytes from elsewhere (a download); source names them in errors.
// Bytes that are no JPEG are said so in one sentence with what they are (a PNG, a web
// page), the decoder's words in the detail; a JPEG it refuses, in its Russian words.
ProductPicture PictureFromBytes(const QByteArray &bytes, const QString &source);
void ApplyPicture(ProductRow &row, const ProductPicture &picture);
