#pragma once

// What the live and the search view share: the tile manager with its movie
// zone, the clock label, the layout and page buttons, the selected channel,
// the page of the last page button and the channel mask last sent to the
// core. The GUI thread's (m_guiThread), but for m_siteTaken, which the
// views' records set as they come.
//
// The layout buttons are a button group whose ids are their tags
// (kButton4A ...); the page buttons one whose ids are their pages (0-5).
// Each widget a test reaches has an object name: "button_4A" ... "button_32",
// "button_1_16" ... "button_33_64", "dateText".

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "app/MainViewController.h"
#include "app/MultipleViewController.h"
#include "app/platform/AppContext.h"
#include "app/platform/Clock.h"
#include "basekit/thread/OwnerThread.h"

class QButtonGroup;
class QGridLayout;
class QHBoxLayout;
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

    MultipleViewController& viewsController() { return *m_viewsController; }
    int32_t selectedChannel() const;
    sMultiViewChannelMask currentChannelMask() const;
    int32_t channelMode() const;

protected:
    // A page button: remembers its page; the views go on from here.
    virtual void onDivSeqChange(int32_t page);
    // A layout button, by its id in the layout group (its tag).
    virtual void ChangeViews(int32_t tag) = 0;
    // One clock tick.
    void UdpateDate();

    // The page buttons that fit the layout and the site's channel count n,
    // and the layout buttons whose first channel the site has.
    void setTransperentBtns(int32_t n);
    // Hides and disables the seven page buttons; the layout buttons stand.
    void hideChannelButtons();
    // For a site of n channels: the page buttons that fit the layout, and the
    // 6 x 6 layout button for more than 16 channels; n = 0 hides them all.
    void SetChannelButtonsVisible(int32_t n);
    // Writes the selected tile with its caption to a file of its own and
    // shows it in a new snapshot window over the view's window; none when nothing was written.
    SnapshotWindowController* saveSnapshot(const QString& caption) REQUIRES(m_guiThread);
    // A button at the end of a bar of the view, with that object name.
    QPushButton* addBarButton(QHBoxLayout* bar, const QString& text, const char* name);
    // Every layout button and 16-channel page button is enabled, or none.
    void enableLayoutAndPageButtons(bool enable);
    // Whether the view is the root window's view on screen.
    bool onScreen() const;

    SiteState& m_site;
    const platform::AppContext m_context;
    OwnerThread m_guiThread;
    // The view's site description has come (set on a core thread as it
    // comes, cleared at start and when the site is gone): pictures are taken
    // only then. Which session's pictures come at all is the client's to say.
    std::atomic<bool> m_siteTaken{false};
    const platform::IClock& m_clock;
    std::unique_ptr<platform::ISavePathDialog> m_ownSaveDialog;
    platform::ISavePathDialog* m_saveDialog;
    QLabel* m_dateText = nullptr;
    QHBoxLayout* m_topBar = nullptr;     // the view's own controls above the zone
    QHBoxLayout* m_bottomBar = nullptr;  // and below it
    int m_barHeight = 0;                 // both bars, in both views
    std::unique_ptr<MultipleViewController> m_viewsController;
    int32_t m_selectedChannel GUARDED_BY(m_guiThread) = 0;
    sMultiViewChannelMask m_CurrentChannelMask GUARDED_BY(m_guiThread);
    int32_t m_channelMode GUARDED_BY(m_guiThread) = 0;

private:
    // The layout buttons shown, in tag order, two to a row from the top:
    // one hidden leaves no gap.
    void placeLayoutButtons();

    QButtonGroup* m_layoutButtons = nullptr;  // ids: the tags
    QButtonGroup* m_pageButtons = nullptr;    // ids: the pages 0-5
    QGridLayout* m_layoutGrid = nullptr;
    // The clock ticks from the view's set-up on, shown or not, so that
    // either view shows the time the moment it is switched to.
    std::unique_ptr<platform::IRepeatingTimer> m_dateTimer;
};

}  // namespace app
