#pragma once

// Test doubles of the platform layer: a main queue the test runs by hand
// with a virtual clock, recorded alerts, a recording client, a fixed clock,
// a hand-fired timer and a scripted save-path dialog.

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/platform/Alerts.h"
#include "app/platform/Clock.h"
#include "app/platform/ClientApi.h"
#include "app/platform/MainQueue.h"
#include "app/platform/SavePathDialog.h"
#include "OpenApiSDK/APIObject/PlayCommand.h"

namespace testdoubles {

class ManualMainQueue final : public platform::IMainQueue {
public:
    void post(QObject* owner, Task task) override;
    DelayedId postDelayed(QObject* owner, int ms, Task task) override;
    void cancel(DelayedId id) override;

    // Runs the posted tasks (and those they post) whose owner still lives.
    void runPosted();
    // Moves the virtual clock on and runs the delayed tasks due by then,
    // each followed by the tasks it posted.
    void advance(int ms);
    size_t pendingDelayed() const;

private:
    struct Posted {
        QPointer<QObject> owner;
        Task task;
    };
    struct Delayed {
        DelayedId id;
        int64_t due;
        QPointer<QObject> owner;
        Task task;
    };
    mutable std::mutex m_mutex;
    std::vector<Posted> m_posted;
    std::vector<Delayed> m_delayed;
    int64_t m_now = 0;
    DelayedId m_nextId = 1;
};

struct Alert {
    QString title, message, button;
    QString detail{};  // the informative text
    bool operator==(const Alert&) const = default;
};

inline void PrintTo(const Alert& alert, std::ostream* out) {
    *out << "{" << alert.title.toStdString() << ", " << alert.message.toStdString() << ", "
         << alert.button.toStdString() << ", \"" << alert.detail.toStdString() << "\"}";
}

class RecordingAlerts final : public platform::IAlerts {
public:
    using platform::IAlerts::showOver;
    void showOver(QWidget* window, const QString& titleKey, const QString& messageKey, const QString& buttonKey,
                  const QString& detail) override {
        shown.push_back({titleKey, messageKey, buttonKey, detail});
        lastOver = window;
        if (onShow) onShow();
    }
    std::vector<Alert> shown;
    // The window the last one stood over, as given (none: the active one).
    QPointer<QWidget> lastOver;
    std::function<void()> onShow;
};

struct ConnectCall {
    int modelId;
    std::string host;
    int port;
    std::string user;
    std::string password;
    bool operator==(const ConnectCall&) const = default;
};

// Records every call; thread-safe, since core threads call it too.
class FakeClientApi final : public platform::IClientApi {
public:
    void create() override { note("create"); }
    void destroy() override { note("destroy"); }
    void setCallback(OpenApiCallbackFunc callback, void* context) override;
    void connect(int modelId, const std::string& host, int port, const std::string& user,
                 const std::string& password) override;
    void disconnect() override;
    void openLive(int mode) override { note("openLive " + std::to_string(mode)); }
    void setChannelSelection(const ChannelSelection& channels, int streamFlag) override {
        note("setChannelSelection " + ChannelList(channels) + " " + std::to_string(streamFlag));
    }
    void closeLive() override { note("closeLive"); }
    void ptzControl(int action, int channel) override {
        note("ptzControl " + std::to_string(action) + " " + std::to_string(channel));
    }
    void openSearch() override { note("openSearch"); }
    void setSearchSelection(const ChannelSelection& channels) override {
        note("setSearchSelection " + ChannelList(channels));
    }
    void closeSearch() override { note("closeSearch"); }
    void searchJump(int year, int month, int day, int hour, int minute, int second) override {
        note("searchJump " + std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day) + " " +
             std::to_string(hour) + ":" + std::to_string(minute) + ":" + std::to_string(second));
    }
    // Noted as the play or the pause the code stands for.
    void playCommand(unsigned command, const std::function<void()>& listed) override {
        if (const std::optional<PlaySpeed> speed = PlaySpeedOfCommand(command)) {
            note(std::string("play ") + (speed->forward() ? "forward " : "backward ") +
                 std::to_string(speed->factor()) + "X");
        } else if (command == kPlayCommandPause) {
            note("pausePlay");
        } else {
            note("playCommand " + std::to_string(command));
        }
        if (listed) listed();
    }
    // Not noted: `done` runs at once, as when the client's worker is idle,
    // unless the test holds it back (holdSearchCommands) until
    // finishSearchCommands.
    void afterSearchCommands(const std::function<void()>& done) override;
    void requestRecordDay(uint16_t year, uint16_t month) override {
        note("requestRecordDay " + std::to_string(year) + " " + std::to_string(month));
    }
    void requestRecordMinute(int year, int month, int day) override {
        note("requestRecordMinute " + std::to_string(year) + " " + std::to_string(month) + " " + std::to_string(day));
    }

    // Sends a record through the registered callback, as the client does.
    void deliver(_APICallbackItem* item);
    void deliverEvent(int code);

    std::vector<std::string> calls() const;
    size_t count(const std::string& call) const;
    std::vector<ConnectCall> connects() const;
    void clear();
    // Called (outside the double's lock) when disconnect() is.
    std::function<void()> onDisconnect;
    // The search commands asked for so far are carried out: the `done`s held back run.
    void finishSearchCommands();
    bool holdSearchCommands = false;

private:
    // The channels of a selection, runs as "0-3,9,32-63" ("-" for none).
    static std::string ChannelList(const ChannelSelection& channels) {
        std::string list;
        for (unsigned c = 0; c < ChannelSelection::kChannels; ++c) {
            if (!channels.Has(c)) continue;
            unsigned last = c;
            while (channels.Has(last + 1)) ++last;
            if (!list.empty()) list += ',';
            list += std::to_string(c);
            if (last > c) {
                list += '-';
                list += std::to_string(last);
            }
            c = last;
        }
        return list.empty() ? "-" : list;
    }
    void note(const std::string& call);
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<ConnectCall> m_connects;
    OpenApiCallbackFunc m_callback = nullptr;
    void* m_context = nullptr;
    std::vector<std::function<void()>> m_heldDone;
};

class FixedClock final : public platform::IClock {
public:
    explicit FixedClock(QDateTime now) : time(std::move(now)) {}
    QDateTime now() const override { return time; }
    QDateTime time;
};

class ManualRepeatingTimer final : public platform::IRepeatingTimer {
public:
    void start(int intervalMs, std::function<void()> task) override {
        interval = intervalMs;
        m_task = std::move(task);
    }
    void stop() override { m_task = nullptr; }
    bool active() const override { return static_cast<bool>(m_task); }
    void fire() {
        if (m_task) m_task();
    }
    int interval = 0;

private:
    std::function<void()> m_task;
};

class ScriptedSavePathDialog final : public platform::ISavePathDialog {
public:
    std::optional<QString> ask(QWidget*, const QString& folder, const QString& suggestedName, const QString&) override {
        asked.push_back(folder + "/" + suggestedName);
        return answer;
    }
    std::optional<QString> answer;
    std::vector<QString> asked;
};

}  // namespace testdoubles
