#pragma once

// The root window's two main views: the live view and the search view.

#include <QString>

#include "app/RootWindowController.h"

namespace app {

class SavedSiteList;

// Makes the live view over that site list (saved to that file) and the
// search view.
RootWindowController::ViewFactory MainViews(SavedSiteList& sites, QString siteListPath);

}  // namespace app
