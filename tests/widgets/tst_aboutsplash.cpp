// The splash and the about box: what their buttons and links open.

#include "core/Settings.h"
#include "widgets/AboutDialog.h"
#include "widgets/Help.h"
#include "widgets/SplashWindow.h"

#include <QPushButton>
#include <QTextEdit>

#include "QtTestMain.h"

using namespace Qt::StringLiterals;

// opened collects each URL passed to the URL opener, so links and help are recorded instead of
// launched.
class TestAboutSplash : public QObject {
    Q_OBJECT

private:
    QList<QUrl> opened;

private slots:
    void initTestCase()
    {
        PrepareAppStorage(QCoreApplication::applicationFilePath());
        // The recorder returns true, so every open counts as successful unless a test installs
        // another opener.
        SetUrlOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
    }
    // Cleared before each test so checks see only that test's opens.
    void init() { opened.clear(); }
    // An empty opener is installed once all tests are done.
    void cleanupTestCase() { SetUrlOpener({}); }

    void splash_buttonsCloseAndFreeIt_data()
    {
        QTest::addColumn<bool>("moreInfo");
        QTest::addColumn<QString>("page");
        // The more-info button opens a help page ending in /help/10.html; the close button opens
        // nothing.
        QTest::newRow("Подробнее...") << true << u"/help/10.html"_s;
        QTest::newRow("Закрыть") << false << QString();
    }
    void splash_buttonsCloseAndFreeIt()
    {
        QFETCH(bool, moreInfo);
        QFETCH(QString, page);
        // The splash deletes itself after either button, so the QPointer turns null, which
        // QTRY_VERIFY waits for.
        QPointer<TSplashForm> splash(new TSplashForm);
        splash->show();
        bool hiddenWhileOpening = false;
        // Returning false shows that a failing help open still closes the splash; the flag records
        // whether the splash was already hidden when the page was opened.
        SetUrlOpener([&](const QUrl &url) {
            hiddenWhileOpening = !splash->isVisible();
            opened << url;
            return false; // help failing changes nothing
        });
        QTest::mouseClick(moreInfo ? splash->btnMoreInfo : splash->btnClose, Qt::LeftButton);
        QTRY_VERIFY(splash.isNull());
        if (page.isEmpty()) {
            QVERIFY(opened.isEmpty());
        } else {
            QCOMPARE(opened.size(), 1);
            QVERIFY(opened[0].toLocalFile().endsWith(page));
            QVERIFY(hiddenWhileOpening);
        }
        // The recording opener is put back because the capturing lambda refers to locals of this
        // test.
        SetUrlOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
    }

    void splash_memoNeverKeepsTheFocus()
    {
        auto *splash = new TSplashForm;
        splash->show();
        QVERIFY(QTest::qWaitForWindowActive(splash));
        QVERIFY(splash->memWelcome->isReadOnly());
        // The read-only memo refuses the focus even when asked directly.
        splash->memWelcome->setFocus(Qt::MouseFocusReason);
        QVERIFY(!splash->memWelcome->hasFocus());
        // value(3) yields an empty string if the text has fewer than four lines, so a short text
        // fails the comparison instead of crashing.
        QCOMPARE(splash->memWelcome->toPlainText().split(u'\n').value(3), u"Vitrella - это не просто программа  для "_s);
        splash->close();
    }

    void about_namesTheBuildVersion()
    {
        TAboutForm about;
        // The name label joins the product name with the version macro fixed at build time.
        QCOMPARE(about.lblName->text(), u"Vitrella " + QStringLiteral(VITRELLA_VERSION));
        QCOMPARE(about.windowTitle(), u"О программе..."_s);
    }

    void about_linksOpenTheirAddresses_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QUrl>("url");
        QTest::newRow("mail") << u"lblMail"_s << QUrl(u"mailto:support@norvanta.example"_s);
        QTest::newRow("site") << u"lblSite"_s << QUrl(u"https://norvanta.example"_s);
    }
    void about_linksOpenTheirAddresses()
    {
        QFETCH(QString, label);
        QFETCH(QUrl, url);
        TAboutForm about;
        about.show();
        // Labels are found by object name so each data row selects its own link.
        auto *link = about.findChild<TLinkLabel *>(label);
        QVERIFY(link);
        QTest::mouseClick(link, Qt::LeftButton);
        // Exactly one URL per click, the one for that label.
        QCOMPARE(opened, QList<QUrl>{url});
    }

    void about_linkTurnsMaroonUnderTheMouse()
    {
        TAboutForm about;
        const auto color = [&] { return about.lblSite->palette().color(QPalette::WindowText); };
        QCOMPARE(color(), QColor(Qt::blue));
        QVERIFY(about.lblSite->font().underline());
        QCOMPARE(about.lblSite->cursor().shape(), Qt::PointingHandCursor);
        // sendEvent delivers synchronously, so the colour can be checked right after: maroon
        // (0x80, 0, 0) on enter, blue again on leave.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(about.lblSite, &enter);
        QCOMPARE(color(), QColor(0x80, 0, 0));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(about.lblSite, &leave);
        QCOMPARE(color(), QColor(Qt::blue));
    }
};

VITRELLA_QTEST_MAIN(TestAboutSplash)
#include "tst_aboutsplash.moc"
