/*
 * Tests that SaveFormPlacement writes a window's top, left, height, width and state under settings
 * keys built from the widget's class name, that RestoreFormPlacement applies them back, and how
 * CenterOnWorkArea places a window. Each test starts from an empty settings file in its own
 * temporary folder, prepared in SetUp and released in TearDown. Cases that loop re-prepare storage
 * per iteration so one case's keys cannot reach the next. The store and stored helpers write and
 * read the raw integers directly, so each test can set up stored values or check what was written
 * without going through the placement functions.
 */
#include "TestSupport.h"
#include "core/AppError.h"
#include "core/Settings.h"
#include "widgets/WindowPlacement.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

// The class name is the settings key prefix: "TTestFormTop" and so on.
class TTestForm : public QWidget {
    Q_OBJECT
public:
    // The flags are passed through so the cases can build dialogs or windows with chosen title-bar
    // buttons; the null parent keeps the form a top-level window.
    explicit TTestForm(Qt::WindowFlags flags = {}) : QWidget(nullptr, flags) {}
};

namespace {

// Key("Top") gives "TTestFormTop", the prefix that placement derives from the class name.
QString Key(const char *suffix) { return u"TTestForm"_s + QString::fromLatin1(suffix); }

class FormPlacementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every storage folder and the settings file point into the fixture's temporary folder, so
        // each test begins with nothing stored.
        PrepareAppStorage(dir.path(), dir.path(), dir.path(), std::make_unique<TAppIni>(dir.file(u"settings.ini"_s)));
    }
    // TearDown runs before the member dir is destroyed, so storage is released while its folder
    // still exists.
    void TearDown() override { ReleaseAppStorage(); }

    // The argument order is top, left, height, width, unlike QRect's x, y, width, height:
    // store(40, 30, 300, 500, 0) matches QRect(30, 40, 500, 300).
    static void store(int top, int left, int height, int width, int state)
    {
        AppIni().WriteInteger(Key("Top"), top);
        AppIni().WriteInteger(Key("Left"), left);
        AppIni().WriteInteger(Key("Height"), height);
        AppIni().WriteInteger(Key("Width"), width);
        AppIni().WriteInteger(Key("State"), state);
    }
    // -99999 is returned for a missing key, a value no test here stores; where absence itself
    // matters the tests use ValueExists instead.
    static int stored(const char *suffix) { return AppIni().ReadIntegerDef(Key(suffix), -99999); }

    TestDir dir;
};

// The saved form is destroyed before reading, showing the values outlive the window; Top is the y
// coordinate (45) and Left the x (123).
TEST_F(FormPlacementTest, NormalWindowRoundTrips)
{
    {
        TTestForm form;
        form.move(123, 45);
        form.resize(321, 234);
        SaveFormPlacement(&form);
    }
    EXPECT_EQ(stored("Top"), 45);
    EXPECT_EQ(stored("Left"), 123);
    EXPECT_EQ(stored("Height"), 234);
    EXPECT_EQ(stored("Width"), 321);
    EXPECT_EQ(stored("State"), 0);

    // The fresh form is first placed elsewhere so that the checks prove the restore moved and
    // resized it.
    TTestForm fresh;
    fresh.move(5, 6);
    fresh.resize(100, 90);
    RestoreFormPlacement(&fresh);
    EXPECT_EQ(fresh.pos(), QPoint(123, 45));
    EXPECT_EQ(fresh.size(), QSize(321, 234));
    EXPECT_EQ(fresh.windowState() & (Qt::WindowMaximized | Qt::WindowMinimized), Qt::WindowNoState);
}

// With no keys stored, restoring changes nothing and writes nothing.
TEST_F(FormPlacementTest, NothingStoredLeavesTheWindowAsItIs)
{
    TTestForm form;
    form.move(17, 19);
    form.resize(222, 111);
    RestoreFormPlacement(&form);
    EXPECT_EQ(form.pos(), QPoint(17, 19));
    EXPECT_EQ(form.size(), QSize(222, 111));
    EXPECT_FALSE(AppIni().ValueExists(Key("Top")));
    EXPECT_FALSE(AppIni().ValueExists(Key("State")));
}

// Windows that offer no maximise button: a dialog, a fixed-size window and one
// whose buttons were chosen without it.
struct NoMaximiseCase {
    const char *name;
    std::function<std::unique_ptr<TTestForm>()> make;
};

// Each case holds a factory because it needs two separate windows, one to save and one to restore.
std::vector<NoMaximiseCase> noMaximiseCases()
{
    return {
        {"dialog", [] { return std::make_unique<TTestForm>(Qt::Dialog); }},
        {"fixed size",
         [] {
             auto form = std::make_unique<TTestForm>();
             form->setFixedSize(250, 150);
             return form;
         }},
        {"customised buttons",
         [] {
             return std::make_unique<TTestForm>(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                Qt::WindowCloseButtonHint);
         }},
    };
}

TEST_F(FormPlacementTest, WindowWithoutMaximiseButtonStoresNoSize)
{
    for (const NoMaximiseCase &c : noMaximiseCases()) {
        SCOPED_TRACE(c.name);
        ReleaseAppStorage();
        const TestDir own;
        // A new folder and settings file per case keep the previous case's keys out.
        PrepareAppStorage(own.path(), own.path(), own.path(), std::make_unique<TAppIni>(own.file(u"s.ini"_s)));

        auto form = c.make();
        form->move(31, 41);
        // The fixed-size case skips the resize since its minimum equals its maximum.
        if (form->minimumSize() != form->maximumSize())
            form->resize(260, 160);
        SaveFormPlacement(form.get());
        EXPECT_EQ(stored("Top"), 41);
        EXPECT_EQ(stored("Left"), 31);
        EXPECT_EQ(stored("State"), 0);
        EXPECT_FALSE(AppIni().ValueExists(Key("Height")));
        EXPECT_FALSE(AppIni().ValueExists(Key("Width")));

        // Nor does it come back maximised.
        AppIni().WriteInteger(Key("State"), 1);
        // State 1 is written by hand so the restore has a maximised state to refuse.
        auto next = c.make();
        RestoreFormPlacement(next.get());
        EXPECT_FALSE(next->windowState() & Qt::WindowMaximized);
        EXPECT_EQ(next->pos(), QPoint(31, 41));
    }
}

TEST_F(FormPlacementTest, FixedSizeWindowKeepsItsSize)
{
    store(10, 20, 400, 500, 0);
    TTestForm form;
    form.setFixedSize(250, 150);
    RestoreFormPlacement(&form);
    EXPECT_EQ(form.size(), QSize(250, 150));
    EXPECT_EQ(form.pos(), QPoint(20, 10));
}

TEST_F(FormPlacementTest, MaximisedOrMinimisedWindowStoresOnlyState)
{
    // For both states saving writes State 1 and leaves the stored normal geometry untouched;
    // restoring maximises, never minimises.
    for (const Qt::WindowState state : {Qt::WindowMaximized, Qt::WindowMinimized}) {
        SCOPED_TRACE(state);
        // The prefilled placement must survive, since the form's 800x600 at 0,0 is not to be
        // saved.
        store(40, 30, 300, 500, 0);
        {
            TTestForm form;
            // The geometry a maximised window has is not the one to come back to.
            form.move(0, 0);
            form.resize(800, 600);
            form.setWindowState(state);
            ASSERT_TRUE(form.windowState() & state);
            SaveFormPlacement(&form);
        }
        EXPECT_EQ(stored("State"), 1);
        EXPECT_EQ(stored("Top"), 40);
        EXPECT_EQ(stored("Left"), 30);
        EXPECT_EQ(stored("Height"), 300);
        EXPECT_EQ(stored("Width"), 500);

        // The next start shows it maximised over the stored normal placement.
        TTestForm next;
        RestoreFormPlacement(&next);
        EXPECT_TRUE(next.windowState() & Qt::WindowMaximized);
        EXPECT_FALSE(next.windowState() & Qt::WindowMinimized);
        // Stored top 40, left 30, height 300, width 500 give QRect(30, 40, 500, 300).
        EXPECT_EQ(next.geometry(), QRect(30, 40, 500, 300));
        // Placed before maximising, so un-maximising returns there.
        EXPECT_EQ(next.normalGeometry(), QRect(30, 40, 500, 300));
    }
}

TEST_F(FormPlacementTest, StoredStateZeroShowsTheWindowNormal)
{
    store(40, 30, 300, 500, 0);
    TTestForm form;
    // A stored state of 0 clears a maximised state the window already had.
    form.setWindowState(Qt::WindowMaximized);
    RestoreFormPlacement(&form);
    EXPECT_EQ(form.windowState() & (Qt::WindowMaximized | Qt::WindowMinimized), Qt::WindowNoState);
}

TEST_F(FormPlacementTest, CenterOnWorkAreaTruncates)
{
    TTestForm probe;
    // Falls back to the primary screen when the widget has no screen yet.
    QScreen *screen = probe.screen() ? probe.screen() : QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    // The area must exceed 400 so that sizes such as area minus 301 stay positive.
    ASSERT_GT(area.width(), 400);
    ASSERT_GT(area.height(), 400);

    struct Case {
        int widthLess, heightLess; // window size = area size minus these
        int leftOffset, topOffset; // expected offset from the area's corner
    };
    // The offset is (area - window) / 2 in integer division: 301 gives 150, -3 gives -1 where
    // flooring would give -2, -1 gives 0 and -2 gives -1.
    const std::vector<Case> cases = {
        {300, 200, 150, 100},
        {301, 201, 150, 100},
        {0, 0, 0, 0},
        // Larger than the work area: the offsets are truncated toward zero, not floored.
        {-3, -5, -1, -2},
        {-1, -2, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.widthLess << "x" << c.heightLess);
        TTestForm form;
        form.move(7, 9);
        form.resize(area.width() - c.widthLess, area.height() - c.heightLess);
        CenterOnWorkArea(&form);
        EXPECT_EQ(form.pos(), QPoint(area.left() + c.leftOffset, area.top() + c.topOffset));
    }
}

TEST_F(FormPlacementTest, CentredWindowIsCentredBeforeStoredValuesApply)
{
    // For example an area 1920 wide at x 0 gives centredLeft (1920 - 300) / 2 = 810.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const int centredLeft = area.left() + (area.width() - 300) / 2;
    const int centredTop = area.top() + (area.height() - 200) / 2;
    struct Case {
        const char *name;
        bool centred;
        bool storeTop;
        QPoint expected;
    };
    // A centred form is centred first, then a stored Top replaces only the vertical position;
    // without centring the stored 7 replaces 13 and the left 11 stays.
    const std::vector<Case> cases = {
        {"centred, nothing stored", true, false, {centredLeft, centredTop}},
        {"centred, top stored", true, true, {centredLeft, 7}},
        {"not centred, top stored", false, true, {11, 7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseAppStorage();
        const TestDir own;
        PrepareAppStorage(own.path(), own.path(), own.path(), std::make_unique<TAppIni>(own.file(u"s.ini"_s)));
        if (c.storeTop)
            AppIni().WriteInteger(Key("Top"), 7);

        TTestForm form;
        form.setProperty("centeredOnDesktop", c.centred);
        form.move(11, 13);
        form.resize(300, 200);
        RestoreFormPlacement(&form);
        EXPECT_EQ(form.pos(), c.expected);
    }
}

TEST_F(FormPlacementTest, StoredValueOfTheWrongTypeThrows)
{
    // store resets all five keys each time so only the current key holds a string, and the
    // AppError message must name that key.
    for (const char *suffix : {"Top", "Left", "Height", "Width", "State"}) {
        SCOPED_TRACE(suffix);
        store(10, 20, 300, 400, 0);
        AppIni().WriteString(Key(suffix), u"abc"_s);
        TTestForm form;
        try {
            RestoreFormPlacement(&form);
            ADD_FAILURE() << "no AppError";
        } catch (const AppError &e) {
            EXPECT_TRUE(e.message().contains(Key(suffix))) << e.what();
        }
    }
}

TEST_F(FormPlacementTest, SaveSwallowsStorageErrors)
{
    TTestForm form;
    form.move(1, 2);
    // Saving with storage released must not throw.
    ReleaseAppStorage();
    EXPECT_NO_THROW(SaveFormPlacement(&form));

    // A regular file where the settings file's folder has to be.
    WriteBytes(dir.file(u"blocker"_s), "x");
    // "blocker" is a regular file, so the settings file beneath it cannot be created, and saving
    // must still not throw.
    PrepareAppStorage(dir.path(), dir.path(), dir.path(),
                      std::make_unique<TAppIni>(dir.file(u"blocker/settings.ini"_s)));
    EXPECT_NO_THROW(SaveFormPlacement(&form));
}

} // namespace

#include "WindowPlacementTest.moc"
