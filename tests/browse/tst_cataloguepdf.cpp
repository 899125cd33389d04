/*
 * Checks the PDF catalogue writer end to end. Each test builds data with Catalogue, writes it with
 * WriteCataloguePdf into a TestDir, and reads the file back through poppler's pdftotext and
 * pdfinfo tools (PdfText and PdfPages). The writer takes a picture callback per product and an
 * optional progress callback that can stop the run. The tests cover page counts, the text on each
 * page, a large run, a stopped run and a path that cannot be written.
 */
#include "QtTestMain.h"
#include "TestSupport.h"

#include "browse/CataloguePdf.h"
#include "core/AppError.h"
#include "core/Picture.h"

#include <QDir>
#include <QProcess>

using namespace Qt::StringLiterals;

namespace {

// The text of a PDF as poppler reads it, page by page (form feed between pages).
QString PdfText(const QString &path)
{
    // Waits up to a minute. A timeout or a nonzero exit gives an empty string, so the contains
    // checks that follow fail instead of hanging.
    QProcess pdftotext;
    pdftotext.start(u"pdftotext"_s, {u"-layout"_s, path, u"-"_s});
    if (!pdftotext.waitForFinished(60000) || pdftotext.exitCode() != 0)
        return QString();
    return QString::fromUtf8(pdftotext.readAllStandardOutput());
}

// Reads the page count from pdfinfo's Pages: line, where mid(6) skips the six characters of that
// label. Gives -1 when no such line is printed, which fails the comparison.
int PdfPages(const QString &path)
{
    QProcess pdfinfo;
    pdfinfo.start(u"pdfinfo"_s, {path});
    pdfinfo.waitForFinished(60000);
    for (const QString &line : QString::fromUtf8(pdfinfo.readAllStandardOutput()).split(u'\n'))
        if (line.startsWith(u"Pages:"_s))
            return line.mid(6).trimmed().toInt();
    return -1;
}

// Builds count products with zero-padded codes (1 gives P0001) and a price of 1000 + i + 0.5, so
// the thirtieth costs 1030.5 and prints as 1 030.50. Only the second product carries the note
// text.
CataloguePdfData Catalogue(int count)
{
    CataloguePdfData data;
    data.company.name = u"ООО «Норванта»"_s;
    data.company.phone = u"+7 495 000-00-00"_s;
    data.company.email = u"sales@norvanta.example"_s;
    data.selection = u"Болты и винты"_s;
    data.date = QDate(2026, 12, 13);
    for (int i = 1; i <= count; ++i)
        data.products.push_back({u"P%1"_s.arg(i, 4, 10, QChar(u'0')), u"Болт М%1"_s.arg(i), 10, double(i), 1000 + i + 0.5,
                                 i == 2 ? u"Новинка!"_s : QString()});
    return data;
}

} // namespace

class TestCataloguePdf : public QObject {
    Q_OBJECT

private slots:
    void pageCounts()
    {
        const struct {
            int products, pages;
        } cases[] = {{0, 1}, {9, 1}, {10, 2}, {21, 2}, {22, 3}, {5000, 417}};
        for (const auto &c : cases)
            QCOMPARE(CataloguePdfPageCount(c.products), c.pages);
    }

    // Three pages: the company on the first, every card's code, name and price, a card
    // without a picture, a name of three lines, the date and the page on every page.
    void aSelectionOfThreePagesReadsBack()
    {
        TestDir dir;
        const QString path = dir.file(u"catalogue.pdf"_s);
        CataloguePdfData data = Catalogue(30);
        data.products[4].name = u"Болт анкерный с гайкой и шайбой оцинкованный для бетона и кирпича, "
                                "упаковка по десять штук, длина восемьдесят миллиметров и ещё немного слов"_s;
        const Bitmap bitmap{40, 30, 3, std::vector<uint8_t>(40 * 30 * 3, 200)};
        const QByteArray picture = EncodeJpeg(bitmap, 80);
        // The picture callback returns nothing for index 7, so exactly one card shows the no-photo
        // text.
        QVERIFY(WriteCataloguePdf(path, data, [&](int i) { return i == 7 ? QByteArray() : picture; }, {}));
        QCOMPARE(PdfPages(path), 3);
        const QString text = PdfText(path);
        const QStringList pages = text.split(u'\f');
        QVERIFY(pages.size() >= 3);
        QVERIFY(pages[0].contains(u"ООО «Норванта»"_s));
        QVERIFY(pages[0].contains(u"sales@norvanta.example"_s));
        QVERIFY(pages[0].contains(u"Каталог товаров: Болты и винты"_s));
        for (int page = 0; page < 3; ++page) {
            QVERIFY2(pages[page].contains(u"Страница %1 из 3"_s.arg(page + 1)), qPrintable(pages[page]));
            QVERIFY(pages[page].contains(u"13.12.2026"_s));
        }
        for (const CataloguePdfProduct &p : data.products)
            QVERIFY2(text.contains(u"Код: "_s + p.code), qPrintable(p.code));
        QVERIFY(text.contains(u"1 030.50"_s));
        QVERIFY(text.contains(u"Новинка!"_s));
        QCOMPARE(text.count(u"НЕТ ФОТО"_s), 1);
        // The long name on its three lines, the rest cut with an ellipsis.
        QVERIFY(text.contains(u"Болт анкерный с гайкой"_s));
        QVERIFY(!text.contains(u"ещё немного слов"_s));
        QVERIFY(text.contains(u"…"_s));
    }

    void fiveThousandProducts()
    {
        TestDir dir;
        const QString path = dir.file(u"all.pdf"_s);
        int calls = 0;
        // Called once per product. Its condition always holds, so the writer never stops.
        QVERIFY(WriteCataloguePdf(path, Catalogue(5000), [](int) { return QByteArray(); }, [&](int done, int total) {
            ++calls;
            return done <= total;
        }));
        QCOMPARE(calls, 5000);
        QCOMPARE(PdfPages(path), 417);
        QVERIFY(PdfText(path).contains(u"Код: P5000"_s));
    }

    // Stopped midway: the file that was there stays as it was, and nothing else is left.
    void aStoppedCatalogueLeavesTheOldFile()
    {
        TestDir dir;
        const QString path = dir.file(u"catalogue.pdf"_s);
        WriteBytes(path, "the old catalogue");
        // Stops once 40 products are done, and the writer then returns false rather than throwing.
        QVERIFY(!WriteCataloguePdf(path, Catalogue(100), [](int) { return QByteArray(); },
                                   [](int done, int) { return done < 40; }));
        QCOMPARE(ReadBytes(path), QByteArray("the old catalogue"));
        // Only the original file remains, so no partial output is left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{u"catalogue.pdf"_s});
    }

    void anUnwritablePlaceIsSaidToBeSo()
    {
        TestDir dir;
        const QString path = dir.file(u"no-such-folder/catalogue.pdf"_s);
        // A missing folder is thrown as AppError, unlike a stop, which returns false.
        QVERIFY_THROWS_EXCEPTION(AppError, WriteCataloguePdf(path, Catalogue(3), [](int) { return QByteArray(); }, {}));
    }
};

VITRELLA_QTEST_MAIN(TestCataloguePdf)
#include "tst_cataloguepdf.moc"
