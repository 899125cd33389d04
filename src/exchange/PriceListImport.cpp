#include "exchange/PriceListImport.h"

#include "core/AppError.h"
#include "core/Formats.h"
#include "db/CatalogueDatabase.h"
#include "db/CatalogueLock.h"
#include "db/Firebird.h"
#include "exchange/SheetReadProcess.h"

#include <QElapsedTimer>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <bitset>
#include <deque>

using namespace Qt::StringLiterals;

namespace {

// For each row that counts (all, or the ticked ones), the first such row with the
// same code (-1 for the others); the first rows by their codes.
std::vector<int> FirstRowsOfCodes(const std::vector<PriceListRow> &rows, bool tickedOnly,
                                  QHash<QString, int> &firstRowOfCode)
{
    std::vector<int> firstOf(rows.size(), -1);
    firstRowOfCode.reserve(qsizetype(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        if (tickedOnly && !rows[i].isSelect)
            continue;
        const auto first = firstRowOfCode.constFind(rows[i].code);
        if (first == firstRowOfCode.cend())
            firstRowOfCode.insert(rows[i].code, int(i));
        firstOf[i] = first == firstRowOfCode.cend() ? int(i) : first.value();
    }
    return firstOf;
}

// Gives the rows that count (all, or the ticked ones) the product of their code as the
// catalogue holds it now, none where it lacks the code. Walks the catalogue once and
// makes texts only for the products the rows name. Returns, for each row that counts,
// the first such row with the same code (-1 for the others).
std::vector<int> TakeStoredProducts(TDM &dm, std::vector<PriceListRow> &rows, bool tickedOnly)
{
    QHash<QString, int> firstRowOfCode;
    const std::vector<int> firstOf = FirstRowsOfCodes(rows, tickedOnly, firstRowOfCode);
    for (size_t i = 0; i < rows.size(); ++i)
        if (firstOf[i] == int(i))
            rows[i].stored.reset();
    FbStatement select(dm.trRead, u"SELECT CODE, PRODUCTGROUPCODE, PRICE, REST, QUANTITYPACK, DESCRIPTION, MAKER, "
                                  u"BARCODE, ISSTOCK FROM PRODUCTS"_s);
    select.open(dm.trRead);
    while (select.fetch()) {
        const auto row = firstRowOfCode.constFind(select.getText(0));
        if (row == firstRowOfCode.cend())
            continue;
        PriceListRow &taker = rows[size_t(row.value())];
        taker.stored = StoredProduct{qint32(select.getInt(1)), select.getDouble(2), select.getDouble(3), select.getDouble(4),
                                     select.getText(5), select.getText(6), select.getText(7), qint16(select.getInt(8))};
        // A text the row has as stored is kept once for both: most rows of a long price list
        // repeat the catalogue's descriptions.
        const auto share = [](QString &stored, const QString &sheet) {
            if (stored == sheet)
                stored = sheet;
        };
        share(taker.stored->description, taker.description);
        share(taker.stored->maker, taker.maker);
        share(taker.stored->barcode, taker.barcode);
    }
    select.close();
    for (size_t i = 0; i < rows.size(); ++i)
        if (firstOf[i] >= 0 && firstOf[i] != int(i))
            rows[i].stored = rows[size_t(firstOf[i])].stored;
    return firstOf;
}

// The stored product as it is after the row's import.
StoredProduct Imported(const PriceListRow &row, StoredProduct product)
{
    if (row.productGroupCode != 0)
        product.group = row.productGroupCode;
    if (row.quantityPack)
        product.quantityPack = *row.quantityPack;
    if (!row.description.isEmpty())
        product.description = row.description;
    if (!row.maker.isEmpty())
        product.maker = row.maker;
    if (row.price)
        product.price = row.price->toDouble();
    product.rest = row.rest.value_or(0);
    if (!row.barcode.isEmpty())
        product.barcode = row.barcode;
    return product;
}

StoredProduct Added(const PriceListRow &row, qint32 group, bool zeroStock)
{
    return {group, row.price ? row.price->toDouble() : 0, row.rest.value_or(0),
            row.quantityPack.value_or(1), row.description, row.maker, row.barcode, qint16(zeroStock ? 1 : 0)};
}

// Whether the catalogue would show the same product (the stock flag aside).
bool SameProduct(const StoredProduct &a, const StoredProduct &b)
{
    return a.group == b.group && Money::fromDouble(a.price) == Money::fromDouble(b.price) && a.rest == b.rest &&
           a.quantityPack == b.quantityPack && a.description == b.description && a.maker == b.maker &&
           a.barcode == b.barcode;
}

QString Amount(double value)
{
    return FloatToDotStr(value);
}

// "марка A → B", or "марка → B" where there was none.
QString Change(const QString &what, const QString &before, const QString &after)
{
    return what + (before.isEmpty() ? QString() : u' ' + before) + u" → "_s + after;
}

} // namespace

RowChange ChangeOf(const PriceListRow &row)
{
    if (!row.stored)
        return RowChange::New;
    return SameProduct(Imported(row, *row.stored), *row.stored) ? RowChange::Unchanged : RowChange::Changed;
}

QString ChangeText(const PriceListRow &row)
{
    if (!row.stored)
        return u"новый товар"_s;
    const StoredProduct after = Imported(row, *row.stored);
    const StoredProduct &before = *row.stored;
    QStringList parts;
    if (Money::fromDouble(after.price) != Money::fromDouble(before.price))
        parts << Change(u"цена"_s, FormatMoneyDot(Money::fromDouble(before.price)),
                        FormatMoneyDot(Money::fromDouble(after.price)));
    if (after.rest != before.rest)
        parts << Change(u"склад"_s, Amount(before.rest), Amount(after.rest));
    if (after.quantityPack != before.quantityPack)
        parts << Change(u"в упак."_s, Amount(before.quantityPack), Amount(after.quantityPack));
    if (after.group != before.group)
        parts << Change(u"группа"_s, QString::number(before.group), QString::number(after.group));
    if (after.description != before.description)
        parts << u"описание"_s;
    if (after.maker != before.maker)
        parts << Change(u"марка"_s, before.maker, after.maker);
    if (after.barcode != before.barcode)
        parts << Change(u"штрихкод"_s, before.barcode, after.barcode);
    return parts.join(u"; "_s);
}

namespace {

// A field of the price list: where PriceListColumns keeps its column, how messages name
// it and the header titles that name it (as Normalised gives them).
struct PriceListField {
    int PriceListColumns::*column;
    QString name;
    QStringList titles;
};

// Compares header cells: case, blanks, ё and a final '.' or ':' do not count.
QString Normalised(const QString &text)
{
    QString normal = text.simplified().toCaseFolded().replace(u'ё', u'е');
    while (normal.endsWith(u'.') || normal.endsWith(u':'))
        normal.chop(1);
    return normal.trimmed();
}

const std::vector<PriceListField> &Fields()
{
    static const std::vector<PriceListField> fields = [] {
        std::vector<PriceListField> list{
            {&PriceListColumns::code, u"код"_s, {u"Код"_s, u"Артикул"_s}},
            {&PriceListColumns::name, u"наименование"_s, {u"Наименование"_s, u"Название"_s, u"Товар"_s}},
            {&PriceListColumns::group, u"группа"_s, {u"Группа"_s, u"Код группы"_s}},
            {&PriceListColumns::price, u"цена"_s, {u"Цена"_s}},
            {&PriceListColumns::quantityPack, u"в упаковке"_s, {u"Кол-во в упак."_s, u"В упаковке"_s, u"Упаковка"_s}},
            {&PriceListColumns::description, u"описание"_s, {u"Описание"_s}},
            {&PriceListColumns::maker, u"торговая марка"_s,
             {u"Торговая марка"_s, u"Марка"_s, u"Бренд"_s, u"Производитель"_s}},
            {&PriceListColumns::rest, u"на складе"_s,
             {u"На складе"_s, u"Остаток"_s, u"Склад"_s, u"Кол-во на складе"_s}},
            {&PriceListColumns::barcode, u"штрихкод"_s, {u"Штрихкод"_s, u"Штрих-код"_s, u"EAN"_s}},
        };
        for (PriceListField &field : list)
            for (QString &title : field.titles)
                title = Normalised(title);
        return list;
    }();
    return fields;
}

const PriceListField *FieldOfTitle(const QString &cell)
{
    const QString title = Normalised(cell);
    for (const PriceListField &field : Fields())
        if (field.titles.contains(title))
            return &field;
    return nullptr;
}

// Whether the text is written as a number, whatever its size: "12", "-1,5", "1e308".
bool LooksLikeNumber(const QString &text)
{
    static const QRegularExpression number(u"^[+-]?(\\d+([.,]\\d*)?|[.,]\\d+)([eE][+-]?\\d+)?$"_s);
    return number.match(text.trimmed()).hasMatch();
}

// The header's place and the columns it names (by field).
struct HeaderRow {
    int sheetRow = 0;
    std::vector<std::pair<const PriceListField *, int>> named;

    bool names(const PriceListField *field) const
    {
        return std::any_of(named.begin(), named.end(), [&](const auto &pair) { return pair.first == field; });
    }
};

// How many cells of the row hold more than blanks.
qsizetype FilledCells(const std::vector<QString> &cells)
{
    return std::count_if(cells.begin(), cells.end(), [](const QString &c) { return !c.trimmed().isEmpty(); });
}

// The first row read with two cells filled (a row with fewer, a title above the table or
// nothing, is never data either) decides: it is the header, or there is none.
std::optional<HeaderRow> HeaderOfRow(const std::vector<QString> &cells, int sheetRow)
{
    HeaderRow header{sheetRow, {}};
    for (size_t column = 0; column < cells.size(); ++column) {
        if (LooksLikeNumber(cells[column]))
            return std::nullopt;
        const PriceListField *field = FieldOfTitle(cells[column]);
        if (field && !header.names(field))   // the first cell naming a column wins
            header.named.emplace_back(field, int(column) + 1);
    }
    if (header.named.size() < 2)
        return std::nullopt;
    return header;
}

// The columns as the header sets them, and what it did in words.
PriceListColumns ColumnsOfHeader(const HeaderRow &header, PriceListColumns columns, QString &note)
{
    QSet<int> taken;
    for (const auto &[field, column] : header.named) {
        columns.*(field->column) = column;
        taken.insert(column);
    }
    QStringList named, dropped;
    for (const PriceListField &field : Fields()) {
        if (header.names(&field))
            named << field.name + u" — "_s + QString::number(columns.*(field.column));
        else if (taken.contains(columns.*(field.column))) {
            columns.*(field.column) = 0;
            dropped << field.name;
        }
    }
    note = u"Строка %1 — заголовок; номера колонок взяты из него: "_s.arg(header.sheetRow) + named.join(u", "_s);
    if (!dropped.isEmpty())
        note += (dropped.size() == 1 ? u"; не читается: "_s : u"; не читаются: "_s) + dropped.join(u", "_s);
    return columns;
}

// The amount of a mapped number cell, none for an empty one; a cell holding something
// else ends the read, saying where.
std::optional<Money> NumberCell(const QString &text, int sheetRow, int columnNumber, const QString &field)
{
    NumberProblem problem = NumberProblem::None;
    const std::optional<Money> amount = NumberOfText(text, problem);
    if (problem == NumberProblem::None || problem == NumberProblem::Empty)
        return amount;
    const QString where = u"в строке %1 "_s.arg(sheetRow);
    const QString column = QString::number(columnNumber) + u" ("_s + field + u')';
    switch (problem) {
    case NumberProblem::OutOfRange:
        throw AppError(where + u"в колонке "_s + column + u" число «"_s + text + u"» вне допустимого диапазона"_s);
    default: throw AppError(where + u"в колонке "_s + column + u" стоит «"_s + text + u"», а не число"_s);
    }
}

const QString &FieldName(int PriceListColumns::*column)
{
    for (const PriceListField &field : Fields())
        if (field.column == column)
            return field.name;
    static const QString none;
    return none;
}

// "U+0009": how a character is named where it cannot be shown.
QString CharacterCode(char32_t character)
{
    return u"U+"_s + QString::number(quint32(character), 16).toUpper().rightJustified(4, u'0');
}

bool IsControl(QChar c)
{
    return c.category() == QChar::Other_Control;   // below U+0020, U+007F to U+009F
}

// Why the sheet's code cannot be stored for its control characters; empty when it can.
QString ControlCharacterRefusal(const QString &code)
{
    const auto control = std::find_if(code.begin(), code.end(), IsControl);
    if (control == code.end())
        return {};
    return u"код содержит управляющий символ "_s + CharacterCode(control->unicode());
}

// Two rows whose different codes are the same after the cut would write one product
// twice: both are refused, each naming the other's row (the first row of each other code,
// three at most, so that a sheet of many such codes costs no more than its length).
void RefuseCodesMergedByTheCut(std::vector<PriceListRow> &rows, const std::deque<QString> &fullCodes)
{
    QSet<QString> cutCodes;
    for (const PriceListRow &row : rows)
        if (row.codeCut)
            cutCodes.insert(row.code);
    if (cutCodes.isEmpty())
        return;
    QHash<QString, std::vector<size_t>> rowsOfCode;
    for (size_t i = 0; i < rows.size(); ++i)
        if (cutCodes.contains(rows[i].code))
            rowsOfCode[rows[i].code].push_back(i);
    constexpr qsizetype Named = 3;
    for (const std::vector<size_t> &same : std::as_const(rowsOfCode)) {
        // The different codes before the cut, each with its first row.
        std::vector<std::pair<QString, int>> distinct;
        QSet<QString> seen;
        for (const size_t j : same)
            if (!seen.contains(fullCodes[j])) {
                seen.insert(fullCodes[j]);
                distinct.emplace_back(fullCodes[j], rows[j].sheetRow);
            }
        if (distinct.size() < 2)
            continue;   // one code met on several rows: one product, imported row after row
        for (const size_t i : same) {
            QStringList others;
            for (auto other = distinct.begin(); other != distinct.end() && others.size() < Named; ++other)
                if (other->first != fullCodes[i])
                    others << QString::number(other->second);
            if (!rows[i].codeRefusal.isEmpty())
                continue;
            rows[i].codeRefusal = (others.size() == 1 ? u"код после обрезки до 20 символов совпадает с кодом строки "_s
                                                      : u"код после обрезки до 20 символов совпадает с кодами строк "_s) +
                                  others.join(u", "_s) + (qsizetype(distinct.size()) - 1 > Named ? u" и других"_s : QString());
        }
    }
}

// Which characters Windows-1251, the catalogue's code page, holds: a table by UTF-16
// unit, as every row's texts are looked up whenever the preview counts its rows.
const std::bitset<65536> &Win1251Characters()
{
    static const std::bitset<65536> characters = [] {
        std::bitset<65536> set;
        QStringDecoder decoder("windows-1251");
        QByteArray bytes(256, '\0');
        for (int byte = 0; byte < 256; ++byte)
            bytes[byte] = char(byte);
        const QString decoded = decoder.decode(bytes);
        for (const QChar c : decoded)
            if (c != QChar::ReplacementCharacter)
                set.set(c.unicode());
        return set;
    }();
    return characters;
}

// The first character of the text that Windows-1251 cannot hold, as "«😀» (U+1F600)"; empty when none.
QString Unstorable(const QString &text)
{
    const std::bitset<65536> &storable = Win1251Characters();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (storable.test(text[i].unicode()))
            continue;
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const QString character = text.mid(i, pair ? 2 : 1);
        return u"«"_s + character + u"» ("_s + CharacterCode(character.toUcs4().value(0)) + u')';
    }
    return {};
}

} // namespace

QString VisibleCode(const QString &code)
{
    QString visible = code;
    for (QChar &c : visible)
        if (IsControl(c))
            c = QChar::ReplacementCharacter;   // every font has it; the refusal names the character
    return visible;
}

std::optional<Money> NumberOfText(const QString &text, NumberProblem &problem)
{
    problem = NumberProblem::None;
    if (text.trimmed().isEmpty()) {
        problem = NumberProblem::Empty;
        return std::nullopt;
    }
    try {
        return DotStrToCurr(text);
    } catch (const AppError &) {
        problem = LooksLikeNumber(text) ? NumberProblem::OutOfRange : NumberProblem::NotANumber;
        return std::nullopt;
    }
}

namespace {

// Keeps one copy of texts that many rows repeat (trade marks, often names and descriptions):
// a long price list then costs memory by its distinct texts. A field whose texts turn out
// mostly distinct is no longer pooled, so that pooling never costs more than it saves.
class TextPool {
public:
    QString take(const QString &text)
    {
        if (!m_pooling || text.isEmpty())
            return text;
        ++m_seen;
        const auto found = m_texts.constFind(text);
        if (found != m_texts.cend())
            return *found;
        m_texts.insert(text);
        if (m_seen >= 20000 && m_texts.size() > m_seen / 2) {
            m_pooling = false;
            m_texts = {};
        }
        return text;
    }

private:
    QSet<QString> m_texts;
    qint64 m_seen = 0;
    bool m_pooling = true;
};

} // namespace

struct PriceListReader::State {
    State(const PriceListColumns &columns, TDM &dm, qint32 newProductGroup)
        : dm(dm), newProductGroup(newProductGroup), firstRow(std::max(columns.firstRow, 1)), lastRow(columns.lastRow)
    {
        preview.columns = columns;
        for (const ProductGroupRow &group : dm.qryProductGroups.Rows())
            groupCodes.insert(group.code);
    }

    // The columns are settled (by the header row or without one): the rows read from now on are data.
    void startData()
    {
        started = true;
        const PriceListColumns &used = preview.columns;
        if (used.code <= 0 || used.name <= 0)
            stop(used.code <= 0 ? u"не указана колонка кода"_s : u"не указана колонка наименования"_s);
    }

    void stop(const QString &failure)
    {
        preview.failed = true;
        preview.failure = failure;
        stopped = true;
    }

    void dataRow(int sheetRow, const std::vector<QString> &cells)
    {
        if (stopped)
            return;
        try {
            readRow(sheetRow, cells);
        } catch (const AppError &e) {
            stop(e.message());
        }
    }

    void readRow(int sheetRow, const std::vector<QString> &cells)
    {
        const PriceListColumns &used = preview.columns;
        const auto cell = [&](int column) {
            return column > 0 && column <= int(cells.size()) ? cells[size_t(column - 1)].trimmed() : QString();
        };
        const auto number = [&](int PriceListColumns::*field) {
            return NumberCell(cell(used.*field), sheetRow, used.*field, FieldName(field));
        };
        const QString code = cell(used.code);
        PriceListRow row;
        row.sheetRow = sheetRow;
        row.code = code.left(20);
        row.codeCut = code.size() > 20;
        row.codeRefusal = ControlCharacterRefusal(code);
        row.name = names.take(cell(used.name).left(300));
        if (row.code.isEmpty() || row.name.isEmpty())
            return;
        const auto asDouble = [](const std::optional<Money> &amount) {
            return amount ? std::optional(amount->toDouble()) : std::nullopt;
        };
        row.quantityPack = asDouble(number(&PriceListColumns::quantityPack));
        row.description = descriptions.take(cell(used.description).left(1000));
        row.maker = makers.take(cell(used.maker).left(30));
        row.price = number(&PriceListColumns::price);
        row.rest = asDouble(number(&PriceListColumns::rest));
        row.barcode = cell(used.barcode).left(20);
        // An empty group cell names no group, as a blank converts to 0.
        if (const QString group = cell(used.group); !group.isEmpty()) {
            bool whole = false;
            const qint32 groupCode = group.toInt(&whole);
            if (whole && groupCode != 0 && groupCodes.contains(groupCode))
                row.productGroupCode = groupCode;
            else
                row.unknownGroup = group.left(30);
        }
        fullCodes.push_back(code);
        preview.rows.push_back(std::move(row));
    }

    TDM &dm;
    const qint32 newProductGroup;
    const int firstRow;
    const int lastRow;   // 0: none
    QSet<qint32> groupCodes;
    PriceListPreview preview;
    std::deque<QString> fullCodes;   // the codes before the cut, by row
    TextPool names, descriptions, makers;
    int sheetRow = 0;                 // of the last row added
    bool started = false;             // the header is settled
    bool stopped = false;             // the read ended at a row it could not take
    // Rows before the one that settles the header, each with fewer than two cells filled:
    // data after all when that row is no header.
    std::vector<std::pair<int, std::vector<QString>>> beforeHeader;
};

PriceListReader::PriceListReader(const PriceListColumns &columns, TDM &dm, qint32 newProductGroup)
    : m(std::make_unique<State>(columns, dm, newProductGroup))
{
}

PriceListReader::~PriceListReader() = default;

void PriceListReader::addRow(std::vector<QString> &&cells)
{
    const int sheetRow = ++m->sheetRow;
    if (sheetRow < m->firstRow || (m->lastRow != 0 && sheetRow > m->lastRow) || m->stopped)
        return;
    if (m->started) {
        m->dataRow(sheetRow, cells);
        return;
    }
    if (FilledCells(cells) < 2) {
        m->beforeHeader.emplace_back(sheetRow, std::move(cells));
        return;
    }
    if (const std::optional<HeaderRow> header = HeaderOfRow(cells, sheetRow)) {
        m->preview.columns = ColumnsOfHeader(*header, m->preview.columns, m->preview.headerNote);
        m->preview.headerRow = header->sheetRow;
        m->beforeHeader.clear();
        m->startData();
        return;
    }
    m->startData();
    for (const auto &[row, before] : m->beforeHeader)
        m->dataRow(row, before);
    m->beforeHeader.clear();
    m->dataRow(sheetRow, cells);
}

PriceListPreview PriceListReader::finish()
{
    if (!m->started) {
        m->startData();
        for (const auto &[row, before] : m->beforeHeader)
            m->dataRow(row, before);
        m->beforeHeader.clear();
    }
    PriceListPreview preview = std::move(m->preview);
    m->preview = {};
    m->names = {};
    m->descriptions = {};
    m->makers = {};
    RefuseCodesMergedByTheCut(preview.rows, m->fullCodes);
    m->fullCodes = {};
    TDM &dm = m->dm;
    preview.catalogueChanges = dm.dbMain.changeCount();
    TakeStoredProducts(dm, preview.rows, false);
    for (PriceListRow &row : preview.rows) {
        row.isAppend = !row.stored;
        if (row.productGroupCode == 0)
            row.productGroupCode = row.stored ? row.stored->group : m->newProductGroup;
    }
    return preview;
}

PriceListPreview ReadPriceList(const SheetTable &sheet, const PriceListColumns &columns, TDM &dm,
                               qint32 newProductGroup)
{
    PriceListReader reader(columns, dm, newProductGroup);
    for (const std::vector<QString> &row : sheet.rows)
        reader.addRow(std::vector<QString>(row));
    return reader.finish();
}

PriceListPreview ReadPriceListApart(const QString &path, const PriceListColumns &columns, TDM &dm,
                                    qint32 newProductGroup, const std::function<bool()> &keepWaiting)
{
    PriceListReader reader(columns, dm, newProductGroup);
    ReadSheetRowsApart(path, [&](std::vector<QString> &&row) { reader.addRow(std::move(row)); }, {}, keepWaiting);
    return reader.finish();
}

namespace {

RowBlock Block(const PriceListRow &row, bool isNew, const PriceListImportOptions &options)
{
    if (!RowRefusal(row).isEmpty())
        return RowBlock::Refused;
    if (isNew && !options.append)
        return RowBlock::NewNotAdded;
    if (isNew && row.productGroupCode == 0 && options.newProductGroup == 0)
        return RowBlock::NoGroup;
    return RowBlock::None;
}

QString ReasonOf(const PriceListRow &row, RowBlock block)
{
    switch (block) {
    case RowBlock::None: return {};
    case RowBlock::Refused: return RowRefusal(row);
    case RowBlock::NewNotAdded: return u"товара нет в каталоге, а добавление отсутствующих позиций не включено"_s;
    case RowBlock::NoGroup:
        return row.unknownGroup.isEmpty()
                   ? u"новый товар без группы: в строке её нет, а группа для нового товара не выбрана"_s
                   : u"новый товар без группы: группы «"_s + row.unknownGroup +
                         u"» нет в каталоге, а группа для нового товара не выбрана"_s;
    }
    return {};
}

} // namespace

namespace {

// "в наименовании знак «😀» (U+1F600), которого нет в кодировке каталога (Windows-1251)"; empty when the text fits.
QString UnstorableIn(const QString &what, const QString &text)
{
    const QString character = Unstorable(text);
    return character.isEmpty() ? QString()
                               : u"в "_s + what + u" знак "_s + character + u", которого нет в кодировке каталога (Windows-1251)"_s;
}

} // namespace

QString CodeRefusal(const PriceListRow &row)
{
    return !row.codeRefusal.isEmpty() ? row.codeRefusal : UnstorableIn(u"коде"_s, row.code);
}

QString RowRefusal(const PriceListRow &row)
{
    if (const QString refusal = CodeRefusal(row); !refusal.isEmpty())
        return refusal;
    for (const auto &[what, text] : {std::pair{u"наименовании"_s, &row.name},
                                     {u"описании"_s, &row.description}, {u"торговой марке"_s, &row.maker},
                                     {u"штрихкоде"_s, &row.barcode}})
        if (const QString refusal = UnstorableIn(what, *text); !refusal.isEmpty())
            return refusal;
    return {};
}

RowBlock BlockOf(const PriceListRow &row, const PriceListImportOptions &options)
{
    return Block(row, !row.stored, options);
}

QString BlockReason(const PriceListRow &row, const PriceListImportOptions &options)
{
    return ReasonOf(row, BlockOf(row, options));
}

qint32 GroupOfRow(const PriceListRow &row, const PriceListImportOptions &options)
{
    return row.productGroupCode != 0 || row.stored ? row.productGroupCode : options.newProductGroup;
}

bool ShownAsNotImported(const PriceListRow &row, const PriceListImportOptions &options)
{
    const RowBlock block = BlockOf(row, options);
    return block == RowBlock::Refused || (row.isSelect && block != RowBlock::None);
}

QString RowReport(const PriceListRow &row, const PriceListImportOptions &options)
{
    if (ShownAsNotImported(row, options))
        return u"не импортируется: "_s + BlockReason(row, options);
    QStringList parts;
    if (const QString change = ChangeText(row); !change.isEmpty())
        parts << change;
    if (!row.unknownGroup.isEmpty()) {
        const QString unknown = u"группы «"_s + row.unknownGroup + u"» нет в каталоге"_s;
        if (row.stored)
            parts << unknown + u", группа товара не меняется"_s;
        else if (GroupOfRow(row, options) != 0)   // the sheet's group was not taken: this is the one for new ones
            parts << unknown + u", товар пойдёт в группу для нового товара"_s;
        else
            parts << unknown;
    }
    if (row.codeCut)
        parts << u"код обрезан до 20 символов"_s;
    return parts.join(u"; "_s);
}

bool NewProductGroupNeeded(const std::vector<PriceListRow> &rows, const PriceListImportOptions &options)
{
    return std::any_of(rows.begin(), rows.end(), [&](const PriceListRow &row) {
        return row.isSelect && options.append && BlockOf(row, options) == RowBlock::NoGroup;
    });
}

PriceListImportSummary ImportPriceList(TDM &dm, std::vector<PriceListRow> &rows, const PriceListImportOptions &options,
                                       const PriceListImportProgress &progress, std::optional<quint64> snapshotChanges)
{
    static const QString Savepoint = u"PRICE_IMPORT"_s;
    dm.EnsureConnection();
    const CatalogueLock lock(dm.DatabaseName, CatalogueLock::PriceListImport());
    PriceListImportSummary summary;
    if (options.zeroStock)
        dm.ExecuteStatement(u"UPDATE Products SET Rest = 0"_s);   // its own transaction; a failure is ignored

    // The products as they are now, stock zeroing done: a row that would leave its product
    // as it is needs no write, which makes a weekly price list of mostly the same prices quick.
    // The rows' stored products are read again unless nothing was written since they were taken.
    QHash<QString, int> firstRowOfCode;
    const std::vector<int> firstOf = snapshotChanges && *snapshotChanges == dm.dbMain.changeCount()
                                         ? FirstRowsOfCodes(rows, true, firstRowOfCode)
                                         : TakeStoredProducts(dm, rows, true);
    // A code met again further down is compared with what the last row before made of it:
    // the row, by the first row of its code. A row's own picture of its product becomes
    // its result as soon as it is walked.
    std::vector<int> lastOfFirst(rows.size(), -1);
    // Only what the row has is written: a NULL keeps the stored value.
    FbStatement update(dm.trWrite,
                       u"UPDATE PRODUCTS SET PRODUCTGROUPCODE = ?, QUANTITYPACK = COALESCE(?, QUANTITYPACK), "
                       u"DESCRIPTION = COALESCE(?, DESCRIPTION), MAKER = COALESCE(?, MAKER), PRICE = COALESCE(?, PRICE), "
                       u"REST = ?, BARCODE = COALESCE(?, BARCODE), ISSTOCK = COALESCE(?, ISSTOCK) WHERE CODE = ?"_s);
    FbStatement insert(dm.trWrite,
                       u"INSERT INTO PRODUCTS (CODE, NAME, QUANTITYPACK, DESCRIPTION, MAKER, PRODUCTGROUPCODE, PRICE, "
                       u"REST, ISORDER, ISSTOCK, BARCODE) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?)"_s);
    const auto textOrNull = [](FbStatement &statement, int index, const QString &text) {
        if (text.isEmpty())
            statement.setNull(index);
        else
            statement.setText(index, text);
    };

    // The rows walked since the last commit, marked imported when it succeeds.
    struct Pending {
        PriceListRow *row;
        bool added;
        bool written;
    };
    std::vector<Pending> batch;
    batch.reserve(rows.size());
    int writes = 0;   // since the last commit; the batch's savepoint stands while there are some
    QElapsedTimer sinceCommit;
    const auto beginWrite = [&] {
        if (writes++ == 0) {
            dm.dbMain.executeImmediate(dm.trWrite, u"SAVEPOINT "_s + Savepoint);
            sinceCommit.start();
        }
    };
    const auto commitBatch = [&] {
        if (writes > 0)
            dm.CommitWrite();
        writes = 0;
        for (Pending &done : batch) {
            done.row->isImport = true;
            if (done.added) {
                done.row->isAppend = true;
                ++summary.added;
            } else {
                ++summary.updated;
                summary.unchanged += done.written ? 0 : 1;
            }
        }
        batch.clear();
    };

    const int total = int(rows.size());
    try {
        for (int i = 0; i < total; ++i) {
            PriceListRow &row = rows[size_t(i)];
            if (!row.isSelect)
                continue;
            int &last = lastOfFirst[size_t(firstOf[size_t(i)])];
            const std::optional<StoredProduct> &stored = last >= 0 ? rows[size_t(last)].stored : row.stored;
            if (const RowBlock block = Block(row, !stored, options); block != RowBlock::None) {
                summary.skipped.push_back({row.sheetRow, row.code, block, ReasonOf(row, block)});
                continue;
            }
            if (stored) {
                StoredProduct after = Imported(row, *stored);
                after.isStock = options.zeroStock ? 1 : stored->isStock;
                const bool write = !SameProduct(after, *stored) || after.isStock != stored->isStock;
                if (write) {
                    beginWrite();
                    update.setInt(0, after.group);
                    row.quantityPack ? update.setDouble(1, *row.quantityPack) : update.setNull(1);
                    textOrNull(update, 2, row.description);
                    textOrNull(update, 3, row.maker);
                    row.price ? update.setDouble(4, row.price->toDouble()) : update.setNull(4);
                    update.setDouble(5, row.rest.value_or(0));
                    textOrNull(update, 6, row.barcode);
                    options.zeroStock ? update.setInt(7, 1) : update.setNull(7);
                    update.setText(8, row.code);
                    update.execute(dm.trWrite);
                }
                row.stored = std::move(after);
                last = i;
                batch.push_back({&row, false, write});
            } else {
                const StoredProduct added = Added(row, GroupOfRow(row, options), options.zeroStock);
                beginWrite();
                insert.setText(0, row.code);
                insert.setText(1, row.name);
                insert.setDouble(2, added.quantityPack);
                insert.setText(3, row.description);
                textOrNull(insert, 4, row.maker);
                insert.setInt(5, added.group);
                insert.setDouble(6, added.price);
                insert.setDouble(7, added.rest);
                insert.setInt(8, options.zeroStock ? 1 : 0);
                textOrNull(insert, 9, row.barcode);
                insert.execute(dm.trWrite);
                row.stored = added;
                last = i;
                batch.push_back({&row, true, true});
            }
            // A commit costs a wait for the disk: a batch is a few thousand written rows or
            // half a second of writing, so that a stop or a failure loses little work.
            if (writes >= 5000 || (writes > 0 && sinceCommit.elapsed() >= 500)) {
                commitBatch();
                if (progress && !progress(i + 1, total))
                    return summary;
            }
        }
        commitBatch();
    } catch (const AppError &) {
        if (writes > 0) {
            try {
                dm.dbMain.executeImmediate(dm.trWrite, u"ROLLBACK TO SAVEPOINT "_s + Savepoint);
                dm.CommitWrite();
            } catch (const AppError &) {
                dm.trWrite.rollback();
            }
        }
        // The rows walked after the last commit took results that were undone.
        try {
            TakeStoredProducts(dm, rows, true);
        } catch (const AppError &) {
            // The first error is the one to report; the preview then tells less.
        }
        throw;
    }
    if (progress)
        progress(total, total);
    return summary;
}
