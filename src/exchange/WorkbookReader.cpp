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

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <typeinfo>

#ifdef __GNUG__
#include <cxxabi.h>
#endif

using namespace Qt::StringLiterals;
namespace ss = orcus::spreadsheet;

namespace {

constexpr ss::row_t kMaxRows = 1048576;
constexpr ss::col_t kMaxColumns = 16384;

// ---- Refusals ---------------------------------------------------------------------

// What a library's exception says, with its type when the text alone says little ("stoi").
QString ExceptionDetail(const std::exception &e)
{
    QString type = QString::fromLatin1(typeid(e).name());
#ifdef __GNUG__
    int status = 0;
    if (char *readable = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status)) {
        type = QString::fromLatin1(readable);
        std::free(readable);
    }
#endif
    const QString text = QString::fromUtf8(e.what());
    return text.isEmpty() ? type : type + u": "_s + text;
}

// Runs work, turning whatever it throws into a SheetReadError about the file at path.
template <typename Work>
auto RefusingAsSheetReadError(const QString &path, Work work) -> decltype(work())
{
    try {
        return work();
    } catch (const SheetReadError &) {
        throw;
    } catch (const AppError &e) {
        throw DamagedSheet(path, e.message());
    } catch (const std::bad_alloc &e) {
        throw OversizedSheet(path, u"для него не хватило памяти"_s, ExceptionDetail(e));
    } catch (const std::exception &e) {
        throw DamagedSheet(path, ExceptionDetail(e));
    } catch (...) {
        throw DamagedSheet(path, u"an exception of an unknown type"_s);
    }
}

qint64 Megabytes(qint64 bytes)
{
    return (bytes + (1 << 20) - 1) >> 20;
}

// ---- The package's own statement of its members ------------------------------------

quint32 Le16(const QByteArray &bytes, qint64 at)
{
    return quint8(bytes[at]) | quint32(quint8(bytes[at + 1])) << 8;
}

quint32 Le32(const QByteArray &bytes, qint64 at)
{
    return Le16(bytes, at) | Le16(bytes, at + 2) << 16;
}

// A member as a central directory states it.
struct StatedMember {
    std::string name;
    quint32 method = 0;
    qint64 packedSize = 0;
    qint64 size = 0;
    qint64 headerOffset = 0;
};

// The members of the central directory that the end record at `end` points to, walked
// as liborcus walks it (record after record while the signature holds); nothing when
// the directory runs out of the file.
std::optional<std::vector<StatedMember>> CentralDirectory(const QByteArray &bytes, qint64 end)
{
    const qint64 fileSize = bytes.size();
    if (end + 22 > fileSize)
        return std::nullopt;
    std::vector<StatedMember> members;
    for (qint64 at = Le32(bytes, end + 16);;) {
        if (at + 4 > fileSize)
            return std::nullopt;
        if (Le32(bytes, at) != 0x02014B50)
            return members;
        if (at + 46 > fileSize)
            return std::nullopt;
        const qint64 nameLength = Le16(bytes, at + 28);
        if (at + 46 + nameLength > fileSize)
            return std::nullopt;
        StatedMember member;
        member.method = Le16(bytes, at + 10);
        member.packedSize = Le32(bytes, at + 20);
        member.size = Le32(bytes, at + 24);
        member.headerOffset = Le32(bytes, at + 42);
        member.name.assign(bytes.constData() + at + 46, size_t(nameLength));
        members.push_back(std::move(member));
        at += 46 + nameLength + Le16(bytes, at + 30) + Le16(bytes, at + 32);
    }
}

// Refuses members that would cost more than a price list may once inflated. liborcus
// sets aside the stated size of a member before it inflates it and stops there, so the
// statements are what a member costs, whatever it really holds; a stored member is
// handed over as it lies in the file.
constexpr qint64 MaxDeflateRatio = 1032;

void CheckStatedMembers(const std::vector<StatedMember> &members, qint64 fileSize, const QString &path)
{
    qint64 total = 0;
    for (const StatedMember &member : members) {
        const QString name = QString::fromUtf8(member.name.data(), qsizetype(member.name.size()));
        if (member.packedSize > fileSize || member.headerOffset + 30 > fileSize)
            throw DamagedSheet(path, u"member %1 states %2 packed bytes at offset %3 of a file of %4 bytes"_s
                                         .arg(name).arg(member.packedSize).arg(member.headerOffset).arg(fileSize));
        const qint64 size = member.method == 0 ? member.packedSize : member.size;
        if (size > SheetLimits::MemberBytes)
            throw OversizedSheet(path,
                                 u"одна его часть заняла бы распакованной %1 МБ, а допустимо %2 МБ"_s
                                     .arg(Megabytes(size)).arg(Megabytes(SheetLimits::MemberBytes)),
                                 u"member %1: %2 bytes inflated, the limit is %3"_s.arg(name).arg(size)
                                     .arg(SheetLimits::MemberBytes));
        total += size;
    }
    if (total > SheetLimits::PackageBytes)
        throw OversizedSheet(path,
                             u"его части заняли бы распакованными %1 МБ, а допустимо %2 МБ"_s.arg(Megabytes(total))
                                 .arg(Megabytes(SheetLimits::PackageBytes)),
                             u"%1 members: %2 bytes inflated, the limit is %3"_s.arg(members.size()).arg(total)
                                 .arg(SheetLimits::PackageBytes));
    // Deflate gives at most about 1032 bytes for one packed byte: a member stating more
    // lies (whatever it would be, the package is too big when the sizes say so), and would
    // cost its stated size for nothing.
    for (const StatedMember &member : members)
        if (member.method == 8 && member.size > member.packedSize * MaxDeflateRatio + 1024)
            throw DamagedSheet(path, u"member %1 states %2 bytes inflated from %3 packed, more than deflate can give"_s
                                         .arg(QString::fromUtf8(member.name.data(), qsizetype(member.name.size())))
                                         .arg(member.size).arg(member.packedSize));
}

// Checks the file's size and every central directory a zip reader may take (an end
// record signature anywhere in the file); the last one, which readers take, must list
// members.
void CheckPackage(const QByteArray &bytes, const QString &path)
{
    if (bytes.size() > SheetLimits::FileBytes)
        throw OversizedSheet(path, u"он занимает %1 МБ, а допустимо %2 МБ"_s.arg(Megabytes(bytes.size()))
                                       .arg(Megabytes(SheetLimits::FileBytes)),
                             u"%1 bytes, the limit is %2"_s.arg(bytes.size()).arg(SheetLimits::FileBytes));
    static const QByteArray EndSignature("PK\x05\x06", 4);
    bool listsMembers = false;
    for (qsizetype end = bytes.indexOf(EndSignature); end >= 0; end = bytes.indexOf(EndSignature, end + 1)) {
        const std::optional<std::vector<StatedMember>> members = CentralDirectory(bytes, end);
        listsMembers = members && !members->empty();
        if (members)
            CheckStatedMembers(*members, bytes.size(), path);
    }
    if (!listsMembers)
        throw DamagedSheet(path, u"no central directory of the zip package lists its members"_s);
}

// The members of a checked package, inflated by liborcus's zip reader, which inflates
// no member beyond its stated size.
class PackageMembers {
public:
    PackageMembers(const QByteArray &bytes, const QString &path)
        : m_stream(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size())), m_archive(&m_stream),
          m_path(path)
    {
        try {
            m_archive.load();
            for (size_t i = 0; i < m_archive.get_file_entry_count(); ++i)
                m_names.emplace(m_archive.get_file_entry_name(i));
        } catch (const std::exception &e) {
            throw DamagedSheet(path, ExceptionDetail(e));
        }
    }

    const std::set<std::string> &names() const { return m_names; }

    // Empty when the package has no member of that name.
    std::string read(const std::string &name) const
    {
        if (!m_names.contains(name))
            return {};
        std::vector<unsigned char> data;
        try {
            if (!m_archive.read_file_entry(name, data))
                throw DamagedSheet(m_path, u"member %1 cannot be unpacked"_s.arg(QString::fromStdString(name)));
        } catch (const std::exception &e) {
            throw DamagedSheet(m_path, QString::fromStdString(name) + u": "_s + ExceptionDetail(e));
        }
        // liborcus ends what it inflates with a zero of its own.
        if (!data.empty() && data.back() == 0)
            data.pop_back();
        return std::string(data.begin(), data.end());
    }

    // The members a spreadsheet reader reads (XML, relations, the OpenDocument mimetype),
    // to be packed again; pictures and the like are left out.
    std::map<std::string, std::string> readableParts() const
    {
        std::map<std::string, std::string> parts;
        for (const std::string &name : m_names)
            if (name.ends_with(".xml") || name.ends_with(".rels") || name == "mimetype")
                parts[name] = read(name);
        return parts;
    }

private:
    orcus::zip_archive_stream_blob m_stream;
    orcus::zip_archive m_archive;
    QString m_path;
    std::set<std::string> m_names;
};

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
    const QString error = ok ? QString() : QString::fromUtf8(archive_error_string(writer));
    archive_write_free(writer);
    if (!ok)
        throw AppError(u"libarchive: "_s + error);
    return repacked;
}

// ---- XML seen as text: small bounded passes, no parsing ------------------------------

// The value of an attribute in a start tag, either quote; empty when absent.
std::string_view AttributeValue(std::string_view tag, std::string_view name)
{
    for (size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
        const size_t quote = at + name.size() + 1;
        if (!std::isspace(static_cast<unsigned char>(tag[at - 1])) || quote >= tag.size() ||
            tag[at + name.size()] != '=')
            continue;
        const size_t end = tag.find(tag[quote], quote + 1);
        return end == std::string_view::npos ? std::string_view() : tag.substr(quote + 1, end - quote - 1);
    }
    return {};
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

// The prefix a document binds to a namespace ("style" for OpenDocument's styles), with
// its colon; empty when the document does not use the namespace.
std::string NamespacePrefix(std::string_view xml, std::string_view uri)
{
    const std::string value = "=\"" + std::string(uri) + "\"";
    const size_t at = xml.find(value);
    const size_t declaration = at == std::string_view::npos ? at : xml.rfind("xmlns:", at);
    if (declaration == std::string_view::npos || at - declaration > 64)
        return {};
    return std::string(xml.substr(declaration + 6, at - declaration - 6)) + ':';
}

// Whether a start tag of element `name` (prefixed) begins at `at`.
bool StartTagAt(std::string_view xml, size_t at, std::string_view name)
{
    if (xml.compare(at, name.size() + 1, "<" + std::string(name)) != 0 || at + name.size() + 1 >= xml.size())
        return false;
    const char next = xml[at + name.size() + 1];
    return next == '>' || next == '/' || std::isspace(static_cast<unsigned char>(next));
}

size_t SkipSpace(std::string_view xml, size_t at)
{
    while (at < xml.size() && std::isspace(static_cast<unsigned char>(xml[at])))
        ++at;
    return at;
}

// Throws at the first character reference that is no decimal or hexadecimal number of
// a Unicode character ("&#q;", "&#99999999999;"): liborcus's ods reader parses in a
// thread of its own and ends the program on one.
void CheckCharacterReferences(std::string_view xml, std::string_view member, const QString &path)
{
    for (size_t at = xml.find("&#"); at != std::string_view::npos; at = xml.find("&#", at + 2)) {
        size_t i = at + 2;
        const bool hex = i < xml.size() && xml[i] == 'x';
        i += hex ? 1 : 0;
        const size_t digits = i;
        unsigned long value = 0;
        for (; i < xml.size() && i - digits < 8; ++i) {
            const unsigned char c = static_cast<unsigned char>(xml[i]);
            if (!(hex ? std::isxdigit(c) : std::isdigit(c)))
                break;
            value = value * (hex ? 16 : 10) + (std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
        }
        if (i == digits || i >= xml.size() || xml[i] != ';' || value > 0x10FFFF)
            throw DamagedSheet(path, u"%1: malformed character reference \"%2\" at byte %3"_s
                                         .arg(QString::fromUtf8(member.data(), qsizetype(member.size())))
                                         .arg(QString::fromUtf8(xml.substr(at, std::min<size_t>(i + 1, xml.size()) - at)))
                                         .arg(at));
    }
}

const char *const OdfStyleNamespace = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
const char *const OdfTextNamespace = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";

// Whether liborcus can take an automatic style: one of the families it knows, with row
// or column properties only in a row or column style (others crash its style reader).
bool StyleFits(std::string_view family, std::string_view body, const std::string &style)
{
    static const std::set<std::string_view> Known{"table",     "table-column", "table-row", "table-cell",
                                                  "paragraph", "text",         "graphic"};
    if (!Known.contains(family))
        return false;
    if (family != "table-row" && body.find("<" + style + "table-row-properties") != std::string_view::npos)
        return false;
    return family == "table-column" || body.find("<" + style + "table-column-properties") == std::string_view::npos;
}

// Drops the OpenDocument styles liborcus cannot take (see StyleFits); a sheet's cells
// read the same without them. Returns whether any went.
bool DropMisfitStyles(std::string &xml)
{
    const std::string style = NamespacePrefix(xml, OdfStyleNamespace);
    if (style.empty())
        return false;
    const std::string element = style + "style";
    const std::string close = "</" + element + ">";
    std::string kept;
    size_t from = 0;
    bool dropped = false;
    for (size_t at = xml.find("<" + element); at != std::string::npos; at = xml.find("<" + element, at + 1)) {
        if (!StartTagAt(xml, at, element))
            continue;
        const size_t tagEnd = xml.find('>', at);
        if (tagEnd == std::string::npos)
            break;
        const bool empty = xml[tagEnd - 1] == '/';
        size_t end = empty ? tagEnd + 1 : xml.find(close, tagEnd);
        if (end == std::string::npos)
            break;
        end += empty ? 0 : close.size();
        const std::string_view tag(xml.data() + at, tagEnd - at);
        const std::string_view body(xml.data() + tagEnd, end - tagEnd);
        if (!StyleFits(AttributeValue(tag, style + "family"), body, style)) {
            kept.append(xml, from, at - from);
            from = end;
            dropped = true;
        }
        at = end - 1;
    }
    if (dropped) {
        kept.append(xml, from);
        xml = std::move(kept);
    }
    return dropped;
}

// A cell of several paragraphs (lines typed into it) made one paragraph of lines:
// liborcus makes a text of each paragraph and gives the cell the last one. Line breaks
// inside a paragraph become line ends as well. Returns whether anything changed.
bool JoinParagraphs(std::string &xml)
{
    const std::string text = NamespacePrefix(xml, OdfTextNamespace);
    if (text.empty())
        return false;
    const std::string paragraph = text + "p";
    const std::string paragraphEnd = "</" + paragraph + ">";
    const std::string lineBreak = "<" + text + "line-break/>";
    const std::string lineEnd = "&#10;";
    std::string joined;
    size_t from = 0;
    bool changed = false;
    const auto lineBreakAt = [&](size_t at) { return xml.compare(at, lineBreak.size(), lineBreak) == 0; };
    for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
        if (lineBreakAt(at)) {
            joined.append(xml, from, at - from).append(lineEnd);
            from = at + lineBreak.size();
            changed = true;
            continue;
        }
        if (xml.compare(at, paragraphEnd.size(), paragraphEnd) != 0)
            continue;
        size_t next = SkipSpace(xml, at + paragraphEnd.size());
        if (!StartTagAt(xml, next, paragraph))
            continue;
        // Sibling paragraphs: each one a line, an empty one an empty line.
        joined.append(xml, from, at - from);
        changed = true;
        for (;;) {
            const size_t tagEnd = xml.find('>', next);
            if (tagEnd == std::string::npos)
                return false;
            joined.append(lineEnd);
            if (xml[tagEnd - 1] != '/') {
                from = tagEnd + 1;
                break;
            }
            next = SkipSpace(xml, tagEnd + 1);
            if (!StartTagAt(xml, next, paragraph)) {
                joined.append(paragraphEnd);
                from = next;
                break;
            }
        }
        at = from - 1;
    }
    if (changed) {
        joined.append(xml, from);
        xml = std::move(joined);
    }
    return changed;
}

const char *const OdfOfficeNamespace = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
const char *const OdfTableNamespace = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";

// A cell's start tag made one liborcus reads as the sheet shows it, or empty when it
// reads it so already. liborcus knows only number, text and date values (a price in
// roubles, a percentage, a truth value or a time it leaves out) and of a formula only a
// number result: the formula goes, since only its last value is wanted, and the value
// type becomes a number or, for truth values and times, the text the cell shows.
std::string MendedCellTag(std::string_view tag, const std::string &office, const std::string &table)
{
    const std::string typeName = office + "value-type";
    const std::string_view type = AttributeValue(tag, typeName);
    const std::string_view formula = AttributeValue(tag, table + "formula");
    const std::string_view newType = type == "currency" || type == "percentage" ? "float"
                                     : type == "boolean" || type == "time"      ? "string"
                                                                                : type;
    if (newType == type && (formula.empty() || type == "float"))
        return {};
    // Edits from the end of the tag backwards, so that each leaves the other's offset be.
    std::map<size_t, std::pair<size_t, std::string_view>, std::greater<>> edits;
    if (!formula.empty()) {
        const size_t start = size_t(formula.data() - tag.data()) - table.size() - std::strlen("formula=\"") - 1;
        edits[start] = {size_t(formula.data() - tag.data()) + formula.size() + 1 - start, {}};
    }
    if (newType != type)
        edits[size_t(type.data() - tag.data())] = {type.size(), newType};
    std::string mended(tag);
    for (const auto &[start, edit] : edits)
        mended.replace(start, edit.first, edit.second);
    return mended;
}

// Mends every cell of content.xml that liborcus would leave out (see MendedCellTag).
// Returns whether any changed.
bool MendCellValues(std::string &xml)
{
    const std::string office = NamespacePrefix(xml, OdfOfficeNamespace);
    const std::string table = NamespacePrefix(xml, OdfTableNamespace);
    if (office.empty() || table.empty())
        return false;
    const std::string cell = table + "table-cell";
    std::string mended;
    size_t from = 0;
    for (size_t at = xml.find("<" + cell); at != std::string::npos; at = xml.find("<" + cell, at + 1)) {
        const size_t tagEnd = xml.find('>', at);
        if (tagEnd == std::string::npos)
            break;
        if (!StartTagAt(xml, at, cell))
            continue;
        const std::string tag = MendedCellTag(std::string_view(xml).substr(at, tagEnd - at), office, table);
        if (tag.empty())
            continue;
        mended.append(xml, from, at - from).append(tag);
        from = tagEnd;
    }
    if (from == 0)
        return false;
    mended.append(xml, from);
    xml = std::move(mended);
    return true;
}

// An OpenDocument file names its open sheet in its view settings, which the reader skips.
std::string OdsActiveTable(const std::string &settings)
{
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

// ---- What liborcus reads, collected ------------------------------------------------

// A cell as the file states it; numbers become text only at the end, when the
// cell's number format (a date or not) is known.
struct RawCell {
    enum Kind : unsigned char { Empty, Text, SharedText, Number };
    Kind kind = Empty;
    bool hasXf = false;
    size_t xf = 0;
    double number = 0;   // also the shared string's index
    QString text;
};

// What the reading found that refuses the workbook. liborcus's callbacks record it
// instead of throwing through the library, which may be parsing in a thread of its own.
struct ReadingState {
    qint64 cells = 0;            // cells stored in every sheet together
    bool tooManyCells = false;   // more were offered than SheetLimits::Cells
    QString outside;             // the first cell offered beyond a sheet's bounds

    // Whether one more cell may be stored.
    bool roomForCell()
    {
        if (cells >= SheetLimits::Cells) {
            tooManyCells = true;
            return false;
        }
        ++cells;
        return true;
    }
};

// The cells of a sheet that hold something (or, in xlsx, a format that may make a
// later formula's number a date), by row, each row's by column: a sheet costs what it
// holds, not what its widest row reaches.
class CollectedSheet : public ss::iface::import_sheet,
                       public ss::iface::import_sheet_view,
                       public ss::iface::import_formula {
public:
    struct Cell {
        ss::col_t column;
        RawCell value;
    };
    using Row = std::vector<Cell>;

    CollectedSheet(bool &activeFlag, ReadingState &state, bool formatsOfEmptyCells)
        : m_active(activeFlag), m_state(state), m_formatsOfEmptyCells(formatsOfEmptyCells)
    {
    }

    const std::vector<Row> &rows() const { return m_rows; }

    // Rows and columns up to the last cell that holds something.
    std::pair<qint64, qint64> usedArea() const
    {
        qint64 rowCount = 0;
        qint64 columnCount = 0;
        for (size_t r = 0; r < m_rows.size(); ++r)
            for (const Cell &cell : m_rows[r])
                if (cell.value.kind != RawCell::Empty) {
                    rowCount = qint64(r) + 1;
                    columnCount = std::max<qint64>(columnCount, cell.column + 1);
                }
        return {rowCount, columnCount};
    }

    // import_sheet
    ss::iface::import_sheet_view *get_sheet_view() override { return this; }
    ss::iface::import_formula *get_formula() override { return this; }
    void set_auto(ss::row_t row, ss::col_t col, std::string_view s) override { setText(row, col, s); }
    void set_string(ss::row_t row, ss::col_t col, ss::string_id_t sindex) override
    {
        if (RawCell *cell = at(row, col, true)) {
            cell->kind = RawCell::SharedText;
            cell->number = double(sindex);
        }
    }
    void set_value(ss::row_t row, ss::col_t col, double value) override
    {
        if (RawCell *cell = at(row, col, true)) {
            cell->kind = RawCell::Number;
            cell->number = value;
        }
    }
    void set_bool(ss::row_t row, ss::col_t col, bool value) override
    {
        setText(row, col, value ? "ИСТИНА" : "ЛОЖЬ");
    }
    void set_date_time(ss::row_t row, ss::col_t col, int year, int month, int day, int hour, int minute,
                       double second) override
    {
        if (RawCell *cell = at(row, col, true)) {
            cell->kind = RawCell::Text;
            cell->text = SheetDateText(year, month, day, hour, minute, second);
        }
    }
    void set_format(ss::row_t row, ss::col_t col, size_t xf_index) override
    {
        if (RawCell *cell = at(row, col, m_formatsOfEmptyCells)) {
            cell->xf = xf_index;
            cell->hasXf = true;
        }
    }
    void set_format(ss::row_t row_start, ss::col_t col_start, ss::row_t row_end, ss::col_t col_end,
                    size_t xf_index) override
    {
        // Formats of whole rows and columns reach only cells that hold something.
        row_start = std::max<ss::row_t>(row_start, 0);
        for (ss::row_t row = row_start; row <= row_end && size_t(row) < m_rows.size(); ++row) {
            Row &cells = m_rows[size_t(row)];
            for (auto cell = firstAtOrAfter(cells, col_start); cell != cells.end() && cell->column <= col_end; ++cell)
                if (cell->value.kind != RawCell::Empty && !cell->value.hasXf) {
                    cell->value.xf = xf_index;
                    cell->value.hasXf = true;
                }
        }
    }
    void fill_down_cells(ss::row_t src_row, ss::col_t src_col, ss::row_t range_size) override
    {
        const RawCell *source = at(src_row, src_col, false);
        if (source == nullptr || range_size <= 0)
            return;
        const RawCell copy = *source;
        for (ss::row_t row = src_row + 1; row <= src_row + range_size && row < kMaxRows; ++row) {
            RawCell *cell = at(row, src_col, true);
            if (cell == nullptr)
                return;
            *cell = copy;
        }
    }
    ss::range_size_t get_sheet_size() const override { return {kMaxRows, kMaxColumns}; }

    // import_sheet_view
    void set_sheet_active() override { m_active = true; }
    void set_split_pane(double, double, const ss::address_t &, ss::sheet_pane_t) override {}
    void set_frozen_pane(ss::col_t, ss::row_t, const ss::address_t &, ss::sheet_pane_t) override {}
    void set_selected_range(ss::sheet_pane_t, ss::range_t) override {}

    // import_formula: only the last computed value is wanted.
    void set_position(ss::row_t row, ss::col_t col) override
    {
        m_formulaRow = row;
        m_formulaColumn = col;
        m_formulaResult = RawCell();
    }
    void set_formula(ss::formula_grammar_t, std::string_view) override {}
    void set_shared_formula_index(size_t) override {}
    void set_result_string(std::string_view value) override
    {
        m_formulaResult.kind = RawCell::Text;
        m_formulaResult.text = QString::fromUtf8(value.data(), qsizetype(value.size()));
    }
    void set_result_value(double value) override
    {
        m_formulaResult.kind = RawCell::Number;
        m_formulaResult.number = value;
    }
    void set_result_bool(bool value) override { set_result_string(value ? "ИСТИНА" : "ЛОЖЬ"); }
    void set_result_empty() override { m_formulaResult = RawCell(); }
    void commit() override
    {
        if (m_formulaResult.kind == RawCell::Empty)
            return;
        if (RawCell *cell = at(m_formulaRow, m_formulaColumn, true)) {
            cell->kind = m_formulaResult.kind;
            cell->number = m_formulaResult.number;
            cell->text = m_formulaResult.text;
        }
    }

private:
    static Row::iterator firstAtOrAfter(Row &cells, ss::col_t column)
    {
        return std::lower_bound(cells.begin(), cells.end(), column,
                                [](const Cell &cell, ss::col_t value) { return cell.column < value; });
    }

    // The cell at row and column, made when `make` says so and there is room; nullptr
    // when absent or beyond the sheet (recorded).
    RawCell *at(ss::row_t row, ss::col_t column, bool make)
    {
        if (row < 0 || column < 0 || row >= kMaxRows || column >= kMaxColumns) {
            if (m_state.outside.isEmpty())
                m_state.outside = u"row %1 column %2"_s.arg(row).arg(column);
            return nullptr;
        }
        if (size_t(row) >= m_rows.size()) {
            if (!make)
                return nullptr;
            m_rows.resize(size_t(row) + 1);
        }
        Row &cells = m_rows[size_t(row)];
        // Cells come column after column: the last one or a new last one, mostly.
        if (!cells.empty() && cells.back().column == column)
            return &cells.back().value;
        auto place = cells.empty() || cells.back().column < column ? cells.end() : firstAtOrAfter(cells, column);
        if (place != cells.end() && place->column == column)
            return &place->value;
        if (!make || !m_state.roomForCell())
            return nullptr;
        return &cells.insert(place, Cell{column, RawCell()})->value;
    }

    void setText(ss::row_t row, ss::col_t col, std::string_view s)
    {
        if (RawCell *cell = at(row, col, true)) {
            cell->kind = RawCell::Text;
            cell->text = QString::fromUtf8(s.data(), qsizetype(s.size()));
        }
    }

    bool &m_active;
    ReadingState &m_state;
    bool m_formatsOfEmptyCells;
    std::vector<Row> m_rows;
    ss::row_t m_formulaRow = 0;
    ss::col_t m_formulaColumn = 0;
    RawCell m_formulaResult;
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

// Cell addresses as liborcus asks for them: "B7", "$C$12", "Лист1!A1:B2" in xlsx,
// "$'Прайс'.$A$1" and "$Sheet1.A1:.B2" in OpenDocument; of a list of ranges (a
// selection "A1 C3:D4") the first.
class AddressResolver : public ss::iface::import_reference_resolver {
public:
    ss::src_address_t resolve_address(std::string_view address) override
    {
        const std::string_view cell = WithoutSheet(address);
        size_t i = 0;
        long column = 0;
        long row = 0;
        if (i < cell.size() && cell[i] == '$')
            ++i;
        for (; i < cell.size() && std::isalpha(static_cast<unsigned char>(cell[i])) && column <= kMaxColumns; ++i)
            column = column * 26 + (std::toupper(static_cast<unsigned char>(cell[i])) - 'A' + 1);
        if (i < cell.size() && cell[i] == '$')
            ++i;
        for (; i < cell.size() && std::isdigit(static_cast<unsigned char>(cell[i])) && row <= kMaxRows; ++i)
            row = row * 10 + (cell[i] - '0');
        if (i != cell.size() || column == 0 || row == 0 || column > kMaxColumns || row > kMaxRows)
            throw std::invalid_argument("not a cell address: " + std::string(address));
        return {0, ss::row_t(row - 1), ss::col_t(column - 1)};
    }
    ss::src_range_t resolve_range(std::string_view range) override
    {
        range = range.substr(0, range.find(' '));
        const size_t colon = OutsideQuotes(range, ":");
        const ss::src_address_t first = resolve_address(range.substr(0, colon));
        const ss::src_address_t last = colon == std::string_view::npos ? first : resolve_address(range.substr(colon + 1));
        return {first, last};
    }

private:
    // The position of the last of `marks` outside quoted sheet names; npos when none.
    static size_t OutsideQuotes(std::string_view text, std::string_view marks)
    {
        size_t found = std::string_view::npos;
        bool quoted = false;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\'')
                quoted = !quoted;
            else if (!quoted && marks.find(text[i]) != std::string_view::npos)
                found = i;
        }
        return found;
    }
    // The cell's part of an address: after the sheet's name and its '!' or '.'.
    static std::string_view WithoutSheet(std::string_view address)
    {
        const size_t mark = OutsideQuotes(address, "!.");
        return mark == std::string_view::npos ? address : address.substr(mark + 1);
    }
};

class WorkbookCollector : public ss::iface::import_factory {
public:
    struct Sheet {
        std::string name;
        bool active = false;
        std::unique_ptr<CollectedSheet> cells;
    };

    explicit WorkbookCollector(SheetFormat format) : m_formatsOfEmptyCells(format == SheetFormat::Xlsx) {}

    ss::iface::import_global_settings *get_global_settings() override { return &m_settings; }
    ss::iface::import_shared_strings *get_shared_strings() override { return &m_sharedStrings; }
    ss::iface::import_styles *get_styles() override { return &m_styles; }
    ss::iface::import_reference_resolver *get_reference_resolver(ss::formula_ref_context_t context) override
    {
        // The base cells of named expressions, which the program does not import: without
        // a resolver liborcus skips them (and the addresses some programs write there).
        return context == ss::formula_ref_context_t::named_expression_base ? nullptr : &m_resolver;
    }
    ss::iface::import_sheet *append_sheet(ss::sheet_t sheet_index, std::string_view name) override
    {
        if (sheet_index != ss::sheet_t(m_sheets.size()))
            return nullptr;
        auto sheet = std::make_unique<Sheet>();
        sheet->name = name;
        sheet->cells = std::make_unique<CollectedSheet>(sheet->active, m_state, m_formatsOfEmptyCells);
        m_sheets.push_back(std::move(sheet));
        return m_sheets.back()->cells.get();
    }
    ss::iface::import_sheet *get_sheet(std::string_view name) override
    {
        for (const auto &sheet : m_sheets)
            if (sheet->name == name)
                return sheet->cells.get();
        return nullptr;
    }
    ss::iface::import_sheet *get_sheet(ss::sheet_t sheet_index) override
    {
        return sheet_index >= 0 && size_t(sheet_index) < m_sheets.size() ? m_sheets[size_t(sheet_index)]->cells.get()
                                                                        : nullptr;
    }
    void finalize() override {}

    // The sheet that was open when the file was saved, as text, or the refusal of what
    // the reading found.
    SheetTable activeTable(const PreparedWorkbook &workbook, const QString &path) const
    {
        if (m_state.tooManyCells)
            throw OversizedSheet(path, u"в нём больше %1 заполненных ячеек"_s.arg(SheetLimits::Cells),
                                 u"more than %1 cells"_s.arg(SheetLimits::Cells));
        if (!m_state.outside.isEmpty())
            throw DamagedSheet(path, u"a cell beyond the sheet's bounds: "_s + m_state.outside);
        const Sheet *sheet = activeSheet(workbook);
        if (sheet == nullptr)
            throw SheetReadError(u"В файле "_s + SheetFileName(path) + u" нет ни одного листа"_s,
                                 u"the workbook lists no sheet"_s);
        const auto [rows, columns] = sheet->cells->usedArea();
        CheckSheetArea(path, rows, columns);
        return table(*sheet->cells, rows);
    }

private:
    // Named or counted by the file, else marked by the reader, else the first.
    const Sheet *activeSheet(const PreparedWorkbook &workbook) const
    {
        if (workbook.activeSheetIndex && *workbook.activeSheetIndex < m_sheets.size())
            return m_sheets[*workbook.activeSheetIndex].get();
        for (const auto &sheet : m_sheets)
            if (!workbook.activeSheetName.empty() && sheet->name == workbook.activeSheetName)
                return sheet.get();
        for (const auto &sheet : m_sheets)
            if (sheet->active)
                return sheet.get();
        return m_sheets.empty() ? nullptr : m_sheets.front().get();
    }

    SheetTable table(const CollectedSheet &sheet, qint64 rowCount) const
    {
        SheetTable table;
        table.rows.reserve(size_t(rowCount));
        for (qint64 r = 0; r < rowCount; ++r) {
            const CollectedSheet::Row &cells = sheet.rows()[size_t(r)];
            std::vector<QString> row(cells.empty() ? 0 : size_t(cells.back().column) + 1);
            for (const CollectedSheet::Cell &cell : cells)
                row[size_t(cell.column)] = text(cell.value);
            table.appendRow(std::move(row));
        }
        table.dropEmptyRowsAtEnd();
        return table;
    }

    QString text(const RawCell &cell) const
    {
        switch (cell.kind) {
        case RawCell::Empty:
            return {};
        case RawCell::Text:
            return cell.text;
        case RawCell::SharedText: {
            const size_t index = size_t(cell.number);
            return index < m_sharedStrings.strings.size() ? m_sharedStrings.strings[index] : QString();
        }
        case RawCell::Number:
            if (cell.hasXf && m_styles.isDate(cell.xf))
                return SheetDateFromSerial(cell.number, m_settings.origin);
            return SheetNumberText(cell.number);
        }
        return {};
    }

    bool m_formatsOfEmptyCells;
    ReadingState m_state;
    std::vector<std::unique_ptr<Sheet>> m_sheets;
    SharedStrings m_sharedStrings;
    WorkbookStylesReader m_styles;
    GlobalSettings m_settings;
    AddressResolver m_resolver;
};

// ---- Mending what programs write ------------------------------------------------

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

// ---- Our part before liborcus ------------------------------------------------------

PreparedWorkbook PrepareOds(const QByteArray &bytes, const QString &path)
{
    const PackageMembers members(bytes, path);
    // An encrypted document says so in its manifest; its parts are then unreadable.
    if (members.read("META-INF/manifest.xml").find("encryption-data") != std::string::npos)
        throw SheetReadError(u"Файл "_s + SheetFileName(path) + u" не удалось прочитать: книга защищена паролем"_s,
                             u"META-INF/manifest.xml names encryption data"_s);
    PreparedWorkbook prepared;
    prepared.activeSheetName = OdsActiveTable(members.read("settings.xml"));
    std::string content = members.read("content.xml");
    CheckCharacterReferences(content, "content.xml", path);
    const bool stylesDropped = DropMisfitStyles(content);
    const bool paragraphsJoined = JoinParagraphs(content);
    const bool valuesMended = MendCellValues(content);
    if (stylesDropped || paragraphsJoined || valuesMended) {
        std::map<std::string, std::string> parts = members.readableParts();
        parts["content.xml"] = std::move(content);
        prepared.package = Repacked(parts);
    } else {
        prepared.package = bytes;
    }
    return prepared;
}

PreparedWorkbook PrepareXlsx(const QByteArray &bytes, const QString &path)
{
    const PackageMembers members(bytes, path);
    PreparedWorkbook prepared;
    prepared.activeSheetIndex = XlsxActiveTab(members.read("xl/workbook.xml"));
    prepared.package = bytes;
    // Workbooks written by programs rather than spreadsheets take some mending first:
    // those with absolute part names or without a shared strings table (whose texts
    // may stand inline). What spreadsheets write is read as it is.
    const std::string relations = members.read("xl/_rels/workbook.xml.rels");
    if (relations.find("Target=\"/") != std::string::npos || relations.find("/sharedStrings\"") == std::string::npos) {
        std::map<std::string, std::string> parts = members.readableParts();
        const bool relative = MakeTargetsRelative(parts);
        const bool shared = MoveInlineStringsToSharedStrings(parts);
        if (relative || shared)
            prepared.package = Repacked(parts);
    }
    return prepared;
}

QByteArray ReadWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SheetReadError(u"Файл "_s + SheetFileName(path) + u" не удалось открыть"_s, file.errorString());
    if (file.size() > SheetLimits::FileBytes)
        throw OversizedSheet(path, u"он занимает %1 МБ, а допустимо %2 МБ"_s.arg(Megabytes(file.size()))
                                       .arg(Megabytes(SheetLimits::FileBytes)),
                             u"%1 bytes, the limit is %2"_s.arg(file.size()).arg(SheetLimits::FileBytes));
    return file.readAll();
}

} // namespace

PreparedWorkbook PrepareWorkbook(const QByteArray &bytes, SheetFormat format, const QString &path)
{
    return RefusingAsSheetReadError(path, [&] {
        CheckPackage(bytes, path);
        return format == SheetFormat::Ods ? PrepareOds(bytes, path) : PrepareXlsx(bytes, path);
    });
}

SheetTable ReadWorkbookFile(const QString &path, SheetFormat format)
{
    return RefusingAsSheetReadError(path, [&] { return ReadWorkbookBytes(ReadWholeFile(path), format, path); });
}

SheetTable ReadWorkbookBytes(const QByteArray &bytes, SheetFormat format, const QString &path)
{
    return RefusingAsSheetReadError(path, [&] {
        const PreparedWorkbook prepared = PrepareWorkbook(bytes, format, path);
        WorkbookCollector collector(format);
        const std::string_view package(prepared.package.constData(), size_t(prepared.package.size()));
        if (format == SheetFormat::Ods)
            orcus::orcus_ods(&collector).read_stream(package);
        else
            orcus::orcus_xlsx(&collector).read_stream(package);
        return collector.activeTable(prepared, path);
    });
}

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
