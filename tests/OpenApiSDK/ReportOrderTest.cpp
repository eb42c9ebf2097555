// The order check of the contract and hostile tests (ReportsOutOfOrder) on
// report sequences written out by hand: it must flag what a back-end may not
// report, whichever family it is, so that a clean run means something.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "OpenApiSDK/APIObject/APICallbackItem.h"
#include "TestSupport.h"

namespace {

using testutil::Captured;
using testutil::OpenNote;
using testutil::Session;

// One step of a sequence: a report the client heard, or an open it asked for.
struct Step {
    int32_t event = -1;  // a network event code; -1: the site description
    bool open = false;
    Session session = Session::Live;
};

Step Event(int32_t code) { return {code, false, Session::Live}; }
Step Site() { return {-1, false, Session::Live}; }
Step Open(Session session) { return {-1, true, session}; }

std::string Check(const std::vector<Step>& steps) {
    std::vector<Captured> records;
    std::vector<OpenNote> opens;
    for (const Step& step : steps) {
        if (step.open) {
            opens.push_back({records.size(), step.session});
            continue;
        }
        Captured c;
        if (step.event < 0) {
            c.type = API_CALLBACK_SITE_INFO;
        } else {
            _CallbackItem_NetworkEvent e;
            e.nEventCode = step.event;
            c.type = API_CALLBACK_NETWORK_EVENT;
            c.raw.resize(sizeof(e));
            std::memcpy(c.raw.data(), &e, sizeof(e));
        }
        records.push_back(std::move(c));
    }
    return testutil::ReportsOutOfOrder(records, opens, 1);
}

// A session's end must come after it was reported up (a site description for
// live and search, "setup connected" for setup): one that comes first is
// flagged, for every session and each way the session can end.
TEST(ReportOrder, AnEndBeforeItsConnectIsFlaggedForEverySession) {
    const struct {
        const char* name;
        Session session;
        Step up;
        int32_t end;
    } cases[] = {
        {"live lost", Session::Live, Site(), API_EVENT_LIVE_DISCONNECTED},
        {"search lost", Session::Search, Site(), API_EVENT_SEARCH_DISCONNECTED},
        {"setup closed", Session::Setup, Event(API_EVENT_SETUP_CONNECTED), API_EVENT_SETUP_CLOSED},
        {"setup closed by the DVR", Session::Setup, Event(API_EVENT_SETUP_CONNECTED), API_EVENT_SETUP_CLOSED_BY_DVR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Step connected = Event(API_EVENT_MAIN_CONNECTED);
        const Step ended = Event(API_EVENT_MAIN_DISCONNECTED);
        EXPECT_EQ(Check({connected, Open(c.session), c.up, Event(c.end), ended}), "");
        const std::string early = Check({connected, Open(c.session), Event(c.end), c.up, ended});
        EXPECT_NE(early.find("without being up"), std::string::npos) << early;
        // Another session up before it does not count for this one.
        const Session other = c.session == Session::Live ? Session::Search : Session::Live;
        EXPECT_NE(Check({connected, Open(other), Site(), Open(c.session), Event(c.end), c.up, ended}), "");
    }
}

}  // namespace
