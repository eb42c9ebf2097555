#pragma once

// A Pravik play that shows nothing, and whether anything is recorded its way.
// The DVR's stream past the end of the recordings stops, or never starts,
// without a word: a play that has shown no picture for silentPlayLimitMs
// asks the record data, channel by channel, from its last picture on in its
// direction (from its jump's time when it has shown none): the rest of that
// day second by second, the rest of its month day by day, then month after
// month, up to the present one going forward or back kMonths going backward.
// Nothing recorded there: the play is reported stopped. A recording found
// ends the check: the DVR has more to send, and the play is checked again
// after another silent spell, up to silentPlayMostMs of silence in all, past
// which the play is reported stopped whatever the record data says. A refused, lost or late answer is no answer:
// the query is asked again kRetryMs later, going on from where the check
// stood, and a play whose record data has not told within
// silentPlayCheckMs of the check's start is reported stopped all the same
// (a DVR silent while a play is in force is reported).
//
// Arm and Disarm come from the threads that play and pause, Check from the
// back-end's reporter thread alone. m_mutex guards the play armed; no lock is
// held while the DVR is asked.

#include <cstdint>
#include <functional>
#include <optional>

#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikclient.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/PravikLimits.h"
#include "basekit/thread/Mutex.h"

namespace Pravik {

class PravikSilentPlay {
public:
    // The months the record data is asked about beyond the play's own.
    static constexpr int kMonths = 120;
    // A query that got no answer is asked again this much later.
    static constexpr uint32_t kRetryMs = 1000;

    struct Play {
        uint64_t generation = 0;  // the pacer's, which every later change of the play moves on
        bool forward = true;
        uint32_t channels = 0;  // bit n: channel n
    };
    // Where the play stands when it is checked.
    struct Standing {
        bool inForce = false;
        int64_t lastPictureUs = 0;  // when it last showed a picture (CLOCK_MONOTONIC), or was asked for
        int64_t from = 0;           // the first DVR second that counts its way
    };

    // The play asked for at nowUs is checked once it has shown nothing for
    // the limit.
    void Arm(const Play& play, int64_t nowUs);
    void Disarm();
    // When the armed play is to be checked next (CLOCK_MONOTONIC); none
    // when nothing is armed.
    std::optional<int64_t> DueUs();
    // At the due time: the generation of the armed play when it is to be
    // reported stopped, standing as stand tells (asked for its generation).
    // Asks the DVR when the play has been silent for the limit.
    std::optional<uint64_t> Check(PravikClient& client, const TIME_ZONE_INFORMATION& tz,
                                  const std::function<Standing(uint64_t generation)>& stand);

private:
    enum class Found { Nothing, Recorded, NoAnswer, Ended };
    // How far a check has come: the span asked about (0: the day, 1: the rest
    // of its month, then the months beyond) and the channel within it.
    struct Cursor {
        int span = 0;
        int channel = 0;
    };
    struct Armed {
        Play play;
        int64_t dueUs = 0;
        int64_t checkSinceUs = 0;  // 0: no check under way
        int64_t from = 0;
        Cursor cursor;
    };

    // Asks span after span from the cursor on, until a recording is found,
    // every span is done, a query goes unanswered or the play ends.
    static Found Look(PravikClient& client, const TIME_ZONE_INFORMATION& tz, const Armed& armed, Cursor& cursor,
                      const Deadline& deadline, const std::function<bool()>& inForce);
    // Replaces the armed play with next, unless another play has been armed since.
    void Update(uint64_t generation, const std::optional<Armed>& next);

    Mutex m_mutex;
    std::optional<Armed> m_armed GUARDED_BY(m_mutex);
};

}  // namespace Pravik
