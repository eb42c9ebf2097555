#pragma once

// The day record grid: for one day, which ten-minute slots of which channels
// hold recordings, 16 channels and half a day at a time. A pick emits
// slotPicked with the row, the hour and the slot. The GUI thread's
// (m_guiThread); records come through the window's RecordReceiver,
// registered from its first question on until it closes.

#include <QPointer>
#include <QWidget>

#include <array>
#include <bitset>
#include <optional>
#include <utility>

#include "app/platform/AppContext.h"
#include "app/platform/RecordReceiver.h"
#include "basekit/thread/OwnerThread.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace app {

class SiteState;

constexpr int kGridRows = 16;     // channels of a page
constexpr int kGridColumns = 72;  // ten-minute slots of half a day
constexpr int kSlotsPerDay = 144;
constexpr int kGridChannels = 128;  // rows of the slot table; more channels are not shown
constexpr int kGridCellWidth = 10;
constexpr int kGridCellHeight = 16;

// Row = channel (from 0), bit k = slot k of the day.
using DaySlotTable = std::array<std::bitset<kSlotsPerDay>, kGridChannels>;

struct RecMinuteSelectedInfo {
    int nChannel = 0;      // row on the page shown
    int nHour = 0;         // 0-23
    int nMinuteDiv10 = 0;  // 0-5
};

// The table of a minute answer: a slot is recorded when any of its minutes
// is; rows of channels the answer does not carry are empty.
DaySlotTable SlotTableFromMinutes(const _CallbackItem_SearchStateMin& record);
// Where minute m of the day is shown: PM or not, and the column.
std::pair<bool, int> GridColumnOfMinute(int minute);
// The payload of a pick of row and column.
RecMinuteSelectedInfo PickOfCell(int row, int column, bool am);
// Channel pages of a site of n channels (at least one, at most the table's).
int GridPageCount(int channels);

// The 16 x 72 matrix, painted in one widget. From the keyboard: the arrow
// keys move the current cell (a ring shows it while the matrix has the
// focus), Return, Enter or Space picks it; an arrow key that would leave the
// matrix is told by steppedOff, so that the window can turn to the other
// half of the day or page of channels.
class DayRecordGrid final : public QWidget {
    Q_OBJECT
public:
    explicit DayRecordGrid(QWidget* parent = nullptr);

    // The row and column under a point, none outside the cells.
    static std::optional<std::pair<int, int>> CellAt(const QPoint& point);

    void setMarks(const std::array<std::bitset<kGridColumns>, kGridRows>& marks);
    bool marked(int row, int column) const { return m_marks[static_cast<size_t>(row)][static_cast<size_t>(column)]; }
    void setHighlightedColumn(std::optional<int> column);
    std::optional<int> highlightedColumn() const { return m_highlighted; }
    // A pick of a cell, as a press on it makes.
    void pick(int row, int column) { emit cellPicked(row, column); }
    // The cell the keyboard is on: (row, column).
    std::pair<int, int> currentCell() const { return m_current; }
    void setCurrentCell(int row, int column);

signals:
    void cellPicked(int row, int column);
    // An arrow key led past the matrix's edge: rows -1 or +1 (above, below),
    // columns -1 or +1 (left, right).
    void steppedOff(int rows, int columns);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    std::array<std::bitset<kGridColumns>, kGridRows> m_marks{};
    std::optional<int> m_highlighted;
    std::pair<int, int> m_current{0, 0};
};

// Object names of the controls: "recCells", "btnPagePrev", "btnPageNext",
// "amCell", "pmCell", "progressIndicator", "hourText0" ... "hourText11",
// "Camera0" ... "Camera15". The matrix is the first stop of the Tab chain;
// arrow keys past its edges turn to the other half of the day (left, right)
// or the page of channels before or after (up, down); Escape closes.
class DayRecordStatus final : public QWidget {
    Q_OBJECT
public:
    // The window stands over parent, takes site's description and leaves
    // its receivers when it closes.
    DayRecordStatus(SiteState& site, platform::AppContext context, QWidget* parent);
    ~DayRecordStatus() override;

    // Asks for the recorded minutes of the time's day: the window follows
    // the answers until it closes.
    void RefreshRecordedWith(const _DVR_SYSTEMTIME& time);
    // Shows the half of the day that holds the hour (0-23).
    void ShowHalfOf(int hour);

    int pageNo() const;
    bool isAM() const;

signals:
    // A slot was picked: the row on the page shown, the hour (0-23) and the
    // ten minutes of the hour (0-5).
    void slotPicked(int row, int hour, int minuteDiv10);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Actions of the controls.
    void SelectRecCell(int row, int column);
    void OnAMSelected();
    void OnPMSelected();
    void OnPrevChannelSelected();
    void OnNextChannelSelected();
    // An arrow key led past the matrix's edge.
    void SteppedOff(int rows, int columns);

    // Records.
    void networkEventReceived(const platform::NetworkEvent& event);
    void recordMinutesReceived(const _CallbackItem_SearchStateMin& minutes);

    void setWindowEnable(bool enable);

    QPushButton* btnPagePrev = nullptr;
    QPushButton* btnPageNext = nullptr;
    QPushButton* amCell = nullptr;
    QPushButton* pmCell = nullptr;
    QProgressBar* progressIndicator = nullptr;
    std::array<QLabel*, 12> hourText{};
    std::array<QLabel*, kGridRows> Camera{};

    void RefreshHourText() REQUIRES(m_guiThread);
    void RefreshChannelText() REQUIRES(m_guiThread);
    void RefreshRecordingInfo() REQUIRES(m_guiThread);
    int siteChannelCount() const;

    SiteState& m_site;
    const platform::AppContext m_context;
    OwnerThread m_guiThread;
    platform::RecordReceiver m_records;
    DayRecordGrid* m_recCells = nullptr;
    DaySlotTable m_bMinDiv10RecInfoArr GUARDED_BY(m_guiThread){};
    int m_nPageNo GUARDED_BY(m_guiThread) = 0;
    // Where the focus was when the window began to wait for an answer (its
    // controls are off meanwhile): it goes back there, or to the matrix.
    QPointer<QWidget> m_focusBeforeWait GUARDED_BY(m_guiThread);
    bool m_bIsAM GUARDED_BY(m_guiThread) = true;
};

}  // namespace app
