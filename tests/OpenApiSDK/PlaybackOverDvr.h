#pragma once

// What the playback contract suites share: the recording every family's
// simulated DVR holds, the pictures a viewer sees with their pace, and the
// fixture of a client over a family's simulated DVR with a search open.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "ClientEnd.h"
#include "FamilyDvrs.h"
#include "OpenApiSDK/APIObject/OpenApi.h"
#include "OpenApiSDK/APIObject/PlayCommand.h"
#include "TestSupport.h"
#include "tests/support/listeners/PlaybackPace.h"
#include "tests/support/DiraTime.h"
#include "tests/support/Recorder.h"

namespace playback_contract {

using namespace std::chrono_literals;
using test_support::CalendarSeconds;
using test_support::PlaybackPace;
using test_support::ViewerPacingClock;
using testutil::Captured;
using Clock = std::chrono::steady_clock;
using familydvr::FamilyDvr;
using familydvr::Recording;
using familydvr::SimulatedDvr;

inline _DIRA_SYSTEMTIME At(int day, int hour, int minute, int second) {
    return test_support::DiraTime(2024, 3, static_cast<unsigned>(day), static_cast<unsigned>(hour),
                                  static_cast<unsigned>(minute), static_cast<unsigned>(second));
}

// Seconds of the DVR's own clock (its calendar time read as UTC).
inline int64_t LocalSeconds(int day, int hour, int minute, int second) {
    return CalendarSeconds(At(day, hour, minute, second));
}

// The recording of every family, on channels 0 and 1: 4 March 2024 whole, 5
// March until noon. The pictures watched are channel 0's; the others play
// beside it, in whatever order the DVR sends a second's frames.
constexpr int kFirstDay = 4;
constexpr int kLastDay = 5;
const Recording kRecording{.from = LocalSeconds(kFirstDay, 0, 0, 0),
                           .to = LocalSeconds(kLastDay, 12, 0, 0),
                           .perSecond = 4,
                           .channel = 0,
                           .channels = 2};

// Every family, each a row of the playback contracts.
const FamilyDvr kPlaybackFamilies[] = {familydvr::Harbex(), familydvr::VeltroH(), familydvr::Pravik(),
                                       familydvr::Legacy()};

// ---- what the viewer sees -----------------------------------------------------------------

// Recorded pictures of channel 0 within a window of recording time, with
// their arrival; pictures outside the window (still on their way from an
// earlier play) are left out.
class Pictures {
public:
    struct Picture {
        Clock::time_point arrival;
        int64_t second;  // recording time, the DVR's own seconds
        uint64_t atUs;   // on the clock the pictures are timed on (microseconds)
    };

    // Pictures are timed on clock (nullptr: the wall clock), and each one
    // watched lets its time move on.
    void UseClock(ViewerPacingClock* clock) {
        m_state.update([clock](State& s) { s.clock = clock; });
    }

    // Where the pace is measured from: the pictures from `second` on in the
    // play's direction.
    struct PaceStart {
        int64_t second;
        bool forward;
    };

    // Watches the pictures from `from` to `to`. With paceFrom, the pace is
    // measured from there only, decided as each picture comes: however late
    // the test looks, no picture is measured that should not be.
    void Watch(int64_t from, int64_t to, std::optional<PaceStart> paceFrom = std::nullopt) {
        m_state.update([&](State& s) {
            s.from = from;
            s.to = to;
            s.pictures.clear();
            m_pace.Clear();
            s.restartPace = false;
            s.paceFrom = paceFrom;
        });
    }

    // Measures the pace anew from the next picture that opens a second of
    // the recording: with several frames a second, only such a picture tells
    // where in the recording the play is.
    void RestartPace() {
        m_state.update([](State& s) { s.restartPace = true; });
    }

    // The next picture's report waits until Release (at most kHeldAtMost):
    // a picture still being handed on when the test does something.
    void HoldNext() { m_hold.set(Hold::Armed); }
    bool WaitForHeld(std::chrono::milliseconds timeout) const {
        return m_hold.waitFor([](Hold h) { return h == Hold::Holding; }, timeout);
    }
    void Release() { m_hold.set(Hold::None); }

    // What an action run inside a picture's report came to: how long it
    // took, and the pictures counted when it returned.
    struct Acted {
        std::chrono::milliseconds took{0};
        size_t countAtReturn = 0;
    };
    // The report of the nth picture from now (1: the next) runs the action
    // before it returns, as a viewer's own callback may call the client.
    void ActInside(size_t nth, std::function<void()> action) { m_act.set(Act{nth, std::move(action), std::nullopt}); }
    std::optional<Acted> WaitForActed(std::chrono::milliseconds timeout) const {
        if (!m_act.waitFor([](const Act& a) { return a.acted.has_value(); }, timeout)) return std::nullopt;
        return m_act.read([](const Act& a) { return a.acted; });
    }

    // The reports of the nth to the (nth + count - 1)th picture from now
    // throw once the picture is counted, as a viewer's callback may.
    void ThrowInside(size_t nth, size_t count) { m_throw.set(Throw{nth, count}); }

    void Add(const _DVR_SYSTEMTIME& shown) {
        const bool held = m_hold.update([](Hold& h) {
            if (h != Hold::Armed) return false;
            h = Hold::Holding;
            return true;
        });
        if (held) (void)m_hold.waitFor([](Hold h) { return h != Hold::Holding; }, kHeldAtMost);
        _DIRA_SYSTEMTIME time{};
        time.wYear = shown.wYear;
        time.wMonth = shown.wMonth;
        time.wDay = shown.wDay;
        time.wHour = shown.wHour;
        time.wMinute = shown.wMinute;
        time.wSecond = shown.wSecond;
        const int64_t second = CalendarSeconds(time);
        const std::optional<uint64_t> pacedUs = m_state.update([&](State& s) -> std::optional<uint64_t> {
            // A picture of an earlier play, still on its way, lets no time pass.
            if (second < s.from || second > s.to) return std::nullopt;
            const auto now = Clock::now();
            const uint64_t at =
                s.clock != nullptr
                    ? s.clock->Shown()
                    : static_cast<uint64_t>(
                          std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count());
            if (s.restartPace && !s.pictures.empty() && s.pictures.back().second != second) {
                m_pace.Clear();
                s.restartPace = false;
            }
            s.pictures.push_back({now, second, at});
            if (s.paceFrom && (s.paceFrom->forward ? second < s.paceFrom->second : second > s.paceFrom->second)) {
                return std::nullopt;
            }
            return at;
        });
        if (pacedUs) m_pace.FrameAt(time, *pacedUs);
        std::function<void()> action = m_act.update([](Act& a) {
            if (!a.action || --a.left > 0) return std::function<void()>{};
            return std::exchange(a.action, {});
        });
        if (action) {
            const auto start = Clock::now();
            action();
            const Acted acted{std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start), Count()};
            m_act.update([&](Act& a) { a.acted = acted; });
        }
        const bool throws = m_throw.update([](Throw& t) {
            if (t.count == 0) return false;
            if (t.left > 1) {
                --t.left;
                return false;
            }
            --t.count;
            return true;
        });
        if (throws) throw std::runtime_error("a viewer's callback threw");
    }

    std::vector<Picture> All() const {
        return m_state.read([](const State& s) { return s.pictures; });
    }

    size_t Count() const {
        return m_state.read([](const State& s) { return s.pictures.size(); });
    }

    bool WaitForCount(size_t n, std::chrono::milliseconds timeout) const {
        return m_state.waitFor([n](const State& s) { return s.pictures.size() >= n; }, timeout);
    }

    // Waits until a picture timed at or after atUs has come.
    bool WaitForTimed(uint64_t atUs, std::chrono::milliseconds timeout) const {
        return m_state.waitFor([atUs](const State& s) { return !s.pictures.empty() && s.pictures.back().atUs >= atUs; },
                               timeout);
    }

    // Waits until a picture of that second of the recording has come.
    bool WaitForSecond(int64_t second, std::chrono::milliseconds timeout) const {
        return m_state.waitFor(
            [second](const State& s) {
                return std::any_of(s.pictures.begin(), s.pictures.end(),
                                   [second](const Picture& p) { return p.second == second; });
            },
            timeout);
    }

    // Waits until no picture has come for `quiet`; false when pictures kept
    // coming until the time ran out.
    bool WaitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) const {
        const auto deadline = Clock::now() + timeout;
        size_t seen = Count();
        auto last = Clock::now();
        while (last + quiet <= deadline) {
            if (!m_state.waitFor([seen](const State& s) { return s.pictures.size() != seen; }, quiet)) return true;
            seen = Count();
            last = Clock::now();
        }
        return false;
    }

    const PlaybackPace& Pace() const { return m_pace; }

private:
    static constexpr std::chrono::milliseconds kHeldAtMost{20000};
    enum class Hold { None, Armed, Holding };

    struct State {
        int64_t from = 0;
        int64_t to = 0;
        std::vector<Picture> pictures;
        bool restartPace = false;
        std::optional<PaceStart> paceFrom;
        ViewerPacingClock* clock = nullptr;
    };

    struct Act {
        size_t left = 0;
        std::function<void()> action;
        std::optional<Acted> acted;
    };

    struct Throw {
        size_t left = 0;   // pictures up to the first that throws
        size_t count = 0;  // pictures left that throw
    };

    test_support::Watched<State> m_state;
    test_support::Watched<Hold> m_hold{Hold::None};
    test_support::Watched<Act> m_act;
    test_support::Watched<Throw> m_throw;
    PlaybackPace m_pace;
};

// ---- the contract -------------------------------------------------------------------------

// A client over a family's simulated DVR holding a recording, with a search open.
class PlaybackOverDvr : public ::testing::Test {
protected:
    static constexpr auto kWait = 20s;

    virtual FamilyDvr family() const = 0;
    virtual Recording recording() const = 0;

    void SetUp() override {
        family().setUp();
        Recording played = recording();
        played.seed = familydvr::DrawSeed();
        channels = played.channels;
        seedTrace.emplace(
            __FILE__, __LINE__,
            "the DVR's choices drawn from seed " + std::to_string(played.seed) +
                " (--gtest_random_seed=" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ")");
        dvr = family().start({played});
        OpenApi_Create();
        recorder.setHook([this](const Captured& c) {
            if (c.type != API_CALLBACK_VIDEO_FRAME) return;
            const auto frame = c.as<_CallbackItem_VideoFrame>();
            if (frame.stTime.wYear == 0 || c.block.empty()) return;
            // The pacers' clock follows the channel watched: the others'
            // pictures let no time pass, so a channel the DVR sends late is
            // not measured as slow against one sent early.
            if (frame.nChannel == 0) pictures.Add(frame.stTime);
        });
        OpenApi_SetCallback(&testutil::CallbackRecorder::Callback, &recorder);
        OpenApi_Connect(family().model, "127.0.0.1", dvr->port(), "admin", "1234");
        ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECTED, kWait));
        openSearch();
    }

    void TearDown() override {
        testutil::DisconnectAndDestroy(recorder, kWait);
        const auto faults = dvr->faults();
        EXPECT_TRUE(faults.empty()) << faults.front();
        dvr.reset();
        family().tearDown();
    }

    void openSearch() {
        // A search session that comes up sends the site description.
        const size_t sites = recorder.count(API_CALLBACK_SITE_INFO) + 1;
        OpenApi_OpenSearch();
        ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SITE_INFO, sites, kWait));
        OpenApi_SetSearchMask(0, searchMask()[0]);
        OpenApi_SetSearchMask(1, 0);
    }

    // Every channel recorded, as the search masks and the DIRA functions take them.
    std::array<unsigned, 2> searchMask() const { return {channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1u, 0}; }

    // Asks for a day's minutes and waits for them.
    void requestMinutes(int day) {
        const size_t before = minuteTables(day).size();
        OpenApi_RequestRecordMinute(2024, 3, day);
        ASSERT_TRUE(recorder.waitFor(
            [&](const std::vector<Captured>& all) {
                return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const Captured& c) {
                           return c.type == API_CALLBACK_SEARCH_STATE_MIN &&
                                  c.as<_CallbackItem_SearchStateMin>().byDay == day;
                       })) > before;
            },
            kWait));
    }

    // Jumps and plays at once (command 1/2 forward/backward at 1X, 5 at 4X),
    // watching the pictures from the jumped-to time on in the play's
    // direction. The day's minutes come first, as when a viewer picks a
    // minute of the day's table.
    void jumpAndPlay(const _DIRA_SYSTEMTIME& at, unsigned command,
                     std::optional<Pictures::PaceStart> paceFrom = std::nullopt) {
        jumpToPlay(at, command % 2 == 1, paceFrom);
        OpenApi_PlayCommand(command, nullptr);
    }

    // The jump of jumpAndPlay, for a play that way asked for next.
    void jumpToPlay(const _DIRA_SYSTEMTIME& at, bool forward,
                    std::optional<Pictures::PaceStart> paceFrom = std::nullopt) {
        requestMinutes(at.wDay);
        const int64_t from = CalendarSeconds(at);
        pictures.Watch(forward ? from : from - 3600, forward ? from + 3600 : from, paceFrom);
        OpenApi_SearchJump(at.wYear, at.wMonth, at.wDay, at.wHour, at.wMinute, at.wSecond);
    }

    // Pauses and waits until the pictures have stopped (those on their way
    // may still come) and then stay stopped.
    void pauseAndExpectStill() {
        OpenApi_PlayCommand(0, nullptr);
        EXPECT_TRUE(pictures.WaitForQuiet(1s, kWait)) << "pictures kept coming after the pause";
    }

    std::vector<_CallbackItem_SearchStateMin> minuteTables(int day) {
        std::vector<_CallbackItem_SearchStateMin> out;
        for (const Captured& c : recorder.ofType(API_CALLBACK_SEARCH_STATE_MIN)) {
            const auto table = c.as<_CallbackItem_SearchStateMin>();
            if (table.byDay == day) out.push_back(table);
        }
        return out;
    }

    // The pacers play on the viewer's clock, and the pictures are timed on
    // it, until the object goes; every deadline stays on the real clock.
    struct OnViewerClock {
        OnViewerClock(PlaybackOverDvr& test)
            : pacing(test.clock.Clock(), MonotonicClock::Reach::Pacing), pictures(test.pictures) {
            pictures.UseClock(&test.clock);
        }
        ~OnViewerClock() { pictures.UseClock(nullptr); }
        const test_support::ScopedClock pacing;
        Pictures& pictures;
    };

    // Outlives the client: a pacer may still be reading it while the client closes.
    ViewerPacingClock clock;
    std::optional<::testing::ScopedTrace> seedTrace;
    unsigned channels = 1;
    std::unique_ptr<SimulatedDvr> dvr;
    testutil::CallbackRecorder recorder;
    Pictures pictures;
};

}  // namespace playback_contract
