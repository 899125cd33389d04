// The wait window: one instance, its message and the running line.

#include "widgets/WaitWindow.h"

#include <QLabel>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "QtTestMain.h"

using namespace Qt::StringLiterals;

namespace {

int waitWindowCount()
{
    int count = 0;
    // topLevelWidgets lists hidden windows too, so a count of zero means the form is gone, not
    // only hidden.
    for (QWidget *widget : QApplication::topLevelWidgets())
        count += qobject_cast<TMessageWaitForm *>(widget) != nullptr;
    return count;
}

QImage lineAt(TMessageWaitForm *form, int offset)
{
    // Steps the line until it reaches the wanted offset, then grabs the line panel. The offset
    // must be one the line reaches, a multiple of 10 from 0 to 400 as the wrap test shows.
    while (form->Offset() != offset)
        form->Advance();
    return form->pnlLine->grab().toImage();
}

} // namespace

class TestWaitWindow : public QObject {
    Q_OBJECT

private slots:
    // Hiding after every test means each test starts with no wait window.
    void cleanup() { HideWaitMessage(); }

    void show_keepsOneWindowWithTheLatestText()
    {
        ShowWaitMessage(u"Загрузка каталога"_s);
        TMessageWaitForm *form = CurrentWaitForm();
        QVERIFY(form);
        QVERIFY(form->isVisible());
        // The window appends "..." to the text it is given.
        QCOMPARE(form->Message(), u"Загрузка каталога..."_s);
        QCOMPARE(form->size(), QSize(400, 83));

        ShowWaitMessage(u"Обновление цен"_s);
        QCOMPARE(CurrentWaitForm(), form);
        QCOMPARE(form->Message(), u"Обновление цен..."_s);
        QCOMPARE(waitWindowCount(), 1);

        HideWaitMessage();
        QVERIFY(!CurrentWaitForm());
        QCOMPARE(waitWindowCount(), 0);
        HideWaitMessage(); // nothing left to hide
    }

    void line_runsWhileEventsAreProcessed()
    {
        ShowWaitMessage(u"Публикация"_s);
        const int start = CurrentWaitForm()->Offset();
        // The line moves on its own only while events are processed. QTRY spins the event loop for
        // up to 10 seconds until the line has moved at least 30, three steps of 10.
        QTRY_VERIFY_WITH_TIMEOUT(CurrentWaitForm()->Offset() >= start + 30, 10000);
    }

    void line_wrapsAfterPassingItsWidth()
    {
        ShowWaitMessage(u"Публикация"_s);
        TMessageWaitForm *form = CurrentWaitForm();
        // Brought to a known start, because the line may already have run while the window was
        // shown.
        while (form->Offset() != 0)
            form->Advance();
        for (int step = 1; step <= 40; ++step) {
            form->Advance();
            QCOMPARE(form->Offset(), 10 * step);
        }
        form->Advance();
        // Forty steps of 10 reach 400; the next step wraps to 0.
        QCOMPARE(form->Offset(), 0);
    }

    void line_picturesMoveToTheRight()
    {
        ShowWaitMessage(u"Публикация"_s);
        TMessageWaitForm *form = CurrentWaitForm();
        const QImage still = lineAt(form, 0);
        const QImage moved = lineAt(form, 150);
        QCOMPARE(still.size(), moved.size());
        QVERIFY(still != moved);
        const int width = still.width();
        for (int x = 0; x < width; x += 7)
            QCOMPARE(moved.pixel(x, 1), still.pixel((x - 150 + width) % width, 1));
    }
    // Long work on its own thread: the window shows its progress while it runs, the
    // window's own thread stays free, and a failure reaches the caller.
    void runWithWaitMessage_showsProgressAndRethrows()
    {
        // Atomic because the work thread reads it while the timer on the test thread increments
        // it.
        std::atomic<int> step = 0;
        QStringList shown;
        QTimer watch;
        // The timer fires only on the test thread's event loop. Messages it collects and steps it
        // counts therefore prove that loop kept running while the work ran.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (TMessageWaitForm *form = CurrentWaitForm(); form && !shown.contains(form->Message()))
                shown << form->Message();
            if (step < 3)
                ++step;   // moves on only while the window's thread runs its events
        });
        watch.start(20);
        std::thread::id workThread;
        RunWithWaitMessage([&] { return u"Сжатие: %1 %"_s.arg(step.load()); },
                           [&] {
                               workThread = std::this_thread::get_id();
                               while (step < 3)
                                   std::this_thread::sleep_for(std::chrono::milliseconds(5));
                               std::this_thread::sleep_for(std::chrono::milliseconds(120));
                           });
        QVERIFY(workThread != std::this_thread::get_id());
        QVERIFY2(shown.contains(u"Сжатие: 3 %..."_s), qPrintable(shown.join(u" | ")));
        // The window is gone once the work returns.
        QCOMPARE(CurrentWaitForm(), nullptr);

        bool thrown = false;
        try {
            // An exception thrown on the work thread must reach this caller with its message
            // intact, and the window must still be removed.
            RunWithWaitMessage([] { return u"Сжатие"_s; }, [] { throw std::runtime_error("диск полон"); });
        } catch (const std::runtime_error &e) {
            thrown = QString::fromUtf8(e.what()) == u"диск полон"_s;
        }
        QVERIFY(thrown);
        QCOMPARE(CurrentWaitForm(), nullptr);
    }
};

VITRELLA_QTEST_MAIN(TestWaitWindow)
#include "tst_waitwindow.moc"
