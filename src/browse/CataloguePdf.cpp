/*
 * Writes a product catalogue as an A4 PDF of picture cards. WriteProductListPdf copies the chosen
 * rows of a product list into CataloguePdfData and passes WriteCataloguePdf a callback that
 * fetches each row's small picture. WriteCataloguePdf opens a QSaveFile, sets up a 300 dpi
 * QPdfWriter without margins and runs CatalogueLayout over it. The layout paints the company
 * header on page one, a footer on every page, and cards in a grid of CataloguePdfColumns by
 * CataloguePdfRows, with one row fewer on page one; CataloguePdfPageCount counts pages the same
 * way. The file replaces its target only when every card was drawn, and a progress callback
 * returning false cancels it.
 */
#include "browse/CataloguePdf.h"

#include "browse/CardView.h"
#include "browse/ProductSelection.h"
#include "core/AppError.h"
#include "core/Money.h"

#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextLayout>

using namespace Qt::StringLiterals;

namespace {

// Millimetres become device units through m_mm = 300 / 25.4, about 11.81 dots per millimetre, so
// the 10 mm margin is about 118 dots.
constexpr int Resolution = 300;   // dots per inch of the PDF's drawing
constexpr double MarginMm = 10;
constexpr double HeaderMm = 30;   // the company's block on the first page
constexpr double FooterMm = 8;
constexpr double GapMm = 4;

// The lines of text that fit the width, at most maxLines, the last one elided.
QStringList Wrapped(const QString &text, const QFont &font, QPaintDevice *device, double width, int maxLines)
{
    QStringList lines;
    QTextLayout layout(text, font, device);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // When the line about to be laid out is the last one allowed, all text from its start goes
        // onto it and is elided; with maxLines 3, lines one and two come from the layout and the
        // third ends in an ellipsis if text remains.
        if (int(lines.size()) == maxLines - 1) {
            lines << QFontMetricsF(font, device).elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
            break;
        }
        // trimmed drops the spaces at which the layout broke the line.
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

// Holds references to the writer and the data, so both must outlive it; m_painter points at a
// painter only while Run is running.
class CatalogueLayout {
public:
    CatalogueLayout(QPdfWriter &writer, const CataloguePdfData &data) : m_writer(writer), m_data(data)
    {
        m_mm = Resolution / 25.4;
    }

    // Returns false, with the painter already ended, when progress asks to stop; throws AppError
    // when painting cannot begin. pictureOf is called with each product's index in data.products.
    bool Run(const std::function<QByteArray(int)> &pictureOf, const std::function<bool(int, int)> &progress)
    {
        QPainter painter;
        if (!painter.begin(&m_writer))
            throw AppError(u"Не удалось начать запись каталога"_s);
        m_painter = &painter;
        const int total = int(m_data.products.size());
        const int pages = CataloguePdfPageCount(total);
        int product = 0;
        for (int page = 1; page <= pages; ++page) {
            if (page > 1)
                m_writer.newPage();
            const double top = page == 1 ? drawHeader() : MarginMm * m_mm;
            drawFooter(page, pages);
            // Page one gives up one row to the header; product carries over from page to page, so
            // each product is drawn once.
            const int rows = page == 1 ? CataloguePdfRows - 1 : CataloguePdfRows;
            const QRectF area(MarginMm * m_mm, top, pageWidth() - 2 * MarginMm * m_mm,
                              pageHeight() - MarginMm * m_mm - FooterMm * m_mm - top);
            const double cardWidth = (area.width() - (CataloguePdfColumns - 1) * GapMm * m_mm) / CataloguePdfColumns;
            // The card height comes from a full page of CataloguePdfRows rows, so cards on page
            // one have the same size as on later pages.
            const double cardHeight = (pageHeight() - 2 * MarginMm * m_mm - FooterMm * m_mm
                                       - (CataloguePdfRows - 1) * GapMm * m_mm) / CataloguePdfRows;
            for (int slot = 0; slot < rows * CataloguePdfColumns && product < total; ++slot, ++product) {
                const int row = slot / CataloguePdfColumns, column = slot % CataloguePdfColumns;
                const QRectF card(area.left() + column * (cardWidth + GapMm * m_mm),
                                  area.top() + row * (cardHeight + GapMm * m_mm), cardWidth, cardHeight);
                drawCard(card, m_data.products[size_t(product)], pictureOf(product));
                // progress gets the count drawn so far, so with 50 products its last call is (50,
                // 50).
                if (progress && !progress(product + 1, total)) {
                    painter.end();
                    return false;
                }
            }
        }
        painter.end();
        return true;
    }

private:
    double pageWidth() const { return m_writer.width(); }
    double pageHeight() const { return m_writer.height(); }

    QFont font(double points, bool bold = false) const
    {
        QFont f(u"Liberation Sans"_s);
        f.setPointSizeF(points);
        f.setBold(bold);
        return f;
    }

    // The company's name, logo and contacts, and what the catalogue shows; the top of the cards below.
    double drawHeader()
    {
        // The logo box is 25 mm square with the text 5 mm to its right; without a decodable logo
        // the text starts at the margin. The returned top is always 30 mm below the margin,
        // whatever the header holds.
        const double left = MarginMm * m_mm, top = MarginMm * m_mm;
        double textLeft = left;
        const QImage logo = QImage::fromData(m_data.company.image);
        if (!logo.isNull()) {
            const QRectF box(left, top, 25 * m_mm, 25 * m_mm);
            QSizeF size = logo.size();
            size.scale(box.size(), Qt::KeepAspectRatio);
            m_painter->drawImage(QRectF(box.topLeft(), size), logo);
            textLeft = box.right() + 5 * m_mm;
        }
        const double width = pageWidth() - MarginMm * m_mm - textLeft;
        m_painter->setPen(Qt::black);
        m_painter->setFont(font(16, true));
        m_painter->drawText(QRectF(textLeft, top, width, 9 * m_mm), Qt::AlignLeft | Qt::AlignVCenter,
                            m_data.company.name);
        QStringList contacts;
        // Blank contact fields are skipped; the others have their whitespace collapsed and are
        // joined with middle dots.
        for (const QString &part : {m_data.company.address, m_data.company.phone, m_data.company.email, m_data.company.www})
            if (!part.trimmed().isEmpty())
                contacts << part.simplified();
        m_painter->setFont(font(9));
        m_painter->drawText(QRectF(textLeft, top + 9 * m_mm, width, 10 * m_mm), Qt::AlignLeft | Qt::TextWordWrap,
                            contacts.join(u" · "_s));
        m_painter->setFont(font(11, true));
        m_painter->drawText(QRectF(textLeft, top + 19 * m_mm, width, 7 * m_mm), Qt::AlignLeft | Qt::AlignVCenter,
                            u"Каталог товаров: "_s + m_data.selection);
        return top + HeaderMm * m_mm;
    }

    void drawFooter(int page, int pages)
    {
        // The text sits 2 mm below the top of the 8 mm footer band, leaving a gap above the cards.
        const QRectF line(MarginMm * m_mm, pageHeight() - MarginMm * m_mm - FooterMm * m_mm + 2 * m_mm,
                          pageWidth() - 2 * MarginMm * m_mm, FooterMm * m_mm - 2 * m_mm);
        m_painter->setPen(Qt::black);
        m_painter->setFont(font(8));
        m_painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                            m_data.company.name + u" · цены на "_s + m_data.date.toString(u"dd.MM.yyyy"_s));
        // Both texts use the same rectangle, one aligned left and one right.
        m_painter->drawText(line, Qt::AlignRight | Qt::AlignVCenter, u"Страница %1 из %2"_s.arg(page).arg(pages));
    }

    void drawCard(const QRectF &card, const CataloguePdfProduct &product, const QByteArray &pictureBytes)
    {
        m_painter->setPen(QPen(QColor(0xC8, 0xCC, 0xD2), 0.3 * m_mm));
        m_painter->setBrush(Qt::NoBrush);
        m_painter->drawRect(card);
        const double pad = 2 * m_mm;
        const QRectF inner = card.adjusted(pad, pad, -pad, -pad);
        // Measured against the writer, so line heights are in its 300 dpi units.
        const double lh = QFontMetricsF(font(8), &m_writer).height();

        // The status over the picture, in its colour.
        double y = inner.top();
        if (!product.status.isEmpty()) {
            m_painter->setPen(CardStatusColor(product.status));
            m_painter->setFont(font(8, true));
            m_painter->drawText(QRectF(inner.left(), y, inner.width(), lh), Qt::AlignCenter, product.status);
        }
        // y advances even without a status, so pictures line up across cards.
        y += lh;
        const QRectF pictureBox(inner.left(), y, inner.width(), inner.height() * 0.45);
        // Empty or undecodable bytes give a null image, and the card shows "НЕТ ФОТО" instead.
        const QImage picture = QImage::fromData(pictureBytes);
        if (!picture.isNull()) {
            QSizeF size = picture.size();
            size.scale(pictureBox.size(), Qt::KeepAspectRatio);
            QRectF target(QPointF(), size);
            target.moveCenter(pictureBox.center());
            m_painter->drawImage(target, picture);
        } else {
            m_painter->setPen(QColor(0x90, 0x90, 0x90));
            m_painter->setFont(font(9));
            m_painter->drawText(pictureBox, Qt::AlignCenter, u"НЕТ ФОТО"_s);
        }
        y = pictureBox.bottom() + 1 * m_mm;
        m_painter->setPen(Qt::black);
        m_painter->setFont(font(8));
        m_painter->drawText(QRectF(inner.left(), y, inner.width(), lh), Qt::AlignLeft | Qt::AlignVCenter,
                            u"Код: "_s + product.code);
        y += lh;
        const QFont nameFont = font(8, true);
        m_painter->setFont(nameFont);
        const double nameLine = QFontMetricsF(nameFont, &m_writer).height();
        const QStringList nameLines = Wrapped(product.name.simplified(), nameFont, &m_writer, inner.width(), 3);
        for (const QString &line : nameLines) {
            m_painter->drawText(QRectF(inner.left(), y, inner.width(), nameLine), Qt::AlignLeft | Qt::AlignVCenter, line);
            y += nameLine;
        }
        // The last two lines of the card hold the pack size and the stock; the price shares this
        // box, aligned to its bottom right.
        const QRectF bottom(inner.left(), inner.bottom() - 2 * lh, inner.width(), 2 * lh);
        m_painter->setFont(font(8));
        m_painter->drawText(QRectF(bottom.left(), bottom.top(), bottom.width(), lh), Qt::AlignLeft | Qt::AlignVCenter,
                            u"Шт в уп: "_s + FormatQuantity(PackSize(product.quantityPack)));
        m_painter->drawText(QRectF(bottom.left(), bottom.top() + lh, bottom.width(), lh), Qt::AlignLeft | Qt::AlignVCenter,
                            u"На складе: "_s + FormatQuantity(product.rest));
        m_painter->setFont(font(12, true));
        m_painter->drawText(bottom, Qt::AlignRight | Qt::AlignBottom, FormatGroupedMoney(Money::fromDouble(product.price)));
    }

    QPdfWriter &m_writer;
    const CataloguePdfData &m_data;
    QPainter *m_painter = nullptr;
    double m_mm = 1;
};

} // namespace

int CataloguePdfPageCount(int products)
{
    // first is the slot count of page one, next that of a later page. Were rows 3 and columns 4,
    // first is 8 and next 12: 20 products need 1 + (12 + 11) / 12 = 2 pages, 21 need 3.
    const int first = (CataloguePdfRows - 1) * CataloguePdfColumns, next = CataloguePdfRows * CataloguePdfColumns;
    // Zero products still give one page, with the header and footer only.
    if (products <= first)
        return 1;
    return 1 + (products - first + next - 1) / next;
}

bool WriteProductListPdf(const QString &path, const ProductList &list, const std::vector<int> &rows,
                         const EnterpriseRow &company, const QString &selection,
                         const std::function<bool(int done, int total)> &progress)
{
    CataloguePdfData data;
    data.company = company;
    data.selection = selection;
    data.date = QDate::currentDate();
    for (int i : rows) {
        // Each index in rows must be valid for list.Rows().
        const ProductListRow &row = list.Rows()[size_t(i)];
        data.products.push_back({row.code, row.name, row.quantityPack, row.rest, row.price, row.comment()});
    }
    return WriteCataloguePdf(
        path, data, [&](int index) { return list.SmallImage(list.Rows()[size_t(rows[size_t(index)])]); }, progress);
}

bool WriteCataloguePdf(const QString &path, const CataloguePdfData &data,
                       const std::function<QByteArray(int index)> &pictureOf,
                       const std::function<bool(int done, int total)> &progress)
{
    // QSaveFile writes to a temporary file and replaces path only on commit, so a failed or
    // cancelled write keeps the old file.
    QSaveFile file(path);
    const QString failed = u"Не удалось записать файл "_s + QDir::toNativeSeparators(path);
    if (!file.open(QIODevice::WriteOnly))
        throw AppError(failed);
    bool completed = false;
    {
        QPdfWriter writer(&file);
        writer.setResolution(Resolution);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // With zero margins drawing starts at the page edge; the layout adds its own 10 mm
        // margins.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setTitle(u"Каталог товаров: "_s + data.selection);
        writer.setCreator(data.company.name);
        completed = CatalogueLayout(writer, data).Run(pictureOf, progress);
    }
    if (!completed) {
        // Discards the temporary file: a stopped export leaves nothing at path and returns false
        // rather than throwing.
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        throw AppError(failed);
    return true;
}
