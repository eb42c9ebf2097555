#pragma once

// The arithmetic of the split views: tile rectangles of the six layouts,
// page bases, channel masks, click counting, the clock and overlay texts.
// Pure functions, so that every rule can be checked without a window.

#include <QDateTime>
#include <QLayout>
#include <QRect>
#include <QString>

#include <cstdint>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/ChannelSelection.h"
#include "OpenApiSDK/APIObject/APICallbackItem.h"

namespace app {

// The movie zone, in points.
constexpr int kMovieZoneWidth = 850;
constexpr int kMovieZoneHeight = 620;
constexpr int kLayoutCount = 6;
constexpr int kPageCount = 6;
constexpr int kMaxChannels = 128;

// A tile in movie-zone points with the y axis growing upward: right and
// bottom are inclusive edges, top < bottom, and top is the lower edge.
struct sInternalRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const sInternalRect&) const = default;
};

struct LayoutGrid {
    int rows = 0, columns = 0;
};

// Grid of layout 1-6: 1x1, 2x2, 3x3, 4x4, 6x6, 8x8; {0, 0} for any other number.
LayoutGrid GridOfLayout(int layout);
// The tiles of a grid, upper-left first, left to right, then downward.
std::vector<sInternalRect> LayoutRects(LayoutGrid grid);
// A tile's frame in the text's terms: origin (left, top), size (right - left, bottom - top), y up.
QRect FrameYUp(const sInternalRect& r);
// The same frame in the zone's widget coordinates (y down).
QRect FrameYDown(const sInternalRect& r);

// The grid of tiles in a zone of the given size: the largest rectangle of the
// reference zone's shape (850 x 620) that fits, centred. At the reference
// size it is the whole zone.
QRect GridRectIn(const QSize& zone);
// A reference frame (zone coordinates, y down) placed in a grid rectangle:
// scaled on each axis by the grid's size over the reference zone's, edges
// rounded, so neighbours keep their gap and the outer tiles meet the edges.
QRect ScaledFrame(const QRect& reference, const QRect& grid);

// The movie zone's layout: places the tiles on screen by their reference
// frames in the grid rectangle of whatever size the zone has. The zone
// prefers the reference size and can shrink to half of it.
class MovieZoneLayout final : public QLayout {
    Q_OBJECT
public:
    explicit MovieZoneLayout(QWidget* zone);
    ~MovieZoneLayout() override;

    // The tiles on screen, each with its reference frame; replaces the previous ones.
    void setTiles(const std::vector<std::pair<QWidget*, QRect>>& tiles);
    // Where the tiles stand now.
    QRect gridRect() const { return m_grid; }

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return static_cast<int>(m_items.size()); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal | Qt::Vertical; }
    void setGeometry(const QRect& rect) override;

private:
    struct Entry {
        QLayoutItem* item;
        QRect reference;
    };
    std::vector<Entry> m_items;
    QRect m_grid;
};

// Base channel (0-based) of a page index; 0 for an index outside 0-5.
int32_t PageBase(int32_t page);

// The tiles' channel selection is the one selection type the client layer
// and the back-ends carry, 128 channels.
using sMultiViewChannelMask = ChannelSelection;
static_assert(ChannelSelection::kChannels == kMaxChannels);
// The channels first .. first + count - 1, those from 0 and below 128.
sMultiViewChannelMask ChannelMaskOf(int64_t first, int64_t count);

// Counts the presses of a click run: a press on the same tile within the
// double-click interval of the previous one continues the run. Qt reports
// the second press of a run as a double-click event and the third as a plain
// press again, so its own numbering cannot tell a triple click.
class ClickCounter {
public:
    explicit ClickCounter(int64_t intervalMs) : m_intervalMs(intervalMs) {}
    // The press's number in its run (1, 2, 3, ...).
    int press(const void* target, int64_t timeMs);
    void reset() { m_count = 0; }

private:
    int64_t m_intervalMs;
    const void* m_target = nullptr;
    int64_t m_lastMs = 0;
    int m_count = 0;
};

// The clock: "MM/dd/yyyy", a line feed, "hh:mm:ss AP", in the C locale.
QString ClockText(const QDateTime& time);
// The caption time of a snapshot: "yyyy-MM-dd HH:mm:ss".
QString CaptionTimeText(const QDateTime& time);

// A channel's name from the site description, read no further than its field.
QString ChannelName(const sChannelInfo& channel);
// Whether a channel number names an entry of the description's table.
bool HasChannelEntry(int64_t channel);

}  // namespace app
