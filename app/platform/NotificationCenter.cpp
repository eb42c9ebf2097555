/*
 * Keeps a list of handlers by name and calls the matching ones inside post, with no lock, so
 * registering and posting belong on one thread.
 */
#include "app/platform/NotificationCenter.h"

#include <algorithm>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

void NotificationCenter::addObserver(const void* observer, const QString& name, Handler handler) {
    m_observations.push_back({m_nextId++, observer, name, std::move(handler)});
}

void NotificationCenter::removeObserver(const void* observer) {
    std::erase_if(m_observations, [&](const Observation& o) { return o.observer == observer; });
}

void NotificationCenter::post(const QString& name, const QVariant& payload) {
    const QVariantMap userInfo{{infoKey(name), payload}};
    // Ids are kept, not iterators: a handler may add or remove observers, which can move the
    // vector's elements. One added during the post has no id here and waits for the next.
    std::vector<uint64_t> ids;
    for (const auto& o : m_observations) {
        if (o.name == name) ids.push_back(o.id);
    }
    for (uint64_t id : ids) {
        const auto it = std::find_if(m_observations.begin(), m_observations.end(),
                                     [&](const Observation& o) { return o.id == id; });
        if (it == m_observations.end()) continue;
        const Handler handler = it->handler;  // the observer may remove itself
        handler(userInfo);
    }
}

}  // namespace platform
