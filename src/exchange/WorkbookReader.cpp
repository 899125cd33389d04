#include "exchange/WorkbookReader.h"

#include "core/AppError.h"

#include <orcus/orcus_ods.hpp>
#include <orcus/orcus_xlsx.hpp>
#include <orcus/spreadsheet/import_interface.hpp>
#include <orcus/spreadsheet/import_interface_view.hpp>
#include <orcus/zip_archive.hpp>
#include <orcus/zip_archive_stream.hpp>

#include <QDate>
#include <QFile>

#include <cctype>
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

    // The sheet that was open when the file was saved (marked by the reader, or named
    // by the caller); the first when the file does not say.
    const Sheet *activeSheet(const std::string &activeName) const
    {
        for (const auto &sheet : sheets)
            if (sheet->active || (!activeName.empty() && sheet->name == activeName))
                return sheet.get();
        return sheets.empty() ? nullptr : sheets.front().get();
    }

    SheetTable table(const Sheet &sheet) const
    {
        SheetTable table;
        table.rows.resize(sheet.cells->rows.size());
        for (size_t r = 0; r < sheet.cells->rows.size(); ++r) {
            const std::vector<RawCell> &raw = sheet.cells->rows[r];
            std::vector<QString> &row = table.rows[r];
            row.resize(raw.size());
            for (size_t c = 0; c < raw.size(); ++c)
                row[c] = text(raw[c]);
            while (!row.empty() && row.back().isEmpty())
                row.pop_back();
            table.columnCount = std::max(table.columnCount, int(row.size()));
        }
        while (!table.rows.empty() && table.rows.back().empty())
            table.rows.pop_back();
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

// An OpenDocument file names its open sheet in its view settings, which the reader skips.
std::string OdsActiveTable(const QByteArray &bytes)
{
    try {
        orcus::zip_archive_stream_blob stream(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
        orcus::zip_archive archive(&stream);
        archive.load();
        std::vector<unsigned char> settings;
        if (!archive.read_file_entry("settings.xml", settings))
            return {};
        const std::string_view xml(reinterpret_cast<const char *>(settings.data()), settings.size());
        static const std::string_view Key = "config:name=\"ActiveTable\"";
        const size_t key = xml.find(Key);
        if (key == std::string_view::npos)
            return {};
        const size_t start = xml.find('>', key);
        const size_t end = xml.find('<', start);
        if (start == std::string_view::npos || end == std::string_view::npos)
            return {};
        return std::string(xml.substr(start + 1, end - start - 1));
    } catch (const std::exception &) {
        return {};   // then the first sheet
    }
}

} // namespace

bool IsDateFormatCode(std::string_view code)
{
    // A date format shows days, months or years outside quoted text and brackets
    // ("[Red]", "[$-419]"); "General" and number patterns do not.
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
            return !(code.substr(0, 7) == "General" || code.substr(0, 7) == "general");
    }
    return false;
}

SheetTable ReadWorkbookFile(const QString &path, SheetFormat format)
{
    WorkbookCollector collector;
    std::string activeName;
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(u"Невозможно открыть файл "_s + path + u": "_s + file.errorString());
        const QByteArray bytes = file.readAll();
        const std::string_view stream(bytes.constData(), size_t(bytes.size()));
        if (format == SheetFormat::Ods) {
            orcus::orcus_ods reader(&collector);
            reader.read_stream(stream);
            activeName = OdsActiveTable(bytes);
        } else {
            orcus::orcus_xlsx reader(&collector);
            reader.read_stream(stream);
        }
    } catch (const AppError &) {
        throw;
    } catch (const std::exception &e) {
        throw AppError(u"Книга "_s + path + u" не читается: "_s + QString::fromUtf8(e.what()));
    }
    const WorkbookCollector::Sheet *sheet = collector.activeSheet(activeName);
    if (sheet == nullptr)
        throw AppError(u"В книге "_s + path + u" нет ни одного листа"_s);
    return collector.table(*sheet);
}
