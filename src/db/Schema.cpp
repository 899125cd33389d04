/*
 * Describes a new catalogue as an ordered list of DDL text and creates it. CreateCatalogue makes
 * the database file and runs every statement of CatalogueSchema in one committed transaction. It
 * then lets the load history and change events code add their tables, inserts the single
 * ENTERPRISE row in another transaction and disconnects. Any exception after the existence check
 * removes the file and is rethrown unchanged.
 */
#include "db/Schema.h"

#include "db/Firebird.h"
#include "db/ChangeEvents.h"
#include "db/LoadHistory.h"

#include <QFile>

QStringList CatalogueSchema()
{
    // Each CREATE INDEX follows the CREATE TABLE of its table, because CreateCatalogue runs the
    // list front to back.
    return {
        // SORTNUMBER is not unique: the group editor renumbers with two separate statements.
        QStringLiteral("CREATE TABLE PRODUCTGROUPS ("
                       " CODE INTEGER NOT NULL,"
                       " NAME VARCHAR(300),"
                       " PARENTCODE INTEGER DEFAULT 0,"
                       " SORTNUMBER INTEGER,"
                       " CONSTRAINT PK_PRODUCTGROUPS PRIMARY KEY (CODE))"),
        QStringLiteral("CREATE INDEX IX_PRODUCTGROUPS_SORTNUMBER ON PRODUCTGROUPS (SORTNUMBER)"),
        QStringLiteral("CREATE INDEX IX_PRODUCTGROUPS_PARENTCODE ON PRODUCTGROUPS (PARENTCODE)"),
        // PRODUCTGROUPCODE may name a group that does not exist: no foreign key.
        QStringLiteral("CREATE TABLE PRODUCTS ("
                       " CODE VARCHAR(20) NOT NULL,"
                       " NAME VARCHAR(300),"
                       " DESCRIPTION VARCHAR(1000),"
                       " IMAGE BLOB SUB_TYPE 0,"
                       " SMALLIMAGE BLOB SUB_TYPE 0,"
                       " PRODUCTGROUPCODE INTEGER,"
                       " PRICE DOUBLE PRECISION,"
                       " MAKER VARCHAR(30),"
                       " ISSTOCK SMALLINT,"
                       " ISORDER SMALLINT,"
                       " QUANTITYPACK DOUBLE PRECISION,"
                       " CHECKSUM VARCHAR(30),"
                       " UPDATEDATE DATE,"
                       " REST DOUBLE PRECISION,"
                       " BARCODE VARCHAR(20),"
                       " ISNEW SMALLINT,"
                       " CONSTRAINT PK_PRODUCTS PRIMARY KEY (CODE))"),
        // The tree counts products per group; publishing selects by picture date;
        // the search filters by trade mark and novelty.
        QStringLiteral("CREATE INDEX IX_PRODUCTS_GROUP ON PRODUCTS (PRODUCTGROUPCODE)"),
        QStringLiteral("CREATE INDEX IX_PRODUCTS_UPDATEDATE ON PRODUCTS (UPDATEDATE)"),
        QStringLiteral("CREATE INDEX IX_PRODUCTS_MAKER ON PRODUCTS (MAKER)"),
        QStringLiteral("CREATE TABLE ENTERPRISE ("
                       " DATEPRICES DATE,"
                       " NAME VARCHAR(1000),"
                       " IMAGE BLOB SUB_TYPE 0,"
                       " ADDRESS VARCHAR(300),"
                       " PHONE VARCHAR(200),"
                       " INN VARCHAR(50),"
                       " EMAIL VARCHAR(100),"
                       " WWW VARCHAR(100),"
                       " WORKINGTIME VARCHAR(50),"
                       " COMMENT VARCHAR(1000),"
                       " READONLY INTEGER DEFAULT 0,"
                       " INET VARCHAR(1000),"
                       " FORMATORDER INTEGER DEFAULT 0,"
                       " SHOWCHILDGROUPPRODUCTS INTEGER DEFAULT 0,"
                       " IMAGEINET VARCHAR(1000))"),
    };
}

void CreateCatalogue(const QString &path)
{
    // The check comes before anything is created, so the cleanup in the handler never removes a
    // file that was there before.
    if (QFile::exists(path))
        throw AppError(QStringLiteral("Файл уже существует: ") + path);
    try {
        // The database is declared inside the try, so it has been destroyed by the time the
        // handler removes the file.
        FbDatabase database;
        database.create(path);
        {
            // The braces end the DDL transaction's life before the Ensure calls, which take the
            // database itself.
            FbTransaction ddl(database, FbTransaction::Kind::Write);
            for (const QString &statement : CatalogueSchema())
                database.executeImmediate(ddl, statement);
            ddl.commit();
        }
        // There from the start, so that a load never has to change the schema of a new catalogue.
        EnsureLoadHistoryTable(database);
        EnsureChangeEvents(database);
        // ENTERPRISE gets its one row only after its table is committed, with the three listed
        // flags set to 0.
        FbTransaction write(database, FbTransaction::Kind::Write);
        database.executeImmediate(write, QStringLiteral("INSERT INTO ENTERPRISE (READONLY, FORMATORDER, SHOWCHILDGROUPPRODUCTS)"
                                                        " VALUES (0, 0, 0)"));
        write.commit();
        database.disconnect();
    } catch (...) {
        QFile::remove(path);
        // The caller receives the original AppError or DbError.
        throw;
    }
}
