#pragma once

// The root window's two main views: the live view and the search view.

#include <memory>
#include <vector>

#include "app/EventReceiver.h"

namespace app {

class RootWindowController;

std::vector<std::unique_ptr<MainViewController>> MakeMainViews(RootWindowController& root);

}  // namespace app
