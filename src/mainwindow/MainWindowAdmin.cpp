// The main window's administration commands: the supplier's editors.

#include "mainwindow/MainWindow.h"

#include "admin/CompanySettings.h"
#include "admin/CompanyWindows.h"
#include "admin/GroupEditorWindow.h"
#include "admin/InputProductsWindow.h"
#include "admin/PictureDownloadDialog.h"
#include "admin/ProductDialog.h"
#include "admin/ProductEditing.h"
#include "admin/RecompressWindow.h"
#include "browse/ProductSelection.h"
#include "core/AppError.h"
#include "db/CatalogueDatabase.h"
#include "widgets/ErrorDetailsDialog.h"
#include "widgets/MessageDialog.h"
#include "widgets/WindowHelpers.h"

#include <QFileInfo>
#include <QTreeWidget>

void TMainForm::editProductGroups()
{
    // Every change reads the groups again, which rebuilds the tree here.
    TEditProductGroupsForm form(*m_dm, this);
    form.exec();
}

void TMainForm::inputProducts()
{
    m_inputProducts = ShowSingletonForm(TInputProductsForm::staticMetaObject, [this] {
        auto *form = new TInputProductsForm(*m_dm);
        form->afterImport = [this] {
            // The window has read the groups again; the view shows the new prices where it was.
            ReopenGroupsAtSamePlace(false);
            RefreshProductsAt(currentCodeOfView());
            ReloadBasket();
        };
        return form;
    });
}

void TMainForm::newProduct()
{
    const QTreeWidgetItem *node = selectedNode();
    const qint32 group = DefaultGroupForNewProduct(m_dm->qryProductGroups.Rows(),
                                                   node ? std::optional<QString>(node->text(0)) : std::nullopt);
    TProductForm form(*m_dm, this);
    form.afterSave = [this](const ProductRow &row) { ShowStoredProduct(row.code, row.productGroupCode); };
    form.Execute(true, QString(), group);
}

void TMainForm::editProduct()
{
    const QString code = currentCodeOfView();
    if (code.isEmpty())
        return;
    TProductForm form(*m_dm, this);
    form.afterSave = [this](const ProductRow &row) {
        ShowStoredProduct(row.code, row.productGroupCode);
        ReloadBasket();   // its line and the quantity panel show the stored price
    };
    form.Execute(false, code);
}

void TMainForm::deleteProduct()
{
    const QString code = currentCodeOfView();
    if (code.isEmpty() || !m_products->IsOpen() || m_products->IsEmpty())
        return;
    const std::optional<ProductRow> product = m_dm->qryProduct.Read(code);
    QString name = product ? product->name : QString();
    if (!AskConfirmation(QStringLiteral("Удалить товар '") + name.replace(u'\'', QStringLiteral("''")) + u'\''))
        return;
    try {
        DeleteProduct(*m_dm, code);
    } catch (const AppError &e) {
        ShowErrorMessage(e.message());
        return;
    }
    ReopenGroupsAtSamePlace(true);
    RefreshProductsAt(QString());
    ReloadBasket();
}

void TMainForm::changeProductPicture()
{
    const QString code = currentCodeOfView();
    if (code.isEmpty())
        return;
    const QString path = ChoosePictureFile(this);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    std::optional<ProductRow> product = m_dm->qryProduct.Read(code);
    if (!product)
        return;
    try {
        ApplyPicture(*product, PictureFromFile(path));
        SaveProduct(*m_dm, code, *product);
    } catch (const AppError &e) {
        ShowErrorWithDetails(e.message(), e.detail());
        return;
    }
    RefreshProductsAt(code);
}

void TMainForm::downloadProductPicture()
{
    const QString code = currentCodeOfView();
    if (code.isEmpty())
        return;
    std::optional<ProductRow> product = m_dm->qryProduct.Read(code);
    if (!product)
        return;
    TLoadImageForm download(*m_dm, *product, true, this);
    if (download.Execute())
        RefreshProductsAt(code);
}

void TMainForm::recompressPictures()
{
    // The products listed now, as the views show them.
    QStringList codes;
    if (m_products->IsOpen())
        for (int row : m_products->Visible())
            codes << m_products->Rows()[size_t(row)].code;
    const QString current = currentCodeOfView();
    TCompressForm form(*m_dm, codes, this);
    // Compacting the file opens the catalogue anew, which rebuilds the tree: the same node stays chosen.
    KeepTreePlace([&form] { form.exec(); }, false);
    RefreshProductsAt(current);
}

void TMainForm::showCompany()
{
    TCompanyForm form(m_dm->qryEnterprise.Row(), this);
    form.exec();
}

void TMainForm::editSettings()
{
    TSettingsForm form(*m_dm, this);
    ShowSettingsForm(form);
    // The subgroup option changes what the tree shows: at once, not at the next start.
    if (form.Stored() && ChangesGroupTree(form.Before(), form.Edited()) && tvMain->topLevelItemCount() > 0)
        BuildGroupTree();
}
