// The split views' arithmetic and the tile manager: layouts, pages, masks,
// click runs, clock, picture records, selection and zoom, overlays, drawing
// and the captioned snapshot.

#include <QApplication>
#include <QDir>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "app/ClickableImage.h"
#include "app/MultiViewLayout.h"
#include "app/MultipleViewController.h"
#include "app/platform/Pictures.h"

namespace {

using app::sInternalRect;
using app::sMultiViewChannelMask;

// Range takes a first channel and a count, so the inclusive end needs the + 1: 20 to 23 becomes
// Range(20, 4). Both ends are unsigned, so to must not be less than from.
sMultiViewChannelMask MaskOfBits(unsigned from, unsigned to) {  // bits from..to inclusive
    return ChannelSelection::Range(from, to - from + 1);
}

// One layout with its expected tile count and the frames of its first and last tile. In the 2x2
// case the first tile covers columns 0 to 423 and the last starts at 425, so one column between
// them stays free, as does one row.
struct LayoutCase {
    int layout;
    int tiles;
    QRect first;  // x, y, width, height with y up
    QRect last;
};

TEST(MultiViewLayout, FramesOfTheSixLayouts) {
    const LayoutCase cases[] = {
        {1, 1, {0, 0, 850, 620}, {0, 0, 850, 620}},      {2, 4, {0, 310, 424, 310}, {425, 0, 425, 309}},
        {3, 9, {0, 414, 282, 206}, {567, 0, 283, 206}},  {4, 16, {0, 465, 211, 155}, {638, 0, 212, 154}},
        {5, 36, {0, 517, 140, 103}, {709, 0, 141, 102}}, {6, 64, {0, 543, 105, 77}, {744, 0, 106, 76}},
    };
    for (const auto& c : cases) {
        const auto rects = app::LayoutRects(app::GridOfLayout(c.layout));
        // ASSERT and not EXPECT: front() and back() below would be undefined on an empty list.
        ASSERT_EQ(static_cast<int>(rects.size()), c.tiles) << c.layout;
        EXPECT_EQ(app::FrameYUp(rects.front()), c.first) << c.layout;
        EXPECT_EQ(app::FrameYUp(rects.back()), c.last) << c.layout;
        // Downward: the upper-left tile starts at the zone's top, the last tile ends at its bottom.
        const QRect down = app::FrameYDown(rects.front());
        // The flip from y up to y down must take off the height too, since the origin moves to the
        // other corner of the frame. For the first 2x2 tile in a zone 620 high: 620 - 310 - 310 =
        // 0, the top edge.
        EXPECT_EQ(down.y(), app::kMovieZoneHeight - c.first.y() - c.first.height()) << c.layout;
        EXPECT_EQ(down.x(), c.first.x()) << c.layout;
        EXPECT_EQ(app::FrameYDown(rects.back()).y() + c.last.height(), app::kMovieZoneHeight) << c.layout;
    }
    // 0 and 7 lie just outside the layouts 1 to 6. An unknown layout gives no frames at all, not a
    // fallback grid.
    EXPECT_TRUE(app::LayoutRects(app::GridOfLayout(7)).empty());
    EXPECT_TRUE(app::LayoutRects(app::GridOfLayout(0)).empty());
}

TEST(MultiViewLayout, PageBasesAndChannelMasks) {
    // Pages 0 to 3 step by 16 channels, while 4 and 5 start at 0 and 32, so the base is not simply
    // page times 16. Numbers outside the known pages, 6 and -1 here, fall back to 0.
    const std::pair<int, int> pages[] = {{0, 0}, {1, 16}, {2, 32}, {3, 48}, {4, 0}, {5, 32}, {6, 0}, {-1, 0}};
    for (const auto& [page, base] : pages) EXPECT_EQ(app::PageBase(page), base) << page;

    struct MaskCase {
        int64_t first, count;
        sMultiViewChannelMask mask;
    };
    // Each mask covers first to first + count - 1, cut to the channels that exist. 120 with 16
    // would run to 135 and ends at 127; 128 with 4 lies wholly outside and gives the empty mask.
    const MaskCase masks[] = {
        {20, 4, MaskOfBits(20, 23)},   // 2x2 by offset 4 on page 1
        {32, 36, MaskOfBits(32, 67)},  // 6x6 on page 5
        {0, 1, MaskOfBits(0, 0)},
        {120, 16, MaskOfBits(120, 127)},  // nothing beyond channel 127
        {128, 4, {}},
    };
    for (const auto& m : masks) EXPECT_EQ(app::ChannelMaskOf(m.first, m.count), m.mask) << m.first;
    // 32 + 36 - 1 = 67 is the last channel in the mask, so 67 and 68 catch an end that is off by
    // one. Asking for 128, which is past the last channel, must simply answer false.
    const auto mask = app::ChannelMaskOf(32, 36);
    EXPECT_TRUE(mask.Has(67));
    EXPECT_FALSE(mask.Has(68));
    EXPECT_FALSE(mask.Has(128));
    // The range -2 to 1 loses its two negative channels. It is cut and not shifted, so the result
    // is 0 and 1 and not 0 to 3.
    EXPECT_EQ(app::ChannelMaskOf(-2, 4), MaskOfBits(0, 1)) << "nothing below channel 0";
}

TEST(MultiViewLayout, ClickCounterNumbersThePressesOfARun) {
    // Only the addresses of these two matter: they stand for two different tiles.
    const int a = 0, b = 0;
    struct Press {
        const void* target;
        int64_t ms;
        int expected;
    };
    // The presses go through one counter in this order, so each expected number depends on the
    // press before it. 1400 to 2000 is 600 ms, over the limit of 500; 2100 to 2600 is exactly 500
    // and still counts.
    const std::vector<Press> presses = {
        {&a, 1000, 1}, {&a, 1200, 2}, {&a, 1400, 3},  // a triple click: Qt would call the third a plain press
        {&a, 2000, 1},                                // too late: a new run
        {&b, 2100, 1},                                // another tile: a new run
        {&b, 2600, 2},                                // on the interval's edge
        {&b, 2599, 1},                                // time going back starts over
    };
    app::ClickCounter counter(500);
    for (const auto& p : presses) EXPECT_EQ(counter.press(p.target, p.ms), p.expected) << p.ms;
}

TEST(MultiViewLayout, ClockAndCaptionTimeTexts) {
    // 13:05:05 shows the difference between the two texts: the clock turns it into 01:05:05 PM,
    // the caption keeps 24 hours. The second clock case is the midnight hour, which must read 12
    // AM and not 00.
    const QDateTime afternoon(QDate(2016, 3, 7), QTime(13, 5, 5));
    EXPECT_EQ(app::ClockText(afternoon), QString("03/07/2016\n01:05:05 PM"));
    EXPECT_EQ(app::ClockText(QDateTime(QDate(2016, 12, 31), QTime(0, 0, 9))), QString("12/31/2016\n12:00:09 AM"));
    EXPECT_EQ(app::CaptionTimeText(afternoon), QString("2016-03-07 13:05:05"));
}

TEST(MultiViewLayout, ChannelNamesStopAtTheirField) {
    sChannelInfo entry{};
    std::memset(entry.szName, 'A', sizeof(entry.szName));  // no terminator
    // The name must end with the field even when no zero byte does it; reading on would run into
    // the members behind it.
    EXPECT_EQ(app::ChannelName(entry).size(), 64);
    // strcpy writes its zero after four letters and leaves the old A's behind it, so a reader that
    // took the whole field would show them.
    std::strcpy(entry.szName, "Gate");
    EXPECT_EQ(app::ChannelName(entry), QString("Gate"));
}

TEST(Pictures, SnapshotPictureSizeDoublesOnlyVeryWidePictures) {
    // The second size is the expected one. 704x240 is nearly three times as wide as high and
    // doubles its height; 480x240, exactly twice as wide, stays as it is. The size with height 0
    // must come back unchanged too.
    const std::pair<QSize, QSize> cases[] = {
        {{704, 240}, {704, 480}}, {{720, 480}, {720, 480}}, {{480, 240}, {480, 240}}, {{1, 0}, {1, 0}}};
    for (const auto& [in, out] : cases) EXPECT_EQ(platform::SnapshotPictureSize(in), out) << in.width();
}

// A picture record as it might arrive, and whether an image may be made of it. A pixel takes four
// bytes, so 4x2 needs an imageSize of at least 32.
struct RecordCase {
    const char* what;
    int width, height, imageSize;
    bool pixels;
    bool valid;
};

TEST(Pictures, RecordsAreCheckedBeforeTheirPixelsAreRead) {
    // 65536 times 65536 is 2 to the power 32, which wraps to 0 in 32 bits and would then seem to
    // fit in 32 bytes. The needed size has to be worked out in a wider type.
    const RecordCase cases[] = {
        {"whole", 4, 2, 32, true, true},
        {"larger buffer", 4, 2, 40, true, true},
        {"short buffer", 4, 2, 31, true, false},
        {"no pixels", 4, 2, 32, false, false},
        {"zero width", 0, 2, 32, true, false},
        {"negative height", 4, -2, 32, true, false},
        {"size that overflows 32 bits", 65536, 65536, 32, true, false},
        {"negative size", 4, 2, -1, true, false},
    };
    for (const auto& c : cases) {
        // The real buffer of 64 bytes is larger than any imageSize in the table, so the check must
        // rest on the size the record states.
        std::vector<uint8_t> pixels(64);
        for (size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = 200, pixels[i + 1] = 100, pixels[i + 2] = 50, pixels[i + 3] = 0;  // alpha not used
        }
        _CallbackItem_VideoFrame frame;
        frame.nWidth = c.width;
        frame.nHeight = c.height;
        frame.nImageSize = c.imageSize;
        frame.pImage = c.pixels ? pixels.data() : nullptr;
        const QImage image = platform::PictureFromRecord(frame);
        EXPECT_EQ(!image.isNull(), c.valid) << c.what;
        if (!image.isNull()) {
            // Pixel (3, 1) is the last of the 4x2 picture and takes bytes 28 to 31, so this also
            // shows that the row stride is right. The result is opaque although the fourth byte is
            // 0.
            EXPECT_EQ(image.pixel(3, 1), qRgba(200, 100, 50, 255)) << c.what;
            // The length does not change, so the zeros go into the same memory; an image still
            // sharing it would turn black here.
            pixels.assign(pixels.size(), 0);  // the image is a copy
            EXPECT_EQ(image.pixel(0, 0), qRgba(200, 100, 50, 255)) << c.what;
        }
    }
}

// ---- the tile manager -------------------------------------------------------------

class TileManagerTest : public ::testing::Test {
protected:
    // Leaves a 2x2 layout on channels 0 to 3, of which only 0 and 1 belong to the site. The
    // signals are connected last, so the placing done here is not recorded and the lists start
    // empty in each test.
    void SetUp() override {
        site.dwChannelCount = 2;
        std::strcpy(site.Channels[0].szName, "Door");
        site.Channels[0].bPTZ = 1;
        std::strcpy(site.Channels[1].szName, "Yard");
        zone.resize(app::kMovieZoneWidth, app::kMovieZoneHeight);  // the reference size
        // The manager gets a callback and not a copy of the site, so a test can change site later
        // and have the manager read the new values.
        manager = std::make_unique<app::MultipleViewController>([this] { return site; });
        manager->setMovieZone(&zone);
        manager->SetOSDVisible(app::kOsdChannelName | app::kOsdPtz);
        manager->setDivSeqByPageBtn(2, 0);
        // What each signal tells, with the channels on screen when it comes.
        QObject::connect(manager.get(), &app::MultipleViewController::channelSelected,
                         [this](int channel, const QString& name) {
                             selected.push_back({name, channel, manager->getChannelMask()});
                         });
        QObject::connect(manager.get(), &app::MultipleViewController::zoomChanged, [this](bool zoomed, int channel) {
            zooms.push_back({zoomed, channel, manager->getChannelMask()});
        });
        QObject::connect(manager.get(), &app::MultipleViewController::selectionChanged,
                         [this](const sMultiViewChannelMask& selection) {
                             // A receiver may ask the manager from within the signal, so the mask
                             // must already be the new one when the signal is sent.
                             EXPECT_EQ(selection, manager->getChannelMask()) << "told once the tiles are placed";
                             selections.push_back(selection);
                         });
    }

    struct Selected {
        QString name;
        int64_t nChannel;
        sMultiViewChannelMask Channels;
    };
    struct Zoomed {
        bool bZoom;
        int64_t nChannel;
        sMultiViewChannelMask Channels;
    };

    std::vector<int64_t> channelsOnScreen() const {
        std::vector<int64_t> channels;
        for (auto* tile : manager->tilesOnScreen()) channels.push_back(tile->channelNumber());
        return channels;
    }
    // A picture of one colour, so that a test can check any pixel of the result.
    static QImage Solid(int w, int h, QColor colour) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(colour);
        return image;
    }

    _CallbackItem_SiteInfo site;
    QWidget zone;
    // Declared after site and zone and therefore destroyed before them: its callback reads site,
    // and its tiles live in zone.
    std::unique_ptr<app::MultipleViewController> manager;
    std::vector<Selected> selected;
    std::vector<Zoomed> zooms;
    std::vector<sMultiViewChannelMask> selections;  // as selectionChanged told them
};

// The tile manager keeps the one channel selection and tells every change
// of it, however the tiles came to be placed: a layout, a page, a zoom in and
// out, a page kept within a smaller site. A selection or a refused layout
// tells nothing.
TEST_F(TileManagerTest, EveryPlacementOfTheTilesTellsTheSelection) {
    // One action and the selections it must tell, in order. An empty told means that the action
    // must stay silent.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<sMultiViewChannelMask> told;
    };
    // The steps build on each other: zooming out returns to 32 to 47 because the page step went
    // there. Choosing the same page again still tells, as the tiles are placed anew, but
    // keepPagesWithin tells only when it has to move the page: 32 lies beyond 16 channels, so the
    // page goes back to 0.
    const std::vector<Step> steps = {
        {"layout 4x4", [this] { manager->setDivSeqByPageBtn(4, 0); }, {MaskOfBits(0, 15)}},
        {"page 33-48", [this] { manager->setDivSeqByOffsetBtn(2); }, {MaskOfBits(32, 47)}},
        {"the same page again", [this] { manager->setDivSeqByOffsetBtn(2); }, {MaskOfBits(32, 47)}},
        {"no such layout", [this] { manager->setDivSeqByPageBtn(9, 0); }, {}},
        {"a single click", [this] { manager->click(manager->tileOnScreen(33), 1); }, {}},
        {"zoom in", [this] { manager->click(manager->tileOnScreen(33), 2); }, {MaskOfBits(33, 33)}},
        {"zoom out", [this] { manager->click(manager->tileOnScreen(33), 2); }, {MaskOfBits(32, 47)}},
        {"a site of 16 channels", [this] { manager->keepPagesWithin(16); }, {MaskOfBits(0, 15)}},
        {"a site of 16 channels again", [this] { manager->keepPagesWithin(16); }, {}},
    };
    for (const Step& step : steps) {
        // Without this the signals of earlier steps would be counted again.
        selections.clear();
        step.act();
        EXPECT_EQ(selections, step.told) << step.what;
        // Channel 15 is on screen after the first step and the last two, and off in between, so
        // both ways of asking are compared for both answers.
        EXPECT_EQ(manager->channelOnScreen(15), manager->getChannelMask().Has(15)) << step.what;
    }
}

TEST_F(TileManagerTest, LayoutsAndPagesChooseTheChannelsOnScreen) {
    EXPECT_EQ(channelsOnScreen(), (std::vector<int64_t>{0, 1, 2, 3}));
    // The zone has the reference size, so the frame is not scaled, and widget coordinates run
    // downward: the first tile sits at y 0, not 310.
    EXPECT_EQ(manager->tilesOnScreen().front()->geometry(), QRect(0, 0, 424, 310));
    // The layout call keeps the chosen page and adds its own offset to it: 16 + 4 = 20.
    manager->setDivSeqByOffsetBtn(1);  // page 1 of the 2x2 layout
    manager->setDivSeqByPageBtn(2, 4);
    EXPECT_EQ(channelsOnScreen(), (std::vector<int64_t>{20, 21, 22, 23}));
    EXPECT_EQ(manager->getChannelMask(), MaskOfBits(20, 23));
    EXPECT_TRUE(manager->channelOnScreen(20));
    EXPECT_FALSE(manager->channelOnScreen(19));

    manager->setDivSeqByPageBtn(5, 0);
    manager->setDivSeqByOffsetBtn(5);
    EXPECT_EQ(manager->firstChannel(), 32);
    EXPECT_EQ(manager->getViewCount(), 36);
    EXPECT_EQ(manager->getChannelMask(), MaskOfBits(32, 67));
    EXPECT_NE(manager->tileOnScreen(67), nullptr);

    // Taken once 36 tiles are in use, so any growth afterwards would mean that tiles were made
    // needlessly.
    const size_t pooled = manager->poolSize();
    manager->setDivSeqByPageBtn(9, 0);  // no such layout: nothing changes
    EXPECT_EQ(manager->getViewCount(), 36);
    manager->setDivSeqByPageBtn(5, 0);  // the same tiles again, none made
    EXPECT_EQ(manager->poolSize(), pooled);
    int visible = 0;
    for (auto* child : zone.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // The zone itself is not shown, so isVisible would be false for all of them; isVisibleTo
        // asks whether a tile would show along with the zone. Tiles left over from a layout must
        // be hidden.
        visible += child->isVisibleTo(&zone) ? 1 : 0;  // only tiles are children of the zone
    }
    EXPECT_EQ(visible, 36);
}

TEST_F(TileManagerTest, ZoomGoesToOneChannelAndBackToTheReturnPoint) {
    manager->setDivSeqByPageBtn(4, 0);
    manager->setDivSeqByOffsetBtn(1);
    ASSERT_EQ(manager->firstChannel(), 16);
    // Page 1 of the 4x4 layout holds channels 16 to 31. The tile is looked up again after the
    // zoom, so the test does not depend on one widget keeping channel 18.
    app::ClickableImage* tile = manager->tileOnScreen(18);
    ASSERT_NE(tile, nullptr);
    // The second argument is the press's number in its run: 1 selects the tile, 2 zooms in or,
    // when zoomed, out.
    manager->click(tile, 1);
    manager->click(tile, 2);
    EXPECT_EQ(manager->currentLayout(), 1);
    EXPECT_EQ(channelsOnScreen(), std::vector<int64_t>{18});
    ASSERT_EQ(zooms.size(), 1u);
    EXPECT_TRUE(zooms[0].bZoom);
    EXPECT_EQ(zooms[0].nChannel, 18);
    // The mask was read inside the signal, so this shows that the single tile was in place before
    // the zoom was told.
    EXPECT_EQ(zooms[0].Channels, MaskOfBits(18, 18));
    EXPECT_EQ(manager->currentTile(), manager->tileOnScreen(18)) << "the selection stays in sight";

    manager->click(manager->tileOnScreen(18), 2);
    EXPECT_EQ(manager->currentLayout(), 4);
    EXPECT_EQ(manager->firstChannel(), 16);
    ASSERT_EQ(zooms.size(), 2u);
    EXPECT_FALSE(zooms[1].bZoom);
    EXPECT_EQ(zooms[1].Channels, MaskOfBits(16, 31));
    EXPECT_FALSE(manager->isZoom());
}

TEST_F(TileManagerTest, PressesOfARunSelectZoomAndThenOnlyHighlight) {
    app::ClickableImage* tile = manager->tileOnScreen(0);
    ASSERT_NE(tile, nullptr);
    const QPointF at(10, 10);
    // sendEvent delivers at once, so the effects can be checked on the next line. The timestamps
    // are set by hand to make the run independent of how fast the test runs.
    auto send = [&](QEvent::Type type, ulong ms) {
        QMouseEvent event(type, at, tile->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        event.setTimestamp(ms);
        QApplication::sendEvent(tile, &event);
    };
    // What Qt delivers for three quick presses: press, double-click, press.
    send(QEvent::MouseButtonPress, 10000);
    send(QEvent::MouseButtonRelease, 10010);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].name, QString("Door"));
    EXPECT_EQ(selected[0].nChannel, 0);
    EXPECT_EQ(selected[0].Channels, MaskOfBits(0, 3));
    EXPECT_EQ(tile->frameStyle(), app::ClickableImage::kFrameGroove);
    send(QEvent::MouseButtonDblClick, 10100);
    ASSERT_EQ(zooms.size(), 1u);
    app::ClickableImage* zoomed = manager->tileOnScreen(0);
    ASSERT_EQ(selected.size(), 2u) << "the zoom's placing tells the selection";
    EXPECT_EQ(selected[1].nChannel, 0);
    // Qt sends the third press as a plain one. Taken by its type it would select again; taken as
    // number 3 of the run it adds neither a selection nor a zoom.
    send(QEvent::MouseButtonPress, 10200);
    EXPECT_EQ(selected.size(), 2u);
    EXPECT_EQ(zooms.size(), 1u);
    EXPECT_EQ(manager->currentTile(), zoomed);
    EXPECT_EQ(manager->currentLayout(), 1);
}

TEST_F(TileManagerTest, PicturesReachOnlyTilesOnScreen) {
    // Offset 4 on page 0 puts channels 4 to 7 on screen, so 5 has a tile and 3 has none.
    manager->setDivSeqByPageBtn(2, 4);
    EXPECT_TRUE(manager->IsImageEmpty(5));   // fresh tile
    EXPECT_TRUE(manager->IsImageEmpty(40));  // no tile on screen
    EXPECT_FALSE(manager->DrawImageAtCh(3, Solid(8, 8, Qt::red), std::nullopt));
    EXPECT_TRUE(manager->DrawImageAtCh(5, Solid(8, 8, Qt::red), QString("10:00:00")));
    EXPECT_FALSE(manager->IsImageEmpty(5));
    EXPECT_EQ(manager->tileOnScreen(5)->TimeText()->text(), QString("10:00:00"));
    // The default picture goes to the whole pool, hidden tiles included, not just to the four on
    // screen.
    EXPECT_EQ(manager->DrawDefaultImage(), static_cast<int>(manager->poolSize()));
    EXPECT_FALSE(manager->IsImageEmpty(5));  // the default picture keeps the flag
    // The time belonged to the picture that was replaced, so it has to go with it.
    EXPECT_TRUE(manager->tileOnScreen(5)->TimeText()->text().isEmpty());
    EXPECT_EQ(manager->tileOnScreen(5)->image(), app::DefaultPicture());
}

TEST_F(TileManagerTest, OverlaysShowTheSiteNamesAndPtzMarks) {
    auto* door = manager->tileOnScreen(0);
    EXPECT_EQ(door->channelText()->text(), QString("Door"));
    EXPECT_EQ(door->ptzText()->text(), QString("PTZ"));
    EXPECT_TRUE(door->channelText()->isVisibleTo(door));
    EXPECT_FALSE(door->TimeText()->isVisibleTo(door));  // flag 2 not set
    // Channel 1 belongs to the site but has bPTZ unset, so its mark is empty.
    EXPECT_EQ(manager->tileOnScreen(1)->ptzText()->text(), QString());
    EXPECT_EQ(manager->tileOnScreen(2)->channelText()->text(), QString());  // beyond the site's channels
    // A refresh while the site reports no channels must not wipe the names already shown.
    site.dwChannelCount = 0;
    manager->RefreshOSD();
    EXPECT_EQ(door->channelText()->text(), QString("Door"));  // kept
}

// The camera name and the time read over any picture: white with a black
// outline, over a white picture as over a black one.
TEST(TileOverlays, NameAndTimeReadOverAWhiteOrABlackPicture) {
    // Each background supplies one of the two tones by itself. Over white the dark pixels can only
    // come from the outline, over black the light ones only from the fill.
    for (const QColor background : {QColor(Qt::white), QColor(Qt::black)}) {
        app::ClickableImage tile(QSize(240, 180), nullptr);
        tile.resize(240, 180);
        QImage picture(240, 180, QImage::Format_RGB32);
        picture.fill(background);
        tile.setImage(picture);
        tile.channelText()->setText("Front Door");
        tile.TimeText()->setText("10:00:00");
        tile.channelText()->show();
        tile.TimeText()->show();
        tile.show();
        // Lays out the overlays now and not at some later event, so the geometry read below is the
        // one that is drawn.
        tile.layout()->activate();
        const QImage shot = tile.grab().toImage();
        for (const QWidget* text :
             {static_cast<QWidget*>(tile.channelText()), static_cast<QWidget*>(tile.TimeText())}) {
            const QRect area = text->geometry();
            ASSERT_FALSE(area.isEmpty());
            int dark = 0, light = 0;
            // bottom() and right() of a QRect are the last row and column inside it, hence <=.
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    const int level = qGray(shot.pixel(x, y));
                    // Blended pixels at the edges of letters fall between 64 and 192 and count for
                    // neither side.
                    dark += level < 64 ? 1 : 0;
                    light += level > 192 ? 1 : 0;
                }
            }
            // Both the fill and the outline show, whatever the picture.
            const int some = area.width() * area.height() / 50;
            // The threshold is one pixel in fifty: an area of 100x20 needs more than 40 dark and
            // 40 light pixels, so a few stray ones are not enough.
            EXPECT_GT(dark, some) << background.name().toStdString() << " " << text->metaObject()->className();
            EXPECT_GT(light, some) << background.name().toStdString() << " " << text->metaObject()->className();
        }
    }
}

// The outlined text is drawn once and kept; a new text is drawn anew: the
// field shows what a field made with that text shows.
TEST(TileOverlays, ATextChangedAfterItWasDrawnIsDrawnAnew) {
    // Gives each field the same size, as images of different sizes would compare unequal whatever
    // their text.
    const auto drawn = [](app::OutlineTextField& field) {
        field.resize(120, app::ClickableImage::kOverlayHeight);
        return field.grab().toImage();
    };
    app::OutlineTextField changed;
    changed.setText("10:00:00");
    // Drawing before the change is essential: it fills the kept drawing that could wrongly be
    // shown again.
    const QImage before = drawn(changed);
    changed.setText("21:47:58");
    app::OutlineTextField fresh;
    fresh.setText("21:47:58");
    const QImage after = drawn(changed);
    EXPECT_NE(after, before);
    // Differing from the old image is not enough, as remains of the old text would differ too;
    // equality with a fresh field rules them out.
    EXPECT_EQ(after, drawn(fresh));
}

// A tile paints every pixel it covers (the view under it is not painted
// first): without a picture, or once its picture is taken away, it shows the
// view's background, never what was drawn there before.
TEST(Tiles, ATileWithoutAPicturePaintsTheViewsBackground) {
    const QColor background(12, 34, 56);
    QWidget view;
    // The view owns the tile as its parent and deletes it. The palette is set after the tile
    // exists, so the change must reach an existing child.
    auto* tile = new app::ClickableImage(QSize(64, 48), &view);
    QPalette palette = view.palette();
    palette.setColor(QPalette::Window, background);
    view.setPalette(palette);
    // Draws the tile anew on each call, so every check sees the state at that moment.
    const auto centre = [&] {
        const QImage drawn = tile->grab().toImage();
        return drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
    };
    EXPECT_EQ(centre(), background) << "no picture yet";
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(200, 20, 20));
    tile->setImage(picture);
    EXPECT_EQ(centre(), QColor(200, 20, 20));
    // A null image is the way to take a picture away.
    tile->setImage(QImage());
    EXPECT_EQ(centre(), background) << "the picture taken away";
}

TEST_F(TileManagerTest, SnapshotIsThePictureAboveACaptionBand) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        QSize picture;
        int pictureHeight;
    };
    // The picture is saved at its snapshot size: 704x240 is doubled to 480 rows, 720x480 keeps its
    // own. The caption band comes below that and hides none of the picture.
    for (const Case& c : {Case{{704, 240}, 480}, Case{{720, 480}, 480}}) {
        ASSERT_TRUE(
            manager->DrawImageAtCh(0, Solid(c.picture.width(), c.picture.height(), QColor(30, 160, 60)), std::nullopt));
        const QString path = dir.filePath(QString("snap-%1.jpeg").arg(c.picture.width()));
        ASSERT_TRUE(manager->SaveImageToFile(0, path, "2016-03-07 13:05:05"));
        QImageReader reader(path, "jpg");
        const QImage written = reader.read();
        ASSERT_FALSE(written.isNull()) << reader.errorString().toStdString();
        const int band = platform::CaptionBandHeight();
        EXPECT_EQ(written.size(), QSize(c.picture.width(), c.pictureHeight + band));
        const QColor centre = written.pixelColor(written.width() / 2, c.pictureHeight / 2);
        // JPEG is lossy, so the colour is compared with a small tolerance.
        EXPECT_NEAR(centre.red(), 30, 4);
        EXPECT_NEAR(centre.green(), 160, 4);
        EXPECT_NEAR(centre.blue(), 60, 4);
        int light = 0;
        for (int y = c.pictureHeight + 1; y < written.height(); ++y) {
            // The picture's colour has a grey level of about 99, well under 160, so picture rows
            // counted by mistake could not pass for caption text.
            for (int x = 0; x < written.width() / 2; ++x) light += qGray(written.pixel(x, y)) > 160 ? 1 : 0;
        }
        EXPECT_GT(light, 20) << "the caption's text is in the band";
    }
    // Channel 40 has no tile on screen. The save must report failure and must not leave an empty
    // file behind.
    const QString none = dir.filePath("none.jpeg");
    EXPECT_FALSE(manager->SaveImageToFile(40, none, "x"));
    EXPECT_FALSE(QFile::exists(none));
}

}  // namespace
