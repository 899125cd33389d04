#include "exchange/ExchangeFile.h"

#include "core/Formats.h"
#include "core/TextFile.h"
#include "db/ProductData.h"
#include "db/ProductGroupsData.h"

#include <QSaveFile>
#include <QStringList>
#include <QStringView>

#include <array>
#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

ExchangeError::ExchangeError(Reason reason, int line, const QString &what)
    : AppError(u"Строка "_s + QString::number(line) + u": "_s + what), m_reason(reason), m_line(line)
{
}

namespace {

constexpr int ProductFieldCount = 13;
const QString GroupEnd = u"###"_s;
const QString CrLf = u"\r\n"_s;
const QString BrMarker = u"<BR>"_s;
const QString SemicolonMarker = u"<SEMICOLON>"_s;

// ---- Reading ----

QString FieldLabel(int number, const QString &name)
{
    return u"поле "_s + QString::number(number) + u" ("_s + name + u')';
}

// Plain decimal digits with an optional sign; nothing else, blanks neither.
std::optional<qint64> ToInteger(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'-' || text[0] == u'+')) {
        negative = text[0] == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        // Past every qint32 already; stopping here keeps the sum from overflowing.
        if (value > 10'000'000'000LL)
            return std::nullopt;
    }
    return negative ? -value : value;
}

template <typename T>
T RequiredInteger(QStringView field, int line, int number, const QString &name)
{
    if (field.isEmpty())
        throw ExchangeError(ExchangeError::Reason::BadField, line, u"пустое "_s + FieldLabel(number, name));
    const std::optional<qint64> value = ToInteger(field);
    constexpr qint64 Min = std::numeric_limits<T>::min();
    constexpr qint64 Max = std::numeric_limits<T>::max();
    if (!value || *value < Min || *value > Max)
        throw ExchangeError(ExchangeError::Reason::BadField, line,
                            FieldLabel(number, name) + u": «"_s + field.toString() + u"» — не целое число от "_s
                                + QString::number(Min) + u" до "_s + QString::number(Max));
    return T(*value);
}

Money Amount(QStringView field, int line, int number, const QString &name)
{
    try {
        return DotStrToCurr(field.toString());
    } catch (const AppError &error) {
        throw ExchangeError(ExchangeError::Reason::BadField, line, FieldLabel(number, name) + u": "_s + error.message());
    }
}

Money RequiredAmount(QStringView field, int line, int number, const QString &name)
{
    if (field.isEmpty())
        throw ExchangeError(ExchangeError::Reason::BadField, line, u"пустое "_s + FieldLabel(number, name));
    return Amount(field, line, number, name);
}

// Empty texts go to the database as null.
QString Text(QStringView field)
{
    return field.isEmpty() ? QString() : field.toString();
}

// Fields from the left, each up to the next ';'; the ones the line does not reach
// stay empty, text after the last one is ignored. Views avoid a copy per field.
template <std::size_t N>
qsizetype SplitFields(QStringView line, std::array<QStringView, N> &fields)
{
    qsizetype start = 0;
    for (auto &field : fields) {
        const qsizetype stop = line.indexOf(u';', start);
        if (stop < 0) {
            field = line.sliced(start);
            return line.size();
        }
        field = line.sliced(start, stop - start);
        start = stop + 1;
    }
    return start; // just past the separator after the last field
}

ExchangeGroup ParseGroupLine(QStringView text, int line)
{
    std::array<QStringView, 3> fields;
    const qsizetype nameStart = SplitFields(text, fields);
    ExchangeGroup group;
    group.code = RequiredInteger<qint32>(fields[0], line, 1, u"код группы"_s);
    group.parentCode = RequiredInteger<qint32>(fields[1], line, 2, u"код родительской группы"_s);
    group.sortNumber = RequiredInteger<qint32>(fields[2], line, 3, u"порядковый номер"_s);
    // The name is the whole rest of the line, ';' included.
    group.name = Text(text.sliced(nameStart));
    group.line = line;
    return group;
}

ExchangeProduct ParseProductLine(QStringView text, int line)
{
    std::array<QStringView, ProductFieldCount> f;
    SplitFields(text, f);
    ExchangeProduct p;
    p.code = Text(f[0]);
    p.groupCode = RequiredInteger<qint32>(f[1], line, 2, u"код группы"_s);
    p.maker = Text(f[2]);
    p.quantityPack = RequiredAmount(f[3], line, 4, u"количество в упаковке"_s);
    p.price = RequiredAmount(f[4], line, 5, u"цена"_s);
    p.isOrder = RequiredInteger<qint16>(f[5], line, 6, u"под заказ"_s);
    p.isStock = RequiredInteger<qint16>(f[6], line, 7, u"в наличии"_s);
    p.checksum = Text(f[7]);
    p.description = Text(f[8]);
    if (f[8].contains(u'<')) {
        p.description.replace(BrMarker, CrLf);
        p.description.replace(SemicolonMarker, u";"_s);
    }
    p.name = Text(f[9]);
    if (f[9].contains(u'<'))
        p.name.replace(SemicolonMarker, u";"_s);
    p.rest = f[10].isEmpty() ? Money() : Amount(f[10], line, 11, u"остаток"_s);
    p.barcode = Text(f[11]);
    p.isNew = RequiredInteger<qint16>(f[12], line, 13, u"новинка"_s);
    p.line = line;
    return p;
}

ExchangeData ParseLines(const QStringList &lines)
{
    if (lines.isEmpty() || !lines.first().startsWith(u"VITRELLA"_s))
        throw ExchangeError(ExchangeError::Reason::NoHeader, 1,
                            u"это не файл обмена: первая строка должна начинаться со слова VITRELLA"_s);
    // Looked for first, so that a file without it is named as such rather than
    // failing on its first product line read as a group.
    const qsizetype groupEnd = lines.indexOf(GroupEnd, 1);
    if (groupEnd < 0)
        throw ExchangeError(ExchangeError::Reason::NoGroupEnd, int(lines.size()),
                            u"файл кончается без строки «###», которая завершает список групп"_s);

    ExchangeData data;
    data.groups.reserve(groupEnd - 1);
    for (qsizetype i = 1; i < groupEnd; ++i)
        data.groups.push_back(ParseGroupLine(lines[i], int(i + 1)));
    data.products.reserve(lines.size() - groupEnd - 1);
    for (qsizetype i = groupEnd + 1; i < lines.size(); ++i)
        data.products.push_back(ParseProductLine(lines[i], int(i + 1)));
    return data;
}

// ---- Writing ----

bool HasLineBreak(const QString &text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

// A CR LF pair, a lone CR and a lone LF each become one blank.
QString LineBreaksToBlanks(QString text)
{
    if (HasLineBreak(text)) {
        text.replace(CrLf, u" "_s);
        text.replace(u'\r', u' ');
        text.replace(u'\n', u' ');
    }
    return text;
}

QString EncodedDescription(QString text)
{
    text.replace(CrLf, BrMarker);
    // A lone CR or LF would split the line in the reader; it travels as a line
    // break too and so comes back as CR LF.
    text.replace(u'\r', BrMarker);
    text.replace(u'\n', BrMarker);
    text.replace(u';', SemicolonMarker);
    return text;
}

// The format has no encoding for ';' or line breaks in the plain text fields.
// Changing a code, trade mark, barcode or checksum behind the supplier's back
// would break links to orders and pictures, so such a product is refused.
void CheckPlainField(const ProductRow &product, const QString &value, const QString &name)
{
    if (value.contains(u';') || HasLineBreak(value))
        throw AppError(u"Товар «"_s + LineBreaksToBlanks(product.code) + u"» нельзя выгрузить: поле «"_s + name
                       + u"» содержит точку с запятой или перевод строки, которые файл обмена не передаёт"_s);
}

// A quantity the reader could not hold as a money amount would stop every load.
QString Quantity(double value)
{
    Money::fromDouble(value); // throws AppError when out of range or not finite
    return FloatToDotStr(value);
}

// Lines are gathered up to this many characters and encoded together: one encoder for
// thousands of lines, and little of the file in memory at once.
constexpr qsizetype EncodeBatchChars = qsizetype(1) << 18;

} // namespace

ExchangeData ParseExchangeText(const QString &text)
{
    return ParseLines(SplitLines(text));
}

ExchangeData ReadExchangeFile(const QString &path)
{
    return ParseLines(ReadWin1251Lines(path));
}

QString ExchangeGroupLine(const ProductGroupRow &group)
{
    // The name is the last field and may hold ';'; only a line break would break the file.
    return QString::number(group.code) + u';' + QString::number(group.parentCode.value_or(0)) + u';'
        + QString::number(group.sortNumber) + u';' + LineBreaksToBlanks(group.name);
}

// Line breaks in the name are not encoded by the format: they become blanks, so
// the name stays readable. ';' in code, trade mark, barcode or checksum is refused
// (CheckPlainField). Flags are written as stored.
QString ExchangeProductLine(const ProductRow &product)
{
    CheckPlainField(product, product.code, u"код"_s);
    CheckPlainField(product, product.maker, u"торговая марка"_s);
    CheckPlainField(product, product.checksum, u"контрольная сумма"_s);
    CheckPlainField(product, product.barcode, u"штрихкод"_s);
    try {
        QString name = LineBreaksToBlanks(product.name);
        name.replace(u';', SemicolonMarker);
        return product.code + u';' + QString::number(product.productGroupCode) + u';' + product.maker + u';'
            + Quantity(product.quantityPack) + u';' + FormatMoneyDot(Money::fromDouble(product.price)) + u';'
            + QString::number(product.isOrder) + u';' + QString::number(product.isStock) + u';' + product.checksum
            + u';' + EncodedDescription(product.description) + u';' + name + u';' + Quantity(product.rest) + u';'
            + product.barcode + u';' + QString::number(product.isNew);
    } catch (const AppError &error) {
        throw AppError(u"Товар «"_s + product.code + u"»: "_s + error.message());
    }
}

struct ExchangeFileWriter::File {
    explicit File(const QString &path) : file(path) {}
    QSaveFile file;
};

ExchangeFileWriter::ExchangeFileWriter(const QString &path) : m_file(std::make_unique<File>(path))
{
    if (!m_file->file.open(QIODevice::WriteOnly))
        throw AppError(u"Невозможно записать файл "_s + path + u": "_s + m_file->file.errorString());
    m_text.reserve(EncodeBatchChars + 4096);
}

// Without commit() the temporary file goes with the QSaveFile, and the old file stays.
ExchangeFileWriter::~ExchangeFileWriter() = default;

void ExchangeFileWriter::addHeader()
{
    add(u"VITRELLA1.5"_s, {});
}

void ExchangeFileWriter::addGroup(const ProductGroupRow &group)
{
    add(ExchangeGroupLine(group), {false, group.code, QString()});
}

void ExchangeFileWriter::addGroupEnd()
{
    add(GroupEnd, {});
}

void ExchangeFileWriter::addProduct(const ProductRow &product)
{
    add(ExchangeProductLine(product), {true, 0, product.code});
}

void ExchangeFileWriter::add(const QString &line, Owner owner)
{
    m_text += line;
    m_text += CrLf;
    m_owners.push_back(std::move(owner));
    if (m_text.size() >= EncodeBatchChars)
        flush();
}

void ExchangeFileWriter::flush()
{
    if (m_text.isEmpty())
        return;
    QByteArray bytes;
    try {
        bytes = EncodeWin1251(m_text);
    } catch (const AppError &) {
        // Only now look for the line, so that the message names its group or product.
        const QList<QStringView> lines = QStringView(m_text).split(CrLf);
        for (size_t i = 0; i < m_owners.size() && i < size_t(lines.size()); ++i) {
            try {
                EncodeWin1251(lines[qsizetype(i)].toString());
            } catch (const AppError &error) {
                const Owner &owner = m_owners[i];
                const QString where = owner.isProduct ? QString(u"Товар «"_s + owner.product + u"»"_s)
                                                      : QString(u"Группа "_s + QString::number(owner.group));
                throw AppError(where + u": "_s + error.message());
            }
        }
        throw;
    }
    m_text.clear();
    m_owners.clear();
    if (m_file->file.write(bytes) != bytes.size())
        throw AppError(u"Невозможно записать файл "_s + m_file->file.fileName() + u": "_s + m_file->file.errorString());
}

void ExchangeFileWriter::commit()
{
    flush();
    if (!m_file->file.commit())
        throw AppError(u"Невозможно записать файл "_s + m_file->file.fileName() + u": "_s + m_file->file.errorString());
}

void WriteExchangeFile(const QString &path, const std::vector<ProductGroupRow> &groups,
                       const std::vector<ProductRow> &products)
{
    ExchangeFileWriter writer(path);
    writer.addHeader();
    for (const ProductGroupRow &group : groups)
        writer.addGroup(group);
    writer.addGroupEnd();
    for (const ProductRow &product : products)
        writer.addProduct(product);
    writer.commit();
}

QString PictureFileName(const QString &productCode)
{
    return StripForbiddenChars(productCode) + u".jpg"_s;
}
