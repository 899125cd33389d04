/*
 * Builds and runs the order details dialog and the order file choosers. The constructor lays out
 * four labelled fields, fills them from the settings and picks the file kind from the current
 * company's order format. okClicked checks the name, then the path if the file row is visible, and
 * asks before overwriting. done() stores the fields whatever the result. The responder and both
 * choosers are function-local hooks that tests set; when a hook is empty, exec() or a QFileDialog
 * is used.
 */
#include "basket/OrderDetailsDialog.h"

#include "basket/OrderMail.h"
#include "core/AppError.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "widgets/BalloonHint.h"
#include "widgets/DialogControls.h"
#include "widgets/Help.h"
#include "widgets/MessageDialog.h"
#include "widgets/WaitWindow.h"
#include "widgets/WindowHelpers.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QProcess>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int HintTimeoutMs = 5000;
const QString CannotCreateOrder = u"Невозможно создать заказ"_s;
const QString BadFilePath = u"Неверный путь к файлу"_s;

const QString SettingName = u"InformationName"_s;
const QString SettingTouch = u"InformationTouch"_s;
const QString SettingPhone = u"InformationPhone"_s;
const QString SettingFile = u"InformationFile"_s;

// Function-local statics are built on first use, so setting a hook never depends on the order of
// static initialisation.
InformationFormResponder &formResponder()
{
    static InformationFormResponder instance;
    return instance;
}

OrderFileChooser &saveChooser()
{
    static OrderFileChooser instance;
    return instance;
}

OrderFileChooser &openChooser()
{
    static OrderFileChooser instance;
    return instance;
}

// Doubles each inner quote, so O'Hara becomes 'O''Hara'.
QString SingleQuoted(QString text)
{
    return u'\'' + text.replace(u'\'', u"''"_s) + u'\'';
}

QString RunFileDialog(QWidget *parent, QFileDialog::AcceptMode mode, const QString &caption, const QString &startPath,
                      const QString &filter, const QString &defaultExt)
{
    QFileDialog dialog(parent, caption, QString(), filter);
    dialog.setAcceptMode(mode);
    // Saving accepts a new name, while opening requires an existing file.
    dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(defaultExt);
    // The order dialog asks about overwriting itself, once the name is final.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // A folder opens the dialog in that folder, a file path preselects that file, and an empty
    // path leaves the dialog's own default.
    if (QFileInfo(startPath).isDir())
        dialog.setDirectory(startPath);
    else if (!startPath.isEmpty())
        dialog.selectFile(startPath);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
}

QString ChooseFile(const OrderFileChooser &standIn, QWidget *parent, QFileDialog::AcceptMode mode,
                   const QString &caption, const QString &startPath, const QString &filter, const QString &defaultExt)
{
    if (standIn)
        return standIn(parent, startPath, filter, defaultExt);
    return RunFileDialog(parent, mode, caption, startPath, filter, defaultExt);
}

} // namespace

// ---------------------------------------------------------------- the dialog

TInformationForm::TInformationForm(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(u"InformationForm"_s);
    setWindowTitle(u"Оформление заказа"_s);
    setModal(true);
    setProperty("helpContext", int(HelpOrderDetails));

    // Creates the edit and its label together. The label is returned through the reference, and
    // setBuddy lets the label's mnemonic move focus to the edit.
    const auto makeEdit = [this](const char *name, const QString &label, QLabel *&labelWidget) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setMinimumWidth(340);
        labelWidget = new QLabel(label, this);
        labelWidget->setBuddy(edit);
        return edit;
    };
    edtName = makeEdit("edtName", u"Наименование организации: "_s, lblName);
    edtTouch = makeEdit("edtTouch", u"Контактное лицо: "_s, lblTouch);
    edtPhone = makeEdit("edtPhone", u"Телефон: "_s, lblPhone);
    edtFile = makeEdit("edtFile", u"Имя файла заказа: "_s, lblFile);
    lblName->setObjectName(u"lblName"_s);
    lblTouch->setObjectName(u"lblTouch"_s);
    lblPhone->setObjectName(u"lblPhone"_s);
    lblFile->setObjectName(u"lblFile"_s);
    // The file field gets no length limit; only the three detail fields are capped at 200
    // characters.
    edtName->setMaxLength(200);
    edtTouch->setMaxLength(200);
    edtPhone->setMaxLength(200);

    btnBrowse = MakeBrowseButton(edtFile, u"Выбрать файл"_s);

    const DialogButtons dialogButtons = MakeDialogButtons(this, "btnOk", u"ОК"_s, "btnCancel", u"Отмена"_s);
    btnOk = dialogButtons.accept;
    btnCancel = dialogButtons.close;
    btnHelp = dialogButtons.help;

    auto *fields = new QGridLayout;
    fields->setHorizontalSpacing(8);
    fields->setVerticalSpacing(8);
    int row = 0;
    // The three detail edits span columns 1 and 2. The file edit takes column 1 alone, which
    // leaves column 2 for the browse button.
    for (auto [label, edit] : {std::pair{lblName, edtName}, {lblTouch, edtTouch}, {lblPhone, edtPhone}}) {
        fields->addWidget(label, row, 0);
        fields->addWidget(edit, row, 1, 1, 2);
        ++row;
    }
    fields->addWidget(lblFile, row, 0);
    fields->addWidget(edtFile, row, 1);
    fields->addWidget(btnBrowse, row, 2);
    fields->setColumnStretch(1, 1);

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 12);
    layout->setSpacing(12);
    layout->addLayout(fields);
    layout->addWidget(line);
    layout->addLayout(dialogButtons.row);
    // The fixed-size constraint pins the dialog to its layout's size hint, so hiding the file row
    // shrinks it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(btnOk, &QPushButton::clicked, this, &TInformationForm::okClicked);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnHelp, &QPushButton::clicked, this, [] { ShowHelpTopic(HelpOrderDetails); });
    connect(btnBrowse, &QToolButton::clicked, this, &TInformationForm::browseClicked);

    edtName->setText(AppIni().ReadStringDef(SettingName, QString()));
    edtTouch->setText(AppIni().ReadStringDef(SettingTouch, QString()));
    edtPhone->setText(AppIni().ReadStringDef(SettingPhone, QString()));
    const EnterpriseRow *company = CurrentCompanyRow();
    // With no current company row, format 0 chooses the kind.
    m_kind = OrderFileKindFor(company ? company->formatOrder : 0);
    // Uses the stored path, or the default path for this kind's extension when none is stored, and
    // passes it through InitialOrderPath with that extension.
    edtFile->setText(InitialOrderPath(AppIni().ReadStringDef(SettingFile, DefaultOrderPath(m_kind.defaultExt)),
                                      m_kind.defaultExt));
}

void TInformationForm::SetFileRowVisible(bool visible)
{
    lblFile->setVisible(visible);
    edtFile->setVisible(visible);
    btnBrowse->setVisible(visible);
}

// Uses isHidden rather than isVisible so the answer is correct before the dialog has been shown.
bool TInformationForm::IsFileRowVisible() const { return !edtFile->isHidden(); }

void TInformationForm::done(int result)
{
    // Remembered whatever closed the dialog; a settings store that refuses is no reason to complain.
    const std::pair<QString, QLineEdit *> settings[] = {
        {SettingName, edtName}, {SettingTouch, edtTouch}, {SettingPhone, edtPhone}, {SettingFile, edtFile}};
    // Runs on every close, including Cancel and Escape. Each write catches its own AppError, so
    // one refused setting does not stop the others.
    for (const auto &[name, edit] : settings) {
        try {
            AppIni().WriteString(name, edit->text());
        } catch (const AppError &) {
        }
    }
    QDialog::done(result);
}

void TInformationForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Centred only on the first show; later shows keep wherever the dialog was.
    if (!m_centred) {
        m_centred = true;
        adjustSize();
        CenterOnDesktop(this);
    }
}

void TInformationForm::keyPressEvent(QKeyEvent *event)
{
    // Reaches here only when no application-wide F1 (the main window's help) took it.
    if (!ShowHelpOnF1(event, HelpOrderDetails))
        QDialog::keyPressEvent(event);
}

void TInformationForm::okClicked()
{
    // The name is required even when the file row is hidden.
    if (edtName->text().isEmpty()) {
        ShowControlHint(edtName, u"Необходимо ввести наименование организации. "_s, CannotCreateOrder, HintTimeoutMs);
        return;
    }
    // With the file row hidden, no path checks run and edtFile keeps whatever text it holds.
    if (!IsFileRowVisible()) {
        accept();
        return;
    }
    // A relative path is resolved against the current directory, and the resolved form comes back
    // in check.path.
    const OrderPathCheck check = CheckOrderPath(edtFile->text(), QDir::currentPath());
    switch (check.problem) {
    case OrderPathCheck::Empty:
        ShowControlHint(edtFile, u"Необходимо указать имя файла. "_s, CannotCreateOrder, HintTimeoutMs);
        return;
    case OrderPathCheck::NoFolder:
        ShowFieldHint(edtFile, u"Каталог"_s + SingleQuoted(check.folder) + u" не существует. "_s, BadFilePath,
                      HintTimeoutMs);
        return;
    case OrderPathCheck::BadExtension:
        ShowFieldHint(edtFile, u"Указан файл с недопустимым расширением. "_s, BadFilePath, HintTimeoutMs);
        return;
    case OrderPathCheck::LegacyExtension:
        ShowFieldHint(edtFile, LegacyWorkbookRefusal + u". "_s, BadFilePath, HintTimeoutMs);
        return;
    case OrderPathCheck::None:
        break;
    }
    // Asked only after every other check has passed; declining leaves the dialog open for another
    // name.
    if (check.exists &&
        !AskConfirmation(u"Файл с именем '"_s + check.path + u"' уже существует. \r\nФайл будет перезаписан. Продолжить"_s))
        return;
    // Replaced with the resolved path so that callers read the full path.
    edtFile->setText(check.path);
    accept();
}

void TInformationForm::browseClicked()
{
    const QString chosen = ChooseFile(saveChooser(), this, QFileDialog::AcceptSave, u"Сохранить заказ"_s,
                                      edtFile->text(), m_kind.filter, m_kind.defaultExt);
    if (!chosen.isEmpty())
        edtFile->setText(chosen);
}

int ShowInformationForm(TInformationForm &form)
{
    // When a responder is set, it runs in place of exec() and its return value is passed through
    // as the dialog's result.
    return formResponder() ? formResponder()(form) : form.exec();
}

void SetInformationFormResponder(InformationFormResponder responder) { formResponder() = std::move(responder); }

void SetSaveOrderChooser(OrderFileChooser chooser) { saveChooser() = std::move(chooser); }

void SetOpenOrderChooser(OrderFileChooser chooser) { openChooser() = std::move(chooser); }

QString ChooseOrderFileToOpen(QWidget *parent, const QString &startPath, const QString &filter,
                              const QString &defaultExt)
{
    return ChooseFile(openChooser(), parent, QFileDialog::AcceptOpen, u"Открыть заказ"_s, startPath, filter,
                      defaultExt);
}
