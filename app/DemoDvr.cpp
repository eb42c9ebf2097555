/*
 * Runs a simulated recorder inside the process and builds the site record that leads to it.
 * start() draws the live pictures, makes up the credentials, puts both into the peer's
 * configuration, launches the peer and then registers the key under its port. site() reads what
 * start() left in the members, so it describes a reachable DVR only between start() and stop().
 * The destructor and a failed key registration both end through stop().
 */
#include "app/DemoDvr.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>

#include <ctime>
#include <random>
#include <vector>

#include "DIRALibrary/src/DIRA_VeltroH/VrHCredential.h"
#include "OpenApiSDK/APIObject/APICallbackItem.h"
#include "basekit/logging/Log.h"
#include "simulators/veltroh/DemoRecordings.h"
#include "simulators/veltroh/VeltroHPeer.h"

namespace app {

namespace {

constexpr int kChannels = 4;
constexpr int kFramesPerChannel = 16;
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr std::chrono::milliseconds kFrameInterval{100};

// A short loop of pictures per channel: a bar moving across the channel's colour.
std::vector<std::vector<std::vector<uint8_t>>> MakePictures() {
    const QColor colours[kChannels] = {QColor(40, 90, 160), QColor(40, 140, 70), QColor(150, 60, 50),
                                       QColor(120, 110, 40)};
    std::vector<std::vector<std::vector<uint8_t>>> pictures(kChannels);
    for (int c = 0; c < kChannels; ++c) {
        for (int i = 0; i < kFramesPerChannel; ++i) {
            QImage image(kWidth, kHeight, QImage::Format_RGB32);
            image.fill(colours[c]);
            QPainter painter(&image);
            // The bar is 320 / 16 = 20 pixels wide and moves by its own width: picture 3 has it at
            // x = 60 to 79, and picture 15 ends at the right edge.
            painter.fillRect(i * kWidth / kFramesPerChannel, 0, kWidth / kFramesPerChannel, kHeight, Qt::white);
            painter.end();
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            // One failed save gives up the whole set; start() takes the empty result as its sign
            // of failure.
            if (!image.save(&buffer, "JPEG", 80)) return {};
            pictures[static_cast<size_t>(c)].emplace_back(bytes.begin(), bytes.end());
        }
    }
    return pictures;
}

// Two hex digits come from each byte, so 8 bytes make a 16-character string.
std::string RandomHex(std::random_device& rd, size_t bytes) {
    QByteArray raw;
    for (size_t i = 0; i < bytes; ++i) raw.append(static_cast<char>(rd() & 0xFF));
    return raw.toHex().toStdString();
}

}  // namespace

DemoDvr::DemoDvr() = default;

DemoDvr::~DemoDvr() { stop(); }

// error is written on each failing path and must not be null. Both picture sources are checked
// before a peer exists, so those early returns have nothing to undo.
bool DemoDvr::start(std::string* error) {
    auto pictures = std::make_shared<const std::vector<std::vector<std::vector<uint8_t>>>>(MakePictures());
    if (pictures->empty()) {
        *error = "the JPEG writer of Qt is missing";
        return false;
    }
    auto recorded = std::make_shared<peer::DemoPictures>();
    if (!recorded->ok()) {
        *error = "the H.264 encoder of FFmpeg (libx264) is missing";
        return false;
    }
    std::random_device rd;
    VrH::CredentialKey key{};
    for (auto& b : key) b = static_cast<uint8_t>(rd() & 0xFF);
    m_user = "demo";
    m_password = RandomHex(rd, 8);

    peer::VeltroHPeerConfig config;
    config.dialect = peer::VeltroHDialect::Model6;
    config.user = m_user;
    config.password = m_password;
    std::copy(key.begin(), key.end(), config.credentialKey.begin());
    config.channels = {{"Door", true}, {"Yard", false}, {"Hall", true}, {"Gate", false}};
    // What the pad asks of the cameras, for a run with the traces on.
    config.onRequest = [](const peer::VeltroHRequest& request) {
        // The field count is tested before the fields are indexed. Cameras count from 0 in the
        // request and from 1 in the trace.
        if (request.id == peer::vh::kControlPTZ && request.fields.size() == 2) {
            debugTrace("demo DVR: PTZ code %u for camera %u", request.fields[1], request.fields[0] + 1);
        }
    };
    config.streaming.live = peer::VeltroHLiveVideo::Jpeg;
    config.streaming.frameInterval = kFrameInterval;
    // The callback shares ownership of the pictures, which therefore outlive start(). Both indexes
    // wrap: frame 35 of a channel shows picture 35 % 16 = 3.
    config.streaming.frame = [pictures](uint8_t channel, uint32_t index, bool) {
        const auto& loop = (*pictures)[channel % pictures->size()];
        return loop[index % loop.size()];
    };
    peer::UseDemoRecordings(config, peer::DemoRecordingPlan(std::time(nullptr)), std::move(recorded));
    m_dvr = std::make_unique<peer::VeltroHPeer>(std::move(config));
    m_dvr->start();
    // The key is the demo DVR's alone: the user's own VeltroH sites keep theirs.
    m_keyPort = m_dvr->port();
    const bool keySet = VrH::SetSiteCredentialKey({kAddress, m_keyPort}, key.data(), key.size());
    // Wiped before the result is looked at, so neither outcome leaves the key in this local array.
    VrH::SecureWipe(key.data(), key.size());
    if (!keySet) {
        *error = "the credential key was not accepted";
        stop();
        return false;
    }
    return true;
}

void DemoDvr::stop() {
    // Makes a repeated call harmless, such as the destructor's after a failed start().
    if (!m_dvr) return;
    m_dvr->stop();
    m_dvr.reset();
    // The peer is gone by now, so the key is found by the port remembered in start().
    VrH::ClearSiteCredentialKey({kAddress, m_keyPort});
    VrH::SecureWipe(m_password);
}

SiteRecord DemoDvr::site() const {
    SiteRecord record = SiteRecord::makeNew();
    record.setText(SiteRecord::Text::Name, kSiteName);
    record.setText(SiteRecord::Text::Address, kAddress);
    record.setText(SiteRecord::Text::User, QString::fromStdString(m_user));
    record.setText(SiteRecord::Text::Password, QString::fromStdString(m_password));
    record.setModelId(DIRA_MODEL_VELTROH_ENC);
    record.setPort(m_dvr ? m_dvr->port() : 0);
    return record;
}

}  // namespace app
