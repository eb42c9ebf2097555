/*
 * Shows one day of recordings as a matrix of channels against ten-minute slots, half a day and one
 * page of channels at a time, and reports the slot the user picks. RefreshRecordedWith registers
 * the record receiver, asks the client for a day and disables the controls; recordMinutesReceived
 * folds the answer into a slot table, redraws and enables them again. The table holds both halves
 * and the channels of the other pages, so switching half or page only redraws from it. The grid
 * widget knows nothing of pages or halves: it paints the marks it is given and signals picks and
 * steps past its edge, which the window turns into a half or page change. Closing unregisters the
 * receiver, and the next RefreshRecordedWith registers it again.
 */
#include "app/DayRecordStatus.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/ChildWindow.h"
#include "app/SiteState.h"
#include "app/platform/Strings.h"

namespace app {

namespace {
const QColor kRecordedColour(203, 25, 63);
// Translucent (alpha 90), because it is painted over the recorded marks, which have to stay
// visible through it.
const QColor kHighlightColour(80, 140, 230, 90);
}  // namespace

// The minutes lie channel after channel, one byte each, DIRA_MINUTES_PER_DAY bytes per channel. A
// slot counts as recorded when at least one of its ten bytes is non-zero, whatever the value: slot
// 7 of a channel covers its minutes 70 to 79, that is 01:10 to 01:19.
DaySlotTable SlotTableFromMinutes(const _CallbackItem_SearchStateMin& record) {
    DaySlotTable table{};
    for (int channel = 0; channel < _CallbackItem_SearchStateMin::kChannels; ++channel) {
        const uint8_t* minutes = record.byMinutes + channel * DIRA_MINUTES_PER_DAY;
        for (int slot = 0; slot < kSlotsPerDay; ++slot) {
            const uint8_t* first = minutes + slot * 10;
            table[static_cast<size_t>(channel)][static_cast<size_t>(slot)] = std::any_of(
                first, first + 10, [](uint8_t m) { return m != 0; });
        }
    }
    return table;
}

// Returns whether the minute falls in the PM half, and its column there. Minute 1120 (18:40) is
// slot 112, which is past the 72 columns of the morning, so the result is {true, 40}. The minute
// must be within the day, since neither end is checked.
std::pair<bool, int> GridColumnOfMinute(int minute) {
    const int slot = minute / 10;
    return {slot >= kGridColumns, slot % kGridColumns};
}

// The inverse of GridColumnOfMinute for a cell: six columns make an hour, and the remainder is the
// tens digit of the minute. Column 40 in the PM half gives hour 40 / 6 + 12 = 18 and digit 4, so
// 18:40. The row passes through unchanged, so it stays relative to the shown page.
RecMinuteSelectedInfo PickOfCell(int row, int column, bool am) { return {row, column / 6 + (am ? 0 : 12), column % 6}; }

// Rounds up to whole pages: 16 channels give 15 / 16 + 1 = 1 page, 17 give 2. No channels still
// give one page, so page 0 exists in every case. The cap keeps a larger reported count within the
// pages that kGridChannels fills.
int GridPageCount(int channels) {
    const int pages = channels > 0 ? (channels - 1) / kGridRows + 1 : 1;
    return std::min(pages, kGridChannels / kGridRows);
}

// ---- the painted matrix ----------------------------------------------------------

DayRecordGrid::DayRecordGrid(QWidget* parent) : QWidget(parent) {
    // One pixel more each way than the cells need, for the closing grid line at the right and
    // bottom edges.
    setFixedSize(kGridColumns * kGridCellWidth + 1, kGridRows * kGridCellHeight + 1);
    setFocusPolicy(Qt::StrongFocus);
}

void DayRecordGrid::setCurrentCell(int row, int column) {
    // Clamped, so the keyboard cell stays inside the matrix whatever the caller passes.
    m_current = {std::clamp(row, 0, kGridRows - 1), std::clamp(column, 0, kGridColumns - 1)};
    update();
}

std::optional<std::pair<int, int>> DayRecordGrid::CellAt(const QPoint& point) {
    // Tested before dividing, because integer division truncates towards zero: a point at x = -3
    // would otherwise land in column 0.
    if (point.x() < 0 || point.y() < 0) return std::nullopt;
    const int column = point.x() / kGridCellWidth;
    const int row = point.y() / kGridCellHeight;
    // Also turns away the extra pixel of the closing lines, where the division gives kGridColumns
    // or kGridRows.
    if (column >= kGridColumns || row >= kGridRows) return std::nullopt;
    return std::make_pair(row, column);
}

void DayRecordGrid::setMarks(const std::array<std::bitset<kGridColumns>, kGridRows>& marks) {
    m_marks = marks;
    update();
}

void DayRecordGrid::setHighlightedColumn(std::optional<int> column) {
    m_highlighted = column;
    update();
}

// Painted back to front: background, marks, highlighted column, grid lines, then the focus ring.
// The order matters, as each layer has to stay visible over the ones before it.
void DayRecordGrid::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    for (int r = 0; r < kGridRows; ++r) {
        for (int c = 0; c < kGridColumns; ++c) {
            if (!marked(r, c)) continue;
            // Starts one pixel in, so that the bar fills the space between two vertical lines, and
            // leaves three pixels above and below so that bars of neighbouring channels don't
            // touch.
            painter.fillRect(c * kGridCellWidth + 1, r * kGridCellHeight + 3, kGridCellWidth - 1, kGridCellHeight - 6,
                             kRecordedColour);
        }
    }
    if (m_highlighted) {
        painter.fillRect(*m_highlighted * kGridCellWidth, 0, kGridCellWidth, height(), kHighlightColour);
    }
    // Thin lines between slots, stronger ones between hours.
    for (int c = 0; c <= kGridColumns; ++c) {
        painter.setPen(c % 6 == 0 ? Qt::darkGray : QColor(220, 220, 220));
        painter.drawLine(c * kGridCellWidth, 0, c * kGridCellWidth, height());
    }
    painter.setPen(QColor(200, 200, 200));
    for (int r = 0; r <= kGridRows; ++r) painter.drawLine(0, r * kGridCellHeight, width(), r * kGridCellHeight);
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        // Drawn one pixel inside the cell because the pen is two pixels wide and would otherwise
        // spill into the neighbouring cells.
        painter.drawRect(
            QRect(m_current.second * kGridCellWidth, m_current.first * kGridCellHeight, kGridCellWidth, kGridCellHeight)
                .adjusted(1, 1, -1, -1));
    }
}

void DayRecordGrid::mousePressEvent(QMouseEvent* event) {
    const auto cell = CellAt(event->position().toPoint());
    if (!cell) return;
    // The keyboard cell follows the mouse, so arrow keys go on from the cell clicked last.
    setCurrentCell(cell->first, cell->second);
    pick(cell->first, cell->second);
}

void DayRecordGrid::keyPressEvent(QKeyEvent* event) {
    // The keypad modifier is masked out because arrow and Enter keys of the keypad carry it, and
    // on macOS the ordinary arrows do too. Keys with other modifiers go to the base class, which
    // passes them on to the parent.
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int row = m_current.first;
    const int column = m_current.second;
    const auto step = [this, row, column](int rows, int columns) {
        const int toRow = row + rows, toColumn = column + columns;
        if (toRow < 0 || toRow >= kGridRows || toColumn < 0 || toColumn >= kGridColumns) {
            // The current cell is left as it is here: the window's SteppedOff reads it to know the
            // row or column to continue in, and moves it only when there is a half or page to go
            // to.
            emit steppedOff(rows, columns);
        } else {
            setCurrentCell(toRow, toColumn);
        }
    };
    switch (event->key()) {
        case Qt::Key_Left:
            step(0, -1);
            return;
        case Qt::Key_Right:
            step(0, 1);
            return;
        case Qt::Key_Up:
            step(-1, 0);
            return;
        case Qt::Key_Down:
            step(1, 0);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // Holding the key down picks once; the repeats are swallowed here rather than passed
            // on to the window.
            if (!event->isAutoRepeat()) pick(row, column);
            return;
        default:
            QWidget::keyPressEvent(event);  // Escape goes on to the window
    }
}

// The ring of the current cell comes and goes with the focus.
void DayRecordGrid::focusInEvent(QFocusEvent* event) {
    // paintEvent draws the ring from hasFocus(), so a focus change needs a repaint.
    update();
    QWidget::focusInEvent(event);
}

void DayRecordGrid::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

// ---- the window --------------------------------------------------------------------

DayRecordStatus::DayRecordStatus(SiteState& site, platform::AppContext context, QWidget* parent)
    : QWidget(parent, Qt::Dialog),
      m_site(site),
      m_context(context),
      m_records(context.queue,
                platform::RecordReceiver::Record::NetworkEvents | platform::RecordReceiver::Record::RecordMinutes) {
    // Only the connections are made here. Nothing arrives until RefreshRecordedWith registers
    // m_records with the site.
    connect(&m_records, &platform::RecordReceiver::networkEventReceived, this, &DayRecordStatus::networkEventReceived);
    connect(&m_records, &platform::RecordReceiver::recordMinutesReceived, this,
            &DayRecordStatus::recordMinutesReceived);
    setWindowTitle(platform::Localized("DAY_RECORDS"));
    CloseOnEscape(this);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(8, 8, 12, 10);
    layout->setHorizontalSpacing(4);
    layout->setVerticalSpacing(2);
    // The window keeps the size of its matrix of 16 channels by 72 slots.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The hour over each sixth column, the channel beside each row.
    auto* hours = new QHBoxLayout();
    hours->setSpacing(0);
    for (int h = 0; h < 12; ++h) {
        auto* label = new QLabel(QString::number(h), this);
        label->setObjectName(QStringLiteral("hourText%1").arg(h));
        // Exactly six cells wide, with no spacing in the row, so each hour stands over its first
        // column. A change to the cell width carries over by itself.
        label->setFixedWidth(6 * kGridCellWidth);
        label->setContentsMargins(2, 0, 0, 0);
        hours->addWidget(label);
        hourText[static_cast<size_t>(h)] = label;
    }
    layout->addLayout(hours, 0, 1);
    auto* channels = new QVBoxLayout();
    channels->setSpacing(0);
    channels->setContentsMargins(0, 0, 0, 0);
    for (int r = 0; r < kGridRows; ++r) {
        auto* label = new QLabel(QString::number(r + 1), this);
        label->setObjectName(QStringLiteral("Camera%1").arg(r));
        // As high as a grid row, again without spacing, so the numbers line up with the rows; the
        // stretch below takes up the extra pixel of the grid.
        label->setFixedHeight(kGridCellHeight);
        label->setMinimumWidth(30);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        channels->addWidget(label);
        Camera[static_cast<size_t>(r)] = label;
    }
    channels->addStretch(1);
    layout->addLayout(channels, 1, 0);
    m_recCells = new DayRecordGrid(this);
    m_recCells->setObjectName(QStringLiteral("recCells"));
    connect(m_recCells, &DayRecordGrid::cellPicked, this, &DayRecordStatus::SelectRecCell);
    connect(m_recCells, &DayRecordGrid::steppedOff, this, &DayRecordStatus::SteppedOff);
    layout->addWidget(m_recCells, 1, 1);

    auto* controls = new QHBoxLayout();
    auto button = [this, controls](const QString& text, int w, const char* name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedWidth(w);
        controls->addWidget(b);
        return b;
    };
    amCell = button(QStringLiteral("AM"), 50, "amCell");
    pmCell = button(QStringLiteral("PM"), 50, "pmCell");
    amCell->setCheckable(true);
    pmCell->setCheckable(true);
    controls->addSpacing(36);
    btnPagePrev = button(QStringLiteral("<"), 36, "btnPagePrev");
    btnPageNext = button(QStringLiteral(">"), 36, "btnPageNext");
    controls->addSpacing(20);
    progressIndicator = new QProgressBar(this);
    progressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    progressIndicator->setRange(0, 0);  // busy: animates while shown
    progressIndicator->setFixedSize(120, 16);
    progressIndicator->setTextVisible(false);
    for (QWidget* w : std::initializer_list<QWidget*>{btnPagePrev, btnPageNext, progressIndicator}) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);  // the others keep their places
        w->setSizePolicy(policy);
    }
    progressIndicator->hide();
    controls->addWidget(progressIndicator);
    controls->addStretch(1);
    QPushButton* close = button(platform::Localized("CLOSE"), 80, "closeButton");
    layout->addLayout(controls, 2, 1);
    layout->setRowMinimumHeight(2, 40);
    connect(amCell, &QPushButton::clicked, this, &DayRecordStatus::OnAMSelected);
    connect(pmCell, &QPushButton::clicked, this, &DayRecordStatus::OnPMSelected);
    connect(btnPagePrev, &QPushButton::clicked, this, &DayRecordStatus::OnPrevChannelSelected);
    connect(btnPageNext, &QPushButton::clicked, this, &DayRecordStatus::OnNextChannelSelected);
    connect(close, &QPushButton::clicked, this, [this] { this->close(); });

    // First load: page 0, AM; the page buttons only when there are more pages.
    m_nPageNo = 0;
    // Page and half have to agree with the texts set above, which are those of page 0 and AM:
    // hours 0 to 11 and channels 1 to 16. The Refresh functions run only when one of the two
    // changes.
    m_bIsAM = true;
    amCell->setChecked(true);
    const bool pages = siteChannelCount() > kGridRows;
    btnPagePrev->setVisible(pages);
    btnPageNext->setVisible(pages);
}

// A child of the root window: it goes with it, after the client has stopped.
DayRecordStatus::~DayRecordStatus() = default;

int DayRecordStatus::siteChannelCount() const { return m_site.SiteInfo().dwChannelCount; }

int DayRecordStatus::pageNo() const {
    m_guiThread.assertOnThread("DayRecordStatus::pageNo");
    return m_nPageNo;
}

bool DayRecordStatus::isAM() const {
    m_guiThread.assertOnThread("DayRecordStatus::isAM");
    return m_bIsAM;
}

// Starts loading a day and returns at once; the marks of the previous day stay until
// recordMinutesReceived replaces them. The highlight goes now, because it belongs to a pick in the
// previous day.
void DayRecordStatus::RefreshRecordedWith(const _DVR_SYSTEMTIME& time) {
    // Signed on before asking, so that no answer comes before the window listens.
    m_site.AddEventRecver(&m_records);
    m_recCells->setHighlightedColumn(std::nullopt);
    m_context.client.requestRecordMinute(time.wYear, time.wMonth, time.wDay);
    setWindowEnable(false);
}

void DayRecordStatus::networkEventReceived(const platform::NetworkEvent& event) {
    // The other network events are ignored. On this one the window closes, which also unregisters
    // the receiver through closeEvent.
    if (event.code == API_EVENT_MAIN_DISCONNECTED) close();
}

// Ends the wait begun by RefreshRecordedWith. The page and half on show are kept, so a new day
// appears at the same place as the last one.
void DayRecordStatus::recordMinutesReceived(const _CallbackItem_SearchStateMin& minutes) {
    m_guiThread.assertOnThread("DayRecordStatus::recordMinutesReceived");
    m_bMinDiv10RecInfoArr = SlotTableFromMinutes(minutes);
    RefreshRecordingInfo();
    setWindowEnable(true);
}

void DayRecordStatus::setWindowEnable(bool enable) {
    m_guiThread.assertOnThread("DayRecordStatus::setWindowEnable");
    // The matrix's own enabled state serves as the record of whether a wait is on; it has to be
    // read before the loop below changes it.
    const bool waiting = !m_recCells->isEnabled();
    // Taken before the controls are disabled, because disabling the focused widget moves the focus
    // away. A second request during a wait doesn't overwrite it, so the place remembered is the
    // one from before the first.
    if (!enable && !waiting) m_focusBeforeWait = focusWidget();
    for (QWidget* w : std::initializer_list<QWidget*>{btnPagePrev, btnPageNext, m_recCells, amCell, pmCell}) {
        w->setEnabled(enable);
    }
    progressIndicator->setVisible(!enable);
    if (enable && waiting) {
        // Back where the focus was, else on the matrix (the window opens
        // waiting), so that the keyboard goes on from there.
        QWidget* back = m_focusBeforeWait;
        m_focusBeforeWait = nullptr;
        // A hidden page button can't take the focus usefully. isVisibleTo(this) asks about the
        // widget within the window, so the test also works while the window itself isn't shown.
        if (back == nullptr || !back->isEnabled() || !back->isVisibleTo(this)) back = m_recCells;
        back->setFocus(Qt::OtherFocusReason);
    }
}

void DayRecordStatus::RefreshRecordingInfo() {
    std::array<std::bitset<kGridColumns>, kGridRows> marks{};
    // Offset of the half in a channel's row of slots. With page 1 and PM, grid row 2 shows channel
    // index 16 + 2 = 18, and column 5 shows slot 72 + 5 = 77, which is 12:50.
    const int half = m_bIsAM ? 0 : kGridColumns;
    for (int r = 0; r < kGridRows; ++r) {
        const auto& row = m_bMinDiv10RecInfoArr[static_cast<size_t>(kGridRows * m_nPageNo + r)];
        for (int c = 0; c < kGridColumns; ++c) marks[static_cast<size_t>(r)][static_cast<size_t>(c)] = row[half + c];
    }
    m_recCells->setMarks(marks);
}

void DayRecordStatus::RefreshHourText() {
    for (int h = 0; h < 12; ++h) hourText[static_cast<size_t>(h)]->setText(QString::number(h + (m_bIsAM ? 0 : 12)));
}

void DayRecordStatus::RefreshChannelText() {
    for (int r = 0; r < kGridRows; ++r) {
        Camera[static_cast<size_t>(r)]->setText(QString::number(kGridRows * m_nPageNo + r + 1));
    }
}

void DayRecordStatus::OnAMSelected() {
    m_guiThread.assertOnThread("DayRecordStatus::OnAMSelected");
    // Set on each call, before the early return: a click on a checkable button toggles it, so
    // clicking AM while AM is shown would leave it unchecked. setChecked doesn't emit clicked, so
    // this doesn't call back into the handlers.
    amCell->setChecked(true);
    pmCell->setChecked(false);
    if (m_bIsAM) return;
    m_bIsAM = true;
    RefreshHourText();
    RefreshRecordingInfo();
}

void DayRecordStatus::OnPMSelected() {
    m_guiThread.assertOnThread("DayRecordStatus::OnPMSelected");
    pmCell->setChecked(true);
    amCell->setChecked(false);
    if (!m_bIsAM) return;
    m_bIsAM = false;
    RefreshHourText();
    RefreshRecordingInfo();
}

// Noon, hour 12, belongs to PM. Going through the button handlers keeps the buttons, hour texts
// and marks in step with m_bIsAM.
void DayRecordStatus::ShowHalfOf(int hour) {
    if (hour < 12) {
        OnAMSelected();
    } else {
        OnPMSelected();
    }
}

void DayRecordStatus::OnPrevChannelSelected() {
    m_guiThread.assertOnThread("DayRecordStatus::OnPrevChannelSelected");
    if (m_nPageNo == 0) return;
    --m_nPageNo;
    RefreshChannelText();
    RefreshRecordingInfo();
}

void DayRecordStatus::OnNextChannelSelected() {
    m_guiThread.assertOnThread("DayRecordStatus::OnNextChannelSelected");
    // The channel count is asked again on each step. With 32 channels there are two pages, so on
    // page 1 the test 1 + 1 >= 2 stops here; this bound keeps the row index in
    // RefreshRecordingInfo within the available pages.
    if (m_nPageNo + 1 >= GridPageCount(siteChannelCount())) return;
    ++m_nPageNo;
    RefreshChannelText();
    RefreshRecordingInfo();
}

// Carries an arrow key on past the edge of the matrix. Exactly one of rows and columns is
// non-zero, as the grid's keys step one way at a time.
void DayRecordStatus::SteppedOff(int rows, int columns) {
    m_guiThread.assertOnThread("DayRecordStatus::SteppedOff");
    const auto [row, column] = m_recCells->currentCell();
    if (columns != 0) {
        // Past noon or back before it, on the same row.
        if ((columns > 0) != m_bIsAM) return;
        if (columns > 0) {
            OnPMSelected();
        } else {
            OnAMSelected();
        }
        // Lands on the near edge of the other half: right from 11:50 goes to column 0, 12:00, and
        // left from 12:00 to column 71, 11:50.
        m_recCells->setCurrentCell(row, columns > 0 ? 0 : kGridColumns - 1);
        return;
    }
    // The page of channels before or after, in the same column.
    const int page = m_nPageNo;
    if (rows > 0) {
        OnNextChannelSelected();
    } else {
        OnPrevChannelSelected();
    }
    // The page functions do nothing at the first and last page, so comparing page numbers tells
    // whether the step happened. Down from row 15 of page 0 goes to row 0 of page 1, channel 17;
    // on the last page the cell stays put.
    if (m_nPageNo != page) m_recCells->setCurrentCell(rows > 0 ? 0 : kGridRows - 1, column);
}

void DayRecordStatus::SelectRecCell(int row, int column) {
    m_guiThread.assertOnThread("DayRecordStatus::SelectRecCell");
    m_recCells->setHighlightedColumn(column);
    // Depends on the half shown at the moment of the pick. The channel sent on is the row within
    // the page, 0 to 15; pageNo() tells which page it is on.
    const RecMinuteSelectedInfo info = PickOfCell(row, column, m_bIsAM);
    emit slotPicked(info.nChannel, info.nHour, info.nMinuteDiv10);
}

void DayRecordStatus::closeEvent(QCloseEvent* event) {
    // No records are wanted once the window is closed, so an answer still on its way doesn't reach
    // it.
    m_site.RemoveEventRecver(&m_records);
    QWidget::closeEvent(event);
}

}  // namespace app
