/*
 * Runs the server login dialog against a private Firebird server started for the test, then checks
 * the results through the process-wide server login, the settings, a keyring session and the main
 * window. initTestCase starts the server, builds a catalogue and adds an editor and a viewer user.
 * init clears the remembered login settings before every test so no test sees another's state.
 * Refusal cases compare the dialog's message with the one a direct connection gives. Role cases
 * log in through the dialog and then run the main form's startup on the same catalogue.
 */
#include "FirebirdServer.h"
#include "KeyringSession.h"
#include "QtTestMain.h"
#include "TestSupport.h"

#include "core/Keyring.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "db/ServerRoles.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/ServerLoginDialog.h"
#include "widgets/ErrorDetailsDialog.h"
#include "widgets/MessageDialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

using namespace Qt::StringLiterals;

// The login window of a catalogue on a real private Firebird server, and the program
// behind it: a refusal is said and the window stays, a login that works opens the
// catalogue with the user's role, "Запомнить пароль" keeps the password in a keyring of
// the test's own session.
class TestServerLogin : public QObject {
    Q_OBJECT

    std::unique_ptr<FirebirdServer> server;
    // Address of catalogue.fdb on the test server; each dialog and main form in these tests opens
    // it.
    QString address;
    // init calls use() on this session before every test, because withoutAKeyringTheTickIsDisabled
    // switches to a session without a keyring.
    const KeyringSession *keyring = nullptr;

    // Types the login into the window and presses "Войти".
    static void logIn(ServerLoginDialog &dialog, const QString &user, const QString &password)
    {
        dialog.userField()->setText(user);
        dialog.passwordField()->setText(password);
        // The button is found by its object name, so the dialog must keep "btnLogIn" or findChild
        // returns null.
        QTest::mouseClick(dialog.findChild<QPushButton *>(u"btnLogIn"_s), Qt::LeftButton);
    }

    // The sentence the program says when it opens the catalogue with this login itself.
    QString openingSentence(const QString &at, const QString &user, const QString &password)
    {
        // Sets the process-wide login that TDM connects with, leaving the third field empty. A
        // refused connection yields the exception's message. A connection that works yields an
        // empty string.
        SetServerLogin({user, password, QString()});
        TDM dm;
        dm.DatabaseName = at;
        try {
            dm.Connect();
        } catch (const CatalogueOpenError &e) {
            return e.message();
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        if (!FirebirdServer::installed())
            QSKIP("firebird3.0-server is not installed (/usr/sbin/firebird)");
        // Storage is prepared from the test binary's own path before any setting is written or
        // read.
        PrepareAppStorage(QCoreApplication::applicationFilePath());
        server = std::make_unique<FirebirdServer>();
        // A zero port means the server has no port to connect to, so none of the tests could run.
        QVERIFY(server->port() != 0);
        address = server->address(u"catalogue.fdb"_s);
        // The server's own login is used to create the catalogue and to add the test users.
        SetServerLogin(server->login());
        CreateCatalogue(address);
        SetUpServerCatalogue(address);
        // anna is an editor and boris a viewer; the tests below log in with exactly these
        // passwords.
        AddServerUser(address, u"anna"_s, u"Anna-pw1"_s, ServerRole::Editor);
        AddServerUser(address, u"boris"_s, u"Boris-pw1"_s, ServerRole::Viewer);
        QString problem;
        keyring = KeyringSession::Shared(KeyringSession::WithKeyring, problem);
        QVERIFY2(keyring, qPrintable(problem));
    }

    void init()
    {
        keyring->use();
        // Removing the saved user, the remember flag and the last catalogue keeps a login from one
        // test from being offered to the next.
        for (const char *setting : {ServerLoginSetting::User, ServerLoginSetting::RememberPassword, LastServerCatalogue})
            AppIni().Remove(QString::fromLatin1(setting));
    }

    void refusalsAreSaidAndTheWindowStays_data()
    {
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("wrong password") << address << u"anna"_s << u"not-hers"_s;
        QTest::newRow("unknown user") << address << u"nobody"_s << u"Anna-pw1"_s;
        QTest::newRow("no such catalogue") << server->address(u"missing.fdb"_s) << u"anna"_s << u"Anna-pw1"_s;
        // Static, so the port stays held after this data function returns, while the row that uses
        // it runs.
        static ClosedPort closed;
        QTest::newRow("server out of reach") << u"127.0.0.1/%1:/srv/catalogue.fdb"_s.arg(closed.port()) << u"anna"_s
                                             << u"Anna-pw1"_s;
    }

    void refusalsAreSaidAndTheWindowStays()
    {
        QFETCH(QString, at);
        QFETCH(QString, user);
        QFETCH(QString, password);
        // The expected text comes from a direct connection, so the test does not depend on the
        // message wording. It must be non-empty, meaning that connection also fails.
        const QString expected = openingSentence(at, user, password);
        QVERIFY(!expected.isEmpty());

        ServerLoginDialog dialog(at);
        dialog.show();
        logIn(dialog, user, password);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(dialog.refusal(), expected);
        QVERIFY(dialog.findChild<QPushButton *>(u"btnDetails"_s)->isVisible());

        // Only rows on the real catalogue can succeed on a retry; the missing file and the closed
        // port cannot.
        if (at == address) {
            // Tried again with the right login, the same window opens the catalogue.
            logIn(dialog, u"anna"_s, u"Anna-pw1"_s);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(ServerLogin().user, u"anna"_s);
            // A successful login becomes the process-wide login and carries anna's editor role.
            QCOMPARE(ServerLogin().role, QLatin1String(EditorRoleName));
        }
        // When SERVERLOGIN_GRAB is set, the refused window is saved as an image to the path it
        // names.
        if (qEnvironmentVariableIsSet("SERVERLOGIN_GRAB") && at == address) {
            ServerLoginDialog shown(at);
            shown.show();
            logIn(shown, user, password);
            shown.grab().save(qEnvironmentVariable("SERVERLOGIN_GRAB"));
        }
    }

    void rememberedPasswordIsKeptInTheKeyringAndForgottenWhenUnticked()
    {
        // The keyring key depends on both the address and the user.
        const QString key = ServerPasswordKey(address, u"anna"_s);
        {
            ServerLoginDialog dialog(address);
            QVERIFY(dialog.rememberBox()->isEnabled());
            dialog.rememberBox()->setChecked(true);
            logIn(dialog, u"anna"_s, u"Anna-pw1"_s);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        QCOMPARE(Keyring::Read(key), std::optional<QString>(u"Anna-pw1"_s));
        // Searches every file under home for the plain password, proving it went only to the
        // keyring.
        QVERIFY(FilesHolding(QDir::homePath(), "Anna-pw1").isEmpty());   // nowhere in the settings
        {
            // The next start offers the user and the kept password.
            ServerLoginDialog dialog(address);
            QCOMPARE(dialog.userField()->text(), u"anna"_s);
            QCOMPARE(dialog.passwordField()->text(), u"Anna-pw1"_s);
            QVERIFY(dialog.rememberBox()->isChecked());
            dialog.rememberBox()->setChecked(false);
            // The fields are already filled from the keyring, so the login is pressed without
            // retyping anything.
            QTest::mouseClick(dialog.findChild<QPushButton *>(u"btnLogIn"_s), Qt::LeftButton);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        // Unticking the box and logging in deletes the keyring entry; the next window then shows
        // an empty password.
        QCOMPARE(Keyring::Read(key), std::nullopt);
        ServerLoginDialog again(address);
        QCOMPARE(again.passwordField()->text(), QString());
    }

    void withoutAKeyringTheTickIsDisabled()
    {
        QString problem;
        // Switches to a session without a keyring; init switches back for the tests that follow.
        const KeyringSession *bare = KeyringSession::Shared(KeyringSession::WithoutKeyring, problem);
        QVERIFY2(bare, qPrintable(problem));
        bare->use();
        // The remember flag is set on purpose, to show that a disabled box stays unticked despite
        // it.
        AppIni().WriteBool(QString::fromLatin1(ServerLoginSetting::RememberPassword), true);
        ServerLoginDialog dialog(address);
        QVERIFY(!dialog.rememberBox()->isEnabled());
        QVERIFY(!dialog.rememberBox()->isChecked());
        QVERIFY(!dialog.rememberBox()->toolTip().isEmpty());
        logIn(dialog, u"anna"_s, u"Anna-pw1"_s);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // A viewer's catalogue opens as a customer's: no editing at all, no update loads.
    void aViewerOpensTheCatalogueInTheCustomersMode()
    {
        {
            ServerLoginDialog dialog(address);
            logIn(dialog, u"boris"_s, u"Boris-pw1"_s);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(ServerLogin().role, QLatin1String(ViewerRoleName));
        }
        // Any query dialog shown during startup is answered Rejected at once, so RunStartup never
        // waits for a user.
        SetQueryDialogResponder([](TDlgQueryForm &) { return int(QDialog::Rejected); });
        auto form = std::make_unique<TMainForm>();
        form->DatabasePath = address;
        form->show();
        QVERIFY(form->RunStartup());
        QVERIFY(!form->findChild<QMenu *>(u"menuSettings"_s)->menuAction()->isVisible());
        // Each editing action must be both disabled and hidden for a viewer; the action's name is
        // printed on failure.
        for (const char *name : {"actNew", "actEdit", "actDel", "actEditProductGroups", "actSettings"}) {
            QAction *action = form->Action(QString::fromLatin1(name));
            QVERIFY2(!action->isEnabled() && !action->isVisible(), name);
        }
        QVERIFY(!form->Action(u"actLoadPrice"_s)->isEnabled());
        // Lets close() go ahead without asking the user anything.
        form->ClosingWithoutQuestion = true;
        form->close();
        // The responder is reset so later tests get the normal query dialog.
        SetQueryDialogResponder({});
    }

    void anEditorOpensItForEditing()
    {
        {
            ServerLoginDialog dialog(address);
            logIn(dialog, u"anna"_s, u"Anna-pw1"_s);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        SetQueryDialogResponder([](TDlgQueryForm &) { return int(QDialog::Rejected); });
        auto form = std::make_unique<TMainForm>();
        form->DatabasePath = address;
        form->show();
        QVERIFY(form->RunStartup());
        // An editor gets the settings menu and the product group editing that a viewer lacks.
        QVERIFY(form->findChild<QMenu *>(u"menuSettings"_s)->menuAction()->isVisible());
        QVERIFY(form->Action(u"actEditProductGroups"_s)->isEnabled());
        form->ClosingWithoutQuestion = true;
        form->close();
        SetQueryDialogResponder({});
    }

    void cleanupTestCase()
    {
        // The default login is restored before the server is stopped.
        SetServerLogin(FbLogin());
        server.reset();
    }
};

VITRELLA_QTEST_MAIN(TestServerLogin)
#include "tst_serverlogin.moc"
