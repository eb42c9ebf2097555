#include "app/LiveViewController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryFile>

#include <cstdio>

#include "app/ChildWindow.h"
#include "app/ConnectionWindowController.h"
#include "app/PTZWindowController.h"
#include "app/RootWindowController.h"
#include "app/SavedSiteList.h"
#include "app/SnapshotWindowController.h"
#include "app/platform/Paths.h"
#include "app/platform/Pictures.h"
#include "app/platform/SavePathDialog.h"
#include "app/platform/Strings.h"

namespace app {

namespace {

constexpr int64_t kLiveOsd = kOsdChannelName | kOsdPtz;

bool IsLivePicture(const _CallbackItem_VideoFrame& frame) {
    return frame.stTime.wYear == 0 && frame.stTime.wMonth == 0 && frame.stTime.wDay == 0;
}

}  // namespace

LiveViewController::LiveViewController(RootWindowController& root, SavedSiteList& sites, QString siteListPath,
                                       LiveViewServices services, QWidget* parent)
    : MultiViewControllerSuper(root, std::move(services), parent),
      m_sites(sites),
      m_siteListPath(std::move(siteListPath)) {
    setWindowTitle(QStringLiteral("LIVE"));
    m_pPTZController = new PTZWindowController(m_root.context().client, &m_root);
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
    connect(m_connectButton, &QPushButton::clicked, this, [this] { onConnectBtnClicked(); });
    connect(button_PTZ, &QPushButton::clicked, this, [this] { onPTZBtnClicked(); });
    connect(button_Export, &QPushButton::clicked, this, [this] { onSnapShotBtnClicked(); });
    connect(button_Search, &QPushButton::clicked, this, [this] { onSearchBtnClicked(); });
}

void LiveViewController::StartUp() {
    m_siteTaken = false;
    m_root.AddEventRecver(this);
    // Selection and zoom reach the view only while it is started.
    m_started = {
        connect(m_viewsController.get(), &MultipleViewController::channelSelected, this,
                &LiveViewController::SelectChannel),
        connect(m_viewsController.get(), &MultipleViewController::zoomChanged, this, &LiveViewController::Zoom)};
    m_viewsController->SetOSDVisible(kLiveOsd);
    m_viewsController->setDivSeqByPageBtn(2, 0);
    m_CurrentChannelMask = m_viewsController->getChannelMask();  // sent with the site description
    m_running = true;
    if (m_root.nState() > kStateIdle) m_root.context().client.openLive(1);
    m_channelMode = 0;
}

void LiveViewController::ShutDown() {
    m_root.context().client.closeLive();
    m_root.RemoveEventRecver(this);
    for (const QMetaObject::Connection& c : m_started) disconnect(c);
    m_started.clear();
    m_running = false;
    LocalMutex lock(m_pictureMutex);
    m_dropped += m_pending.size();
    m_pending.clear();
}

void LiveViewController::FollowConnectionState() {
    if (m_root.nState() <= kStateIdle) DisconnectFromDVR();
}

// ---- records, on core threads ---------------------------------------------------

void LiveViewController::setReceivedData(_APICallbackItem* item) {
    switch (item->_resType) {
        case API_CALLBACK_NETWORK_EVENT: {
            const int32_t code = static_cast<_CallbackItem_NetworkEvent*>(item)->nEventCode;
            if (code == API_EVENT_MAIN_DISCONNECTED) m_siteTaken = false;
            if (code == API_EVENT_MAIN_DISCONNECTED || code == API_EVENT_LIVE_DISCONNECTED) {
                m_root.context().queue.post(this, [this] { DisconnectFromDVR(); });
            }
            break;
        }
        case API_CALLBACK_SITE_INFO:
            m_siteTaken = true;
            m_root.setNState(kStateLive);
            // Channel selections reset the decoders: never from inside a record.
            m_root.context().queue.post(this, [this] { takeSiteInfo(); });
            break;
        case API_CALLBACK_VIDEO_FRAME:
            // Which pictures come is the client's to decide: it passes live
            // pictures only while the live session is the one wanted.
            takePicture(*static_cast<_CallbackItem_VideoFrame*>(item));
            break;
        default:
            break;
    }
}

void LiveViewController::takePicture(const _CallbackItem_VideoFrame& frame) {
    // Only pictures a tile on screen will show are converted.
    if (!m_running || !m_siteTaken || !IsLivePicture(frame) || !m_viewsController->channelOnScreen(frame.nChannel)) {
        return;
    }
    QImage picture = platform::PictureFromRecord(frame);
    if (picture.isNull()) return;
    bool post = false;
    bool announce = false;
    {
        LocalMutex lock(m_pictureMutex);
        QImage& pending = m_pending[frame.nChannel];
        if (!pending.isNull()) ++m_merged;  // the newer picture replaces one not drawn yet
        pending = std::move(picture);
        ++m_taken;
        post = !m_drawPosted;
        m_drawPosted = true;
        announce = !m_announced[static_cast<size_t>(frame.nChannel)];
        m_announced[static_cast<size_t>(frame.nChannel)] = true;
    }
    if (announce) {
        std::printf("live picture: channel %d %dx%d\n", frame.nChannel, frame.nWidth, frame.nHeight);
        std::fflush(stdout);
    }
    if (post) m_root.context().queue.post(this, [this] { drawPending(); });
}

void LiveViewController::drawPending() {
    m_root.assertOnGuiThread("LiveViewController::drawPending");
    std::map<int, QImage> pictures;
    {
        LocalMutex lock(m_pictureMutex);
        pictures.swap(m_pending);
        m_drawPosted = false;
    }
    // A view replaced meanwhile draws nothing, and neither does a site that
    // is gone: pictures still on their way must not cover the default picture.
    const bool shown = onScreen() && m_siteShown;
    for (auto& [channel, picture] : pictures) {
        if (shown && m_viewsController->DrawImageAtCh(channel, picture, std::nullopt)) {
            ++m_drawn;
        } else {
            ++m_dropped;
        }
    }
}

LiveViewController::PictureCounts LiveViewController::pictureCounts() const {
    LocalMutex lock(m_pictureMutex);
    return {m_taken.load(), m_merged, m_drawn, m_dropped, m_pending.size()};
}

// ---- GUI thread ------------------------------------------------------------------

int32_t LiveViewController::siteChannelCount() const { return m_root.SiteInfo().dwChannelCount; }

void LiveViewController::takeSiteInfo() {
    m_root.assertOnGuiThread("LiveViewController::takeSiteInfo");
    m_siteShown = true;
    m_connectButton->setText(platform::Localized("DISCONNECT"));
    ButtonsEnable(true);
    StartLive();
}

void LiveViewController::StartLive() {
    const int32_t index = m_root.connectedSiteIndex();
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
    m_root.context().client.setChannelMasks(m_CurrentChannelMask.dwMask[0], m_CurrentChannelMask.dwMask[1], streamFlag);
}

void LiveViewController::ButtonsEnable(bool enable) {
    enableLayoutAndPageButtons(enable);
    const _CallbackItem_SiteInfo site = m_root.SiteInfo();
    button_PTZ->setEnabled(enable && site.bPTZAuth);
    button_Search->setEnabled(enable && site.bSearchAuth);
    button_Export->setEnabled(enable);
}

void LiveViewController::ChangeViews(int32_t tag) {
    const auto layout = LayoutOfTag(tag);
    if (!layout) return;
    m_viewsController->setDivSeqByPageBtn(layout->first, layout->second);
    m_CurrentChannelMask = m_viewsController->getChannelMask();
    sendChannelMask(1);
    setTransperentBtns(siteChannelCount());
    CameraName->clear();
}

void LiveViewController::onDivSeqChange(int32_t page) {
    MultiViewControllerSuper::onDivSeqChange(page);
    m_viewsController->setDivSeqByOffsetBtn(m_channelMode);
    m_CurrentChannelMask = m_viewsController->getChannelMask();
    sendChannelMask(1);
    setTransperentBtns(siteChannelCount());
    CameraName->clear();
}

void LiveViewController::SelectChannel(int channel, const QString& name) {
    CameraName->setText(name);
    m_selectedChannel = channel;
    const _CallbackItem_SiteInfo site = m_root.SiteInfo();
    button_PTZ->setEnabled(site.bPTZAuth && HasChannelEntry(channel) && site.Channels[channel].bPTZ);
}

void LiveViewController::Zoom(bool zoomed, int) {
    // Stream flag 0 while one channel fills the zone, 1 for a grid.
    m_CurrentChannelMask = m_viewsController->getChannelMask();
    sendChannelMask(zoomed ? 0 : 1);
}

void LiveViewController::onConnectBtnClicked() {
    // The button does what it shows: a site connected in this view is
    // disconnected; otherwise (also while a connection is being made or a
    // cancelled one still ends) it opens the dialog.
    if (m_siteShown) {
        m_root.disconnectSite();  // the view changes with the disconnection events
        FollowConnectionState();  // none come when the site had already gone
        return;
    }
    showConnectionDialog();
}

ConnectionWindowController* LiveViewController::showConnectionDialog() {
    if (m_pConnectController == nullptr) {
        m_pConnectController = new ConnectionWindowController(m_root, m_sites, m_siteListPath);
    }
    m_root.AddEventRecver(m_pConnectController);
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
    LocalMutex lock(m_pictureMutex);
    m_dropped += m_pending.size();
    m_pending.clear();
    m_announced.fill(false);
}

void LiveViewController::onPTZBtnClicked() {
    const _CallbackItem_SiteInfo site = m_root.SiteInfo();
    if (HasChannelEntry(m_selectedChannel) && site.Channels[m_selectedChannel].bPTZ) {
        ShowBeside(m_pPTZController, &m_root);
        m_pPTZController->setSelectedChannel(m_selectedChannel);
        return;
    }
    m_root.context().alerts.show("ERR_INTERNAL", "ERR_PTZ_NOT_SUPPORT", "OK");
}

void LiveViewController::onSearchBtnClicked() { m_root.SwapCurrentViewTo(1); }

SnapshotWindowController* LiveViewController::onSnapShotBtnClicked() {
    return saveSnapshot(CaptionTimeText(m_clock.now()), m_root.context().alerts, &m_root);
}

}  // namespace app
