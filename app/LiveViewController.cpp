#include "app/LiveViewController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/ChildWindow.h"
#include "app/ConnectionWindowController.h"
#include "app/PTZWindowController.h"
#include "app/SavedSiteList.h"
#include "app/SiteState.h"
#include "app/SnapshotWindowController.h"
#include "app/platform/Strings.h"
#include "basekit/logging/Log.h"

namespace app {

namespace {

constexpr int64_t kLiveOsd = kOsdChannelName | kOsdPtz;

}  // namespace

LiveViewController::LiveViewController(SiteConnection& site, platform::AppContext context, SavedSiteList& sites,
                                       QString siteListPath, LiveViewServices services, QWidget* parent)
    : MultiViewControllerSuper(site, context, std::move(services), parent),
      m_records(context.queue,
                platform::RecordReceiver::Record::SiteInfo | platform::RecordReceiver::Record::NetworkEvents),
      m_connection(site),
      m_sites(sites),
      m_siteListPath(std::move(siteListPath)) {
    setWindowTitle(QStringLiteral("LIVE"));
    m_pPTZController = new PTZWindowController(context.client, window());
    buildControls();
    connect(&m_records, &platform::RecordReceiver::siteInfoReceived, this, &LiveViewController::siteInfoReceived);
    connect(&m_records, &platform::RecordReceiver::networkEventReceived, this,
            &LiveViewController::networkEventReceived);
    connect(&m_records, &platform::RecordReceiver::pictureReceived, this, &LiveViewController::pictureReceived);
    // Only pictures a tile on screen will show are taken.
    m_records.setPictureChannels(viewsController().getChannelMask());
    connect(&viewsController(), &MultipleViewController::selectionChanged, &m_records,
            &platform::RecordReceiver::setPictureChannels);
    ButtonsEnable(false);
    button_Search->setEnabled(false);
    button_Export->setEnabled(false);
    SetChannelButtonsVisible(0);
}

LiveViewController::~LiveViewController() = default;

void LiveViewController::buildControls() {
    QHBoxLayout* bar = topBar();
    m_connectButton = addBarButton(bar, platform::Localized("CONNECT"), "connectButton");
    m_connectButton->setMinimumWidth(100);  // fits "Disconnect" too
    button_PTZ = addBarButton(bar, platform::Localized("PTZ"), "button_PTZ");
    button_Export = addBarButton(bar, platform::Localized("SNAPSHOT"), "button_Export");
    button_Search = addBarButton(bar, platform::Localized("SEARCH"), "button_Search");
    bar->addSpacing(12);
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
        bar->addWidget(new QLabel(platform::Localized(labels[i].first), this));
        this->*labels[i].second = value(names[i]);
        bar->addWidget(this->*labels[i].second, 1);
    }
    connect(m_connectButton, &QPushButton::clicked, this, &LiveViewController::onConnectBtnClicked);
    connect(button_PTZ, &QPushButton::clicked, this, &LiveViewController::onPTZBtnClicked);
    connect(button_Export, &QPushButton::clicked, this, &LiveViewController::onSnapShotBtnClicked);
    connect(button_Search, &QPushButton::clicked, this, &LiveViewController::onSearchBtnClicked);
    orderTabChain({m_connectButton, button_PTZ, button_Export, button_Search}, {});
}

void LiveViewController::focusStart() {
    m_guiThread.assertOnThread("LiveViewController::focusStart");
    if (m_siteShown) {
        MultiViewControllerSuper::focusStart();
    } else {
        m_connectButton->setFocus(Qt::OtherFocusReason);
    }
}

void LiveViewController::StartUp() {
    m_guiThread.assertOnThread("LiveViewController::StartUp");
    // The channels go to the client with the site description.
    stopSendingChannels();
    site().setSiteInfoState(kStateLive);
    m_records.takePictures(platform::RecordReceiver::Pictures::Live);
    site().AddEventRecver(&m_records);
    // Selection reaches the view only while it is started.
    m_selecting = connect(&viewsController(), &MultipleViewController::channelSelected, this,
                          &LiveViewController::SelectChannel);
    viewsController().SetOSDVisible(kLiveOsd);
    viewsController().setDivSeqByPageBtn(2, 0);
    if (site().nState() > kStateIdle) context().client.openLive(1);
    resetChannelMode();
}

void LiveViewController::ShutDown() {
    m_guiThread.assertOnThread("LiveViewController::ShutDown");
    context().client.closeLive();
    site().RemoveEventRecver(&m_records);
    site().setSiteInfoState(kStateIdle);
    disconnect(m_selecting);
    stopSendingChannels();
    m_records.takePictures(platform::RecordReceiver::Pictures::None);
    m_dropped += m_records.dropPictures();
}

void LiveViewController::FollowConnectionState() {
    m_guiThread.assertOnThread("LiveViewController::FollowConnectionState");
    if (site().nState() <= kStateIdle) DisconnectFromDVR();
}

// ---- records, on the GUI thread ----------------------------------------------------

void LiveViewController::siteInfoReceived() {
    m_guiThread.assertOnThread("LiveViewController::siteInfoReceived");
    m_siteShown = true;
    m_connectButton->setText(platform::Localized("DISCONNECT"));
    ButtonsEnable(true);
    // Connected, the button that had the focus now disconnects: the keyboard
    // goes on to the cameras.
    if (!focusInView() || window()->focusWidget() == m_connectButton) focusStart();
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
        debugTrace("live picture: channel %d %dx%d", picture.channel, picture.image.width(), picture.image.height());
    }
    // A view replaced meanwhile draws nothing, and neither does a site that
    // is gone: pictures still on their way must not cover the default picture.
    if (onScreen() && m_siteShown && viewsController().DrawImageAtCh(picture.channel, picture.image, std::nullopt)) {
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
    const platform::RecordReceiver::PictureCounts counts = m_records.pictureCounts();
    return {counts.taken, counts.merged, m_drawn, m_dropped, counts.pending};
}

// ---- GUI thread ------------------------------------------------------------------

void LiveViewController::StartLive() {
    const int32_t index = site().connectedSiteIndex();
    // The selection goes out once, as the description leaves it.
    stopSendingChannels();
    viewsController().keepPagesWithin(siteChannelCount());  // a page of a bigger site before
    SetChannelButtonsVisible(siteChannelCount());
    viewsController().RefreshOSD();
    startSendingChannels();
    // A site index that names no record leaves the labels empty.
    const bool known = index >= 0 && static_cast<size_t>(index) < m_sites.count();
    ServerName->setText(known ? m_sites.at(static_cast<size_t>(index)).text(SiteRecord::Text::Address) : QString());
    UserName->setText(known ? m_sites.at(static_cast<size_t>(index)).text(SiteRecord::Text::User) : QString());
}

void LiveViewController::sendChannels(const sMultiViewChannelMask& channels) {
    context().client.setChannelSelection(channels, viewsController().isZoom() ? 0 : 1);
}

void LiveViewController::ButtonsEnable(bool enable) {
    enableLayoutAndPageButtons(enable);
    const _CallbackItem_SiteInfo info = site().SiteInfo();
    button_PTZ->setEnabled(enable && info.bPTZAuth);
    button_Search->setEnabled(enable && info.bSearchAuth);
    button_Export->setEnabled(enable);
}

// The selection has followed the tiles already (SelectChannel).
void LiveViewController::channelsChosen() {}

void LiveViewController::SelectChannel(int channel, const QString& name) {
    m_guiThread.assertOnThread("LiveViewController::SelectChannel");
    CameraName->setText(name);
    setSelectedChannel(channel);
    const _CallbackItem_SiteInfo info = site().SiteInfo();
    button_PTZ->setEnabled(info.bPTZAuth && HasChannelEntry(channel) && info.Channels[channel].bPTZ);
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
        m_pConnectController = new ConnectionWindowController(m_connection, context(), m_sites, m_siteListPath,
                                                              window());
    }
    ShowCentred(m_pConnectController, window());
    return m_pConnectController;
}

bool LiveViewController::connectSiteNamed(const QString& name) {
    m_guiThread.assertOnThread("LiveViewController::connectSiteNamed");
    ConnectionWindowController* dialog = showConnectionDialog();
    if (!dialog->selectSiteNamed(name)) {
        // Said where the user looks, over the dialog that lists the sites.
        context().alerts.showOver(dialog, "ERR_INTERNAL", "ERR_NO_SITE_NAMED", "OK", name);
        return false;
    }
    dialog->onConnect();
    return true;
}

void LiveViewController::DisconnectFromDVR() {
    // The next site's description sends its channels.
    stopSendingChannels();
    // The controls the focus may be on go off: it goes to Connect, the one
    // thing left to do.
    const bool focused = focusInView();
    m_siteShown = false;
    if (focused) focusStart();
    ButtonsEnable(false);
    SetChannelButtonsVisible(0);
    m_connectButton->setText(platform::Localized("CONNECT"));
    viewsController().setDivSeqByPageBtn(2, 0);
    viewsController().DrawDefaultImage();
    viewsController().ClearTileTexts();
    // No site, no camera named (the selection has just told its old name).
    ServerName->clear();
    CameraName->clear();
    UserName->clear();
    m_dropped += m_records.dropPictures();
    m_announced.fill(false);
}

void LiveViewController::onPTZBtnClicked() {
    m_guiThread.assertOnThread("LiveViewController::onPTZBtnClicked");
    const _CallbackItem_SiteInfo info = site().SiteInfo();
    const int32_t channel = selectedChannel();
    if (HasChannelEntry(channel) && info.Channels[channel].bPTZ) {
        ShowBeside(m_pPTZController, window());
        m_pPTZController->setSelectedChannel(channel);
        return;
    }
    context().alerts.show("ERR_INTERNAL", "ERR_PTZ_NOT_SUPPORT", "OK");
}

void LiveViewController::onSearchBtnClicked() { emit searchRequested(); }

void LiveViewController::onSnapShotBtnClicked() {
    m_guiThread.assertOnThread("LiveViewController::onSnapShotBtnClicked");
    saveSnapshot(CaptionTimeText(clock().now()));
}

}  // namespace app
