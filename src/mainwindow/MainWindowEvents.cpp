// The main window follows changes other programs commit to a catalogue on a server:
// the group tree, the products in memory, the page shown and the basket's prices,
// with the current product and the scroll position kept.

#include "mainwindow/MainWindow.h"

#include "browse/CardView.h"
#include "browse/ListView.h"
#include "db/CatalogueDatabase.h"
#include "db/ChangeEvents.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QScrollBar>
#include <QTimer>

namespace {

// Changes that come in a burst (an editor saving several rows, a load) are shown once.
constexpr int BurstMilliseconds = 200;

// The vertical positions of every scrolled area inside a view, to put back after a refill.
struct ScrollPlaces {
    std::vector<std::pair<QScrollBar *, int>> bars;

    explicit ScrollPlaces(std::initializer_list<QWidget *> views)
    {
        for (QWidget *view : views)
            for (QAbstractScrollArea *area : view->findChildren<QAbstractScrollArea *>())
                bars.emplace_back(area->verticalScrollBar(), area->verticalScrollBar()->value());
    }
    void restore() const
    {
        for (const auto &[bar, value] : bars)
            bar->setValue(value);
    }
};

} // namespace

void TMainForm::listenForChanges()
{
    if (!m_catalogueEvents) {
        m_catalogueEvents = new CatalogueEvents(this);
        connect(m_catalogueEvents, &CatalogueEvents::productsChanged, this, [this] { noteChangeElsewhere(true, false, false); });
        connect(m_catalogueEvents, &CatalogueEvents::groupsChanged, this, [this] { noteChangeElsewhere(false, true, false); });
        connect(m_catalogueEvents, &CatalogueEvents::companyChanged, this, [this] { noteChangeElsewhere(false, false, true); });
        m_changeTimer = new QTimer(this);
        m_changeTimer->setSingleShot(true);
        m_changeTimer->setInterval(BurstMilliseconds);
        connect(m_changeTimer, &QTimer::timeout, this, &TMainForm::refreshAfterChangeElsewhere);
        // The listener's attachment goes before the catalogue's: a file is switched back to
        // read-only or copied only when nobody has it open.
        m_dm->beforeDisconnect = [this] { m_catalogueEvents->stop(); };
    }
    try {
        m_catalogueEvents->start(m_dm->DatabaseName, OwnConnection(m_dm->dbMain));
    } catch (const DbError &) {
        // Without events the program works as before: F5 shows what others changed.
    }
}

void TMainForm::noteChangeElsewhere(bool products, bool groups, bool company)
{
    m_changedElsewhere.products |= products;
    m_changedElsewhere.groups |= groups;
    m_changedElsewhere.company |= company;
    if (!m_changeTimer->isActive())
        m_changeTimer->start();
}

void TMainForm::refreshAfterChangeElsewhere()
{
    if (!m_dm || !m_dm->IsConnected() || !m_products)
        return;
    // A dialog may be working on the rows the refresh would replace: after it closes.
    if (QApplication::activeModalWidget()) {
        m_changeTimer->start();
        return;
    }
    const ChangedElsewhere changed = std::exchange(m_changedElsewhere, {});
    const QString current = currentCodeOfView();
    const ScrollPlaces places{gtvMainImages, gtvMainList};
    try {
        if (changed.company) {
            m_dm->qryEnterprise.Open();
            setWindowTitle(m_dm->MainCaption());
            writeStatusBar();
        }
        if (changed.products || changed.groups) {
            // The products in memory take what changed first: the tree counts them.
            if (changed.products)
                m_products->NoteChangedElsewhere();
            ReopenGroupsAtSamePlace(false);
            FillMakerList(cbMakers->currentText());
            if (m_products->IsOpen()) {
                m_products->Reopen();
                ApplyStockFilter();
                FillListView();
            }
        }
    } catch (const AppError &) {
        // The catalogue cannot be read now (a server gone): F5 or the next change tries again.
        return;
    }
    if (!current.isEmpty()) {
        gtvMainImages->SetCurrentCode(current);
        gtvMainList->SetCurrentCode(current);
    }
    if (changed.products)
        ReloadBasket();   // sorts the views again, which shows the current row: the places last
    UpdateActionStates();
    places.restore();
}

void TMainForm::attachAgainIfLost()
{
    if (!m_dm)
        return;
    try {
        m_dm->EnsureConnection();
    } catch (const AppError &) {
        // The server is still away: the command meets the broken connection and says so.
    }
}
