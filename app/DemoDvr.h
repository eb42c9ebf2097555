#pragma once

// The simulated VeltroH DVR of the tests, run in-process for --demo: model 6
// with four cameras sending live JPEG pictures on 127.0.0.1, and recordings
// on the three days before today and today, whose H.264 pictures show their
// own recording time. Its user, password and credential key are made up at
// random for the run; the key is set in-process for the client and never
// read from or written to the user's key file.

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
};

}  // namespace app
