/*
 * Implements the single-group dialog. The constructor builds and wires the controls. Execute loads
 * either a new code or an existing group's code, name and parent, runs the dialog through the test
 * responder or exec(), and after Accepted has store write the changes through GroupEditing.
 * CheckCode and keyPressEvent share m_codeRejected, so that Escape restores a refused code instead
 * of closing the dialog. parentChosen keeps m_chosenParent as the only parent store ever writes.
 */
#include "admin/GroupDialog.h"

#include "core/AppError.h"
#include "db/CatalogueDatabase.h"
#include "widgets/BalloonHint.h"
#include "widgets/MessageDialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <limits>

using namespace Qt::StringLiterals;

const QString TEditProductGroupForm::DuplicateCodeText =
    u"Группа с таким кодом уже создана. Используйте клавишу Escape для отмены изменений."_s;

namespace {

constexpr int HintTimeoutMs = 5000;

// A function-local static, so the responder exists on first use; while it is empty, Execute falls
// back to exec().
GroupDialogResponder &responder()
{
    static GroupDialogResponder instance;
    return instance;
}

} // namespace

void SetGroupDialogResponder(GroupDialogResponder standIn) { responder() = std::move(standIn); }

TEditProductGroupForm::TEditProductGroupForm(TDM &dm, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), m_dm(dm), m_groups(dm.dbMain)
{
    setObjectName(u"EditProductGroupForm"_s);
    edtCode = new QLineEdit(this);
    edtCode->setObjectName(u"edtCode"_s);
    // Only 1 up to the largest qint32 can be typed, so 0, which stands for the top level, and
    // negative codes never reach CheckCode.
    edtCode->setValidator(new QIntValidator(1, std::numeric_limits<qint32>::max(), edtCode));
    edtName = new QLineEdit(this);
    edtName->setObjectName(u"edtName"_s);
    edtName->setMinimumWidth(320);
    lkpParent = new QComboBox(this);
    lkpParent->setObjectName(u"lkpParent"_s);
    btnOK = new QPushButton(u"ОК"_s, this);
    btnOK->setObjectName(u"btnOK"_s);
    btnOK->setDefault(true);
    btnClose = new QPushButton(u"Отмена"_s, this);
    btnClose->setObjectName(u"btnClose"_s);
    btnClose->setAutoDefault(false);

    auto *form = new QFormLayout;
    form->addRow(u"Код:"_s, edtCode);
    form->addRow(u"Наименование:"_s, edtName);
    form->addRow(u"Главная группа:"_s, lkpParent);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnClose);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(btnOK, &QPushButton::clicked, this, &TEditProductGroupForm::btnOKClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(edtCode, &QLineEdit::editingFinished, this, &TEditProductGroupForm::CheckCode);
    // Any edit clears the refusal, so Escape closes the dialog again until CheckCode refuses the
    // code anew.
    connect(edtCode, &QLineEdit::textEdited, this, [this] { m_codeRejected = false; });
    connect(lkpParent, &QComboBox::activated, this, &TEditProductGroupForm::parentChosen);
}

bool TEditProductGroupForm::Execute(bool isNew, qint32 code)
{
    m_isNew = isNew;
    m_code = code;
    // Reset on every call, so a reused dialog keeps nothing of the previous group; a new group
    // starts at the top level.
    m_parent = 0;
    m_name.clear();
    if (!isNew) {
        const ProductGroupRow *row = m_dm.qryProductGroups.Find(code);
        // A group that is gone gives false without showing the dialog.
        if (!row)
            return false;
        m_name = row->name;
        m_parent = row->parentCode.value_or(0);
    }
    m_chosenParent = m_parent;
    setWindowTitle(isNew ? u"Новая группа"_s : m_name);
    edtCode->setText(QString::number(code));
    edtName->setText(m_name);
    lkpParent->clear();
    const std::vector<ListGroupRow> choices = m_dm.qryListProductGroups();
    if (choices.empty())
        lkpParent->addItem(u"Нет"_s, 0);
    for (const ListGroupRow &choice : choices)
        lkpParent->addItem(choice.name, choice.code);
    // findData gives -1 when the stored parent is not among the choices; the max then selects the
    // first item.
    lkpParent->setCurrentIndex(std::max(lkpParent->findData(m_parent), 0));

    const int result = responder() ? responder()(*this) : exec();
    // store runs only after Accepted; a false from it means nothing was written or an error was
    // shown.
    return result == QDialog::Accepted && store();
}

bool TEditProductGroupForm::CheckCode()
{
    bool ok = false;
    const qint32 typed = edtCode->text().toInt(&ok);
    // Accepted when the text is not a number, is the group's own code, or is unused: editing group
    // 5 and typing 5 passes even though group 5 exists.
    if (!ok || typed == m_code || !m_dm.qryProductGroups.Find(typed)) {
        m_codeRejected = false;
        return true;
    }
    m_codeRejected = true;
    ShowFieldHint(edtCode, DuplicateCodeText, u"Неверное значение"_s, HintTimeoutMs);
    return false;
}

void TEditProductGroupForm::parentChosen()
{
    const qint32 chosen = lkpParent->currentData().toInt();
    // The group itself or one of its descendants: put back silently.
    if (!m_isNew && chosen != 0 && m_groups.IsInBlock(m_code, chosen)) {
        lkpParent->setCurrentIndex(std::max(lkpParent->findData(m_chosenParent), 0));
        return;
    }
    m_chosenParent = chosen;
}

void TEditProductGroupForm::btnOKClick()
{
    // CheckCode runs first so a duplicate shows its hint; empty text blocks OK silently.
    if (!CheckCode() || edtCode->text().isEmpty())
        return;
    if (edtName->text().isEmpty()) {
        ShowControlHint(edtName, u"Необходимо заполнить поле \"Наименование\". "_s, QString(), HintTimeoutMs);
        return;
    }
    accept();
}

bool TEditProductGroupForm::store()
{
    const qint32 code = edtCode->text().toInt();
    const QString name = edtName->text();
    try {
        if (m_isNew) {
            m_code = m_groups.AddGroup(code, name, m_chosenParent);
        } else {
            if (code == m_code && name == m_name && m_chosenParent == m_parent)
                return false;   // confirmed unchanged
            // The name is set before any code change, so it addresses the row by the code it still
            // has.
            if (name != m_name)
                m_groups.SetName(m_code, name);
            // When SetCode returns false because the code was taken meanwhile, m_code stays old
            // and SetParent still finds the row.
            if (code != m_code && m_groups.SetCode(m_code, code))
                m_code = code;
            if (m_chosenParent != m_parent)
                m_groups.SetParent(m_code, m_chosenParent);
        }
    } catch (const AppError &e) {
        // Each GroupEditing call commits on its own, so steps done before the failing one stay
        // stored.
        ShowErrorMessage(e.message());
        return false;
    }
    // Reopened so the next Find and CheckCode see the changed group.
    m_dm.qryProductGroups.Open();
    return true;
}

void TEditProductGroupForm::keyPressEvent(QKeyEvent *event)
{
    // While a code is refused, Escape gives the code back instead of closing.
    if (event->key() == Qt::Key_Escape && m_codeRejected) {
        // Gives back the group's stored code, or the offered code for a new group.
        edtCode->setText(QString::number(m_code));
        m_codeRejected = false;
        return;
    }
    QDialog::keyPressEvent(event);
}
