/*
 * Tests the picture download dialog against a local HTTP server. initTestCase serves four paths
 * for the whole run: a large JPEG, an HTML page, a PNG and a gated JPEG. It also installs
 * responders that turn every message and error-details dialog into entries in errors and details.
 * init builds a fresh catalogue holding product A-1 in group 1 and clears both lists, so each test
 * starts with nothing recorded. Every test goes through download, which fills the address, presses
 * "ОК" once and returns the dialog's result with the row for A-1.
 */
#include "CatalogueFixture.h"
#include "HttpServer.h"
#include "QtTestMain.h"
#include "TestSupport.h"

#include "admin/PictureDownloadDialog.h"
#include "core/Picture.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "widgets/BalloonHint.h"
#include "widgets/ErrorDetailsDialog.h"
#include "widgets/MessageDialog.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

using namespace Qt::StringLiterals;

// Pictures from the Internet over a real HTTP server on 127.0.0.1.
class TestPictureDownload : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestDir> dir;
    std::unique_ptr<TDM> dm;
    HttpServer server;
    QStringList errors;
    QStringList details;   // behind "Подробнее >>" of each error that has one
    // The JPEG served at a.jpg, kept so the stored image can be compared byte for byte.
    QByteArray picture;

    // Opens the dialog for A-1, types the address and presses "ОК" once; the
    // result of the dialog and what is stored for A-1 afterwards.
    std::pair<bool, ProductRow> download(const QString &address, bool post, const std::function<void(TLoadImageForm &)> &during = {})
    {
        // A local copy handed to the dialog. With post false it is the row returned, so the
        // picture shows up here while the catalogue stays empty.
        ProductRow product = *dm->qryProduct.Read(u"A-1"_s);
        // The responder captures address and during by reference, so it is removed right after
        // Execute, before they go out of scope.
        SetLoadImageFormResponder([&](TLoadImageForm &form) {
            form.show();
            form.edtURL->setText(address);
            // Runs after the address is typed and before the click, so a test can schedule
            // something, such as a cancel, while the download is under way.
            if (during)
                during(form);
            // A single press: a failed download keeps the dialog open, so the result read here
            // leaves Execute returning false.
            form.btnOK->click();
            return form.result();
        });
        TLoadImageForm form(*dm, product, post);
        const bool stored = form.Execute();
        SetLoadImageFormResponder({});
        // With post true the row is read again from the catalogue, to see what the dialog stored.
        return {stored, post ? *dm->qryProduct.Read(u"A-1"_s) : product};
    }

private slots:
    void initTestCase()
    {
        PrepareAppStorage(QCoreApplication::applicationFilePath());
        PrepareBalloonHints();
        SetQueryDialogResponder([this](TDlgQueryForm &dialog) {
            errors << dialog.lblMessage->text();
            return int(QDialog::Accepted);
        });
        // One entry in details for each error dialog, so a failure test can demand exactly one
        // non-empty details text.
        SetDbErrorDialogResponder([this](TDlgWarningDbForm &dialog) {
            errors << dialog.lblMessage->text();
            details << dialog.memDetails->toPlainText();
            return int(QDialog::Rejected);
        });
        // A uniform grey 1000×500 picture. Its 2:1 ratio is why the thumbnail is expected at
        // 150×75.
        Bitmap bitmap{1000, 500, 3, std::vector<uint8_t>(1000 * 500 * 3, 90)};
        picture = EncodeJpeg(bitmap, 95);
        server.serve("/img/a.jpg", picture);
        server.serve("/img/page.html", QByteArray("<html>not a picture</html>"));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage(8, 8, QImage::Format_RGB32).save(&buffer, "PNG");
        server.serve("/img/photo.png", png);
        // Gated: the body is held back until server.release(), so this download is still running
        // when Отмена is pressed.
        server.serve("/img/slow.jpg", HttpServer::Answer::Gated, picture);
    }

    void init()
    {
        errors.clear();
        details.clear();
        dir = std::make_unique<TestDir>();
        dm = ConnectNewCatalogue(*dir);
        dm->qryProductGroups.Post({1, u"Крепёж"_s, 0, 1});
        ProductRow row;
        row.code = u"A-1"_s;
        row.name = u"Болт"_s;
        row.barcode = u"4600000000001"_s;
        row.productGroupCode = 1;
        dm->qryProduct.Insert(row);
        dm->CommitWrite();
    }

    void cleanup()
    {
        dm->Disconnect();
        dm.reset();
        BalloonA()->hide();
    }

    void aPictureIsStoredAtOnceFromTheMainWindow()
    {
        const auto [stored, product] = download(server.base() + u"a.jpg"_s, true);
        QVERIFY(stored);
        QCOMPARE(product.image, picture);   // over one limit only: kept as it came
        // Width 150, height 500 × 150 / 1000 = 75.
        QCOMPARE(JpegSize(product.smallImage), QSize(150, 75));
        QCOMPARE(product.updateDate, QDate::currentDate());
        QVERIFY(!product.checksum.isEmpty());
        QVERIFY(errors.isEmpty());
    }

    void fromTheProductDialogNothingIsStoredYet()
    {
        const auto [stored, product] = download(server.base() + u"a.jpg"_s, false);
        QVERIFY(stored);
        QCOMPARE(product.image, picture);
        QVERIFY(dm->qryProduct.Read(u"A-1"_s)->image.isEmpty());
    }

    void failuresSayWhatHappenedAndKeepTheDialogOpen_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("message");
        // One sentence with the cause; curl's and the decoder's words go behind "Подробнее >>".
        QTest::newRow("not found") << server.base() + u"missing.jpg"_s
                                   << u"Изображение не загружено: на сервере нет файла по этому адресу (HTTP 404)!"_s;
        // Nothing listens on port 1 of the loopback address, so the connection is refused.
        QTest::newRow("no server") << u"http://127.0.0.1:1/a.jpg"_s
                                   << u"Изображение не загружено: сервер «127.0.0.1» не принимает соединения!"_s;
        QTest::newRow("not a picture") << server.base() + u"page.html"_s
                                       << u"Изображение не загружено: файл по адресу "_s + server.base()
                                              + u"page.html не является изображением JPEG (это веб-страница)!"_s;
        QTest::newRow("a PNG") << server.base() + u"photo.png"_s
                               << u"Изображение не загружено: файл по адресу "_s + server.base()
                                      + u"photo.png не является изображением JPEG (это изображение PNG)!"_s;
    }
    void failuresSayWhatHappenedAndKeepTheDialogOpen()
    {
        QFETCH(QString, address);
        QFETCH(QString, message);
        const auto [stored, product] = download(address, true);
        QVERIFY(!stored);
        QCOMPARE(errors, QStringList{message});
        QCOMPARE(details.size(), 1);
        QVERIFY(!details[0].isEmpty());
        QVERIFY(product.image.isEmpty());
    }

    void anEmptyAddressAsksForOne()
    {
        const auto [stored, product] = download(QString(), true);
        QVERIFY(!stored);
        QVERIFY(BalloonA()->isVisible());
        // An empty address is refused before any request, with a balloon on the field.
        QCOMPARE(BalloonA()->title(), u"Поле \"Адрес\" не заполнено"_s);
    }

    void cancelStopsASlowDownload()
    {
        QElapsedTimer timer;
        timer.start();
        const auto [stored, product] = download(server.base() + u"slow.jpg"_s, true, [](TLoadImageForm &form) {
            // At 500 ms the gated answer is still held, so the dialog must report itself
            // downloading.
            QTimer::singleShot(500, &form, [&form] {
                QVERIFY(form.IsDownloading());
                form.btnCancel->click();
            });
        });
        // Lets the held answer go only after the dialog has returned.
        server.release();
        QVERIFY(!stored);
        QVERIFY(product.image.isEmpty());
        QVERIFY(errors.isEmpty());
        // The gate is still closed when Execute returns, so only the cancel can have ended the
        // download within this bound.
        QVERIFY2(timer.elapsed() < 10000, "the download went on after Отмена");
    }
};

VITRELLA_QTEST_MAIN(TestPictureDownload)
#include "tst_picturedownload.moc"
