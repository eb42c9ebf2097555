#include "app/SiteSession.h"

#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <map>

#include "app/platform/Strings.h"

namespace app {

namespace {

// The texts of each reason the back-ends tell apart: what it means and what to do.
struct ReasonTexts {
    const char* cause;
    const char* advice;
};
const std::map<int32_t, ReasonTexts>& ReasonKeys() {
    static const std::map<int32_t, ReasonTexts> keys = {
        {DIRA_FAILURE_LOGIN_REFUSED, {"FAILURE_LOGIN_REFUSED", "ADVICE_LOGIN"}},
        {DIRA_FAILURE_UNREACHABLE, {"FAILURE_UNREACHABLE", "ADVICE_ADDRESS_AND_PORT"}},
        {DIRA_FAILURE_HOST_NOT_FOUND, {"FAILURE_HOST_NOT_FOUND", "ADVICE_ADDRESS"}},
        {DIRA_FAILURE_NO_ANSWER, {"FAILURE_NO_ANSWER", "ADVICE_NO_ANSWER"}},
        {DIRA_FAILURE_CREDENTIAL_KEY, {"FAILURE_CREDENTIAL_KEY", "ADVICE_CREDENTIAL_KEY"}},
        {DIRA_FAILURE_SESSIONS_FULL, {"FAILURE_CONNECTIONS_FULL", "ADVICE_CONNECTIONS_FULL"}},
    };
    return keys;
}

// The back-end's own words of a failure, unless the window says it all in
// its own: for a missing key they name the setting the advice names already.
QString BackEndWords(int32_t reason, const std::string& detail) {
    if (reason == DIRA_FAILURE_CREDENTIAL_KEY) return QString();
    return QString::fromStdString(detail).trimmed();
}

// The file the VeltroH back-end reads the credential key from, by its rule:
// in an absolute XDG_CONFIG_HOME, else in ~/.config; none without either.
QString CredentialKeyFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return QString::fromLocal8Bit(config) + "/DVRClient/veltroh-credential.key";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return QString::fromLocal8Bit(home) + "/.config/DVRClient/veltroh-credential.key";
    }
    return QString();
}

// The lines that say something, one under the other.
QString Lines(std::initializer_list<QString> lines) {
    QStringList said;
    for (const QString& line : lines) {
        if (!line.isEmpty()) said.append(line);
    }
    return said.join(QLatin1Char('\n'));
}

}  // namespace

QString ConnectFailureText(int32_t reason, const std::string& detail) {
    const auto key = ReasonKeys().find(reason);
    return Lines(
        {key != ReasonKeys().end() ? platform::Localized(key->second.cause) : QString(), BackEndWords(reason, detail)});
}

QString FailureAdvice(int32_t reason, bool wasConnected) {
    if (reason == DIRA_FAILURE_CREDENTIAL_KEY) {
        const QString file = CredentialKeyFile();
        return file.isEmpty() ? platform::Localized("ADVICE_CREDENTIAL_KEY_VARIABLE")
                              : platform::Localized("ADVICE_CREDENTIAL_KEY").arg(file);
    }
    const auto key = ReasonKeys().find(reason);
    if (key != ReasonKeys().end()) return platform::Localized(key->second.advice);
    return platform::Localized(wasConnected ? "ADVICE_LOST" : "ADVICE_SETTINGS");
}

SiteSession::SiteSession(platform::AppContext context)
    : m_context(context), m_records(context.queue, platform::RecordReceiver::Record::NetworkEvents) {}

SiteSession::~SiteSession() = default;

void SiteSession::Callback(_APICallbackItem* item, void* context) {
    static_cast<SiteSession*>(context)->setReceivedData(item);
}

void SiteSession::setReceivedData(_APICallbackItem* item) {
    if (item == nullptr) return;
    // The record's heap block, released once every receiver has had it.
    const platform::RecordPayload payload(item);
    // The session's own state first, then its own hand-over to the GUI thread.
    if (const _CallbackItem_SiteInfo* info = platform::SiteInfoOf(*item)) siteInfoTaken(*info);
    if (const auto event = platform::NetworkEventOf(*item)) networkEventTaken(*event);
    m_records.setReceivedData(item);
    // Receivers are called without the lock, so that none of them can hold up
    // a decoder thread (which delivers with its decoder lock held) behind a
    // receiver list change or another record. Receivers live until the client
    // has been stopped.
    std::vector<platform::IEventReceiver*> receivers;
    {
        LocalMutex lock(m_receiverMutex);
        receivers = m_receivers;
    }
    for (platform::IEventReceiver* receiver : receivers) receiver->setReceivedData(item);
}

void SiteSession::AddEventRecver(platform::IEventReceiver* receiver) {
    LocalMutex lock(m_receiverMutex);
    if (std::find(m_receivers.begin(), m_receivers.end(), receiver) == m_receivers.end()) {
        m_receivers.push_back(receiver);
    }
}

void SiteSession::RemoveEventRecver(platform::IEventReceiver* receiver) {
    LocalMutex lock(m_receiverMutex);
    const auto it = std::find(m_receivers.begin(), m_receivers.end(), receiver);
    if (it != m_receivers.end()) m_receivers.erase(it);
}

void SiteSession::setSiteInfoState(int32_t state) {
    m_guiThread.assertOnThread("SiteSession::setSiteInfoState");
    m_siteInfoState = state;
}

_CallbackItem_SiteInfo SiteSession::SiteInfo() const {
    LocalMutex lock(m_siteInfoMutex);
    return m_siteInfo;
}

void SiteSession::setSiteInfo(const _CallbackItem_SiteInfo& info) {
    LocalMutex lock(m_siteInfoMutex);
    m_siteInfo = info;
}

int32_t SiteSession::connectedSiteIndex() const {
    m_guiThread.assertOnThread("SiteSession::connectedSiteIndex");
    return m_connectedSiteIndex;
}

void SiteSession::setConnectedSiteIndex(int32_t index) {
    m_guiThread.assertOnThread("SiteSession::setConnectedSiteIndex");
    m_connectedSiteIndex = index;
}

void SiteSession::connectSite(const QString& siteName, int modelId, const std::string& host, int port,
                              const std::string& user, const std::string& password) {
    m_guiThread.assertOnThread("SiteSession::connectSite");
    {
        LocalMutex lock(m_siteInfoMutex);
        m_siteName = siteName;
        m_siteAddress = QString::fromStdString(host);
        m_sitePort = port;
    }
    m_userEnded = false;
    m_alerted = false;
    m_siteUp = false;
    m_siteHeld = true;
    m_context.client.connect(modelId, host, port, user, password);
}

void SiteSession::disconnectSite() {
    // Only a connection still held has an end to come; marking any other
    // would leave siteClosing() set for good.
    if (m_siteHeld.load()) m_userEnded = true;
    m_context.client.disconnect();
}

std::vector<SiteAlert> SiteSession::takeAlertsDue() {
    m_guiThread.assertOnThread("SiteSession::takeAlertsDue");
    std::vector<SiteAlert> alerts;
    LocalMutex lock(m_alertMutex);
    alerts.swap(m_alertsDue);
    return alerts;
}

void SiteSession::alertOnce(const QString& messageKey, const QString& detail) {
    // Once per held connection: its session losses and its end say one thing.
    if (m_alerted.exchange(true) && m_siteHeld.load()) return;
    LocalMutex lock(m_alertMutex);
    m_alertsDue.push_back({messageKey, detail});
}

void SiteSession::siteInfoTaken(const _CallbackItem_SiteInfo& info) {
    setSiteInfo(info);
    m_siteUp = true;
    // Which view's description it is: the view started says.
    const int32_t state = m_siteInfoState.load();
    if (state != kStateIdle) setNState(state);
}

void SiteSession::alertFailure(int32_t code, int32_t reason, const std::string& detail) {
    QString name, address;
    int port = 0;
    {
        LocalMutex lock(m_siteInfoMutex);
        name = m_siteName;
        address = m_siteAddress;
        port = m_sitePort;
    }
    const auto key = ReasonKeys().find(reason);
    const bool known = key != ReasonKeys().end();
    const QString words = BackEndWords(reason, detail);
    if (m_siteUp.load()) {
        // A session of a site that was up failed to open: the site is lost.
        alertOnce("SERVER_DISCONNECTED", Lines({name.isEmpty() ? QString() : platform::Localized("SITE_LOST").arg(name),
                                                known ? platform::Localized(key->second.cause) : QString(), words,
                                                FailureAdvice(reason, true)}));
        return;
    }
    // The connection was never made: the alert opens with its cause. Only a
    // DVR that went away while it was being made (a session's failure of no
    // known cause) has lost it.
    QString message = "ERR_CONNECT_ATTEMPTION_FAILURE";
    QString site = name.isEmpty() ? QString() : platform::Localized("SITE_NOT_CONNECTED").arg(name, address).arg(port);
    if (known) {
        message = key->second.cause;
    } else if (code != API_EVENT_MAIN_CONNECT_FAILED) {
        message = "SERVER_DISCONNECTED";
        site = name.isEmpty() ? QString() : platform::Localized("SITE_LOST_CONNECTING").arg(name);
    }
    alertOnce(message, Lines({site, words, FailureAdvice(reason, false)}));
}

void SiteSession::networkEventTaken(const platform::NetworkEvent& event) {
    // A failure or loss the user caused by ending the connection is no news to him.
    const bool byUser = m_userEnded.load();
    const bool held = m_siteHeld.load();
    const auto siteName = [this] {
        LocalMutex lock(m_siteInfoMutex);
        return m_siteName;
    };
    const auto siteLost = [&] {
        alertOnce("SERVER_DISCONNECTED",
                  Lines({platform::Localized("SITE_LOST").arg(siteName()), FailureAdvice(DIRA_FAILURE_UNKNOWN, true)}));
    };
    switch (event.code) {
        case API_EVENT_MAIN_CONNECTED:
            setNState(kStateMainConnected);
            break;
        case API_EVENT_MAIN_DISCONNECTED:
            if (held && !byUser) siteLost();
            setSiteInfo(_CallbackItem_SiteInfo());
            setNState(kStateIdle);
            m_siteUp = false;
            m_siteHeld = false;
            m_userEnded = false;
            m_alerted = false;
            break;
        case API_EVENT_LIVE_DISCONNECTED:
        case API_EVENT_SEARCH_DISCONNECTED:
            // The DVR dropped a session: the site is gone, and is disconnected
            // as a whole, as after a failed session.
            if (!held || byUser) break;
            siteLost();
            m_context.client.disconnect();
            break;
        case API_EVENT_SETUP_CONNECTED:
            setNState(kStateSetup);
            break;
        case API_EVENT_MAIN_CONNECT_FAILED:
            m_siteHeld = false;
            m_userEnded = false;
            if (!byUser) alertFailure(event.code, event.failure, event.detail);
            m_alerted = false;
            break;
        case API_EVENT_LIVE_CONNECT_FAILED:
        case API_EVENT_SEARCH_CONNECT_FAILED:
        case API_EVENT_SETUP_CONNECT_FAILED:
            m_context.client.disconnect();
            if (!byUser) alertFailure(event.code, event.failure, event.detail);
            break;
        default:
            break;
    }
}

}  // namespace app
