#pragma once

// Notifications between windows, delivered synchronously on the GUI thread.
// A notification carries one payload under "<name>InfoKey".

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

class NotificationCenter {
public:
    using Handler = std::function<void(const QVariantMap& userInfo)>;

    static NotificationCenter& defaultCenter();

    void addObserver(const void* observer, const QString& name, Handler handler);
    // Removes every observation of the observer.
    void removeObserver(const void* observer);
    // Calls the observers of the name, in order of registration, before it
    // returns. An observer removed by an earlier one is not called.
    void post(const QString& name, const QVariant& payload);

    static QString infoKey(const QString& name) { return name + "InfoKey"; }

private:
    struct Observation {
        uint64_t id;
        const void* observer;
        QString name;
        Handler handler;
    };
    std::vector<Observation> m_observations;
    uint64_t m_nextId = 1;
};

}  // namespace platform
