#include "app/PlaceholderViews.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/RootWindowController.h"
#include "app/platform/Strings.h"

namespace app {

// ---- search view --------------------------------------------------------------

PlaceholderSearchView::PlaceholderSearchView(RootWindowController& root) : m_root(root) {
    m_view = new QWidget();
    auto* layout = new QVBoxLayout(m_view);
    auto* exitButton = new QPushButton(platform::Localized("EXIT_SEARCH"), m_view);
    m_status = new QLabel(platform::Localized("SEARCH_VIEW"), m_view);
    layout->addWidget(exitButton);
    layout->addWidget(m_status, 1);
    QObject::connect(exitButton, &QPushButton::clicked, this, [this] { m_root.SwapCurrentViewTo(0); });
}

PlaceholderSearchView::~PlaceholderSearchView() { delete m_view.data(); }

void PlaceholderSearchView::StartUp() {
    m_root.AddEventRecver(this);
    if (m_root.nState() > kStateIdle) m_root.context().client.openSearch();
}

void PlaceholderSearchView::ShutDown() {
    if (m_root.nState() > kStateIdle) m_root.context().client.closeSearch();
    m_root.RemoveEventRecver(this);
}

void PlaceholderSearchView::setReceivedData(_APICallbackItem* item) {
    if (item->_resType != API_CALLBACK_SITE_INFO) return;
    const int channels = static_cast<_CallbackItem_SiteInfo*>(item)->dwChannelCount;
    m_root.setNState(kStateSearch);
    m_root.context().queue.post(this, [this, channels] {
        m_status->setText(QString("%1: %2 channels").arg(platform::Localized("SEARCH_VIEW")).arg(channels));
    });
}

}  // namespace app
