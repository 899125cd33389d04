// Help pages: what the program opens and that every page is there.

#include "core/AppError.h"
#include "core/Settings.h"
#include "widgets/ErrorDetailsDialog.h"
#include "widgets/Help.h"
#include "widgets/MessageDialog.h"

#include <QFile>
#include <QFileInfo>

#include "QtTestMain.h"

using namespace Qt::StringLiterals;

namespace {

// help/ at the repository root, found from this file's place in tests/widgets/.
QString repositoryHelpDir()
{
    // The path is built from the directory of __FILE__, so the pages are read from the source tree
    // rather than from the build output.
    return QFileInfo(QString::fromUtf8(__FILE__)).absoluteDir().absoluteFilePath(u"../../help"_s);
}

// Returns an empty string when the file cannot be opened, so a missing page and an empty page both
// fail the same check.
QString readUtf8(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

class TestHelp : public QObject {
    Q_OBJECT

private:
    // Every URL given to the opener in the current test, cleared by init before each one.
    QList<QUrl> opened;

private slots:
    void initTestCase()
    {
        PrepareAppStorage(QCoreApplication::applicationFilePath());
        // Records the URL and reports success, so no browser starts during the tests.
        SetUrlOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
    }
    void init() { opened.clear(); }
    void cleanupTestCase() { SetUrlOpener({}); }

    void pages_openBesideTheProgram_data()
    {
        QTest::addColumn<int>("topic");
        QTest::addColumn<QString>("file");
        QTest::newRow("topic") << int(HelpLoadUpdates) << u"620.html"_s;
        // A topic of -1 stands for the contents page in the test body.
        QTest::newRow("contents") << -1 << u"index.html"_s;
    }
    void pages_openBesideTheProgram()
    {
        QFETCH(int, topic);
        QFETCH(QString, file);
        if (topic < 0)
            ShowHelpContents();
        else
            ShowHelpTopic(topic);
        QCOMPARE(opened.size(), 1);
        QVERIFY(opened[0].isLocalFile());
        // Pages are expected in help/ beside the running program, for example <program
        // dir>/help/620.html.
        const QString expected = QFileInfo(QCoreApplication::applicationFilePath()).absolutePath() + u"/help/" + file;
        QCOMPARE(opened[0].toLocalFile(), expected);
    }

    // A browser that refuses the page, or an opener that fails outright: the page was
    // asked for, the call returns and no message is shown.
    void failures_areIgnored_data()
    {
        QTest::addColumn<bool>("throws");
        QTest::newRow("refused") << false;
        QTest::newRow("failed") << true;
    }
    void failures_areIgnored()
    {
        QFETCH(bool, throws);
        int messages = 0;
        // Both kinds of message are counted, so any dialog raised by the failure makes the count
        // non-zero.
        SetQueryDialogResponder([&messages](TDlgQueryForm &) {
            ++messages;
            return int(QDialog::Accepted);
        });
        SetDbErrorDialogResponder([&messages](TDlgWarningDbForm &) {
            ++messages;
            return int(QDialog::Accepted);
        });
        SetUrlOpener([this, throws](const QUrl &url) {
            opened << url;
            if (throws)
                throw AppError(u"no browser"_s);
            return false;
        });
        ShowHelpTopic(HelpFirstSteps);
        // Cleared at once, because both responders hold a reference to the local counter.
        SetQueryDialogResponder({});
        SetDbErrorDialogResponder({});
        QCOMPARE(opened.size(), 1);
        // The failed call still asked for the page of HelpFirstSteps.
        QCOMPARE(QFileInfo(opened[0].toLocalFile()).fileName(), u"10.html"_s);
        QCOMPARE(messages, 0);
        opened.clear();

        // Without prepared folders there is nothing to open, and no error either.
        SetUrlOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
        // The order matters: storage is released, both help calls must open nothing, and storage
        // is prepared again so later tests find it.
        ReleaseAppStorage();
        ShowHelpTopic(HelpFirstSteps);
        ShowHelpContents();
        PrepareAppStorage(QCoreApplication::applicationFilePath());
        QVERIFY(opened.isEmpty());
    }

    void everyTopic_hasAPageLinkedFromTheContents_data()
    {
        QTest::addColumn<int>("topic");
        for (HelpTopic topic : AllHelpTopics)
            QTest::newRow(QByteArray::number(int(topic)).constData()) << int(topic);
    }
    void everyTopic_hasAPageLinkedFromTheContents()
    {
        QFETCH(int, topic);
        // A topic's page is its number plus .html.
        const QString name = QString::number(topic) + u".html";
        const QString page = readUtf8(repositoryHelpDir() + u'/' + name);
        QVERIFY2(!page.isEmpty(), qPrintable(name));
        QVERIFY(page.contains(u"<meta charset=\"utf-8\">"_s));
        QVERIFY(page.contains(u"style.css"_s));
        // The contents page must link to the page with this exact href.
        QVERIFY(readUtf8(repositoryHelpDir() + u"/index.html"_s).contains(u"href=\"" + name + u'"'));
    }

    void sharedStyleSheet_exists() { QVERIFY(QFile::exists(repositoryHelpDir() + u"/style.css"_s)); }
};

VITRELLA_QTEST_MAIN(TestHelp)
#include "tst_help.moc"
