/*
 * Builds the message dialog used for database errors, errors, and messages that carry an extra
 * action. It shows an icon, a word-wrapped message and buttons, plus a hidden details panel that
 * "Подробнее" toggles. The window resizes to fit as the panel appears or disappears. Each free
 * function creates a dialog on the stack, adjusts its title, icon or buttons, and passes it to
 * showDialog. showDialog sets it modal and either runs exec or hands it to the responder that
 * tests install.
 */
#include "widgets/ErrorDetailsDialog.h"

#include "widgets/MessageDialog.h"
#include "widgets/WindowHelpers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {

DbErrorDialogResponder &responder()
{
    // A function-local static is created on first use, so setting or reading the responder does
    // not depend on the order in which statics are initialised.
    static DbErrorDialogResponder instance;
    return instance;
}

// btnMore switches between these two texts to show whether the details are open or closed.
const QString MoreText = QStringLiteral("Подробнее >>");
const QString LessText = QStringLiteral("<< Подробнее");

} // namespace

// These flags give a fixed-size, always-on-top dialog with only title and close in its frame.
TDlgWarningDbForm::TDlgWarningDbForm(const QString &message, const QString &details, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("DlgWarningDbForm"));
    setWindowTitle(QStringLiteral("Предупреждение"));
    setMinimumWidth(240);

    imgIcon = new QLabel(this);
    imgIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(32, 32));
    imgIcon->setFixedSize(36, 36);
    imgIcon->setAlignment(Qt::AlignCenter);

    lblMessage = new QLabel(Exclaimed(message), this);
    lblMessage->setObjectName(QStringLiteral("lblMessage"));
    lblMessage->setTextFormat(Qt::PlainText);
    lblMessage->setWordWrap(true);
    lblMessage->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // As wide as its longest word (a file's path) needs, within reason, and as high as the text.
    int widest = 0;
    // The message is split on whitespace to find its widest word; a long path cannot wrap, so the
    // label must be at least that wide. For example, a 480 px path gives 484, while short words
    // give the 350 minimum; 600 is the cap.
    for (const QString &word : lblMessage->text().split(QRegularExpression(QStringLiteral("\\s+"))))
        widest = std::max(widest, lblMessage->fontMetrics().horizontalAdvance(word));
    lblMessage->setFixedWidth(std::clamp(widest + 4, 350, 600));
    lblMessage->setMinimumHeight(58);

    btnClose = new QPushButton(QStringLiteral("Закрыть"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setDefault(true);
    btnMore = new QPushButton(MoreText, this);
    btnMore->setObjectName(QStringLiteral("btnMore"));
    btnMore->setAutoDefault(false);
    for (QPushButton *button : {btnClose, btnMore})
        button->setMinimumWidth(112);

    memDetails = new QPlainTextEdit(details, this);
    memDetails->setObjectName(QStringLiteral("memDetails"));
    memDetails->setReadOnly(true);
    memDetails->setFixedHeight(120);
    pnlDetails = new QWidget(this);
    pnlDetails->setObjectName(QStringLiteral("pnlDetails"));
    auto *detailsLayout = new QVBoxLayout(pnlDetails);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    detailsLayout->addWidget(memDetails);
    // The panel starts hidden. IsDetailsShown tests isHidden rather than isVisible, so it answers
    // correctly even before the dialog is shown.
    pnlDetails->hide();

    auto *messageRow = new QHBoxLayout;
    messageRow->setSpacing(12);
    messageRow->addWidget(imgIcon, 0, Qt::AlignTop);
    messageRow->addWidget(lblMessage);

    // The row is kept as a member so AddButton can insert into it later.
    m_buttonRow = new QHBoxLayout;
    m_buttonRow->addStretch();
    m_buttonRow->addWidget(btnClose);
    m_buttonRow->addWidget(btnMore);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 12);
    layout->setSpacing(10);
    layout->addLayout(messageRow);
    layout->addLayout(m_buttonRow);
    layout->addWidget(pnlDetails);
    // The window follows its content: it grows and shrinks with the details.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // A plain QDialog already treats Esc as reject, which is what "Закрыть" does.
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnMore, &QPushButton::clicked, this, &TDlgWarningDbForm::ToggleDetails);

    // Activating the layout first gives the fixed-size dialog its final size before it is centred.
    layout->activate();
    CenterOnDesktop(this);
}

void TDlgWarningDbForm::ShowAsError()
{
    setWindowTitle(QStringLiteral("Ошибка"));
    imgIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this).pixmap(32, 32));
}

QPushButton *TDlgWarningDbForm::AddButton(const QString &text)
{
    auto *button = new QPushButton(text, this);
    button->setAutoDefault(false);
    button->setMinimumWidth(112);
    // Index 0 is the stretch, so a new button goes right before Close. Each later added button
    // lands in front of the earlier ones.
    m_buttonRow->insertWidget(1, button);   // after the stretch
    return button;
}

bool TDlgWarningDbForm::IsDetailsShown() const { return !pnlDetails->isHidden(); }

void TDlgWarningDbForm::ToggleDetails()
{
    const bool show = !IsDetailsShown();
    pnlDetails->setVisible(show);
    btnMore->setText(show ? LessText : MoreText);
    // Activating again resizes the window at once to include or drop the details panel.
    layout()->activate();
}

namespace {

void showDialog(TDlgWarningDbForm &dialog)
{
    // The dialog is made modal on the responder path as well, so a responder sees the same state
    // that exec would.
    dialog.setModal(true);
    if (responder())
        responder()(dialog);
    else
        dialog.exec();
}

} // namespace

void ShowDbErrorDialog(const QString &message, const QString &details)
{
    TDlgWarningDbForm dialog(message, details);
    showDialog(dialog);
}

void ShowErrorWithDetails(const QString &message, const QString &details)
{
    // Without details there is nothing behind "Подробнее", so the plain message is used instead.
    if (details.isEmpty()) {
        ShowErrorMessage(message);
        return;
    }
    TDlgWarningDbForm dialog(message, details);
    dialog.ShowAsError();
    showDialog(dialog);
}

void ShowWarningWithAction(const QString &message, const QString &details, const QString &actionText,
                           const std::function<void()> &action)
{
    TDlgWarningDbForm dialog(message, details);
    // The action is connected to neither accept nor reject, so running it leaves the dialog open.
    // The dialog as context drops the connection when the dialog goes away.
    QObject::connect(dialog.AddButton(actionText), &QPushButton::clicked, &dialog, action);
    showDialog(dialog);
}

void ShowInfoWithAction(const QString &message, const QString &actionText, const std::function<void()> &action)
{
    TDlgWarningDbForm dialog(message, QString());
    dialog.setWindowTitle(QStringLiteral("Сообщение"));
    dialog.imgIcon->setPixmap(dialog.style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, &dialog).pixmap(32, 32));
    // This message has no details, so the button that would show them is hidden.
    dialog.btnMore->hide();
    QObject::connect(dialog.AddButton(actionText), &QPushButton::clicked, &dialog, action);
    showDialog(dialog);
}

void SetDbErrorDialogResponder(DbErrorDialogResponder r) { responder() = std::move(r); }
