// The printed order form, read back from the PDF with poppler's tools.

#include "basket/OrderPrint.h"

#include "TestSupport.h"
#include "basket/OrderDetailsDialog.h"
#include "core/Formats.h"
#include "core/Settings.h"
#include "db/Firebird.h"
#include "widgets/BalloonHint.h"

#include <QAction>
#include <QBuffer>
#include <QImage>
#include <QLocale>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QTableView>

#include <functional>
#include <memory>

#include "QtTestMain.h"

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(QList<BasketLine>)

namespace {

BasketLine Line(const QString &code, const QString &name, const char *price, int quantity, bool marked = false)
{
    BasketLine line;
    line.code = code;
    line.name = name;
    line.price = DotStrToCurr(QString::fromLatin1(price));
    line.quantity = Money::fromInt(quantity);
    line.isDelete = marked;
    line.quantityPack = Money::fromInt(1);
    return line;
}

OrderPrintData Order(const QList<BasketLine> &lines)
{
    OrderPrintData data;
    data.company.name = u"ООО Витрина"_s;
    data.partnerFullName = u"ООО Ромашка"_s;
    data.partnerPhone = u"+7 495 123-45-67"_s;
    data.partnerTouch = u"Иванов Пётр"_s;
    data.date = QDate(2024, 3, 5);
    data.lines.assign(lines.begin(), lines.end());
    return data;
}

QByteArray Logo()
{
    QImage image(120, 60, QImage::Format_RGB32);
    image.fill(QColor(0x1b, 0x8a, 0x9a));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// Runs a poppler tool; the test fails (and the output is empty) when it does.
QString Run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        QTest::qFail(qPrintable(program + u" failed: "_s + QString::fromUtf8(process.readAllStandardError())),
                     __FILE__, __LINE__);
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

int PageCount(const QString &pdf)
{
    const auto match = QRegularExpression(u"^Pages:\\s+(\\d+)"_s, QRegularExpression::MultilineOption)
                           .match(Run(u"pdfinfo"_s, {pdf}));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// The text of each page, laid out as on paper so a table row stays one line. The
// Russian thousands separator (a no-break space) is read as a plain space.
QStringList PageTexts(const QString &pdf)
{
    QStringList pages = Run(u"pdftotext"_s, {u"-layout"_s, pdf, u"-"_s}).replace(QChar(0x00A0), u' ').split(u'\f');
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

qsizetype Count(const QString &text, const QString &pattern)
{
    qsizetype n = 0;
    for (auto it = QRegularExpression(pattern, QRegularExpression::MultilineOption).globalMatch(text); it.hasNext();
         it.next())
        ++n;
    return n;
}

QString Escaped(const QString &text)
{
    return QRegularExpression::escape(text);
}

// A table row as pdftotext lays it out: the five cells in order on one line.
QString RowPattern(const QString &code, const QString &name, const QString &quantity, const QString &price,
                   const QString &sum)
{
    return u"^\\s*"_s + Escaped(code) + u"\\s+"_s + Escaped(name) + u"\\s+"_s + Escaped(quantity) + u"\\s+"_s
           + Escaped(price) + u"\\s+"_s + Escaped(sum) + u"\\s*$"_s;
}

// Top of the first word equal to `word` on the first page, from pdftotext's word boxes.
double WordTop(const QString &pdf, const QString &word)
{
    const QString html = Run(u"pdftotext"_s, {u"-bbox"_s, u"-f"_s, u"1"_s, u"-l"_s, u"1"_s, pdf, u"-"_s});
    const auto match = QRegularExpression(u"<word [^>]*yMin=\"([0-9.]+)\"[^>]*>"_s + Escaped(word) + u"</word>"_s)
                           .match(html);
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

// Runs act on the window of type T as soon as it is shown (modal windows block the
// test); the watch ends with the returned timer.
template <class T>
std::unique_ptr<QTimer> WhenShown(std::function<void(T *)> act)
{
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(20);
    QObject::connect(timer.get(), &QTimer::timeout, [timer = timer.get(), act] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *window = qobject_cast<T *>(widget); window && window->isVisible()) {
                timer->stop();
                act(window);
                return;
            }
        }
    });
    timer->start();
    return timer;
}

} // namespace

class TestPrint : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        PrepareAppStorage(QCoreApplication::applicationFilePath()); // the details dialog remembers its fields
        PrepareBalloonHints();
        // Money grouping and the short date follow the user's locale; the program runs in Russian.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        for (const QString &tool : {u"pdfinfo"_s, u"pdftotext"_s, u"pdfimages"_s})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QFAIL(qPrintable(tool + u" not found: install poppler-utils"_s));
    }

    void cleanupTestCase()
    {
        SetInformationFormResponder({});
        SetOrderPdfChooser({});
        ReleaseBalloonHints();
        ReleaseAppStorage();
    }

    // Enough rows for three pages: every page has the column header and its footer,
    // the title only the first, the total only the last, and no row is lost or doubled.
    void longBasketSpreadsOverPages()
    {
        QList<BasketLine> lines;
        for (int i = 1; i <= 120; ++i)
            lines << Line(u"K%1"_s.arg(i, 3, 10, QChar(u'0')), u"Товар %1"_s.arg(i), "1234.5", 2);
        const TestDir dir;
        const QString pdf = dir.file(u"order.pdf"_s);
        RenderOrderPdf(Order(lines), pdf);

        QCOMPARE(PageCount(pdf), 3);
        const QStringList pages = PageTexts(pdf);
        QCOMPARE(pages.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const QString &page = pages[i];
            QCOMPARE(Count(page, u"^\\s*Код\\s+Наименование\\s+Кол-во\\s+Цена\\s+Сумма\\s*$"_s), 1);
            QCOMPARE(Count(page, u"^\\s*Заказ от 05\\.03\\.2024\\s+%1\\s*$"_s.arg(i + 1)), 1);
            QCOMPARE(Count(page, u"Ромашка"_s), i == 0 ? 1 : 0);
            QCOMPARE(Count(page, u"Итого:"_s), i == 2 ? 1 : 0);
            QVERIFY2(Count(page, u"^\\s*K\\d{3}\\s"_s) > 0, qPrintable(u"no rows on page %1"_s.arg(i + 1)));
        }
        const QString all = pages.join(u'\n');
        for (const BasketLine &line : lines)
            QVERIFY2(Count(all, RowPattern(line.code, line.name, u"2"_s, u"1 234.50"_s,
                                           u"2 469.00"_s)) == 1,
                     qPrintable(line.code));
        QCOMPARE(Count(pages[2], u"Итого:\\s+296 280\\.00\\s*$"_s), 1);
    }

    // Marked lines are left out of the rows and of the total; money is grouped by
    // thousands with '.' as the point, quantities are plain numbers.
    void markedLinesAreLeftOut_data()
    {
        QTest::addColumn<QList<BasketLine>>("lines");
        QTest::addColumn<QStringList>("rows");   // code, quantity, price, sum for each printed row
        QTest::addColumn<QStringList>("hidden"); // codes that must not appear
        QTest::addColumn<QString>("total");

        QTest::newRow("second of three marked")
            << QList<BasketLine>{Line(u"A-1"_s, u"Гвозди"_s, "10", 3), Line(u"A-2"_s, u"Шурупы"_s, "999.99", 1, true),
                                 Line(u"A-3"_s, u"Станок"_s, "1234567.891", 1)}
            << QStringList{u"A-1"_s, u"3"_s, u"10.00"_s, u"30.00"_s,
                           u"A-3"_s, u"1"_s, u"1 234 567.89"_s,
                           u"1 234 567.89"_s}
            << QStringList{u"A-2"_s} << u"1 234 597.89"_s;
        QTest::newRow("all marked: no rows, zero total")
            << QList<BasketLine>{Line(u"B-1"_s, u"Гвозди"_s, "10", 3, true), Line(u"B-2"_s, u"Шурупы"_s, "5", 1, true)}
            << QStringList{} << QStringList{u"B-1"_s, u"B-2"_s} << u"0.00"_s;
        QTest::newRow("half a kopeck rounds up")
            << QList<BasketLine>{Line(u"C-1"_s, u"Шайба"_s, "0.125", 3), Line(u"C-2"_s, u"Болт"_s, "0.005", 1)}
            << QStringList{u"C-1"_s, u"3"_s, u"0.13"_s, u"0.38"_s, u"C-2"_s, u"1"_s, u"0.01"_s, u"0.01"_s}
            << QStringList{} << u"0.38"_s;
    }

    void markedLinesAreLeftOut()
    {
        QFETCH(QList<BasketLine>, lines);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, hidden);
        QFETCH(QString, total);
        const TestDir dir;
        const QString pdf = dir.file(u"order.pdf"_s);
        RenderOrderPdf(Order(lines), pdf);

        QCOMPARE(PageCount(pdf), 1);
        const QString text = PageTexts(pdf).join(u'\n');
        for (qsizetype i = 0; i < rows.size(); i += 4) {
            const auto line = std::find_if(lines.cbegin(), lines.cend(), [&](const BasketLine &l) { return l.code == rows[i]; });
            QVERIFY2(Count(text, RowPattern(rows[i], line->name, rows[i + 1], rows[i + 2], rows[i + 3])) == 1,
                     qPrintable(rows[i]));
        }
        QCOMPARE(Count(text, u"^\\s*[A-C]-\\d\\s"_s), rows.size() / 4);
        for (const QString &code : hidden)
            QVERIFY2(!text.contains(code), qPrintable(code));
        QCOMPARE(Count(text, u"Итого:\\s+"_s + Escaped(total) + u"\\s*$"_s), 1);
    }

    // The logo is drawn when the company has a readable one; without one the form
    // prints all the same, title text included.
    void logo_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<int>("pictures");
        QTest::newRow("JPEG logo") << Logo() << 1;
        QTest::newRow("no logo") << QByteArray() << 0;
        QTest::newRow("not a picture") << QByteArray("no picture here") << 0;
    }

    void logo()
    {
        QFETCH(QByteArray, image);
        QFETCH(int, pictures);
        OrderPrintData data = Order({Line(u"D-1"_s, u"Гвозди"_s, "10", 3)});
        data.company.image = image;
        const TestDir dir;
        const QString pdf = dir.file(u"order.pdf"_s);
        RenderOrderPdf(data, pdf);

        // pdfimages -list: two heading lines, then one line per picture.
        const QStringList list = Run(u"pdfimages"_s, {u"-list"_s, pdf}).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(list.size() - 2, pictures);
        const QString text = PageTexts(pdf).join(u'\n');
        for (const QString &title : {u"Заказ от 05.03.2024"_s, u"ООО Ромашка"_s, u"+7 495 123-45-67"_s, u"Иванов Пётр"_s})
            QVERIFY2(Count(text, u"^\\s*"_s + Escaped(title) + u"\\s*$"_s) == 1, qPrintable(title));
    }

    // Every title field has its own line: an empty phone leaves the contact person
    // where it would be with a phone.
    void emptyPhoneKeepsTitleLines()
    {
        const TestDir dir;
        OrderPrintData data = Order({Line(u"E-1"_s, u"Гвозди"_s, "10", 3)});
        RenderOrderPdf(data, dir.file(u"with.pdf"_s));
        data.partnerPhone.clear();
        RenderOrderPdf(data, dir.file(u"without.pdf"_s));

        const double with = WordTop(dir.file(u"with.pdf"_s), u"Иванов"_s);
        const double without = WordTop(dir.file(u"without.pdf"_s), u"Иванов"_s);
        QVERIFY(with > 0);
        QCOMPARE(without, with);
        QVERIFY(WordTop(dir.file(u"with.pdf"_s), u"+7"_s) < with);
    }

    // A name wider than its cell wraps inside it; the row grows and the next row
    // starts below the name's last line.
    void longNameWrapsAndGrowsTheRow()
    {
        const QString name = u"Очень длинное наименование товара, которое заведомо не помещается в одну строку "
                             "колонки и потому переносится на следующую строку ячейки ХВОСТ"_s;
        const TestDir dir;
        const QString pdf = dir.file(u"order.pdf"_s);
        RenderOrderPdf(Order({Line(u"F-1"_s, name, "10", 3), Line(u"F-2"_s, u"Гвозди"_s, "5", 1)}), pdf);

        const double first = WordTop(pdf, u"Очень"_s);
        const double tail = WordTop(pdf, u"ХВОСТ"_s);
        const double next = WordTop(pdf, u"F-2"_s);
        QVERIFY(first > 0);
        QVERIFY2(tail > first, "the name did not wrap");
        QVERIFY2(next > tail, "the next row overlaps the wrapped name");
    }

    // The print command: an empty basket is refused with a balloon at the grid; a
    // cancelled details dialog prints nothing; an accepted one hands the details to
    // the company data and opens the preview, which saves the form as PDF.
    void printCommand_data()
    {
        QTest::addColumn<QList<BasketLine>>("lines");
        QTest::addColumn<int>("answer");    // what the details dialog returns; -1: not asked
        QTest::addColumn<bool>("printed");
        QTest::newRow("empty basket") << QList<BasketLine>{} << -1 << false;
        QTest::newRow("dialog cancelled") << QList<BasketLine>{Line(u"G-1"_s, u"Гвозди"_s, "10", 3)}
                                          << int(QDialog::Rejected) << false;
        QTest::newRow("details given") << QList<BasketLine>{Line(u"G-1"_s, u"Гвозди"_s, "10", 3)}
                                       << int(QDialog::Accepted) << true;
        QTest::newRow("every line marked still prints")
            << QList<BasketLine>{Line(u"G-1"_s, u"Гвозди"_s, "10", 3, true)} << int(QDialog::Accepted) << true;
    }

    void printCommand()
    {
        QFETCH(QList<BasketLine>, lines);
        QFETCH(int, answer);
        QFETCH(bool, printed);
        BalloonA()->hide();
        FbDatabase database;
        FbTransaction read(database, FbTransaction::Kind::Read), write(database, FbTransaction::Kind::Write);
        EnterpriseData company(read, write);
        QTableView grid;
        grid.show();
        const TestDir dir;
        const QString pdf = dir.file(u"saved.pdf"_s);

        int asked = 0;
        bool fileRowVisible = true;
        SetInformationFormResponder([&](TInformationForm &form) {
            ++asked;
            fileRowVisible = form.IsFileRowVisible();
            form.edtName->setText(u"ООО Ромашка"_s);
            form.edtTouch->setText(u"Иванов Пётр"_s);
            form.edtPhone->setText(u"+7 495 123-45-67"_s);
            if (answer == QDialog::Accepted)
                form.btnOk->click();
            else
                form.reject();
            return form.result();
        });
        int previewPages = -1;
        double zoom = 0;
        SetOrderPdfChooser([&](QWidget *, const QString &) { return pdf; });
        const auto previewWatch = WhenShown<QPrintPreviewDialog>([&](QPrintPreviewDialog *preview) {
            previewPages = preview->findChild<QPrintPreviewWidget *>()->pageCount();
            zoom = preview->findChild<QPrintPreviewWidget *>()->zoomFactor();
            for (QAction *action : preview->findChildren<QAction *>())
                if (action->text() == u"Сохранить в PDF..."_s)
                    action->trigger();
            preview->reject();
        });

        QCOMPARE(PrintBasketOrder({lines.begin(), lines.end()}, company, &grid), printed);
        QCOMPARE(asked, answer < 0 ? 0 : 1);
        QCOMPARE(BalloonA()->isVisible(), lines.isEmpty());
        if (lines.isEmpty()) {
            QCOMPARE(BalloonA()->title(), u"Невозможно распечатать заказ"_s);
            QCOMPARE(BalloonA()->text(), u"Корзина пуста. "_s);
        } else {
            QVERIFY(!fileRowVisible);
        }
        QCOMPARE(company.PartnerFullName(), printed ? u"ООО Ромашка"_s : QString());
        QCOMPARE(company.PartnerTouch(), printed ? u"Иванов Пётр"_s : QString());
        QCOMPARE(company.PartnerPhone(), printed ? u"+7 495 123-45-67"_s : QString());
        QCOMPARE(previewPages, printed ? 1 : -1);
        if (!printed)
            return;
        QCOMPARE(zoom, 1.0);
        QCOMPARE(PageCount(pdf), 1);
        const QString text = PageTexts(pdf).join(u'\n');
        QVERIFY(text.contains(u"ООО Ромашка"_s));
        QCOMPARE(text.contains(u"G-1"_s), !lines.first().isDelete);
        QCOMPARE(Count(text, u"Итого:\\s+"_s + (lines.first().isDelete ? u"0.00"_s : u"30.00"_s) + u"\\s*$"_s), 1);
    }
};

VITRELLA_QTEST_MAIN(TestPrint)
#include "tst_print.moc"
