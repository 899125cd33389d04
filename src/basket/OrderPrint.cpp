/*
 * Lays an order form out on any paged paint device and wires it to a print preview, a PDF file and
 * the basket's print command. OrderLayout draws in 1/96-inch units. The first page gets a title
 * with the logo and customer lines; each page gets a grey column header and a footer with the date
 * and page number. Between them come one row per unmarked basket line and then the total, and a
 * new page starts whenever the next row or the summary would cross the footer. PrintBasketOrder
 * collects the customer's details, fills OrderPrintData and opens ShowOrderPreview. The preview
 * repaints through PrintOrder, and its added tool-bar action writes the same layout to PDF through
 * RenderOrderPdf and the replaceable chooser.
 */
#include "basket/OrderPrint.h"

#include "basket/OrderDetailsDialog.h"
#include "core/AppError.h"
#include "core/Formats.h"
#include "widgets/BalloonHint.h"
#include "widgets/MessageDialog.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QLocale>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QStandardPaths>
#include <QTextOption>
#include <QToolBar>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace {

// The form is drawn in units of 1/96 inch; the painter is scaled once per device.
constexpr double UnitsPerInch = 96;
// Given to QPrinter as each page margin in millimetres; the layout itself only sees the paintable
// area inside it.
constexpr double MarginMm = 7.000875;
// The form's partner fields hold at most this many characters.
constexpr qsizetype PartnerTextLength = 200;

// Band heights in form units: the first page holds the title, each page a header, rows and, last,
// the summary, with FooterHeight kept free at the bottom.
constexpr double TitleHeight = 141.23624;
constexpr double HeaderHeight = 19;
constexpr double RowMinHeight = 19;
constexpr double SummaryHeight = 77;
constexpr double FooterHeight = 20;
constexpr double FrameWidth = 0.5;
// Room between a cell's frame and its text, so the text never touches the lines.
constexpr double GapX = 2;
constexpr double GapY = 1;

// The summary and footer boxes have top 0 and are moved down to their band with translated when
// drawn.
const QRectF LogoRect(9, 9, 93, 76);
const QRectF TitleTextRect(112, 8.98423, 497, 127.04731);
const QRectF TotalLabelRect(570, 0, 75, 16);
const QRectF TotalValueRect(654, 0, 85, 16);
const QRectF FooterDateRect(0, 4, 312, 16);
const QRectF FooterPageRect(688, 1, 48, 16);

struct Column {
    double left;
    double width;
    Qt::Alignment align;
    bool wrap; // text that does not fit wraps and grows the row; otherwise it is condensed onto one line
};

// Columns sit edge to edge, each left being the previous left plus its width: 0, 80, 480, 574,
// 656, ending at 739 units.
constexpr std::array<Column, 5> Columns{{
    {0, 80, Qt::AlignLeft, true},     // code
    {80, 400, Qt::AlignLeft, true},   // name
    {480, 94, Qt::AlignRight, false}, // quantity
    {574, 82, Qt::AlignRight, false}, // price
    {656, 83, Qt::AlignRight, false}, // price x quantity
}};

using RowTexts = std::array<QString, Columns.size()>;

// The family is asked for by name; the style hint lets the font system pick a similar face when
// that family is missing.
QFont ReportFont(const QString &family, QFont::StyleHint hint, int pixels, bool bold = false, bool italic = false)
{
    QFont font(family);
    font.setStyleHint(hint);
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

QFont TimesFont(int pixels, bool bold = false, bool italic = false)
{
    return ReportFont(u"Times New Roman"_s, QFont::Serif, pixels, bold, italic);
}

// Long codes and names wrap inside their cell, even within a word that is wider than the cell.
QTextOption CellOption(Qt::Alignment align)
{
    QTextOption option(align | Qt::AlignVCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

QRectF TextArea(const QRectF &cell)
{
    // Example: an 80 by 19 cell at (0, 0) gives a text area of 76 by 17 starting at (2, 1).
    return cell.adjusted(GapX, GapY, -GapX, -GapY);
}

// One line of text in the area; a number too wide for its cell is squeezed
// horizontally rather than broken or cut, so every digit stays readable.
void DrawFittedText(QPainter &painter, const QRectF &area, Qt::Alignment align, const QString &text)
{
    const int flags = int(align | Qt::AlignVCenter) | Qt::TextSingleLine;
    // Measured against the device so the width matches what that device will draw.
    const double advance = QFontMetricsF(painter.font(), painter.device()).horizontalAdvance(text);
    if (advance <= area.width()) {
        painter.drawText(area, flags, text);
        return;
    }
    // Example: text 120 units wide in an 80-unit area gives factor 0.667; it is laid out in a
    // 120-wide box at the area's left edge and squeezed to 80, and save/restore keeps the scale
    // off later drawing.
    const double factor = area.width() / advance;
    painter.save();
    painter.translate(area.topLeft());
    painter.scale(factor, 1);
    painter.drawText(QRectF(0, 0, advance, area.height()), flags, text);
    painter.restore();
}

void DrawCell(QPainter &painter, const QRectF &cell, const QString &text, Qt::Alignment align, bool wrap,
              const QBrush &background)
{
    // The background is filled first so the frame and text are drawn over it.
    if (background.style() != Qt::NoBrush)
        painter.fillRect(cell, background);
    painter.setPen(QPen(Qt::black, FrameWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(cell);
    // Wrapped text may need several lines, and RowHeight has already made the cell tall enough for
    // them; unwrapped text stays on one line.
    if (wrap)
        painter.drawText(TextArea(cell), text, CellOption(align));
    else
        DrawFittedText(painter, TextArea(cell), align, text);
}

// Holds the painter and the drawing position for one print run. PrintOrder builds and runs it once
// per call, and it keeps only references to the device and data, which must outlive Run.
class OrderLayout {
public:
    OrderLayout(QPagedPaintDevice &device, const OrderPrintData &data) : m_device(device), m_data(data)
    {
        const QLocale locale;
        // Built once, because the first title line and every footer use the same text.
        m_dateText = u"Заказ от "_s + locale.toString(data.date, QLocale::ShortFormat);
    }

    void Run()
    {
        if (!m_painter.begin(&m_device))
            throw AppError(u"Не удалось начать печать заказа"_s);
        m_painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // From here on one unit is 1/96 inch on any device: at 1200 dpi the painter scale is 12.5.
        m_painter.scale(m_device.logicalDpiX() / UnitsPerInch, m_device.logicalDpiY() / UnitsPerInch);
        // The device height in form units, less the footer: 13000 pixels at 1200 dpi is 1040
        // units, so bands may run down to 1020.
        m_bottom = m_device.height() * UnitsPerInch / m_device.logicalDpiY() - FooterHeight;

        DrawTitle();
        // Rows begin under the title on the first page; NextPage starts later pages at 0.
        m_y = TitleHeight;
        DrawHeader();

        Money total;
        bool rowOnPage = false;
        for (const BasketLine &line : m_data.lines) {
            if (line.isDelete)
                continue;
            const RowTexts texts{line.code, line.name, line.quantity.toString(), FormatOrderMoney(line.price),
                                 FormatOrderMoney(line.priceAll())};
            // Each row is measured before the page check, so a row is never split across pages.
            // The first row is drawn on the first page whatever its height; any later row that
            // does not fit moves once to a new page.
            const double height = RowHeight(texts);
            // A row taller than a whole page stays where it is rather than move on forever.
            if (m_y + height > m_bottom && rowOnPage)
                NextPage();
            DrawRow(texts, height);
            rowOnPage = true;
            // Only lines that are drawn count towards the total.
            total += line.priceAll();
        }
        // The summary needs its whole band above the footer; otherwise it goes to a new page after
        // a header.
        if (m_y + SummaryHeight > m_bottom)
            NextPage();
        DrawSummary(total);
        // The footer of the last page; earlier pages get theirs from NextPage.
        DrawFooter();
        m_painter.end();
    }

private:
    void NextPage()
    {
        // The footer belongs to the page being left, so it is drawn before newPage, and the page
        // number rises only afterwards.
        DrawFooter();
        if (!m_device.newPage())
            throw AppError(u"Не удалось начать новую страницу заказа"_s);
        ++m_page;
        m_y = 0;
        DrawHeader();
    }

    void DrawTitle()
    {
        QImage logo;
        // loadFromData fails on empty or unreadable bytes, and the logo box then stays blank.
        if (logo.loadFromData(m_data.company.image)) {
            // Scaled into the box with its proportions kept, centred, so a logo is never distorted.
            QSizeF size = logo.size();
            // Example: a 200 by 100 logo in the 93 by 76 box becomes 93 by 46.5, centred
            // vertically.
            size.scale(LogoRect.size(), Qt::KeepAspectRatio);
            QRectF target(QPointF(), size);
            target.moveCenter(LogoRect.center());
            m_painter.drawImage(target, logo);
        }

        m_painter.setFont(TimesFont(19, true));
        m_painter.setPen(Qt::black);
        const QFontMetricsF metrics(m_painter.font(), m_painter.device());
        const double width = TitleTextRect.width() - 2 * GapX;
        // One title line per field, so an empty field keeps its line and the others their places.
        QStringList lines;
        // Each line is cut with an ellipsis to the title's text width, so a long name cannot push
        // the following lines out of place.
        for (const QString &text : {m_dateText, QString(), m_data.partnerFullName, m_data.partnerPhone, m_data.partnerTouch})
            lines << metrics.elidedText(text, Qt::ElideRight, width);
        m_painter.drawText(TextArea(TitleTextRect), Qt::AlignHCenter | Qt::AlignTop, lines.join(u'\n'));
    }

    void DrawHeader()
    {
        static const RowTexts titles{u"Код"_s, u"Наименование"_s, u"Кол-во"_s, u"Цена"_s, u"Сумма"_s};
        m_painter.setFont(TimesFont(13, true));
        const QBrush silver(QColor(0xC0, 0xC0, 0xC0));
        // The header is repeated at the top of every page, so its height is spent on each one.
        for (size_t i = 0; i < Columns.size(); ++i)
            DrawCell(m_painter, QRectF(Columns[i].left, m_y, Columns[i].width, HeaderHeight), titles[i],
                     Qt::AlignHCenter, false, silver);
        m_y += HeaderHeight;
    }

    double RowHeight(const RowTexts &texts)
    {
        m_painter.setFont(TimesFont(13));
        double height = RowMinHeight;
        for (size_t i = 0; i < Columns.size(); ++i) {
            if (!Columns[i].wrap)
                continue;
            // A height of 1e6 lets the measured rectangle grow to the wrapped text's full height.
            const QRectF area(0, 0, Columns[i].width - 2 * GapX, 1e6);
            const QRectF used = m_painter.boundingRect(area, texts[i], CellOption(Columns[i].align));
            // Example: a name wrapping to three lines of 15 units gives 45 + 2 = 47, above the
            // minimum 19; the unwrapped number columns never raise the height.
            height = std::max(height, used.height() + 2 * GapY);
        }
        return height;
    }

    void DrawRow(const RowTexts &texts, double height)
    {
        m_painter.setFont(TimesFont(13));
        for (size_t i = 0; i < Columns.size(); ++i)
            DrawCell(m_painter, QRectF(Columns[i].left, m_y, Columns[i].width, height), texts[i], Columns[i].align,
                     Columns[i].wrap, Qt::NoBrush);
        m_y += height;
    }

    void DrawSummary(Money total)
    {
        m_painter.setFont(TimesFont(13, true));
        m_painter.setPen(Qt::black);
        m_painter.drawText(TotalLabelRect.translated(0, m_y), Qt::AlignCenter, u"Итого:"_s);
        // The total is squeezed like the row numbers when it is wider than its box.
        DrawFittedText(m_painter, TotalValueRect.translated(0, m_y), Qt::AlignRight, FormatOrderMoney(total));
        m_y += SummaryHeight;
    }

    void DrawFooter()
    {
        // Every page's footer starts at the same m_bottom, however much room the rows left.
        const double top = m_bottom;
        m_painter.setPen(Qt::black);
        m_painter.setFont(TimesFont(12, false, true));
        m_painter.drawText(FooterDateRect.translated(0, top), Qt::AlignLeft | Qt::AlignVCenter, m_dateText);
        m_painter.setFont(ReportFont(u"Arial"_s, QFont::SansSerif, 13));
        // Pages are numbered from 1.
        m_painter.drawText(FooterPageRect.translated(0, top), Qt::AlignRight | Qt::AlignVCenter,
                           QString::number(m_page));
    }

    QPagedPaintDevice &m_device;
    const OrderPrintData &m_data;
    QPainter m_painter;
    QString m_dateText;
    double m_y = 0;      // where the next band starts, in units from the top of the paintable area
    double m_bottom = 0; // where the page footer starts
    int m_page = 1;
};

// A function-local static, so the chooser exists before any call that sets or reads it.
OrderPdfChooser &pdfChooser()
{
    static OrderPdfChooser chooser;
    return chooser;
}

} // namespace

QString ChoosePdfPath(QWidget *parent, const QString &fileName)
{
    // The start path joins the documents folder and the suggested name with '/'.
    const QString start = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + u'/' + fileName;
    // An empty std::function converts to false and leaves the standard save dialog in charge.
    if (pdfChooser())
        return pdfChooser()(parent, start);
    return QFileDialog::getSaveFileName(parent, u"Сохранить в PDF"_s, start, u"Документы PDF (*.pdf)"_s);
}

void SetOrderPdfChooser(OrderPdfChooser chooser)
{
    pdfChooser() = std::move(chooser);
}

QString FormatOrderMoney(Money value)
{
    // Example in a locale that groups with a space: "1234567.50" gets separators inserted at 4 and
    // then at 1, working right to left so earlier positions do not shift, giving "1 234 567.50".
    // For "-1234.50" the loop stops before the sign, giving "-1 234.50".
    QString text = FormatMoneyDot(value);
    const QString separator = QLocale().groupSeparator();
    const qsizetype start = text.startsWith(u'-') ? 1 : 0;
    for (qsizetype i = text.indexOf(u'.') - 3; i > start; i -= 3)
        text.insert(i, separator);
    return text;
}

void SetOrderPageLayout(QPrinter &printer)
{
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    // A printer with wider unprintable edges keeps its own minimum.
    printer.setPageMargins(QMarginsF(MarginMm, MarginMm, MarginMm, MarginMm), QPageLayout::Millimeter);
}

void PrintOrder(QPagedPaintDevice &device, const OrderPrintData &data)
{
    // A fresh layout for each call, so the page number and position start over every time.
    OrderLayout(device, data).Run();
}

void RenderOrderPdf(const OrderPrintData &data, const QString &path)
{
    // HighResolution gives the output the printer's own resolution rather than the screen's.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setDocName(u"Заказ"_s);
    SetOrderPageLayout(printer);
    try {
        PrintOrder(printer, data);
    } catch (const AppError &) {
        // Any layout failure is reported as a failure to write this path, shown with native
        // separators.
        throw AppError(u"Не удалось записать файл "_s + QDir::toNativeSeparators(path));
    }
}

void ShowOrderPreview(const OrderPrintData &data, QWidget *parent)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(u"Заказ"_s);
    SetOrderPageLayout(printer);

    QPrintPreviewDialog dialog(&printer, parent);
    dialog.setWindowTitle(u"Предварительный просмотр"_s);
    // The preview asks for the pages whenever it redraws, and errors are shown here rather than
    // thrown out of the slot. The reference to data stays valid because exec below blocks until
    // the dialog closes.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&data](QPrinter *target) {
        try {
            PrintOrder(*target, data);
        } catch (const AppError &e) {
            ShowErrorMessage(e.message());
        }
    });
    // The first preview widget and the first tool bar found inside the dialog are used; if either
    // is absent the dialog still opens, only without that zoom or action.
    if (auto *preview = dialog.findChild<QPrintPreviewWidget *>())
        preview->setZoomFactor(1.0);

    if (auto *toolbar = dialog.findChild<QToolBar *>()) {
        toolbar->addSeparator();
        QAction *savePdf = toolbar->addAction(u"Сохранить в PDF..."_s);
        savePdf->setObjectName(u"actSavePdf"_s);
        QObject::connect(savePdf, &QAction::triggered, &dialog, [&dialog, &data] {
            QString path = ChoosePdfPath(&dialog, u"Заказ.pdf"_s);
            if (path.isEmpty())
                return;
            // A name typed without an extension gets ".pdf": "Заказ" becomes "Заказ.pdf", while
            // "Заказ.txt" is kept as it is.
            if (QFileInfo(path).suffix().isEmpty())
                path += u".pdf"_s;
            try {
                RenderOrderPdf(data, path);
            } catch (const AppError &e) {
                ShowErrorMessage(e.message());
            }
        });
    }
    dialog.exec();
}

bool PrintBasketOrder(const std::vector<BasketLine> &lines, EnterpriseData &company, QWidget *basketGrid)
{
    // Only the vector's emptiness is checked here; marked lines are skipped later, when the form
    // is drawn.
    if (lines.empty()) {
        ShowControlHint(basketGrid, u"Корзина пуста. "_s, u"Невозможно распечатать заказ"_s, 5000);
        return false;
    }
    QWidget *window = basketGrid ? basketGrid->window() : nullptr;
    {
        // The inner scope closes the details form before the preview opens.
        TInformationForm form(window);
        form.SetFileRowVisible(false);
        if (ShowInformationForm(form) != QDialog::Accepted)
            return false;
        // The partner texts are stored in the company data and read back from it below.
        company.SetPartner(form.edtName->text(), form.edtTouch->text(), form.edtPhone->text());
    }
    OrderPrintData data;
    data.company = company.Row();
    // left keeps the first 200 characters and leaves shorter texts unchanged.
    data.partnerFullName = company.PartnerFullName().left(PartnerTextLength);
    data.partnerTouch = company.PartnerTouch().left(PartnerTextLength);
    data.partnerPhone = company.PartnerPhone().left(PartnerTextLength);
    data.date = QDate::currentDate();
    // The lines are copied, so the print data does not depend on the basket while the preview is
    // open.
    data.lines = lines;
    ShowOrderPreview(data, window);
    return true;
}
