/*
 * Shows one month of days, marks those with recordings and lets the user pick a day by mouse or
 * keyboard. The free functions do the date arithmetic, the cells paint themselves with the
 * window's colours, and the window keeps apart the month shown, the selected day and the day the
 * keyboard is on. Turning to another month lays out the cells, asks the client for that month's
 * recorded days and disables buttons and days until recordDaysReceived gets the matching answer.
 * RefreshRecordedWith has to be called to start listening for answers, and closing the window ends
 * the listening.
 */
#include "app/RecCalendarWindow.h"

#include <QCloseEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

#include "app/ChildWindow.h"
#include "app/SiteState.h"
#include "app/platform/Strings.h"

namespace app {

// Qt counts Monday 1 to Sunday 7, here Sunday is 1 and Saturday 7: Qt's 7 gives 7 % 7 + 1 = 1,
// Monday gives 2.
int WeekdayFromQt(int qtDay) { return qtDay % 7 + 1; }

// Steps from the first weekday to this one, 0 to 6 for weekdays 1 to 7. With the week starting on
// Monday (2), Sunday (1) gives -1 and so column 6.
int ColumnForWeekday(int weekday, int firstWeekday) {
    const int column = weekday - firstWeekday;
    return column < 0 ? column + 7 : column;
}

// Cells without a day hold 0, and an invalid month leaves them all 0. A month beginning on Friday
// (6) in a week from Sunday (1) starts in cell 5, so day 31 sits in cell 35; the latest start,
// cell 6, puts it in cell 36, more than five rows hold.
std::array<int, kCalendarCells> MonthCells(int year, int month, int firstWeekday) {
    std::array<int, kCalendarCells> cells{};
    const QDate first(year, month, 1);
    if (!first.isValid()) return cells;
    const int start = ColumnForWeekday(WeekdayFromQt(first.dayOfWeek()), firstWeekday);
    for (int day = 1; day <= first.daysInMonth(); ++day) cells[static_cast<size_t>(start + day - 1)] = day;
    return cells;
}

// Bit 0 stands for day 1. Bits past the month's end are dropped: mask 0x40000001 gives days 1 and
// 31 in a month of 31 days, and just day 1 in one of 30.
std::vector<int> RecordedDays(uint32_t mask, int daysInMonth) {
    std::vector<int> days;
    for (int d = 1; d <= 31 && d <= daysInMonth; ++d) {
        if ((mask >> (d - 1)) & 1u) days.push_back(d);
    }
    return days;
}

// Crosses one year boundary at most, so delta has to stay within -12 to 12. Month 12 plus 1 is 13
// and becomes month 1 of the next year; month 1 minus 1 is 0 and becomes month 12 of the year
// before.
std::pair<int, int> StepMonth(int year, int month, int delta) {
    month += delta;
    if (month < 1) return {year - 1, month + 12};
    if (month > 12) return {year + 1, month - 12};
    return {year, month};
}

QString MonthTitle(const QLocale& locale, int year, int month) {
    const QString name = locale.standaloneMonthName(month, QLocale::LongFormat);
    // Some languages write month names in lower case, so French mars becomes Mars in the title.
    const QString capitalised = name.isEmpty() ? name : name.left(1).toUpper() + name.mid(1);
    return QStringLiteral("%1, %2").arg(capitalised).arg(year);
}

// ---- one day ---------------------------------------------------------------------

// A cell without a day takes no focus; the window gives the others theirs.
MLCalendarCell::MLCalendarCell(QWidget* parent) : QAbstractButton(parent) { setFocusPolicy(Qt::NoFocus); }

void MLCalendarCell::setRepresentedDate(std::optional<QDate> date) {
    m_date = date;
    setText(m_date ? QString::number(m_date->day()) : QString());
    update();
}

void MLCalendarCell::setSelected(bool selected) {
    m_selected = selected;
    update();
}

void MLCalendarCell::setRecorded(bool recorded) {
    m_recorded = recorded;
    update();
}

// Asked again when a day is painted, so the bold number moves on after midnight once the cells are
// repainted.
bool MLCalendarCell::isToday() const { return m_date && *m_date == QDate::currentDate(); }

QFont MLCalendarCell::DayFont(bool today) {
    // The named face where installed; otherwise the nearest family at the same weight.
    QFont font;
    font.setFamilies({today ? QStringLiteral("HelveticaNeue-Bold") : QStringLiteral("HelveticaNeue-Thin"),
                      QStringLiteral("Helvetica Neue"), QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans")});
    font.setPointSizeF(15);
    font.setWeight(today ? QFont::Bold : QFont::Thin);
    return font;
}

void MLCalendarCell::paintEvent(QPaintEvent*) {
    if (m_owner == nullptr) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    painter.fillRect(bounds, m_owner->backgroundColor);
    if (!m_date) return;
    painter.setPen(Qt::NoPen);
    // The disc comes first and the dot over it, so a recorded day keeps its dot when selected.
    if (m_selected) {
        painter.setBrush(m_owner->selectionColor);
        painter.drawEllipse(bounds.adjusted(3.5, 3.5, -3.5, -3.5).translated(0, -1));
    }
    if (m_recorded) {
        painter.setBrush(m_owner->recordedColor);
        // Insets of 17 leave a small dot: in a cell of 40 x 40 it is 6 across, with its centre 11
        // below the middle.
        painter.drawEllipse(bounds.adjusted(17, 17, -17, -17).translated(0, 11));
    }
    const QFont font = DayFont(isToday());
    painter.setFont(font);
    painter.setPen(m_recorded ? m_owner->textRecordedColor : m_owner->textColor);
    const qreal textHeight = QFontMetricsF(font).height();
    const QRectF textRect(bounds.x(), bounds.y() + (bounds.height() - textHeight) * 0.5 - 1, bounds.width(),
                          textHeight);
    painter.drawText(textRect, Qt::AlignCenter, text());
    painter.setPen(QPen(m_owner->dayMarkerColor, 0.2f));
    painter.drawLine(QPointF(bounds.x(), bounds.y()), QPointF(bounds.x() + bounds.width(), bounds.y()));
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(bounds.adjusted(2, 2, -2, -2), 6, 6);
    }
}

void MLCalendarCell::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // A held key repeats its press; the repeats are swallowed so that the day is picked
            // once.
            if (!event->isAutoRepeat()) click();
            return;
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            // QAbstractButton would take the arrows itself to move among the sibling buttons;
            // ignoring the event passes it up to the window's keyPressEvent.
            event->ignore();  // the window moves between the days
            return;
        default:
            QAbstractButton::keyPressEvent(event);  // Space picks
    }
}

// ---- the window ------------------------------------------------------------------

RecCalendarWindow::RecCalendarWindow(SiteState& site, platform::AppContext context, QWidget* parent, QLocale locale)
    : QWidget(parent, Qt::Dialog),
      m_site(site),
      m_context(context),
      m_records(context.queue,
                platform::RecordReceiver::Record::NetworkEvents | platform::RecordReceiver::Record::RecordDays),
      m_locale(std::move(locale)) {
    connect(&m_records, &platform::RecordReceiver::networkEventReceived, this,
            &RecCalendarWindow::networkEventReceived);
    connect(&m_records, &platform::RecordReceiver::recordDaysReceived, this, &RecCalendarWindow::recordDaysReceived);
    setWindowTitle(platform::Localized("REC_CALENDAR"));
    CloseOnEscape(this);
    backgroundColor = palette().color(QPalette::Button);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, backgroundColor);
    setPalette(background);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    // The window keeps the size of its month: six rows of seven days.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* title = new QHBoxLayout();
    btnMonthPrev = new QPushButton(QStringLiteral("<"), this);
    btnMonthPrev->setObjectName(QStringLiteral("btnMonthPrev"));
    btnMonthPrev->setFixedWidth(32);
    btnMonthNext = new QPushButton(QStringLiteral(">"), this);
    btnMonthNext->setObjectName(QStringLiteral("btnMonthNext"));
    btnMonthNext->setFixedWidth(32);
    calendarTitle = new QLabel(this);
    calendarTitle->setObjectName(QStringLiteral("calendarTitle"));
    calendarTitle->setAlignment(Qt::AlignCenter);
    title->addWidget(btnMonthPrev);
    title->addWidget(calendarTitle, 1);
    title->addWidget(btnMonthNext);
    layout->addLayout(title);
    layout->addSpacing(10);
    connect(btnMonthPrev, &QPushButton::clicked, this, &RecCalendarWindow::prevMonth);
    connect(btnMonthNext, &QPushButton::clicked, this, &RecCalendarWindow::nextMonth);

    auto* days = new QGridLayout();
    days->setSpacing(0);
    for (int c = 0; c < kCalendarColumns; ++c) {
        auto* label = new QLabel(this);
        label->setAlignment(Qt::AlignCenter);
        days->addWidget(label, 0, c);
        m_dayLabels[static_cast<size_t>(c)] = label;
    }
    const int first = firstWeekday();
    for (int w = 1; w <= 7; ++w) {
        // The reverse of WeekdayFromQt: 1 (Sunday) becomes Qt's 7 and 2 (Monday) becomes 1.
        const int qtDay = w == 1 ? 7 : w - 1;
        m_dayLabels[static_cast<size_t>(ColumnForWeekday(w, first))]->setText(
            m_locale.standaloneDayName(qtDay, QLocale::ShortFormat).toUpper());
    }
    for (int i = 0; i < kCalendarCells; ++i) {
        auto* cell = new MLCalendarCell(this);
        cell->setOwner(this);
        days->addWidget(cell, 1 + i / kCalendarColumns, i % kCalendarColumns);
        connect(cell, &QAbstractButton::clicked, this, [this, cell] { cellClicked(cell); });
        m_dayCells[static_cast<size_t>(i)] = cell;
    }
    layout->addLayout(days);
    progressIndicator = new QProgressBar(this);
    progressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    progressIndicator->setRange(0, 0);  // busy: animates while shown
    progressIndicator->setFixedHeight(14);
    progressIndicator->setTextVisible(false);
    QSizePolicy policy = progressIndicator->sizePolicy();
    policy.setRetainSizeWhenHidden(true);  // the window does not jump when it goes
    progressIndicator->setSizePolicy(policy);
    progressIndicator->hide();
    layout->addWidget(progressIndicator);
    m_current = QDate::currentDate();
    setDate(m_current);
}

// A child of the root window: it goes with it, after the client has stopped.
RecCalendarWindow::~RecCalendarWindow() = default;

// Null for a day outside the month shown, as empty cells hold no date and match none.
MLCalendarCell* RecCalendarWindow::cellOfDate(const QDate& day) const {
    for (MLCalendarCell* cell : m_dayCells) {
        if (cell->representedDate() == day) return cell;
    }
    return nullptr;
}

int RecCalendarWindow::firstWeekday() const { return WeekdayFromQt(m_locale.firstDayOfWeek()); }

void RecCalendarWindow::setDate(const QDate& date) {
    m_date = date;
    // The keyboard stays on the same day of the month shown, or its last.
    if (m_current.year() != m_date.year() || m_current.month() != m_date.month()) {
        // Going from the 31st to a month of 30 days lands on the 30th; without this m_current
        // would have no cell and the days no Tab stop.
        m_current = QDate(m_date.year(), m_date.month(), std::min(m_current.day(), m_date.daysInMonth()));
    }
    layoutCalendar();
    calendarTitle->setText(MonthTitle(m_locale, m_date.year(), m_date.month()));
}

void RecCalendarWindow::layoutCalendar() {
    const auto days = MonthCells(m_date.year(), m_date.month(), firstWeekday());
    for (int i = 0; i < kCalendarCells; ++i) {
        MLCalendarCell* cell = m_dayCells[static_cast<size_t>(i)];
        const int day = days[static_cast<size_t>(i)];
        // Cleared ahead of the empty-cell exit below, so that a cell that loses its day loses its
        // selection too.
        cell->setSelected(false);
        if (day == 0) {
            cell->setRepresentedDate(std::nullopt);
            continue;
        }
        const QDate date(m_date.year(), m_date.month(), day);
        cell->setRepresentedDate(date);
        cell->setSelected(m_selectedDate && *m_selectedDate == date);
    }
    markCurrentCell();
}

void RecCalendarWindow::markCurrentCell() {
    for (MLCalendarCell* cell : m_dayCells) {
        const std::optional<QDate>& date = cell->representedDate();
        // Tab stops at one day, the current one; the other days take the focus by click, and the
        // arrow keys reach them through moveCurrentTo.
        cell->setFocusPolicy(!date ? Qt::NoFocus : *date == m_current ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

void RecCalendarWindow::moveCurrentTo(const QDate& day) {
    if (!day.isValid()) return;
    // Set before the month changes: setDate finds m_current already in the new month and leaves
    // it, instead of carrying the old day number over.
    m_current = day;
    if (day.year() != m_date.year() || day.month() != m_date.month()) {
        askForMonthOf(day);  // the focus comes to the day with the month's answer
        return;
    }
    markCurrentCell();
    if (MLCalendarCell* cell = cellOfDate(day)) cell->setFocus(Qt::OtherFocusReason);
}

void RecCalendarWindow::keyPressEvent(QKeyEvent* event) {
    // Keys a day passed on; with the focus elsewhere they are not the days'.
    if (qobject_cast<MLCalendarCell*>(focusWidget()) == nullptr ||
        (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Left is the day before, unless the week runs from right to left.
    const int right = layoutDirection() == Qt::RightToLeft ? -1 : 1;
    switch (event->key()) {
        case Qt::Key_Left:
            moveCurrentTo(m_current.addDays(-right));
            return;
        case Qt::Key_Right:
            moveCurrentTo(m_current.addDays(right));
            return;
        case Qt::Key_Up:
            moveCurrentTo(m_current.addDays(-kCalendarColumns));
            return;
        case Qt::Key_Down:
            moveCurrentTo(m_current.addDays(kCalendarColumns));
            return;
        case Qt::Key_PageUp:
            // addMonths takes the last day when the month is shorter, so from the 31st it reaches
            // the 30th of a month of 30 days.
            moveCurrentTo(m_current.addMonths(-1));
            return;
        case Qt::Key_PageDown:
            moveCurrentTo(m_current.addMonths(1));
            return;
        case Qt::Key_Home:
            moveCurrentTo(QDate(m_current.year(), m_current.month(), 1));
            return;
        case Qt::Key_End:
            moveCurrentTo(QDate(m_current.year(), m_current.month(), m_current.daysInMonth()));
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void RecCalendarWindow::stepMonth(int delta) {
    const auto [year, month] = StepMonth(m_date.year(), m_date.month(), delta);
    askForMonthOf(QDate(year, month, 1));
}

void RecCalendarWindow::askForMonthOf(const QDate& day) {
    // The month is set before the question goes out, because recordDaysReceived accepts an answer
    // just for the month in m_date.
    setDate(QDate(day.year(), day.month(), 1));
    m_context.client.requestRecordDay(static_cast<uint16_t>(day.year()), static_cast<uint16_t>(day.month()));
    // Buttons and days stay disabled until that answer, so the user cannot ask for a second month
    // meanwhile.
    SetWindowEnable(false);
}

void RecCalendarWindow::RefreshRecordedWith(const _DVR_SYSTEMTIME& time) {
    // Signed on before asking, so that no answer comes before the window listens.
    m_site.AddEventRecver(&m_records);
    const QDate day(time.wYear, time.wMonth, time.wDay);
    m_selectedDate = day.isValid() ? std::optional<QDate>(day) : std::nullopt;
    if (day.isValid()) m_current = day;
    // The window follows the time's month, so that the answer asked for is the one shown.
    if (day.isValid()) {
        setDate(QDate(day.year(), day.month(), 1));
    } else {
        // Without a valid day the shown month stays and is laid out again to take the old
        // selection off.
        layoutCalendar();
    }
    m_context.client.requestRecordDay(time.wYear, time.wMonth);
    SetWindowEnable(false);
}

void RecCalendarWindow::networkEventReceived(const platform::NetworkEvent& event) {
    // Once the connection is gone, a window waiting for its answer would stay disabled.
    if (event.code == API_EVENT_MAIN_DISCONNECTED) close();
}

void RecCalendarWindow::recordDaysReceived(const platform::RecordDays& days) {
    // The answer to another month's question (the search view asks too) is
    // not this window's: it keeps its marks and goes on waiting.
    if (days.year != m_date.year() || days.month != m_date.month()) return;
    FillDayList(days.year, days.month, days.dayMask);
    SetWindowEnable(true);
}

void RecCalendarWindow::FillDayList(uint16_t year, uint8_t month, uint32_t mask) {
    if (year != m_date.year() || month != m_date.month()) return;
    // After a month change the cells stand for other days, so the old marks go before the new ones
    // are set.
    for (MLCalendarCell* cell : m_dayCells) cell->setRecorded(false);
    for (int day : RecordedDays(mask, m_date.daysInMonth())) {
        const QDate date(year, month, day);
        for (MLCalendarCell* cell : m_dayCells) {
            if (cell->representedDate() == date) cell->setRecorded(true);
        }
    }
}

void RecCalendarWindow::SetWindowEnable(bool enable) {
    // The buttons themselves tell whether a wait is on. The focus is saved just when one begins,
    // since disabling the focused widget moves the focus away and a second call would save the
    // wrong one.
    const bool waiting = !btnMonthPrev->isEnabled();
    if (!enable && !waiting) m_focusBeforeWait = focusWidget();
    btnMonthPrev->setEnabled(enable);
    btnMonthNext->setEnabled(enable);
    for (MLCalendarCell* cell : m_dayCells) cell->setEnabled(enable);
    progressIndicator->setVisible(!enable);
    if (enable && waiting) {
        // Back where the focus was (a month button pressed again and again),
        // else on the current day, so that the keyboard goes on from there.
        QWidget* back = m_focusBeforeWait;
        m_focusBeforeWait = nullptr;
        // A cell is not gone back to as a widget, for it may stand for another day by now; the
        // cell holding m_current is looked up instead.
        if (back == nullptr || !back->isEnabled() || qobject_cast<MLCalendarCell*>(back) != nullptr) {
            back = cellOfDate(m_current);
        }
        if (back != nullptr) back->setFocus(Qt::OtherFocusReason);
    }
}

void RecCalendarWindow::cellClicked(MLCalendarCell* cell) {
    if (!cell->representedDate()) return;
    for (MLCalendarCell* other : m_dayCells) other->setSelected(false);
    cell->setSelected(true);
    // Kept apart from the cells, so layoutCalendar can mark the day again when its month comes
    // back.
    m_selectedDate = cell->representedDate();
    m_current = *m_selectedDate;
    markCurrentCell();
    // Sent last, when selection and current day are settled, so a slot finds the new state.
    emit dateSelected(*m_selectedDate);
}

void RecCalendarWindow::closeEvent(QCloseEvent* event) {
    m_site.RemoveEventRecver(&m_records);
    QWidget::closeEvent(event);
}

}  // namespace app
