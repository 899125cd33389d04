#pragma once

#include "db/Firebird.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariant>

// Every row of every table of the catalogue at path, as committed in the file: a line
// "TABLE|value|value|..." a row, blobs in hex, numbers to their last digit, NULL as
// "<null>", and a line "TABLE" a table, so that a table made or dropped shows too. The
// lines are sorted: two dumps are equal exactly when every table holds the same rows.
// The catalogue's lock is left out: every long work takes it, done or failed, and it
// holds no catalogue data.
inline QStringList DumpCatalogue(const QString &path)
{
    FbDatabase database;
    database.connect(path);
    FbTransaction read(database, FbTransaction::Kind::Read);
    QStringList tables;
    {
        FbStatement list(read, QStringLiteral("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS"
                                              " WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL"
                                              " AND RDB$RELATION_NAME <> 'CATALOGUELOCK'"));
        list.open(read);
        while (list.fetch())
            tables << list.getText(0);
        list.close();
    }
    QStringList lines = tables;
    for (const QString &table : tables) {
        // Every column in its order; times as text, which the data layer would cut to the day.
        QStringList columns;
        {
            FbStatement list(read, QStringLiteral("SELECT TRIM(R.RDB$FIELD_NAME), F.RDB$FIELD_TYPE FROM RDB$RELATION_FIELDS R"
                                                  " JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE"
                                                  " WHERE R.RDB$RELATION_NAME = ? ORDER BY R.RDB$FIELD_POSITION"));
            list.setText(0, table);
            list.open(read);
            while (list.fetch()) {
                const bool time = list.getInt(1) == 35 || list.getInt(1) == 13;   // TIMESTAMP, TIME
                // When a row was last changed differs between two runs of the same work;
                // its version (ROWVERSION) still shows whether it was.
                if (list.getText(0) == QStringLiteral("CHANGEDAT"))
                    columns << QStringLiteral("'<time>'");
                else
                    columns << (time ? QStringLiteral("CAST(%1 AS VARCHAR(40))").arg(list.getText(0)) : list.getText(0));
            }
            list.close();
        }
        FbStatement rows(read, QStringLiteral("SELECT ") + columns.join(QStringLiteral(", ")) + QStringLiteral(" FROM ") + table);
        rows.open(read);
        while (rows.fetch()) {
            QStringList fields{table};
            for (int i = 0; i < rows.columnCount(); ++i) {
                const QVariant value = rows.value(i);
                if (rows.isNull(i))
                    fields << QStringLiteral("<null>");
                else if (value.typeId() == QMetaType::QByteArray)
                    fields << QString::fromLatin1(value.toByteArray().toHex());
                else if (value.typeId() == QMetaType::Double)
                    fields << QString::number(value.toDouble(), 'g', 17);
                else
                    fields << value.toString();
            }
            lines << fields.join(u'|');
        }
        rows.close();
    }
    read.commit();
    database.disconnect();
    lines.sort();
    return lines;
}
