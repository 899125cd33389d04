// The main window's update commands: loading the supplier's package and publishing one.

#include "mainwindow/MainWindow.h"

#include "browse/CardView.h"
#include "browse/ListView.h"
#include "db/CatalogueDatabase.h"
#include "exchange/LoadUpdateWindow.h"
#include "exchange/PublishWindow.h"

#include <QComboBox>
#include <QTreeWidget>

void TMainForm::loadUpdates()
{
    TLoadPriceForm form(*m_dm, this);
    form.afterLoad = [this] { RefreshAfterLoad(); };
    ShowLoadPriceForm(form);
}

void TMainForm::publishUpdates()
{
    TUnloadProductsForm form(*m_dm, this);
    ShowUnloadProductsForm(form);
}

void TMainForm::RefreshAfterLoad()
{
    writeStatusBar();

    // Where groups went away the position may lie past the end; the root stays chosen then.
    ReopenGroupsAtSamePlace(false);

    FillMakerList(cbMakers->currentText());

    if (m_products->IsOpen() && !m_products->IsEmpty()) {
        const std::vector<int> &visible = m_products->Visible();
        const auto current = std::find(visible.begin(), visible.end(), m_products->Current());
        const qsizetype rowNumber = current == visible.end() ? 0 : current - visible.begin();
        // The user asked for this list already; no question about its size this time.
        runSearch(false);
        if (!m_products->IsEmpty()) {
            const qsizetype row = qMin<qsizetype>(rowNumber, qsizetype(m_products->Visible().size()) - 1);
            const QString code = m_products->Rows()[size_t(m_products->Visible()[size_t(row)])].code;
            gtvMainImages->SetCurrentCode(code);
            gtvMainList->SetCurrentCode(code);
        }
    }

    ReloadBasket();
}
