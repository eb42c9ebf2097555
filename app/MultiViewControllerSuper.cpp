#include "app/MultiViewControllerSuper.h"

#include <QButtonGroup>
#include <QDateTimeEdit>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryFile>

#include <algorithm>
#include <map>

#include "app/ChildWindow.h"
#include "app/SiteState.h"
#include "app/SnapshotWindowController.h"
#include "app/platform/SavePathDialog.h"
#include "app/platform/Paths.h"

namespace app {

namespace {
constexpr int kClockIntervalMs = 1000;
// The channels the views select at the client: 0-63, those of the page
// buttons; a 6 x 6 page's tiles beyond them are not sent.
constexpr unsigned kClientChannels = 64;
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

// A shown button is usable; a hidden one is also disabled.
void SetShown(QAbstractButton* button, bool shown) {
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

MultiViewControllerSuper::MultiViewControllerSuper(SiteState& site, platform::AppContext context,
                                                   MultiViewServices services, QWidget* parent)
    : MainViewController(parent),
      m_site(site),
      m_context(context),
      m_clock(services.clock != nullptr ? *services.clock : SystemClockInstance()),
      m_ownSaveDialog(services.saveDialog == nullptr ? std::make_unique<platform::QtSavePathDialog>() : nullptr),
      m_saveDialog(services.saveDialog != nullptr ? services.saveDialog : m_ownSaveDialog.get()),
      m_dateTimer(services.clockTimer ? std::move(services.clockTimer)
                                      : std::make_unique<platform::QtRepeatingTimer>()),
      m_barHeight(BarHeight()) {
    QGridLayout* frame = makeFrame();
    m_topBar = addBar(frame, 0);
    QWidget* zone = addMovieZone(frame);
    QGridLayout* pageGrid = addSideColumn(frame);
    m_bottomBar = addBar(frame, 2);
    makeTileManager(zone);
    makeLayoutButtons();
    makePageButtons(pageGrid);
    startClock();
}

QGridLayout* MultiViewControllerSuper::makeFrame() {
    auto* frame = new QGridLayout(this);
    frame->setContentsMargins(kZoneLeft, kMargin, kMargin, kMargin);
    frame->setHorizontalSpacing(8);
    frame->setVerticalSpacing(kMargin);
    return frame;
}

QHBoxLayout* MultiViewControllerSuper::addBar(QGridLayout* frame, int row) {
    // Each bar is a strip of one height in both views, empty or not, so both
    // views give their zones the same room.
    auto* strip = new QWidget(this);
    strip->setFixedHeight(m_barHeight);
    auto* bar = new QHBoxLayout(strip);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(kMargin);
    frame->addWidget(strip, row, 0, 1, 2);
    return bar;
}

QWidget* MultiViewControllerSuper::addMovieZone(QGridLayout* frame) {
    // The zone takes every point the window gives it; its layout keeps the
    // tiles' shape (see MovieZoneLayout).
    auto* zone = new QWidget(this);
    zone->setObjectName(QStringLiteral("movieZone"));
    // One stop of the Tab chain for all the tiles: the keys are the view's (tileKey).
    zone->setFocusPolicy(Qt::StrongFocus);
    zone->installEventFilter(this);
    m_zone = zone;
    zone->setAutoFillBackground(true);
    QPalette palette = zone->palette();
    palette.setColor(QPalette::Window, Qt::black);
    zone->setPalette(palette);
    zone->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    frame->addWidget(zone, 1, 0);
    frame->setRowStretch(1, 1);
    frame->setColumnStretch(0, 1);
    return zone;
}

QGridLayout* MultiViewControllerSuper::addSideColumn(QGridLayout* frame) {
    auto* side = new QVBoxLayout();
    m_dateText = new QLabel(this);
    m_dateText->setObjectName(QStringLiteral("dateText"));
    m_dateText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Two lines of the clock, so that the column does not move when it ticks.
    m_dateText->setMinimumHeight(2 * m_dateText->fontMetrics().lineSpacing() + 4);
    side->addWidget(m_dateText);
    m_layoutGrid = new QGridLayout();
    m_layoutGrid->setSpacing(kMargin);
    side->addLayout(m_layoutGrid);
    auto* pageGrid = new QGridLayout();
    pageGrid->setSpacing(kMargin);
    side->addLayout(pageGrid);
    side->addStretch(1);
    frame->addLayout(side, 1, 1);
    return pageGrid;
}

void MultiViewControllerSuper::makeTileManager(QWidget* zone) {
    m_viewsController = std::make_unique<MultipleViewController>([this] { return m_site.SiteInfo(); });
    m_viewsController->setMovieZone(zone);
    connect(m_viewsController.get(), &MultipleViewController::selectionChanged, this,
            &MultiViewControllerSuper::selectionChanged);
    m_viewsController->setDivSeqByPageBtn(2, 0);
}

namespace {

struct ButtonText {
    int id;
    const char* name;
    const char* text;
};

}  // namespace

void MultiViewControllerSuper::makeLayoutButtons() {
    // Two to a row.
    static const ButtonText layouts[] = {
        {kButton4A, "button_4A", "4A"}, {kButton4B, "button_4B", "4B"}, {kButton4C, "button_4C", "4C"},
        {kButton4D, "button_4D", "4D"}, {kButton9A, "button_9A", "9A"}, {kButton9B, "button_9B", "9B"},
        {kButton16, "button_16", "16"}, {kButton32, "button_32", "36"},
    };
    m_layoutButtons = new QButtonGroup(this);
    for (const ButtonText& b : layouts) {
        auto* button = new QPushButton(QString::fromLatin1(b.text), this);
        button->setObjectName(QString::fromLatin1(b.name));
        m_layoutButtons->addButton(button, b.id);
    }
    placeLayoutButtons();
    connect(m_layoutButtons, &QButtonGroup::idClicked, this, &MultiViewControllerSuper::layoutButtonPressed);
}

void MultiViewControllerSuper::makePageButtons(QGridLayout* pageGrid) {
    static const ButtonText pages[] = {
        {0, "button_1_16", "1-16"},   {1, "button_17_32", "17-32"}, {2, "button_33_48", "33-48"},
        {3, "button_49_64", "49-64"}, {4, "button_1_32", "1-32"},   {5, "button_33_64", "33-64"},
    };
    m_pageButtons = new QButtonGroup(this);
    for (const ButtonText& b : pages) {
        auto* button = new QPushButton(QString::fromLatin1(b.text), this);
        button->setObjectName(QString::fromLatin1(b.name));
        // A hidden page button keeps its place, so the others do not move.
        QSizePolicy policy = button->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        button->setSizePolicy(policy);
        pageGrid->addWidget(button, b.id / 2, b.id % 2);
        m_pageButtons->addButton(button, b.id);
    }
    connect(m_pageButtons, &QButtonGroup::idClicked, this, &MultiViewControllerSuper::pageButtonPressed);
}

void MultiViewControllerSuper::startClock() {
    UdpateDate();
    m_dateTimer->start(kClockIntervalMs, [this] { UdpateDate(); });
}

void MultiViewControllerSuper::placeLayoutButtons() {
    const QList<QAbstractButton*> buttons = m_layoutButtons->buttons();  // in the order added: by tag
    for (QAbstractButton* b : buttons) m_layoutGrid->removeWidget(b);
    int cell = 0;
    for (QAbstractButton* b : buttons) {
        if (b->isHidden()) continue;
        m_layoutGrid->addWidget(b, cell / 2, cell % 2);
        ++cell;
    }
}

void MultiViewControllerSuper::enableLayoutAndPageButtons(bool enable) {
    for (QAbstractButton* b : m_layoutButtons->buttons()) b->setEnabled(enable);
    // The 6 x 6 layout's two page buttons follow the page rules alone.
    for (QAbstractButton* b : m_pageButtons->buttons()) {
        if (m_pageButtons->id(b) < 4) b->setEnabled(enable);
    }
}

int32_t MultiViewControllerSuper::selectedChannel() const {
    m_guiThread.assertOnThread("MultiViewControllerSuper::selectedChannel");
    return m_selectedChannel;
}

void MultiViewControllerSuper::setSelectedChannel(int32_t channel) {
    m_guiThread.assertOnThread("MultiViewControllerSuper::setSelectedChannel");
    m_selectedChannel = channel;
}

int32_t MultiViewControllerSuper::channelMode() const {
    m_guiThread.assertOnThread("MultiViewControllerSuper::channelMode");
    return m_channelMode;
}

void MultiViewControllerSuper::resetChannelMode() {
    m_guiThread.assertOnThread("MultiViewControllerSuper::resetChannelMode");
    m_channelMode = 0;
}

int32_t MultiViewControllerSuper::siteChannelCount() const { return m_site.SiteInfo().dwChannelCount; }

void MultiViewControllerSuper::layoutButtonPressed(int32_t tag) {
    m_guiThread.assertOnThread("MultiViewControllerSuper::layoutButtonPressed");
    const auto layout = LayoutOfTag(tag);
    if (!layout) return;
    m_viewsController->setDivSeqByPageBtn(layout->first, layout->second);
    setTransperentBtns(siteChannelCount());
    channelsChosen();
}

void MultiViewControllerSuper::pageButtonPressed(int32_t page) {
    m_guiThread.assertOnThread("MultiViewControllerSuper::pageButtonPressed");
    m_channelMode = page;
    m_viewsController->setDivSeqByOffsetBtn(page);
    setTransperentBtns(siteChannelCount());
    channelsChosen();
}

void MultiViewControllerSuper::focusStart() { m_zone->setFocus(Qt::OtherFocusReason); }

bool MultiViewControllerSuper::focusInView() const {
    const QWidget* focused = window()->focusWidget();
    return focused != nullptr && isAncestorOf(focused);
}

void MultiViewControllerSuper::orderTabChain(const std::vector<QWidget*>& above, const std::vector<QWidget*>& below) {
    std::vector<QWidget*> chain = above;
    chain.push_back(m_zone);
    for (QAbstractButton* b : m_layoutButtons->buttons()) chain.push_back(b);
    for (QAbstractButton* b : m_pageButtons->buttons()) chain.push_back(b);
    chain.insert(chain.end(), below.begin(), below.end());
    for (size_t i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);
}

bool MultiViewControllerSuper::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_zone || !m_viewsController) return MainViewController::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::FocusIn:
            m_viewsController->setFocusShown(true);
            break;
        case QEvent::FocusOut:
            m_viewsController->setFocusShown(false);
            break;
        case QEvent::KeyPress:
            return tileKey(*static_cast<QKeyEvent*>(event));
        default:
            break;
    }
    return false;
}

bool MultiViewControllerSuper::tileKey(const QKeyEvent& key) {
    m_guiThread.assertOnThread("MultiViewControllerSuper::tileKey");
    if ((key.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    switch (key.key()) {
        case Qt::Key_Left:
            stepSelection(0, -1);
            return true;
        case Qt::Key_Right:
            stepSelection(0, 1);
            return true;
        case Qt::Key_Up:
            stepSelection(-1, 0);
            return true;
        case Qt::Key_Down:
            stepSelection(1, 0);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (!key.isAutoRepeat()) m_viewsController->keyClick(false);
            return true;
        case Qt::Key_Z:
            if (!key.isAutoRepeat()) m_viewsController->keyClick(true);
            return true;
        default:
            return false;
    }
}

void MultiViewControllerSuper::stepSelection(int rows, int columns) {
    const std::optional<int32_t> channel = m_viewsController->channelBeside(rows, columns);
    // The site's cameras, as far as the page buttons reach.
    const int32_t reachable = std::min(siteChannelCount(), static_cast<int32_t>(kClientChannels));
    if (!channel || *channel >= reachable) return;
    if (!m_viewsController->channelOnScreen(*channel) && !bringOnScreen(*channel)) return;
    m_viewsController->keySelect(*channel);
}

void MultiViewControllerSuper::keyPressEvent(QKeyEvent* event) {
    // The main window has no default button: Return and Enter press the
    // view's button that has the focus, as Space does.
    auto* button = qobject_cast<QAbstractButton*>(window()->focusWidget());
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && button != nullptr &&
        isAncestorOf(button) && button->isEnabled()) {
        if (!event->isAutoRepeat()) button->click();
        return;
    }
    MainViewController::keyPressEvent(event);
}

bool MultiViewControllerSuper::bringOnScreen(int32_t channel) {
    m_guiThread.assertOnThread("MultiViewControllerSuper::bringOnScreen");
    if (channel >= siteChannelCount()) return false;
    const std::optional<int32_t> page = m_viewsController->showChannel(channel);
    if (!page) return false;
    m_channelMode = *page;
    setTransperentBtns(siteChannelCount());
    channelsChosen();
    return true;
}

void MultiViewControllerSuper::startSendingChannels() {
    m_guiThread.assertOnThread("MultiViewControllerSuper::startSendingChannels");
    m_sendingChannels = true;
    selectionChanged(m_viewsController->getChannelMask());
}

void MultiViewControllerSuper::stopSendingChannels() {
    m_guiThread.assertOnThread("MultiViewControllerSuper::stopSendingChannels");
    m_sendingChannels = false;
}

void MultiViewControllerSuper::selectionChanged(const sMultiViewChannelMask& selection) {
    m_guiThread.assertOnThread("MultiViewControllerSuper::selectionChanged");
    if (m_sendingChannels) sendChannels(selection.Below(kClientChannels));
}

// The stack shows its current page and hides the others.
bool MultiViewControllerSuper::onScreen() const { return !isHidden(); }

QPushButton* MultiViewControllerSuper::addBarButton(QHBoxLayout* bar, const QString& text, const char* name) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::fromLatin1(name));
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
    for (QAbstractButton* b : m_pageButtons->buttons()) {
        const int32_t page = m_pageButtons->id(b);
        const bool ofSixBySix = page >= 4;
        const int32_t pageSize = ofSixBySix ? 32 : 16;
        SetShown(b, sixBySix == ofSixBySix && n > pageSize && PageBase(page) < n);
    }
    // Likewise a layout button whose first channel the site does not have.
    // Without a site they are left as the view has them.
    if (n <= 0) return;
    for (QAbstractButton* b : m_layoutButtons->buttons()) {
        const int32_t tag = m_layoutButtons->id(b);
        const auto layout = LayoutOfTag(tag);
        // The 6 x 6 button follows the channel count alone (SetChannelButtonsVisible).
        if (tag != kButton32) SetShown(b, m_viewsController->firstChannelOf(layout->first, layout->second) < n);
    }
    placeLayoutButtons();
}

void MultiViewControllerSuper::hideChannelButtons() {
    for (QAbstractButton* b : m_pageButtons->buttons()) SetShown(b, false);
    // The layout buttons stand again, as the view enables them, for the next site.
    for (QAbstractButton* b : m_layoutButtons->buttons()) {
        if (m_layoutButtons->id(b) == kButton32) {
            SetShown(b, false);
        } else {
            b->show();
        }
    }
    placeLayoutButtons();
}

void MultiViewControllerSuper::SetChannelButtonsVisible(int32_t n) {
    if (n == 0) {
        hideChannelButtons();
        return;
    }
    setTransperentBtns(n);
    SetShown(m_layoutButtons->button(kButton32), n > 16);
    placeLayoutButtons();
}

SnapshotWindowController* MultiViewControllerSuper::saveSnapshot(const QString& caption) {
    m_guiThread.assertOnThread("MultiViewControllerSuper::saveSnapshot");
    platform::IAlerts& alerts = m_context.alerts;
    QWidget* windowParent = window();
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

MultiViewControllerSuper::~MultiViewControllerSuper() { m_dateTimer->stop(); }

void MultiViewControllerSuper::UdpateDate() { m_dateText->setText(ClockText(m_clock.now())); }

}  // namespace app
