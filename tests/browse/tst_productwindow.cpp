/*
 * Drives the product detail window through ShowProductDetail, using a real catalogue database and
 * a local HTTP server that holds the large pictures. initTestCase connects the database once and
 * installs a responder that records each question dialog's text and replies from m_answers. Before
 * each test, init resets that state and points the enterprise picture address at the server. After
 * each test, cleanup deletes the visible windows and the cached pictures, so every test starts
 * with no open window and an empty cache. The tests cover the description text, the
 * cache-then-download path, damaged cache files, one window per product, focus, closing,
 * remembered placement and what the picture box draws.
 */
#include "HttpServer.h"
#include "QtTestMain.h"
#include "TestSupport.h"

#include "browse/ProductWindow.h"
#include "core/AppError.h"
#include "core/Picture.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "widgets/MessageDialog.h"

#include <QLabel>
#include <QMap>
#include <QPlainTextEdit>
#include <QPointer>


#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

using PictureServer = HttpServer;

// A picture with a gradient and a bright block, so it is easy to tell on screen.
QByteArray Picture(int width, int height)
{
    // Uses three bytes per pixel. Red rises across the width and green down the height, while the
    // middle third in both directions is a solid block of 230, 60, 40. pictureOrNoPhotoIsDrawn
    // looks for that block at the centre.
    Bitmap bitmap{width, height, 3, std::vector<uint8_t>(size_t(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t *p = bitmap.row(y) + x * 3;
            const bool block = x > width / 3 && x < width * 2 / 3 && y > height / 3 && y < height * 2 / 3;
            p[0] = block ? 230 : uint8_t(40 + 150 * x / width);
            p[1] = block ? 60 : uint8_t(90 + 120 * y / height);
            p[2] = block ? 40 : 170;
        }
    return EncodeJpeg(bitmap, 90);
}

// Returns the message DecodeJpeg throws for these bytes, or an empty string if they decode. The
// tests use it to rebuild the exact question the window asks.
QString DecoderMessage(const QByteArray &data)
{
    try {
        DecodeJpeg(data);
    } catch (const AppError &e) {
        return e.message();
    }
    return QString();
}

} // namespace

class TestProductWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void descriptionLines_data();
    void descriptionLines();
    void fullDescriptionAndCaption();

    void cachedPictureShownWithoutDownload();
    void missingPictureDownloadedThenCached();
    void missingPictureFolderIsMadeAgain();
    void productWithoutThumbnailHasNoPicture();
    void failedDownloadLeavesEmptyFileThatIsQuestionedNextTime_data();
    void failedDownloadLeavesEmptyFileThatIsQuestionedNextTime();
    void damagedCachedPicture_data();
    void damagedCachedPicture();

    void sameProductTwiceIsOneWindow();
    void twoProductsAreTwoWindows();
    void memoHasTheFocus();
    void closes_data();
    void closes();
    void placementKeptUnderClassName();

    void pictureOrNoPhotoIsDrawn();

private:
    void addProduct(const QString &code, const QString &name, bool thumbnail = true);
    void setImageInet(const QString &address);
    // The path where the window caches a product's large picture. Tests write it to seed the cache
    // or read it to check what was saved.
    static QString pictureFile(const QString &code) { return JoinPath(AppDataDir(), LargePictureFileName(code)); }
    static QList<TImageForm *> openForms();

    std::unique_ptr<TestDir> m_dir;
    std::unique_ptr<TDM> m_dm;
    PictureServer m_server;
    // Two sizes let a shown picture tell its source: 320 by 240 came from the cache, 200 by 100
    // from the server.
    const QByteArray m_cachedJpeg = Picture(320, 240);
    const QByteArray m_serverJpeg = Picture(200, 100);
    // Holds the text of each question dialog in the order shown, while m_answers holds the replies
    // still to give.
    QStringList m_questions;
    QList<int> m_answers;
};

void TestProductWindow::initTestCase()
{
    PrepareAppStorage(QCoreApplication::applicationFilePath());
    m_dir = std::make_unique<TestDir>();
    const QString path = m_dir->file(u"Vitrella.fdb"_s);
    CreateCatalogue(path);
    m_dm = std::make_unique<TDM>();
    m_dm->DatabaseName = path;
    m_dm->Connect();
    // The window code reaches the database through the global DM, so the connected module must be
    // that one.
    QCOMPARE(DM, m_dm.get());
    // Answers each question dialog here without showing it. When the queued answers run out, the
    // reply is Rejected.
    SetQueryDialogResponder([this](TDlgQueryForm &dialog) {
        m_questions.append(dialog.lblMessage->text());
        return m_answers.isEmpty() ? int(QDialog::Rejected) : m_answers.takeFirst();
    });
}

void TestProductWindow::init()
{
    // Reset per test, so question and request counts cover only that test and any earlier change
    // of the picture address is undone.
    m_questions.clear();
    m_answers.clear();
    m_server.clear();
    setImageInet(m_server.base());
}

void TestProductWindow::cleanup()
{
    qDeleteAll(openForms());
    const QStringList pictures = QDir(AppDataDir()).entryList({u"*.jpg"_s}, QDir::Files);
    for (const QString &name : pictures)
        QFile::remove(AppDataDir() + name);
}

void TestProductWindow::cleanupTestCase()
{
    SetQueryDialogResponder({});
    m_dm->Disconnect();
}

// Products stay in the database for the whole run, so each test adds codes of its own.
void TestProductWindow::addProduct(const QString &code, const QString &name, bool thumbnail)
{
    ProductRow row;
    row.code = code;
    row.name = name;
    row.price = 99.9;
    row.quantityPack = 1;
    // The tests show that a product without a thumbnail gets no large picture at all, cached or
    // downloaded.
    if (thumbnail)
        row.smallImage = MakeThumbnail(m_cachedJpeg);
    DM->qryProduct.Insert(row);
    DM->CommitWrite();
}

void TestProductWindow::setImageInet(const QString &address)
{
    // The picture address is a field of the enterprise row, so it is read, changed, posted and
    // committed.
    EnterpriseRow row = DM->qryEnterprise.Row();
    row.imageInet = address;
    DM->qryEnterprise.Post(row);
    DM->CommitWrite();
}

QList<TImageForm *> TestProductWindow::openForms()
{
    QList<TImageForm *> forms;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows)
        if (auto *form = qobject_cast<TImageForm *>(window); form && form->isVisible())
            forms.append(form);
    return forms;
}

// ---------------------------------------------------------------------------

void TestProductWindow::descriptionLines_data()
{
    QTest::addColumn<double>("quantityPack");
    QTest::addColumn<double>("rest");
    QTest::addColumn<double>("price");
    QTest::addColumn<QString>("packLine");
    QTest::addColumn<QString>("restLine");
    QTest::addColumn<QString>("priceLine");

    // The numbers as the cards and the list show them: grouped, a pack of 0 counted as 1.
    QTest::newRow("whole") << 6.0 << 120.0 << 1234.5 << u"Кол-во в упаковке: 6"_s << u"На складе: 120"_s
                           << u"Цена: 1 234.50"_s;
    QTest::newRow("fractions") << 0.25 << 2.5 << 0.1 << u"Кол-во в упаковке: 0.25"_s << u"На складе: 2.5"_s
                               << u"Цена: 0.10"_s;
    // Small and large values print in full with thousands grouped, never in exponent form.
    QTest::newRow("no exponent") << 0.0001 << 123456789012345.0 << 1e9 << u"Кол-во в упаковке: 0.0001"_s
                                 << u"На складе: 123 456 789 012 345"_s << u"Цена: 1 000 000 000.00"_s;
    // A pack below 0.0001 shows as 1, like a pack of 0, and a price of 0.005 rounds up to 0.01.
    QTest::newRow("below a unit, beyond money") << 0.00004 << 1e15 << 0.005 << u"Кол-во в упаковке: 1"_s
                                                << u"На складе: 1 000 000 000 000 000"_s << u"Цена: 0.01"_s;
    QTest::newRow("null numbers") << 0.0 << 0.0 << 0.0 << u"Кол-во в упаковке: 1"_s << u"На складе: 0"_s
                                  << u"Цена: 0.00"_s;
    QTest::newRow("negative") << 1.5 << -3.0 << -2.25 << u"Кол-во в упаковке: 1.5"_s << u"На складе: -3"_s
                              << u"Цена: -2.25"_s;
}

void TestProductWindow::descriptionLines()
{
    QFETCH(double, quantityPack);
    QFETCH(double, rest);
    QFETCH(double, price);
    ProductRow row;
    row.quantityPack = quantityPack;
    row.rest = rest;
    row.price = price;
    const QStringList lines = ProductFullDescription(row).split(u"\r\n"_s);
    QTEST(lines.value(4), "packLine");
    QTEST(lines.value(5), "restLine");
    QTEST(lines.value(6), "priceLine");
}

void TestProductWindow::fullDescriptionAndCaption()
{
    ProductRow row;
    row.code = u"К-100"_s;
    row.name = u"Чайник «Заря», 2 л"_s;
    row.barcode = u"4600000000017"_s;
    row.quantityPack = 6;
    row.rest = 14;
    row.price = 1234.5;
    row.description = u"Нержавеющая сталь.\r\nГарантия 1 год."_s;
    row.smallImage = MakeThumbnail(m_cachedJpeg);
    DM->qryProduct.Insert(row);
    DM->CommitWrite();
    const QStringList expected{
        u"Код: К-100"_s,
        u"Наименование: Чайник «Заря», 2 л"_s,
        u"Штрихкод: 4600000000017"_s,
        u"Торговая марка: "_s, // no maker: the label alone
        u"Кол-во в упаковке: 6"_s,
        u"На складе: 14"_s,
        u"Цена: 1 234.50"_s,
        u"Нержавеющая сталь."_s,
        u"Гарантия 1 год."_s,
    };
    // Lines are joined with CRLF, and the description's own CRLF breaks carry through as separate
    // lines.
    QCOMPARE(ProductFullDescription(row), expected.join(u"\r\n"_s));

    WriteBytes(pictureFile(row.code), m_cachedJpeg);
    TImageForm *form = ShowProductDetail(row.code, row.name);
    QVERIFY(form);
    QCOMPARE(form->windowTitle(), u"К-100 - Чайник «Заря», 2 л"_s);
    // In the memo the text shows as lines.
    QCOMPARE(form->mmoInfo->toPlainText().split(u'\n'), expected);
}

void TestProductWindow::cachedPictureShownWithoutDownload()
{
    addProduct(u"C1"_s, u"Кружка"_s);
    WriteBytes(pictureFile(u"C1"_s), m_cachedJpeg);
    // The server also has the picture, so any download would show up in requested().
    m_server.serve("/img/C1.jpg", m_serverJpeg);

    TImageForm *form = ShowProductDetail(u"C1"_s, u"Кружка"_s);
    QVERIFY(form);
    QVERIFY(form->isVisible());
    QCOMPARE(form->imgPicture->Picture().size(), QSize(320, 240));
    QVERIFY(m_server.requested().isEmpty());
    QVERIFY(m_questions.isEmpty());
}

void TestProductWindow::missingPictureDownloadedThenCached()
{
    // The characters a file name may not hold are left out of the file and the address.
    addProduct(u"D/2"_s, u"Ложка"_s);
    // The slash in D/2 is dropped from both the file name and the address, giving D2.jpg.
    m_server.serve("/img/D2.jpg", m_serverJpeg);

    TImageForm *form = ShowProductDetail(u"D/2"_s, u"Ложка"_s);
    QVERIFY(form);
    QCOMPARE(form->imgPicture->Picture().size(), QSize(200, 100));
    QCOMPARE(m_server.requested(), QList<QByteArray>{"/img/D2.jpg"});
    // The downloaded bytes are saved unchanged as the cache file.
    QCOMPARE(ReadBytes(pictureFile(u"D/2"_s)), m_serverJpeg);

    delete form;
    // On the second opening the picture comes from the cache, so the server has still seen only
    // one request.
    form = ShowProductDetail(u"D/2"_s, u"Ложка"_s);
    QVERIFY(form->imgPicture->HasPicture());
    QCOMPARE(m_server.requested().size(), 1);
    QVERIFY(m_questions.isEmpty());
}

void TestProductWindow::missingPictureFolderIsMadeAgain()
{
    addProduct(u"MF1"_s, u"Вилка"_s);
    m_server.serve("/img/MF1.jpg", m_serverJpeg);
    // Removes the whole application data folder, so the download must create it again before
    // saving.
    QVERIFY(QDir(AppDataDir()).removeRecursively());
    TImageForm *form = ShowProductDetail(u"MF1"_s, u"Вилка"_s);
    QVERIFY(form);
    QVERIFY(form->imgPicture->HasPicture());
    QCOMPARE(ReadBytes(pictureFile(u"MF1"_s)), m_serverJpeg);
    delete form;
}

void TestProductWindow::productWithoutThumbnailHasNoPicture()
{
    addProduct(u"N1"_s, u"Без фото"_s, false);
    // Both the cache file and the server have a picture, yet without a thumbnail neither is used.
    WriteBytes(pictureFile(u"N1"_s), m_cachedJpeg);
    m_server.serve("/img/N1.jpg", m_serverJpeg);

    TImageForm *form = ShowProductDetail(u"N1"_s, u"Без фото"_s);
    QVERIFY(form);
    QVERIFY(!form->imgPicture->HasPicture());
    QVERIFY(m_server.requested().isEmpty());
    QVERIFY(m_questions.isEmpty());
}

void TestProductWindow::failedDownloadLeavesEmptyFileThatIsQuestionedNextTime_data()
{
    QTest::addColumn<bool>("emptyAddress");
    QTest::newRow("no picture address") << true;
    QTest::newRow("not found") << false;
}

// A failed download shows nothing and says nothing; the empty file it leaves makes
// the next opening ask whether to try again.
void TestProductWindow::failedDownloadLeavesEmptyFileThatIsQuestionedNextTime()
{
    QFETCH(bool, emptyAddress);
    const QString code = emptyAddress ? u"E1"_s : u"E2"_s;
    addProduct(code, u"Тарелка"_s);
    if (emptyAddress)
        setImageInet(QString());

    TImageForm *form = ShowProductDetail(code, u"Тарелка"_s);
    QVERIFY(form);
    QVERIFY(!form->imgPicture->HasPicture());
    QVERIFY(m_questions.isEmpty());
    QVERIFY(QFile::exists(pictureFile(code)));
    // Either way an empty file is left in the cache and no question is shown.
    QCOMPARE(QFileInfo(pictureFile(code)).size(), 0);
    QCOMPARE(m_server.requested().size(), emptyAddress ? 0 : 1);

    delete form;
    // The next opening finds the empty file, fails to decode it and asks once whether to retry.
    // The Rejected answer leaves the window without a picture.
    m_answers = {QDialog::Rejected};
    form = ShowProductDetail(code, u"Тарелка"_s);
    QVERIFY(!form->imgPicture->HasPicture());
    QCOMPARE(m_questions.size(), 1);
    const QString question = m_questions.first();
    // The question quotes the decoder's own message for the bytes in the file.
    QVERIFY2(question.startsWith(u"Файл с изображением поврежден: "_s + DecoderMessage(QByteArray())),
             qPrintable(question));
    QVERIFY2(question.endsWith(u"Попробовать загрузить изображение еще раз ?"_s), qPrintable(question));
}

void TestProductWindow::damagedCachedPicture_data()
{
    QTest::addColumn<QByteArray>("served");       // empty: not on the server
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QByteArray>("fileAfter");

    // Bytes that fail to decode. Each row starts with them in the cache file.
    const QByteArray damaged = "\xFF\xD8\xFF\xE0 this is not a picture";
    const int yes = QDialog::Accepted, no = QDialog::Rejected;
    QTest::newRow("yes: fetched again") << m_serverJpeg << QList<int>{yes} << true << m_serverJpeg;
    QTest::newRow("no: left alone") << m_serverJpeg << QList<int>{no} << false << damaged;
    // The server returns the same damaged bytes, so after the yes the new file fails again. A
    // second question is then asked and answered no.
    QTest::newRow("yes: still damaged, asked again") << damaged << QList<int>{yes, no} << false << damaged;
    // Nothing is served, so the retry fails and the file reads back empty.
    QTest::newRow("yes: not found") << QByteArray() << QList<int>{yes} << false << QByteArray();
}

void TestProductWindow::damagedCachedPicture()
{
    QFETCH(QByteArray, served);
    QFETCH(QList<int>, answers);
    QFETCH(bool, shown);
    QFETCH(QByteArray, fileAfter);
    const QByteArray damaged = "\xFF\xD8\xFF\xE0 this is not a picture";
    // Products persist across data rows, so a counter gives each row its own code: B1, B2 and so
    // on.
    static int rowNumber = 0;
    const QString code = u"B"_s + QString::number(++rowNumber);
    addProduct(code, u"Ваза"_s);
    WriteBytes(pictureFile(code), damaged);
    // With nothing served the server has no such path, which the window sees as not found.
    if (!served.isEmpty())
        m_server.serve("/img/" + code.toLatin1() + ".jpg", served);
    m_answers = answers;

    TImageForm *form = ShowProductDetail(code, u"Ваза"_s);
    QVERIFY(form);
    QCOMPARE(form->imgPicture->HasPicture(), shown);
    // Each answer is taken by exactly one question, so the counts must match.
    QCOMPARE(m_questions.size(), answers.size());
    for (const QString &question : std::as_const(m_questions))
        QVERIFY2(question.startsWith(u"Файл с изображением поврежден: "_s + DecoderMessage(damaged)),
                 qPrintable(question));
    QCOMPARE(ReadBytes(pictureFile(code)), fileAfter);
}

void TestProductWindow::sameProductTwiceIsOneWindow()
{
    addProduct(u"S1"_s, u"Сахарница"_s);
    addProduct(u"S2"_s, u"Солонка"_s);
    TImageForm *first = ShowProductDetail(u"S1"_s, u"Сахарница"_s);
    TImageForm *other = ShowProductDetail(u"S2"_s, u"Солонка"_s);
    QVERIFY(first && other);
    // Makes the other window active first, to show that asking for S1 again brings its window
    // forward.
    other->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(other));

    // Asking for the same product returns the existing window rather than a second one.
    QCOMPARE(ShowProductDetail(u"S1"_s, u"Сахарница"_s), first);
    QCOMPARE(openForms().size(), 2);
    QTRY_COMPARE(QApplication::activeWindow(), first);

    first->showMinimized();
    QTRY_VERIFY(first->isMinimized());
    // A minimized window is restored when asked for again.
    QCOMPARE(ShowProductDetail(u"S1"_s, u"Сахарница"_s), first);
    QVERIFY(!first->isMinimized());
    QCOMPARE(openForms().size(), 2);

    // Closed, the window no longer counts even before it is deleted.
    first->close();
    // close() hides the window at once, and ShowProductDetail then makes a new window instead of
    // reusing the hidden one.
    TImageForm *again = ShowProductDetail(u"S1"_s, u"Сахарница"_s);
    QVERIFY(again && again != first);
    QVERIFY(again->isVisible());
}

void TestProductWindow::twoProductsAreTwoWindows()
{
    addProduct(u"T1"_s, u"Вилка"_s);
    addProduct(u"T2"_s, u"Нож"_s);
    TImageForm *fork = ShowProductDetail(u"T1"_s, u"Вилка"_s);
    TImageForm *knife = ShowProductDetail(u"T2"_s, u"Нож"_s);
    QVERIFY(fork && knife && fork != knife);
    QCOMPARE(openForms().size(), 2);
    QCOMPARE(fork->windowTitle(), u"T1 - Вилка"_s);
    QCOMPARE(knife->windowTitle(), u"T2 - Нож"_s);
    // Each window is top level with no parent and deletes itself when closed.
    QVERIFY(fork->isWindow() && !fork->parentWidget());
    QVERIFY(fork->testAttribute(Qt::WA_DeleteOnClose));
}

void TestProductWindow::memoHasTheFocus()
{
    addProduct(u"F1"_s, u"Поднос"_s);
    TImageForm *form = ShowProductDetail(u"F1"_s, u"Поднос"_s);
    QVERIFY(QTest::qWaitForWindowActive(form));
    // Focus goes to the read-only memo. QTRY waits because focus arrives through events.
    QTRY_COMPARE(QApplication::focusWidget(), form->mmoInfo);
    QVERIFY(form->mmoInfo->isReadOnly());
}

void TestProductWindow::closes_data()
{
    QTest::addColumn<bool>("byEsc");
    QTest::newRow("Esc") << true;
    QTest::newRow("click on the picture") << false;
}

void TestProductWindow::closes()
{
    QFETCH(bool, byEsc);
    const QString code = byEsc ? u"X1"_s : u"X2"_s;
    addProduct(code, u"Салатник"_s);
    // The QPointer turns null once the form is deleted, which WA_DeleteOnClose does after the
    // close.
    QPointer<TImageForm> form = ShowProductDetail(code, u"Салатник"_s);
    QVERIFY(QTest::qWaitForWindowActive(form));
    if (byEsc)
        QTest::keyClick(form->mmoInfo, Qt::Key_Escape);
    else
        QTest::mouseClick(form->imgPicture, Qt::LeftButton);
    // Deletion happens later, so the check retries until it has.
    QTRY_VERIFY(form.isNull());
}

void TestProductWindow::placementKeptUnderClassName()
{
    addProduct(u"P1"_s, u"Блюдо"_s);
    TImageForm *form = ShowProductDetail(u"P1"_s, u"Блюдо"_s);
    // The position is awaited because the window system may apply the move later.
    form->move(123, 45);
    form->resize(700, 560);
    QTRY_COMPARE(form->pos(), QPoint(123, 45));
    form->close();
    // Closing saves the placement under keys made from the class name. State reads 0 for this
    // unmaximized window.
    QCOMPARE(AppIni().ReadIntegerDef(u"TImageFormLeft"_s, -1), 123);
    QCOMPARE(AppIni().ReadIntegerDef(u"TImageFormTop"_s, -1), 45);
    QCOMPARE(AppIni().ReadIntegerDef(u"TImageFormWidth"_s, -1), 700);
    QCOMPARE(AppIni().ReadIntegerDef(u"TImageFormState"_s, -1), 0);

    // The next window comes back where the last one was.
    form = ShowProductDetail(u"P1"_s, u"Блюдо"_s);
    QTRY_COMPARE(form->pos(), QPoint(123, 45));
    QCOMPARE(form->size(), QSize(700, 560));
}

// Pictures of the window for a look by eye; they also check that the picture box
// shows the picture, and otherwise grey text on white.
void TestProductWindow::pictureOrNoPhotoIsDrawn()
{
    // The window's own size, whatever earlier tests left behind.
    AppIni().WriteInteger(u"TImageFormWidth"_s, 593);
    AppIni().WriteInteger(u"TImageFormHeight"_s, 505);
    ProductRow row;
    row.code = u"00125"_s;
    row.name = u"Чайник электрический «Заря» 1,7 л"_s;
    row.barcode = u"4601234567890"_s;
    row.maker = u"Заря"_s;
    row.quantityPack = 6;
    row.rest = 42;
    row.price = 1234.5;
    row.description = u"Корпус из нержавеющей стали, скрытый нагревательный элемент.\r\n"
                      "Автоматическое отключение при закипании и при отсутствии воды."_s;
    row.smallImage = MakeThumbnail(m_cachedJpeg);
    DM->qryProduct.Insert(row);
    // The second product reuses every other field of the first row but has no thumbnail, so its
    // box shows the no-photo text.
    row.code = u"00126"_s;
    row.name = u"Чайник со свистком"_s;
    row.smallImage.clear();
    DM->qryProduct.Insert(row);
    DM->CommitWrite();
    // Only the first product gets a cache file, a large one of 800 by 600.
    WriteBytes(pictureFile(u"00125"_s), Picture(800, 600));

    const struct {
        QString code, name;
        bool picture;
    } shots[] = {
        {u"00125"_s, u"Чайник электрический «Заря» 1,7 л"_s, true},
        {u"00126"_s, u"Чайник со свистком"_s, false},
    };
    for (const auto &shot : shots) {
        TImageForm *form = ShowProductDetail(shot.code, shot.name);
        QVERIFY(form);
        QVERIFY(QTest::qWaitForWindowExposed(form));
        // The bottom panel keeps at least 90 pixels of height.
        QVERIFY(form->pnlBottom->height() >= 90);
        const QImage box = form->imgPicture->grab().toImage();
        const QColor centre = box.pixelColor(box.rect().center());
        // The picture's centre is its bright block; "НЕТ ФОТО" is grey on white.
        if (shot.picture)
            QVERIFY2(centre.red() > 180 && centre.green() < 120, qPrintable(centre.name()));
        else
            QVERIFY(box.pixelColor(2, 2) == QColor(Qt::white));
        // Deleted here so that the next shot opens a fresh window.
        delete form;
    }
}

VITRELLA_QTEST_MAIN(TestProductWindow)
#include "tst_productwindow.moc"
