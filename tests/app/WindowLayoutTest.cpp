// The main window in layouts: the movie zone's grid in any zone size, the
// window at its default size (the reference frames), enlarged, and at its
// smallest, with both views; and the child windows standing over it.

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWindow>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "PlatformDoubles.h"
#include "WidgetLookup.h"
#include "app/ChildWindow.h"
#include "app/ConnectionWindowController.h"
#include "app/DayRecordStatus.h"
#include "app/LiveViewController.h"
#include "app/MultiViewLayout.h"
#include "app/PTZWindowController.h"
#include "app/RecCalendarWindow.h"
#include "app/RootWindowController.h"
#include "app/SavedSiteList.h"
#include "app/SearchViewController.h"
#include "app/SnapshotWindowController.h"
#include "app/platform/Alerts.h"

namespace {

using testdoubles::Child;
using testdoubles::LayoutButton;
using testdoubles::OpenedBy;
using testdoubles::Press;

using app::RootWindowController;

// ---- the grid in a zone -------------------------------------------------------------

TEST(MovieZoneGrid, KeepsTheReferenceShapeCentredInAnyZone) {
    struct Case {
        QSize zone;
        QRect grid;
    } cases[] = {
        {{850, 620}, {0, 0, 850, 620}},      // the reference: the whole zone
        {{1700, 1240}, {0, 0, 1700, 1240}},  // twice as big
        {{1400, 620}, {275, 0, 850, 620}},   // wider: bands left and right
        {{850, 1000}, {0, 190, 850, 620}},   // taller: bands above and below
        {{425, 310}, {0, 0, 425, 310}},      // the smallest zone
        {{0, 620}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(app::GridRectIn(c.zone), c.grid) << c.zone.width() << "x" << c.zone.height();
}

TEST(MovieZoneGrid, ScaledTilesFillTheGridWithoutOverlapAndKeepTheirShape) {
    const QRect grids[] = {{0, 0, 850, 620}, {40, 7, 1317, 960}, {0, 0, 425, 310}, {3, 0, 613, 447}};
    for (int layout = 1; layout <= app::kLayoutCount; ++layout) {
        const auto rects = app::LayoutRects(app::GridOfLayout(layout));
        for (const QRect& grid : grids) {
            const std::string where = std::to_string(layout) + " in " + std::to_string(grid.width());
            std::vector<QRect> tiles;
            QRect bounds;
            for (const auto& r : rects) {
                const QRect reference = app::FrameYDown(r);
                const QRect tile = app::ScaledFrame(reference, grid);
                if (grid.size() == QSize(app::kMovieZoneWidth, app::kMovieZoneHeight)) {
                    EXPECT_EQ(tile, reference) << where;  // the reference frames, unchanged
                }
                const double sx = static_cast<double>(grid.width()) / app::kMovieZoneWidth;
                const double sy = static_cast<double>(grid.height()) / app::kMovieZoneHeight;
                EXPECT_NEAR(tile.width(), reference.width() * sx, 1.0) << where;
                EXPECT_NEAR(tile.height(), reference.height() * sy, 1.0) << where;
                for (const QRect& other : tiles) EXPECT_FALSE(tile.intersects(other)) << where;
                tiles.push_back(tile);
                bounds = bounds.united(tile);
            }
            // The outer tiles meet the grid's edges.
            EXPECT_EQ(bounds.left(), grid.left()) << where;
            EXPECT_EQ(bounds.top(), grid.top()) << where;
            EXPECT_EQ(bounds.right() + 1, grid.right() + 1) << where;
            EXPECT_EQ(bounds.bottom() + 1, grid.bottom() + 1) << where;
        }
    }
}

// ---- where a child window opens ---------------------------------------------------

TEST(ChildWindowPlace, BesideTheMainWindowClearOfTheOpenOnesElseCascadedOverIt) {
    const QRect screen(0, 0, 1600, 1000);
    const int step = app::kCascadeStep;
    const QRect maximised = screen;
    struct Case {
        const char* name;
        QSize size;
        QRect main;
        std::vector<QRect> open;
        QPoint place;
    } cases[] = {
        {"right", {300, 400}, {100, 50, 1000, 700}, {}, {1108, 50}},
        {"left", {300, 400}, {400, 50, 1000, 700}, {}, {92, 50}},
        {"centred", {400, 300}, {200, 100, 1200, 800}, {}, {599, 349}},
        {"centred, kept on the screen", {900, 1100}, {200, 0, 1200, 800}, {}, {349, 0}},
        {"exactly room on the right", {292, 400}, {100, 50, 1200, 700}, {}, {1308, 50}},
        {"right, under the one there", {300, 400}, {100, 50, 1000, 700}, {{1108, 50, 300, 400}}, {1108, 458}},
        {"right, beside one elsewhere", {300, 400}, {100, 50, 1000, 700}, {{10, 900, 50, 50}}, {1108, 50}},
        {"left, under the one there", {300, 400}, {400, 50, 1000, 700}, {{92, 50, 300, 400}}, {92, 458}},
        {"right column full: centred",
         {300, 400},
         {100, 50, 1000, 700},
         {{1108, 50, 300, 400}, {1108, 458, 300, 400}},
         {449, 199}},
        {"right column full, one centred: the nearest place clear of it",
         {300, 400},
         {100, 50, 1000, 700},
         {{1108, 50, 300, 400}, {1108, 458, 300, 400}, {449, 199, 300, 400}},
         {141, 199}},
        {"no room beside: the nearest place clear of the one centred",
         {400, 300},
         {200, 100, 1200, 800},
         {{599, 349, 400, 300}},
         {599, 41}},  // above it; under it is as near
        {"no room clear of the others: centred, over no corner", {400, 300}, screen, {maximised}, {599, 349}},
        {"no room clear of the others: cascaded from the one centred",
         {400, 300},
         screen,
         {maximised, {599, 349, 400, 300}},
         {599 + step, 349 + step}},
        {"no room clear of the others: cascaded past two",
         {400, 300},
         screen,
         {maximised, {599 + step, 349 + step, 400, 300}, {599, 349, 400, 300}},
         {599 + 2 * step, 349 + 2 * step}},
        {"cascaded, stopped by the screen's corner",
         {1500, 900},
         screen,
         {maximised, {49, 49, 1500, 900}, {49 + step, 49 + step, 1500, 900}},
         {100, 100}},
    };
    for (const Case& c : cases) EXPECT_EQ(app::PlaceBeside(c.size, c.main, screen, c.open), c.place) << c.name;
}

// Over the main window a child window keeps clear of the controls to keep
// (the buttons that open the others) where the screen has room, else it
// stands where it would without them.
TEST(ChildWindowPlace, OverTheMainWindowClearOfTheControlsToKeep) {
    const QRect screen(0, 0, 800, 500);  // 1600 x 1000 scaled by two
    const QRect main(0, 0, 784, 452);
    const QRect button(212, 27, 81, 28);
    struct Case {
        const char* name;
        QSize size;
        std::vector<QRect> open;
        std::vector<QRect> keep;
        QPoint place;
    } cases[] = {
        {"centred: over the button", {336, 360}, {}, {}, {223, 45}},
        {"under the button, as near the centre as that", {336, 360}, {}, {button}, {223, 63}},
        {"no room clear of the open one: cascaded off the button", {336, 360}, {screen}, {button}, {251, 73}},
        {"no room clear of the button: as without it", {800, 500}, {}, {button}, {0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(app::PlaceBeside(c.size, main, screen, c.open, c.keep), c.place) << c.name;
}

// A window opened centred on the main window (the connection dialog) stands
// over its centre, moved as little as keeps it on the screen.
TEST(ChildWindowPlace, CentredOnTheMainWindowWithinTheScreen) {
    const QRect screen(0, 0, 1600, 1000);
    struct Case {
        const char* name;
        QSize size;
        QRect main;
        QPoint place;
    } cases[] = {
        {"centred", {400, 300}, {200, 100, 1200, 800}, {599, 349}},
        {"main window at the screen's corner", {400, 300}, {0, 0, 1040, 745}, {319, 222}},
        {"kept right of the screen's left edge", {600, 300}, {-500, 100, 600, 400}, {0, 149}},
        {"kept above the screen's bottom", {400, 300}, {200, 800, 400, 400}, {199, 700}},
        {"larger than the screen: its corner on the screen", {1800, 1200}, {0, 0, 1600, 1000}, {0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(app::CentredOn(c.size, c.main, screen), c.place) << c.name;
}

// Where the new window finds no place clear of the open ones, they make room
// for it where the screen has room for all: the new one takes its own place
// and the open ones move clear of it; else the new one is cascaded and none
// moves.
TEST(ChildWindowPlace, OpenWindowsMakeRoomWhereTheScreenHasIt) {
    const QRect screen(0, 0, 1600, 1000);
    const QRect main(263, 138, 1072, 723);  // the start size, centred
    struct Case {
        const char* name;
        QSize size;
        QRect main;
        std::vector<QRect> open;
        app::Placement placement;
    } cases[] = {
        {"a place clear of them: none moves",
         {300, 400},
         {100, 50, 1000, 700},
         {{1108, 50, 300, 400}},
         {{1108, 458}, {{1108, 50, 300, 400}}}},
        {"the calendar centred, the day grid too wide beside it: the grid centred, the calendar left of it",
         {779, 337},
         main,
         {{630, 319, 336, 360}},
         {{409, 331}, {{65, 319, 336, 360}}}},
        {"no room for both apart: cascaded, none moves",
         {1500, 900},
         screen,
         {{49, 49, 1500, 900}},
         {{77, 77}, {{49, 49, 1500, 900}}}},
    };
    for (const Case& c : cases) {
        const app::Placement placed = app::PlaceAmong(c.size, c.main, screen, c.open);
        EXPECT_EQ(placed.place, c.placement.place) << c.name;
        EXPECT_EQ(placed.open, c.placement.open) << c.name;
    }
}

// ---- the main window --------------------------------------------------------------

class WindowLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        app::SiteRecord record = app::SiteRecord::makeNew();
        record.setText(app::SiteRecord::Text::Name, "Shop");
        sites.addRunOnly(record);
        openRoot(nullptr);
    }
    // A root window started on that screen (none: the primary one), in place of any before.
    void openRoot(QScreen* on) {
        root.reset();
        root = std::make_unique<RootWindowController>(
            platform::AppContext{client, queue, alerts},
            [this](app::SiteConnection& r, platform::AppContext context, QWidget* parent) {
                app::LiveViewServices liveServices;
                liveServices.saveDialog = &saveDialog;
                liveServices.clockTimer = std::make_unique<testdoubles::ManualRepeatingTimer>();
                live = new app::LiveViewController(r, context, sites, QString(), std::move(liveServices), parent);
                app::SearchViewServices searchServices;
                searchServices.clockTimer = std::make_unique<testdoubles::ManualRepeatingTimer>();
                search = new app::SearchViewController(r, context, std::move(searchServices), parent);
                return std::vector<app::MainViewController*>{live, search};
            });
        if (on != nullptr) root->setScreen(on);
        root->start();
        root->setQuitDisconnectWait(std::chrono::milliseconds(0));
        queue.advance(RootWindowController::kViewStartDelayMs);
    }
    void TearDown() override { root.reset(); }

    // The snapshot window the live view's snapshot button opens; none when it opens none.
    app::SnapshotWindowController* snapshot() {
        return OpenedBy<app::SnapshotWindowController>([this] { Press(live, "button_Export"); });
    }
    // One of the screens the test main gives; none when it gives no such screen.
    static QScreen* ScreenNamed(const char* name) {
        for (QScreen* s : QApplication::screens()) {
            if (s->name() == name) return s;
        }
        return nullptr;
    }
    // Lets the window system and the layouts catch up with a change.
    static void Settle() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    void showView(int index) {
        root->SwapCurrentViewTo(index);
        queue.advance(RootWindowController::kViewStartDelayMs);
        Settle();
    }
    // The search view on screen, with the site's description taken: its controls work.
    void showSearchOfSite() {
        showView(1);
        connectSite();
    }
    // The calendar ("buttonCalendar") or the day grid ("buttonStatus") the
    // search bar's button opens.
    QWidget* openFromSearchBar(const char* button) {
        Press(search, button);
        Settle();
        return std::string(button) == "buttonStatus" ? static_cast<QWidget*>(search->recStatusWindow())
                                                     : search->calendarWindow();
    }
    // A site of 64 channels (or as many as given) with every control it allows.
    void connectSite(int channels = 64) {
        client.deliverEvent(API_EVENT_MAIN_CONNECTED);
        _CallbackItem_SiteInfo info;
        info.dwChannelCount = channels;
        info.bPTZAuth = true;
        info.bSearchAuth = true;
        info.Channels[0].bPTZ = 1;
        client.deliver(&info);
        queue.runPosted();
    }

    // The controls a person can use, shown in the window.
    std::vector<QWidget*> controls() const {
        std::vector<QWidget*> found;
        for (QWidget* w : root->findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(w) != nullptr ||
                                 qobject_cast<QLineEdit*>(w) != nullptr ||
                                 qobject_cast<QAbstractSpinBox*>(w) != nullptr ||
                                 qobject_cast<QAbstractSlider*>(w) != nullptr;
            // Parts of another control (a spin box's line edit) count with it.
            const bool part = qobject_cast<QAbstractSpinBox*>(w->parentWidget()) != nullptr;
            if (control && !part && w->window() == root.get() && w->isVisibleTo(root.get())) found.push_back(w);
        }
        return found;
    }

    // Every control lies inside the window, at no less than the size it
    // needs, and over no other control.
    void expectControlsReachable(const std::string& where) const {
        const std::vector<QWidget*> all = controls();
        EXPECT_GE(all.size(), 12u) << where;
        const QRect window = root->rect();
        std::vector<QRect> placed;
        for (QWidget* w : all) {
            const QRect r(w->mapTo(root.get(), QPoint(0, 0)), w->size());
            const std::string name = where + ": " + w->metaObject()->className() + " \"" +
                                     (qobject_cast<QAbstractButton*>(w) ? qobject_cast<QAbstractButton*>(w)->text()
                                                                        : QString())
                                         .toStdString() +
                                     "\"";
            EXPECT_TRUE(window.contains(r)) << name;
            const QSize needed = w->minimumSizeHint().expandedTo(w->minimumSize());
            EXPECT_GE(r.width(), std::min(needed.width(), w->maximumWidth())) << name;
            EXPECT_GE(r.height(), std::min(needed.height(), w->maximumHeight())) << name;
            for (const QRect& other : placed) EXPECT_FALSE(r.intersects(other)) << name;
            placed.push_back(r);
        }
    }

    // The tiles fill their zone in one direction, centred in the other, and
    // keep the shape of their reference frames.
    void expectGridFillsZone(app::MultiViewControllerSuper& view, const std::string& where) {
        QWidget* zone = view.viewsController().movieZone();
        QRect bounds;
        const auto rects = app::LayoutRects(app::GridOfLayout(view.viewsController().currentLayout()));
        const auto& tiles = view.viewsController().tilesOnScreen();
        ASSERT_EQ(tiles.size(), rects.size()) << where;
        for (size_t i = 0; i < tiles.size(); ++i) {
            const QRect tile = tiles[i]->geometry();
            const QRect reference = app::FrameYDown(rects[i]);
            const double ratio = static_cast<double>(tile.width()) / tile.height();
            const double expected = static_cast<double>(reference.width()) / reference.height();
            EXPECT_NEAR(ratio, expected, expected * 0.03) << where << " tile " << i;
            bounds = bounds.united(tile);
        }
        EXPECT_TRUE(zone->rect().contains(bounds)) << where;
        const bool fillsWidth = bounds.width() >= zone->width() - 1;
        const bool fillsHeight = bounds.height() >= zone->height() - 1;
        EXPECT_TRUE(fillsWidth || fillsHeight) << where << ": grid " << bounds.width() << "x" << bounds.height()
                                               << " in zone " << zone->width() << "x" << zone->height();
        EXPECT_LE(std::abs(bounds.left() - (zone->width() - bounds.right() - 1)), 1) << where << ": centred";
        EXPECT_LE(std::abs(bounds.top() - (zone->height() - bounds.bottom() - 1)), 1) << where << ": centred";
    }

    app::SavedSiteList sites;
    testdoubles::FakeClientApi client;
    testdoubles::ManualMainQueue queue;
    testdoubles::RecordingAlerts alerts;
    testdoubles::ScriptedSavePathDialog saveDialog;
    std::unique_ptr<RootWindowController> root;
    app::LiveViewController* live = nullptr;
    app::SearchViewController* search = nullptr;
};

TEST(WindowStartSize, ThePreferredSizeWithinTheScreenNeverBelowTheMinimum) {
    const QSize preferred(1068, 719), minimum(700, 450);
    struct Case {
        QRect available;
        QSize size;
    } cases[] = {
        {{0, 0, 1920, 1200}, preferred},    // room enough
        {{1920, 0, 800, 500}, {784, 452}},  // a 1600 x 1000 screen scaled by two, less the frame's room
        {{0, 0, 1000, 2000}, {984, 719}},
        {{0, 0, 600, 400}, minimum},  // never below the minimum
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::StartSize(preferred, minimum, c.available), c.size)
            << c.available.width() << "x" << c.available.height();
    }
}

// On a screen with fewer points than the views prefer (1600 x 1000 pixels
// scaled by two) the window opens within the screen's available area, with
// every control reachable; on a desktop's screen at the size it prefers.
TEST_F(WindowLayoutTest, TheWindowOpensWithinAScaledScreen) {
    QScreen* scaled = ScreenNamed("scaled");
    ASSERT_NE(scaled, nullptr) << "the test main gives a scaled screen";
    const QRect available = scaled->availableGeometry();
    ASSERT_EQ(available.size(), QSize(800, 500));
    const QSize preferred = root->sizeHint();
    ASSERT_TRUE(preferred.width() > available.width() || preferred.height() > available.height());
    EXPECT_EQ(root->size(), preferred) << "the desktop's screen has room";

    openRoot(scaled);
    connectSite();
    root->move(available.topLeft());
    root->show();
    Settle();
    for (int index : {0, 1}) {
        showView(index);
        EXPECT_LE(root->width(), available.width()) << index;
        EXPECT_LE(root->height(), available.height()) << index;
        EXPECT_TRUE(available.contains(root->frameGeometry())) << index;
        expectControlsReachable(index == 0 ? "live on the scaled screen" : "search on the scaled screen");
    }
}

// On a 1600 x 1000 screen, the main window at its start size has no room
// beside it for the calendar or the day grid, so they open over it; the
// screen has room for both apart, and both stay in sight whichever opens
// first and wherever the main window stands.
TEST_F(WindowLayoutTest, CalendarAndDayGridBothStayInSightWhereTheScreenHasRoom) {
    QScreen* laptop = ScreenNamed("laptop");
    ASSERT_NE(laptop, nullptr) << "the test main gives a 1600 x 1000 screen";
    const QRect screen = laptop->availableGeometry();
    struct Case {
        const char* name;
        bool centred;  // else at the screen's corner, as with no window manager
        bool gridFirst;
    };
    const Case cases[] = {
        {"at the corner, calendar first", false, false},
        {"centred, calendar first", true, false},
        {"at the corner, grid first", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openRoot(laptop);
        root->show();
        Settle();
        const QSize size = root->frameGeometry().size();
        root->move(c.centred ? screen.center() - QPoint(size.width() / 2, size.height() / 2) : screen.topLeft());
        Settle();
        showSearchOfSite();
        std::vector<QPointer<QWidget>> opened;
        for (const char* button : c.gridFirst ? std::vector{"buttonStatus", "buttonCalendar"}
                                              : std::vector{"buttonCalendar", "buttonStatus"}) {
            opened.emplace_back(openFromSearchBar(button));
            ASSERT_TRUE(opened.back() && opened.back()->isVisible());
        }
        const QRect first = opened[0]->frameGeometry();
        const QRect second = opened[1]->frameGeometry();
        EXPECT_TRUE(screen.contains(first)) << first.x() << "," << first.y();
        EXPECT_TRUE(screen.contains(second)) << second.x() << "," << second.y();
        EXPECT_FALSE(first.intersects(second))
            << first.x() << "," << first.y() << " " << first.width() << "x" << first.height() << " and " << second.x()
            << "," << second.y() << " " << second.width() << "x" << second.height() << " by main "
            << root->frameGeometry().x() << "," << root->frameGeometry().y() << " " << size.width() << "x"
            << size.height();
        for (const QPointer<QWidget>& w : opened) {
            if (w) w->close();
        }
        Settle();
    }
}

// On a screen of 800 x 500 points (1600 x 1000 scaled by two) the calendar
// and the day grid have no room apart. Neither covers the bar's buttons that
// open them (Day records is the one needed after the calendar), and the one
// opened second stands in front: the day grid opened after the calendar
// shows all its slots.
TEST_F(WindowLayoutTest, OnAScaledScreenTheCalendarLeavesTheDayRecordsButtonAndTheGridInSight) {
    QScreen* scaled = ScreenNamed("scaled");
    ASSERT_NE(scaled, nullptr) << "the test main gives a scaled screen";
    const QRect screen = scaled->availableGeometry();
    const auto globalRect = [](const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
    const auto text = [](const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    };
    for (const bool gridFirst : {false, true}) {
        SCOPED_TRACE(gridFirst ? "day grid first" : "calendar first");
        openRoot(scaled);
        root->move(screen.topLeft());
        root->show();
        Settle();
        showSearchOfSite();
        const std::vector<QRect> buttons = {globalRect(Child<QPushButton>(search, "buttonStatus")),
                                            globalRect(Child<QPushButton>(search, "buttonCalendar"))};
        std::vector<QPointer<QWidget>> opened;
        for (const char* button : gridFirst ? std::vector{"buttonStatus", "buttonCalendar"}
                                            : std::vector{"buttonCalendar", "buttonStatus"}) {
            opened.emplace_back(openFromSearchBar(button));
            ASSERT_TRUE(opened.back() && opened.back()->isVisible());
            const QRect frame = opened.back()->frameGeometry();
            EXPECT_TRUE(screen.contains(frame)) << text(frame);
            for (const QRect& b : buttons) EXPECT_FALSE(frame.intersects(b)) << text(frame) << " over " << text(b);
        }
        const QRect firstFrame = opened[0]->frameGeometry();
        EXPECT_EQ(QApplication::activeWindow(), opened[1].data()) << "the one opened second stands in front";
        if (!gridFirst) {
            // The calendar covers no slot: apart from them, or behind the grid.
            const QRect cells = globalRect(Child<QWidget>(opened[1].data(), "recCells"));
            EXPECT_TRUE(!firstFrame.intersects(cells) || QApplication::activeWindow() == opened[1].data())
                << text(firstFrame) << " over " << text(cells);
        }
        for (const QPointer<QWidget>& w : opened) {
            if (w) w->close();
        }
        Settle();
    }
}

TEST_F(WindowLayoutTest, DefaultSizeShowsTheReferenceFrames) {
    root->show();
    Settle();
    for (int index : {0, 1}) {
        showView(index);
        auto& view = index == 0 ? static_cast<app::MultiViewControllerSuper&>(*live) : *search;
        EXPECT_EQ(view.viewsController().movieZone()->size(), QSize(850, 620)) << index;
        const auto rects = app::LayoutRects(app::GridOfLayout(2));
        ASSERT_EQ(view.viewsController().tilesOnScreen().size(), 4u);
        for (size_t i = 0; i < rects.size(); ++i) {
            EXPECT_EQ(view.viewsController().tilesOnScreen()[i]->geometry(), app::FrameYDown(rects[i])) << index;
        }
    }
    EXPECT_EQ(root->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)) << "the window can be maximised";
}

TEST_F(WindowLayoutTest, EnlargedTheGridFillsTheWindowAndAtTheSmallestEveryControlIsReachable) {
    connectSite();
    root->show();
    Settle();
    for (int index : {0, 1}) {
        showView(index);
        connectSite();  // the view on screen takes the site: its controls work
        auto& view = index == 0 ? static_cast<app::MultiViewControllerSuper&>(*live) : *search;
        for (int layoutTag : {app::kButton4A, app::kButton32}) {
            Press(&view, LayoutButton(layoutTag));
            const std::string where = (index == 0 ? "live " : "search ") + std::to_string(layoutTag);

            root->resize(1600, 1000);
            Settle();
            ASSERT_EQ(root->size(), QSize(1600, 1000)) << where;
            expectControlsReachable(where + " at 1600x1000");
            expectGridFillsZone(view, where + " at 1600x1000");
            QWidget* zone = view.viewsController().movieZone();
            // The zone takes what the window gained, all but the bars and the button column.
            EXPECT_GT(zone->width(), 1600 - 300) << where;
            EXPECT_GT(zone->height(), 1000 - 200) << where;

            root->resize(1, 1);  // as small as it goes
            Settle();
            const QSize smallest = root->size();
            EXPECT_EQ(smallest, root->minimumSize()) << where;
            EXPECT_LT(smallest.width(), 1000) << where;
            EXPECT_LT(smallest.height(), 650) << where;
            expectControlsReachable(where + " at the smallest size");
            expectGridFillsZone(view, where + " at the smallest size");
        }
    }
}

// A layout button hidden for channels the site lacks leaves no gap in the
// column: the buttons shown close up in their order, two to a row from the
// top, in the places the first of them have when all are shown.
TEST_F(WindowLayoutTest, LayoutButtonsShownCloseUpOverThoseHidden) {
    const std::vector<std::string> order = {"button_4A", "button_4B", "button_4C", "button_4D",
                                            "button_9A", "button_9B", "button_16", "button_32"};
    struct Case {
        int channels;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {4, {"button_4A", "button_9A", "button_16"}},
        {10, {"button_4A", "button_4B", "button_4C", "button_9A", "button_9B", "button_16"}},
        {16, {"button_4A", "button_4B", "button_4C", "button_4D", "button_9A", "button_9B", "button_16"}},
        {64, order},
    };
    root->show();
    for (int index : {0, 1}) {
        showView(index);
        QWidget* view = root->viewAt(static_cast<size_t>(index));
        const auto button = [view](const std::string& name) { return Child<QPushButton>(view, name.c_str()); };
        connectSite(64);
        Settle();
        std::vector<QRect> places;  // of the column's places, every button shown
        for (const std::string& name : order) places.push_back(button(name)->geometry());
        for (const Case& c : cases) {
            connectSite(c.channels);
            Settle();
            const std::string where = std::to_string(index) + "/" + std::to_string(c.channels);
            size_t place = 0;
            for (const std::string& name : order) {
                const bool shown = std::find(c.shown.begin(), c.shown.end(), name) != c.shown.end();
                ASSERT_EQ(!button(name)->isHidden(), shown) << where << " " << name;
                if (shown) {
                    EXPECT_EQ(button(name)->geometry(), places[place++]) << where << " " << name;
                }
            }
        }
    }
}

// The PTZ pad, two snapshots, the calendar and the day grid opened one
// after another, none closed: on a screen with room for them all, none
// stands over another, each within the screen.
TEST_F(WindowLayoutTest, ChildWindowsOpenedOneAfterAnotherHideNoneBefore) {
    connectSite();
    root->move(20, 10);
    root->show();
    Settle();
    live->viewsController().click(live->viewsController().tileOnScreen(0), 1);
    std::vector<QPointer<QWidget>> opened;
    const auto keep = [&](QWidget* w) {
        ASSERT_NE(w, nullptr);
        Settle();
        ASSERT_TRUE(w->isVisible());
        opened.emplace_back(w);
    };
    Press(live, "button_PTZ");
    keep(live->ptzWindow());
    keep(snapshot());
    keep(snapshot());
    showSearchOfSite();
    Press(search, "buttonCalendar");
    keep(search->calendarWindow());
    Press(search, "buttonStatus");
    keep(search->recStatusWindow());
    const QRect screen = root->screen()->availableGeometry();
    for (size_t later = 0; later < opened.size(); ++later) {
        ASSERT_TRUE(opened[later]);
        const QRect frame = opened[later]->frameGeometry();
        EXPECT_TRUE(screen.contains(frame)) << later;
        for (size_t earlier = 0; earlier < later; ++earlier) {
            EXPECT_FALSE(frame.intersects(opened[earlier]->frameGeometry()))
                << opened[later]->metaObject()->className() << " over " << opened[earlier]->metaObject()->className();
        }
    }
    for (const QPointer<QWidget>& w : opened) {
        if (w) w->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(WindowLayoutTest, ChildWindowsStandOverTheMainWindow) {
    connectSite();
    live->viewsController().click(live->viewsController().tileOnScreen(0), 1);
    Press(live, "button_PTZ");
    std::vector<QWidget*> children = {live->ptzWindow(), live->showConnectionDialog()};
    QPointer<app::SnapshotWindowController> snapshotWindow = snapshot();
    ASSERT_TRUE(snapshotWindow);
    children.push_back(snapshotWindow.data());
    showSearchOfSite();
    Press(search, "buttonCalendar");
    children.push_back(search->calendarWindow());
    Press(search, "buttonStatus");
    children.push_back(search->recStatusWindow());
    for (QWidget* child : children) {
        EXPECT_EQ(child->parentWidget(), root.get()) << child->metaObject()->className();
        EXPECT_TRUE(child->isWindow()) << child->metaObject()->className();
    }
    delete snapshotWindow.data();
}

// The snapshot, calendar, day grid and PTZ windows belong to the main window:
// their windows are its transients of a kind window managers keep with it
// (a plain window's transient parent is not passed on to them), each opens
// beside the main window or centred on it, and Escape closes each.
TEST_F(WindowLayoutTest, ChildWindowsAreTransientsOpenByTheMainWindowAndCloseOnEscape) {
    connectSite();
    root->resize(root->minimumSize());
    root->move(20, 10);
    root->show();
    Settle();
    const QRect screen = root->screen()->availableGeometry();
    const std::vector<std::pair<const char*, std::function<QWidget*()>>> opens = {
        {"PTZ",
         [&]() -> QWidget* {
             live->viewsController().click(live->viewsController().tileOnScreen(0), 1);
             Press(live, "button_PTZ");
             return live->ptzWindow();
         }},
        {"snapshot", [&]() -> QWidget* { return snapshot(); }},
        {"calendar",
         [&]() -> QWidget* {
             showSearchOfSite();
             Press(search, "buttonCalendar");
             return search->calendarWindow();
         }},
        {"day grid",
         [&]() -> QWidget* {
             Press(search, "buttonStatus");
             return search->recStatusWindow();
         }},
    };
    for (const auto& [name, open] : opens) {
        SCOPED_TRACE(name);
        QPointer<QWidget> child = open();
        ASSERT_TRUE(child);
        Settle();
        ASSERT_TRUE(child->isVisible());
        ASSERT_NE(child->windowHandle(), nullptr);
        EXPECT_EQ(child->windowHandle()->transientParent(), root->windowHandle());
        const Qt::WindowType kind = child->windowType();
        EXPECT_TRUE(kind == Qt::Dialog || kind == Qt::Tool) << kind;
        const QRect frame = child->frameGeometry();
        const QRect main = root->frameGeometry();
        const bool beside = !frame.intersects(main) && frame.top() == main.top();
        const QPoint off = frame.center() - main.center();
        const bool centred = std::abs(off.x()) <= 3 && std::abs(off.y()) <= 3;
        EXPECT_TRUE(beside || centred) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
                                       << " by " << main.x() << "," << main.y() << " " << main.width() << "x"
                                       << main.height() << " on " << screen.width() << "x" << screen.height();

        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(child->focusWidget() != nullptr ? child->focusWidget() : child.data(), &escape);
        Settle();
        EXPECT_TRUE(!child || !child->isVisible()) << "Escape closes it";
    }
}

// The connection dialog and an alert opened with the window (--connect) are
// centred on the main window where the window manager then puts it, however
// it moves or is sized on the way; once the user has moved the dialog, it
// stays where he put it.
TEST_F(WindowLayoutTest, TheDialogAndAlertOpenedWithTheWindowAreCentredWhereTheWindowEndsUp) {
    const QRect screen = root->screen()->availableGeometry();
    root->resize(root->minimumSize());
    root->move(screen.topLeft());  // where a window stands before the window manager has placed it
    root->show();
    app::ConnectionWindowController* dialog = live->showConnectionDialog();
    platform::QtAlerts shown;
    shown.setWindow(root.get(), [](QWidget* box, QWidget* over) { app::ShowCentred(box, over); });
    shown.show("ERR_INTERNAL", "ERR_NO_SITE_NAMED", "OK", "No such site");
    Settle();
    QPointer<QMessageBox> alert = root->findChild<QMessageBox*>();
    ASSERT_TRUE(alert);
    ASSERT_TRUE(dialog->isVisible());
    ASSERT_TRUE(alert->isVisible());
    const auto offCentre = [&](const QWidget* w) {
        return w->frameGeometry().center() - root->frameGeometry().center();
    };
    const auto expectCentred = [&](const QWidget* w, const std::string& where) {
        EXPECT_LE(offCentre(w).manhattanLength(), 3)
            << where << " " << w->metaObject()->className() << ": " << offCentre(w).x() << "," << offCentre(w).y();
    };
    const QPoint placed[] = {{screen.left() + 67, screen.top() + 48}, {screen.left() + 12, screen.top() + 30}};
    for (const QPoint& at : placed) {
        root->move(at);
        Settle();
        ASSERT_EQ(root->pos(), at);
        expectCentred(dialog, "moved");
        expectCentred(alert, "moved");
    }
    root->resize(root->size() + QSize(40, 20));
    Settle();
    expectCentred(dialog, "resized");
    expectCentred(alert, "resized");
    alert->close();

    const QPoint moved = dialog->pos() + QPoint(-9, -7);
    dialog->move(moved);
    Settle();
    root->move(placed[0]);
    Settle();
    EXPECT_EQ(dialog->pos(), moved) << "where the user put it";
    dialog->close();
}

}  // namespace
