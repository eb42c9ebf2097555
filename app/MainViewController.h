#pragma once

// A main view of the root window (live or search): a page of the window's
// stack, shown one at a time, the stack owning it. The root window starts
// and ends it, and acts on what the user asks of it (the signals).

#include <QWidget>

namespace app {

// The root window's views, by their place in its stack.
enum MainViewIndex : int {
    kLiveView = 0,
    kSearchView = 1,
};

class MainViewController : public QWidget {
    Q_OBJECT
public:
    explicit MainViewController(QWidget* parent) : QWidget(parent) {}
    // Begins: registers as a receiver and opens the view's session.
    virtual void StartUp() = 0;
    // Ends: closes the view's session and unregisters.
    virtual void ShutDown() = 0;
    // GUI thread, started or not: brings the controls in line with the root
    // window's connection state (no site: the disconnected screen). The root
    // window calls it when the view is shown and after every disconnection,
    // so that a disconnection the view did not hear of (it was hidden, or
    // not started yet) still lands in a disconnected screen.
    virtual void FollowConnectionState() = 0;
    // Puts the keyboard's focus where the user begins in the view; the root
    // window calls it when it shows the view (at start too).
    virtual void focusStart() {}
    // Connects the saved site of that name as the view's own controls do;
    // false when the view cannot, or no saved site has that name.
    virtual bool connectSiteNamed(const QString& name) {
        (void)name;
        return false;
    }

signals:
    // The user asked for the live view, for the search view, or to end the
    // connected site's connection.
    void liveRequested();
    void searchRequested();
    void disconnectRequested();
};

}  // namespace app
