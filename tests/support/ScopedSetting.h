#pragma once

// A setting the whole process reads, changed for one scope: the guard keeps
// what was in force when it was made and puts it back when it goes, however
// the scope ends (a failed ASSERT included). Store is any type with static
// Current() and Set(value): a family's time limits or buffer bounds
// (FamilySettings<...>, whatever the fields of its struct), or the alive
// checker's settings (ScopedAliveChecker.h). As a fixture's first member it
// holds for the whole test, TearDown and the other members' destructors
// included; guards made inside it put back the fixture's values.
//
//     test_support::ScopedSetting<Harbex::HarbexTiming> timing{{.replyTimeoutMs = 3000}};
//     timing.set({.replyTimeoutMs = 300});  // for the rest of the guard's scope

#include <type_traits>

namespace test_support {

template <class Store>
class [[nodiscard]] ScopedSetting {
public:
    using Value = std::remove_cvref_t<decltype(Store::Current())>;

    // Keeps what is in force and changes nothing yet.
    ScopedSetting() : m_saved(Store::Current()) {}
    explicit ScopedSetting(const Value& value) : ScopedSetting() { Store::Set(value); }
    ~ScopedSetting() { Store::Set(m_saved); }
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

    // Another value until the guard goes; what it puts back stays the same.
    void set(const Value& value) { Store::Set(value); }

private:
    const Value m_saved;
};

}  // namespace test_support
