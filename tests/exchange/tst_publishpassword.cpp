#include "FtpServer.h"
#include "KeyringSession.h"
#include "QtTestMain.h"
#include "TestSupport.h"

#include "core/Keyring.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "exchange/PublishWindow.h"
#include "widgets/ErrorDetailsDialog.h"
#include "widgets/MessageDialog.h"

using namespace Qt::StringLiterals;

// The FTP password of the publish window lives in the desktop keyring when the user
// ticks "Запомнить пароль", and nowhere else: the keyring is gnome-keyring-daemon on a
// session bus of the test's own.
class TestPublishPassword : public QObject {
    Q_OBJECT

    std::unique_ptr<TestDir> dir;
    QString supplier;
    QStringList messages; // what the message windows said since init()
    const KeyringSession *keyring = nullptr;
    const QString user = u"vitrella"_s;

    // The FTP way to the test server, its password typed in.
    void chooseFtp(TUnloadProductsForm &form, const FtpServer &ftp, const QString &password)
    {
        form.rbFTP->setChecked(true);
        form.edtDirectory->setText(dir->file(u"package"_s));
        form.edtFTPSite->setText(ftp.site());
        form.edtFTPDir->setText(u"upload"_s);
        form.edtFTPUser->setText(user);
        form.edtFTPPassword->setText(password);
        form.chkFTPPassive->setChecked(true);
    }

    static std::optional<QString> kept(const FtpServer &ftp) { return Keyring::Read(FtpPasswordKey(ftp.site(), u"vitrella"_s)); }
    // The files of the test's home that hold the test server's password, "secret", but the
    // supplier's signing key, whose file names its key so.
    static QStringList filesWithThePassword()
    {
        QStringList found = FilesHolding(QDir::homePath(), "secret");
        found.removeAll(JoinPath(AppDataDir(), u"supplier.key"_s));
        return found;
    }

private slots:
    void initTestCase()
    {
        PrepareAppStorage(QCoreApplication::applicationFilePath());
        SetQueryDialogResponder([this](TDlgQueryForm &dialog) {
            messages << dialog.lblMessage->text();
            return int(QDialog::Accepted);
        });
        SetDbErrorDialogResponder([this](TDlgWarningDbForm &dialog) {
            messages << dialog.lblMessage->text();
            return int(QDialog::Rejected);
        });
        QString problem;
        keyring = KeyringSession::Shared(KeyringSession::WithKeyring, problem);
        QVERIFY2(keyring, qPrintable(problem));
    }

    void init()
    {
        keyring->use();
        dir = std::make_unique<TestDir>();
        supplier = dir->file(u"supplier.fdb"_s);
        CreateCatalogue(supplier);
        TDM dm;
        dm.DatabaseName = supplier;
        dm.Connect();
        dm.qryProductGroups.Post({1, u"Крепёж"_s, 0, 1});
        ProductRow bolt;
        bolt.code = u"B-1"_s;
        bolt.name = u"Болт"_s;
        bolt.productGroupCode = 1;
        bolt.price = 10;
        bolt.isStock = 1;
        dm.qryProduct.Insert(bolt);
        dm.CommitWrite();
        dm.Disconnect();
        messages.clear();
    }

    void cleanupTestCase()
    {
        SetQueryDialogResponder({});
        SetDbErrorDialogResponder({});
    }

    // Ticked, a publish that connected leaves the password in the keyring only; the next
    // opening takes it from there; unticked, the keyring forgets it.
    void tickedPasswordLivesInTheKeyringOnly()
    {
        FtpServer ftp;
        const QString problem = ftp.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        TDM dm;
        dm.DatabaseName = supplier;
        dm.Connect();
        {
            TUnloadProductsForm form(dm);
            QVERIFY(form.chkFTPRememberPassword->isEnabled());
            QVERIFY(!form.chkFTPRememberPassword->isChecked());
            chooseFtp(form, ftp, u"secret"_s);
            form.chkFTPRememberPassword->setChecked(true);
            form.btnUnloadClick();
            QCOMPARE(messages, QStringList{u"Выгрузка данных успешно завершена."_s});
            QCOMPARE(form.result(), int(QDialog::Accepted));
        }
        QCOMPARE(kept(ftp), u"secret"_s);
        QVERIFY2(filesWithThePassword().isEmpty(), qPrintable(filesWithThePassword().join(u' ')));
        QVERIFY(!AppIni().ValueExists(u"edtFTPPassword"_s));
        {
            TUnloadProductsForm again(dm);
            QVERIFY(again.chkFTPRememberPassword->isChecked());
            QCOMPARE(again.edtFTPPassword->text(), u"secret"_s);
            again.chkFTPRememberPassword->setChecked(false);
            again.reject();
        }
        QCOMPARE(kept(ftp), std::nullopt);
        TUnloadProductsForm unticked(dm);
        QVERIFY(!unticked.chkFTPRememberPassword->isChecked());
        QCOMPARE(unticked.edtFTPPassword->text(), QString());
        dm.Disconnect();
    }

    // A password the server refused is not worth keeping.
    void refusedPasswordIsNotKept()
    {
        FtpServer ftp;
        const QString problem = ftp.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        TDM dm;
        dm.DatabaseName = supplier;
        dm.Connect();
        TUnloadProductsForm form(dm);
        chooseFtp(form, ftp, u"wrong"_s);
        form.chkFTPRememberPassword->setChecked(true);
        form.btnUnloadClick();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().startsWith(u"Невозможно подключиться к серверу FTP"_s), qPrintable(messages.first()));
        QCOMPARE(kept(ftp), std::nullopt);
        dm.Disconnect();
    }

    // The password an earlier version wrote into the settings file is in the keyring by
    // the time the window shows, and the file no longer has it.
    void oldPasswordMovesToTheKeyringAtOpening()
    {
        FtpServer ftp;
        const QString problem = ftp.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        AppIni().WriteString(u"edtFTPSite"_s, ftp.site());
        AppIni().WriteString(u"edtFTPUser"_s, user);
        AppIni().WriteString(u"edtFTPPassword"_s, u"secret"_s);
        TDM dm;
        dm.DatabaseName = supplier;
        dm.Connect();
        TUnloadProductsForm form(dm);
        QVERIFY2(filesWithThePassword().isEmpty(), qPrintable(filesWithThePassword().join(u' ')));
        QCOMPARE(kept(ftp), u"secret"_s);
        QVERIFY(form.chkFTPRememberPassword->isChecked());
        QCOMPARE(form.edtFTPPassword->text(), u"secret"_s);
        dm.Disconnect();
    }

    // Without a keyring the tick cannot be set and says why, the password is typed at each
    // publish and kept nowhere, and what the keyring held stays as it was.
    void withoutAKeyringThePasswordIsTypedEachTime()
    {
        FtpServer ftp;
        const QString problem = ftp.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        Keyring::Write(FtpPasswordKey(ftp.site(), user), u"kept-earlier"_s);
        AppIni().WriteString(u"edtFTPSite"_s, ftp.site());
        AppIni().WriteString(u"edtFTPUser"_s, user);
        AppIni().WriteBool(u"chkFTPRememberPassword"_s, true);
        QString bareProblem;
        const KeyringSession *bare = KeyringSession::Shared(KeyringSession::WithoutKeyring, bareProblem);
        QVERIFY2(bare, qPrintable(bareProblem));
        bare->use();

        TDM dm;
        dm.DatabaseName = supplier;
        dm.Connect();
        {
            TUnloadProductsForm form(dm);
            QVERIFY(!form.chkFTPRememberPassword->isEnabled());
            QVERIFY(!form.chkFTPRememberPassword->isChecked());
            QCOMPARE(form.chkFTPRememberPassword->toolTip(),
                     u"Хранилище паролей недоступно, поэтому пароль нужно вводить при каждой выгрузке"_s);
            QCOMPARE(form.edtFTPPassword->text(), QString());
            chooseFtp(form, ftp, u"secret"_s);
            form.btnUnloadClick();
            QCOMPARE(messages, QStringList{u"Выгрузка данных успешно завершена."_s});
        }
        QVERIFY2(filesWithThePassword().isEmpty(), qPrintable(filesWithThePassword().join(u' ')));
        TUnloadProductsForm again(dm);
        QCOMPARE(again.edtFTPPassword->text(), QString());
        dm.Disconnect();

        keyring->use();
        QCOMPARE(kept(ftp), u"kept-earlier"_s);
        // The choice waits for a session with a keyring.
        QVERIFY(AppIni().ReadBoolDef(u"chkFTPRememberPassword"_s, false));
    }
};

VITRELLA_QTEST_MAIN(TestPublishPassword)
#include "tst_publishpassword.moc"
