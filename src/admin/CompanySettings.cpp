/*
 * Saves, reads and edits the company row. ReadCompanyForEditing reopens the row and returns its
 * stamp. SaveCompanyRow takes that stamp back, so a row someone changed in between is refused
 * rather than overwritten. SetCompanyField sets one field from text by its name, and
 * ChangesGroupTree tells whether a change needs the group tree shown anew.
 */
#include "admin/CompanySettings.h"

#include "core/AppError.h"
#include "db/CatalogueDatabase.h"
#include "db/Firebird.h"

#include <QFile>

using namespace Qt::StringLiterals;

// The list position is the FORMATORDER value: index 0 is the text file, index 1 the Excel file, as
// the options form's combo box relies on.
QStringList OrderFormatNames()
{
    // The spreadsheet order is an Excel 2007 workbook (see the order files).
    return {u"Текстовый файл (*.txt)"_s, u"Файл Excel (*.xlsx)"_s};
}

void SaveCompanyRow(TDM &dm, const EnterpriseRow &row, const RowStamp &read)
{
    // A savepoint inside trWrite lets a failed post be undone without ending the write
    // transaction.
    static const QString Savepoint = u"COMPANY_EDIT"_s;
    dm.EnsureConnection();
    dm.dbMain.executeImmediate(dm.trWrite, u"SAVEPOINT "_s + Savepoint);
    try {
        // Without a version the row is posted as it is. With one, PostVersion returning false
        // means the stored row changed, and the conflict carries the stamp stored now.
        if (!read.version)
            dm.qryEnterprise.Post(row);
        else if (!dm.qryEnterprise.PostVersion(row, *read.version))
            throw ConflictOver(CompanySubject(), ReadCompanyStamp(dm.trWrite));
    } catch (...) {
        // Only this change is undone, back to the savepoint; then the same exception, conflict or
        // not, goes on to the caller.
        dm.dbMain.executeImmediate(dm.trWrite, u"ROLLBACK TO SAVEPOINT "_s + Savepoint);
        throw;
    }
    dm.CommitWrite();
    // Reopened after the commit so qryEnterprise shows the row as stored.
    dm.qryEnterprise.Open();
}

RowStamp ReadCompanyForEditing(TDM &dm)
{
    // The read transaction is read-committed: both come from the latest committed row.
    dm.EnsureConnection();
    dm.qryEnterprise.Open();
    // The query is opened first, so the row and the stamp both come from the latest commit. When
    // ReadCompanyStamp has nothing, a default RowStamp is returned.
    return ReadCompanyStamp(dm.trRead).value_or(RowStamp{});
}

bool ChangesGroupTree(const EnterpriseRow &before, const EnterpriseRow &after)
{
    return before.showChildGroupProducts != after.showChildGroupProducts;
}

void SetCompanyField(EnterpriseRow &row, const QString &field, const QString &value)
{
    const std::pair<const char16_t *, QString *> texts[] = {
        {u"name", &row.name},   {u"address", &row.address}, {u"phone", &row.phone},
        {u"inn", &row.inn},     {u"email", &row.email},     {u"www", &row.www},
        {u"workingtime", &row.workingTime}, {u"comment", &row.comment}, {u"inet", &row.inet},
        {u"imageinet", &row.imageInet},
    };
    for (const auto &[name, text] : texts)
        if (field == QStringView(name)) {
            *text = value;
            return;
        }
    if (field == u"formatorder" || field == u"showchild") {
        bool ok = false;
        const int number = value.toInt(&ok);
        // Only 0 and 1 pass: "2", "-1" or "yes" throw, naming the field and the value.
        if (!ok || number < 0 || number > 1)
            throw AppError(u"Неверное значение для "_s + field + u": "_s + value + u" (0 или 1)"_s);
        (field == u"formatorder" ? row.formatOrder : row.showChildGroupProducts) = number;
        return;
    }
    if (field == u"logo") {
        QFile file(value);
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(u"Невозможно открыть файл "_s + value);
        row.image = file.readAll();
        return;
    }
    throw AppError(u"Неизвестное поле: "_s + field);
}
