#pragma once

// What the live and the search view share: the tile manager with its movie
// zone, the clock label, the selected channel, the page of the last page
// button and the channel mask last sent to the core.

#include <QPointer>

#include <memory>

#include "app/EventReceiver.h"
#include "app/MultipleViewController.h"
#include "app/platform/Clock.h"

class QLabel;

namespace app {

class MultiViewControllerSuper : public MainViewController {
public:
    // clock and timer: the wall clock and the clock label's timer.
    MultiViewControllerSuper(MultipleViewController::SiteInfoSource siteInfo, const platform::IClock& clock,
                             std::unique_ptr<platform::IRepeatingTimer> timer);
    ~MultiViewControllerSuper() override;

    QWidget* view() override { return m_view.data(); }
    MultipleViewController& viewsController() { return *m_viewsController; }
    int32_t selectedChannel() const { return m_selectedChannel; }
    const sMultiViewChannelMask& currentChannelMask() const { return m_CurrentChannelMask; }
    int32_t channelMode() const { return m_channelMode; }
    QLabel* dateText() const { return m_dateText; }

    // One clock tick.
    void UdpateDate();
    // A page button: remembers its page; the views go on from here.
    virtual void onDivSeqChange(int32_t page) { m_channelMode = page; }

protected:
    // The clock runs only while the view is started: a view that is not
    // shown costs nothing.
    void startClock();
    void stopClock();

    QPointer<QWidget> m_view;
    QLabel* m_dateText = nullptr;
    std::unique_ptr<MultipleViewController> m_viewsController;
    int32_t m_selectedChannel = 0;
    sMultiViewChannelMask m_CurrentChannelMask;
    int32_t m_channelMode = 0;

private:
    const platform::IClock& m_clock;
    std::unique_ptr<platform::IRepeatingTimer> m_dateTimer;
};

}  // namespace app
