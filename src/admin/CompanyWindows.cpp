/*
 * Builds two dialogs over the company row: a read-only card with the logo, name and contacts, and
 * the options form that edits the row. The options form reads the row and its stamp when built,
 * keeps an untouched copy in m_before and puts edits into m_row. OK copies the controls into m_row
 * and stores it only when it differs, and it offers the stored data when someone else changed the
 * row meanwhile. ShowSettingsForm runs the options form through a responder when one is set,
 * instead of exec.
 */
#include "admin/CompanyWindows.h"

#include "admin/CompanySettings.h"
#include "admin/ProductDialog.h"
#include "core/AppError.h"
#include "db/CatalogueDatabase.h"
#include "widgets/Help.h"
#include "widgets/LinkLabel.h"
#include "widgets/MessageDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

SettingsFormResponder &settingsResponder()
{
    // One responder for the whole process, empty until SetSettingsFormResponder sets one.
    static SettingsFormResponder instance;
    return instance;
}

QLineEdit *ReadOnlyField(const QString &text, QWidget *parent)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setReadOnly(true);
    edit->setFrame(false);
    QPalette plain = edit->palette();
    // The base takes the window colour, so the read-only field looks like a label while its text
    // can still be selected and copied.
    plain.setColor(QPalette::Base, plain.color(QPalette::Window));
    edit->setPalette(plain);
    // Wide enough for its text where the screen allows, and read from its start.
    edit->setMinimumWidth(std::min(edit->fontMetrics().horizontalAdvance(text) + 16, 560));
    // With the cursor at 0, a text longer than the field shows its beginning.
    edit->setCursorPosition(0);
    return edit;
}

QPixmap Logo(const QByteArray &image)
{
    QPixmap logo;
    // Empty or unreadable bytes leave a null pixmap, so the label shows no picture.
    logo.loadFromData(image);
    return logo;
}

} // namespace

// Setting an empty function makes ShowSettingsForm call exec again.
void SetSettingsFormResponder(SettingsFormResponder responder) { settingsResponder() = std::move(responder); }

int ShowSettingsForm(TSettingsForm &form)
{
    // The responder's return value stands in for the dialog's result code.
    return settingsResponder() ? settingsResponder()(form) : form.exec();
}

// ---------------------------------------------------------------- the company card

TCompanyForm::TCompanyForm(const EnterpriseRow &company, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint), m_www(company.www)
{
    setObjectName(u"CompanyForm"_s);
    setWindowTitle(u"О компании..."_s);
    imgMain = new QLabel(this);
    imgMain->setObjectName(u"imgMain"_s);
    imgMain->setPixmap(Logo(company.image));
    imgMain->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    imgMain->setCursor(Qt::PointingHandCursor);
    // Without this filter the label's mouse releases never reach eventFilter, and the logo would
    // not open the site.
    imgMain->installEventFilter(this);
    lblName = new QLabel(company.name, this);
    lblName->setObjectName(u"lblName"_s);
    lblName->setWordWrap(true);
    QFont big = lblName->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.4);
    lblName->setFont(big);
    edtAddress = ReadOnlyField(company.address, this);
    edtPhone = ReadOnlyField(company.phone, this);
    edtInn = ReadOnlyField(company.inn, this);
    lblEmail = new TLinkLabel(company.email, QUrl(u"mailto:"_s + company.email), this);
    lblEmail->setObjectName(u"lblEmail"_s);
    // fromUserInput turns a bare host name, as the www field may hold, into a full web URL;
    // eventFilter does the same with m_www.
    lblWWW = new TLinkLabel(company.www, QUrl::fromUserInput(company.www), this);
    lblWWW->setObjectName(u"lblWWW"_s);
    edtWorkingTime = ReadOnlyField(company.workingTime, this);
    lblComment = new QLabel(company.comment, this);
    lblComment->setObjectName(u"lblComment"_s);
    lblComment->setWordWrap(true);
    btnClose = new QPushButton(u"Закрыть"_s, this);
    btnClose->setObjectName(u"btnClose"_s);
    btnClose->setDefault(true);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);

    auto *form = new QFormLayout;
    form->addRow(u"Адрес:"_s, edtAddress);
    form->addRow(u"Телефон:"_s, edtPhone);
    form->addRow(u"ИНН/КПП:"_s, edtInn);
    form->addRow(u"Эл. почта: "_s, lblEmail);
    form->addRow(u"Веб-сайт: "_s, lblWWW);
    form->addRow(u"Рабочее время:"_s, edtWorkingTime);
    auto *close = new QHBoxLayout;
    close->addStretch(1);
    close->addWidget(btnClose);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(imgMain);
    layout->addWidget(lblName);
    layout->addLayout(form);
    layout->addWidget(lblComment);
    layout->addLayout(close);
    setMinimumWidth(460);
}

bool TCompanyForm::eventFilter(QObject *watched, QEvent *event)
{
    // The logo is a link to the web site too.
    if (watched == imgMain && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        // Only a left-button release on the logo opens the site. Returning true keeps the label
        // from handling that event too.
        OpenUrl(QUrl::fromUserInput(m_www));
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------- the options

TSettingsForm::TSettingsForm(TDM &dm, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), m_dm(dm)
{
    setObjectName(u"SettingsForm"_s);
    setWindowTitle(u"Параметры"_s);
    // The stamp is read first because ReadCompanyForEditing reopens qryEnterprise. The row copied
    // next is then the same freshly read version the stamp describes.
    m_stamp = ReadCompanyForEditing(dm);
    // m_before stays as read, so OK can tell whether anything changed; m_row takes the edits.
    m_before = m_row = dm.qryEnterprise.Row();

    // Each edit gets an object name matching its member, like the other widgets.
    const auto line = [this](const char *name, const QString &text) {
        auto *edit = new QLineEdit(text, this);
        edit->setObjectName(QString::fromLatin1(name));
        return edit;
    };
    edtName = line("edtName", m_row.name);
    edtName->setMinimumWidth(380);
    edtAddress = line("edtAddress", m_row.address);
    edtPhone = line("edtPhone", m_row.phone);
    edtInn = line("edtInn", m_row.inn);
    edtEmail = line("edtEmail", m_row.email);
    edtWWW = line("edtWWW", m_row.www);
    edtWorkingTime = line("edtWorkingTime", m_row.workingTime);
    imgMain = new QLabel(this);
    imgMain->setObjectName(u"imgMain"_s);
    imgMain->setFixedSize(120, 60);
    imgMain->setFrameShape(QFrame::StyledPanel);
    imgMain->setScaledContents(true);
    btnEdit = new QPushButton(u"Изменить логотип"_s, this);
    btnEdit->setObjectName(u"btnEdit"_s);
    // Only OK is the default button, so Enter in a field presses OK and not the logo button.
    btnEdit->setAutoDefault(false);
    memoComment = new QPlainTextEdit(m_row.comment, this);
    memoComment->setObjectName(u"memoComment"_s);
    memoComment->setTabChangesFocus(true);
    memoComment->setFixedHeight(70);
    lkpFormatOrder = new QComboBox(this);
    lkpFormatOrder->setObjectName(u"lkpFormatOrder"_s);
    lkpFormatOrder->addItems(OrderFormatNames());
    // Any FORMATORDER other than 1 shows as the text format, and any flag other than 1 leaves the
    // box unchecked.
    lkpFormatOrder->setCurrentIndex(m_row.formatOrder == 1 ? 1 : 0);
    chkShowChildGroupProducts = new QCheckBox(u"При поиске показывать товар во вложенных группах"_s, this);
    chkShowChildGroupProducts->setObjectName(u"chkShowChildGroupProducts"_s);
    chkShowChildGroupProducts->setChecked(m_row.showChildGroupProducts == 1);
    edtInet = line("edtInet", m_row.inet);
    edtImageInet = line("edtImageInet", m_row.imageInet);
    btnOk = new QPushButton(u"ОК"_s, this);
    btnOk->setObjectName(u"btnOk"_s);
    btnOk->setDefault(true);
    btnClose = new QPushButton(u"Отмена"_s, this);
    btnClose->setObjectName(u"btnClose"_s);
    btnClose->setAutoDefault(false);
    btnHelp = new QPushButton(u"Помощь"_s, this);
    btnHelp->setObjectName(u"btnHelp"_s);
    btnHelp->setAutoDefault(false);

    auto *logo = new QHBoxLayout;
    logo->addWidget(imgMain);
    logo->addWidget(btnEdit, 0, Qt::AlignBottom);
    logo->addStretch(1);
    auto *form = new QFormLayout;
    form->addRow(u"Наименование компании:"_s, edtName);
    form->addRow(u"Адрес:"_s, edtAddress);
    form->addRow(u"Телефон:"_s, edtPhone);
    form->addRow(u"ИНН/КПП:"_s, edtInn);
    form->addRow(u"Эл.почта:"_s, edtEmail);
    form->addRow(u"Веб-сайт:"_s, edtWWW);
    form->addRow(u"Рабочее время:"_s, edtWorkingTime);
    form->addRow(u"Логотип:"_s, logo);
    form->addRow(u"Примечание:"_s, memoComment);
    form->addRow(u"Формат заказа:"_s, lkpFormatOrder);
    form->addRow(chkShowChildGroupProducts);
    auto *addresses = new QVBoxLayout;
    addresses->addWidget(new QLabel(u"Ресурс интернета, с которого скачивать обновление:"_s, this));
    addresses->addWidget(edtInet);
    addresses->addWidget(new QLabel(u"Ресурс интернета, с которого скачивать изображения товаров:"_s, this));
    addresses->addWidget(edtImageInet);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnHelp);
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnClose);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(addresses);
    layout->addLayout(buttons);
    // The logo is shown once here; after that it follows m_row.image through showLogo.
    showLogo();

    connect(btnEdit, &QPushButton::clicked, this, [this] {
        const QString path = ChoosePictureFile(this);
        // An empty path, or one that no longer exists, changes nothing.
        if (!path.isEmpty() && QFileInfo::exists(path))
            LoadLogo(path);
    });
    connect(btnOk, &QPushButton::clicked, this, &TSettingsForm::btnOkClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnHelp, &QPushButton::clicked, this, [] { ShowHelpTopic(HelpCatalogueOptions); });
}

// Puts every field of m_row back into its control; used after the stored row replaced the edits.
void TSettingsForm::showControls()
{
    edtName->setText(m_row.name);
    edtAddress->setText(m_row.address);
    edtPhone->setText(m_row.phone);
    edtInn->setText(m_row.inn);
    edtEmail->setText(m_row.email);
    edtWWW->setText(m_row.www);
    edtWorkingTime->setText(m_row.workingTime);
    memoComment->setPlainText(m_row.comment);
    lkpFormatOrder->setCurrentIndex(m_row.formatOrder == 1 ? 1 : 0);
    chkShowChildGroupProducts->setChecked(m_row.showChildGroupProducts == 1);
    edtInet->setText(m_row.inet);
    edtImageInet->setText(m_row.imageInet);
    showLogo();
}

void TSettingsForm::showLogo()
{
    imgMain->setPixmap(Logo(m_row.image));
}

void TSettingsForm::LoadLogo(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // If the file cannot be opened, the old logo stays.
        ShowErrorMessage(u"Невозможно открыть файл "_s + path);
        return;
    }
    // Only m_row changes; the new logo reaches the database only through OK.
    m_row.image = file.readAll();
    showLogo();
}

void TSettingsForm::readControls()
{
    m_row.name = edtName->text();
    m_row.address = edtAddress->text();
    m_row.phone = edtPhone->text();
    m_row.inn = edtInn->text();
    // Addresses are trimmed of surrounding spaces, while names and texts are stored as typed.
    m_row.email = edtEmail->text().trimmed();
    m_row.www = edtWWW->text().trimmed();
    m_row.workingTime = edtWorkingTime->text();
    m_row.comment = memoComment->toPlainText();
    // Index 1 gives FORMATORDER 1 and anything else gives 0, mirroring the constructor.
    m_row.formatOrder = lkpFormatOrder->currentIndex() == 1 ? 1 : 0;
    m_row.showChildGroupProducts = chkShowChildGroupProducts->isChecked() ? 1 : 0;
    m_row.inet = edtInet->text().trimmed();
    m_row.imageInet = edtImageInet->text().trimmed();
}

void TSettingsForm::btnOkClick()
{
    readControls();
    // Every stored field is compared. A field left out here would not count as a change, and
    // editing only that field would save nothing.
    const auto same = [](const EnterpriseRow &a, const EnterpriseRow &b) {
        return a.name == b.name && a.address == b.address && a.phone == b.phone && a.inn == b.inn &&
               a.email == b.email && a.www == b.www && a.workingTime == b.workingTime && a.comment == b.comment &&
               a.image == b.image && a.formatOrder == b.formatOrder &&
               a.showChildGroupProducts == b.showChildGroupProducts && a.inet == b.inet && a.imageInet == b.imageInet;
    };
    // An unchanged row closes the dialog without writing and leaves m_stored false.
    if (!same(m_row, m_before)) {
        try {
            SaveCompanyRow(m_dm, m_row, m_stamp);
        } catch (const EditConflict &e) {
            // Either way the next "ОК" compares with the version stored now.
            m_stamp = ReadCompanyForEditing(m_dm);
            // Yes replaces both the edits and m_before with the stored row and shows it. No keeps
            // the edits, and the new stamp lets the next OK write them over the stored row. Either
            // way the dialog stays open.
            if (ShowQueryDialog(QMessageBox::Warning,
                                e.message() + u".\r\n\r\nПоказать сохранённые данные? Ваши изменения в окне будут заменены"
                                              " ими.\r\n«Нет» — продолжить правку: следующее сохранение запишет ваш вариант поверх."_s,
                                u"Данные изменены другим пользователем"_s, true, false)) {
                m_before = m_row = m_dm.qryEnterprise.Row();
                showControls();
            }
            return;
        } catch (const AppError &e) {
            ShowErrorMessage(e.message());
            return;   // the dialog stays open
        }
        // Set only after a successful save.
        m_stored = true;
    }
    accept();
}

void TSettingsForm::keyPressEvent(QKeyEvent *event)
{
    // F1 opens the options help topic, and the key goes no further.
    if (ShowHelpOnF1(event, HelpCatalogueOptions))
        return;
    QDialog::keyPressEvent(event);
}
