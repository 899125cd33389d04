/*
 * A Qt test checks that a catalogue's product window shows the large picture stored in the product
 * row. For each data row, the test sets the enterprise's imageInet and inserts a product with a
 * 640 x 480 picture and its thumbnail. It commits, may write a 320 x 240 file under the product's
 * code in the app data folder, and then opens the window. The shown picture must be 640 x 480, the
 * local server must have had no requests, and no query dialog may have been raised.
 */
#include "CatalogueFixture.h"
#include "HttpServer.h"
#include "QtTestMain.h"
#include "TestSupport.h"

#include "browse/ProductWindow.h"
#include "core/Picture.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "widgets/MessageDialog.h"

using namespace Qt::StringLiterals;

// The product window of a catalogue that stores the large picture itself (the
// supplier's): it shows what is stored, with no web address at hand (offline) and
// no older file of the data folder standing in for a picture just replaced.
class TestStoredPicture : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestDir> dir;
    std::unique_ptr<TDM> dm;
    HttpServer server;
    QStringList questions;

    // A uniform grey JPEG (every channel 120, quality 90); only its size tells the stored picture
    // (640 x 480) from the older file (320 x 240).
    static QByteArray Picture(int width, int height)
    {
        return EncodeJpeg(Bitmap{width, height, 3, std::vector<uint8_t>(size_t(width) * height * 3, 120)}, 90);
    }

private slots:
    void initTestCase()
    {
        PrepareAppStorage(QCoreApplication::applicationFilePath());
        dir = std::make_unique<TestDir>();
        dm = ConnectNewCatalogue(*dir);
        // Records each question's text and rejects it, so no dialog waits for a user; the list is
        // shared by all rows and must stay empty.
        SetQueryDialogResponder([this](TDlgQueryForm &dialog) {
            questions << dialog.lblMessage->text();
            return int(QDialog::Rejected);
        });
    }

    void cleanupTestCase()
    {
        // Removed before disconnecting so later tests get no recording responder.
        SetQueryDialogResponder({});
        dm->Disconnect();
    }

    void storedPictureIsShown_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("imageInet");
        QTest::addColumn<bool>("olderFile");
        // Each row inserts into the same catalogue without deleting, hence a distinct code per
        // row.
        QTest::newRow("no web address") << u"S1"_s << QString() << false;
        QTest::newRow("server without it") << u"S2"_s << server.base() << false;
        QTest::newRow("older file in the data folder") << u"S3"_s << server.base() << true;
    }
    void storedPictureIsShown()
    {
        QFETCH(QString, code);
        QFETCH(QString, imageInet);
        QFETCH(bool, olderFile);
        EnterpriseRow company = dm->qryEnterprise.Row();
        company.imageInet = imageInet;
        dm->qryEnterprise.Post(company);
        ProductRow row;
        row.code = code;
        row.name = u"Кружка"_s;
        row.image = Picture(640, 480);
        row.smallImage = MakeThumbnail(row.image);
        dm->qryProduct.Insert(row);
        dm->CommitWrite();
        if (olderFile)
            WriteBytes(JoinPath(AppDataDir(), code + u".jpg"_s), Picture(320, 240));

        TImageForm *form = ShowProductDetail(code, row.name);
        QVERIFY(form);
        QCOMPARE(form->imgPicture->Picture().size(), QSize(640, 480));
        QVERIFY(server.requested().isEmpty());
        QVERIFY(questions.isEmpty());
        delete form;
    }
};

VITRELLA_QTEST_MAIN(TestStoredPicture)
#include "tst_storedpicture.moc"
