/*
 * Holds the product-editing rules the product dialog uses, apart from its widgets: choosing a
 * default group, reading typed numbers, checking a record, finding text Windows-1251 cannot
 * encode, writing or deleting a product, and turning picture bytes into stored pictures.
 * SaveProduct expects the RowStamp that ProductStamp gave when editing began; with a version in
 * it, the update happens only if the stored row still has that version, otherwise a conflict is
 * thrown. A picture goes PictureFromFile to PictureFromBytes, and ApplyPicture copies the result
 * into a ProductRow.
 */
#include "admin/ProductEditing.h"

#include "core/AppError.h"
#include "core/Checksum.h"
#include "core/Formats.h"
#include "core/Picture.h"
#include "core/TextFile.h"
#include "db/CatalogueDatabase.h"
#include "db/Firebird.h"

#include <QFile>

using namespace Qt::StringLiterals;

qint32 DefaultGroupForNewProduct(const std::vector<ProductGroupRow> &groups, const std::optional<QString> &nodeText)
{
    if (groups.empty())
        return 0;
    if (!nodeText)
        return groups.front().code;
    QString name = *nodeText;
    // The name is cut at the first " [", so "Фрукты [12]" is matched as "Фрукты" against each
    // group's trimmed name.
    const qsizetype count = name.indexOf(u" ["_s);
    if (count >= 0)
        name.truncate(count);
    for (const ProductGroupRow &group : groups)
        if (group.name.trimmed() == name)
            return group.code;
    // No group matched: the last group of the vector is used.
    return groups.back().code;
}

std::optional<double> ParseTypedNumber(const QString &text)
{
    QString plain = text;
    // Ordinary and no-break spaces are both dropped, so "1 234,5" becomes "1234,5" before
    // conversion; text made only of blanks reads as 0.
    plain.remove(u' ').remove(QChar(0xA0));
    if (plain.isEmpty())
        return 0.0;
    try {
        return DotStrToCurr(plain).toDouble();
    } catch (const AppError &) {
        return std::nullopt;
    }
}

ProductProblem CheckProduct(TDM &dm, const ProductRow &row, bool isNew)
{
    // The duplicate check comes first, and only for a new product with a non-empty code; an empty
    // code falls through to NoCode.
    if (isNew && !row.code.isEmpty() && !dm.qryCommand(u"SELECT CODE FROM PRODUCTS WHERE CODE = "_s + QuotedSqlText(row.code)).isEmpty())
        return ProductProblem::DuplicateCode;
    if (row.code.isEmpty())
        return ProductProblem::NoCode;
    if (row.name.isEmpty())
        return ProductProblem::NoName;
    // Group code 0 means no group chosen, the same value DefaultGroupForNewProduct gives when
    // there are no groups.
    if (row.productGroupCode == 0)
        return ProductProblem::NoGroup;
    return ProductProblem::None;
}

std::optional<TextProblem> UnwritableText(const ProductRow &row)
{
    // Each caption is paired with a pointer to its text, so the first field in this order that
    // fails to encode is the one reported.
    const std::pair<QString, const QString *> fields[] = {
        {u"Код"_s, &row.code},           {u"Наименование"_s, &row.name}, {u"Торговая марка"_s, &row.maker},
        {u"Штрихкод"_s, &row.barcode}, {u"Описание"_s, &row.description},
    };
    for (const auto &[field, text] : fields) {
        try {
            EncodeWin1251(*text);
        } catch (const AppError &e) {
            return TextProblem{field, e.message()};
        }
    }
    return std::nullopt;
}

void SaveProduct(TDM &dm, const std::optional<QString> &oldCode, const ProductRow &row, const RowStamp &read)
{
    static const QString Savepoint = u"PRODUCT_EDIT"_s;
    dm.EnsureConnection();
    // The savepoint lets a failed write be undone without discarding anything else already pending
    // in trWrite.
    dm.dbMain.executeImmediate(dm.trWrite, u"SAVEPOINT "_s + Savepoint);
    try {
        // With a read version the update is conditional: UpdateVersion returning false means the
        // stored row no longer matches what the editor started from.
        if (oldCode && read.version) {
            if (!dm.qryProduct.UpdateVersion(*oldCode, row, *read.version)) {
                // Named as stored, not as this editor retyped it.
                const std::optional<ProductRow> stored = dm.qryProduct.Read(*oldCode);
                // The conflict carries the stamp as trWrite sees it now, so the message can say
                // who changed the product and when.
                throw ConflictOver(ProductSubject(stored ? stored->name : row.name), ReadProductStamp(dm.trWrite, *oldCode));
            }
        } else if (oldCode) {
            // Without a version the row is updated unconditionally by its old code, which may
            // differ from row.code when the code was retyped.
            dm.qryProduct.Update(*oldCode, row);
        } else {
            dm.qryProduct.Insert(row);
        }
    } catch (...) {
        // Only this product's change is undone, and the original exception is rethrown to the
        // caller.
        dm.dbMain.executeImmediate(dm.trWrite, u"ROLLBACK TO SAVEPOINT "_s + Savepoint);
        throw;
    }
    dm.CommitWrite();
}

RowStamp ProductStamp(TDM &dm, const QString &code)
{
    // The write transaction sees the latest committed row, as the save will.
    dm.EnsureConnection();
    // A product that cannot be found gives a default RowStamp.
    return ReadProductStamp(dm.trWrite, code).value_or(RowStamp{});
}

void DeleteProduct(TDM &dm, const QString &code)
{
    dm.EnsureConnection();
    dm.qryProduct.Delete(code);
    dm.CommitWrite();
}

ProductPicture PictureFromFile(const QString &path)
{
    QFile file(path);
    // The AppError names the path and Qt's reason for the failure.
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(u"Невозможно открыть файл "_s + path + u": "_s + file.errorString());
    return PictureFromBytes(file.readAll(), u"Файл "_s + path);
}

namespace {

bool IsJpeg(const QByteArray &bytes) { return bytes.startsWith("\xff\xd8\xff"); }

// Why bytes that are no JPEG are refused, after the name of their source: what they are
// instead, where their first bytes say so.
QString NotJpegFault(const QByteArray &bytes)
{
    const std::pair<const char *, QString> kinds[] = {
        {"\x89PNG", u" (это изображение PNG)"_s}, {"GIF8", u" (это изображение GIF)"_s}, {"<", u" (это веб-страница)"_s}};
    // Leading whitespace in the first 64 bytes is trimmed, so a web page starting with blank lines
    // still matches "<".
    const QByteArray start = bytes.left(64).trimmed();
    for (const auto &[magic, kind] : kinds)
        if (start.startsWith(magic))
            return u" не является изображением JPEG"_s + kind;
    return u" не является изображением JPEG"_s;
}

} // namespace

ProductPicture PictureFromBytes(const QByteArray &bytes, const QString &source)
{
    try {
        ProductPicture picture;
        // The checksum below is taken from the large picture as stored, not from the input bytes,
        // so a shrunk file gets the checksum of its shrunk copy.
        picture.image = MakeLargePicture(bytes);
        picture.smallImage = MakeThumbnail(bytes);
        picture.checksum = QString::number(ChecksumOfBytes(picture.image.constData(), picture.image.size()));
        picture.updateDate = QDate::currentDate();
        return picture;
    } catch (const AppError &e) {
        // A JPEG the decoder refuses is said in its Russian words (damaged, too large), the
        // library's own text after them behind the details; anything else in one sentence,
        // the decoder's, which would say "not a JPEG" again, behind it.
        if (IsJpeg(bytes))
            throw AppError(source + u": "_s + e.message().section(u": "_s, 0, 0), e.message());
        throw AppError(source + NotJpegFault(bytes), e.message());
    }
}

void ApplyPicture(ProductRow &row, const ProductPicture &picture)
{
    row.image = picture.image;
    row.smallImage = picture.smallImage;
    row.checksum = picture.checksum;
    row.updateDate = picture.updateDate;
}
