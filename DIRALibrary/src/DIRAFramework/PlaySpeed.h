#pragma once

// The speed of a play, in one form from the search view's buttons through
// the client layer and the access core into each back-end and its pacer: the
// direction, and the factor of the recording's own pace (1 plays as recorded,
// n plays n times as fast). A factor is never 0.
//
// A speed keeps the DIRA function set's play value it stands for, since two
// families tell apart values that pace alike. The value is 0 for the
// recording's pace as the client's play commands ask for it, and n for n
// times it; a play asked with the value 1 paces as 0 does. What each family
// does with a value:
//   - Harbex: its requests carry no speed; the client paces at the factor, so
//     0 and 1 play alike.
//   - Legacy: the play request carries the factor (1 for both 0 and 1) and
//     the client paces at it: 0 and 1 play alike.
//   - VeltroH: forward, 0 asks for every frame; any value from 1 on asks the
//     DVR for I-frame play, 1 at the recording's pace, and above 16X only
//     every (factor / 16)-th frame is used. Backward always asks for I-frame
//     play, whatever the value.
//   - Pravik: the request's Speed is the value + 50 (50 for 0, 51 for 1); the
//     client paces at the factor.
//
// Only where a function set or a wire fixes a number for it is a speed
// turned into that number or made from it, each by one named function: the
// DIRA function set's play value here (FromDiraValue, DiraValue), the client's
// play command codes in the client layer, each DVR family's request fields in
// its back-end.

class PlaySpeed {
public:
    // Forward at the recording's pace.
    constexpr PlaySpeed() = default;

    // A factor of 0 counts as 1; the recording's pace is the value 0.
    static constexpr PlaySpeed Of(bool forward, unsigned factor) {
        return PlaySpeed(forward, factor <= 1 ? 0 : factor);
    }
    static constexpr PlaySpeed Forward(unsigned factor = 1) { return Of(true, factor); }
    static constexpr PlaySpeed Backward(unsigned factor = 1) { return Of(false, factor); }

    // The play of DIRA_PLAY_FORWARD or DIRA_PLAY_BACKWARD with that value,
    // the value kept as it is.
    static constexpr PlaySpeed FromDiraValue(bool forward, unsigned value) { return PlaySpeed(forward, value); }
    constexpr unsigned DiraValue() const { return m_value; }

    constexpr bool forward() const { return m_forward; }
    constexpr unsigned factor() const { return m_value == 0 ? 1 : m_value; }
    // The same speed in the given direction.
    constexpr PlaySpeed Toward(bool forward) const { return PlaySpeed(forward, m_value); }

    constexpr bool operator==(const PlaySpeed&) const = default;

private:
    constexpr PlaySpeed(bool forward, unsigned value) : m_forward(forward), m_value(value) {}

    bool m_forward = true;
    unsigned m_value = 0;  // the DIRA play value
};
