#pragma once

#include "db/EnterpriseData.h"

#include <QString>
#include <QStringList>

class TDM;

// The names of the order formats, by FORMATORDER.
QStringList OrderFormatNames();

// Stores the company row with its options and commits; the company data is read
// again. A failure is undone and thrown; nothing is half-written.
void SaveCompanyRow(TDM &dm, const EnterpriseRow &row);

// Whether a change of the row changes what the group tree shows.
bool ChangesGroupTree(const EnterpriseRow &before, const EnterpriseRow &after);

// Sets one field of the row by its name as vitrella-admin names it ("name",
// "address", "phone", "inn", "email", "www", "workingtime", "comment",
// "formatorder", "showchild", "inet", "imageinet", "logo" (a file's bytes));
// throws AppError for an unknown name or a bad value.
void SetCompanyField(EnterpriseRow &row, const QString &field, const QString &value);
