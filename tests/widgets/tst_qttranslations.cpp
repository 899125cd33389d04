/*
 * Checks that installing the program's Qt translations makes Qt's own widgets Russian. A
 * non-native save dialog must show none of the listed English label or button texts and must show
 * the Russian cancel text. The file icon provider must also name a folder's type in Russian.
 */
#include "QtTestMain.h"

#include "widgets/QtTranslations.h"

#include <QAbstractButton>
#include <QAbstractFileIconProvider>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QLabel>
#include <QTest>

using namespace Qt::StringLiterals;

class TestQtTranslations : public QObject {
    Q_OBJECT

private slots:
    // Qt's own file dialog, which the order and update windows open, speaks Russian.
    void fileDialogIsInRussian()
    {
        // Each test installs the translations itself, so either can run alone; a second install in
        // the same run must also report success.
        QVERIFY(InstallQtTranslations(*QCoreApplication::instance()));
        QFileDialog dialog(nullptr, u"Сохранить заказ"_s);
        // The non-native dialog is built from Qt widgets, so its labels and buttons exist as
        // children that findChildren can read.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        QStringList texts;
        for (const QLabel *label : dialog.findChildren<QLabel *>())
            texts << label->text();
        for (const QAbstractButton *button : dialog.findChildren<QAbstractButton *>())
            texts << button->text();
        for (const QString english : {u"Look in:"_s, u"File name:"_s, u"&Save"_s, u"Cancel"_s, u"Files of type:"_s})
            QVERIFY2(!texts.contains(english), qPrintable(english));
        QVERIFY2(texts.contains(u"Отмена"_s), qPrintable(texts.join(u" | "_s)));
    }

    // The type column names a folder in Russian, which Qt's own Russian file does not.
    void folderTypeIsInRussian()
    {
        QVERIFY(InstallQtTranslations(*QCoreApplication::instance()));
        // The type text is read for the system temporary folder, which always exists.
        QCOMPARE(QAbstractFileIconProvider().type(QFileInfo(QDir::tempPath())), u"Папка"_s);
    }
};

VITRELLA_QTEST_MAIN(TestQtTranslations)
#include "tst_qttranslations.moc"
