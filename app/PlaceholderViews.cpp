/*
 * Supplies a live and a search view that open their session on StartUp, close it on ShutDown and
 * react to records handed to setReceivedData. That method touches no widget: it copies what it
 * needs and posts the drawing and label changes to the root's queue. Live pictures wait in
 * m_pending under m_pictureMutex until drawPending takes them all at once, so a slow display skips
 * pictures instead of queueing them. The connection state kept by the root decides whether
 * sessions are opened or closed and what the connect button does.
 */
#include "app/PlaceholderViews.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

#include "app/ConnectionWindowController.h"
#include "app/RootWindowController.h"
#include "app/SavedSiteList.h"
#include "app/platform/Strings.h"

namespace app {

namespace {

constexpr int kMaxChannels = 64;

// A copy of a record's RGBA picture, or a null image when the record does
// not describe a whole picture.
QImage CopyPicture(const _CallbackItem_VideoFrame& frame) {
    if (frame.pImage == nullptr || frame.nWidth <= 0 || frame.nHeight <= 0 || frame.nImageSize <= 0) return {};
    // Four bytes a pixel, counted in 64 bits: 1920 x 1080 needs 8294400 bytes, and even the
    // largest positive 32-bit sizes do not wrap round.
    const uint64_t needed = uint64_t{static_cast<uint32_t>(frame.nWidth)} * static_cast<uint32_t>(frame.nHeight) * 4;
    if (needed > static_cast<uint64_t>(frame.nImageSize)) return {};
    // Wraps the record's memory without owning it, with rows packed at width times four bytes.
    const QImage view(frame.pImage, frame.nWidth, frame.nHeight, frame.nWidth * 4, QImage::Format_RGBA8888);
    return view.copy();  // the pixels are valid only during the call
}

// A picture with year, month or day set counts as recorded and is not drawn in the live tiles.
bool IsLivePicture(const _CallbackItem_VideoFrame& frame) {
    return frame.stTime.wYear == 0 && frame.stTime.wMonth == 0 && frame.stTime.wDay == 0;
}

}  // namespace

// ---- live view ----------------------------------------------------------------

PlaceholderLiveView::PlaceholderLiveView(RootWindowController& root, SavedSiteList& sites, QString siteListPath)
    : m_root(root), m_sites(sites), m_siteListPath(std::move(siteListPath)) {
    m_view = new QWidget();
    auto* layout = new QVBoxLayout(m_view);
    auto* bar = new QHBoxLayout();
    m_connectButton = new QPushButton(platform::Localized("CONNECT"), m_view);
    auto* searchButton = new QPushButton(platform::Localized("SEARCH"), m_view);
    m_status = new QLabel(platform::Localized("NOT_CONNECTED"), m_view);
    bar->addWidget(m_connectButton);
    bar->addWidget(searchButton);
    bar->addWidget(m_status, 1);
    layout->addLayout(bar);
    auto* grid = new QGridLayout();
    for (int i = 0; i < kTiles; ++i) {
        m_tiles[static_cast<size_t>(i)] = new QLabel(m_view);
        m_tiles[static_cast<size_t>(i)]->setMinimumSize(160, 120);
        m_tiles[static_cast<size_t>(i)]->setAlignment(Qt::AlignCenter);
        m_tiles[static_cast<size_t>(i)]->setStyleSheet("background: black; color: gray");
        m_tiles[static_cast<size_t>(i)]->setText(QString::number(i + 1));
        grid->addWidget(m_tiles[static_cast<size_t>(i)], i / 2, i % 2);
    }
    layout->addLayout(grid, 1);
    QObject::connect(m_connectButton, &QPushButton::clicked, this, [this] { onConnectButton(); });
    QObject::connect(searchButton, &QPushButton::clicked, this, [this] { m_root.SwapCurrentViewTo(1); });
}

// The QPointer turns null when something else has already deleted the widget, and deleting null
// does nothing.
PlaceholderLiveView::~PlaceholderLiveView() { delete m_view.data(); }

void PlaceholderLiveView::StartUp() {
    m_running = true;
    // Signed on before openLive, so that records answering it are not missed; m_running is already
    // set so that the first pictures pass too.
    m_root.AddEventRecver(this);
    if (m_root.nState() > kStateIdle) m_root.context().client.openLive(1);
}

void PlaceholderLiveView::ShutDown() {
    // Cleared first, so that pictures arriving during the close are dropped in setReceivedData.
    m_running = false;
    if (m_root.nState() > kStateIdle) m_root.context().client.closeLive();
    m_root.RemoveEventRecver(this);
    std::lock_guard<std::mutex> lock(m_pictureMutex);
    m_pending.clear();
}

void PlaceholderLiveView::setReceivedData(_APICallbackItem* item) {
    switch (item->_resType) {
        case API_CALLBACK_SITE_INFO: {
            const int channels = static_cast<_CallbackItem_SiteInfo*>(item)->dwChannelCount;
            // Set at once and not in the posted call, because takeSiteInfo checks the state to
            // find out whether the connection was lost in between.
            m_root.setNState(kStateLive);
            // Channel selections reset the decoders: never from inside a record.
            m_root.context().queue.post(this, [this, channels] { takeSiteInfo(channels); });
            break;
        }
        case API_CALLBACK_VIDEO_FRAME: {
            const auto& frame = *static_cast<_CallbackItem_VideoFrame*>(item);
            // The channel check also guards the arrays of kTiles entries that are indexed by it
            // below and in drawPending.
            if (!m_running || !IsLivePicture(frame) || frame.nChannel < 0 || frame.nChannel >= kTiles) break;
            QImage picture = CopyPicture(frame);
            if (picture.isNull()) break;
            bool post = false;
            bool announce = false;
            {
                std::lock_guard<std::mutex> lock(m_pictureMutex);
                m_pending[frame.nChannel] = std::move(picture);
                // Just the picture that finds no draw waiting posts one: if channel 0 delivers
                // three pictures before the queue runs, one drawPending follows and shows the
                // third.
                post = !m_drawPosted;
                m_drawPosted = true;
                announce = !m_announced[static_cast<size_t>(frame.nChannel)];
                m_announced[static_cast<size_t>(frame.nChannel)] = true;
            }
            ++m_received;
            if (announce) {
                std::printf("live picture: channel %d %dx%d\n", frame.nChannel, frame.nWidth, frame.nHeight);
                std::fflush(stdout);
            }
            if (post) m_root.context().queue.post(this, [this] { drawPending(); });
            break;
        }
        case API_CALLBACK_NETWORK_EVENT:
            if (static_cast<_CallbackItem_NetworkEvent*>(item)->nEventCode == API_EVENT_MAIN_DISCONNECTED) {
                m_root.context().queue.post(this, [this] { showDisconnected(); });
            }
            break;
        default:
            break;
    }
}

void PlaceholderLiveView::takeSiteInfo(int channelCount) {
    if (m_root.nState() <= kStateIdle) return;  // disconnected meanwhile
    unsigned mask = 0;
    // One bit per tile: 3 channels give binary 111, which is 7, and 16 channels stop at the four
    // tiles with 15.
    for (int c = 0; c < kTiles && c < channelCount && c < kMaxChannels; ++c) mask |= 1u << c;
    m_root.context().client.setChannelMask(0, mask, 1);
    m_root.context().client.setChannelMask(1, 0, 1);
    m_connectButton->setText(platform::Localized("DISCONNECT"));
    m_status->setText(QString("%1 channels").arg(channelCount));
}

void PlaceholderLiveView::drawPending() {
    std::map<int, QImage> pictures;
    {
        std::lock_guard<std::mutex> lock(m_pictureMutex);
        // Taken in one swap so that scaling runs without the lock; the flag falls under the same
        // lock, so a picture arriving after it posts a draw of its own.
        pictures.swap(m_pending);
        m_drawPosted = false;
    }
    for (auto& [channel, picture] : pictures) {
        QLabel* tile = m_tiles[static_cast<size_t>(channel)];
        // A 1920 x 1080 picture becomes 160 x 90 in a tile of 160 x 120.
        tile->setPixmap(QPixmap::fromImage(picture).scaled(tile->size(), Qt::KeepAspectRatio));
        ++m_drawn;
    }
}

void PlaceholderLiveView::showDisconnected() {
    m_connectButton->setText(platform::Localized("CONNECT"));
    m_status->setText(platform::Localized("NOT_CONNECTED"));
    for (int i = 0; i < kTiles; ++i) {
        m_tiles[static_cast<size_t>(i)]->clear();
        m_tiles[static_cast<size_t>(i)]->setText(QString::number(i + 1));
    }
    std::lock_guard<std::mutex> lock(m_pictureMutex);
    // The next connection announces the first picture of each channel again.
    m_announced.fill(false);
}

void PlaceholderLiveView::onConnectButton() {
    // The root's state decides, not the caption, which changes later through the queue.
    if (m_root.nState() > kStateIdle) {
        m_root.context().client.disconnect();
        return;
    }
    showConnectionDialog();
}

ConnectionWindowController* PlaceholderLiveView::showConnectionDialog() {
    // Created on first use and kept with the view, so showing it again brings back the same
    // dialog.
    if (!m_dialog) m_dialog = std::make_unique<ConnectionWindowController>(m_root, m_sites, m_siteListPath);
    m_root.AddEventRecver(m_dialog.get());
    m_dialog->show();
    m_dialog->raise();
    return m_dialog.get();
}

// ---- search view --------------------------------------------------------------

PlaceholderSearchView::PlaceholderSearchView(RootWindowController& root) : m_root(root) {
    m_view = new QWidget();
    auto* layout = new QVBoxLayout(m_view);
    auto* exitButton = new QPushButton(platform::Localized("EXIT_SEARCH"), m_view);
    m_status = new QLabel(platform::Localized("SEARCH_VIEW"), m_view);
    layout->addWidget(exitButton);
    layout->addWidget(m_status, 1);
    QObject::connect(exitButton, &QPushButton::clicked, this, [this] { m_root.SwapCurrentViewTo(0); });
}

PlaceholderSearchView::~PlaceholderSearchView() { delete m_view.data(); }

void PlaceholderSearchView::StartUp() {
    m_root.AddEventRecver(this);
    if (m_root.nState() > kStateIdle) m_root.context().client.openSearch();
}

void PlaceholderSearchView::ShutDown() {
    if (m_root.nState() > kStateIdle) m_root.context().client.closeSearch();
    m_root.RemoveEventRecver(this);
}

void PlaceholderSearchView::setReceivedData(_APICallbackItem* item) {
    if (item->_resType != API_CALLBACK_SITE_INFO) return;
    // The count is copied out of the record here, so the posted call does not need the record.
    const int channels = static_cast<_CallbackItem_SiteInfo*>(item)->dwChannelCount;
    m_root.setNState(kStateSearch);
    m_root.context().queue.post(this, [this, channels] {
        m_status->setText(QString("%1: %2 channels").arg(platform::Localized("SEARCH_VIEW")).arg(channels));
    });
}

std::vector<std::unique_ptr<MainViewController>> MakePlaceholderViews(RootWindowController& root) {
    std::vector<std::unique_ptr<MainViewController>> views;
    // The order gives live index 0 and search index 1, the numbers the buttons pass to
    // SwapCurrentViewTo.
    views.push_back(std::make_unique<PlaceholderLiveView>(root, SavedSiteList::instance(), SiteListFilePath()));
    views.push_back(std::make_unique<PlaceholderSearchView>(root));
    return views;
}

}  // namespace app
