/*
 * Defers making the two views until the returned factory is called.
 */
#include "app/MainViews.h"

#include "app/LiveViewController.h"
#include "app/SavedSiteList.h"
#include "app/SearchViewController.h"

namespace app {

RootWindowController::ViewFactory MainViews(SavedSiteList& sites, QString siteListPath) {
    // The list is captured by reference, so it must outlive the factory and the live view.
    return [&sites, siteListPath](SiteConnection& site, platform::AppContext context, QWidget* parent) {
        // In MainViewIndex order: live 0, search 1.
        return std::vector<MainViewController*>{new LiveViewController(site, context, sites, siteListPath, {}, parent),
                                                new SearchViewController(site, context, {}, parent)};
    };
}

}  // namespace app
