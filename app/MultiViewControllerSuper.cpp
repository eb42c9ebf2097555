#include "app/MultiViewControllerSuper.h"

#include <QLabel>

namespace app {

namespace {
constexpr int kClockIntervalMs = 1000;
// The view holds the movie zone at (38, 40) and the controls beside and above it.
constexpr int kViewWidth = 1040;
constexpr int kViewHeight = 745;
}  // namespace

MultiViewControllerSuper::MultiViewControllerSuper(MultipleViewController::SiteInfoSource siteInfo,
                                                   const platform::IClock& clock,
                                                   std::unique_ptr<platform::IRepeatingTimer> timer)
    : m_clock(clock), m_dateTimer(std::move(timer)) {
    m_view = new QWidget();
    m_view->setMinimumSize(kViewWidth, kViewHeight);
    m_dateText = new QLabel(m_view);
    m_dateText->setGeometry(896, 40, 140, 40);
    m_viewsController = std::make_unique<MultipleViewController>(std::move(siteInfo));
    auto* zone = new QWidget(m_view);
    zone->setAutoFillBackground(true);
    QPalette palette = zone->palette();
    palette.setColor(QPalette::Window, Qt::black);
    zone->setPalette(palette);
    m_viewsController->setMovieZone(zone);
    m_viewsController->setDivSeqByPageBtn(2, 0);
    m_channelMode = 0;
    m_CurrentChannelMask = {};
}

MultiViewControllerSuper::~MultiViewControllerSuper() {
    stopClock();
    m_viewsController.reset();
    delete m_view.data();
}

void MultiViewControllerSuper::UdpateDate() { m_dateText->setText(ClockText(m_clock.now())); }

void MultiViewControllerSuper::startClock() {
    UdpateDate();
    m_dateTimer->start(kClockIntervalMs, [this] { UdpateDate(); });
}

void MultiViewControllerSuper::stopClock() { m_dateTimer->stop(); }

}  // namespace app
