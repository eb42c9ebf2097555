#pragma once

// The recording calendar: one month as six weeks of seven days, the days
// holding recordings marked, today and the selected day shown, month steps,
// and dateSelected emitted when a day is picked. The GUI thread's; records
// come through the window's RecordReceiver, registered from its first
// question on until it closes.

#include <QAbstractButton>
#include <QColor>
#include <QDate>
#include <QLocale>
#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "app/platform/AppContext.h"
#include "app/platform/RecordReceiver.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace app {

class RecCalendarWindow;
class SiteState;

constexpr int kCalendarRows = 6;
constexpr int kCalendarColumns = 7;
constexpr int kCalendarCells = kCalendarRows * kCalendarColumns;

// Qt's first weekday (Monday = 1 ... Sunday = 7) as 1 = Sunday ... 7 = Saturday.
int WeekdayFromQt(int qtDay);
// The column of a weekday (1 = Sunday) when the week starts on firstWeekday (1 = Sunday).
int ColumnForWeekday(int weekday, int firstWeekday);
// The day number of each of the 42 cells, row by row; 0 for a cell without a day.
std::array<int, kCalendarCells> MonthCells(int year, int month, int firstWeekday);
// The days of the month marked by the mask's bits 0-30 (bit d - 1 = day d).
std::vector<int> RecordedDays(uint32_t mask, int daysInMonth);
// The month delta months away: (year, month).
std::pair<int, int> StepMonth(int year, int month, int delta);
// "March, 2016": the locale's standalone month name with its first letter upper-cased.
QString MonthTitle(const QLocale& locale, int year, int month);

// One day button, painted. The day the keyboard is on takes the focus, and
// a ring shows it; Return, Enter or Space picks it, the other keys that move
// between days go to the window.
class MLCalendarCell final : public QAbstractButton {
    Q_OBJECT
public:
    explicit MLCalendarCell(QWidget* parent = nullptr);

    void setOwner(const RecCalendarWindow* owner) { m_owner = owner; }
    void setRepresentedDate(std::optional<QDate> date);
    const std::optional<QDate>& representedDate() const { return m_date; }
    void setSelected(bool selected);
    bool selected() const { return m_selected; }
    void setRecorded(bool recorded);
    bool recorded() const { return m_recorded; }
    bool isToday() const;
    // The font of the day number: bold for today, thin otherwise, 15 pt.
    static QFont DayFont(bool today);
    QSize sizeHint() const override { return {44, 44}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    const RecCalendarWindow* m_owner = nullptr;
    std::optional<QDate> m_date;
    bool m_selected = false;
    bool m_recorded = false;
};

// Object names of the controls: "calendarTitle", "btnMonthPrev",
// "btnMonthNext", "progressIndicator".
//
// From the keyboard, as Qt's own calendar: the days are one stop of the Tab
// chain, the day the keyboard is on (currentDate); the arrow keys move it a
// day or a week, Page Up and Page Down a month, Home and End to the month's
// ends, across into the month before or after (which is asked for, as the
// month buttons do); Return, Enter or Space picks it, Escape closes.
class RecCalendarWindow final : public QWidget {
    Q_OBJECT
public:
    // The window stands over parent and leaves site's receivers when it
    // closes. locale: the user's, for the weekday and month names and the
    // first weekday.
    RecCalendarWindow(SiteState& site, platform::AppContext context, QWidget* parent, QLocale locale = QLocale());
    ~RecCalendarWindow() override;

    // Shows the month of the time with its day selected, and asks for its
    // recorded days: the window follows the answers until it closes.
    void RefreshRecordedWith(const _DVR_SYSTEMTIME& time);

    void setDate(const QDate& date);
    const QDate& date() const { return m_date; }
    const std::optional<QDate>& selectedDate() const { return m_selectedDate; }
    // The day the keyboard is on.
    const QDate& currentDate() const { return m_current; }
    // The cell that shows the day; none when the month shown lacks it.
    MLCalendarCell* cellOfDate(const QDate& day) const;
    MLCalendarCell* cellForTest(int row, int column) const {
        return m_dayCells[static_cast<size_t>(row * kCalendarColumns + column)];
    }
    QLabel* dayLabelForTest(int column) const { return m_dayLabels[static_cast<size_t>(column)]; }

    QColor backgroundColor;
    QColor textColor{44, 44, 44, 204};
    QColor textRecordedColor{213, 0, 42, 255};
    QColor selectionColor{203, 25, 63, 77};
    QColor dayMarkerColor{Qt::darkGray};
    QColor recordedColor{203, 25, 63, 255};

signals:
    // A day was picked.
    void dateSelected(QDate date);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* calendarTitle = nullptr;
    QPushButton* btnMonthPrev = nullptr;
    QPushButton* btnMonthNext = nullptr;
    QProgressBar* progressIndicator = nullptr;

    // Actions of the controls.
    void prevMonth() { stepMonth(-1); }
    void nextMonth() { stepMonth(+1); }
    void cellClicked(MLCalendarCell* cell);

    // Records.
    void networkEventReceived(const platform::NetworkEvent& event);
    void recordDaysReceived(const platform::RecordDays& days);

    void SetWindowEnable(bool enable);
    void stepMonth(int delta);
    // Shows the month of the day and asks for its recorded days.
    void askForMonthOf(const QDate& day);
    // Puts the keyboard on the day: its cell takes the focus, or the month
    // that holds it is asked for.
    void moveCurrentTo(const QDate& day);
    // The cell of the current day alone is a stop of the Tab chain.
    void markCurrentCell();
    void layoutCalendar();
    void FillDayList(uint16_t year, uint8_t month, uint32_t mask);
    int firstWeekday() const;

    SiteState& m_site;
    const platform::AppContext m_context;
    platform::RecordReceiver m_records;
    QLocale m_locale;
    QDate m_date;  // the month shown, as one of its days
    std::optional<QDate> m_selectedDate;
    QDate m_current;  // the day the keyboard is on
    // Where the focus was when the window began to wait for an answer (its
    // controls are off meanwhile): it goes back there, or to the current day.
    QPointer<QWidget> m_focusBeforeWait;
    std::array<QLabel*, kCalendarColumns> m_dayLabels{};
    std::array<MLCalendarCell*, kCalendarCells> m_dayCells{};
};

}  // namespace app
