#pragma once

#include "basket/Basket.h"
#include "browse/GroupTree.h"
#include "browse/ProductSelection.h"
#include "db/LoadHistory.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>

#include <memory>

class CatalogueEvents;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QToolButton;
class QVBoxLayout;
class TCardView;
class TDM;
class TListView;
class TNavigationPanel;
class TBasketView;
class TQuantityPanel;

// The main window: menus, toolbar and commands, the navigation panel with the
// group tree, the search panel, the two catalogue views, the basket page and the
// status bar. It drives start-up (RunStartup) and the orderly shutdown.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    enum NavigationGroup { CatalogueImages = 0, CatalogueList = 1, BasketPage = 2 };

    explicit TMainForm(QWidget *parent = nullptr);
    ~TMainForm() override;

    // The catalogue file; by default "Vitrella.fdb" beside the program.
    QString DatabasePath;
    // Runs once after the window is shown: connection, trade marks, tree, reminder,
    // status bar. False when the connection failed (the program must end).
    bool RunStartup();
    // The products are read after the window shows; waits until they are and the group
    // tree and the first search show them (a test's or a benchmark's start).
    void WaitForProducts();

    void ApplyEditMode(bool editable);
    void UpdateActionStates();

    // The group tree.
    void BuildGroupTree();
    void ClearGroupTree();
    void UpdateHeaderCaption();

    // Product selection. "Найти" and Enter search at once; the trade mark and
    // "Только новинки" search as they change, the search box a moment after typing stops.
    void btnFindClick();
    QTimer *SearchTimer() const { return m_searchTimer; }
    // After an update load: status bar, tree (the node at the same position),
    // trade marks, the search rerun at the same row, and the basket's prices.
    void RefreshAfterLoad();
    // The groups read again (the tree rebuilt with new counts) and the node at the
    // same place chosen; past the end, the last node or (false) none.
    void ReopenGroupsAtSamePlace(bool lastWhenPastEnd);
    // Runs work that rebuilds the group tree (reading the groups, reconnecting) and
    // selects the node at the same place again.
    void KeepTreePlace(const std::function<void()> &rebuild, bool lastWhenPastEnd);
    // After the product dialog stored a product: its group chosen in the tree, the
    // search box emptied, the search run and the product made current.
    void ShowStoredProduct(const QString &code, qint32 group);
    // The product list read again with its statement, on the product with code.
    void RefreshProductsAt(const QString &code);
    void ApplyStockFilter();
    void FillListView();
    void FillMakerList(const QString &chosen = QString());
    void SyncSortCombo();
    void SetActiveGroup(NavigationGroup group);
    NavigationGroup ActiveGroup() const { return m_activeGroup; }

    // The basket.
    QString DefaultOrderFile;
    void ReloadBasket();
    void RecalcBasketTotals();
    // The cards' marks of the products in the basket, after every change of it.
    void ShowBasketMarks();
    void RefreshQuantityPanel();
    // "Шт." and "Упак." of a card.
    void AddPieceToBasket(const QString &code);
    void AddPackToBasket(const QString &code);
    // "Добавить товары по списку...": a pasted or scanned list into the basket.
    void QuickOrder();
    // "Каталог в PDF...": the products shown now, in the view's order, as pages of cards.
    void CataloguePdf();
    Basket &BasketData() { return m_basket; }
    TBasketView *BasketView() const { return gtvBasket; }
    TQuantityPanel *QuantityPanel() const { return pnlBottom; }

    // Exposed for the windows that later Parts add, and for tests.
    ProductList &Products() { return *m_products; }
    TCardView *CardView() const { return gtvMainImages; }
    TListView *ListView() const { return gtvMainList; }
    QTreeWidget *Tree() const { return tvMain; }
    QLineEdit *FindEdit() const { return edtFind; }
    QComboBox *MakersBox() const { return cbMakers; }
    QComboBox *SortBox() const { return bcbSort; }
    QCheckBox *StockBox() const { return chkIsStock; }
    QCheckBox *ImageBox() const { return chkIsShowImage; }
    QCheckBox *ChangedBox() const { return chkChangedOnly; }
    // What the last update load changed, as the catalogue recorded it; nothing before the first.
    const std::optional<LoadChanges> &LastLoad() const { return m_lastLoad; }
    // Shows the products the last load changed: the whole catalogue, narrowed to them.
    void ShowChangedProducts();
    QCheckBox *NewBox() const { return chkIsNew; }
    QLabel *HeaderStrip() const { return pnlInfo; }
    QLabel *StatusText() const { return sbMainText; }
    QAction *Action(const QString &objectName) const;
    // The click on a node's text, as the mouse gives it.
    void ClickTreeNode(QTreeWidgetItem *item);
    // The rectangle of a node's text inside the tree's viewport.
    QRect TreeNodeTextRect(QTreeWidgetItem *item) const;
    // A node's hint: its whole text when the tree shows it cut off, else nothing.
    QString TreeNodeHint(QTreeWidgetItem *item) const;
    // The window's size on a first start, before any placement is stored.
    QSize DefaultWindowSize() const;
    // The navigation panel's width at start: the stored one, else one that shows
    // every caption and command whole.
    int DefaultNavigationWidth() const;
    // Whether a shutdown may skip the exit question (a failed connection).
    bool ClosingWithoutQuestion = false;
    // The system ends the session: no question, but settings are kept and the
    // database is disconnected as on an ordinary exit.
    void CloseForSystemShutdown();

signals:
    // The window has agreed to close: the program ends with it, whatever other
    // windows (the splash, product windows) are still open.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createActions();
    void createMenus();
    void createToolbar();
    void createCentralArea();
    void createNavigationPanel();
    void createSearchPanel();
    void applyThemeColours();
    void afterConnect();
    // The products read at start-up are in memory: the group tree and the first search.
    void showProductsRead();
    // Reads the last load's changes and hands them to the views and the filter box.
    void readLastLoad();
    void showPriceReminder();
    void writeStatusBar();
    void saveSettingsOnClose();
    void sortChanged(int entry);
    // The four sort entries, the price descending one chosen: the statement's own order.
    void FillSortCombo();
    void filterChanged();
    void showProductDetail(const QString &code, const QString &name);
    // Selects the products of the selected node, the search text and the filters;
    // focusView puts the focus into the active view (after "Найти", not while typing).
    void runSearch(bool focusView);
    // The products of a tree node, as a click on it shows them.
    void showNodeProducts(QTreeWidgetItem *item, bool focusView);
    void loadUpdates();
    void publishUpdates();
    void makeInstaller();
    void editProductGroups();
    void inputProducts();
    void newProduct();
    void editProduct();
    void deleteProduct();
    void changeProductPicture();
    void downloadProductPicture();
    void recompressPictures();
    void showCompany();
    void editSettings();
    void setReadOnlyToggled();
    void showHelp();
    QTreeWidgetItem *selectedNode() const;
    void createBasketArea();
    void basketChanged(const QString &code);
    void showRefusal(QWidget *anchor, const QString &text);
    void listBasketEntered(const QString &code, bool packs, std::optional<Money> value);
    void quantityPanelEntered(qint64 pieces, bool packs);
    void clearBasket();
    void deleteMarkedLines();
    void removeWithdrawnLines();
    void openOrder();
    void updateBasketCommands();
    std::optional<BasketProduct> catalogueProduct(const QString &code) const;
    QString currentCodeOfView() const;
    // Changes other programs commit to the catalogue: noted as they come, shown once per burst.
    void listenForChanges();
    void noteChangeElsewhere(bool products, bool groups, bool company);
    void refreshAfterChangeElsewhere();
    // Before every command: attaches to the catalogue's server again when the connection
    // broke and the server is back; while it is not, the command says what it meets.
    void attachAgainIfLost();

    std::unique_ptr<TDM> m_dm;
    // The price-list import: a window of its own that works on m_dm, so it closes with this one.
    QPointer<QWidget> m_inputProducts;
    std::unique_ptr<ProductList> m_products;
    Basket m_basket;
    GroupTreeData m_tree;
    bool m_productsPending = false;   // read at start-up, not shown yet
    // The catalogue was handed out as a customer's copy in this run: the window stays the
    // customer's until the next start, whatever the company row says when read again.
    bool m_handedOut = false;
    NavigationGroup m_activeGroup = CatalogueImages;
    bool m_systemShutdown = false;
    int m_navigationWidth = 0;   // stored by the user; 0: none yet
    bool m_navigationWidthApplied = false;
    CatalogueEvents *m_catalogueEvents = nullptr;
    QTimer *m_changeTimer = nullptr;
    QTimer *m_searchTimer = nullptr;   // the search as the user types
    struct ChangedElsewhere {
        bool products = false, groups = false, company = false;
    } m_changedElsewhere;

    // Commands.
    QAction *actCompany, *actLoadPrice, *actExit, *actMail, *actPrint, *actOpen, *actClearBasket, *actDelBasket, *actQuickOrder, *actCataloguePdf;
    QAction *actNew, *actEdit, *actImageEdit, *actLoadImage, *actDel, *actEditProductGroups, *actInputProducts;
    QAction *actUnloadProducts, *bbMakeInstall, *bbCompress, *actSettings, *actHelp, *actHelpBtn, *bbAbout;
    QAction *actRefresh, *actSetReadOnly;
    QMenu *menuSettings = nullptr;

    // Controls.
    QSplitter *splitter = nullptr;
    TNavigationPanel *nbMain = nullptr;
    QWidget *sharedCatalogueControls = nullptr;
    QCheckBox *chkIsStock = nullptr;
    QCheckBox *chkChangedOnly = nullptr;
    std::optional<LoadChanges> m_lastLoad;
    QCheckBox *chkIsShowImage = nullptr;
    QTreeWidget *tvMain = nullptr;
    QLabel *pnlInfo = nullptr;
    QStackedWidget *pcMain = nullptr;
    QWidget *tsMain = nullptr;
    QWidget *tsBasket = nullptr;
    QStackedWidget *viewStack = nullptr;
    QLineEdit *edtFind = nullptr;
    QPushButton *btnFind = nullptr;
    QComboBox *cbMakers = nullptr;
    QCheckBox *chkIsNew = nullptr;
    QComboBox *bcbSort = nullptr;
    TCardView *gtvMainImages = nullptr;
    TListView *gtvMainList = nullptr;
    QLabel *sbMainText = nullptr;
    TBasketView *gtvBasket = nullptr;
    TQuantityPanel *pnlBottom = nullptr;
};

// The program's one main window (null while none exists).
extern TMainForm *MainForm;
