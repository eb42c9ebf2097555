#pragma once

// A stand-in for the search view: it opens and closes the search session
// and shows the site's channel count, so that switching views can be used
// and tested until the real search view exists.

#include <QPointer>

#include <memory>

#include "app/EventReceiver.h"

class QLabel;

namespace app {

class RootWindowController;

class PlaceholderSearchView final : public MainViewController {
public:
    explicit PlaceholderSearchView(RootWindowController& root);
    ~PlaceholderSearchView() override;

    void StartUp() override;
    void ShutDown() override;
    QWidget* view() override { return m_view.data(); }
    void setReceivedData(_APICallbackItem* item) override;

private:
    RootWindowController& m_root;
    QPointer<QWidget> m_view;
    QLabel* m_status = nullptr;
};

}  // namespace app
