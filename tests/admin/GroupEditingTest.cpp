/*
 * Tests GroupEditing on a real catalogue through FbDatabase. Each case builds a tree with
 * makeTree, runs operations, then reads the groups back in sort order. tree() checks
 * GroupOrderFault and renders every group as code/parent, so one string shows both order and
 * nesting. The table cases each start again from Example; other cases check refusals, the code
 * change, a move that fails halfway, and 300 random operations on a random forest of 25 groups.
 */
#include "TestSupport.h"

#include "admin/GroupEditing.h"
#include "core/AppError.h"
#include "db/Firebird.h"
#include "db/Schema.h"

#include <gtest/gtest.h>

#include <random>

using namespace Qt::StringLiterals;

namespace {

// A catalogue whose groups are given in pre-order as (code, parent); their sort
// numbers are 1..N in that order.
class GroupEditingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The catalogue file lives in the test's own temporary folder, so each test starts from an
        // empty catalogue.
        path = dir.file(u"Vitrella.fdb"_s);
        CreateCatalogue(path);
        database.connect(path);
    }
    void TearDown() override { database.disconnect(); }

    // Sort numbers are given in the order listed, so the invariant holds only if the caller lists
    // groups in pre-order.
    void makeTree(const std::vector<std::pair<qint32, qint32>> &groups)
    {
        FbTransaction write(database, FbTransaction::Kind::Write);
        // Incremented before each use, so numbering starts at 1: Example gets 1, 2, 3, 4.
        qint32 sortNumber = 0;
        for (const auto &[code, parent] : groups)
            database.executeImmediate(write, u"INSERT INTO PRODUCTGROUPS (CODE, NAME, PARENTCODE, SORTNUMBER) "
                                             u"VALUES (%1, 'G%1', %2, %3)"_s.arg(code).arg(parent).arg(++sortNumber));
        write.commit();
    }

    // Each statement runs in its own write transaction and is committed at once, so GroupEditing
    // sees it.
    void run(const QString &sql)
    {
        FbTransaction write(database, FbTransaction::Kind::Write);
        database.executeImmediate(write, sql);
        write.commit();
    }

    // The rows come back ordered by SORTNUMBER, and both GroupOrderFault and tree() read them in
    // that order.
    std::vector<GroupOrderRow> rows()
    {
        FbTransaction read(database, FbTransaction::Kind::Read);
        FbStatement select(read, u"SELECT CODE, PARENTCODE, SORTNUMBER FROM PRODUCTGROUPS ORDER BY SORTNUMBER"_s);
        std::vector<GroupOrderRow> result;
        select.open(read);
        while (select.fetch())
            result.push_back({qint32(select.getInt(0)), qint32(select.getInt(1)), qint32(select.getInt(2))});
        select.close();
        read.commit();
        return result;
    }

    // "code/parent" of every group in sort order, after checking the numbering.
    std::string tree()
    {
        const std::vector<GroupOrderRow> all = rows();
        // A broken numbering is reported without stopping, so the tree text is still returned and
        // compared.
        if (const auto fault = GroupOrderFault(all))
            ADD_FAILURE() << fault->toStdString();
        std::string text;
        for (const GroupOrderRow &row : all)
            text += (text.empty() ? "" : " ") + std::to_string(row.code) + "/" + std::to_string(row.parentCode);
        return text;
    }

    TestDir dir;
    QString path;
    FbDatabase database;
    // Declared after database, so GroupEditing is built around an FbDatabase that already exists;
    // the connection itself opens only in SetUp.
    GroupEditing groups{database};
};

// A 1 with children 2 and 3, then B 4: the tree of the examples.
const std::vector<std::pair<qint32, qint32>> Example = {{1, 0}, {2, 1}, {3, 1}, {4, 0}};

TEST_F(GroupEditingTest, OperationsKeepThePreOrderNumbering)
{
    // For the add and delete cases, the bool is the result of comparing the returned value, so
    // true means the expected return; the tree string shows whether anything changed.
    struct Case {
        const char *what;
        std::function<bool(GroupEditing &)> operation;
        bool changes;
        std::string expected;
    };
    // A subtree always moves as one block: A down takes 2 and 3 along behind B, giving 4/0 1/0 2/1
    // 3/1. B under A1 puts 4 right after 2, ahead of 3.
    const std::vector<Case> cases = {
        {"A down", [](GroupEditing &o) { return o.MoveDown(1); }, true, "4/0 1/0 2/1 3/1"},
        {"B up", [](GroupEditing &o) { return o.MoveUp(4); }, true, "4/0 1/0 2/1 3/1"},
        {"A up: the first group", [](GroupEditing &o) { return o.MoveUp(1); }, false, "1/0 2/1 3/1 4/0"},
        {"A1 up: a first child", [](GroupEditing &o) { return o.MoveUp(2); }, false, "1/0 2/1 3/1 4/0"},
        {"A2 down: a last child", [](GroupEditing &o) { return o.MoveDown(3); }, false, "1/0 2/1 3/1 4/0"},
        {"A1 down", [](GroupEditing &o) { return o.MoveDown(2); }, true, "1/0 3/1 2/1 4/0"},
        {"A2 to the top", [](GroupEditing &o) { return o.SetParent(3, 0); }, true, "3/0 1/0 2/1 4/0"},
        {"A under B, forward", [](GroupEditing &o) { return o.SetParent(1, 4); }, true, "4/0 1/4 2/1 3/1"},
        {"B under A1, backward", [](GroupEditing &o) { return o.SetParent(4, 2); }, true, "1/0 2/1 4/2 3/1"},
        {"A under itself", [](GroupEditing &o) { return o.SetParent(1, 1); }, false, "1/0 2/1 3/1 4/0"},
        {"A under its child", [](GroupEditing &o) { return o.SetParent(1, 3); }, false, "1/0 2/1 3/1 4/0"},
        {"new first child of A", [](GroupEditing &o) { return o.AddFirstChild(1) == 5; }, true, "1/0 5/1 2/1 3/1 4/0"},
        {"new top group", [](GroupEditing &o) { return o.AddFirstChild(0) == 5; }, true, "5/0 1/0 2/1 3/1 4/0"},
        {"dialog: new group, no parent", [](GroupEditing &o) { return o.AddGroup(9, u"Н"_s, 0) == 9; }, true,
         "1/0 2/1 3/1 4/0 9/0"},
        {"dialog: new group under A", [](GroupEditing &o) { return o.AddGroup(9, u"Н"_s, 1) == 9; }, true,
         "1/0 9/1 2/1 3/1 4/0"},
        {"delete a leaf", [](GroupEditing &o) { return o.Delete(2) == GroupEditing::DeleteRefusal::None; }, true,
         "1/0 3/1 4/0"},
        {"delete a group with subgroups",
         [](GroupEditing &o) { return o.Delete(1) == GroupEditing::DeleteRefusal::HasSubgroups; }, true,
         "1/0 2/1 3/1 4/0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts again from the Example tree, whatever the previous case left.
        run(u"DELETE FROM PRODUCTGROUPS"_s);
        makeTree(Example);
        EXPECT_EQ(c.operation(groups), c.changes);
        EXPECT_EQ(tree(), c.expected);
    }
}

TEST_F(GroupEditingTest, MovesUpAndDownAgainRestoreTheNumbering)
{
    // Moving A down and then up again must give back the exact numbering it started from.
    makeTree(Example);
    ASSERT_TRUE(groups.MoveDown(1));
    ASSERT_TRUE(groups.MoveUp(1));
    EXPECT_EQ(tree(), "1/0 2/1 3/1 4/0");
}

TEST_F(GroupEditingTest, GroupWithProductsIsNotDeleted)
{
    makeTree(Example);
    run(u"INSERT INTO PRODUCTS (CODE, NAME, PRODUCTGROUPCODE) VALUES ('P', 'Товар', 4)"_s);
    EXPECT_EQ(groups.Delete(4), GroupEditing::DeleteRefusal::HasProducts);
    EXPECT_EQ(tree(), "1/0 2/1 3/1 4/0");
}

TEST_F(GroupEditingTest, NewCodeTakesSubgroupsAndProductsAlong)
{
    makeTree(Example);
    run(u"INSERT INTO PRODUCTS (CODE, NAME, PRODUCTGROUPCODE) VALUES ('P', 'Товар', 1)"_s);
    // Code 4 is already taken, so the change is refused and the tree is left as it was.
    EXPECT_FALSE(groups.SetCode(1, 4));   // taken
    EXPECT_EQ(tree(), "1/0 2/1 3/1 4/0");
    // The new code carries the subgroups' parent codes and the product's group code along with it,
    // and the group keeps its place in the order.
    EXPECT_TRUE(groups.SetCode(1, 10));
    EXPECT_EQ(tree(), "10/0 2/10 3/10 4/0");
    FbTransaction read(database, FbTransaction::Kind::Read);
    FbStatement select(read, u"SELECT PRODUCTGROUPCODE FROM PRODUCTS"_s);
    select.open(read);
    ASSERT_TRUE(select.fetch());
    EXPECT_EQ(select.getInt(0), 10);
    select.close();
    read.commit();
}

TEST_F(GroupEditingTest, FirstGroupOfAnEmptyCatalogue)
{
    // In an empty catalogue, the first group gets code 1 and sort number 1.
    EXPECT_EQ(groups.AddFirstChild(0), 1);
    EXPECT_EQ(tree(), "1/0");
}

// A move whose last statement fails leaves the numbering as it was: all its
// statements run in one transaction.
TEST_F(GroupEditingTest, FailedMoveChangesNothing)
{
    makeTree(Example);
    // The trigger raises only on an update that takes a sort number from below zero to above it.
    // The test expects MoveDown to throw, so the move does such an update, and the unchanged tree
    // shows that its earlier statements were undone.
    run(u"CREATE EXCEPTION BOOM 'boom'"_s);
    run(u"CREATE TRIGGER FAIL_UNPARK FOR PRODUCTGROUPS BEFORE UPDATE AS BEGIN "
        u"IF (OLD.SORTNUMBER < 0 AND NEW.SORTNUMBER > 0) THEN EXCEPTION BOOM; END"_s);
    EXPECT_THROW(groups.MoveDown(1), AppError);
    EXPECT_EQ(tree(), "1/0 2/1 3/1 4/0");
}

// Random trees and random operations: after every step the numbering is 1..N in
// pre-order and every group keeps the parent it should have.
TEST_F(GroupEditingTest, RandomOperationsKeepTheInvariant)
{
    // A fixed seed makes every run take the same steps, so a failing step can be repeated.
    std::mt19937 random(20261212);
    std::vector<std::pair<qint32, qint32>> initial;
    for (qint32 code = 1; code <= 25; ++code) {
        // A random forest: each group's parent is 0 or an earlier group.
        const qint32 parent = initial.empty() || random() % 3 == 0 ? 0 : initial[random() % initial.size()].first;
        initial.push_back({code, parent});
    }
    // Pre-order of that parent relation.
    std::vector<std::pair<qint32, qint32>> preorder;
    // Children are visited in code order, each one followed at once by its own subtree, which
    // gives a valid pre-order.
    const std::function<void(qint32)> walk = [&](qint32 parent) {
        for (const auto &group : initial)
            if (group.second == parent) {
                preorder.push_back(group);
                walk(group.first);
            }
    };
    walk(0);
    makeTree(preorder);
    ASSERT_FALSE(GroupOrderFault(rows()));

    for (int step = 0; step < 300; ++step) {
        const std::vector<GroupOrderRow> before = rows();
        // The code is drawn from the groups that exist now, so it may be any group added earlier,
        // and never one already deleted.
        const qint32 code = before[random() % before.size()].code;
        std::map<qint32, qint32> parents;
        for (const GroupOrderRow &row : before)
            parents[row.code] = row.parentCode;
        std::string what;
        switch (random() % 5) {
        case 0: what = "up"; groups.MoveUp(code); break;
        case 1: what = "down"; groups.MoveDown(code); break;
        case 2: {
            // One time in four the new parent is the top level; otherwise it may be the group
            // itself or one of its descendants, which SetParent refuses, so the expected parent
            // stays as it was.
            const qint32 parent = random() % 4 == 0 ? 0 : before[random() % before.size()].code;
            what = "parent " + std::to_string(parent);
            if (groups.SetParent(code, parent))
                parents[code] = parent;
            break;
        }
        // The new group's code comes from the call itself and is recorded under the chosen group.
        case 3: what = "add"; parents[groups.AddFirstChild(code)] = code; break;
        case 4:
            what = "delete";
            // Only an accepted delete removes the group from the expected map; groups with
            // subgroups are refused.
            if (groups.Delete(code) == GroupEditing::DeleteRefusal::None)
                parents.erase(code);
            break;
        }
        // The trace is set up after the operation, so a failure names the step, the operation and
        // the group.
        SCOPED_TRACE("step " + std::to_string(step) + ": " + what + " " + std::to_string(code));
        const std::vector<GroupOrderRow> after = rows();
        const auto fault = GroupOrderFault(after);
        // gtest builds this message only when the assertion fails, so fault is dereferenced only
        // when it holds a fault.
        ASSERT_FALSE(fault) << fault->toStdString();
        std::map<qint32, qint32> stored;
        for (const GroupOrderRow &row : after)
            stored[row.code] = row.parentCode;
        // Comparing whole maps also catches a group that vanished or appeared unexpectedly, not
        // just a wrong parent.
        ASSERT_EQ(stored, parents);
    }
}

} // namespace
