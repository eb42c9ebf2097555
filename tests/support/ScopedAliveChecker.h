#pragma once

// The process-wide alive checker's settings, changed for one scope
// (ScopedSetting.h). The checker does not tell its settings, so the store
// remembers what was last set through it: the checker's own values until
// then. Tests change these settings only through the guard.
//
//     SessionAliveChecker::Settings quick;
//     quick.passPeriodMs = 20;
//     test_support::ScopedAliveChecker alive{quick};

#include <mutex>

#include "networkkit/session/SessionAliveChecker.h"
#include "tests/support/ScopedSetting.h"

namespace test_support {

class AliveCheckerSettings {
public:
    using Settings = SessionAliveChecker::Settings;

    static Settings Current() {
        Record& record = TheRecord();
        std::lock_guard<std::mutex> lock(record.mutex);
        return record.settings;
    }
    static void Set(const Settings& settings) {
        Record& record = TheRecord();
        std::lock_guard<std::mutex> lock(record.mutex);
        record.settings = settings;
        SessionAliveChecker::instance().configure(settings);
    }

private:
    struct Record {
        std::mutex mutex;
        Settings settings;
    };
    static Record& TheRecord() {
        static Record record;
        return record;
    }
};

using ScopedAliveChecker = ScopedSetting<AliveCheckerSettings>;

}  // namespace test_support
