// Colour blending, the build's version and the one-window-per-class helper.

#include "widgets/WindowHelpers.h"

#include <QWidget>

#include "QtTestMain.h"

using namespace Qt::StringLiterals;

// An empty Q_OBJECT widget, so that its metaObject carries its own class name for the exact-name
// lookup.
class TProbeForm : public QWidget {
    Q_OBJECT
};

// Same family, different class: must not count as a TProbeForm.
class TProbeFormChild : public TProbeForm {
    Q_OBJECT
};

namespace {

QList<QWidget *> windowsOf(const char *className)
{
    QList<QWidget *> found;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qstrcmp(widget->metaObject()->className(), className) == 0)
            found << widget;
    return found;
}

} // namespace

class TestWindowHelpers : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        // qobject_cast also matches subclasses, so probe windows of both classes are deleted after
        // each test.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (qobject_cast<TProbeForm *>(widget))
                delete widget;
    }

    // Expected values worked out by hand from: m = (a+b)/2; m += (225-m)*0.6;
    // with push m -= (122-m)*0.25; rounded half to even, clamped.
    void blendLightColor_data()
    {
        QTest::addColumn<QColor>("c1");
        QTest::addColumn<QColor>("c2");
        QTest::addColumn<bool>("push");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("white+white") << QColor(255, 255, 255) << QColor(255, 255, 255) << false << QColor(237, 237, 237);
        QTest::newRow("white+white, push 265.75 clamps") << QColor(255, 255, 255) << QColor(255, 255, 255) << true
                                                         << QColor(255, 255, 255);
        QTest::newRow("black+black") << QColor(0, 0, 0) << QColor(0, 0, 0) << false << QColor(135, 135, 135);
        QTest::newRow("black+black, push 138.25") << QColor(0, 0, 0) << QColor(0, 0, 0) << true << QColor(138, 138, 138);
        // Worked through: m = 127.5; 127.5 + 97.5 * 0.6 = 186. With push: 186 - (122 - 186) * 0.25
        // = 202.
        QTest::newRow("black+white") << QColor(0, 0, 0) << QColor(255, 255, 255) << false << QColor(186, 186, 186);
        QTest::newRow("black+white, push") << QColor(0, 0, 0) << QColor(255, 255, 255) << true << QColor(202, 202, 202);
        // Channels on their own: 0|1 -> 135.2, 2|3 -> 136, 100|200 -> 195.
        QTest::newRow("per channel") << QColor(0, 2, 100) << QColor(1, 3, 200) << false << QColor(135, 136, 195);
        // Pushed: 138.5 -> 138 and 139.5 -> 140 (halves to even), 213.25 -> 213.
        QTest::newRow("halves to even") << QColor(0, 2, 100) << QColor(1, 3, 200) << true << QColor(138, 140, 213);
        // Swapping the two colours changes nothing, since each channel starts from their average.
        QTest::newRow("order does not matter") << QColor(1, 3, 200) << QColor(0, 2, 100) << true << QColor(138, 140, 213);
    }
    void blendLightColor()
    {
        QFETCH(QColor, c1);
        QFETCH(QColor, c2);
        QFETCH(bool, push);
        QFETCH(QColor, expected);
        QCOMPARE(BlendLightColor(c1, c2, push), expected);
    }

    void getVersionString_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        const QString program = QCoreApplication::applicationFilePath();
        // Both version keys of the program's own file must read back the version the build was
        // made with.
        QTest::newRow("product") << program << u"ProductVersion"_s << QStringLiteral(VITRELLA_VERSION);
        QTest::newRow("file") << program << u"FileVersion"_s << QStringLiteral(VITRELLA_VERSION);
        QTest::newRow("other key") << program << u"CompanyName"_s << QString();
        // The key lookup is case-sensitive; an unknown key, a wrong case and an empty path all
        // give an empty string.
        QTest::newRow("wrong case") << program << u"productversion"_s << QString();
        QTest::newRow("empty path") << QString() << u"ProductVersion"_s << QString();
    }
    void getVersionString()
    {
        QFETCH(QString, path);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QCOMPARE(GetVersionString(path, key), expected);
    }

    void singletonForm_createsOneAndFindsItAfterwards()
    {
        TProbeForm *first = ShowSingletonForm<TProbeForm>();
        QVERIFY(first);
        QVERIFY(first->isVisible());
        QVERIFY(!first->parentWidget());
        // The window is top-level, shown, deletes itself on close and is not modal.
        QVERIFY(first->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(!first->isModal());

        // A second call returns the same window instead of making another.
        QCOMPARE(ShowSingletonForm<TProbeForm>(), first);
        QCOMPARE(windowsOf("TProbeForm").size(), 1);

        // Closing frees it, so the next call makes a new one.
        QPointer<TProbeForm> closed(first);
        first->close();
        // The delete that WA_DeleteOnClose causes is deferred, so QTRY spins events until the
        // guarded pointer clears.
        QTRY_VERIFY(closed.isNull());
        QVERIFY(ShowSingletonForm<TProbeForm>());
        QCOMPARE(windowsOf("TProbeForm").size(), 1);
    }

    void singletonForm_matchesTheExactClassOnly()
    {
        // A subclass window is open first; asking for the base class must create its own window
        // and leave this one alone.
        auto *child = new TProbeFormChild;
        child->show();
        TProbeForm *form = ShowSingletonForm<TProbeForm>();
        QVERIFY(form != child);
        QCOMPARE(windowsOf("TProbeForm").size(), 1);
        // Asking for the subclass finds the window already open.
        QCOMPARE(ShowSingletonForm<TProbeFormChild>(), child);
    }

    void singletonForm_restoresAMinimisedOne()
    {
        TProbeForm *form = ShowSingletonForm<TProbeForm>();
        form->showMinimized();
        QVERIFY(form->isMinimized());
        QCOMPARE(ShowSingletonForm<TProbeForm>(), form);
        // Asking again restores a minimised window rather than making a new one.
        QVERIFY(!form->isMinimized());
        QVERIFY(form->isVisible());
    }

    void singletonForm_activatesAnOpenOne()
    {
        TProbeForm *form = ShowSingletonForm<TProbeForm>();
        auto *other = new TProbeFormChild;
        other->show();
        other->activateWindow();
        // Window activation can arrive later, so QTRY waits for the active window to settle,
        // before and after the call.
        QTRY_COMPARE(QApplication::activeWindow(), other);
        QCOMPARE(ShowSingletonForm<TProbeForm>(), form);
        QTRY_COMPARE(QApplication::activeWindow(), form);
    }
};

VITRELLA_QTEST_MAIN(TestWindowHelpers)
#include "tst_windowhelpers.moc"
