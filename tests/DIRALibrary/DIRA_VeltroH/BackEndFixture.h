/*
 * Prepares a back-end and its simulated DVR for a test and turns what both recorded into values
 * that are easy to compare. SetUp gives the two sides the same credential key, Connect starts the
 * DVR if needed and creates the handle, and OpenLive or OpenSearch then opens a session and waits
 * for its result. The DVR is built from config, so a test changes config before StartDvr or
 * Connect. TearDown closes the back-end before it stops the DVR, and then undoes the global
 * settings. The free functions turn requests and reports into texts, counts, field lists and
 * header bytes.
 */
#pragma once

// The fixture of the VeltroH back-end tests: a simulated VeltroH DVR on
// 127.0.0.1, the back-end made through the DIRA functions and a listener
// that records every report.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRAFamilies/DIRAFamilies.h"
#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "DIRALibrary/src/DIRA_VeltroH/MDSIVeltroH.h"
#include "DIRALibrary/src/DIRA_VeltroH/VeltroHLimits.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHCredential.h"
#include "basekit/logging/Log.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/listeners/RecordingListener.h"
#include "tests/support/loopback/LoopbackServer.h"
#include "simulators/veltroh/VeltroHPeer.h"
#include "tests/support/DiraTime.h"

using namespace std::chrono_literals;
using peer::VeltroHDialect;
using peer::VeltroHPeer;
using peer::VeltroHPeerConfig;
using peer::VeltroHRequest;
using peer::VeltroHScript;
using test_support::RecordingListener;
using test_support::Report;
using test_support::ReportKind;

namespace veltroh_test {

// Longer than the 2000 ms keep-alive timeout set in the fixture, so a wait of this length can
// outlast the end of supervision.
inline constexpr auto kWait = 5000ms;

inline VrH::CredentialKey TestKey() {
    VrH::CredentialKey k{};
    // The key is computed, so each call returns the same bytes: 0x5C, 0x5B, 0x52 and so on. The
    // cast keeps the low eight bits once i * 7 exceeds 255.
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0x5C ^ (i * 7));
    return k;
}

// A play position on the day the simulated recordings are made.
inline _DIRA_SYSTEMTIME At(uint16_t hour, uint16_t minute, uint16_t second, uint16_t ms = 0) {
    return test_support::DiraTime(2015, 3, 14, hour, minute, second, ms);
}

// What a request was, in a form easy to compare: the id, or the bypass text.
inline std::string Describe(const VeltroHRequest& r) {
    switch (r.id) {
        case peer::vh::kBypass:
            return r.text;
        case peer::vh::kLogin:
            return "Login";
        case peer::vh::kJpegLogin:
            return "JpegLogin";
        case peer::vh::kDVRInfo:
            return "DVRInfo";
        case peer::vh::kHwInfo:
            return "HwInfo";
        case peer::vh::kProtoVersion:
            return "ProtoVersion";
        case peer::vh::kOSInfo:
            return "OSInfo";
        case peer::vh::kKeepAlive:
            return "KeepAlive";
        case peer::vh::kCloseSite:
            return "CloseSite";
        default: {
            // Holds "0x", eight digits and the closing zero, 11 characters in all. An id without a
            // name of its own, such as 0xAA030201, appears as "0xAA030201".
            char text[16];
            std::snprintf(text, sizeof text, "0x%08X", r.id);
            return text;
        }
    }
}

inline std::vector<std::string> Describe(const std::vector<VeltroHRequest>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(Describe(r));
    return out;
}

inline size_t CountOf(const std::vector<VeltroHRequest>& requests, uint32_t id) {
    return static_cast<size_t>(
        std::count_if(requests.begin(), requests.end(), [id](const VeltroHRequest& r) { return r.id == id; }));
}

// The session reports in order, as "kind:flag" texts.
inline std::vector<std::string> SessionReports(const RecordingListener& listener) {
    std::vector<std::string> out;
    for (const Report& r : listener.reports()) {
        // Other kinds are left out, so a report that isn't about a session can't shift the
        // sequence a test compares.
        switch (r.kind) {
            case ReportKind::MainConnectResult:
            case ReportKind::MainDisconnected:
            case ReportKind::LiveConnectResult:
            case ReportKind::LiveDisconnected:
            case ReportKind::SearchConnectResult:
            case ReportKind::SearchDisconnected:
                out.push_back(std::string(test_support::ReportKindName(r.kind)) + (r.flag ? ":1" : ":0"));
                break;
            default:
                break;
        }
    }
    return out;
}

// Builds the same text as SessionReports, so expected sequences can be written with it. The two
// formats have to change together.
inline std::string Name(ReportKind kind, bool flag) {
    return std::string(test_support::ReportKindName(kind)) + (flag ? ":1" : ":0");
}

class VeltroHBackEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        DIRA_RegisterFamilies();
        const VrH::CredentialKey key = TestKey();
        // The back-end uses the override and the DVR uses the copy in config. Both must hold the
        // same key, so a test that changes one has to change the other.
        ASSERT_TRUE(VrH::SetCredentialKeyOverride(key.data(), key.size()));
        std::copy(key.begin(), key.end(), config.credentialKey.begin());
        // The back-end's console lines would bury the test output.
        previousConsole = setConsoleSink(&discardConsoleLine);
    }
    void TearDown() override {
        // The handle is 0 if the test never created a back-end. Closing and releasing it here,
        // before the fixture's members are destroyed, means the listener still exists for reports
        // made meanwhile.
        if (handle != 0) {
            DIRA_CLOSE(handle);
            DIRA_RELEASE(handle);
        }
        if (dvr) {
            dvr->stop();
            // Faults the DVR noted fail the test even if its own checks passed, unless the test
            // set expectFaults because it provokes them.
            EXPECT_TRUE(expectFaults || dvr->faults().empty()) << ::testing::PrintToString(dvr->faults());
        }
        VrH::ClearCredentialKeyOverride();
        setConsoleSink(previousConsole);
    }

    void StartDvr() {
        dvr = std::make_unique<VeltroHPeer>(config);
        dvr->start();
    }

    // Creates the back-end for the model and connects it (main session only).
    void Connect(eDIRAModelID model, const char* password = nullptr) {
        // A DVR the test has already started is kept, which lets a test work with it before the
        // back-end connects.
        if (!dvr) StartDvr();
        // Stored in the member before any check, so TearDown releases the back-end even if a later
        // assertion leaves this function early.
        handle = DIRA_CREATE(model);
        ASSERT_NE(handle, 0u);
        // Registered before DIRA_CONNECT because the result is reported during that call. The 7 is
        // checked again below, where the report must carry it.
        DIRA_REGISTER_LISTENER(handle, 7, &listener, &listener, &listener, &listener);
        const std::string pw = password ? password : config.password;
        ASSERT_EQ(DIRA_CONNECT(handle, "127.0.0.1", dvr->port(), config.user.c_str(), pw.c_str()), DIRA_OK);
        ASSERT_EQ(listener.count(ReportKind::MainConnectResult), 1u) << "reported at once";
        EXPECT_TRUE(listener.last(ReportKind::MainConnectResult)->flag);
        EXPECT_EQ(listener.last(ReportKind::MainConnectResult)->listenerId, 7u);
        // The successful result above therefore says nothing about whether the DVR accepts the
        // user and password.
        EXPECT_EQ(dvr->connectionCount(), 0) << "Open does not touch the network";
    }

    // The reports are counted before the session is opened: its result may
    // arrive before OpenSession returns.
    bool OpenLive() {
        const size_t before = listener.count(ReportKind::LiveConnectResult);
        EXPECT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_LIVE, 0), DIRA_OK);
        // Waits for one result more than before, so reopening after an earlier result can't be
        // satisfied by the old report. A false return covers both a missing report and one that
        // signals failure.
        auto r = listener.waitForReport(ReportKind::LiveConnectResult, before + 1);
        return r && r->flag;
    }
    bool OpenSearch() {
        const size_t before = listener.count(ReportKind::SearchConnectResult);
        EXPECT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_SEARCH, 0), DIRA_OK);
        auto r = listener.waitForReport(ReportKind::SearchConnectResult, before + 1);
        return r && r->flag;
    }

    // The handle is a CMDSISuperClass pointer held as a number, so it is turned back into that
    // type first and then checked by dynamic_cast. The result is null for handle 0 or a model
    // served by another class, and the pointer is valid only until the handle is released.
    CMDSIVeltroH* BackEnd() const { return dynamic_cast<CMDSIVeltroH*>(reinterpret_cast<CMDSISuperClass*>(handle)); }

    // Keep-alive every 100 ms, supervision ends after 2 s without an answer.
    test_support::ScopedSetting<VrH::VeltroHTiming> timing{{.keepAliveIntervalMs = 100, .keepAliveTimeoutMs = 2000}};
    VeltroHPeerConfig config;
    std::unique_ptr<VeltroHPeer> dvr;
    RecordingListener listener;
    DIRAHandle handle = 0;
    bool expectFaults = false;
    ConsoleSink previousConsole = nullptr;
};

// The 12 bytes of an answer's header, as the DVR sends them.
inline std::vector<uint8_t> AnswerHeader(uint32_t id, uint32_t result, uint32_t length) {
    std::vector<uint8_t> b;
    for (uint32_t v : {id, result, length}) {
        // Writes the highest byte first: 0xAA030201 becomes AA 03 02 01. The shift must be signed,
        // as the loop ends when it drops to -8.
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
    }
    return b;
}

// Keeps the order of the requests and adds an empty entry for a matching request without fields,
// so the size of the result equals CountOf for the same id.
inline std::vector<std::vector<uint32_t>> FieldsOf(const std::vector<VeltroHRequest>& requests, uint32_t id) {
    std::vector<std::vector<uint32_t>> out;
    for (const auto& r : requests) {
        if (r.id == id) out.push_back(r.fields);
    }
    return out;
}

}  // namespace veltroh_test
