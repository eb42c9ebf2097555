#pragma once

// The speed of a play, in one form from the search view's buttons through
// the client layer into each back-end and its pacer: the direction, and the
// factor of the recording's own pace (1 plays as recorded, n plays n times as
// fast). A factor is never 0.
//
// Only where a function set or a wire fixes a number for it is a speed
// turned into that number, each by one named function: the DIRA function
// set's play value here, the client's play command codes in the client
// layer, each DVR family's request fields in its back-end. A wire that tells
// apart play values a speed merges (Pravik's Speed gives 0 and 1 their own
// numbers) is made from the play value itself.

class PlaySpeed {
public:
    // Forward at the recording's pace.
    constexpr PlaySpeed() = default;

    // A factor of 0 counts as 1.
    static constexpr PlaySpeed Of(bool forward, unsigned factor) { return PlaySpeed(forward, factor); }
    static constexpr PlaySpeed Forward(unsigned factor = 1) { return PlaySpeed(true, factor); }
    static constexpr PlaySpeed Backward(unsigned factor = 1) { return PlaySpeed(false, factor); }

    // The speed value of the DIRA function set's plays (DIRA_PLAY_FORWARD,
    // DIRA_PLAY_BACKWARD and the back-ends' PlayForward, PlayBackward): 0 is
    // the recording's pace, n is n times it, so 0 and 1 play alike.
    static constexpr PlaySpeed FromDiraValue(bool forward, unsigned value) {
        return PlaySpeed(forward, value == 0 ? 1 : value);
    }
    // The recording's pace goes as 0, as the client's slowest play commands
    // ask for it.
    constexpr unsigned DiraValue() const { return m_factor == 1 ? 0 : m_factor; }

    constexpr bool forward() const { return m_forward; }
    constexpr unsigned factor() const { return m_factor; }
    // The same factor in the given direction.
    constexpr PlaySpeed Toward(bool forward) const { return PlaySpeed(forward, m_factor); }

    constexpr bool operator==(const PlaySpeed&) const = default;

private:
    constexpr PlaySpeed(bool forward, unsigned factor) : m_forward(forward), m_factor(factor == 0 ? 1 : factor) {}

    bool m_forward = true;
    unsigned m_factor = 1;
};
