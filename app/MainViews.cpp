#include "app/MainViews.h"

#include "app/LiveViewController.h"
#include "app/SearchViewController.h"
#include "app/SavedSiteList.h"

namespace app {

std::vector<std::unique_ptr<MainViewController>> MakeMainViews(RootWindowController& root) {
    std::vector<std::unique_ptr<MainViewController>> views;
    views.push_back(std::make_unique<LiveViewController>(root, SavedSiteList::instance(), SiteListFilePath()));
    views.push_back(std::make_unique<SearchViewController>(root));
    return views;
}

}  // namespace app
