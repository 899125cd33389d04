/*
 * Qt tests of the recompression window on one catalogue that both tests share: initTestCase makes
 * forty products carrying the same patterned JPEG and its thumbnail, and it accepts every query,
 * keeping the text in messages. The first test runs over all forty at quality 30 and compares the
 * report and every stored picture. The second test stops a run from the progress bar's
 * valueChanged signal.
 */
#include "QtTestMain.h"
#include "TestSupport.h"

#include "admin/RecompressWindow.h"
#include "core/Picture.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "widgets/MessageDialog.h"

#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

using namespace Qt::StringLiterals;

class TestRecompress : public QObject {
    Q_OBJECT

private:
    // These live for the whole test case, since the catalogue is made once and both tests run over
    // it.
    TestDir dir;
    TDM dm;
    QStringList codes;
    QStringList messages;
    // Encoded at quality 95; the first test recodes every product, so the second test starts from
    // pictures already at 30.
    QByteArray picture;   // what every product has before a run

private slots:
    void initTestCase()
    {
        PrepareAppStorage(QCoreApplication::applicationFilePath());
        SetQueryDialogResponder([this](TDlgQueryForm &dialog) {
            messages << dialog.lblMessage->text();
            return int(QDialog::Accepted);
        });
        CreateCatalogue(dir.file(u"Vitrella.fdb"_s));
        dm.DatabaseName = dir.file(u"Vitrella.fdb"_s);
        dm.Connect();
        dm.qryProductGroups.Post({1, u"Группа"_s, 0, 1});
        // A patterned picture, so that the quality shows in the bytes of every block.
        Bitmap bitmap{400, 300, 3, std::vector<uint8_t>(400 * 300 * 3)};
        for (size_t i = 0; i < bitmap.pixels.size(); ++i)
            bitmap.pixels[i] = uint8_t(i * 13 % 241);
        picture = EncodeJpeg(bitmap, 95);
        for (int i = 1; i <= 40; ++i) {
            ProductRow row;
            row.code = u"P%1"_s.arg(i);
            row.name = row.code;
            row.productGroupCode = 1;
            row.image = picture;
            row.smallImage = MakeThumbnail(picture);
            dm.qryProduct.Insert(row);
            codes << row.code;
        }
        dm.CommitWrite();
    }

    void cleanupTestCase() { dm.Disconnect(); }

    void aRunOverFortyProductsEndsAtFortyAndSaysSo()
    {
        TCompressForm form(dm, codes);
        form.show();
        // The quality starts at 80, and the bar's maximum is the number of codes passed in.
        QCOMPARE(form.edtCompressionQuality->value(), 80);
        QCOMPARE(form.pbMain->maximum(), 40);
        form.edtCompressionQuality->setValue(30);
        form.btnCompress->click();
        // Read straight after the click, so the whole run has ended by the time click returns.
        QCOMPARE(form.pbMain->value(), 40);
        QCOMPARE(form.btnCompress->text(), u"Пересжать"_s);
        // The report comes first; what follows it depends on whether the file grew.
        QVERIFY2(messages.value(0).startsWith(u"Пересжатие изображений завершено.\r\n\r\nПересжато изображений: 40 из 40 товаров.\r\n"_s),
                 qPrintable(messages.join(u'|')));
        // Every product's pictures are coded anew at the quality set, not at the default.
        const QByteArray atThirty = MakeLargePicture(picture, 30), thumbnailAtThirty = MakeThumbnail(picture, 30);
        QVERIFY(atThirty != MakeLargePicture(picture, 80));
        QVERIFY(atThirty.size() < picture.size());
        for (const QString &code : codes) {
            const std::optional<ProductRow> stored = dm.qryProduct.Read(code);
            QVERIFY2(stored && stored->image == atThirty, qPrintable(code));
            QVERIFY2(stored->smallImage == thumbnailAtThirty, qPrintable(code));
        }
    }

    void stoppingWhileRunningStopsAfterTheProductAtHand()
    {
        // Drops the first test's report, so value(0) is this run's report.
        messages.clear();
        TCompressForm form(dm, codes);
        form.show();
        // "Остановить" pressed when the third product is done: the run ends there.
        int pressedAt = -1;
        // valueChanged arrives while the first click's run is still going; the second click, on
        // the button that now reads Остановить, stops the run once the third product is done, and
        // pressedAt limits it to one press.
        connect(form.pbMain, &QProgressBar::valueChanged, &form, [&](int value) {
            if (value == 3 && pressedAt < 0) {
                pressedAt = value;
                QCOMPARE(form.btnCompress->text(), u"Остановить"_s);
                form.btnCompress->click();
            }
        });
        form.btnCompress->click();
        // The bar stays at 3, and the report counts 3 of 3.
        QCOMPARE(form.pbMain->value(), 3);
        QVERIFY2(messages.value(0).startsWith(u"Пересжатие изображений завершено.\r\n\r\nПересжато изображений: 3 из 3 товаров.\r\n"_s),
                 qPrintable(messages.join(u'|')));
    }
};

VITRELLA_QTEST_MAIN(TestRecompress)
#include "tst_recompress.moc"
