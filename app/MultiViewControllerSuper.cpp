#include "app/MultiViewControllerSuper.h"

#include <QDateTimeEdit>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryFile>

#include <algorithm>
#include <iterator>
#include <map>

#include "app/ChildWindow.h"
#include "app/RootWindowController.h"
#include "app/SnapshotWindowController.h"
#include "app/platform/SavePathDialog.h"
#include "app/platform/Paths.h"

namespace app {

namespace {
constexpr int kClockIntervalMs = 1000;
// Around the movie zone: 38 points on its left, the view's bar above it, the
// clock and the layout and page buttons on its right, a bar below it.
constexpr int kZoneLeft = 38;
constexpr int kMargin = 6;

// The height of a bar: its tallest kind of control, so that both views' bars,
// and so their zones, are the same height.
int BarHeight() {
    const QPushButton button(QStringLiteral("X"));
    const QDateTimeEdit edit;
    return std::max({28, button.sizeHint().height(), edit.sizeHint().height()});
}
const platform::IClock& SystemClockInstance() {
    static const platform::SystemClock clock;
    return clock;
}

_CallbackItem_SiteInfo RootSiteInfo() {
    RootWindowController* root = RootWindowController::instance();
    return root != nullptr ? root->SiteInfo() : _CallbackItem_SiteInfo();
}

// A shown button is usable; a hidden one is also disabled.
void SetShown(QPushButton* button, bool shown) {
    button->setVisible(shown);
    button->setEnabled(shown);
}

}  // namespace

std::optional<std::pair<int32_t, int32_t>> LayoutOfTag(int32_t tag) {
    static const std::map<int32_t, std::pair<int32_t, int32_t>> kLayouts = {
        {kButton4A, {2, 0}}, {kButton4B, {2, 4}}, {kButton4C, {2, 8}}, {kButton4D, {2, 12}},
        {kButton9A, {3, 0}}, {kButton9B, {3, 9}}, {kButton16, {4, 0}}, {kButton32, {5, 0}}};
    const auto it = kLayouts.find(tag);
    if (it == kLayouts.end()) return std::nullopt;
    return it->second;
}

MultiViewControllerSuper::MultiViewControllerSuper(MultiViewServices services)
    : m_clock(services.clock != nullptr ? *services.clock : SystemClockInstance()),
      m_ownSaveDialog(services.saveDialog == nullptr ? std::make_unique<platform::QtSavePathDialog>() : nullptr),
      m_saveDialog(services.saveDialog != nullptr ? services.saveDialog : m_ownSaveDialog.get()),
      m_dateTimer(services.clockTimer ? std::move(services.clockTimer)
                                      : std::make_unique<platform::QtRepeatingTimer>()) {
    m_view = new QWidget();
    auto* grid = new QGridLayout(m_view);
    grid->setContentsMargins(kZoneLeft, kMargin, kMargin, kMargin);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(kMargin);
    // Each bar is a strip of one height in both views, empty or not, so both
    // views give their zones the same room.
    m_barHeight = BarHeight();
    const auto bar = [this, grid](int row) {
        auto* strip = new QWidget(m_view);
        strip->setFixedHeight(m_barHeight);
        auto* layout = new QHBoxLayout(strip);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(kMargin);
        grid->addWidget(strip, row, 0, 1, 2);
        return layout;
    };
    m_topBar = bar(0);

    // The zone takes every point the window gives it; its layout keeps the
    // tiles' shape (see MovieZoneLayout).
    auto* zone = new QWidget(m_view);
    zone->setAutoFillBackground(true);
    QPalette palette = zone->palette();
    palette.setColor(QPalette::Window, Qt::black);
    zone->setPalette(palette);
    zone->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    grid->addWidget(zone, 1, 0);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(0, 1);

    auto* side = new QVBoxLayout();
    m_dateText = new QLabel(m_view);
    m_dateText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Two lines of the clock, so that the column does not move when it ticks.
    m_dateText->setMinimumHeight(2 * m_dateText->fontMetrics().lineSpacing() + 4);
    side->addWidget(m_dateText);
    auto* buttons = new QGridLayout();
    buttons->setSpacing(kMargin);
    side->addLayout(buttons);
    side->addStretch(1);
    grid->addLayout(side, 1, 1);

    m_bottomBar = bar(2);

    m_viewsController = std::make_unique<MultipleViewController>(&RootSiteInfo);
    m_viewsController->setMovieZone(zone);
    m_viewsController->setDivSeqByPageBtn(2, 0);
    m_channelMode = 0;
    m_CurrentChannelMask = {};

    // Layout and page buttons, two to a row.
    const std::pair<QPushButton * MultiViewControllerSuper::*, const char*> kButtons[] = {
        {&MultiViewControllerSuper::button_4A, "4A"},       {&MultiViewControllerSuper::button_4B, "4B"},
        {&MultiViewControllerSuper::button_4C, "4C"},       {&MultiViewControllerSuper::button_4D, "4D"},
        {&MultiViewControllerSuper::button_9A, "9A"},       {&MultiViewControllerSuper::button_9B, "9B"},
        {&MultiViewControllerSuper::button_16, "16"},       {&MultiViewControllerSuper::button_32, "36"},
        {&MultiViewControllerSuper::button_1_16, "1-16"},   {&MultiViewControllerSuper::button_17_32, "17-32"},
        {&MultiViewControllerSuper::button_33_48, "33-48"}, {&MultiViewControllerSuper::button_49_64, "49-64"},
        {&MultiViewControllerSuper::button_1_32, "1-32"},   {&MultiViewControllerSuper::button_33_64, "33-64"},
    };
    for (size_t i = 0; i < std::size(kButtons); ++i) {
        auto* b = new QPushButton(kButtons[i].second, m_view);
        // A hidden button keeps its place, so the others do not move.
        QSizePolicy policy = b->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        b->setSizePolicy(policy);
        buttons->addWidget(b, static_cast<int>(i / 2), static_cast<int>(i % 2));
        this->*kButtons[i].first = b;
    }
    for (const auto& [b, tag] : layoutButtons()) {
        QObject::connect(b, &QPushButton::clicked, this, [this, tag = tag] { ChangeViews(tag); });
    }
    const QPushButton* pages[] = {button_1_16, button_17_32, button_33_48, button_49_64, button_1_32, button_33_64};
    for (int32_t page = 0; page < 6; ++page) {
        QObject::connect(pages[page], &QPushButton::clicked, this, [this, page] { onDivSeqChange(page); });
    }
}

std::array<std::pair<QPushButton*, int32_t>, 8> MultiViewControllerSuper::layoutButtons() const {
    return {{{button_4A, kButton4A},
             {button_4B, kButton4B},
             {button_4C, kButton4C},
             {button_4D, kButton4D},
             {button_9A, kButton9A},
             {button_9B, kButton9B},
             {button_16, kButton16},
             {button_32, kButton32}}};
}

QPushButton* MultiViewControllerSuper::addBarButton(QHBoxLayout* bar, const QString& text) {
    auto* b = new QPushButton(text, m_view);
    // A symbol from a taller fallback font does not make its bar taller.
    b->setFixedHeight(m_barHeight);
    bar->addWidget(b);
    return b;
}

void MultiViewControllerSuper::setTransperentBtns(int32_t n) {
    // A page button is offered when the site's channels do not all fit on one
    // page of the layout, and only for a page that begins with a channel the
    // site has: every channel is reachable and no page is empty.
    const bool sixBySix = m_viewsController->getViewCount() == 36;
    const std::pair<QPushButton*, int32_t> pages[] = {{button_1_16, 0},  {button_17_32, 1}, {button_33_48, 2},
                                                      {button_49_64, 3}, {button_1_32, 4},  {button_33_64, 5}};
    for (const auto& [b, page] : pages) {
        const bool ofSixBySix = page >= 4;
        const int32_t pageSize = ofSixBySix ? 32 : 16;
        SetShown(b, sixBySix == ofSixBySix && n > pageSize && PageBase(page) < n);
    }
    // Likewise a layout button whose first channel the site does not have.
    // Without a site they are left as the view has them.
    if (n <= 0) return;
    for (const auto& [b, tag] : layoutButtons()) {
        const auto layout = LayoutOfTag(tag);
        // The 6 x 6 button follows the channel count alone (SetChannelButtonsVisible).
        if (tag != kButton32) SetShown(b, m_viewsController->firstChannelOf(layout->first, layout->second) < n);
    }
}

void MultiViewControllerSuper::hideChannelButtons() {
    for (QPushButton* b :
         {button_1_16, button_17_32, button_33_48, button_49_64, button_1_32, button_33_64, button_32}) {
        SetShown(b, false);
    }
    // The layout buttons stand again, as the view enables them, for the next site.
    for (const auto& [b, tag] : layoutButtons()) {
        if (tag != kButton32) b->show();
    }
}

void MultiViewControllerSuper::SetChannelButtonsVisible(int32_t n) {
    if (n == 0) {
        hideChannelButtons();
        return;
    }
    setTransperentBtns(n);
    SetShown(button_32, n > 16);
}

SnapshotWindowController* MultiViewControllerSuper::saveSnapshot(const QString& caption, platform::IAlerts& alerts,
                                                                 QWidget* windowParent) {
    // Each snapshot gets a file of its own in the private folder, owned by its window.
    if (m_viewsController->tileOnScreen(m_selectedChannel) == nullptr) {
        alerts.show("ERR_INTERNAL", "ERR_SNAPSHOT_NOT_ON_SCREEN", "OK");
        return nullptr;
    }
    const QString folder = platform::PrivateTempFolder();
    QTemporaryFile reserved(folder + QStringLiteral("/snapshot-XXXXXX.jpeg"));
    reserved.setAutoRemove(false);
    if (folder.isEmpty() || !reserved.open()) {
        alerts.show("ERR_INTERNAL", "ERR_SNAPSHOT_NOT_WRITTEN", "OK");
        return nullptr;
    }
    const QString path = reserved.fileName();
    reserved.close();
    if (!m_viewsController->SaveImageToFile(m_selectedChannel, path, caption)) {
        QFile::remove(path);
        alerts.show("ERR_INTERNAL", "ERR_SNAPSHOT_NOT_WRITTEN", "OK");
        return nullptr;
    }
    auto* window = new SnapshotWindowController(path, *m_saveDialog, alerts, windowParent);
    window->setImage(path);  // first, so that the window is placed at its picture's size
    ShowBeside(window, windowParent);
    return window;
}

MultiViewControllerSuper::~MultiViewControllerSuper() {
    stopClock();
    m_viewsController.reset();
    delete m_view.data();
}

void MultiViewControllerSuper::UdpateDate() { m_dateText->setText(ClockText(m_clock.now())); }

void MultiViewControllerSuper::startClock() {
    UdpateDate();
    m_dateTimer->start(kClockIntervalMs, [this] { UdpateDate(); });
}

void MultiViewControllerSuper::stopClock() { m_dateTimer->stop(); }

}  // namespace app
