#pragma once

// The README's screenshots: a walk through the demo's roads as a person
// takes them, pressing the controls by their names, that writes what the
// windows show: the window with the live view once the demo's pictures fill
// the tiles (live-view.png), the search view's calendar with yesterday
// picked (calendar.png), the day grid of yesterday with its first recorded
// slot picked (day-grid.png), and the window with the search view playing
// that slot (search-view.png). Each step is checked a few times a second;
// the whole walk takes at most a minute. GUI thread.

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

#include "basekit/thread/Deadline.h"

class QTimer;
class QWidget;

namespace app {

class LiveViewController;
class RootWindowController;
class SearchViewController;

class ScreenshotWalk final : public QObject {
    Q_OBJECT
public:
    // Walks root's views, connected to the demo DVR, and writes into folder.
    ScreenshotWalk(RootWindowController& root, QString folder);
    ~ScreenshotWalk() override;

    void start();

signals:
    // The walk is over: 0 when every picture was written, 1 when a step
    // failed or the time ran out.
    void finished(int result);

private:
    // A step: not yet (kWait), done (kNext), or failed.
    enum Outcome { kWait, kNext, kFailed };

    void tick();
    bool save(QWidget& widget, const char* name) const;

    RootWindowController& m_window;
    LiveViewController* m_live = nullptr;
    SearchViewController* m_search = nullptr;
    QString m_folder;
    QTimer* m_timer = nullptr;
    Deadline m_walkLimit = Deadline::None();  // from start on
    std::vector<std::function<Outcome()>> m_steps;
    size_t m_step = 0;
    int m_slotHour = -1;  // the hour of the slot picked in the day grid
};

}  // namespace app
