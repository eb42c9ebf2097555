/*
 * Gives the tests a DVR to run the client against: one that plays JPEG loops, one that never
 * answers, and a client wrapper that can stop a picture halfway. The playing DVR and the client
 * share one credential key, set before the DVR starts, and its port enters the site record only
 * after the start. Waits turn the Qt event loop on the calling thread. The wrapper instead blocks
 * the delivering thread, and one mutex and condition variable pass its state between that thread
 * and the test.
 */
#include "SimulatedSite.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QCoreApplication>
#include <QTimer>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "app/LiveViewController.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHCredential.h"

namespace testsite {

std::vector<uint8_t> Jpeg(const QImage& image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return {bytes.begin(), bytes.end()};
}

// The condition is tested before the deadline, so one that already holds gives true even with a
// limit of zero. Each pass may sleep until an event comes, so without the timer a change made on
// another thread could go unnoticed past the limit.
bool RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    QTimer wake;  // keeps the loop turning while only the DVR or the client is busy
    wake.start(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

SimulatedSite::SimulatedSite(const std::string& name, std::vector<std::vector<std::vector<uint8_t>>> pictures,
                             std::chrono::milliseconds interval,
                             const std::function<void(peer::VeltroHPeerConfig&)>& adjust)
    : m_record(app::SiteRecord::makeNew()) {
    VrH::CredentialKey key{};
    // The bytes run 0x31, 0x38, 0x3F and so on, and the cast wraps them at 256. Client and DVR
    // must hold the same key, so it goes both to the override and into the configuration.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x31 + 7 * i);
    VrH::SetCredentialKeyOverride(key.data(), key.size());
    peer::VeltroHPeerConfig config;
    config.dialect = peer::VeltroHDialect::Model6;
    std::copy(key.begin(), key.end(), config.credentialKey.begin());
    config.channels.clear();
    for (size_t c = 0; c < pictures.size(); ++c) config.channels.push_back({"CAM" + std::to_string(c + 1), c == 0});
    config.streaming.live = peer::VeltroHLiveVideo::Jpeg;
    config.streaming.frameInterval = interval;
    // Both indexes wrap: with three pictures in a loop, frame 7 shows picture 1. There must be at
    // least one channel and one picture in each loop, or the remainder divides by zero. The
    // pictures move in here, so the channel list above has to be built first.
    config.streaming.frame = [pictures = std::move(pictures)](uint8_t channel, uint32_t index, bool) {
        const auto& loop = pictures[channel % pictures.size()];
        return loop[index % loop.size()];
    };
    // Runs after the defaults, so it can replace them, and before the record is filled, so a
    // changed user or password reaches the client too.
    if (adjust) adjust(config);
    m_record.setText(app::SiteRecord::Text::Name, QString::fromStdString(name));
    m_record.setText(app::SiteRecord::Text::Address, "127.0.0.1");
    m_record.setText(app::SiteRecord::Text::User, QString::fromStdString(config.user));
    m_record.setText(app::SiteRecord::Text::Password, QString::fromStdString(config.password));
    m_record.setModelId(DIRA_MODEL_VELTROH_ENC);
    m_dvr = std::make_unique<peer::VeltroHPeer>(std::move(config));
    m_dvr->start();
    m_record.setPort(m_dvr->port());
}

SimulatedSite::~SimulatedSite() {
    m_dvr->stop();
    VrH::ClearCredentialKeyOverride();
}

uint64_t SimulatedSite::framesSent() const {
    uint64_t n = 0;
    for (int c = 1; c <= m_dvr->connectionCount(); ++c) n += m_dvr->framesSent(c);
    return n;
}

// Order counts: {0, 1} does not match {1, 0}. With no connection the answer is false, even for an
// empty list.
bool SimulatedSite::streams(const std::vector<uint8_t>& channels) const {
    for (int c = 1; c <= m_dvr->connectionCount(); ++c) {
        if (m_dvr->streamingChannels(c) == channels) return true;
    }
    return false;
}

bool PressOnceEnabled(const QObject* window, const char* name, std::chrono::milliseconds limit) {
    // Looked up once: a missing window or button fails at once without waiting, and the button
    // found must outlive the wait.
    QAbstractButton* button = window != nullptr ? window->findChild<QAbstractButton*>(QString::fromLatin1(name))
                                                : nullptr;
    if (button == nullptr || !RunUntil([button] { return button->isEnabled(); }, limit)) return false;
    button->click();
    return true;
}

app::RootWindowController::ViewFactory LiveAndSearchViews(app::LiveViewController*& live,
                                                          app::SearchViewController*& search, app::SavedSiteList& sites,
                                                          const platform::IClock* searchClock) {
    // The caller's pointers and site list are captured by reference, so they must outlive the
    // factory. Live comes first in the list, search second.
    return [&live, &search, &sites, searchClock](app::SiteConnection& site, platform::AppContext context,
                                                 QWidget* parent) {
        live = new app::LiveViewController(site, context, sites, QString(), {}, parent);
        app::SearchViewServices services;
        services.clock = searchClock;
        search = new app::SearchViewController(site, context, std::move(services), parent);
        return std::vector<app::MainViewController*>{live, search};
    };
}

void PictureHoldingClient::holdNextPicture() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdNext = true;
    m_held.reset();
    // Cleared again, or the next picture would pass straight through after an earlier release.
    m_letGo = false;
}

std::optional<_DVR_SYSTEMTIME> PictureHoldingClient::heldPicture(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, limit, [this] { return m_held.has_value(); });
    return m_held;
}

void PictureHoldingClient::letGo() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Also disarms a hold that no picture has met yet.
    m_holdNext = false;
    m_letGo = true;
    m_changed.notify_all();
}

void PictureHoldingClient::setCallback(OpenApiCallbackFunc callback, void* context) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_callback = callback;
        m_context = context;
    }
    // The callback is stored before the client can call Deliver, and the lock is already released,
    // so a delivery under way can still take it.
    if (callback == nullptr) {
        m_client.setCallback(nullptr, nullptr);
    } else {
        m_client.setCallback(&PictureHoldingClient::Deliver, this);
    }
}

void PictureHoldingClient::Deliver(_APICallbackItem* item, void* context) {
    auto* self = static_cast<PictureHoldingClient*>(context);
    OpenApiCallbackFunc callback = nullptr;
    void* callbackContext = nullptr;
    {
        std::unique_lock<std::mutex> lock(self->m_mutex);
        if (self->m_holdNext && item != nullptr && item->_resType == API_CALLBACK_VIDEO_FRAME &&
            static_cast<const _CallbackItem_VideoFrame*>(item)->stTime.wYear != 0) {
            // Disarmed first, so later pictures pass while this one waits. The wait releases the
            // mutex, which lets heldPicture and letGo in.
            self->m_holdNext = false;
            self->m_held = static_cast<const _CallbackItem_VideoFrame*>(item)->stTime;
            self->m_changed.notify_all();
            self->m_changed.wait_for(lock, std::chrono::seconds(20), [self] { return self->m_letGo; });
        }
        // Read after the wait, so a callback replaced or cleared during the hold takes effect. It
        // is called outside the lock and may therefore use this object again.
        callback = self->m_callback;
        callbackContext = self->m_context;
    }
    if (callback != nullptr) callback(item, callbackContext);
}

SilentDvr::SilentDvr() {
    m_server.start(
        {0}, [](int) { return std::make_shared<simulators::ServerConnection>(); },
        [this](const std::shared_ptr<simulators::ServerConnection>& c) {
            // Whatever arrives is taken and never answered, until the client or the DVR ends it.
            char byte;
            while (m_server.readExact(*c, &byte, 1)) {
            }
        },
        "silent-dvr");
}

// The connection handlers reach the server through this object, so it is stopped before its
// members go.
SilentDvr::~SilentDvr() { m_server.stop(); }

uint16_t SilentDvr::port() const { return m_server.port(); }

int SilentDvr::accepted() const { return static_cast<int>(m_server.connections().size()); }

}  // namespace testsite
