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
    TestDir dir;
    TDM dm;
    QStringList codes;
    QStringList messages;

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
        Bitmap bitmap{400, 300, 3, std::vector<uint8_t>(400 * 300 * 3, 77)};
        const QByteArray picture = EncodeJpeg(bitmap, 95);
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
        QCOMPARE(form.edtCompressionQuality->value(), 80);
        QCOMPARE(form.pbMain->maximum(), 40);
        form.edtCompressionQuality->setValue(30);
        form.btnCompress->click();
        QCOMPARE(form.pbMain->value(), 40);
        QCOMPARE(form.btnCompress->text(), u"Сжать"_s);
        QCOMPARE(messages, QStringList{u"Сжатие завершено."_s});
    }

    void stoppingWhileRunningStopsAfterTheProductAtHand()
    {
        messages.clear();
        TCompressForm form(dm, codes);
        form.show();
        // "Остановить" pressed when the third product is done: the run ends there.
        int pressedAt = -1;
        connect(form.pbMain, &QProgressBar::valueChanged, &form, [&](int value) {
            if (value == 3 && pressedAt < 0) {
                pressedAt = value;
                QCOMPARE(form.btnCompress->text(), u"Остановить"_s);
                form.btnCompress->click();
            }
        });
        form.btnCompress->click();
        QCOMPARE(form.pbMain->value(), 3);
        QCOMPARE(messages, QStringList{u"Сжатие завершено."_s});
    }
};

VITRELLA_QTEST_MAIN(TestRecompress)
#include "tst_recompress.moc"
