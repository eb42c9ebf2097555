/*
 * Decides which camera's tile stands where in the movie zone, and keeps one selected tile through
 * every change of layout, page or zoom. Page, layout, zoom and keyboard requests end in
 * setDivision when they change the channels shown; it takes tiles from a pool keyed by channel,
 * hands their frames to the zone's layout, refreshes the texts, settles the selection and then
 * emits the signals. The current layout record, its first channel and the list of tiles on screen
 * must agree, since pictures find their tile by position in that list. The movie zone has to be
 * set before the first layout is shown, and all of it runs on one thread.
 */
#include "app/MultipleViewController.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>

#include "app/platform/Pictures.h"

namespace app {

const QImage& DefaultPicture() {
    // Its words are the tile's to write (ClickableImage), at the screen's
    // scale: written into the picture they would be stretched with it.
    static const QImage picture = [] {
        QImage image(352, 240, QImage::Format_RGB32);
        image.fill(QColor(24, 24, 28));
        return image;
    }();
    return picture;
}

// Slot 0 of the layout array stays empty, so a layout number is its own index. No layout is
// current until one is shown, which is why other methods check m_pCurDivView for null.
MultipleViewController::MultipleViewController(SiteInfoSource siteInfo)
    : m_siteInfo(std::move(siteInfo)), m_clicks(QGuiApplication::styleHints()->mouseDoubleClickInterval()) {
    for (int n = 1; n <= kLayoutCount; ++n) {
        sDivViewSuper layout;
        layout.number = n;
        layout.rects = LayoutRects(GridOfLayout(n));  // made once
        m_DivViewPtrVec[static_cast<size_t>(n)] = std::move(layout);
    }
    m_ViewArray.reserve(128);
}

MultipleViewController::~MultipleViewController() = default;

MovieZoneLayout* MultipleViewController::zoneLayout() const {
    m_guiThread.assertOnThread("MultipleViewController::zoneLayout");
    return m_zoneLayout;
}

QWidget* MultipleViewController::movieZone() const {
    m_guiThread.assertOnThread("MultipleViewController::movieZone");
    return m_movieZone;
}

// Only stores the flags; setDivision reads them when it next places tiles.
void MultipleViewController::SetOSDVisible(int64_t flags) {
    m_guiThread.assertOnThread("MultipleViewController::SetOSDVisible");
    m_OSDVisibleValue = flags;
}

int32_t MultipleViewController::currentLayout() const {
    m_guiThread.assertOnThread("MultipleViewController::currentLayout");
    return m_pCurDivView != nullptr ? m_pCurDivView->number : 0;
}

int32_t MultipleViewController::firstChannel() const {
    m_guiThread.assertOnThread("MultipleViewController::firstChannel");
    return m_pCurDivView != nullptr ? m_pCurDivView->firstChannel : 0;
}

bool MultipleViewController::isZoom() const {
    m_guiThread.assertOnThread("MultipleViewController::isZoom");
    return m_IsZoom;
}

std::vector<ClickableImage*> MultipleViewController::tilesOnScreen() const {
    m_guiThread.assertOnThread("MultipleViewController::tilesOnScreen");
    return m_ViewArray;
}

size_t MultipleViewController::poolSize() const {
    m_guiThread.assertOnThread("MultipleViewController::poolSize");
    return m_ClickableImagePool.size();
}

void MultipleViewController::setMovieZone(QWidget* zone) {
    m_guiThread.assertOnThread("MultipleViewController::setMovieZone");
    m_movieZone = zone;
    // Constructing the layout with the zone installs it there. Qt accepts one layout per widget,
    // so the zone must come without one.
    m_zoneLayout = new MovieZoneLayout(zone);
}

// With page 1 kept for the 2 x 2 layout, its base is 16, and offset 4 shows channels 20 to 23.
// Each layout remembers its own page.
void MultipleViewController::setDivSeqByPageBtn(int32_t layout, int32_t offset) {
    m_guiThread.assertOnThread("MultipleViewController::setDivSeqByPageBtn");
    if (layout < 1 || layout > kLayoutCount) return;
    sDivViewSuper& target = *m_DivViewPtrVec[static_cast<size_t>(layout)];
    // The offset counts from the page last chosen for this layout.
    showLayout(layout, PageBase(target.pageIndex) + offset);
}

// Must use the same sum as setDivSeqByPageBtn, since it foretells what that call would show.
int32_t MultipleViewController::firstChannelOf(int32_t layout, int32_t offset) const {
    m_guiThread.assertOnThread("MultipleViewController::firstChannelOf");
    if (layout < 1 || layout > kLayoutCount) return 0;
    return PageBase(m_DivViewPtrVec[static_cast<size_t>(layout)]->pageIndex) + offset;
}

void MultipleViewController::keepPagesWithin(int32_t channels) {
    m_guiThread.assertOnThread("MultipleViewController::keepPagesWithin");
    if (channels <= 0) return;
    for (std::optional<sDivViewSuper>& layout : m_DivViewPtrVec) {
        // Slot 0 holds no layout, hence the test before the access. With 20 channels, page 1 (base
        // 16) stays and page 2 (base 32) goes back to page 0.
        if (layout && PageBase(layout->pageIndex) >= channels) layout->pageIndex = 0;
    }
    if (m_pCurDivView == nullptr || m_pCurDivView->firstChannel < channels) return;
    // A zoom on a channel the site does not have returns to the 2 x 2 layout.
    const int32_t number = m_pCurDivView->number == 1 ? 2 : m_pCurDivView->number;
    // The loop above has already corrected the page, so its base lies below the channel count. The
    // offset within the page is dropped: with 18 channels, a 2 x 2 view starting at 20 moves to
    // 16.
    showLayout(number, PageBase(m_DivViewPtrVec[static_cast<size_t>(number)]->pageIndex));
}

// The layout number must be 1 to 6, as nothing is checked here. The current record is set before
// setDivision, which reads its rectangles. The kept page index is left alone, so a zoom does not
// disturb it.
void MultipleViewController::showLayout(int32_t layout, int32_t first) {
    m_pCurDivView = &*m_DivViewPtrVec[static_cast<size_t>(layout)];
    m_pCurDivView->firstChannel = first;
    m_IsZoom = layout == 1;
    setDivision(first);
}

void MultipleViewController::setDivSeqByOffsetBtn(int32_t page) {
    m_guiThread.assertOnThread("MultipleViewController::setDivSeqByOffsetBtn");
    if (m_pCurDivView == nullptr) return;
    m_IsZoom = false;
    m_pCurDivView->firstChannel = PageBase(page);
    // Kept so that a later setDivSeqByPageBtn for this layout counts from this page.
    m_pCurDivView->pageIndex = page;
    setDivision(m_pCurDivView->firstChannel);
}

// Tiles are reused by channel, so a camera keeps its picture when it moves to another position or
// comes back after being hidden. The order matters: the tile list is filled before the texts are
// refreshed, and the selection is settled before the signals go out.
void MultipleViewController::setDivision(int32_t first) {
    for (ClickableImage* tile : m_ViewArray) tile->hide();
    m_ViewArray.clear();
    const auto& rects = m_pCurDivView->rects;
    std::vector<std::pair<QWidget*, QRect>> placed;
    for (size_t i = 0; i < rects.size(); ++i) {
        const int64_t channel = int64_t{first} + static_cast<int64_t>(i);
        const QRect frame = FrameYDown(rects[i]);
        // The lookup inserts a null pointer for a channel seen for the first time, and the
        // reference lets the new tile be stored in that same entry.
        ClickableImage*& tile = m_ClickableImagePool[channel];
        if (tile != nullptr) {
            // A reused tile may still wear the frame of an earlier selection; select() below puts
            // it back on the right one.
            tile->setFrameStyle(ClickableImage::kFrameNone);
        } else {
            const QRect grid = m_zoneLayout != nullptr ? m_zoneLayout->gridRect() : QRect();
            // Only the size matters here, as setTiles gives the position later. Before the zone
            // has a grid, the reference size serves.
            tile = new ClickableImage(grid.isEmpty() ? frame.size() : ScaledFrame(frame, grid).size(),
                                      m_movieZone.data());
            tile->setChannelNumber(channel);
            // Connected only when the tile is made; connecting again on reuse would deliver each
            // press several times.
            connect(tile, &ClickableImage::clicked, this, &MultipleViewController::tilePressed);
            tile->setPlaceholder(DefaultPicture());
        }
        placed.emplace_back(tile, frame);
        if (m_OSDVisibleValue & kOsdChannelName) tile->channelText()->show();
        if (m_OSDVisibleValue & kOsdPtz) tile->ptzText()->show();
        if (m_OSDVisibleValue & kOsdTime) tile->TimeText()->show();
        tile->show();
        m_ViewArray.push_back(tile);
    }
    if (m_zoneLayout != nullptr) m_zoneLayout->setTiles(placed);
    // Needed before announce, which takes the camera's name from the tile's label.
    refreshTexts();
    // The selection stays on its camera while that is in sight, else it
    // moves to the first camera in sight: what the views act on is seen.
    ClickableImage* selected = m_pLastSelectedImage != nullptr ? tileOnScreen(m_pLastSelectedImage->channelNumber())
                                                               : nullptr;
    // Paging a 4 x 4 view from 0 to 16 with camera 5 selected leaves no tile for 5, so camera 16
    // is selected.
    if (selected == nullptr && !m_ViewArray.empty()) selected = m_ViewArray.front();
    select(selected);
    emit selectionChanged(getChannelMask());
    if (selected != nullptr) announce(selected);
}

// Null clears the selection. markFocus comes last because it reads the tile just stored.
void MultipleViewController::select(ClickableImage* tile) {
    if (m_pLastSelectedImage != nullptr && m_pLastSelectedImage != tile)
        m_pLastSelectedImage->setFrameStyle(ClickableImage::kFrameNone);
    m_pLastSelectedImage = tile;
    if (tile != nullptr) tile->setFrameStyle(ClickableImage::kFrameGroove);
    markFocus();
}

void MultipleViewController::announce(const ClickableImage* tile) {
    emit channelSelected(static_cast<int>(tile->channelNumber()),
                         tile->channelText() != nullptr ? tile->channelText()->text() : QString());
}

ClickableImage* MultipleViewController::currentTile() const {
    m_guiThread.assertOnThread("MultipleViewController::currentTile");
    return m_pLastSelectedImage;
}

void MultipleViewController::setFocusShown(bool shown) {
    m_guiThread.assertOnThread("MultipleViewController::setFocusShown");
    m_focusShown = shown;
    markFocus();
}

// Remembering the marked tile lets the mark be taken from it when the selection or the focus
// moves, so at most one tile carries it.
void MultipleViewController::markFocus() {
    ClickableImage* marked = m_focusShown ? currentTile() : nullptr;
    if (m_focusMarked != nullptr && m_focusMarked != marked) m_focusMarked->setFocusMark(false);
    if (marked != nullptr) marked->setFocusMark(true);
    m_focusMarked = marked;
}

std::optional<int32_t> MultipleViewController::channelBeside(int rows, int columns) const {
    m_guiThread.assertOnThread("MultipleViewController::channelBeside");
    const ClickableImage* tile = currentTile();
    if (tile == nullptr || m_pCurDivView == nullptr) return std::nullopt;
    const int64_t perRow = GridOfLayout(m_pCurDivView->number).columns;
    // In a 2 x 2 view from channel 0, one column right of channel 1 is channel 2 and one row down
    // is channel 3; one row up gives -1, hence none. Zoomed in, a row holds one tile, so a row
    // step and a column step both move one channel.
    const int64_t channel = tile->channelNumber() + columns + rows * perRow;
    if (channel < 0 || channel >= kMaxChannels) return std::nullopt;
    return static_cast<int32_t>(channel);
}

void MultipleViewController::keyClick(bool zoom) {
    m_guiThread.assertOnThread("MultipleViewController::keyClick");
    ClickableImage* tile = currentTile();
    if (tile == nullptr) return;
    m_clicks.reset();  // a mouse press after it begins a click run of its own
    // Replays the counts a mouse double click produces: 1 selects and announces, 2 toggles the
    // zoom.
    click(tile, 1);
    if (zoom) click(tile, 2);
}

// Does nothing for a channel off screen, so such a channel has to be brought there with
// showChannel first.
void MultipleViewController::keySelect(int32_t channel) {
    m_guiThread.assertOnThread("MultipleViewController::keySelect");
    ClickableImage* tile = tileOnScreen(channel);
    if (tile == nullptr) return;
    m_clicks.reset();
    click(tile, 1);
}

bool MultipleViewController::channelOnScreen(int channel) const {
    m_guiThread.assertOnThread("MultipleViewController::channelOnScreen");
    // The sign is tested first because a negative number cast to unsigned would become a huge
    // channel.
    return channel >= 0 && getChannelMask().Has(static_cast<unsigned>(channel));
}

std::optional<int32_t> MultipleViewController::showChannel(int32_t channel) {
    m_guiThread.assertOnThread("MultipleViewController::showChannel");
    // The channels the page buttons reach: 16 to a page, 32 on the 6 x 6 pages.
    constexpr int32_t kPageChannels = 16;
    constexpr int32_t kReachable = 64;
    if (m_pCurDivView == nullptr || channel < 0 || channel >= kReachable || channelOnScreen(channel))
        return std::nullopt;
    const int32_t tiles = static_cast<int32_t>(m_pCurDivView->rects.size());
    if (m_IsZoom) {
        showLayout(1, channel);
        emit zoomChanged(true, channel);
        // The page holding the channel is returned although the zoom keeps no page: channel 40
        // gives 2.
        return channel / kPageChannels;
    }
    int32_t page = 0;
    int32_t offset = 0;
    if (tiles > kPageChannels) {
        // Layouts of 36 and 64 tiles use the pages based at 0 and 32, so channel 40 leads to page
        // 5.
        page = channel < 2 * kPageChannels ? 4 : 5;
    } else {
        // As the layout buttons place a page: the tiles' count at a time from its start.
        page = channel / kPageChannels;
        // Rounds down to a whole group of tiles within the page. For channel 30 in a 3 x 3 view,
        // page 1 starts at 16, 14 / 9 * 9 is 9, and the view starts at 25, showing 25 to 33.
        offset = channel % kPageChannels / tiles * tiles;
    }
    m_pCurDivView->pageIndex = page;
    showLayout(m_pCurDivView->number, PageBase(page) + offset);
    return page;
}

void MultipleViewController::RefreshOSD() {
    m_guiThread.assertOnThread("MultipleViewController::RefreshOSD");
    refreshTexts();
    if (m_pLastSelectedImage != nullptr) announce(m_pLastSelectedImage);
}

void MultipleViewController::refreshTexts() {
    const _CallbackItem_SiteInfo site = m_siteInfo ? m_siteInfo() : _CallbackItem_SiteInfo();
    for (ClickableImage* tile : m_ViewArray) {
        const int64_t c = tile->channelNumber();
        // A tile beyond the site's channel count or the table keeps the texts it has; the test
        // also guards the index below.
        if (c < 0 || c >= site.dwChannelCount || !HasChannelEntry(c)) continue;
        const sChannelInfo& entry = site.Channels[c];
        tile->channelText()->setText(ChannelName(entry));
        tile->ptzText()->setText(entry.bPTZ ? QStringLiteral("PTZ") : QString());
    }
}

// Searches the tiles on screen, not the pool, so a hidden tile is not found even if it holds a
// picture.
ClickableImage* MultipleViewController::tileOnScreen(int64_t channel) const {
    m_guiThread.assertOnThread("MultipleViewController::tileOnScreen");
    for (ClickableImage* tile : m_ViewArray) {
        if (tile->channelNumber() == channel) return tile;
    }
    return nullptr;
}

bool MultipleViewController::DrawImageAtCh(int32_t channel, const QImage& picture, const std::optional<QString>& time) {
    m_guiThread.assertOnThread("MultipleViewController::DrawImageAtCh");
    if (m_pCurDivView == nullptr) return false;
    // setDivision puts channel first + i at position i, so the position is a subtraction: with
    // first channel 16, channel 18 is at index 2. The 64-bit type keeps the subtraction from
    // overflowing.
    const int64_t index = int64_t{channel} - m_pCurDivView->firstChannel;
    if (index < 0 || index >= static_cast<int64_t>(m_ViewArray.size())) return false;
    ClickableImage* tile = m_ViewArray[static_cast<size_t>(index)];
    tile->setIsEmpty(false);
    tile->setImage(picture);
    // Without a time the label keeps its previous text; an empty string would clear it.
    if (time) tile->TimeText()->setText(*time);
    return true;
}

// Goes through the whole pool, hidden tiles included, so that a tile coming back on screen does
// not show an old picture. The count returned is the pool's, not that of the tiles in sight.
int MultipleViewController::DrawDefaultImage() {
    m_guiThread.assertOnThread("MultipleViewController::DrawDefaultImage");
    for (auto& [channel, tile] : m_ClickableImagePool) {
        tile->setPlaceholder(DefaultPicture());
        tile->TimeText()->setText(QString());
    }
    return static_cast<int>(m_ClickableImagePool.size());
}

void MultipleViewController::ClearTileTexts() {
    m_guiThread.assertOnThread("MultipleViewController::ClearTileTexts");
    for (auto& [channel, tile] : m_ClickableImagePool) {
        tile->channelText()->setText(QString());
        tile->ptzText()->setText(QString());
        tile->TimeText()->setText(QString());
    }
}

// Derived from the first channel and the number of rectangles: a 6 x 6 view from 32 gives 32 to
// 67. Channels outside 0 to 127 are cut off by ChannelMaskOf.
sMultiViewChannelMask MultipleViewController::getChannelMask() const {
    m_guiThread.assertOnThread("MultipleViewController::getChannelMask");
    if (m_pCurDivView == nullptr) return {};
    return ChannelMaskOf(m_pCurDivView->firstChannel, static_cast<int64_t>(m_pCurDivView->rects.size()));
}

int64_t MultipleViewController::getViewCount() const {
    m_guiThread.assertOnThread("MultipleViewController::getViewCount");
    return m_pCurDivView != nullptr ? static_cast<int64_t>(m_pCurDivView->rects.size()) : 0;
}

// A channel with no tile on screen counts as empty, whatever its hidden tile holds.
bool MultipleViewController::IsImageEmpty(int64_t channel) const {
    m_guiThread.assertOnThread("MultipleViewController::IsImageEmpty");
    const ClickableImage* tile = tileOnScreen(channel);
    return tile == nullptr || tile->IsEmpty();
}

bool MultipleViewController::SaveImageToFile(int64_t channel, const QString& path, const QString& time) {
    m_guiThread.assertOnThread("MultipleViewController::SaveImageToFile");
    ClickableImage* tile = tileOnScreen(channel);
    if (tile == nullptr) return false;
    const _CallbackItem_SiteInfo site = m_siteInfo ? m_siteInfo() : _CallbackItem_SiteInfo();
    // The table is indexed only within its bounds; for another channel the caption carries no
    // name.
    const QString name = HasChannelEntry(channel) ? ChannelName(site.Channels[channel]) : QString();
    return platform::WriteJpegFile(platform::CaptionedPicture(tile->image(), name + " " + time), path);
}

void MultipleViewController::tilePressed(int channel, qint64 pressTimeMs) {
    m_guiThread.assertOnThread("MultipleViewController::tilePressed");
    ClickableImage* tile = tileOnScreen(channel);
    // The run is counted by tile pointer, and the pool gives the zoomed view the same tile. The
    // third press of a triple click therefore counts as 3 and does not zoom back out.
    if (tile != nullptr) click(tile, m_clicks.press(tile, pressTimeMs));
}

// The tile is selected whatever the count; 1 also announces it, 2 toggles the zoom, and higher
// counts do nothing more.
void MultipleViewController::click(ClickableImage* tile, int count) {
    m_guiThread.assertOnThread("MultipleViewController::click");
    select(tile);
    const int64_t c = tile->channelNumber();
    if (count == 1) {
        announce(tile);
        return;
    }
    if (count != 2 || m_pCurDivView == nullptr) return;
    if (m_IsZoom) {
        // Returns to the view stored when a double click zoomed in, even if showChannel has moved
        // the zoom since. If the single view was reached by its layout button and nothing was ever
        // stored, this is the 2 x 2 view from channel 0.
        showLayout(m_zoomReturnLayout, m_zoomReturnFirst);
    } else {
        // Stored before showLayout replaces the current record. Double-clicking camera 12 in a 3 x
        // 3 view from 9 stores layout 3 and channel 9.
        m_zoomReturnLayout = m_pCurDivView->number;
        m_zoomReturnFirst = m_pCurDivView->firstChannel;
        showLayout(1, static_cast<int32_t>(c));
    }
    // Sent after showLayout, so m_IsZoom already holds the new state and selectionChanged has gone
    // out before it.
    emit zoomChanged(m_IsZoom, static_cast<int>(c));
}

}  // namespace app
