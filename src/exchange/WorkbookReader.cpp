#include "exchange/WorkbookReader.h"

#include "core/AppError.h"

#include <orcus/orcus_ods.hpp>
#include <orcus/orcus_xlsx.hpp>
#include <orcus/spreadsheet/import_interface.hpp>
#include <orcus/spreadsheet/import_interface_view.hpp>
#include <orcus/zip_archive.hpp>
#include <orcus/zip_archive_stream.hpp>

#include <QDate>

#include <archive.h>
#include <archive_entry.h>
#include <QFile>

#include <algorithm>
#include <cctype>
#include <optional>
#include <map>
#include <stdexcept>
#include <memory>

using namespace Qt::StringLiterals;
namespace ss = orcus::spreadsheet;

namespace {

// A cell as the file states it; numbers become text only at the end, when the
// cell's number format (a date or not) is known.
struct RawCell {
    enum Kind : unsigned char { Empty, Text, SharedText, Number };
    Kind kind = Empty;
    size_t xf = 0;
    bool hasXf = false;
    double number = 0;   // also the shared string's index
    QString text;
};

struct WorkbookStyles;

class CollectedSheet : public ss::iface::import_sheet,
                       public ss::iface::import_sheet_view,
                       public ss::iface::import_formula {
public:
    explicit CollectedSheet(bool &activeFlagOwner) : active(activeFlagOwner) {}

    std::vector<std::vector<RawCell>> rows;
    bool &active;

    RawCell &at(ss::row_t row, ss::col_t column)
    {
        if (row < 0 || column < 0 || row >= kMaxRows || column >= kMaxColumns)
            throw AppError(u"Ячейка за пределами листа"_s);
        if (size_t(row) >= rows.size())
            rows.resize(size_t(row) + 1);
        std::vector<RawCell> &cells = rows[size_t(row)];
        if (size_t(column) >= cells.size())
            cells.resize(size_t(column) + 1);
        return cells[size_t(column)];
    }

    // import_sheet
    ss::iface::import_sheet_view *get_sheet_view() override { return this; }
    ss::iface::import_formula *get_formula() override { return this; }
    void set_auto(ss::row_t row, ss::col_t col, std::string_view s) override { setText(row, col, s); }
    void set_string(ss::row_t row, ss::col_t col, ss::string_id_t sindex) override
    {
        RawCell &cell = at(row, col);
        cell.kind = RawCell::SharedText;
        cell.number = sindex;
    }
    void set_value(ss::row_t row, ss::col_t col, double value) override { setNumber(row, col, value); }
    void set_bool(ss::row_t row, ss::col_t col, bool value) override
    {
        setText(row, col, value ? "ИСТИНА" : "ЛОЖЬ");
    }
    void set_date_time(ss::row_t row, ss::col_t col, int year, int month, int day, int hour, int minute,
                       double second) override
    {
        RawCell &cell = at(row, col);
        cell.kind = RawCell::Text;
        cell.text = SheetDateText(year, month, day, hour, minute, second);
    }
    void set_format(ss::row_t row, ss::col_t col, size_t xf_index) override
    {
        RawCell &cell = at(row, col);
        cell.xf = xf_index;
        cell.hasXf = true;
    }
    void set_format(ss::row_t row_start, ss::col_t col_start, ss::row_t row_end, ss::col_t col_end,
                    size_t xf_index) override
    {
        // Formats of whole rows and columns reach only cells that hold something.
        for (ss::row_t row = row_start; row <= row_end && size_t(row) < rows.size(); ++row)
            for (ss::col_t col = col_start; col <= col_end && size_t(col) < rows[size_t(row)].size(); ++col)
                if (RawCell &cell = rows[size_t(row)][size_t(col)]; cell.kind != RawCell::Empty && !cell.hasXf) {
                    cell.xf = xf_index;
                    cell.hasXf = true;
                }
    }
    void fill_down_cells(ss::row_t src_row, ss::col_t src_col, ss::row_t range_size) override
    {
        if (range_size <= 0 || range_size > kMaxRows)
            return;
        const RawCell source = at(src_row, src_col);
        for (ss::row_t row = src_row + 1; row <= src_row + range_size; ++row)
            at(row, src_col) = source;
    }
    ss::range_size_t get_sheet_size() const override { return {kMaxRows, kMaxColumns}; }

    // import_sheet_view
    void set_sheet_active() override { active = true; }
    void set_split_pane(double, double, const ss::address_t &, ss::sheet_pane_t) override {}
    void set_frozen_pane(ss::col_t, ss::row_t, const ss::address_t &, ss::sheet_pane_t) override {}
    void set_selected_range(ss::sheet_pane_t, ss::range_t) override {}

    // import_formula: only the last computed value is wanted.
    void set_position(ss::row_t row, ss::col_t col) override
    {
        formulaRow = row;
        formulaColumn = col;
        formulaResult = RawCell();
    }
    void set_formula(ss::formula_grammar_t, std::string_view) override {}
    void set_shared_formula_index(size_t) override {}
    void set_result_string(std::string_view value) override
    {
        formulaResult.kind = RawCell::Text;
        formulaResult.text = QString::fromUtf8(value.data(), qsizetype(value.size()));
    }
    void set_result_value(double value) override
    {
        formulaResult.kind = RawCell::Number;
        formulaResult.number = value;
    }
    void set_result_bool(bool value) override { set_result_string(value ? "ИСТИНА" : "ЛОЖЬ"); }
    void set_result_empty() override { formulaResult = RawCell(); }
    void commit() override
    {
        if (formulaResult.kind == RawCell::Empty)
            return;
        RawCell &cell = at(formulaRow, formulaColumn);
        cell.kind = formulaResult.kind;
        cell.number = formulaResult.number;
        cell.text = formulaResult.text;
    }

private:
    static constexpr ss::row_t kMaxRows = 1048576;
    static constexpr ss::col_t kMaxColumns = 16384;

    void setText(ss::row_t row, ss::col_t col, std::string_view s)
    {
        RawCell &cell = at(row, col);
        cell.kind = RawCell::Text;
        cell.text = QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    void setNumber(ss::row_t row, ss::col_t col, double value)
    {
        RawCell &cell = at(row, col);
        cell.kind = RawCell::Number;
        cell.number = value;
    }

    ss::row_t formulaRow = 0;
    ss::col_t formulaColumn = 0;
    RawCell formulaResult;
};

class SharedStrings : public ss::iface::import_shared_strings {
public:
    std::vector<QString> strings;

    size_t append(std::string_view s) override
    {
        strings.push_back(QString::fromUtf8(s.data(), qsizetype(s.size())));
        return strings.size() - 1;
    }
    size_t add(std::string_view s) override { return append(s); }
    void set_segment_font(size_t) override {}
    void set_segment_bold(bool) override {}
    void set_segment_italic(bool) override {}
    void set_segment_font_name(std::string_view) override {}
    void set_segment_font_size(double) override {}
    void set_segment_font_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
    void append_segment(std::string_view s) override { segments += QString::fromUtf8(s.data(), qsizetype(s.size())); }
    size_t commit_segments() override
    {
        strings.push_back(segments);
        segments.clear();
        return strings.size() - 1;
    }

private:
    QString segments;
};

// Only what tells a date from a number: the number formats and which one each cell format uses.
class WorkbookStylesReader : public ss::iface::import_styles {
public:
    std::map<size_t, std::string> formatCodes;   // by format identifier
    std::vector<size_t> cellXfFormats;   // number format identifier of each cell format

    bool isDate(size_t xf) const
    {
        if (xf >= cellXfFormats.size())
            return false;
        const size_t id = cellXfFormats[xf];
        const auto code = formatCodes.find(id);
        if (code != formatCodes.end())
            return IsDateFormatCode(code->second);
        // The built-in date and time formats of Excel.
        return (id >= 14 && id <= 22) || (id >= 45 && id <= 47);
    }

    void set_font_count(size_t) override {}
    void set_font_bold(bool) override {}
    void set_font_italic(bool) override {}
    void set_font_name(std::string_view) override {}
    void set_font_size(double) override {}
    void set_font_underline(ss::underline_t) override {}
    void set_font_underline_width(ss::underline_width_t) override {}
    void set_font_underline_mode(ss::underline_mode_t) override {}
    void set_font_underline_type(ss::underline_type_t) override {}
    void set_font_underline_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
    void set_font_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
    void set_strikethrough_style(ss::strikethrough_style_t) override {}
    void set_strikethrough_type(ss::strikethrough_type_t) override {}
    void set_strikethrough_width(ss::strikethrough_width_t) override {}
    void set_strikethrough_text(ss::strikethrough_text_t) override {}
    size_t commit_font() override { return 0; }
    void set_fill_count(size_t) override {}
    void set_fill_pattern_type(ss::fill_pattern_t) override {}
    void set_fill_fg_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
    void set_fill_bg_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
    size_t commit_fill() override { return 0; }
    void set_border_count(size_t) override {}
    void set_border_style(ss::border_direction_t, ss::border_style_t) override {}
    void set_border_color(ss::border_direction_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                          ss::color_elem_t) override {}
    void set_border_width(ss::border_direction_t, double, orcus::length_unit_t) override {}
    size_t commit_border() override { return 0; }
    void set_cell_hidden(bool) override {}
    void set_cell_locked(bool) override {}
    void set_cell_print_content(bool) override {}
    void set_cell_formula_hidden(bool) override {}
    size_t commit_cell_protection() override { return 0; }
    void set_number_format_count(size_t) override {}
    void set_number_format_identifier(size_t id) override { pendingId = id; }
    void set_number_format_code(std::string_view s) override { pendingCode = s; }
    size_t commit_number_format() override
    {
        formatCodes[pendingId] = pendingCode;
        pendingCode.clear();
        return pendingId;
    }
    void set_cell_xf_count(size_t) override {}
    void set_cell_style_xf_count(size_t) override {}
    void set_dxf_count(size_t) override {}
    void set_xf_font(size_t) override {}
    void set_xf_fill(size_t) override {}
    void set_xf_border(size_t) override {}
    void set_xf_protection(size_t) override {}
    void set_xf_number_format(size_t index) override { pendingXfFormat = index; }
    void set_xf_style_xf(size_t) override {}
    void set_xf_apply_alignment(bool) override {}
    void set_xf_horizontal_alignment(ss::hor_alignment_t) override {}
    void set_xf_vertical_alignment(ss::ver_alignment_t) override {}
    size_t commit_cell_xf() override
    {
        cellXfFormats.push_back(pendingXfFormat);
        pendingXfFormat = 0;
        return cellXfFormats.size() - 1;
    }
    size_t commit_cell_style_xf() override
    {
        pendingXfFormat = 0;
        return 0;
    }
    size_t commit_dxf() override
    {
        pendingXfFormat = 0;
        return 0;
    }
    void set_cell_style_count(size_t) override {}
    void set_cell_style_name(std::string_view) override {}
    void set_cell_style_xf(size_t) override {}
    void set_cell_style_builtin(size_t) override {}
    void set_cell_style_parent_name(std::string_view) override {}
    size_t commit_cell_style() override { return 0; }

private:
    size_t pendingId = 0;
    std::string pendingCode;
    size_t pendingXfFormat = 0;
};

class GlobalSettings : public ss::iface::import_global_settings {
public:
    QDate origin{1899, 12, 30};
    void set_origin_date(int year, int month, int day) override { origin = QDate(year, month, day); }
    void set_default_formula_grammar(ss::formula_grammar_t grammar) override { this->grammar = grammar; }
    ss::formula_grammar_t get_default_formula_grammar() const override { return grammar; }
    void set_character_set(orcus::character_set_t) override {}

private:
    ss::formula_grammar_t grammar = ss::formula_grammar_t::unknown;
};

// Cell addresses of the A1 kind ("B7", "$C$12", "Лист1!A1:B2"), which the xlsx reader
// asks to have turned into numbers.
class A1Resolver : public ss::iface::import_reference_resolver {
public:
    ss::src_address_t resolve_address(std::string_view address) override
    {
        if (const size_t bang = address.rfind('!'); bang != std::string_view::npos)
            address.remove_prefix(bang + 1);
        ss::src_address_t result{0, 0, 0};
        size_t i = 0;
        long column = 0;
        long row = 0;
        if (i < address.size() && address[i] == '$')
            ++i;
        for (; i < address.size() && std::isalpha(static_cast<unsigned char>(address[i])); ++i)
            column = column * 26 + (std::toupper(static_cast<unsigned char>(address[i])) - 'A' + 1);
        if (i < address.size() && address[i] == '$')
            ++i;
        for (; i < address.size() && std::isdigit(static_cast<unsigned char>(address[i])); ++i)
            row = row * 10 + (address[i] - '0');
        if (i != address.size() || column == 0 || row == 0 || column > 16384 || row > 1048576)
            throw std::invalid_argument("not a cell address");
        result.column = ss::col_t(column - 1);
        result.row = ss::row_t(row - 1);
        return result;
    }
    ss::src_range_t resolve_range(std::string_view range) override
    {
        const size_t colon = range.find(':');
        const ss::src_address_t first = resolve_address(range.substr(0, colon));
        const ss::src_address_t last = colon == std::string_view::npos ? first : resolve_address(range.substr(colon + 1));
        return {first, last};
    }
};

class WorkbookCollector : public ss::iface::import_factory {
public:
    struct Sheet {
        std::string name;
        bool active = false;
        std::unique_ptr<CollectedSheet> cells;
    };
    std::vector<std::unique_ptr<Sheet>> sheets;
    SharedStrings sharedStrings;
    WorkbookStylesReader styles;
    GlobalSettings settings;
    A1Resolver resolver;

    ss::iface::import_global_settings *get_global_settings() override { return &settings; }
    ss::iface::import_shared_strings *get_shared_strings() override { return &sharedStrings; }
    ss::iface::import_styles *get_styles() override { return &styles; }
    ss::iface::import_reference_resolver *get_reference_resolver(ss::formula_ref_context_t) override
    {
        return &resolver;
    }
    ss::iface::import_sheet *append_sheet(ss::sheet_t sheet_index, std::string_view name) override
    {
        if (sheet_index != ss::sheet_t(sheets.size()))
            return nullptr;
        auto sheet = std::make_unique<Sheet>();
        sheet->name = name;
        sheet->cells = std::make_unique<CollectedSheet>(sheet->active);
        sheets.push_back(std::move(sheet));
        return sheets.back()->cells.get();
    }
    ss::iface::import_sheet *get_sheet(std::string_view name) override
    {
        for (const auto &sheet : sheets)
            if (sheet->name == name)
                return sheet->cells.get();
        return nullptr;
    }
    ss::iface::import_sheet *get_sheet(ss::sheet_t sheet_index) override
    {
        return sheet_index >= 0 && size_t(sheet_index) < sheets.size() ? sheets[size_t(sheet_index)]->cells.get()
                                                                      : nullptr;
    }
    void finalize() override {}

    // The sheet that was open when the file was saved: named or counted by the caller,
    // else marked by the reader, else the first.
    const Sheet *activeSheet(const std::string &activeName, std::optional<size_t> activeIndex) const
    {
        if (activeIndex && *activeIndex < sheets.size())
            return sheets[*activeIndex].get();
        for (const auto &sheet : sheets)
            if (!activeName.empty() && sheet->name == activeName)
                return sheet.get();
        for (const auto &sheet : sheets)
            if (sheet->active)
                return sheet.get();
        return sheets.empty() ? nullptr : sheets.front().get();
    }

    SheetTable table(const Sheet &sheet) const
    {
        SheetTable table;
        table.rows.reserve(sheet.cells->rows.size());
        for (const std::vector<RawCell> &raw : sheet.cells->rows) {
            std::vector<QString> row(raw.size());
            for (size_t c = 0; c < raw.size(); ++c)
                row[c] = text(raw[c]);
            table.appendRow(std::move(row));
        }
        table.dropEmptyRowsAtEnd();
        return table;
    }

private:
    QString text(const RawCell &cell) const
    {
        switch (cell.kind) {
        case RawCell::Empty:
            return {};
        case RawCell::Text:
            return cell.text;
        case RawCell::SharedText: {
            const size_t index = size_t(cell.number);
            return index < sharedStrings.strings.size() ? sharedStrings.strings[index] : QString();
        }
        case RawCell::Number:
            if (cell.hasXf && styles.isDate(cell.xf))
                return SheetDateFromSerial(cell.number, settings.origin);
            return SheetNumberText(cell.number);
        }
        return {};
    }
};

// The members of a zip package by name; empty when it cannot be read as one.
std::map<std::string, std::string> ZipMembers(const QByteArray &bytes)
{
    std::map<std::string, std::string> members;
    try {
        orcus::zip_archive_stream_blob stream(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
        orcus::zip_archive archive(&stream);
        archive.load();
        std::vector<unsigned char> data;
        for (size_t i = 0; i < archive.get_file_entry_count(); ++i) {
            const std::string name(archive.get_file_entry_name(i));
            if (!archive.read_file_entry(name, data))
                return {};
            members[name].assign(data.begin(), data.end());
        }
    } catch (const std::exception &) {
        return {};
    }
    return members;
}

std::string ZipMember(const QByteArray &bytes, std::string_view name)
{
    try {
        orcus::zip_archive_stream_blob stream(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
        orcus::zip_archive archive(&stream);
        archive.load();
        std::vector<unsigned char> data;
        if (!archive.read_file_entry(name, data))
            return {};
        return std::string(data.begin(), data.end());
    } catch (const std::exception &) {
        return {};
    }
}

// The text of the first element or attribute value after key, up to the closing quote or '<'.
std::string ValueAfter(std::string_view xml, std::string_view key, char end)
{
    const size_t at = xml.find(key);
    if (at == std::string_view::npos)
        return {};
    const size_t start = at + key.size();
    const size_t stop = xml.find(end, start);
    return stop == std::string_view::npos ? std::string() : std::string(xml.substr(start, stop - start));
}

// An OpenDocument file names its open sheet in its view settings, which the reader skips.
std::string OdsActiveTable(const QByteArray &bytes)
{
    const std::string settings = ZipMember(bytes, "settings.xml");
    const std::string afterKey = ValueAfter(settings, "config:name=\"ActiveTable\"", '<');
    const size_t start = afterKey.find('>');
    return start == std::string::npos ? std::string() : afterKey.substr(start + 1);
}

// An xlsx workbook names the open sheet by its position in the workbook's view; the
// sheets' own "selected" marks may say nothing (files made by programs, not people).
std::optional<size_t> XlsxActiveTab(const std::string &workbookXml)
{
    const std::string tab = ValueAfter(workbookXml, "activeTab=\"", '"');
    bool ok = false;
    const uint value = QString::fromStdString(tab).toUInt(&ok);
    return ok ? std::optional<size_t>(value) : std::nullopt;
}

// Relationship targets written as absolute part names ("/xl/worksheets/sheet1.xml"),
// which the reader does not follow, made relative to their source part as most
// programs write them. Returns whether anything changed.
bool MakeTargetsRelative(std::map<std::string, std::string> &members)
{
    bool changed = false;
    for (auto &[name, data] : members) {
        if (!name.ends_with(".rels") || data.find("Target=\"/") == std::string::npos)
            continue;
        // "xl/_rels/workbook.xml.rels" speaks for "xl/": its targets are relative to that folder.
        const size_t rels = name.rfind("_rels/");
        const std::string folder = rels == std::string::npos ? std::string() : name.substr(0, rels);
        const int depth = int(std::count(folder.begin(), folder.end(), '/'));
        std::string fixed;
        size_t from = 0;
        for (size_t at; (at = data.find("Target=\"/", from)) != std::string::npos;) {
            fixed.append(data, from, at + 8 - from);   // up to the quote
            size_t target = at + 9;                     // past the slash
            if (data.compare(target, folder.size(), folder) == 0)
                target += folder.size();
            else
                for (int i = 0; i < depth; ++i)
                    fixed += "../";
            from = target;
        }
        fixed.append(data, from);
        data = std::move(fixed);
        changed = true;
    }
    return changed;
}

// Cells with their text inline (t="inlineStr"), which the reader skips, turned into
// cells of the shared strings table, made when the workbook has none. Returns
// whether anything changed.
bool MoveInlineStringsToSharedStrings(std::map<std::string, std::string> &members)
{
    static const std::string SharedStringsType =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";
    std::string added;
    size_t count = 0;
    std::string *table = nullptr;
    std::string &workbookRels = members["xl/_rels/workbook.xml.rels"];
    if (const size_t type = workbookRels.find(SharedStringsType); type != std::string::npos) {
        const size_t start = workbookRels.rfind('<', type);
        const std::string target = ValueAfter(std::string_view(workbookRels).substr(start), "Target=\"", '"');
        if (auto found = members.find("xl/" + target); found != members.end()) {
            table = &found->second;
            for (size_t at = 0; (at = table->find("<si", at)) != std::string::npos; at += 3)
                count += (*table)[at + 3] == '>' || (*table)[at + 3] == ' ' ? 1 : 0;
        }
    }
    for (auto &[name, data] : members) {
        if (!name.starts_with("xl/worksheets/") || data.find("t=\"inlineStr\"") == std::string::npos)
            continue;
        std::string fixed;
        size_t from = 0;
        for (size_t at; (at = data.find("t=\"inlineStr\"", from)) != std::string::npos;) {
            const size_t open = data.find("<is>", at);
            const size_t close = data.find("</is>", open);
            if (open == std::string::npos || close == std::string::npos)
                break;
            fixed.append(data, from, at - from);
            fixed += "t=\"s\"";
            fixed.append(data, at + 13, open - at - 13);   // the rest of the cell's start tag
            fixed += "<v>" + std::to_string(count++) + "</v>";
            added += "<si>" + data.substr(open + 4, close - open - 4) + "</si>";   // the same kind of text
            from = close + 5;
        }
        fixed.append(data, from);
        data = std::move(fixed);
    }
    if (added.empty())
        return false;
    if (table) {
        const size_t end = table->rfind("</sst>");
        if (end == std::string::npos)
            return false;
        table->insert(end, added);
    } else {
        members["xl/sharedStrings.xml"] =
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + added + "</sst>";
        const size_t end = workbookRels.rfind("</Relationships>");
        if (end == std::string::npos)
            return false;
        workbookRels.insert(end, "<Relationship Id=\"rIdVitrellaStrings\" Type=\"" + SharedStringsType +
                                     "\" Target=\"sharedStrings.xml\"/>");
    }
    return true;
}

// The package again, its members stored without compression: it is read at once.
QByteArray Repacked(const std::map<std::string, std::string> &members)
{
    QByteArray repacked;
    archive *writer = archive_write_new();
    const auto append = [](archive *, void *target, const void *buffer, size_t length) -> la_ssize_t {
        static_cast<QByteArray *>(target)->append(static_cast<const char *>(buffer), qsizetype(length));
        return la_ssize_t(length);
    };
    bool ok = archive_write_set_format_zip(writer) == ARCHIVE_OK &&
              archive_write_set_options(writer, "zip:compression=store") == ARCHIVE_OK &&
              archive_write_open2(writer, &repacked, nullptr, append, nullptr, nullptr) == ARCHIVE_OK;
    for (auto it = members.begin(); ok && it != members.end(); ++it) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, it->first.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, la_int64_t(it->second.size()));
        ok = archive_write_header(writer, entry) == ARCHIVE_OK &&
             archive_write_data(writer, it->second.data(), it->second.size()) == la_ssize_t(it->second.size());
        archive_entry_free(entry);
    }
    ok = archive_write_close(writer) == ARCHIVE_OK && ok;
    archive_write_free(writer);
    if (!ok)
        throw AppError(u"Книга не перепаковывается для чтения"_s);
    return repacked;
}

} // namespace

bool IsDateFormatCode(std::string_view code)
{
    // A date format shows days, months or years outside quoted text and brackets
    // ("[Red]", "[$-419]"); "General" and number patterns have none of those letters.
    bool quoted = false;
    int bracket = 0;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '\\') {
            ++i;
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == '[')
            ++bracket;
        else if (!quoted && c == ']' && bracket > 0)
            --bracket;
        else if (!quoted && bracket == 0 && (c == 'd' || c == 'D' || c == 'y' || c == 'Y' || c == 'm' || c == 'M'))
            return true;
    }
    return false;
}

SheetTable ReadWorkbookFile(const QString &path, SheetFormat format)
{
    WorkbookCollector collector;
    std::string activeName;
    std::optional<size_t> activeIndex;
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(u"Невозможно открыть файл "_s + path + u": "_s + file.errorString());
        QByteArray bytes = file.readAll();
        if (format == SheetFormat::Ods) {
            // An encrypted document says so in its manifest; its parts are then unreadable.
            if (ZipMember(bytes, "META-INF/manifest.xml").find("encryption-data") != std::string::npos)
                throw AppError(u"Книга "_s + path + u" не читается: книга защищена паролем"_s);
            orcus::orcus_ods reader(&collector);
            reader.read_stream(std::string_view(bytes.constData(), size_t(bytes.size())));
            activeName = OdsActiveTable(bytes);
        } else {
            // Workbooks written by programs rather than spreadsheets take some mending first:
            // those with absolute part names or without a shared strings table (whose texts
            // may stand inline). What spreadsheets write is read as it is, unpacked once.
            const std::string relations = ZipMember(bytes, "xl/_rels/workbook.xml.rels");
            activeIndex = XlsxActiveTab(ZipMember(bytes, "xl/workbook.xml"));
            if (relations.find("Target=\"/") != std::string::npos || relations.find("/sharedStrings\"") == std::string::npos) {
                std::map<std::string, std::string> members = ZipMembers(bytes);
                const bool relative = MakeTargetsRelative(members);
                const bool shared = MoveInlineStringsToSharedStrings(members);
                if (relative || shared)
                    bytes = Repacked(members);
            }
            orcus::orcus_xlsx reader(&collector);
            reader.read_stream(std::string_view(bytes.constData(), size_t(bytes.size())));
        }
    } catch (const AppError &) {
        throw;
    } catch (const std::exception &e) {
        throw AppError(u"Книга "_s + path + u" не читается: "_s + QString::fromUtf8(e.what()));
    }
    const WorkbookCollector::Sheet *sheet = collector.activeSheet(activeName, activeIndex);
    if (sheet == nullptr)
        throw AppError(u"В книге "_s + path + u" нет ни одного листа"_s);
    return collector.table(*sheet);
}
