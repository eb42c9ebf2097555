#pragma once

// Where a play begins after a start at a time no recording of the day
// covers: each way where a play finds recordings, forward the next recorded
// ten minutes (none: nothing recorded later on the day), backward the last
// second of the last recorded ones before it, or the day's start when there
// are none. The start takes one of them at once when a play is going on (its
// direction), else the next play or step takes its own. Callers' threads set
// and take the choice under its own lock.

#include <optional>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "basekit/thread/Mutex.h"

namespace Harbex {

struct StartChoice {
    std::optional<_DIRA_SYSTEMTIME> forward;
    std::optional<_DIRA_SYSTEMTIME> backward;
};

// The starts around a time in no recorded slot, from the recorded slots
// found after and before it.
StartChoice ChoiceAround(std::optional<unsigned> ahead, std::optional<unsigned> behind, const _DIRA_SYSTEMTIME& time);

// What the last start at a time without recordings left for the next play or
// step; none once taken or when a time was set since.
class StartChoices {
public:
    // Where a play that way begins: at a time (the choice is then used up),
    // nowhere (nothing recorded that way: the choice stays for a play the
    // other way), or where the position stands (no choice).
    struct PlayStart {
        bool nothing = false;
        std::optional<_DIRA_SYSTEMTIME> at;
    };

    void Set(const std::optional<StartChoice>& choice);
    PlayStart TakeFor(bool forward);

private:
    Mutex m_mutex;
    std::optional<StartChoice> m_choice GUARDED_BY(m_mutex);
};

}  // namespace Harbex
