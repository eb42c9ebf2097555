#pragma once

// The simulated VeltroH DVR of the tests, run in-process for --demo: model 6
// with four cameras sending live JPEG pictures on 127.0.0.1, and recordings
// on the three days before today and today, whose H.264 pictures show their
// own recording time. Its user, password and credential key are made up at
// random for the run; the key is set in-process for the client as the key of
// this DVR alone (its address and port), and never read from or written to
// the user's key file: the user's own VeltroH sites keep the configured key.

#include <memory>
#include <string>

#include "app/SavedSiteList.h"

namespace peer {
class VeltroHPeer;
}

namespace app {

class DemoDvr {
public:
    static constexpr const char* kSiteName = "Demo DVR";
    static constexpr const char* kAddress = "127.0.0.1";

    DemoDvr();
    ~DemoDvr();
    DemoDvr(const DemoDvr&) = delete;
    DemoDvr& operator=(const DemoDvr&) = delete;

    // Starts the DVR; false (with *error set) when it cannot.
    bool start(std::string* error);
    void stop();
    // The ready site "Demo DVR" for the site list of this run.
    SiteRecord site() const;

private:
    std::unique_ptr<peer::VeltroHPeer> m_dvr;
    std::string m_user;
    std::string m_password;
    int m_keyPort = 0;  // the DVR's port, whose key is set
};

}  // namespace app
