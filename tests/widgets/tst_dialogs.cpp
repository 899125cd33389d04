// The question box and the database warning, answered through their responders.

#include "core/Settings.h"
#include "widgets/ErrorDetailsDialog.h"
#include "widgets/MessageDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include "QtTestMain.h"

using namespace Qt::StringLiterals;

namespace {

// What the question box looked like when it was answered.
struct Seen {
    QString text;
    QString title;
    QString okText;
    // These flags come from isHidden, which reports only an explicit hide. They are therefore
    // meaningful even when the responder never shows the dialog, a case where isVisible would be
    // false for every button.
    bool noShown = false;
    bool cancelShown = false;
    bool checkBoxShown = false;
    // Dialog size and button rectangles are taken as laid out before the dialog is shown, in the
    // dialog's own coordinates.
    QSize size;
    QRect ok;
    QRect no;
    // Label and check box heights let the size tests compare line counts and the extra room the
    // check box takes, without knowing font metrics.
    int labelHeight = 0;
    int checkBoxHeight = 0;
};

// Copies everything the tests assert on from the dialog handed to the responder, so the dialog
// itself need not outlive the call.
Seen look(TDlgQueryForm &dialog)
{
    Seen seen;
    seen.text = dialog.lblMessage->text();
    seen.title = dialog.windowTitle();
    seen.okText = dialog.btnOk->text();
    seen.noShown = !dialog.btnNo->isHidden();
    seen.cancelShown = !dialog.btnCancel->isHidden();
    seen.checkBoxShown = !dialog.cbIsShowMessage->isHidden();
    seen.size = dialog.size();
    seen.ok = dialog.btnOk->geometry();
    seen.no = dialog.btnNo->geometry();
    seen.labelHeight = dialog.lblMessage->height();
    seen.checkBoxHeight = dialog.cbIsShowMessage->height();
    return seen;
}

// Answers every question box with `answer` and keeps how the last one looked.
Seen *answerWith(int answer)
{
    // Static so the responder can reach it without capturing a local. It is reset on every call so
    // that a question that never opens leaves a blank Seen rather than the previous test's. Every
    // pointer this returns is the same object, so a later call overwrites what an earlier pointer
    // reads.
    static Seen seen;
    seen = Seen();
    // The responder stands in for running the dialog: it records the look and its return value
    // becomes the dialog's result, as the AskConfirmation tests show.
    SetQueryDialogResponder([answer](TDlgQueryForm &dialog) {
        seen = look(dialog);
        return answer;
    });
    return &seen;
}

Seen ask(const QString &text, bool withCheckBox = false)
{
    // Answers yes and passes true for the fourth argument, the one the Escape test calls yesNo, so
    // every question asked here has Yes/No buttons and an empty title.
    Seen *seen = answerWith(QDialog::Accepted);
    ShowQueryDialog(QMessageBox::Question, text, QString(), true, withCheckBox);
    return *seen;
}

// The cap that a very long single-line question is expected to reach.
int screenWidth() { return QGuiApplication::primaryScreen()->geometry().width(); }

} // namespace

class TestDialogs : public QObject {
    Q_OBJECT

private slots:
    // Storage is prepared from the test binary's own path before any test reads or writes AppIni.
    void initTestCase() { PrepareAppStorage(QCoreApplication::applicationFilePath()); }

    void cleanup()
    {
        // Both responders go back to empty after each test. Some of them capture a test's locals
        // by reference and must not be called after that test returns.
        SetQueryDialogResponder({});
        SetDbErrorDialogResponder({});
    }

    void shortMessages_haveMarkTitleAndOneCentredOk_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        // Kind 0, 1 and 2 select error, warning and info in the test body. The expected text shows
        // that error and warning end in "!" and info ends in ".".
        QTest::newRow("error") << 0 << u"Файл не найден!"_s << u"Ошибка"_s;
        QTest::newRow("warning") << 1 << u"Файл не найден!"_s << u"Предупреждение"_s;
        QTest::newRow("info") << 2 << u"Файл не найден."_s << u"Сообщение"_s;
    }
    void shortMessages_haveMarkTitleAndOneCentredOk()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(QString, title);
        Seen *seen = answerWith(QDialog::Accepted);
        // The message is passed without final punctuation, so the compared text shows what the box
        // itself appends.
        const QString message = QStringLiteral("Файл не найден");
        if (kind == 0)
            ShowErrorMessage(message);
        else if (kind == 1)
            ShowWarningMessage(message);
        else
            ShowInfoMessage(message);

        QCOMPARE(seen->text, text);
        QCOMPARE(seen->title, title);
        QCOMPARE(seen->okText, u"OK"_s);
        QVERIFY(!seen->noShown);
        QVERIFY(!seen->cancelShown);
        QVERIFY(!seen->checkBoxShown);
        // Centred OK: with a 240-wide dialog the 75-wide button starts at (240 - 75) / 2 = 82.
        QCOMPARE(seen->ok.left(), (seen->size.width() - 75) / 2);
        QCOMPARE(seen->ok.size(), QSize(75, 25));
        // The button must lie wholly inside the dialog, not clipped at its bottom edge.
        QVERIFY(seen->ok.bottom() < seen->size.height());
    }

    void escape_answersTheLoneOkButNotYesNo_data()
    {
        QTest::addColumn<bool>("yesNo");
        QTest::addColumn<bool>("answer");
        // A lone OK treats Escape as yes; a Yes/No box treats it as no.
        QTest::newRow("OK") << false << true;
        QTest::newRow("Да/Нет") << true << false;
    }
    void escape_answersTheLoneOkButNotYesNo()
    {
        QFETCH(bool, yesNo);
        QFETCH(bool, answer);
        // The dialog is really shown and Escape really sent. The responder returns -1 while the
        // dialog is still open, so an Escape that did not close it cannot pass for an answer.
        SetQueryDialogResponder([](TDlgQueryForm &dialog) {
            dialog.show();
            QTest::keyClick(&dialog, Qt::Key_Escape);
            return dialog.isVisible() ? -1 : dialog.result();
        });
        QCOMPARE(ShowQueryDialog(QMessageBox::Critical, u"Сбой"_s, u"Ошибка"_s, yesNo, false), answer);
    }

    void yesNo_buttonsSitEitherSideOfTheMiddle()
    {
        Seen *seen = answerWith(QDialog::Accepted);
        QVERIFY(AskConfirmation(u"Удалить товар"_s));
        // The question gets " ?" appended, and the empty title becomes the confirmation title.
        QCOMPARE(seen->text, u"Удалить товар ?"_s);
        QCOMPARE(seen->title, u"Подтверждение"_s);
        QCOMPARE(seen->okText, u"Да"_s);
        QVERIFY(seen->noShown);
        const int middle = seen->size.width() / 2;
        // The buttons keep a 4-pixel gap around the middle: in a 240-wide dialog the middle is
        // 120, so Да starts at 43 and Нет at 122.
        QCOMPARE(seen->ok.left(), middle - 75 - 2);
        QCOMPARE(seen->no.left(), middle + 2);
        QCOMPARE(seen->no.top(), seen->ok.top());
    }

    void answer_isYesOnlyForYes_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("answer");
        QTest::newRow("Да") << u"btnOk"_s << true;
        QTest::newRow("Нет") << u"btnNo"_s << false;
        // An empty button name means closing with the window's close box instead of clicking a
        // button.
        QTest::newRow("close box") << QString() << false;
    }
    void answer_isYesOnlyForYes()
    {
        QFETCH(QString, button);
        QFETCH(bool, answer);
        SetQueryDialogResponder([button](TDlgQueryForm &dialog) {
            // A stale "Accepted" shows whether closing really answers.
            dialog.setResult(QDialog::Accepted);
            dialog.show();
            if (button.isEmpty())
                dialog.close();
            else
                dialog.findChild<QPushButton *>(button)->click();
            // Returns -1 while the dialog stays open, otherwise the result the click or close left
            // behind.
            return dialog.isVisible() ? -1 : dialog.result();
        });
        QCOMPARE(AskConfirmation(u"Сохранить изменения"_s), answer);
    }

    void emptyTitle_readsConfirmation()
    {
        QCOMPARE(ask(u"Продолжить?"_s).title, u"Подтверждение"_s);
    }

    void size_followsTheTextWithinItsBounds()
    {
        const Seen tiny = ask(u"Да?"_s);
        // The smallest box: 3 * 75 + 15 = 240 wide and 135 high, even for a three-letter question.
        QCOMPARE(tiny.size, QSize(3 * 75 + 15, 135));

        const Seen oneLine = ask(u"Обновить цены в корзине"_s);
        const Seen threeLines = ask(u"Обновить цены\nв корзине\nсейчас"_s);
        QVERIFY(threeLines.size.height() > oneLine.size.height());
        // Three lines must take more than twice the height of one, so a label that only grows a
        // little fails.
        QVERIFY(threeLines.labelHeight > 2 * oneLine.labelHeight);

        // Lines break only where the text breaks them.
        const Seen wide = ask(QString(70, u'ж'));
        // Seventy wide letters with no line break stay on one line and widen the box instead.
        QCOMPARE(wide.labelHeight, oneLine.labelHeight);
        QVERIFY(wide.size.width() > oneLine.size.width());

        const Seen huge = ask(QString(3000, u'Ш'));
        // The width stops at the primary screen's width however long the line is.
        QCOMPARE(huge.size.width(), screenWidth());
    }

    void checkBox_addsTwiceItsHeightAndSavesTheOppositeOfTicked_data()
    {
        QTest::addColumn<bool>("ticked");
        QTest::newRow("ticked") << true;
        QTest::newRow("not ticked") << false;
    }
    void checkBox_addsTwiceItsHeightAndSavesTheOppositeOfTicked()
    {
        QFETCH(bool, ticked);
        // A five-line question, so the check box is added to a box already taller than the
        // minimum.
        const QString text = u"Цены изменились.\nПересчитать\nкорзину\nсейчас\n?"_s;
        // The baseline height without the check box, used to measure what the check box adds.
        const Seen without = ask(text, false);
        QVERIFY(!without.checkBoxShown);

        AppIni().WriteBool(u"IsShowRefreshPrice"_s, ticked); // the opposite of what must come out
        // Static for the same reason as in answerWith: the responder reaches it without a capture.
        static Seen seen;
        SetQueryDialogResponder([ticked](TDlgQueryForm &dialog) {
            dialog.cbIsShowMessage->setChecked(ticked);
            seen = look(dialog);
            // The responder answers no, so the setting must be saved whatever the answer.
            return int(QDialog::Rejected);
        });
        ShowQueryDialog(QMessageBox::Question, text, QString(), true, true);
        QVERIFY(seen.checkBoxShown);
        // The box grows by twice the check box's own height: a 20-pixel check box adds 40.
        QCOMPARE(seen.size.height(), without.size.height() + 2 * seen.checkBoxHeight);
        // The default passed is the written value, so the check fails unless the opposite was
        // actually stored.
        QCOMPARE(AppIni().ReadBoolDef(u"IsShowRefreshPrice"_s, ticked), !ticked);
    }

    void noCheckBox_leavesTheSettingAlone()
    {
        AppIni().WriteBool(u"IsShowRefreshPrice"_s, false);
        ask(u"Продолжить"_s, false);
        // The default is true, so reading back false shows the stored value was not touched.
        QCOMPARE(AppIni().ReadBoolDef(u"IsShowRefreshPrice"_s, true), false);
    }

    void dbError_detailsToggleAndTheWindowFollows()
    {
        struct {
            QString title, message, details, moreBefore, moreOpen, moreAfter;
            bool hiddenBefore = false, shownOpen = false, hiddenAfter = false, readOnly = false;
            QSize before, open, after;
        } seen;
        // The result struct is captured by reference. The responder shows the dialog and clicks
        // the details button twice, recording title, texts, visibility and size after each step.
        SetDbErrorDialogResponder([&seen](TDlgWarningDbForm &dialog) {
            dialog.show();
            seen.title = dialog.windowTitle();
            seen.message = dialog.lblMessage->text();
            seen.details = dialog.memDetails->toPlainText();
            seen.readOnly = dialog.memDetails->isReadOnly();
            seen.moreBefore = dialog.btnMore->text();
            // isVisible is meaningful here because the dialog has been shown.
            seen.hiddenBefore = !dialog.memDetails->isVisible();
            seen.before = dialog.size();
            QTest::mouseClick(dialog.btnMore, Qt::LeftButton);
            seen.moreOpen = dialog.btnMore->text();
            seen.shownOpen = dialog.memDetails->isVisible();
            seen.open = dialog.size();
            QTest::mouseClick(dialog.btnMore, Qt::LeftButton);
            seen.moreAfter = dialog.btnMore->text();
            seen.hiddenAfter = !dialog.memDetails->isVisible();
            seen.after = dialog.size();
            return int(QDialog::Rejected);
        });
        ShowDbErrorDialog(u"Не удалось открыть каталог"_s, u"I/O error during \"open\" operation"_s);

        QCOMPARE(seen.title, u"Предупреждение"_s);
        // The message gains "!", while the details text is kept exactly as passed.
        QCOMPARE(seen.message, u"Не удалось открыть каталог!"_s);
        QCOMPARE(seen.details, u"I/O error during \"open\" operation"_s);
        QVERIFY(seen.readOnly);
        QVERIFY(seen.hiddenBefore);
        QCOMPARE(seen.moreBefore, u"Подробнее >>"_s);
        QVERIFY(seen.before.width() >= 240);
        QVERIFY(seen.shownOpen);
        QCOMPARE(seen.moreOpen, u"<< Подробнее"_s);
        QVERIFY(seen.open.height() > seen.before.height());
        QVERIFY(seen.hiddenAfter);
        QCOMPARE(seen.moreAfter, u"Подробнее >>"_s);
        // Closing the details must return the window to exactly its first size, not merely shrink
        // it.
        QCOMPARE(seen.after, seen.before);
    }
};

VITRELLA_QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
