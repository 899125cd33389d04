/*
 * Builds and runs the catalogue program's main window: its actions, menus, tool bar, a navigation
 * panel with two catalogue groups and a basket group, a search panel, the card and list views of
 * products, and the basket page. The constructor only builds widgets and restores the filter boxes
 * and panel width from the settings. RunStartup then creates the TDM and the ProductList,
 * connects, loads the basket and starts reading products, and showProductsRead finishes that with
 * the trade marks, the group tree and the first search. m_activeGroup, m_handedOut, the connection
 * and the enterprise row's readOnly flag decide, through UpdateActionStates and ApplyEditMode,
 * which commands can be used. Closing asks for confirmation, saves the settings and disconnects.
 */
#include "mainwindow/MainWindow.h"

#include "basket/BasketView.h"
#include "basket/OrderCommands.h"
#include "basket/OrderDetailsDialog.h"
#include "basket/OrderPrint.h"
#include "basket/QuantityPanel.h"
#include "browse/CardView.h"
#include "browse/ListView.h"
#include "browse/ProductWindow.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "db/ServerRoles.h"
#include "exchange/Loader.h"
#include "widgets/AboutDialog.h"
#include "widgets/ErrorDetailsDialog.h"
#include "widgets/Help.h"
#include "widgets/MessageDialog.h"
#include "widgets/NavigationPanel.h"
#include "widgets/WindowHelpers.h"
#include "widgets/WindowPlacement.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

// Set by the constructor and cleared by the destructor only while it still points to that window.
TMainForm *MainForm = nullptr;

namespace {

// Caption of the question that offers a price update in showPriceReminder.
const QString ReminderCaption = QStringLiteral("Подтверждение");

// The header strip: one line of white bold text on a vertical gradient.
class GradientStrip : public QLabel {
public:
    // Fixes the strip at 28 pixels high with 10-pixel side margins and a bold 15-pixel Arial font,
    // which paintEvent uses for the text.
    explicit GradientStrip(QWidget *parent) : QLabel(parent)
    {
        QFont f(QStringLiteral("Arial"));
        f.setPixelSize(15);
        f.setBold(true);
        setFont(f);
        setFixedHeight(28);
        setContentsMargins(10, 0, 10, 0);
    }
    // Public, so a caller can recolour the strip; both colours are read again at each paint.
    QColor top = QColor(0x5b, 0x86, 0xc5);
    QColor bottom = QColor(0x2c, 0x55, 0x94);

protected:
    // Paints everything itself instead of calling QLabel's painting. The text is cut with a
    // trailing ellipsis to the width inside the margins, so a long caption stays on one line and
    // never runs under the right edge.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, top);
        gradient.setColorAt(1, bottom);
        p.fillRect(rect(), gradient);
        p.setPen(Qt::white);
        p.setFont(font());
        p.drawText(contentsRect(), Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()));
    }
};

// The caption of a check box that wraps onto several lines in a narrow panel;
// a click on it ticks the box, as on the box's own text.
class WrappedCaption : public QLabel {
public:
    // Takes over the box's text and clears it from the box, so the text shows only once. The
    // accessible name is set from the text before it is cleared, so assistive tools still name the
    // box.
    WrappedCaption(QCheckBox *box, QWidget *parent) : QLabel(box->text(), parent), m_box(box)
    {
        setWordWrap(true);
        box->setAccessibleName(box->text());
        box->setText(QString());
    }

protected:
    // Toggles only when the left button is released inside the label, so a press that is dragged
    // off the caption changes nothing.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_box->toggle();
    }

private:
    // The box is not owned by the caption; both sit in the same row widget made by wrapped.
    QCheckBox *m_box;
};

// Returns a new row without a parent, which the caller's layout takes over. The box is aligned to
// the top so it stays beside the first line of a caption that wraps, and the caption gets stretch
// 1 to take all the remaining width.
QWidget *wrapped(QCheckBox *box)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto *caption = new WrappedCaption(box, row);
    layout->addWidget(box, 0, Qt::AlignTop);
    layout->addWidget(caption, 1);
    return row;
}

} // namespace

// Order matters: the actions exist before the menus and tool bar that show them, and
// createCentralArea makes the check boxes before the settings are read into them. The boxes are
// set from the settings before their toggled signals are connected, so restoring them does not
// call filterChanged while the window is still being built.
TMainForm::TMainForm(QWidget *parent) : QMainWindow(parent), m_dm(), m_products()
{
    MainForm = this;
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Vitrella"));
    setProperty("centeredOnDesktop", true);
    // The catalogue path is kept here and handed to the TDM in RunStartup.
    DatabasePath = CataloguePath();

    createActions();
    createMenus();
    createToolbar();
    createCentralArea();

    // A fixed label at the left of the status bar, filled by writeStatusBar; temporary messages
    // such as the reading notice show over it.
    sbMainText = new QLabel(this);
    sbMainText->setMinimumWidth(500);
    statusBar()->addWidget(sbMainText);

    // Placement, panel width and the two filter boxes come from the settings.
    resize(DefaultWindowSize());
    // DefaultWindowSize looks up the tool bar, so this can only run after createToolbar.
    RestoreFormPlacement(this);
    // A stored 0, which is also the default, lets DefaultNavigationWidth compute the width
    // instead.
    m_navigationWidth = AppIni().ReadIntegerDef(QStringLiteral("nbMainWidth"), 0);
    chkIsStock->setChecked(AppIni().ReadBoolDef(QStringLiteral("IsStock"), true));
    chkIsShowImage->setChecked(AppIni().ReadBoolDef(QStringLiteral("IsShowImage"), false));
    connect(chkIsStock, &QCheckBox::toggled, this, &TMainForm::filterChanged);
    connect(chkIsShowImage, &QCheckBox::toggled, this, &TMainForm::filterChanged);
    connect(chkChangedOnly, &QCheckBox::toggled, this, &TMainForm::filterChanged);
    menuSettings->menuAction()->setVisible(false);   // editing mode shows it again
    // Must follow createCentralArea, because it sets the palettes of both product views.
    applyThemeColours();
}

// The global pointer is cleared only if it still names this window, so one created later is not
// lost.
TMainForm::~TMainForm()
{
    ClearGroupTree();
    if (MainForm == this)
        MainForm = nullptr;
}

// Looks actions up by the object names given in createActions; an unknown name gives nullptr.
QAction *TMainForm::Action(const QString &objectName) const { return findChild<QAction *>(objectName); }

void TMainForm::createActions()
{
    // Every action gets its object name, a tool tip that adds its shortcut in the platform's
    // notation (for actPrint, something like "Распечатать заказ (Ctrl+P)"), and an
    // application-wide shortcut context, so its key works from any window of the program. Actions
    // without a shortcut keep their plain text as tool tip.
    auto make = [this](const char *name, const QString &text, const QKeySequence &shortcut = QKeySequence()) {
        auto *action = new QAction(text, this);
        action->setObjectName(QString::fromLatin1(name));
        if (!shortcut.isEmpty()) {
            action->setShortcut(shortcut);
            action->setToolTip(text + QStringLiteral(" (") + shortcut.toString(QKeySequence::NativeText) + QLatin1Char(')'));
        }
        action->setShortcutContext(Qt::ApplicationShortcut);
        addAction(action);
        // Connected first, so it runs before the command itself.
        connect(action, &QAction::triggered, this, &TMainForm::attachAgainIfLost);
        return action;
    };
    // Each variable set here is used by the menus, the tool bar and the connections below, so
    // createActions must run first.
    actCompany = make("actCompany", QStringLiteral("О компании..."));
    actLoadPrice = make("actLoadPrice", QStringLiteral("Обновить данные..."));
    actCataloguePdf = make("actCataloguePdf", QStringLiteral("Каталог в PDF..."));
    actExit = make("actExit", QStringLiteral("Выход"), QKeySequence(Qt::ALT | Qt::Key_X));
    actMail = make("actMail", QStringLiteral("Сохранить и отправить заказ"));
    actPrint = make("actPrint", QStringLiteral("Распечатать заказ"), QKeySequence(Qt::CTRL | Qt::Key_P));
    actOpen = make("actOpen", QStringLiteral("Открыть заказ"), QKeySequence(Qt::CTRL | Qt::Key_O));
    actClearBasket = make("actClearBasket", QStringLiteral("Очистить корзину"));
    actQuickOrder = make("actQuickOrder", QStringLiteral("Добавить товары по списку..."));
    actDelBasket = make("actDelBasket", QStringLiteral("Удалить отмеченные позиции"));
    actNew = make("actNew", QStringLiteral("Добавить товар в каталог"), QKeySequence(Qt::CTRL | Qt::Key_Insert));
    actEdit = make("actEdit", QStringLiteral("Редактировать данные по товару"), QKeySequence(Qt::CTRL | Qt::Key_Return));
    actImageEdit = make("actImageEdit", QStringLiteral("Изменить изображение"), QKeySequence(Qt::Key_F4));
    actLoadImage = make("actLoadImage", QStringLiteral("Загрузить изображение из интернета"), QKeySequence(Qt::Key_F6));
    actDel = make("actDel", QStringLiteral("Удалить товар из каталога"), QKeySequence(Qt::CTRL | Qt::Key_Delete));
    actEditProductGroups = make("actEditProductGroups", QStringLiteral("Настройка групп товара..."));
    actInputProducts = make("actInputProducts", QStringLiteral("Загрузка данных из файла Excel..."));
    actUnloadProducts = make("actUnloadProducts", QStringLiteral("Выгрузка товаров для обновления..."));
    bbMakeInstall = make("bbMakeInstall", QStringLiteral("Создать установочный файл каталога..."));
    bbCompress = make("bbCompress", QStringLiteral("Пересжать изображения товаров..."));
    actSettings = make("actSettings", QStringLiteral("Параметры..."));
    actHelp = make("actHelp", QStringLiteral("Справка"), QKeySequence(Qt::Key_F1));
    // The help buttons of other windows use this one; F1 belongs to actHelp.
    actHelpBtn = make("actHelpBtn", QStringLiteral("Помощь"));
    bbAbout = make("bbAbout", QStringLiteral("О программе..."));
    actRefresh = make("actRefresh", QStringLiteral("Обновить данные"), QKeySequence(Qt::Key_F5));
    // Three modifiers with a function key: never typed by accident, shown nowhere.
    actSetReadOnly = make("actSetReadOnly", QString(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_F12));
    // Starts disabled; nothing in this constructor path enables it.
    actDelBasket->setEnabled(false);

    // Goes through closeEvent, so Alt+X asks for confirmation like any other close.
    connect(actExit, &QAction::triggered, this, &QWidget::close);
    // Does nothing before RunStartup has created the product list. A failed re-read is reported,
    // but the card view, the basket and the command states are refreshed anyway, so they never
    // stay out of step with what was read.
    connect(actRefresh, &QAction::triggered, this, [this] {
        if (!m_products)
            return;
        try {
            m_products->ReadAgain();
            ApplyStockFilter();
        } catch (const AppError &e) {
            ShowErrorMessage(e.message());
        }
        gtvMainImages->Refresh();
        ReloadBasket();   // the basket's prices, and the quantity panel's, are read again too
        UpdateActionStates();
    });
    connect(actSetReadOnly, &QAction::triggered, this, &TMainForm::setReadOnlyToggled);
    connect(actHelp, &QAction::triggered, this, &TMainForm::showHelp);
    connect(actHelpBtn, &QAction::triggered, this, &TMainForm::showHelp);
    // The About dialog lives on the stack and is modal only for the time of exec.
    connect(bbAbout, &QAction::triggered, this, [] {
        TAboutForm about;
        about.exec();
    });
    connect(actClearBasket, &QAction::triggered, this, &TMainForm::clearBasket);
    connect(actQuickOrder, &QAction::triggered, this, &TMainForm::QuickOrder);
    connect(actCataloguePdf, &QAction::triggered, this, &TMainForm::CataloguePdf);
    connect(actDelBasket, &QAction::triggered, this, &TMainForm::deleteMarkedLines);
    // Both order commands take the basket's current lines and the basket grid as they are at the
    // moment of the click.
    connect(actMail, &QAction::triggered, this, [this] { SaveAndSendOrder(m_basket.Lines(), gtvBasket->grid()); });
    connect(actPrint, &QAction::triggered, this,
            [this] { PrintBasketOrder(m_basket.Lines(), m_dm->qryEnterprise, gtvBasket->grid()); });
    connect(actOpen, &QAction::triggered, this, &TMainForm::openOrder);
    connect(actLoadPrice, &QAction::triggered, this, &TMainForm::loadUpdates);
    connect(actUnloadProducts, &QAction::triggered, this, &TMainForm::publishUpdates);
    connect(actEditProductGroups, &QAction::triggered, this, &TMainForm::editProductGroups);
    connect(actNew, &QAction::triggered, this, &TMainForm::newProduct);
    connect(actEdit, &QAction::triggered, this, &TMainForm::editProduct);
    connect(actDel, &QAction::triggered, this, &TMainForm::deleteProduct);
    connect(actImageEdit, &QAction::triggered, this, &TMainForm::changeProductPicture);
    connect(actLoadImage, &QAction::triggered, this, &TMainForm::downloadProductPicture);
    connect(bbCompress, &QAction::triggered, this, &TMainForm::recompressPictures);
    connect(actCompany, &QAction::triggered, this, &TMainForm::showCompany);
    connect(actSettings, &QAction::triggered, this, &TMainForm::editSettings);
    connect(actInputProducts, &QAction::triggered, this, &TMainForm::inputProducts);
    connect(bbMakeInstall, &QAction::triggered, this, &TMainForm::makeInstaller);
}

// The Settings menu is kept in menuSettings because edit mode shows or hides it as a whole.
void TMainForm::createMenus()
{
    QMenu *catalogue = menuBar()->addMenu(QStringLiteral("Каталог"));
    catalogue->addAction(actCompany);
    catalogue->addSeparator();
    catalogue->addAction(actLoadPrice);
    catalogue->addAction(actCataloguePdf);
    catalogue->addSeparator();
    catalogue->addAction(actExit);

    QMenu *order = menuBar()->addMenu(QStringLiteral("Заказ"));
    order->addAction(actMail);
    order->addAction(actPrint);
    order->addAction(actOpen);
    order->addAction(actQuickOrder);
    order->addSeparator();
    order->addAction(actClearBasket);

    menuSettings = menuBar()->addMenu(QStringLiteral("Настройка"));
    menuSettings->setObjectName(QStringLiteral("menuSettings"));
    menuSettings->addAction(actNew);
    menuSettings->addAction(actEdit);
    menuSettings->addAction(actImageEdit);
    menuSettings->addAction(actLoadImage);
    menuSettings->addAction(actDel);
    menuSettings->addSeparator();
    menuSettings->addAction(actEditProductGroups);
    menuSettings->addSeparator();
    menuSettings->addAction(actInputProducts);
    menuSettings->addAction(actUnloadProducts);
    menuSettings->addSeparator();
    menuSettings->addAction(bbMakeInstall);
    menuSettings->addAction(bbCompress);
    menuSettings->addSeparator();
    menuSettings->addAction(actSettings);

    QMenu *help = menuBar()->addMenu(QStringLiteral("Справка"));
    help->addAction(actHelp);
    help->addSeparator();
    help->addAction(bbAbout);
}

// The icons are set on the actions themselves, so the menus show the same icons as the tool bar.
void TMainForm::createToolbar()
{
    QToolBar *toolbar = addToolBar(QStringLiteral("MainToolbar"));
    toolbar->setObjectName(QStringLiteral("MainToolbar"));
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    const auto icon = [this](QStyle::StandardPixmap pixmap) { return style()->standardIcon(pixmap); };
    actCompany->setIcon(icon(QStyle::SP_FileDialogInfoView));
    actMail->setIcon(icon(QStyle::SP_DialogSaveButton));
    actPrint->setIcon(icon(QStyle::SP_FileDialogDetailedView));
    actLoadPrice->setIcon(icon(QStyle::SP_BrowserReload));
    actHelp->setIcon(icon(QStyle::SP_DialogHelpButton));
    toolbar->addAction(actCompany);
    toolbar->addSeparator();
    toolbar->addAction(actMail);
    toolbar->addAction(actPrint);
    toolbar->addSeparator();
    toolbar->addAction(actLoadPrice);
    toolbar->addSeparator();

    // Filled by FillSortCombo before its size policy is set and before it is connected, so filling
    // it triggers no sort.
    bcbSort = new QComboBox(toolbar);
    bcbSort->setObjectName(QStringLiteral("bcbSort"));
    bcbSort->setToolTip(QStringLiteral("Сортировка"));
    FillSortCombo();
    bcbSort->setSizeAdjustPolicy(QComboBox::AdjustToContents);   // every entry reads whole
    toolbar->addWidget(new QLabel(QStringLiteral(" Сортировка: "), toolbar));
    toolbar->addWidget(bcbSort);
    // activated comes only from a choice the user makes, not from index changes made in code, so
    // SyncSortCombo can set the box without running sortChanged again.
    connect(bcbSort, &QComboBox::activated, this, &TMainForm::sortChanged);
    toolbar->addSeparator();
    toolbar->addAction(actHelp);
}

// Builds three groups in the navigation panel. The two catalogue groups share one set of controls,
// which starts in the pictures group and is moved by SetActiveGroup.
void TMainForm::createNavigationPanel()
{
    nbMain = new TNavigationPanel(this);
    nbMain->setObjectName(QStringLiteral("nbMain"));
    nbMain->setMinimumWidth(150);

    // The controls both catalogue groups share, moved into whichever is active.
    sharedCatalogueControls = new QWidget;
    // Its children are three wrapped filter boxes, a sunken line and the group tree, which takes
    // all the height left.
    auto *layout = new QVBoxLayout(sharedCatalogueControls);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    chkIsStock = new QCheckBox(QStringLiteral("Отображать только имеющийся в наличии товар"));
    chkIsStock->setObjectName(QStringLiteral("chkIsStock"));
    chkIsShowImage = new QCheckBox(QStringLiteral("Отображать только товар с картинками"));
    chkIsShowImage->setObjectName(QStringLiteral("chkIsShowImage"));
    chkChangedOnly = new QCheckBox(QStringLiteral("Только изменившиеся после обновления"));
    chkChangedOnly->setObjectName(QStringLiteral("chkChangedOnly"));
    chkChangedOnly->setEnabled(false);   // until a load has changed something
    // Each box is put into a row where its caption can wrap in a narrow panel.
    for (QCheckBox *box : {chkIsStock, chkIsShowImage, chkChangedOnly})
        layout->addWidget(wrapped(box));
    auto *marker = new QFrame;
    marker->setFrameShape(QFrame::HLine);
    marker->setFrameShadow(QFrame::Sunken);
    layout->addWidget(marker);
    tvMain = new QTreeWidget;
    tvMain->setObjectName(QStringLiteral("tvMain"));
    tvMain->setHeaderHidden(true);
    tvMain->setIndentation(19);
    tvMain->setSelectionMode(QAbstractItemView::SingleSelection);
    tvMain->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvMain->setMouseTracking(true);
    // A right click on the tree shows the actions added to it: collapse all and expand all.
    tvMain->setContextMenuPolicy(Qt::ActionsContextMenu);
    // Mouse events on the tree's viewport, where the items are drawn, go to this window's
    // eventFilter first.
    tvMain->viewport()->installEventFilter(this);
    auto *collapseAll = new QAction(QStringLiteral("Свернуть все"), tvMain);
    auto *expandAll = new QAction(QStringLiteral("Развернуть все"), tvMain);
    // Folds the first top-level item, which hides everything under it; an empty tree is left
    // alone.
    connect(collapseAll, &QAction::triggered, this, [this] {
        if (tvMain->topLevelItemCount() > 0)
            tvMain->topLevelItem(0)->setExpanded(false);
    });
    connect(expandAll, &QAction::triggered, tvMain, &QTreeWidget::expandAll);
    tvMain->addAction(collapseAll);
    tvMain->addAction(expandAll);
    layout->addWidget(tvMain, 1);

    // Each panel is created without a parent and with no margins; AddGroup takes it over.
    auto makeGroupPanel = [] {
        auto *panel = new QWidget;
        auto *panelLayout = new QVBoxLayout(panel);
        panelLayout->setContentsMargins(0, 0, 0, 0);
        return panel;
    };
    // Only the pictures group starts with the shared controls; the list group's panel is empty
    // until SetActiveGroup moves them there.
    QWidget *imagesPanel = makeGroupPanel();
    imagesPanel->layout()->addWidget(sharedCatalogueControls);
    nbMain->AddGroup(QStringLiteral("nbMainCatalogueImages"), QStringLiteral("Каталог товаров (картинки)"), imagesPanel);
    nbMain->AddGroup(QStringLiteral("nbMainCatalogueList"), QStringLiteral("Каталог товаров (список)"), makeGroupPanel());
    QWidget *basketPanel = makeGroupPanel();
    basketPanel->setObjectName(QStringLiteral("pnlBasketCommands"));
    nbMain->AddGroup(QStringLiteral("nbMainBasket"), QStringLiteral("Корзина"), basketPanel);
    // The panel reports its group as an int, which is cast back to NavigationGroup for
    // SetActiveGroup.
    connect(nbMain, &TNavigationPanel::activeGroupChanged, this,
            [this](int group) { SetActiveGroup(NavigationGroup(group)); });
}

// Adds itself to tsMain's layout, so tsMain must exist first. Searches run from the button, from
// Enter in the text box, from the trade mark and novelty filters at once, and from typing after a
// pause.
void TMainForm::createSearchPanel()
{
    auto *panel = new QFrame;
    panel->setObjectName(QStringLiteral("pnlFind"));
    panel->setFrameShape(QFrame::StyledPanel);
    auto *grid = new QGridLayout(panel);
    grid->setContentsMargins(8, 6, 8, 6);
    grid->setHorizontalSpacing(8);
    edtFind = new QLineEdit;
    edtFind->setObjectName(QStringLiteral("edtFind"));
    btnFind = new QPushButton(QStringLiteral("Найти"));
    btnFind->setObjectName(QStringLiteral("btnFind"));
    btnFind->setToolTip(QStringLiteral("Найти "));
    cbMakers = new QComboBox;
    cbMakers->setObjectName(QStringLiteral("cbMakers"));
    cbMakers->setEditable(false);
    cbMakers->setMinimumWidth(200);
    chkIsNew = new QCheckBox(QStringLiteral("Только новинки"));
    chkIsNew->setObjectName(QStringLiteral("chkIsNew"));
    grid->addWidget(new QLabel(QStringLiteral("Строка поиска:")), 0, 0);
    grid->addWidget(edtFind, 0, 1);
    grid->addWidget(btnFind, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Торговая марка:")), 1, 0);
    grid->addWidget(cbMakers, 1, 1);
    grid->addWidget(chkIsNew, 1, 2);
    grid->setColumnStretch(1, 1);
    connect(btnFind, &QPushButton::clicked, this, &TMainForm::btnFindClick);
    // Enter in the search panel runs the search.
    connect(edtFind, &QLineEdit::returnPressed, this, &TMainForm::btnFindClick);
    // The search takes milliseconds: the filters apply as they change, and the text a
    // moment after the user stops typing, without taking the focus from the box.
    m_searchTimer = new QTimer(this);
    m_searchTimer->setObjectName(QStringLiteral("searchTimer"));
    m_searchTimer->setSingleShot(true);
    // Each textEdited restarts the single-shot timer, so typing "abc" quickly runs one search 400
    // ms after the last letter. textEdited is not sent for text set in code, so that starts no
    // search.
    m_searchTimer->setInterval(400);
    // false keeps the focus in the search box while the user types.
    connect(m_searchTimer, &QTimer::timeout, this, [this] { runSearch(false); });
    connect(edtFind, &QLineEdit::textEdited, m_searchTimer, qOverload<>(&QTimer::start));
    // currentIndexChanged also fires for changes made in code, so refilling the trade mark list
    // may run a search.
    connect(cbMakers, &QComboBox::currentIndexChanged, this, [this] { runSearch(false); });
    connect(chkIsNew, &QCheckBox::toggled, this, [this] { runSearch(false); });
    tsMain->layout()->addWidget(panel);
    // Both controls' events pass through this window's eventFilter before they reach them.
    cbMakers->installEventFilter(this);
    chkIsNew->installEventFilter(this);
}

// Lays out the splitter: the navigation panel on the left; on the right, the header strip above a
// stack that holds the catalogue page, with its search panel, views and quantity panel, and the
// basket page.
void TMainForm::createCentralArea()
{
    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("splitter"));
    createNavigationPanel();
    splitter->addWidget(nbMain);

    auto *right = new QWidget;
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    pnlInfo = new GradientStrip(right);
    pnlInfo->setObjectName(QStringLiteral("pnlInfo"));
    rightLayout->addWidget(pnlInfo);

    pcMain = new QStackedWidget;
    pcMain->setObjectName(QStringLiteral("pcMain"));
    tsMain = new QWidget;
    tsMain->setObjectName(QStringLiteral("tsMain"));
    auto *mainLayout = new QVBoxLayout(tsMain);
    mainLayout->setContentsMargins(4, 4, 4, 4);
    // Needs tsMain's layout, which was just created.
    createSearchPanel();
    // The stack holds the card view and the list view; SetActiveGroup switches between them.
    viewStack = new QStackedWidget;
    gtvMainImages = new TCardView;
    gtvMainImages->setObjectName(QStringLiteral("gtvMainImages"));
    gtvMainList = new TListView;
    gtvMainList->setObjectName(QStringLiteral("gtvMainList"));
    viewStack->addWidget(gtvMainImages);
    viewStack->addWidget(gtvMainList);
    // Both views start in the statement's own order, which the sort box shows.
    gtvMainImages->SetSort({ViewSort::Price, true});
    gtvMainList->SetSort({ViewSort::Price, true});
    // m_products is set only in RunStartup; the lambda reads it when the list view asks for a
    // description, not now.
    gtvMainList->SetDescriptionSource([this](const QString &code) { return m_products->Description(code); });
    mainLayout->addWidget(viewStack, 1);
    pnlBottom = new TQuantityPanel;
    pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
    mainLayout->addWidget(pnlBottom);
    connect(gtvMainImages, &TCardView::showDetailRequested, this, &TMainForm::showProductDetail);
    connect(gtvMainList, &TListView::showDetailRequested, this, &TMainForm::showProductDetail);
    // Only the card view's change of current product updates the command states here.
    connect(gtvMainImages, &TCardView::currentProductChanged, this, [this] { UpdateActionStates(); });

    // Creates tsBasket, which is added to the page stack right after.
    createBasketArea();
    pcMain->addWidget(tsMain);
    pcMain->addWidget(tsBasket);
    rightLayout->addWidget(pcMain, 1);

    splitter->addWidget(right);
    // Extra width goes to the right side, so resizing the window keeps the navigation panel's
    // width.
    splitter->setStretchFactor(1, 1);
    setCentralWidget(splitter);
}

// Gives both product views a selection colour blended by BlendLightColor from white and the
// theme's highlight while active, and from white and the Dark colour while inactive. Selected text
// uses the normal text colour in both states.
void TMainForm::applyThemeColours()
{
    QPalette palette = QApplication::palette();
    const QColor highlight = palette.color(QPalette::Highlight);
    QPalette views = palette;
    views.setColor(QPalette::Active, QPalette::Highlight, BlendLightColor(Qt::white, highlight, true));
    // The blended selection is light: dark text stays readable on it.
    views.setColor(QPalette::Active, QPalette::HighlightedText, palette.color(QPalette::Text));
    views.setColor(QPalette::Inactive, QPalette::Highlight, BlendLightColor(Qt::white, palette.color(QPalette::Dark), false));
    views.setColor(QPalette::Inactive, QPalette::HighlightedText, palette.color(QPalette::Text));
    gtvMainList->setPalette(views);
    gtvMainImages->setPalette(views);
}

// ---------------------------------------------------------------- start-up

bool TMainForm::RunStartup()
{
    // Returns false when the catalogue cannot be connected; ClosingWithoutQuestion is then set, so
    // the close that follows neither asks nor saves settings.
    m_dm = std::make_unique<TDM>();
    m_dm->DatabaseFileReadOnly = false;
    m_products = std::make_unique<ProductList>(*m_dm);
    // The card view gets the product list before any reading starts.
    gtvMainImages->SetProducts(m_products.get());
    UpdateActionStates();
    // Set before Connect, so afterConnect also runs for this first connection.
    m_dm->afterConnect = [this] { afterConnect(); };
    // After the groups query opens, the tree is rebuilt only if it has items; the first build is
    // left to showProductsRead.
    m_dm->qryProductGroups.afterOpen = [this] {
        if (tvMain->topLevelItemCount() > 0)
            BuildGroupTree();
    };
    m_dm->DatabaseName = DatabasePath;
    try {
        m_dm->Connect();
    } catch (const CatalogueOpenError &e) {
        ShowDbErrorDialog(e.message() + QStringLiteral(". Приложение будет закрыто"), e.engineText());
        ClosingWithoutQuestion = true;
        return false;
    } catch (const AppError &e) {
        ShowDbErrorDialog(QStringLiteral("Ошибка при подключении к базе данных. Приложение будет закрыто"), e.message());
        ClosingWithoutQuestion = true;
        return false;
    }

    // The default order file lies in the user's documents folder, and the basket is made over it.
    DefaultOrderFile = JoinPath(DocumentsDir(), QStringLiteral("VitrellaOrder.txt"));
    m_basket = Basket(DefaultOrderFile);
    ReloadBasket();
    // The products are read while the window shows; the trade marks and the group tree,
    // which come from them, and the first search follow when they are in memory.
    m_products->StartReading([this] { QMetaObject::invokeMethod(this, [this] { showProductsRead(); }, Qt::QueuedConnection); });
    m_productsPending = true;
    // A large catalogue takes a moment: the empty window says why it is empty.
    statusBar()->showMessage(QStringLiteral("Чтение товаров каталога..."));
    // If reading is already over, the products are shown now; the queued call that comes later
    // then finds nothing pending and returns.
    if (!m_products->IsReading())
        showProductsRead();
    // Paints the window at once, before any question dialog below can block.
    repaint();
    // The commands that write are settled before the reminder, which may start one.
    const bool writable = !m_dm->DatabaseFileReadOnly && !IsViewerAttachment(m_dm->dbMain);
    for (QAction *action : {actLoadPrice, actEditProductGroups, actInputProducts, bbCompress, bbMakeInstall})
        action->setEnabled(writable);
    UpdateActionStates();   // the product commands hold from the first moment, not from the first click
    const EnterpriseRow &company = m_dm->qryEnterprise.Row();
    // An interrupted earlier load takes precedence; the price reminder is shown only for a
    // catalogue whose readOnly flag is 1.
    if (writable && LoadWasInterrupted(m_dm->DatabaseName)) {
        // A load of an earlier version cut off midway may have left new groups beside old products.
        if (AskConfirmation(InterruptedLoadText() + QStringLiteral(". Загрузить обновление ещё раз")))
            actLoadPrice->trigger();
    } else if (company.readOnly == 1) {
        showPriceReminder();
    }
    writeStatusBar();
    return true;
}

// Shows the products at once if that is still pending; otherwise returns without doing anything.
void TMainForm::WaitForProducts()
{
    showProductsRead();
}

void TMainForm::showProductsRead()
{
    // std::exchange returns the old flag and clears it, so whichever of the queued callback, the
    // check in RunStartup or WaitForProducts comes first does the work, and the rest return.
    if (!std::exchange(m_productsPending, false))
        return;
    statusBar()->clearMessage();
    // The highlighted "Весь товар" shows its products; the focus goes to them unless the
    // user is typing a search meanwhile.
    try {
        FillMakerList();
        BuildGroupTree();
    } catch (const AppError &e) {
        ShowErrorMessage(e.message());
    }
    // true moves the focus to the results; false, while the search box has the focus, leaves it
    // with the user's typing.
    runSearch(!edtFind->hasFocus());
}

// Runs as the TDM's afterConnect hook. A failed reopen leaves the product list closed, which
// UpdateActionStates reads as having no products; the views are refreshed either way.
void TMainForm::afterConnect()
{
    const QString caption = m_dm->MainCaption();
    // The taskbar shows the main window's own title.
    setWindowTitle(caption);
    readLastLoad();
    try {
        m_products->Reopen();
        ApplyStockFilter();
    } catch (const AppError &) {
        m_products->Close();
    }
    gtvMainImages->Refresh();
    // A handed-out catalogue stays out of edit mode even when the database allows editing.
    ApplyEditMode(m_dm->IsEditable() && !m_handedOut);
    listenForChanges();
}

// The setting IsShowRefreshPrice turns the reminder off. The age in days is counted in either
// direction: prices dated 3 days ago show nothing, 10 days ago the reminder. A missing date counts
// from 1899-12-30, so the age is always far above 10 days.
void TMainForm::showPriceReminder()
{
    if (!AppIni().ReadBoolDef(QStringLiteral("IsShowRefreshPrice"), true))
        return;
    // An empty date counts as the day the calendar of the stored dates starts.
    const QDate datePrices = m_dm->qryEnterprise.Row().datePrices.isValid() ? m_dm->qryEnterprise.Row().datePrices
                                                                              : QDate(1899, 12, 30);
    const qint64 days = qAbs(QDate::currentDate().daysTo(datePrices));
    if (days < 10)
        return;
    const QString age = QStringLiteral("С момента последнего обновления цен прошло ") + QString::number(days)
                        + QStringLiteral(" дней. ");
    // actLoadPrice is disabled when the catalogue cannot be written; only a notice is shown then.
    if (!actLoadPrice->isEnabled()) {
        // A load into a file that cannot be written must fail: say why instead of offering it.
        ShowQueryDialog(QMessageBox::Information,
                        age + QStringLiteral("Файл каталога доступен только для чтения, поэтому обновить цены нельзя."),
                        QStringLiteral("Сообщение"), false, true);
        return;
    }
    const bool load = ShowQueryDialog(QMessageBox::Question,
                                      age + QStringLiteral("Рекомендуется обновить цены. \r\nОбновить данные в каталоге сейчас?"),
                                      ReminderCaption, true, true);
    if (load)
        actLoadPrice->trigger();
}

// A handed-out catalogue shows nothing here. A readOnly catalogue shows its price date in the
// short locale format, in red once the current date is past it, even by one day. Any other
// catalogue shows the edit mode notice in bold red. The font and style sheet are set in both
// branches because the same label is reused.
void TMainForm::writeStatusBar()
{
    if (m_handedOut) {
        sbMainText->clear();
        return;
    }
    const EnterpriseRow &company = m_dm->qryEnterprise.Row();
    QFont font = sbMainText->font();
    if (company.readOnly == 1) {
        sbMainText->setText(QStringLiteral("Дата последнего обновления цен: ")
                            + QLocale().toString(company.datePrices, QLocale::ShortFormat));
        font.setBold(false);
        sbMainText->setFont(font);
        const bool late = QDate::currentDate() > company.datePrices;
        sbMainText->setStyleSheet(late ? QStringLiteral("color: red;") : QString());
    } else {
        sbMainText->setText(QStringLiteral("Режим редактирования данных"));
        font.setBold(true);
        sbMainText->setFont(font);
        sbMainText->setStyleSheet(QStringLiteral("color: red;"));
    }
}

// Turning edit mode on only shows the Settings menu; which product commands are enabled is left to
// UpdateActionStates. Turning it off disables the product commands and hides most of the editing
// ones along with the menu itself.
void TMainForm::ApplyEditMode(bool editable)
{
    if (editable) {
        menuSettings->menuAction()->setVisible(true);
        return;
    }
    for (QAction *action : {actNew, actEdit, actImageEdit, actLoadImage, actDel})
        action->setEnabled(false);
    for (QAction *action : {actNew, actEdit, actDel, actEditProductGroups, actInputProducts, actUnloadProducts,
                            bbMakeInstall, bbCompress, actSettings}) {
        action->setEnabled(false);
        action->setVisible(false);
    }
    menuSettings->menuAction()->setVisible(false);
    menuSettings->menuAction()->setEnabled(false);
}

// Sets only the five product commands. On the basket page all five are off; on a catalogue page
// that is editable, with an empty product list, only actNew is on. Editing needs a connection,
// readOnly 0, a writable file and a catalogue that is not handed out.
void TMainForm::UpdateActionStates()
{
    const bool connected = m_dm && m_dm->IsConnected();
    const bool editable =
        connected && m_dm->qryEnterprise.Row().readOnly == 0 && !m_dm->DatabaseFileReadOnly && !m_handedOut;
    const bool catalogue = m_activeGroup != BasketPage;
    const bool hasProducts = m_products && m_products->IsOpen() && !m_products->IsEmpty();
    actNew->setEnabled(catalogue && editable);
    for (QAction *action : {actEdit, actDel, actImageEdit, actLoadImage})
        action->setEnabled(catalogue && editable && hasProducts);
}

// ---------------------------------------------------------------- pages

void TMainForm::SetActiveGroup(NavigationGroup group)
{
    // The current product is read from the page being left, before the group changes, so the same
    // product becomes current on the new page.
    const QString code = currentCodeOfView();
    m_activeGroup = group;
    // The check keeps a change that came from the panel's own signal from being sent back to it.
    if (nbMain->ActiveGroup() != group)
        nbMain->SetActiveGroup(group);
    UpdateHeaderCaption();
    if (group == BasketPage) {
        pcMain->setCurrentWidget(tsBasket);
        gtvBasket->FocusQuantityColumn(m_basket.LastEntryInPacks);
        if (!code.isEmpty())
            gtvBasket->SetCurrentCode(code);
    } else {
        pcMain->setCurrentWidget(tsMain);
        // Adding the shared controls to the new group's layout takes them out of the other
        // catalogue group, since a widget has only one parent. The basket page leaves them where
        // they are.
        nbMain->Content(group)->layout()->addWidget(sharedCatalogueControls);
        sharedCatalogueControls->show();
        // The quantity panel is shown only under the card view.
        pnlBottom->setVisible(group == CatalogueImages);
        if (group == CatalogueList) {
            viewStack->setCurrentWidget(gtvMainList);
            if (!code.isEmpty())
                gtvMainList->SetCurrentCode(code);
            gtvMainList->FocusBasketColumn(m_basket.LastEntryInPacks);
        } else {
            viewStack->setCurrentWidget(gtvMainImages);
            if (!code.isEmpty())
                gtvMainImages->SetCurrentCode(code);
            gtvMainImages->grid()->setFocus();
        }
    }
    // Each view keeps its own sort, so the sort box is brought in line after the view changes.
    SyncSortCombo();
    UpdateActionStates();
}

// ---------------------------------------------------------------- other commands

void TMainForm::showProductDetail(const QString &code, const QString &name)
{
    try {
        ShowProductDetail(code, name);
    } catch (const AppError &e) {
        ShowErrorMessage(e.message());
    }
}

// Flips the enterprise row's readOnly flag: 0 becomes 1, and any other value becomes 0. Does
// nothing without a connection.
void TMainForm::setReadOnlyToggled()
{
    if (!m_dm || !m_dm->IsConnected())
        return;
    EnterpriseRow row = m_dm->qryEnterprise.Row();
    row.readOnly = row.readOnly == 0 ? 1 : 0;
    try {
        m_dm->qryEnterprise.Post(row);   // takes effect at the next start
    } catch (const AppError &e) {
        ShowErrorMessage(e.message());
    }
}

// The commands are application-wide, so F1 in any window ends here. The active window's
// helpContext property picks the topic; a missing property or 0 opens the contents.
void TMainForm::showHelp()
{
    QWidget *active = QApplication::activeWindow();
    const int context = active ? active->property("helpContext").toInt() : 0;
    if (context != 0)
        ShowHelpTopic(context);
    else
        ShowHelpContents();
}

// ---------------------------------------------------------------- showing and closing

void TMainForm::showEvent(QShowEvent *event)
{
    // Applied once, at the first show. With a 1200-pixel splitter and a width of 233 the sizes are
    // 233 and 967; with a 300-pixel splitter the right side still gets at least 200.
    QMainWindow::showEvent(event);
    if (!m_navigationWidthApplied) {
        // Only a laid-out splitter keeps the sizes it is given.
        m_navigationWidthApplied = true;
        splitter->setSizes({DefaultNavigationWidth(), qMax(200, splitter->width() - DefaultNavigationWidth())});
    }
    UpdateHeaderCaption();
}

// Example: a tool bar hint of 1100 gives 1108 × 700; on a free area of 1920 × 1040 three quarters,
// 1440 × 780, is larger and is used; on 1280 × 720 the size stays 1108 × 700. The window's minimum
// size hint is applied last, after the screen limit.
QSize TMainForm::DefaultWindowSize() const
{
    // Three quarters of the screen's free area, at least the design size and as
    // wide as the whole tool bar, but never beyond the screen.
    QSize size(std::max(1040, findChild<QToolBar *>(QStringLiteral("MainToolbar"))->sizeHint().width() + 8), 700);
    if (const QScreen *shown = screen()) {
        const QSize free = shown->availableGeometry().size();
        size = size.expandedTo(free * 3 / 4).boundedTo(free);
    }
    return size.expandedTo(minimumSizeHint());
}

// A stored width of 0 or less counts as no choice.
int TMainForm::DefaultNavigationWidth() const
{
    if (m_navigationWidth > 0)
        return m_navigationWidth;   // the user's own choice
    // The design width, or what the captions and the basket's commands need.
    return std::max({233, nbMain->CaptionsWidth(), nbMain->Content(BasketPage)->sizeHint().width()});
}

// Asks unless a failed start-up or a system shutdown is closing the window. Settings are saved
// unless the start-up failed, so a shutdown still saves them. Disconnect errors are ignored, and
// closed is emitted only when the close is accepted.
void TMainForm::closeEvent(QCloseEvent *event)
{
    const bool ask = !ClosingWithoutQuestion && !m_systemShutdown;
    if (ask && !AskConfirmation(QStringLiteral("Выйти из программы"))) {
        event->ignore();
        return;
    }
    if (!ClosingWithoutQuestion)
        saveSettingsOnClose();
    if (m_inputProducts)
        m_inputProducts->close();
    if (m_dm) {
        try {
            m_dm->Disconnect();
        } catch (const AppError &) {
            // The program ends all the same.
        }
    }
    event->accept();
    emit closed();
}

// The flag makes closeEvent skip the confirmation but still save the settings.
void TMainForm::CloseForSystemShutdown()
{
    m_systemShutdown = true;
    close();
}

// The window placement is saved outside the try. The splitter's first size is stored as
// nbMainWidth, which the constructor reads at the next start; with no sizes, 0 is stored.
void TMainForm::saveSettingsOnClose()
{
    SaveFormPlacement(this);
    try {
        AppIni().WriteInteger(QStringLiteral("nbMainWidth"), splitter->sizes().value(0));
        AppIni().WriteBool(QStringLiteral("IsStock"), chkIsStock->isChecked());
        AppIni().WriteBool(QStringLiteral("IsShowImage"), chkIsShowImage->isChecked());
    } catch (const AppError &) {
        // The first failed write skips the rest; closing goes on.
    }
}
