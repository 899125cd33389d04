/*
 * Qt Test cases for the company card and the settings window. Each test opens a new catalogue
 * whose enterprise row holds a name, links, a logo and an order format. Opening URLs and choosing
 * picture files are replaced, so clicks are recorded and no browser or file dialog appears. Values
 * the settings window stores are read back through a separate connection, so only what was
 * committed counts.
 */
#include "CatalogueFixture.h"
#include "QtTestMain.h"
#include "TestSupport.h"

#include "admin/CompanyWindows.h"
#include "admin/ProductDialog.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "widgets/Help.h"
#include "widgets/LinkLabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

using namespace Qt::StringLiterals;

class TestCompany : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestDir> dir;
    std::unique_ptr<TDM> dm;
    QList<QUrl> opened;
    // The logo stored in init; a cancelled settings change must leave exactly these bytes in the
    // database.
    QByteArray logo = QByteArray("\xFF\xD8 logo bytes", 14);

    // dm is disconnected first and a second TDM reads the row from the file, so only committed
    // values are returned. dm is connected again before returning.
    EnterpriseRow storedRow()
    {
        TDM other;
        other.DatabaseName = dm->DatabaseName;
        dm->Disconnect();
        other.Connect();
        const EnterpriseRow row = other.qryEnterprise.Row();
        other.Disconnect();
        dm->Connect();
        return row;
    }

private slots:
    void initTestCase()
    {
        PrepareAppStorage(QCoreApplication::applicationFilePath());
        // Records every URL and reports success, so link clicks can be checked without opening
        // anything.
        SetUrlOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
    }

    void init()
    {
        opened.clear();
        dir = std::make_unique<TestDir>();
        dm = ConnectNewCatalogue(*dir);
        EnterpriseRow row = dm->qryEnterprise.Row();
        row.name = u"ООО «Норванта»"_s;
        row.email = u"shop@norvanta.example"_s;
        row.www = u"https://norvanta.example"_s;
        row.image = logo;
        row.formatOrder = 1;
        dm->qryEnterprise.Post(row);
        dm->CommitWrite();
    }

    void cleanup()
    {
        // Clears the chooser a test installed, since that one captures a local of the test.
        SetPictureFileChooser({});
        dm->Disconnect();
        dm.reset();
    }

    void theCardShowsTheCompanyAndItsLinksOpen()
    {
        TCompanyForm form(dm->qryEnterprise.Row());
        form.show();
        QCOMPARE(form.lblName->text(), u"ООО «Норванта»"_s);
        QTest::mouseClick(form.lblEmail, Qt::LeftButton);
        QTest::mouseClick(form.lblWWW, Qt::LeftButton);
        // The logo opens the website too, so the list holds that address twice.
        QTest::mouseClick(form.imgMain, Qt::LeftButton);
        QCOMPARE(opened, (QList<QUrl>{QUrl(u"mailto:shop@norvanta.example"_s), QUrl(u"https://norvanta.example"_s),
                                      QUrl(u"https://norvanta.example"_s)}));
    }

    void optionsAreStoredOnlyByOk()
    {
        {
            TSettingsForm form(*dm);
            // formatOrder 1 from init selects the Excel item; item 0 is the text file.
            QCOMPARE(form.lkpFormatOrder->currentText(), u"Файл Excel (*.xlsx)"_s);
            QCOMPARE(form.lkpFormatOrder->itemText(0), u"Текстовый файл (*.txt)"_s);
            // OK with nothing changed stores nothing.
            form.btnOk->click();   // nothing changed: nothing stored
            QVERIFY(!form.Stored());
        }
        const QString newLogo = dir->file(u"logo.jpg"_s);
        WriteBytes(newLogo, "new logo, not even a picture");
        SetPictureFileChooser([&newLogo](QWidget *) { return newLogo; });
        {
            TSettingsForm form(*dm);
            form.btnEdit->click();
            form.edtName->setText(u"Другое имя"_s);
            form.btnClose->click();   // "Отмена" drops the logo and the name
        }
        QCOMPARE(storedRow().image, logo);
        QCOMPARE(storedRow().name, u"ООО «Норванта»"_s);
        {
            TSettingsForm form(*dm);
            form.btnEdit->click();
            form.chkShowChildGroupProducts->setChecked(true);
            form.lkpFormatOrder->setCurrentIndex(0);
            form.edtInet->setText(u"https://norvanta.example/update/"_s);
            form.btnOk->click();
            QVERIFY(form.Stored());
        }
        const EnterpriseRow stored = storedRow();
        // The chosen file's bytes are stored unchanged, even though they are no picture.
        QCOMPARE(stored.image, QByteArray("new logo, not even a picture"));   // its bytes, as they are
        QCOMPARE(stored.showChildGroupProducts, 1);
        QCOMPARE(stored.formatOrder, 0);
        QCOMPARE(stored.inet, u"https://norvanta.example/update/"_s);
        // dm's own row shows the new value without reconnecting.
        QCOMPARE(dm->qryEnterprise.Row().showChildGroupProducts, 1);   // the data module reads it again
    }
};

VITRELLA_QTEST_MAIN(TestCompany)
#include "tst_company.moc"
