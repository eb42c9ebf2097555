#include "DIRALibrary/src/DIRA_Harbex/HarbexStart.h"

namespace Harbex {

StartChoice ChoiceAround(std::optional<unsigned> ahead, std::optional<unsigned> behind, const _DIRA_SYSTEMTIME& time) {
    const auto at = [&time](unsigned slot, bool slotEnd) {
        _DIRA_SYSTEMTIME t = time;
        t.wHour = static_cast<uint16_t>(slot / 6);
        t.wMinute = static_cast<uint16_t>(slot % 6 * 10 + (slotEnd ? 9 : 0));
        t.wSecond = slotEnd ? 59 : 0;
        t.wMilliseconds = 0;
        return t;
    };
    StartChoice choice;
    if (ahead) {
        choice.forward = at(*ahead, false);
    }
    // Nothing before on the day: the DVR is asked from the day's start, and
    // finds an earlier day's recordings or tells there are none.
    choice.backward = behind ? at(*behind, true) : at(0, false);
    return choice;
}

void StartChoices::Set(const std::optional<StartChoice>& choice) {
    LocalMutex lock(m_mutex);
    m_choice = choice;
}

StartChoices::PlayStart StartChoices::TakeFor(bool forward) {
    LocalMutex lock(m_mutex);
    if (!m_choice) {
        return {};
    }
    const std::optional<_DIRA_SYSTEMTIME> found = forward ? m_choice->forward : m_choice->backward;
    if (!found) {
        return {.nothing = true, .at = std::nullopt};
    }
    m_choice.reset();
    return {.nothing = false, .at = found};
}

}  // namespace Harbex
