/*
 * Turns a layout number into tile rectangles and keeps those tiles placed as the movie zone is
 * resized. LayoutRects computes a grid in y-up reference points, FrameYDown turns each rectangle
 * into widget coordinates, and MovieZoneLayout keeps that frame per tile and scales it through
 * GridRectIn and ScaledFrame whenever its geometry is set. Beside this stand small rules for page
 * bases, channel ranges, click runs and texts, of which only the click counter keeps state between
 * calls.
 */
#include "app/MultiViewLayout.h"

#include <QLocale>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace app {

namespace {
// The grid is computed over one point more than the zone in each direction,
// so the outer tiles end on the zone's edges and neighbours keep a gap.
constexpr double kGridWidth = 851.0;
constexpr double kGridHeight = 621.0;
constexpr int32_t kPageBases[kPageCount] = {0, 16, 32, 48, 0, 32};
}  // namespace

LayoutGrid GridOfLayout(int layout) {
    static constexpr int kSides[kLayoutCount] = {1, 2, 3, 4, 6, 8};
    if (layout < 1 || layout > kLayoutCount) return {};
    return {kSides[layout - 1], kSides[layout - 1]};
}

std::vector<sInternalRect> LayoutRects(LayoutGrid grid) {
    std::vector<sInternalRect> rects;
    if (grid.rows <= 0 || grid.columns <= 0) return rects;
    const double w = kGridWidth / grid.columns;
    const double h = kGridHeight / grid.rows;
    // Rows run from the highest y down, so the first tile pushed is the upper-left one. For 2 x 2,
    // w is 425.5 and h is 310.5: the first tile is {0, 310, 424, 620}, its right neighbour starts
    // at 425 and ends at 850.
    for (int r = grid.rows; r >= 1; --r) {
        const auto top = static_cast<int32_t>((r - 1) * h);
        const auto bottom = static_cast<int32_t>(r * h - 1.0);
        for (int j = 0; j < grid.columns; ++j) {
            rects.push_back({static_cast<int32_t>(j * w), top, static_cast<int32_t>((j + 1) * w - 1.0), bottom});
        }
    }
    return rects;
}

QRect FrameYUp(const sInternalRect& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

QRect FrameYDown(const sInternalRect& r) {
    const QRect up = FrameYUp(r);
    // The y-up origin is the lower edge, so the upper edge is y plus height. The first 2 x 2 tile
    // gives 620 - (310 + 310) = 0, the top of the zone.
    return {up.x(), kMovieZoneHeight - (up.y() + up.height()), up.width(), up.height()};
}

int32_t PageBase(int32_t page) { return page >= 0 && page < kPageCount ? kPageBases[page] : 0; }

sMultiViewChannelMask ChannelMaskOf(int64_t first, int64_t count) {
    const int64_t from = std::clamp<int64_t>(first, 0, kMaxChannels);
    // Clamping the end to no less than from keeps the count from going negative. First 120 with
    // count 36 gives 120 to 127; first -4 with count 16 gives 0 to 11; first 130 gives no channel.
    const int64_t to = std::clamp<int64_t>(first + count, from, kMaxChannels);
    return ChannelSelection::Range(static_cast<unsigned>(from), static_cast<unsigned>(to - from));
}

int ClickCounter::press(const void* target, int64_t timeMs) {
    // The interval is measured from the previous press, not from the run's first. A time earlier
    // than the last press starts a new run. The target is only compared, never dereferenced.
    const bool continues = m_count > 0 && target == m_target && timeMs - m_lastMs <= m_intervalMs && timeMs >= m_lastMs;
    m_count = continues ? m_count + 1 : 1;
    m_target = target;
    m_lastMs = timeMs;
    return m_count;
}

QString ClockText(const QDateTime& time) { return QLocale::c().toString(time, "MM/dd/yyyy\nhh:mm:ss AP"); }

QString CaptionTimeText(const QDateTime& time) { return QLocale::c().toString(time, "yyyy-MM-dd HH:mm:ss"); }

QString ChannelName(const sChannelInfo& channel) {
    // A name that fills the whole field may have no terminator, so the length is bounded by the
    // field's size.
    return QString::fromUtf8(channel.szName, static_cast<qsizetype>(strnlen(channel.szName, sizeof(channel.szName))));
}

bool HasChannelEntry(int64_t channel) { return channel >= 0 && channel < kMaxChannels; }

}  // namespace app

namespace app {

QRect GridRectIn(const QSize& zone) {
    if (zone.width() <= 0 || zone.height() <= 0) return {};
    // Width over height of the reference, compared without rounding.
    QSize grid;
    // The products are 64-bit, so large zones cannot overflow them. A 1700 x 1000 zone is too
    // wide: the grid becomes 1370 x 1000 and starts at x = 165.
    if (int64_t{zone.width()} * kMovieZoneHeight <= int64_t{zone.height()} * kMovieZoneWidth) {
        grid = QSize(zone.width(), static_cast<int>(int64_t{zone.width()} * kMovieZoneHeight / kMovieZoneWidth));
    } else {
        grid = QSize(static_cast<int>(int64_t{zone.height()} * kMovieZoneWidth / kMovieZoneHeight), zone.height());
    }
    return {QPoint((zone.width() - grid.width()) / 2, (zone.height() - grid.height()) / 2), grid};
}

QRect ScaledFrame(const QRect& reference, const QRect& grid) {
    const double sx = static_cast<double>(grid.width()) / kMovieZoneWidth;
    const double sy = static_cast<double>(grid.height()) / kMovieZoneHeight;
    // Edges are rounded and sizes taken from their differences, so rounding errors do not add up
    // along a row.
    const int left = static_cast<int>(std::lround(reference.x() * sx));
    const int top = static_cast<int>(std::lround(reference.y() * sy));
    const int right = static_cast<int>(std::lround((reference.x() + reference.width()) * sx));
    const int bottom = static_cast<int>(std::lround((reference.y() + reference.height()) * sy));
    return {grid.x() + left, grid.y() + top, right - left, bottom - top};
}

MovieZoneLayout::MovieZoneLayout(QWidget* zone) : QLayout(zone) { setContentsMargins(0, 0, 0, 0); }

MovieZoneLayout::~MovieZoneLayout() {
    for (Entry& e : m_items) delete e.item;
}

void MovieZoneLayout::setTiles(const std::vector<std::pair<QWidget*, QRect>>& tiles) {
    for (Entry& e : m_items) delete e.item;  // the widgets stay, pooled by the tile manager
    m_items.clear();
    for (const auto& [tile, reference] : tiles) m_items.push_back({new QWidgetItem(tile), reference});
    // Placed at once in the zone's present size, shown or not.
    setGeometry(parentWidget()->rect());
}

void MovieZoneLayout::addItem(QLayoutItem* item) { m_items.push_back({item, QRect()}); }

QLayoutItem* MovieZoneLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? m_items[static_cast<size_t>(index)].item : nullptr;
}

// The caller owns the item returned; the destructor no longer deletes it. Later items move down by
// one index.
QLayoutItem* MovieZoneLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = m_items[static_cast<size_t>(index)].item;
    m_items.erase(m_items.begin() + index);
    return item;
}

QSize MovieZoneLayout::sizeHint() const { return {kMovieZoneWidth, kMovieZoneHeight}; }

QSize MovieZoneLayout::minimumSize() const { return {kMovieZoneWidth / 2, kMovieZoneHeight / 2}; }

void MovieZoneLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect grid = GridRectIn(rect.size());
    m_grid = grid.translated(rect.topLeft());
    // Straight to the tile: a tile takes its frame whatever its overlays would like.
    for (const Entry& e : m_items) {
        if (QWidget* tile = e.item->widget()) tile->setGeometry(ScaledFrame(e.reference, m_grid));
    }
}

}  // namespace app
