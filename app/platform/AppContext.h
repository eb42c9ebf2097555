#pragma once

// What the windows are given of the platform.

#include "app/platform/Alerts.h"
#include "app/platform/ClientApi.h"
#include "app/platform/MainQueue.h"

namespace platform {

struct AppContext {
    IClientApi& client;
    IMainQueue& queue;
    IAlerts& alerts;
};

}  // namespace platform
