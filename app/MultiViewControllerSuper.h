#pragma once

// What the live and the search view share: the tile manager with its movie
// zone, the clock label, the layout and page buttons, the selected channel,
// the page of the last page button, and the channel selection sent to the
// client as the tile manager tells it. The GUI thread's (m_guiThread).
//
// The layout buttons are a button group whose ids are their tags
// (kButton4A ...); the page buttons one whose ids are their pages (0-5).
// Each widget a test reaches has an object name: "button_4A" ... "button_32",
// "button_1_16" ... "button_33_64", "dateText", "movieZone".
//
// The keyboard: the movie zone is one stop of the Tab chain (after the bar
// above it, before the layout and page buttons and the bar below it). There
// the arrow keys select the camera beside the selected one (the tiles read
// as a text: right past a row's end is the next row; past the tiles on
// screen, the page that holds that camera comes on screen), Return, Enter or
// Space does what a click on the selected tile does, and Z what a double
// click does (the zoom in or back out). Return or Enter on a button of the
// view presses it, as Space does. Held, these keys act once: their repeats,
// as platform::KeyHoldFilter marks them, are passed over; an arrow key held
// goes on stepping, as in a list.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/MainViewController.h"
#include "app/MultipleViewController.h"
#include "app/platform/AppContext.h"
#include "app/platform/Clock.h"
#include "basekit/thread/OwnerThread.h"

class QButtonGroup;
class QGridLayout;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QPushButton;

namespace platform {
class ISavePathDialog;
}  // namespace platform

namespace app {

class SiteState;
class SnapshotWindowController;

// Layout button tags.
enum : int32_t {
    kButton4A = 2001,
    kButton4B = 2002,
    kButton4C = 2003,
    kButton4D = 2004,
    kButton9A = 2009,
    kButton9B = 2010,
    kButton16 = 2017,
    kButton32 = 2021,
};

// The layout and the offset in its page of a layout button; none for an unknown tag.
std::optional<std::pair<int32_t, int32_t>> LayoutOfTag(int32_t tag);

// What a view is given; tests give their own.
struct MultiViewServices {
    const platform::IClock* clock = nullptr;                // the system clock when none
    platform::ISavePathDialog* saveDialog = nullptr;        // Qt's file dialog when none
    std::unique_ptr<platform::IRepeatingTimer> clockTimer;  // a Qt timer when none
};

class MultiViewControllerSuper : public MainViewController {
    Q_OBJECT
public:
    // The tiles take site's description.
    MultiViewControllerSuper(SiteState& site, platform::AppContext context, MultiViewServices services,
                             QWidget* parent);
    ~MultiViewControllerSuper() override;

    // The view starts with the keyboard's focus on its tiles.
    void focusStart() override;

    MultipleViewController& viewsController() { return *m_viewsController; }
    const MultipleViewController& viewsController() const { return *m_viewsController; }
    int32_t selectedChannel() const;
    // The page of the last page button (0-5).
    int32_t channelMode() const;

protected:
    // The GUI thread, the one that made the view; the views' own members are
    // guarded by it too.
    OwnerThread m_guiThread;

    SiteState& site() const { return m_site; }
    const platform::AppContext& context() const { return m_context; }
    const platform::IClock& clock() const { return m_clock; }
    int32_t siteChannelCount() const;

    // The view's own controls go in its bars, above and below the zone.
    QHBoxLayout* topBar() const { return m_topBar; }
    QHBoxLayout* bottomBar() const { return m_bottomBar; }
    // A button at the end of a bar of the view, with that object name.
    QPushButton* addBarButton(QHBoxLayout* bar, const QString& text, const char* name);

    void setSelectedChannel(int32_t channel);
    // A channel of the site that no tile shows comes on screen on the page of
    // the layout in use that holds it, the buttons following as after a page
    // button; false when nothing moved.
    bool bringOnScreen(int32_t channel);
    // The first page again, as at the view's start.
    void resetChannelMode();

    // The channels on screen go to the client (sendChannels) at once, and
    // again after every change the tile manager tells, until
    // stopSendingChannels.
    void startSendingChannels();
    void stopSendingChannels();
    // Sends the channels on screen that the client selects (channels 0-63),
    // the whole selection at once (one sent a part at a time passes through
    // one that is neither the old nor the new).
    virtual void sendChannels(const sMultiViewChannelMask& channels) = 0;
    // A layout or page button has placed the tiles (and the channels have
    // been sent when they are being sent) and the buttons follow.
    virtual void channelsChosen() = 0;

    // The page buttons that fit the layout and the site's channel count n,
    // and the layout buttons whose first channel the site has.
    void setTransperentBtns(int32_t n);
    // Hides and disables the seven page buttons; the layout buttons stand.
    void hideChannelButtons();
    // For a site of n channels: the page buttons that fit the layout, and the
    // 6 x 6 layout button for more than 16 channels; n = 0 hides them all.
    void SetChannelButtonsVisible(int32_t n);
    // Every layout button and 16-channel page button is enabled, or none.
    void enableLayoutAndPageButtons(bool enable);
    // Writes the selected tile with its caption to a file of its own and
    // shows it in a new snapshot window over the view's window; none when nothing was written.
    SnapshotWindowController* saveSnapshot(const QString& caption);
    // Whether the view is the root window's view on screen.
    bool onScreen() const;
    // The Tab chain of the view: the controls above the zone, the zone, the
    // layout and page buttons, and the controls below.
    void orderTabChain(const std::vector<QWidget*>& above, const std::vector<QWidget*>& below);
    // Whether the window's focus is on a control of this view.
    bool focusInView() const;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The steps of the view's making: the grid around the zone, a bar of
    // one row, the movie zone, the column beside it (the clock, the layout
    // buttons' grid, and the page buttons' grid it returns), the tile
    // manager over the zone, the two button groups, and the clock's ticks.
    QGridLayout* makeFrame();
    QHBoxLayout* addBar(QGridLayout* frame, int row);
    QWidget* addMovieZone(QGridLayout* frame);
    QGridLayout* addSideColumn(QGridLayout* frame);
    void makeTileManager(QWidget* zone);
    void makeLayoutButtons();
    void makePageButtons(QGridLayout* pageGrid);
    void startClock();

    // The buttons' actions: a layout button by its tag, a page button by its page.
    void layoutButtonPressed(int32_t tag);
    void pageButtonPressed(int32_t page);
    // The tile manager placed the tiles anew.
    void selectionChanged(const sMultiViewChannelMask& selection);
    // The zone's keys: a step of the selection, true when the key was one of them.
    bool tileKey(const QKeyEvent& key);
    void stepSelection(int rows, int columns);
    // One clock tick.
    void UdpateDate();
    // The layout buttons shown, in tag order, two to a row from the top:
    // one hidden leaves no gap.
    void placeLayoutButtons();

    SiteState& m_site;
    const platform::AppContext m_context;
    const platform::IClock& m_clock;
    std::unique_ptr<platform::ISavePathDialog> m_ownSaveDialog;
    platform::ISavePathDialog* m_saveDialog;
    // The clock ticks from the view's set-up on, shown or not, so that
    // either view shows the time the moment it is switched to.
    std::unique_ptr<platform::IRepeatingTimer> m_dateTimer;
    const int m_barHeight;  // both bars, in both views
    QLabel* m_dateText = nullptr;
    QHBoxLayout* m_topBar = nullptr;     // the view's own controls above the zone
    QHBoxLayout* m_bottomBar = nullptr;  // and below it
    QWidget* m_zone = nullptr;           // the movie zone: the tiles' one stop of the Tab chain
    QGridLayout* m_layoutGrid = nullptr;
    QButtonGroup* m_layoutButtons = nullptr;  // ids: the tags
    QButtonGroup* m_pageButtons = nullptr;    // ids: the pages 0-5
    std::unique_ptr<MultipleViewController> m_viewsController;
    int32_t m_selectedChannel GUARDED_BY(m_guiThread) = 0;
    int32_t m_channelMode GUARDED_BY(m_guiThread) = 0;
    bool m_sendingChannels GUARDED_BY(m_guiThread) = false;
};

}  // namespace app
