/*
 * Puts a client's context into its empty starting state on construction and on each reset, wiping
 * the password before its string is emptied.
 */
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikclientcontext.h"

#include "basekit/util/WipeSecret.h"

namespace Pravik {

namespace {

void wipe(std::string& text) {
    WipeSecret(text);
    text.clear();
}

}  // namespace

PravikClientContext::PravikClientContext() { reset(); }

PravikClientContext::~PravikClientContext() { wipe(password); }

// The camera status and the record fields keep their values here.
void PravikClientContext::reset() {
    host.clear();
    user.clear();
    wipe(password);
    sessionId.clear();
    streamSessionId.clear();
    port = 0;
    timeLimitMs = kDefaultTimeLimitMs;
    deviceInfo.size = sizeof(PravikDeviceInfo);
    cameraInfo.size = sizeof(PravikCameraInfo);
}

}  // namespace Pravik
