/*
 * The constructor builds every widget at a fixed position once; Prepare then sets icon, text,
 * title and buttons and sizes the form from the label's natural size, so it must run before the
 * dialog is shown. ShowQueryDialog makes a new dialog for each call and runs it through exec() or
 * an installed responder. When the check box was shown, it then stores the box's state. The four
 * Show/Ask helpers only pick icon, title, punctuation and button set.
 */
#include "widgets/MessageDialog.h"

#include "core/AppError.h"
#include "core/Settings.h"
#include "widgets/WindowHelpers.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>

namespace {

// The form's fixed geometry.
constexpr int IconLeft = 16;
constexpr int IconTop = 16;
constexpr int IconSize = 36;
constexpr int LabelLeft = 68;
constexpr int LabelTop = 26;
constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 25;
constexpr int MinHeight = 135;

// A function-local static, so SetQueryDialogResponder and ShowQueryDialog share one object, built
// on first use.
QueryDialogResponder &responder()
{
    static QueryDialogResponder instance;
    return instance;
}

// Any icon not matched, Question among them, gets the question picture; Prepare clears the image
// for NoIcon instead of calling this.
QStyle::StandardPixmap iconPixmap(QMessageBox::Icon icon)
{
    switch (icon) {
    case QMessageBox::Critical: return QStyle::SP_MessageBoxCritical;
    case QMessageBox::Warning: return QStyle::SP_MessageBoxWarning;
    case QMessageBox::Information: return QStyle::SP_MessageBoxInformation;
    default: return QStyle::SP_MessageBoxQuestion;
    }
}

} // namespace

TDlgQueryForm::TDlgQueryForm(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("DlgQueryForm"));

    imgIcon = new QLabel(this);
    imgIcon->setGeometry(IconLeft, IconTop, IconSize, IconSize);
    imgIcon->setAlignment(Qt::AlignCenter);

    lblMessage = new QLabel(this);
    lblMessage->setObjectName(QStringLiteral("lblMessage"));
    lblMessage->setTextFormat(Qt::PlainText);
    lblMessage->setWordWrap(false);
    lblMessage->move(LabelLeft, LabelTop);

    cbIsShowMessage = new QCheckBox(QStringLiteral("Больше не показывать это сообщение"), this);
    cbIsShowMessage->setObjectName(QStringLiteral("cbIsShowMessage"));
    cbIsShowMessage->adjustSize();
    cbIsShowMessage->hide();

    auto makeButton = [this](const QString &name, const QString &text) {
        auto *button = new QPushButton(text, this);
        button->setObjectName(name);
        button->setFixedSize(ButtonWidth, ButtonHeight);
        return button;
    };
    btnOk = makeButton(QStringLiteral("btnOk"), QStringLiteral("Да"));
    btnNo = makeButton(QStringLiteral("btnNo"), QStringLiteral("Нет"));
    btnCancel = makeButton(QStringLiteral("btnCancel"), QStringLiteral("Отмена"));
    btnCancel->hide();
    btnOk->setDefault(true);
    btnOk->setFocus();
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnNo, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TDlgQueryForm::Prepare(QMessageBox::Icon icon, const QString &text, const QString &title, bool yesNo,
                            bool withCheckBox)
{
    setWindowTitle(title.isEmpty() ? QStringLiteral("Подтверждение") : title);
    if (icon == QMessageBox::NoIcon)
        imgIcon->clear();
    else
        imgIcon->setPixmap(style()->standardIcon(iconPixmap(icon), nullptr, this).pixmap(32, 32));

    lblMessage->setText(text);
    lblMessage->adjustSize();

    // For a 300 px label the width is 300 + 68 + 2*16 = 400. For a 17 px label the height is 17 +
    // 26 + 3*25 = 118, which the clamp below raises to MinHeight 135.
    int width = lblMessage->width() + LabelLeft + 2 * IconLeft;
    int height = lblMessage->height() + LabelTop + 3 * ButtonHeight;
    if (withCheckBox)
        height += 2 * cbIsShowMessage->height();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The lower bound leaves room for three buttons (3*75 + 15 = 240); the upper bounds keep the
    // form within the primary screen.
    width = std::min(std::max(width, 3 * ButtonWidth + 15), screen.width());
    height = std::min(std::max(height, MinHeight), screen.height());
    setFixedSize(width, height);

    // The buttons sit 12 px above the bottom edge: with height 135 that is 135 - 25 - 12 = 98. The
    // check box goes a further 12 px above them.
    const int buttonTop = height - ButtonHeight - 12;
    cbIsShowMessage->setVisible(withCheckBox);
    cbIsShowMessage->move(LabelLeft, buttonTop - cbIsShowMessage->height() - 12);

    m_singleButton = !yesNo;
    btnNo->setVisible(yesNo);
    if (yesNo) {
        btnOk->setText(QStringLiteral("Да"));
        // The two buttons straddle the centre with a 4 px gap: at width 400, Да is at 123 and Нет
        // at 202.
        btnOk->move(width / 2 - ButtonWidth - 2, buttonTop);
        btnNo->move(width / 2 + 2, buttonTop);
    } else {
        btnOk->setText(QStringLiteral("OK"));
        btnOk->move((width - ButtonWidth) / 2, buttonTop);
    }
    CenterOnDesktop(this);
}

void TDlgQueryForm::keyPressEvent(QKeyEvent *event)
{
    // The lone "OK" is the cancel button too: Esc answers it.
    if (m_singleButton && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        btnOk->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool ShowQueryDialog(QMessageBox::Icon icon, const QString &text, const QString &title, bool yesNo,
                     bool withCheckBox)
{
    TDlgQueryForm dialog;
    dialog.setModal(true);
    dialog.Prepare(icon, text, title, yesNo, withCheckBox);
    // An empty std::function tests false, so exec() runs unless a responder is set.
    const int result = responder() ? responder()(dialog) : dialog.exec();
    // isHidden reflects Prepare's setVisible(withCheckBox), so the value is written only for calls
    // that asked for the box. A failed write is swallowed, so the answer is still returned.
    if (!dialog.cbIsShowMessage->isHidden()) {
        try {
            AppIni().WriteBool(QStringLiteral("IsShowRefreshPrice"), !dialog.cbIsShowMessage->isChecked());
        } catch (const AppError &) {
        }
    }
    return result == QDialog::Accepted;
}

QString Exclaimed(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Trailing spaces are ignored by the test but kept in the result. "Готово. " comes back
    // unchanged, "Ошибка" becomes "Ошибка!", and an empty or blank text gets "!" appended.
    if (!trimmed.isEmpty() && QStringView(u".!?\u2026").contains(trimmed.back()))
        return text;
    return text + u'!';
}

void ShowErrorMessage(const QString &text)
{
    ShowQueryDialog(QMessageBox::Critical, Exclaimed(text), QStringLiteral("Ошибка"), false, false);
}

void ShowWarningMessage(const QString &text)
{
    ShowQueryDialog(QMessageBox::Warning, Exclaimed(text), QStringLiteral("Предупреждение"), false, false);
}

void ShowInfoMessage(const QString &text)
{
    ShowQueryDialog(QMessageBox::Information, text + u'.', QStringLiteral("Сообщение"), false, false);
}

bool AskConfirmation(const QString &text)
{
    return ShowQueryDialog(QMessageBox::Question, text + u" ?", QStringLiteral("Подтверждение"), true, false);
}

void SetQueryDialogResponder(QueryDialogResponder r) { responder() = std::move(r); }
