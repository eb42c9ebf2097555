/*
 * Takes four pictures of the demo by working its windows from a timer. The constructor lays the
 * walk out as a list of steps, and each tick runs the current one: it asks to be tried again, lets
 * the walk move on, or ends it as failed. The steps rely on their order, since each finds the
 * windows as the one before left them, and the slot's hour passes from one to another.
 */
#include "app/ScreenshotWalk.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

#include "app/DayRecordStatus.h"
#include "app/LiveViewController.h"
#include "app/RecCalendarWindow.h"
#include "app/RootWindowController.h"
#include "app/SearchViewController.h"

namespace app {

namespace {

constexpr int kStepIntervalMs = 250;
constexpr qint64 kWalkLimitMs = 60000;

// Presses the window's button of that name, as a person does: only once it
// is shown and enabled. False while it is not.
bool Press(const QWidget* window, const char* name) {
    auto* button = window != nullptr ? window->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
    // Asked against its own window, visibility turns on hidden parents inside that window, so a
    // button of a view that is not the current one does not count.
    if (button == nullptr || !button->isVisibleTo(button->window()) || !button->isEnabled()) return false;
    button->click();
    return true;
}

bool TilesFilled(MultiViewControllerSuper& view) {
    for (int c = 0; c < 4; ++c) {
        if (view.viewsController().IsImageEmpty(c)) return false;
    }
    return true;
}

}  // namespace

ScreenshotWalk::ScreenshotWalk(RootWindowController& root, QString folder)
    : QObject(&root),
      m_window(root),
      m_live(qobject_cast<LiveViewController*>(root.viewAt(kLiveView))),
      m_search(qobject_cast<SearchViewController*>(root.viewAt(kSearchView))),
      m_folder(std::move(folder)),
      m_timer(new QTimer(this)) {
    // Fixed once here, so a walk that runs past midnight keeps looking for the same day.
    const QDate yesterday = QDate::currentDate().addDays(-1);
    m_steps = {
        [this] {
            if (!TilesFilled(*m_live) || m_live->picturesTaken() < 16) return kWait;
            if (!save(m_window, "live-view.png")) return kFailed;
            // No waiting after the save: a retry would start the step from the top and write the
            // picture again.
            return Press(m_live, "button_Search") ? kNext : kFailed;
        },
        [this] {
            if (m_window.currentView() != m_search || m_window.site().nState() != kStateSearch) return kWait;
            // The search view enables this button only when the site's description has come, so a
            // refused press means wait.
            return Press(m_search, "buttonCalendar") ? kNext : kWait;
        },
        [this, yesterday] {
            RecCalendarWindow* calendar = m_search->calendarWindow();
            if (calendar == nullptr) return kFailed;
            const auto* next = calendar->findChild<QPushButton*>(QStringLiteral("btnMonthNext"));
            if (next == nullptr || !next->isEnabled()) return kWait;  // the month's answer is not in yet
            MLCalendarCell* cell = calendar->cellOfDate(yesterday);
            // On 1 May the calendar opens on May and yesterday is 30 April: the press turns the
            // page back, and a later tick finds the cell.
            if (cell == nullptr) {
                Press(calendar, "btnMonthPrev");
                return kWait;
            }
            cell->click();
            return kNext;
        },
        [this] {
            if (!save(*m_search->calendarWindow(), "calendar.png")) return kFailed;
            m_search->calendarWindow()->close();
            return kNext;
        },
        [this] { return Press(m_search, "buttonStatus") ? kNext : kWait; },
        [this] {
            DayRecordStatus* grid = m_search->recStatusWindow();
            if (grid == nullptr) return kFailed;
            auto* cells = grid->findChild<DayRecordGrid*>(QStringLiteral("recCells"));
            if (cells == nullptr || !cells->isEnabled()) return kWait;
            // Only the first row of the half day shown is searched, from the left; with nothing
            // marked there the walk fails.
            for (int column = 0; column < kGridColumns; ++column) {
                if (!cells->marked(0, column)) continue;
                cells->pick(0, column);
                // The grid shows the half of the day that holds the search time.
                m_slotHour = PickOfCell(0, column, grid->isAM()).nHour;
                return save(*grid, "day-grid.png") ? kNext : kFailed;
            }
            return kFailed;
        },
        [this] {
            if (m_search->searchTime().wHour != m_slotHour) return kWait;
            m_search->recStatusWindow()->close();
            return Press(m_search, "buttonPlayForward") ? kNext : kWait;
        },
        [this] {
            // A few seconds into the slot, so the pictures' clocks have moved.
            if (!TilesFilled(*m_search) || m_search->searchTime().wSecond < 3) return kWait;
            // The pick set the search time's second to 0, so a second of 3 or more comes from the
            // pictures played since.
            return save(m_window, "search-view.png") ? kNext : kFailed;
        },
    };
    connect(m_timer, &QTimer::timeout, this, &ScreenshotWalk::tick);
}

ScreenshotWalk::~ScreenshotWalk() = default;

void ScreenshotWalk::start() {
    m_elapsed.start();
    m_timer->start(kStepIntervalMs);
}

void ScreenshotWalk::tick() {
    const auto finish = [this](int result) {
        // Stopped before the signal, so no tick follows the result or reads past the last step.
        m_timer->stop();
        emit finished(result);
    };
    if (m_live == nullptr || m_search == nullptr || m_elapsed.elapsed() > kWalkLimitMs) return finish(1);
    const Outcome outcome = m_steps[m_step]();
    if (outcome == kFailed) return finish(1);
    if (outcome == kNext && ++m_step == m_steps.size()) finish(0);
}

bool ScreenshotWalk::save(QWidget& widget, const char* name) const {
    const QString path = QDir(m_folder).filePath(QString::fromLatin1(name));
    // The widget is drawn into the picture directly, so windows lying over it do not show.
    const bool ok = widget.grab().save(path, "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.toUtf8().constData());
    std::fflush(stdout);
    return ok;
}

}  // namespace app
