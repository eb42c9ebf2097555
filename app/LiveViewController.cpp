#include "app/LiveViewController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <cstdio>

#include "app/ChildWindow.h"
#include "app/ConnectionWindowController.h"
#include "app/PTZWindowController.h"
#include "app/SavedSiteList.h"
#include "app/SiteState.h"
#include "app/SnapshotWindowController.h"
#include "app/platform/Strings.h"

namespace app {

namespace {

constexpr int64_t kLiveOsd = kOsdChannelName | kOsdPtz;

bool IsLivePicture(const _DVR_SYSTEMTIME& time) { return time.wYear == 0 && time.wMonth == 0 && time.wDay == 0; }

}  // namespace

LiveViewController::LiveViewController(SiteConnection& site, platform::AppContext context, SavedSiteList& sites,
                                       QString siteListPath, LiveViewServices services, QWidget* parent)
    : MultiViewControllerSuper(site, context, std::move(services), parent),
      platform::RecordReceiver(context.queue, this, Record::SiteInfo | Record::NetworkEvents | Record::Pictures),
      m_connection(site),
      m_sites(sites),
      m_siteListPath(std::move(siteListPath)) {
    setWindowTitle(QStringLiteral("LIVE"));
    m_pPTZController = new PTZWindowController(m_context.client, window());
    buildControls();
    ButtonsEnable(false);
    button_Search->setEnabled(false);
    button_Export->setEnabled(false);
    SetChannelButtonsVisible(0);
}

LiveViewController::~LiveViewController() = default;

void LiveViewController::buildControls() {
    m_connectButton = addBarButton(m_topBar, platform::Localized("CONNECT"), "connectButton");
    m_connectButton->setMinimumWidth(100);  // fits "Disconnect" too
    button_PTZ = addBarButton(m_topBar, platform::Localized("PTZ"), "button_PTZ");
    button_Export = addBarButton(m_topBar, platform::Localized("SNAPSHOT"), "button_Export");
    button_Search = addBarButton(m_topBar, platform::Localized("SEARCH"), "button_Search");
    m_topBar->addSpacing(12);
    // The site's texts take what room is left; a long one is cut, never
    // widening the window.
    const auto value = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        l->setMinimumWidth(60);
        return l;
    };
    const std::pair<const char*, QLabel * LiveViewController::*> labels[] = {
        {"SERVER", &LiveViewController::ServerName},
        {"CAMERA", &LiveViewController::CameraName},
        {"USER", &LiveViewController::UserName},
    };
    const char* const names[] = {"ServerName", "CameraName", "UserName"};
    for (size_t i = 0; i < std::size(labels); ++i) {
        m_topBar->addWidget(new QLabel(platform::Localized(labels[i].first), this));
        this->*labels[i].second = value(names[i]);
        m_topBar->addWidget(this->*labels[i].second, 1);
    }
    connect(m_connectButton, &QPushButton::clicked, this, &LiveViewController::onConnectBtnClicked);
    connect(button_PTZ, &QPushButton::clicked, this, &LiveViewController::onPTZBtnClicked);
    connect(button_Export, &QPushButton::clicked, this, &LiveViewController::onSnapShotBtnClicked);
    connect(button_Search, &QPushButton::clicked, this, &LiveViewController::onSearchBtnClicked);
}

void LiveViewController::StartUp() {
    m_guiThread.assertOnThread("LiveViewController::StartUp");
    m_siteTaken = false;
    m_site.AddEventRecver(this);
    // Selection and zoom reach the view only while it is started.
    m_started = {
        connect(m_viewsController.get(), &MultipleViewController::channelSelected, this,
                &LiveViewController::SelectChannel),
        connect(m_viewsController.get(), &MultipleViewController::zoomChanged, this, &LiveViewController::Zoom)};
    m_viewsController->SetOSDVisible(kLiveOsd);
    m_viewsController->setDivSeqByPageBtn(2, 0);
    m_CurrentChannelMask = m_viewsController->getChannelMask();  // sent with the site description
    m_running = true;
    if (m_site.nState() > kStateIdle) m_context.client.openLive(1);
    m_channelMode = 0;
}

void LiveViewController::ShutDown() {
    m_guiThread.assertOnThread("LiveViewController::ShutDown");
    m_context.client.closeLive();
    m_site.RemoveEventRecver(this);
    for (const QMetaObject::Connection& c : m_started) disconnect(c);
    m_started.clear();
    m_running = false;
    m_dropped += dropPictures();
}

void LiveViewController::FollowConnectionState() {
    m_guiThread.assertOnThread("LiveViewController::FollowConnectionState");
    if (m_site.nState() <= kStateIdle) DisconnectFromDVR();
}

// ---- records as they come, on the client's threads -------------------------------

void LiveViewController::siteInfoTaken(const _CallbackItem_SiteInfo&) {
    m_siteTaken = true;
    m_site.setNState(kStateLive);
}

void LiveViewController::networkEventTaken(const platform::NetworkEvent& event) {
    if (event.code == API_EVENT_MAIN_DISCONNECTED) m_siteTaken = false;
}

bool LiveViewController::pictureWanted(int32_t channel, const _DVR_SYSTEMTIME& time) {
    // Which pictures come is the client's to decide: it passes live pictures
    // only while the live session is the one wanted. Only pictures a tile on
    // screen will show are taken.
    return m_running && m_siteTaken && IsLivePicture(time) && m_viewsController->channelOnScreen(channel);
}

// ---- records handed over, on the GUI thread ---------------------------------------

void LiveViewController::siteInfoReceived() {
    m_guiThread.assertOnThread("LiveViewController::siteInfoReceived");
    m_siteShown = true;
    m_connectButton->setText(platform::Localized("DISCONNECT"));
    ButtonsEnable(true);
    // Channel selections reset the decoders: never from inside a record.
    StartLive();
}

void LiveViewController::networkEventReceived(const platform::NetworkEvent& event) {
    m_guiThread.assertOnThread("LiveViewController::networkEventReceived");
    if (event.code == API_EVENT_MAIN_DISCONNECTED || event.code == API_EVENT_LIVE_DISCONNECTED) DisconnectFromDVR();
}

void LiveViewController::pictureReceived(const platform::Picture& picture) {
    m_guiThread.assertOnThread("LiveViewController::pictureReceived");
    const size_t channel = static_cast<size_t>(picture.channel);  // one a tile showed when it was taken
    if (channel < m_announced.size() && !m_announced[channel]) {
        m_announced[channel] = true;
        std::printf("live picture: channel %d %dx%d\n", picture.channel, picture.image.width(), picture.image.height());
        std::fflush(stdout);
    }
    // A view replaced meanwhile draws nothing, and neither does a site that
    // is gone: pictures still on their way must not cover the default picture.
    if (onScreen() && m_siteShown && m_viewsController->DrawImageAtCh(picture.channel, picture.image, std::nullopt)) {
        ++m_drawn;
    } else {
        ++m_dropped;
    }
}

uint64_t LiveViewController::picturesDrawn() const {
    m_guiThread.assertOnThread("LiveViewController::picturesDrawn");
    return m_drawn;
}

LiveViewController::PictureCounts LiveViewController::pictureCounts() const {
    m_guiThread.assertOnThread("LiveViewController::pictureCounts");
    const RecordReceiver::PictureCounts counts = RecordReceiver::pictureCounts();
    return {counts.taken, counts.merged, m_drawn, m_dropped, counts.pending};
}

// ---- GUI thread ------------------------------------------------------------------

int32_t LiveViewController::siteChannelCount() const { return m_site.SiteInfo().dwChannelCount; }

void LiveViewController::StartLive() {
    const int32_t index = m_site.connectedSiteIndex();
    m_viewsController->keepPagesWithin(siteChannelCount());  // a page of a bigger site before
    SetChannelButtonsVisible(siteChannelCount());
    m_viewsController->RefreshOSD();
    m_CurrentChannelMask = m_viewsController->getChannelMask();
    sendChannelMask(1);
    // A site index that names no record leaves the labels empty.
    const bool known = index >= 0 && static_cast<size_t>(index) < m_sites.count();
    ServerName->setText(known ? m_sites.at(static_cast<size_t>(index)).text(SiteRecord::Text::Address) : QString());
    UserName->setText(known ? m_sites.at(static_cast<size_t>(index)).text(SiteRecord::Text::User) : QString());
}

void LiveViewController::sendChannelMask(int streamFlag) {
    // Whole: a selection sent a word at a time passes through one that is
    // neither the old nor the new (empty, when the page moves to the other word).
    m_context.client.setChannelMasks(m_CurrentChannelMask.dwMask[0], m_CurrentChannelMask.dwMask[1], streamFlag);
}

void LiveViewController::ButtonsEnable(bool enable) {
    enableLayoutAndPageButtons(enable);
    const _CallbackItem_SiteInfo site = m_site.SiteInfo();
    button_PTZ->setEnabled(enable && site.bPTZAuth);
    button_Search->setEnabled(enable && site.bSearchAuth);
    button_Export->setEnabled(enable);
}

void LiveViewController::ChangeViews(int32_t tag) {
    m_guiThread.assertOnThread("LiveViewController::ChangeViews");
    const auto layout = LayoutOfTag(tag);
    if (!layout) return;
    m_viewsController->setDivSeqByPageBtn(layout->first, layout->second);
    m_CurrentChannelMask = m_viewsController->getChannelMask();
    sendChannelMask(1);
    setTransperentBtns(siteChannelCount());
    CameraName->clear();
}

void LiveViewController::onDivSeqChange(int32_t page) {
    m_guiThread.assertOnThread("LiveViewController::onDivSeqChange");
    MultiViewControllerSuper::onDivSeqChange(page);
    m_viewsController->setDivSeqByOffsetBtn(m_channelMode);
    m_CurrentChannelMask = m_viewsController->getChannelMask();
    sendChannelMask(1);
    setTransperentBtns(siteChannelCount());
    CameraName->clear();
}

void LiveViewController::SelectChannel(int channel, const QString& name) {
    m_guiThread.assertOnThread("LiveViewController::SelectChannel");
    CameraName->setText(name);
    m_selectedChannel = channel;
    const _CallbackItem_SiteInfo site = m_site.SiteInfo();
    button_PTZ->setEnabled(site.bPTZAuth && HasChannelEntry(channel) && site.Channels[channel].bPTZ);
}

void LiveViewController::Zoom(bool zoomed, int) {
    m_guiThread.assertOnThread("LiveViewController::Zoom");
    // Stream flag 0 while one channel fills the zone, 1 for a grid.
    m_CurrentChannelMask = m_viewsController->getChannelMask();
    sendChannelMask(zoomed ? 0 : 1);
}

void LiveViewController::onConnectBtnClicked() {
    m_guiThread.assertOnThread("LiveViewController::onConnectBtnClicked");
    // The button does what it shows: a site connected in this view is
    // disconnected; otherwise (also while a connection is being made or a
    // cancelled one still ends) it opens the dialog.
    if (m_siteShown) {
        emit disconnectRequested();  // the view changes with the disconnection events
        FollowConnectionState();     // none come when the site had already gone
        return;
    }
    showConnectionDialog();
}

ConnectionWindowController* LiveViewController::showConnectionDialog() {
    if (m_pConnectController == nullptr) {
        m_pConnectController = new ConnectionWindowController(m_connection, m_context, m_sites, m_siteListPath,
                                                              window());
    }
    m_site.AddEventRecver(m_pConnectController);
    m_pConnectController->show();
    m_pConnectController->raise();
    return m_pConnectController;
}

void LiveViewController::DisconnectFromDVR() {
    m_siteShown = false;
    ButtonsEnable(false);
    SetChannelButtonsVisible(0);
    m_connectButton->setText(platform::Localized("CONNECT"));
    ServerName->clear();
    CameraName->clear();
    UserName->clear();
    m_viewsController->setDivSeqByPageBtn(2, 0);
    m_viewsController->DrawDefaultImage();
    m_viewsController->ClearTileTexts();
    m_dropped += dropPictures();
    m_announced.fill(false);
}

void LiveViewController::onPTZBtnClicked() {
    m_guiThread.assertOnThread("LiveViewController::onPTZBtnClicked");
    const _CallbackItem_SiteInfo site = m_site.SiteInfo();
    if (HasChannelEntry(m_selectedChannel) && site.Channels[m_selectedChannel].bPTZ) {
        ShowBeside(m_pPTZController, window());
        m_pPTZController->setSelectedChannel(m_selectedChannel);
        return;
    }
    m_context.alerts.show("ERR_INTERNAL", "ERR_PTZ_NOT_SUPPORT", "OK");
}

void LiveViewController::onSearchBtnClicked() { emit searchRequested(); }

void LiveViewController::onSnapShotBtnClicked() {
    m_guiThread.assertOnThread("LiveViewController::onSnapShotBtnClicked");
    saveSnapshot(CaptionTimeText(m_clock.now()));
}

}  // namespace app
