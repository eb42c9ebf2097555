#include "app/MainViews.h"

#include "app/LiveViewController.h"
#include "app/SavedSiteList.h"
#include "app/SearchViewController.h"

namespace app {

RootWindowController::ViewFactory MainViews(SavedSiteList& sites, QString siteListPath) {
    return [&sites, siteListPath](RootWindowController& root, QWidget* parent) {
        return std::vector<MainViewController*>{new LiveViewController(root, sites, siteListPath, {}, parent),
                                                new SearchViewController(root, {}, parent)};
    };
}

}  // namespace app
