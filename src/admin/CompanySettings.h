#pragma once

#include "db/EnterpriseData.h"
#include "db/RowVersions.h"

#include <QString>
#include <QStringList>

class TDM;

// The names of the order formats, by FORMATORDER.
QStringList OrderFormatNames();

// Stores the company row with its options and commits; the company data is read
// again. A failure is undone and thrown; nothing is half-written. With the stamp
// the editor read, a row someone else changed since is not overwritten:
// EditConflict says who and when.
void SaveCompanyRow(TDM &dm, const EnterpriseRow &row, const RowStamp &read = {});
// The company row read anew with its stamp, for an editor that starts editing it.
RowStamp ReadCompanyForEditing(TDM &dm);

// Whether a change of the row changes what the group tree shows.
bool ChangesGroupTree(const EnterpriseRow &before, const EnterpriseRow &after);

// Sets one field of the row by its name as vitrella-admin names it ("name",
// "address", "phone", "inn", "email", "www", "workingtime", "comment",
// "formatorder", "showchild", "inet", "imageinet", "logo" (a file's bytes));
// throws AppError for an unknown name or a bad value.
void SetCompanyField(EnterpriseRow &row, const QString &field, const QString &value);
