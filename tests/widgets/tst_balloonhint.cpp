// The two balloon hints: replacing, waiting for a free balloon, closing.

#include "widgets/BalloonHint.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QVBoxLayout>

#include "QtTestMain.h"

using namespace Qt::StringLiterals;

namespace {

// Much longer than any test here, so only the tests close the balloons.
constexpr int Long = 15000; // longer than any test here: only the test closes them

// A window with three named fields to point at.
class Fields : public QWidget {
public:
    Fields()
    {
        // The object names matter because a hint's key begins with the control's object name.
        auto *layout = new QVBoxLayout(this);
        for (QLineEdit **edit : {&name, &price, &code}) {
            *edit = new QLineEdit(this);
            layout->addWidget(*edit);
        }
        name->setObjectName(u"edtName"_s);
        price->setObjectName(u"edtPrice"_s);
        code->setObjectName(u"edtCode"_s);
        setGeometry(100, 100, 300, 120);
    }
    QLineEdit *name;
    QLineEdit *price;
    QLineEdit *code;
};

// Returns the key of a visible balloon or an empty string, so one comparison checks both
// visibility and content.
QString shown(BalloonHint *balloon) { return balloon->isVisible() ? balloon->key() : QString(); }

} // namespace

class TestBalloonHint : public QObject {
    Q_OBJECT

private:
    Fields *fields = nullptr;

private slots:
    void initTestCase()
    {
        fields = new Fields;
        fields->show();
        QVERIFY(QTest::qWaitForWindowExposed(fields));
    }

    // Runs first, before anything prepared the balloons.
    void beforePreparing_hintsDoNothing()
    {
        // Both balloons are null before PrepareBalloonHints, and showing hints then must create no
        // top-level window; QtTest runs private slots in declaration order, so this runs first.
        QVERIFY(!BalloonA());
        QVERIFY(!BalloonB());
        const int windows = QApplication::topLevelWidgets().size();
        ShowControlHint(fields->name, u"Введите название"_s, u"Название"_s, Long);
        ShowFieldHint(fields->price, u"Цена должна быть числом"_s, u"Цена"_s, Long);
        QCOMPARE(QApplication::topLevelWidgets().size(), windows);
    }

    void cleanup()
    {
        // Runs after every test, including the first, so later tests find both balloons prepared
        // and hidden, that is, free.
        PrepareBalloonHints();
        BalloonA()->hide();
        BalloonB()->hide();
    }

    void cleanupTestCase()
    {
        // Releasing must leave BalloonA null.
        ReleaseBalloonHints();
        QVERIFY(!BalloonA());
        delete fields;
    }

    void hints_fillAThenB()
    {
        ShowControlHint(fields->name, u"Введите название"_s, u"Название"_s, Long);
        BalloonHint *a = BalloonA();
        QVERIFY(a->isVisible());
        // The key is the object name followed by the title, here "edtName" plus the title.
        QCOMPARE(a->key(), u"edtNameНазвание"_s);
        QCOMPARE(a->title(), u"Название"_s);
        QCOMPARE(a->text(), u"Введите название"_s);
        // A control hint shows no error icon, a field hint does.
        QVERIFY(!a->HasErrorIcon());
        // It points at the control, from just below its edge.
        const QRect control(fields->name->mapToGlobal(QPoint(0, 0)), fields->name->size());
        // The tip point lies inside the control and the balloon starts no more than 2 pixels above
        // its bottom edge.
        QVERIFY(control.contains(a->TipPoint()));
        QVERIFY(a->geometry().top() >= control.bottom() - 2);

        // Same control, another title: another hint.
        ShowFieldHint(fields->name, u"Не больше 80 знаков"_s, u"Длина"_s, Long);
        BalloonHint *b = BalloonB();
        QCOMPARE(shown(a), u"edtNameНазвание"_s);
        QCOMPARE(shown(b), u"edtNameДлина"_s);
        QVERIFY(b->HasErrorIcon());
    }

    void repeatedHint_replacesItself_data()
    {
        QTest::addColumn<bool>("repeatTheSecond");
        QTest::newRow("the one in A") << false;
        QTest::newRow("the one in B") << true;
    }
    void repeatedHint_replacesItself()
    {
        QFETCH(bool, repeatTheSecond);
        ShowControlHint(fields->name, u"Введите название"_s, u"Название"_s, Long);
        ShowControlHint(fields->price, u"Введите цену"_s, u"Цена"_s, Long);
        BalloonHint *repeated = repeatTheSecond ? BalloonB() : BalloonA();
        BalloonHint *other = repeatTheSecond ? BalloonA() : BalloonB();
        const QString otherKey = other->key();
        // Counts how often the balloon holding the repeated key closes.
        QSignalSpy closed(repeated, &BalloonHint::closed);

        QWidget *control = repeatTheSecond ? fields->price : fields->name;
        const QString title = repeatTheSecond ? u"Цена"_s : u"Название"_s;
        // Same control and title give the same key, so that balloon closes once and reopens with
        // the new text while the other keeps its hint.
        ShowControlHint(control, u"Ещё раз"_s, title, Long);

        QCOMPARE(closed.size(), 1);
        QCOMPARE(shown(repeated), control->objectName() + title);
        QCOMPARE(repeated->text(), u"Ещё раз"_s);
        QCOMPARE(shown(other), otherKey);
    }

    void thirdHint_waitsForOneToClose_data()
    {
        QTest::addColumn<bool>("closeA");
        QTest::newRow("A closes") << true;
        QTest::newRow("B closes") << false;
    }
    void thirdHint_waitsForOneToClose()
    {
        QFETCH(bool, closeA);
        ShowControlHint(fields->name, u"Введите название"_s, u"Название"_s, Long);
        ShowControlHint(fields->price, u"Введите цену"_s, u"Цена"_s, Long);
        BalloonHint *closing = closeA ? BalloonA() : BalloonB();
        BalloonHint *staying = closeA ? BalloonB() : BalloonA();
        const QString stayingKey = staying->key();

        bool closedByTimer = false;
        // One balloon is hidden 300 ms later while both are busy; the checks below show the third
        // ShowControlHint returns only after that timer has fired.
        QTimer::singleShot(300, closing, [&] {
            closedByTimer = true;
            closing->hide();
        });
        QElapsedTimer clock;
        clock.start();
        ShowControlHint(fields->code, u"Код из шести цифр"_s, u"Код"_s, Long);

        QVERIFY(closedByTimer);
        // 250 rather than 300 leaves slack for timer inaccuracy.
        QVERIFY(clock.elapsed() >= 250);
        // The balloon that was freed takes the third hint, and the other keeps its own.
        QCOMPARE(shown(closing), u"edtCodeКод"_s);
        QCOMPARE(shown(staying), stayingKey);
    }

    void balloon_closesAfterItsTimeout()
    {
        ShowFieldHint(fields->price, u"Цена должна быть числом"_s, u"Цена"_s, 200);
        QVERIFY(BalloonA()->isVisible());
        // A 200 ms timeout closes the balloon by itself; up to 10 seconds are allowed for it.
        QTRY_VERIFY_WITH_TIMEOUT(!BalloonA()->isVisible(), 10000);
    }

    void click_closesAOnly()
    {
        ShowControlHint(fields->name, u"Введите название"_s, u"Название"_s, Long);
        ShowControlHint(fields->price, u"Введите цену"_s, u"Цена"_s, Long);
        // The middle of B, reused as the offset for A: clicking B leaves it open, clicking A
        // closes it.
        const QPoint inside(BalloonB()->width() / 2, BalloonB()->height() / 2);
        QTest::mouseClick(BalloonB(), Qt::LeftButton, {}, inside);
        QVERIFY(BalloonB()->isVisible());
        QTest::mouseClick(BalloonA(), Qt::LeftButton, {}, inside);
        QVERIFY(!BalloonA()->isVisible());
    }
};

VITRELLA_QTEST_MAIN(TestBalloonHint)
#include "tst_balloonhint.moc"
