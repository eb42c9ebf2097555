#pragma once

// The playback connection made afresh, where the DVR's pause answers can no
// longer be matched to the requests for certain (OwedAnswers): the old
// connection is closed, a new one is made to the same DVR as the same user,
// and what the user last asked for goes out on it, unseen by the listener.
// What goes out is a pure function of what the client recorded
// (reopenResendOf); PlaybackReopen keeps the rest: where the reopen is, by
// when the new connection must be up, the peer to connect to, and the count
// of control calls that allows one reopen per call.
//
// Not locked: the playback client keeps it under its request mutex, which
// the control calls and the dispatcher take; a control call waits there
// (awaitReopen) while the connection is made afresh.

#include <cstdint>
#include <functional>
#include <string>

#include "DIRALibrary/src/DIRA_Legacy/playback/TimeTable.h"
#include "DIRALibrary/src/DIRAFramework/PlaySpeed.h"
#include "basekit/BitMask32.h"
#include "basekit/Interval.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Deadline.h"
#include "basekit/thread/Mutex.h"
#include "networkkit/protocol/ClientFacade.h"
#include "networkkit/protocol/playback/PlaybackTypes.h"
#include "networkkit/session/LoginInfo.h"

namespace Legacy {

// A play held back (for a pause's answer, a fetch, or a new connection):
// its request and its speed.
struct HeldPlay {
    bool held = false;
    PlayRequest request;
    PlaySpeed speed;
};

// The last jump a control call sent, and the position shown then: while
// that is still the one shown, the jump's picture has not been.
struct SentJump {
    bool sent = false;
    PlayRequest request;
    MediaPosition shownBefore;
};

// What goes out once the connection has been made afresh: the play last
// asked for, and the position the user is at (the jump asked for while its
// picture is not shown yet, else the picture shown last), sent as that jump
// again when it is the last call and still unanswered. backToShown: the
// position is the jump back to the picture shown last, so the play after it
// goes on from that picture.
struct ReopenResend {
    HeldPlay play;
    bool hasPosition = false;
    bool asJump = false;
    bool backToShown = false;
    PlayRequest position;
};

// The time table the client last fetched: the day, the channels and the
// table (null: none).
struct KnownTable {
    Interval interval;
    BitMask32 channels;
    const TimeTable* table = nullptr;
};

// What the client recorded of the user's requests and of what was shown.
struct PlaybackRecord {
    // The play a time table's fetch holds; else, when playInForce, the play
    // last asked for (running, or held for a pause's answer).
    HeldPlay fetchHold;
    bool playInForce = false;
    HeldPlay lastPlay;
    // The last play, step or jump sent, and the last jump a control call sent.
    PlayRequest lastRequest;
    SentJump lastJump;
    // The last picture shown: its position and recording time (invalid:
    // none yet), and the section of the last jump sent.
    MediaPosition position;
    DateTime shownTime;
    uint32_t jumpSection = 0;
    // A jump went out and the DVR has not paused since.
    bool jumped = false;
};

// A jump request to a time, on the section given.
PlayRequest jumpRequest(const BitMask32& channels, uint32_t audioMask, const DateTime& time, uint32_t section);

// The jump to the picture shown last (shown, recorded in section) on the
// channels of play: the play's own section while it still recorded the
// picture, else the latest that did. A jump names whole seconds and the DVR
// goes on after the second's first picture: a play that goes on backward
// (backward) is put at the next second of the same day, so that none of the
// shown second's pictures before the one shown is passed over; the play's
// frames up to the shown picture are then its run-up. False when no picture
// has been shown or its section is unknown.
bool jumpBackRequest(const PlayRequest& play, const DateTime& shown, uint32_t section, const KnownTable& table,
                     bool backward, PlayRequest& jump);

// What a reopen resends, from what the client recorded.
ReopenResend reopenResendOf(const PlaybackRecord& record, const KnownTable& table);

class PlaybackReopen {
public:
    // mayWait: whether the calling thread may wait for a reopen (not the
    // dispatcher, which makes it).
    PlaybackReopen(Mutex& ordering, std::function<bool()> mayWait);

    bool underWay() const { return _reopen != Reopen::None; }
    // The new connection is being made: its handle is the client's.
    bool connecting() const { return _reopen == Reopen::Connecting; }
    // By when the new connection must be up.
    const Deadline& due() const { return _reopenDue; }

    // A control call: each may cause one reopen at most.
    void controlCall() { ++_controlCalls; }
    // A reopen may start: none is under way, a connection is up, and none
    // was made since the last control call.
    bool mayStart(int handle) const;
    // The old connection is closing; resumed goes out on the new one, which
    // must be up by due.
    void start(const ReopenResend& resumed, const Deadline& due);
    // A close of the client's connection is the old one of a reopen, asked
    // for: the new one is to be made.
    bool closedForReopen(int code) const;
    // Whom the new connection logs in as, where.
    ConnectionInfo peer() const;
    // The new connection is being made.
    void connectingAgain() { _reopen = Reopen::Connecting; }
    // A pause asked for while the connection is made afresh: nothing plays
    // on the new one, which only puts the DVR where the user is.
    void pausedMeanwhile() {
        _resend.play = HeldPlay();
        _resend.asJump = false;
    }
    // The new connection is ready: the reopen ends; what then goes out.
    ReopenResend finish();
    // The reopen ends (done, given up, or the session closed); the control
    // calls waiting go on.
    void endReopen();
    // A control call waits while the connection is made afresh (within the
    // call bound): what it sends goes out on the new connection, after what
    // the user asked for before. ordering: the mutex given at construction.
    void awaitReopen(Mutex& ordering) REQUIRES(ordering);

    // Where the DVR is and as whom the client logged in, kept from the
    // connect to the session's end.
    void keepPeer(const std::string& address, int port, const char* user, const char* password);
    void forgetPeer();
    // A new session: nothing under way, no peer, no call counted.
    void reset();

private:
    // The old connection closing, then the new one connecting (its handle
    // is the client's), until its calendar.
    enum class Reopen { None, Closing, Connecting };
    struct Peer {
        std::string address;
        int port = 0;
        LoginInfo login;
    };

    Mutex& _ordering;
    Condition _reopenDone;
    std::function<bool()> _mayWait;
    Reopen _reopen = Reopen::None;
    Deadline _reopenDue = Deadline::None();
    ReopenResend _resend;
    Peer _peer;
    // Control calls made on this connection, and the count at the last
    // reopen.
    uint64_t _controlCalls = 0;
    uint64_t _reopenedAtCall = UINT64_MAX;
};

}  // namespace Legacy
