/*
 * Exercises the Firebird data layer directly: FbDatabase attaches or creates a file, FbTransaction
 * is a read or write transaction on it, and FbStatement prepares SQL within one, binds parameters
 * by index and reads columns by type. The tests cover values of every catalogue column type in
 * both directions, NULL handling, errors thrown as DbError, what read and write transactions may
 * do and see, an attachment carrying Windows-1251 text, and the rule telling server addresses from
 * file paths. The fixture creates a new file holding one table T with ten columns.
 */
#include "TestSupport.h"

#include "db/Firebird.h"

#include <gtest/gtest.h>

namespace {

// A bare database with one table of every column type the catalogue uses.
class FirebirdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.create(dir.file(QStringLiteral("layer.fdb")));
        // The table is made in a write transaction of its own and committed before any test runs.
        FbTransaction ddl(db, FbTransaction::Kind::Write);
        db.executeImmediate(ddl, QStringLiteral(
            "CREATE TABLE T (ID INTEGER, S SMALLINT, B BIGINT, N NUMERIC(15,2), D DOUBLE PRECISION,"
            " DT DATE, TS TIMESTAMP, V VARCHAR(10), C CHAR(5), BL BLOB SUB_TYPE 0)"));
        ddl.commit();
    }

    // dir is declared before db, so the database is destroyed before its folder is.
    TestDir dir;
    FbDatabase db;
};

} // namespace

TEST_F(FirebirdTest, ValuesRoundTripThroughParametersAndColumns)
{
    FbTransaction write(db, FbTransaction::Kind::Write);
    FbStatement insert(write, QStringLiteral("INSERT INTO T VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    ASSERT_EQ(insert.parameterCount(), 10);
    // 150000 bytes of one value, large enough to span several blob segments.
    const QByteArray blob(150000, '\x07');   // several segments
    insert.setInt(0, 1);
    insert.setInt(1, -7);
    // 9000000000 does not fit in 32 bits and tests the BIGINT path.
    insert.setInt(2, 9000000000LL);
    // The NUMERIC(15,2) column stores 12.35; the check uses EXPECT_DOUBLE_EQ because the scaled
    // value comes back as a double.
    insert.setDouble(3, 12.345);             // rounds to the column's two decimals
    insert.setDouble(4, 1.2);
    insert.setDate(5, QDate(1999, 12, 31));
    // A date bound to the TIMESTAMP column comes back as the same date through getDate.
    insert.setDate(6, QDate(2026, 1, 2));
    insert.setText(7, QStringLiteral("Ёлка"));
    // CHAR(5) pads "ab" to five characters; getText returns it without the padding.
    insert.setText(8, QStringLiteral("ab"));
    insert.setBlob(9, blob);
    insert.execute(write);
    // Parameters keep their values between runs; only what changes is bound again.
    insert.setInt(0, 2);
    // Second row: only ID and BL are bound anew, and the read-back shows the other eight values
    // stayed.
    insert.setNull(9);
    insert.execute(write);
    write.commit();

    FbTransaction read(db, FbTransaction::Kind::Read);
    // The columns are reordered, so column indices differ from the parameter indices: ID is read
    // at index 9.
    FbStatement select(read, QStringLiteral("SELECT S, B, N, D, DT, TS, V, C, BL, ID FROM T ORDER BY ID"));
    select.open(read);
    ASSERT_TRUE(select.fetch());
    EXPECT_EQ(select.getInt(0), -7);
    EXPECT_EQ(select.getInt(1), 9000000000LL);
    EXPECT_DOUBLE_EQ(select.getDouble(2), 12.35);
    EXPECT_EQ(select.getDouble(3), 1.2);
    EXPECT_EQ(select.getDate(4), QDate(1999, 12, 31));
    EXPECT_EQ(select.getDate(5), QDate(2026, 1, 2));
    EXPECT_EQ(select.getText(6), QStringLiteral("Ёлка"));
    EXPECT_EQ(select.getText(7), QStringLiteral("ab"));   // padding dropped
    EXPECT_EQ(select.getBlob(8), blob);
    ASSERT_TRUE(select.fetch());
    EXPECT_EQ(select.getInt(9), 2);
    EXPECT_EQ(select.getText(6), QStringLiteral("Ёлка"));
    EXPECT_TRUE(select.isNull(8));
    // A NULL blob reads as an empty byte array.
    EXPECT_TRUE(select.getBlob(8).isEmpty());
    // Exactly the two inserted rows.
    EXPECT_FALSE(select.fetch());
}

TEST_F(FirebirdTest, NullsReadAsZeroEmptyAndInvalid)
{
    FbTransaction write(db, FbTransaction::Kind::Write);
    FbStatement insert(write, QStringLiteral("INSERT INTO T (ID, V, DT, D) VALUES (?, ?, ?, ?)"));
    insert.setInt(0, 1);
    // A null QString, an invalid QDate and an empty QVariant are each bound as NULL.
    insert.setText(1, QString());   // empty text is stored as NULL
    insert.setDate(2, QDate());
    insert.setValue(3, QVariant());
    insert.execute(write);
    // A statement in the same write transaction sees its own uncommitted row.
    FbStatement select(write, QStringLiteral("SELECT V, DT, D, V IS NULL FROM T"));
    select.open(write);
    ASSERT_TRUE(select.fetch());
    EXPECT_TRUE(select.isNull(0));
    EXPECT_TRUE(select.getText(0).isEmpty());
    EXPECT_FALSE(select.getDate(1).isValid());
    // A NULL double reads as zero, and value returns an invalid QVariant for NULL.
    EXPECT_EQ(select.getDouble(2), 0.0);
    EXPECT_FALSE(select.value(0).isValid());
    EXPECT_TRUE(select.value(3).toBool());
}

TEST_F(FirebirdTest, ErrorsCarryTheEngineMessageAndTheStatement)
{
    FbTransaction read(db, FbTransaction::Kind::Read);
    try {
        // The constructor prepares the statement, so a syntax error throws here.
        FbStatement bad(read, QStringLiteral("SELEC 1 FROM RDB$DATABASE"));
        FAIL() << "a wrong statement was prepared";
    } catch (const DbError &e) {
        // The message carries both the failing statement's text and the engine's own words.
        EXPECT_TRUE(e.message().contains(QStringLiteral("SELEC 1 FROM RDB$DATABASE")));
        EXPECT_TRUE(e.message().contains(QStringLiteral("Token unknown"), Qt::CaseInsensitive)) << e.what();
        EXPECT_NE(e.engineCode(), 0);
    }

    FbTransaction write(db, FbTransaction::Kind::Write);
    FbStatement insert(write, QStringLiteral("INSERT INTO T (ID, V) VALUES (?, ?)"));
    insert.setInt(0, 1);
    // Twenty-one characters for a VARCHAR(10): binding succeeds and execute throws.
    insert.setText(1, QStringLiteral("слишком длинный текст"));   // VARCHAR(10)
    EXPECT_THROW(insert.execute(write), DbError);
    // Index 5 on a statement with two parameters throws at binding time.
    EXPECT_THROW(insert.setText(5, QStringLiteral("x")), DbError);   // no such parameter
}

TEST_F(FirebirdTest, ReadTransactionCannotWriteAndSeesOnlyCommittedRows)
{
    FbTransaction read(db, FbTransaction::Kind::Read);
    // A read transaction refuses writes with DbError.
    EXPECT_THROW(db.executeImmediate(read, QStringLiteral("INSERT INTO T (ID) VALUES (1)")), DbError);

    FbTransaction write(db, FbTransaction::Kind::Write);
    db.executeImmediate(write, QStringLiteral("INSERT INTO T (ID) VALUES (1)"));
    FbStatement count(read, QStringLiteral("SELECT COUNT(*) FROM T"));
    count.open(read);
    ASSERT_TRUE(count.fetch());
    // The write transaction's uncommitted row is invisible to the read transaction.
    EXPECT_EQ(count.getInt(0), 0);
    // commitRetaining commits but keeps the transaction open, so write is used again below.
    write.commitRetaining();
    count.open(read);   // read committed: the next look sees it
    ASSERT_TRUE(count.fetch());
    EXPECT_EQ(count.getInt(0), 1);

    db.executeImmediate(write, QStringLiteral("SAVEPOINT S1"));
    db.executeImmediate(write, QStringLiteral("DELETE FROM T"));
    // Rolling back to the savepoint undoes the delete, so the final commit keeps the one row.
    db.executeImmediate(write, QStringLiteral("ROLLBACK TO SAVEPOINT S1"));
    write.commit();
    count.open(read);
    ASSERT_TRUE(count.fetch());
    EXPECT_EQ(count.getInt(0), 1);
}

// An attachment may carry text as the catalogue's own Windows-1251 bytes: statements,
// parameters and columns are then encoded and decoded as such, and meet what a UTF-8
// attachment stores.
TEST_F(FirebirdTest, AnAttachmentOfTheCataloguesBytesCarriesTextAsWindows1251)
{
    FbTransaction write(db, FbTransaction::Kind::Write);
    db.executeImmediate(write, QStringLiteral("INSERT INTO T (ID, V) VALUES (1, 'Ёлка')"));
    write.commit();

    FbDatabase bytes;
    // A second attachment to the same file with the default login and Windows-1251 as its
    // character set.
    bytes.connect(db.path(), FbLogin(), FbCharset::Win1251);
    FbTransaction other(bytes, FbTransaction::Kind::Write);
    FbStatement byParameter(other, QStringLiteral("SELECT V, ID FROM T WHERE V = ?"));
    byParameter.setText(0, QStringLiteral("Ёлка"));
    byParameter.open(other);
    ASSERT_TRUE(byParameter.fetch());
    // getBytes returns the stored bytes in the attachment's code page, while getText decodes them
    // back to the same text.
    EXPECT_EQ(byParameter.getBytes(0), QByteArrayView("\xA8\xEB\xEA\xE0"));
    EXPECT_EQ(byParameter.getText(0), QStringLiteral("Ёлка"));
    byParameter.close();
    // Text inside the statement itself is encoded as well, so the literal matches the stored row.
    FbStatement byLiteral(other, QStringLiteral("SELECT COUNT(*) FROM T WHERE V = 'Ёлка'"));
    byLiteral.open(other);
    ASSERT_TRUE(byLiteral.fetch());
    EXPECT_EQ(byLiteral.getInt(0), 1);
    byLiteral.close();

    bytes.executeImmediate(other, QStringLiteral("INSERT INTO T (ID, V) VALUES (2, 'Щука')"));
    FbStatement insert(other, QStringLiteral("INSERT INTO T (ID, V) VALUES (3, ?)"));
    insert.setText(0, QStringLiteral("Ёж"));
    insert.execute(other);
    // A character outside the code page throws AppError when binding, not DbError from the engine.
    EXPECT_THROW(insert.setText(0, QStringLiteral("Łódź")), AppError);   // not in the code page
    other.commit();

    FbTransaction read(db, FbTransaction::Kind::Read);
    // Read through the first attachment: both rows written through the Windows-1251 one decode to
    // the original text.
    FbStatement select(read, QStringLiteral("SELECT V FROM T WHERE ID > 1 ORDER BY ID"));
    select.open(read);
    ASSERT_TRUE(select.fetch());
    EXPECT_EQ(select.getText(0), QStringLiteral("Щука"));
    ASSERT_TRUE(select.fetch());
    EXPECT_EQ(select.getText(0), QStringLiteral("Ёж"));
}

// A server's address goes to the network client, a file to the embedded engine; a
// Windows drive letter or a folder named like a host stays a file.
TEST(FirebirdAddressTest, TellsServerAddressesFromFiles)
{
    // Each path with the expected answer: a drive letter's colon and a colon after a leading
    // folder still mean a file.
    const struct {
        const char *path;
        bool server;
    } cases[] = {
        {"localhost:/srv/vitrella/catalogue.fdb", true},
        {"db.example.com/3051:/srv/catalogue.fdb", true},
        {"127.0.0.1:catalogue", true},
        {"/home/user/Vitrella.fdb", false},
        {"Vitrella.fdb", false},
        {"C:\\Vitrella\\Vitrella.fdb", false},
        {"folder/file.fdb", false},
        {"./host:x.fdb", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsServerAddress(QString::fromUtf8(c.path)), c.server) << c.path;
}
