/*
 * Edits one product in a dialog. Execute loads a stored row, or starts a new one, into m_row;
 * showRecord copies it into the fields; btnOKClick reads them back, checks them and saves through
 * SaveProduct. The save passes the stamp taken before the read, so a change made by someone else
 * in between comes back as an EditConflict. Pictures from a file or from an address go straight
 * into m_row and reach the database with the rest on OK. When set, the static responder and
 * picture chooser take the place of exec() and the open-file dialog.
 */
#include "admin/ProductDialog.h"

#include "admin/GroupDialog.h"
#include "admin/PictureDownloadDialog.h"
#include "admin/ProductEditing.h"
#include "browse/CardView.h"
#include "browse/ProductSelection.h"
#include "browse/ProductWindow.h"
#include "core/AppError.h"
#include "core/Formats.h"
#include "db/CatalogueDatabase.h"
#include "widgets/BalloonHint.h"
#include "widgets/ErrorDetailsDialog.h"
#include "widgets/Help.h"
#include "widgets/MessageDialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr int HintTimeoutMs = 5000;

// Function-local statics, empty until set; an empty one brings back exec() or QFileDialog.
ProductDialogResponder &dialogResponder()
{
    static ProductDialogResponder instance;
    return instance;
}

PictureFileChooser &fileChooser()
{
    static PictureFileChooser instance;
    return instance;
}

// Whole numbers grouped by thousands, other numbers with the decimals they need.
QString ShowQuantity(double value)
{
    // Whole values below 1e15 go through the grouped money format with its last three characters
    // cut; anything else, such as 2.5, goes through FormatQuantity.
    return value == std::floor(value) && std::abs(value) < 1e15 ? FormatGroupedMoney(value).chopped(3)
                                                                 : FormatQuantity(value);
}

} // namespace

void SetProductDialogResponder(ProductDialogResponder responder) { dialogResponder() = std::move(responder); }
void SetPictureFileChooser(PictureFileChooser chooser) { fileChooser() = std::move(chooser); }

QString ChoosePictureFile(QWidget *parent)
{
    // A chooser that is set answers in place of the file dialog; an empty path means that nothing
    // was chosen.
    if (fileChooser())
        return fileChooser()(parent);
    return QFileDialog::getOpenFileName(parent, u"Загрузить изображение из файла"_s, QString(),
                                        u"JPEG (*.jpg *.jpeg);;Все файлы (*)"_s);
}

TProductForm::TProductForm(TDM &dm, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), m_dm(dm)
{
    setObjectName(u"ProductForm"_s);
    const auto line = [this](const char *name) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        return edit;
    };
    edtCode = line("edtCode");
    // 20 characters for code and barcode and 300 for the name; the field itself refuses longer
    // typing.
    edtCode->setMaxLength(20);
    edtName = line("edtName");
    edtName->setMaxLength(300);
    lkpProductGroups = new QComboBox(this);
    lkpProductGroups->setObjectName(u"lkpProductGroups"_s);
    btnGroupOpen = new QToolButton(this);
    btnGroupOpen->setObjectName(u"btnGroupOpen"_s);
    btnGroupOpen->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    btnGroupOpen->setToolTip(u"Открыть группу"_s);
    btnGroupAdd = new QToolButton(this);
    btnGroupAdd->setObjectName(u"btnGroupAdd"_s);
    btnGroupAdd->setIcon(style()->standardIcon(QStyle::SP_FileDialogNewFolder));
    btnGroupAdd->setToolTip(u"Добавить группу"_s);
    lkpMaker = new QComboBox(this);
    lkpMaker->setObjectName(u"lkpMaker"_s);
    lkpMaker->setEditable(true);   // a new trade mark is typed in
    // NoInsert: a typed mark is not added to the list; readControls takes it from currentText.
    lkpMaker->setInsertPolicy(QComboBox::NoInsert);
    edtQuantityPack = line("edtQuantityPack");
    edtRest = line("edtRest");
    chkIsOrder = new QCheckBox(u"Под заказ"_s, this);
    chkIsOrder->setObjectName(u"chkIsOrder"_s);
    edtPrice = line("edtPrice");
    for (QLineEdit *number : {edtQuantityPack, edtRest, edtPrice})
        number->setAlignment(Qt::AlignRight);
    edtBarcode = line("edtBarcode");
    edtBarcode->setMaxLength(20);
    memolDescription = new QPlainTextEdit(this);
    memolDescription->setObjectName(u"memolDescription"_s);
    // Tab moves on to the next field instead of being typed into the description.
    memolDescription->setTabChangesFocus(true);
    memolDescription->setMinimumHeight(90);
    btnLoad = new QPushButton(u"Загрузить изображение"_s, this);
    btnLoad->setObjectName(u"btnLoad"_s);
    btnLoad->setAutoDefault(false);
    imgProduct = new TPictureBox(this);
    imgProduct->setObjectName(u"imgProduct"_s);
    imgProduct->setFixedSize(160, 110);
    btnOK = new QPushButton(u"ОК"_s, this);
    btnOK->setObjectName(u"btnOK"_s);
    btnOK->setDefault(true);
    btnClose = new QPushButton(u"Отмена"_s, this);
    btnClose->setObjectName(u"btnClose"_s);
    btnClose->setAutoDefault(false);

    actLoadFile = new QAction(u"Загрузить изображение из файла"_s, this);
    actLoadFile->setObjectName(u"actLoadFile"_s);
    actLoadFile->setShortcut(QKeySequence(Qt::Key_F4));
    actLoadInternet = new QAction(u"Загрузить изображение из интернета"_s, this);
    actLoadInternet->setObjectName(u"actLoadInternet"_s);
    actLoadInternet->setShortcut(QKeySequence(Qt::Key_F6));
    // The actions are added to the dialog as well as to the menu, so F4 and F6 work while the menu
    // is closed.
    addActions({actLoadFile, actLoadInternet});
    auto *pmLoadImage = new QMenu(this);
    pmLoadImage->setObjectName(u"pmLoadImage"_s);
    pmLoadImage->addActions({actLoadFile, actLoadInternet});
    connect(btnLoad, &QPushButton::clicked, this,
            [this, pmLoadImage] { pmLoadImage->popup(btnLoad->mapToGlobal(QPoint(0, btnLoad->height()))); });
    connect(actLoadFile, &QAction::triggered, this, [this] {
        const QString path = ChoosePictureFile(this);
        // A cancelled choice or a path that no longer exists is ignored quietly.
        if (!path.isEmpty() && QFileInfo::exists(path))
            LoadPictureFile(path);
    });
    connect(actLoadInternet, &QAction::triggered, this, [this] {
        // The window's title and fields show the product as typed so far.
        m_row.code = edtCode->text().trimmed();
        m_row.name = edtName->text();
        m_row.barcode = edtBarcode->text().trimmed();
        // post is false: the downloaded picture only enters m_row and reaches the database with
        // the rest when OK saves.
        TLoadImageForm download(m_dm, m_row, false, this);
        // The download dialog changed m_row in place; showPicture redraws its thumbnail.
        if (download.Execute())
            showPicture();
    });

    auto *group = new QHBoxLayout;
    group->setSpacing(2);
    group->addWidget(lkpProductGroups, 1);
    group->addWidget(btnGroupOpen);
    group->addWidget(btnGroupAdd);
    auto *numbers = new QHBoxLayout;
    numbers->addWidget(edtQuantityPack);
    numbers->addWidget(new QLabel(u"На складе:"_s, this));
    numbers->addWidget(edtRest);
    numbers->addWidget(chkIsOrder);
    auto *grid = new QGridLayout;
    int row = 0;
    const auto add = [&](const QString &caption, QWidget *field) {
        auto *label = new QLabel(caption, this);
        label->setBuddy(field);
        grid->addWidget(label, row, 0);
        grid->addWidget(field, row++, 1);
    };
    add(u"Код:"_s, edtCode);
    add(u"Наименование:"_s, edtName);
    grid->addWidget(new QLabel(u"Группа:"_s, this), row, 0);
    grid->addLayout(group, row++, 1);
    add(u"Торговая марка:"_s, lkpMaker);
    grid->addWidget(new QLabel(u"Кол-во в упак.:"_s, this), row, 0);
    grid->addLayout(numbers, row++, 1);
    add(u"Цена:"_s, edtPrice);
    add(u"Штрихкод:"_s, edtBarcode);
    add(u"Описание:"_s, memolDescription);
    auto *picture = new QVBoxLayout;
    picture->addWidget(imgProduct);
    picture->addWidget(btnLoad);
    picture->addStretch(1);
    auto *top = new QHBoxLayout;
    top->addLayout(grid, 1);
    top->addLayout(picture);
    auto *buttons = new QHBoxLayout;
    auto *help = new QPushButton(u"Помощь"_s, this);
    help->setObjectName(u"btnHelp"_s);
    help->setAutoDefault(false);
    connect(help, &QPushButton::clicked, this, [] { ShowHelpTopic(HelpProductDialog); });
    buttons->addWidget(help);
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnClose);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    setMinimumWidth(640);

    connect(btnOK, &QPushButton::clicked, this, &TProductForm::btnOKClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnGroupOpen, &QToolButton::clicked, this, [this] { openGroup(false); });
    connect(btnGroupAdd, &QToolButton::clicked, this, [this] { openGroup(true); });
    connect(lkpProductGroups, &QComboBox::currentIndexChanged, this,
            [this](int index) { btnGroupOpen->setEnabled(index >= 0 && lkpProductGroups->currentData().toInt() != 0); });
}

bool TProductForm::Execute(bool isNew, const QString &code, qint32 defaultGroup)
{
    m_isNew = isNew;
    m_oldCode = code;
    if (isNew) {
        // A new product starts empty, in the group given, with one piece per pack.
        m_row = ProductRow{};
        m_row.productGroupCode = defaultGroup;
        m_row.quantityPack = 1;
        setWindowTitle(u"Новый"_s);
    } else {
        // The stamp first: a change slipping in between makes the save ask rather than overwrite.
        m_stamp = ProductStamp(m_dm, code);
        // A code that reads no product ends Execute with false before the dialog opens.
        const std::optional<ProductRow> stored = m_dm.qryProduct.Read(code);
        if (!stored)
            return false;
        m_row = *stored;
        setWindowTitle(m_row.name);
    }
    // A product stored here is on order or not, nothing else.
    m_row.isOrder = m_row.isOrder != 0 ? 1 : 0;
    lkpMaker->clear();
    // The marks are read anew on every Execute, so a mark saved with an earlier product is
    // offered.
    lkpMaker->addItems(ReadMakers(m_dm));
    showRecord();
    const int result = dialogResponder() ? dialogResponder()(*this) : exec();
    return result == QDialog::Accepted;
}

void TProductForm::fillGroups(qint32 chosen)
{
    // Signals are blocked while the list is rebuilt, so clearing and refilling do not run the
    // currentIndexChanged handler; the open button is set by hand below.
    const QSignalBlocker quiet(lkpProductGroups);
    lkpProductGroups->clear();
    for (const ProductGroupRow &group : m_dm.qryProductGroups.Rows())
        lkpProductGroups->addItem(group.name, group.code);
    // A code with no matching group gives findData -1: the box stays empty and the open button
    // disabled.
    lkpProductGroups->setCurrentIndex(lkpProductGroups->findData(chosen));
    btnGroupOpen->setEnabled(lkpProductGroups->currentIndex() >= 0);
}

void TProductForm::showRecord()
{
    edtCode->setText(m_row.code);
    edtName->setText(m_row.name);
    fillGroups(m_row.productGroupCode);
    lkpMaker->setCurrentText(m_row.maker);
    edtQuantityPack->setText(ShowQuantity(m_row.quantityPack));
    edtRest->setText(ShowQuantity(m_row.rest));
    edtPrice->setText(FormatGroupedMoney(m_row.price));
    chkIsOrder->setChecked(m_row.isOrder != 0);
    edtBarcode->setText(m_row.barcode);
    memolDescription->setPlainText(m_row.description);
    showPicture();
}

void TProductForm::showPicture()
{
    QImage picture;
    picture.loadFromData(m_row.smallImage, "JPEG");
    imgProduct->SetPicture(picture);
}

bool TProductForm::readControls()
{
    m_row.code = edtCode->text().trimmed();
    m_row.name = edtName->text();
    // An empty box gives 0, which CheckProduct may answer with NoGroup.
    m_row.productGroupCode = lkpProductGroups->currentIndex() >= 0 ? lkpProductGroups->currentData().toInt() : 0;
    m_row.maker = lkpMaker->currentText().trimmed();
    m_row.isOrder = chkIsOrder->isChecked() ? 1 : 0;
    m_row.barcode = edtBarcode->text().trimmed();
    m_row.description = memolDescription->toPlainText();
    // Quantity, rest and price are parsed in that order. The first one that cannot be read gets
    // the hint and stops the read, with the earlier ones and all the text fields above already
    // written into m_row.
    const std::pair<QLineEdit *, double *> numbers[] = {
        {edtQuantityPack, &m_row.quantityPack}, {edtRest, &m_row.rest}, {edtPrice, &m_row.price}};
    for (const auto &[edit, value] : numbers) {
        const std::optional<double> parsed = ParseTypedNumber(edit->text());
        if (!parsed) {
            ShowFieldHint(edit, u"Введите число, например 1 250.50. "_s, u"Неверное значение"_s, HintTimeoutMs);
            return false;
        }
        *value = *parsed;
    }
    return true;
}

void TProductForm::btnOKClick()
{
    if (!readControls())
        return;
    // Problems are shown one at a time, each on its own field, and the dialog stays open.
    switch (CheckProduct(m_dm, m_row, m_isNew)) {
    case ProductProblem::DuplicateCode:
        ShowFieldHint(edtCode, u"Необходимо изменить код номенклатуры"_s, u"Номенклатура с таким кодом уже создана"_s,
                      HintTimeoutMs);
        return;
    case ProductProblem::NoCode:
        ShowControlHint(edtCode, u"Необходимо заполнить поле \"Код\". "_s, u"Поле \"Код\" не заполнено"_s, HintTimeoutMs);
        return;
    case ProductProblem::NoName:
        ShowControlHint(edtName, u"Необходимо заполнить поле \"Наименование\". "_s,
                        u"Поле \"Наименование\" не заполнено"_s, HintTimeoutMs);
        return;
    case ProductProblem::NoGroup:
        ShowControlHint(lkpProductGroups, u"Необходимо заполнить поле \"Группа\". "_s, u"Поле \"Группа\" не заполнено"_s,
                        HintTimeoutMs);
        return;
    case ProductProblem::None:
        break;
    }
    if (const std::optional<TextProblem> text = UnwritableText(m_row)) {
        // The field named in the problem picks the widget for the hint; any other name falls to
        // the description.
        QWidget *field = text->field == u"Код" ? static_cast<QWidget *>(edtCode)
                         : text->field == u"Наименование" ? static_cast<QWidget *>(edtName)
                         : text->field == u"Торговая марка" ? static_cast<QWidget *>(lkpMaker)
                         : text->field == u"Штрихкод" ? static_cast<QWidget *>(edtBarcode)
                                                       : static_cast<QWidget *>(memolDescription);
        ShowFieldHint(field, text->message, u"Неверное значение"_s, HintTimeoutMs);
        return;
    }
    try {
        // The old code finds the stored row, so the code itself may be changed; a new product has
        // none. The stamp lets SaveProduct notice a change made since Execute.
        SaveProduct(m_dm, m_isNew ? std::nullopt : std::optional<QString>(m_oldCode), m_row, m_stamp);
    } catch (const EditConflict &e) {
        saveConflict(e);
        return;
    } catch (const AppError &e) {
        ShowErrorWithDetails(u"Не удалось сохранить товар. "_s + e.message(), e.detail());
        return;   // the dialog stays open with what was typed
    }
    // The dialog is accepted and hidden before afterSave runs with the saved row.
    accept();
    if (afterSave)
        afterSave(m_row);
}

void TProductForm::saveConflict(const EditConflict &conflict)
{
    if (conflict.deleted()) {
        ShowErrorMessage(conflict.message());
        return;   // nothing to compare with: the user may still copy what was typed
    }
    // Either way the next save compares with the version stored now.
    m_stamp = ProductStamp(m_dm, m_oldCode);
    // "Да" replaces the fields with the stored version; "Нет" keeps them, and the refreshed stamp
    // lets the next save write over it.
    const bool theirs = ShowQueryDialog(QMessageBox::Warning,
                                        conflict.message() + u".\r\n\r\nПоказать сохранённую версию товара? Ваши изменения в окне"
                                                             " будут заменены ею.\r\n«Нет» — продолжить правку: следующее"
                                                             " сохранение запишет ваш вариант поверх."_s,
                                        u"Товар изменён другим пользователем"_s, true, false);
    if (!theirs)
        return;
    // If the product cannot be read now, the fields stay as typed.
    if (const std::optional<ProductRow> stored = m_dm.qryProduct.Read(m_oldCode)) {
        m_row = *stored;
        setWindowTitle(m_row.name);
        showRecord();
    }
}

bool TProductForm::LoadPictureFile(const QString &path)
{
    // The button is disabled and the cursor waits while the file is read and coded.
    btnLoad->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool loaded = false;
    try {
        ApplyPicture(m_row, PictureFromFile(path));
        loaded = true;
    } catch (const AppError &e) {
        // The wait cursor is lifted while the error shows and then set again, so the one restore
        // below still balances it.
        QApplication::restoreOverrideCursor();
        ShowErrorWithDetails(e.message(), e.detail());
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    QApplication::restoreOverrideCursor();
    btnLoad->setEnabled(true);
    // Also after a failure: m_row's picture is then unchanged, and the box shows it again.
    showPicture();
    return loaded;
}

void TProductForm::openGroup(bool isNew)
{
    // An empty box gives 0: opening then does nothing, while adding still works.
    const qint32 current = lkpProductGroups->currentIndex() >= 0 ? lkpProductGroups->currentData().toInt() : 0;
    if (!isNew && current == 0)
        return;
    TEditProductGroupForm dialog(m_dm, this);
    // A new group gets the code from NextGroupCode; fillGroups reloads the list so that a new or
    // renamed group appears in it.
    if (dialog.Execute(isNew, isNew ? m_dm.NextGroupCode() : current))
        fillGroups(dialog.Code());   // the group, perhaps with a new code, becomes the product's
}

void TProductForm::keyPressEvent(QKeyEvent *event)
{
    // F1 is handled before any other key.
    if (ShowHelpOnF1(event, HelpProductDialog))
        return;
    // Delete empties the group box; Alt+X closes like "Отмена".
    if (event->key() == Qt::Key_Delete && lkpProductGroups->hasFocus()) {
        // An empty box reads as group 0 in readControls.
        lkpProductGroups->setCurrentIndex(-1);
        return;
    }
    if (event->key() == Qt::Key_X && event->modifiers() == Qt::AltModifier) {
        reject();
        return;
    }
    // Other keys keep QDialog's handling, such as Escape for cancel and Enter for the default
    // button.
    QDialog::keyPressEvent(event);
}
