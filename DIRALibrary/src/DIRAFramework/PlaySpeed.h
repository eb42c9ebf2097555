#pragma once

// The speed of a play, in two forms. DiraPlaySpeed is how fast, with no
// direction: the DIRA function set's play value, which the back-end's
// PlayForward and PlayBackward take, so that an operation of one direction
// cannot be asked to play the other way. PlaySpeed is a direction with a
// DiraPlaySpeed, where the two travel together: the search view's buttons
// and each back-end's pacer. A factor of the recording's own pace goes with
// each (1 plays as recorded, n plays n times as fast); a factor is never 0.
//
// A speed keeps the play value it stands for, since two families tell apart
// values that pace alike. The value is 0 for the recording's pace as the
// client's play commands ask for it, and n for n times it; a play asked with
// the value 1 paces as 0 does. A caller of the DIRA functions may pass any
// word, a negative number wrapped into the unsigned value among them: each
// back-end plays at most at kFastestFactor (Bounded), so that no value runs
// unpaced or reaches a DVR unbounded. What each family does with a value:
//   - Harbex: its requests carry no speed; the client paces at the factor, so
//     0 and 1 play alike. A value above 64 plays at 64.
//   - Legacy: the value is its protocol's signed int, and its size is the
//     speed (1 for 0, at most 64): the play request carries that factor and
//     the client paces at it, so 0 and 1 play alike, and (unsigned)-4 plays
//     at 4.
//   - VeltroH: forward, 0 asks for every frame; any value from 1 on asks the
//     DVR for I-frame play, 1 at the recording's pace, and above 16X only
//     every (factor / 16)-th frame is used. Backward always asks for I-frame
//     play, whatever the value. A value above 64 plays at 64.
//   - Pravik: the request's Speed is the value + 50 (50 for 0, 51 for 1); the
//     client paces at the factor. A value above 64 plays at 64 (Speed 114).
//
// Only where a function set or a wire fixes a number for it is a speed
// turned into that number or made from it, each by one named function: the
// DIRA function set's play value here (DiraPlaySpeed's constructor and
// Value), the client's play command codes in the client layer, each DVR
// family's request fields in its back-end.

// How fast a continuous play goes, whichever way: the DIRA play value.
class DiraPlaySpeed {
public:
    // The fastest play of every family.
    static constexpr unsigned kFastestFactor = 64;

    // The recording's pace (the value 0).
    constexpr DiraPlaySpeed() = default;
    // The play value as the DIRA function set carries it, kept as it is.
    constexpr explicit DiraPlaySpeed(unsigned value) : m_value(value) {}
    // A factor of 0 or 1 is the recording's pace, the value 0.
    static constexpr DiraPlaySpeed OfFactor(unsigned factor) { return DiraPlaySpeed(factor <= 1 ? 0 : factor); }

    constexpr unsigned Value() const { return m_value; }
    constexpr unsigned factor() const { return m_value == 0 ? 1 : m_value; }
    // The speed a back-end plays: kFastestFactor at most, 0 and 1 kept apart.
    constexpr DiraPlaySpeed Bounded() const {
        return DiraPlaySpeed(m_value < kFastestFactor ? m_value : kFastestFactor);
    }

    constexpr bool operator==(const DiraPlaySpeed&) const = default;

private:
    unsigned m_value = 0;
};

class PlaySpeed {
public:
    // Forward at the recording's pace.
    constexpr PlaySpeed() = default;
    // A play that way at that speed.
    constexpr PlaySpeed(bool forward, DiraPlaySpeed speed) : m_forward(forward), m_speed(speed) {}

    // A factor of 0 counts as 1; the recording's pace is the value 0.
    static constexpr PlaySpeed Of(bool forward, unsigned factor) {
        return PlaySpeed(forward, DiraPlaySpeed::OfFactor(factor));
    }
    static constexpr PlaySpeed Forward(unsigned factor = 1) { return Of(true, factor); }
    static constexpr PlaySpeed Backward(unsigned factor = 1) { return Of(false, factor); }

    // The play of DIRA_PLAY_FORWARD or DIRA_PLAY_BACKWARD with that value,
    // the value kept as it is.
    static constexpr PlaySpeed FromDiraValue(bool forward, unsigned value) {
        return PlaySpeed(forward, DiraPlaySpeed(value));
    }
    constexpr unsigned DiraValue() const { return m_speed.Value(); }
    // How fast, without the direction.
    constexpr DiraPlaySpeed Speed() const { return m_speed; }

    constexpr bool forward() const { return m_forward; }
    constexpr unsigned factor() const { return m_speed.factor(); }
    // The same speed in the given direction.
    constexpr PlaySpeed Toward(bool forward) const { return PlaySpeed(forward, m_speed); }

    constexpr bool operator==(const PlaySpeed&) const = default;

private:
    bool m_forward = true;
    DiraPlaySpeed m_speed;
};
