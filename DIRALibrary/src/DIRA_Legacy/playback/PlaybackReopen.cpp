#include "DIRALibrary/src/DIRA_Legacy/playback/PlaybackReopen.h"

#include <set>
#include <utility>

#include "DIRALibrary/src/DIRA_Legacy/util/LegacyLimits.h"
#include "basekit/Exception.h"
#include "networkkit/session/DisconnectionReason.h"

namespace Legacy {

PlayRequest jumpRequest(const BitMask32& channels, uint32_t audioMask, const DateTime& time, uint32_t section) {
    PlayRequest request;
    request.type = PlayRequest::JUMP;
    request.interval = Interval(time);
    request.channelMask = channels;
    request.direction = PlayRequest::FORWARD;
    request.parameter = section;
    request.audioMask = audioMask;
    return request;
}

bool jumpBackRequest(const PlayRequest& play, const DateTime& shown, uint32_t section, const KnownTable& table,
                     bool backward, PlayRequest& jump) {
    if (shown.date() == Date::InvalidDate || shown.time() == Time::InvalidTime) {
        return false;
    }
    // Not past the day: a play's interval is the day of its table.
    const DateTime next = backward ? shown.addSeconds(1) : shown;
    const DateTime at = next.date() == shown.date() ? next : shown;
    const Interval point(at);
    const uint32_t channels = play.channelMask.asUint32();
    if (table.table != nullptr && table.interval.contains(point) &&
        (channels & table.channels.asUint32()) == channels) {
        std::set<uint32_t> sections;
        table.table->sectionsInInterval(play.channelMask, point, sections);
        if (!sections.empty() && sections.count(section) == 0) {
            section = *sections.rbegin();
        }
    }
    if (section == 0) {
        return false;
    }
    jump = jumpRequest(play.channelMask, play.audioMask, at, section);
    return true;
}

ReopenResend reopenResendOf(const PlaybackRecord& record, const KnownTable& table) {
    ReopenResend resumed;
    if (record.fetchHold.held) {
        // A fetch's table will not come on the old connection; the play it
        // holds goes on with the new one.
        resumed.play = record.fetchHold;
    } else if (record.playInForce) {
        resumed.play = HeldPlay{true, record.lastPlay.request, record.lastPlay.speed};
    }
    if (record.lastJump.sent && record.lastJump.shownBefore == record.position) {
        // The jump is still the user's last word and unanswered: the user
        // sees its picture and its pause as if it had been answered.
        resumed.hasPosition = true;
        resumed.position = record.lastJump.request;
        resumed.asJump = !resumed.play.held && record.jumped;
    } else {
        // With no play to go on, the direction of the next is not known: the
        // DVR is put at the shown picture's second.
        const bool backward = resumed.play.held && resumed.play.request.direction == PlayRequest::BACKWARD;
        resumed.hasPosition = jumpBackRequest(resumed.play.held ? resumed.play.request : record.lastRequest,
                                              record.shownTime, record.jumpSection, table, backward, resumed.position);
        resumed.backToShown = resumed.hasPosition;
    }
    return resumed;
}

PlaybackReopen::PlaybackReopen(Mutex& ordering, std::function<bool()> mayWait)
    : _ordering(ordering), _reopenDone(&ordering), _mayWait(std::move(mayWait)) {}

bool PlaybackReopen::mayStart(int handle) const {
    return _reopen == Reopen::None && handle != -1 && _reopenedAtCall != _controlCalls;
}

void PlaybackReopen::start(const ReopenResend& resumed, const Deadline& due) {
    _resend = resumed;
    _reopen = Reopen::Closing;
    _reopenDue = due;
    _reopenedAtCall = _controlCalls;
}

bool PlaybackReopen::closedForReopen(int code) const {
    // Only the close asked for: one the DVR or the dispatcher's end made
    // first ends the session as any loss.
    return _reopen == Reopen::Closing && code == IDisconnectionReason::REQUESTED;
}

ConnectionInfo PlaybackReopen::peer() const {
    return ConnectionInfo(_peer.address.c_str(), _peer.port, _peer.login.name(), _peer.login.password());
}

ReopenResend PlaybackReopen::finish() {
    endReopen();
    return std::exchange(_resend, ReopenResend());
}

void PlaybackReopen::endReopen() {
    _reopen = Reopen::None;
    _reopenDue = Deadline::None();
    _reopenDone.broadcast();
}

void PlaybackReopen::awaitReopen(Mutex& ordering) {
    BK_ASSERT(&ordering == &_ordering);
    if (!_mayWait()) {
        return;
    }
    const Deadline deadline = DeadlineOfCall();
    while (_reopen != Reopen::None && deadline.Wait(ordering, _reopenDone)) {
    }
}

void PlaybackReopen::keepPeer(const std::string& address, int port, const char* user, const char* password) {
    _peer.address = address;
    _peer.port = port;
    _peer.login.set(user, password);
}

void PlaybackReopen::forgetPeer() {
    _peer.address.clear();
    _peer.port = 0;
    _peer.login.set("", "");
}

void PlaybackReopen::reset() {
    endReopen();
    forgetPeer();
    _resend = ReopenResend();
    _controlCalls = 0;
    _reopenedAtCall = UINT64_MAX;
}

}  // namespace Legacy
