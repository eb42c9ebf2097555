#include "app/SearchViewController.h"

#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <algorithm>

#include "app/ChildWindow.h"
#include "app/DayRecordStatus.h"
#include "app/RecCalendarWindow.h"
#include "app/SiteState.h"
#include "app/platform/Dates.h"
#include "app/platform/Strings.h"
#include "OpenApiSDK/APIObject/PlayCommand.h"

namespace app {

namespace {

constexpr int64_t kSearchOsd = kOsdChannelName | kOsdTime;

}  // namespace

unsigned SearchCommand(int32_t state, const PlaySpeed& speed) {
    if (state == kPlayForward || state == kPlayBackward) return PlayCommandOf(speed.Toward(state == kPlayForward));
    return kPlayCommandPause;
}

QString SpeedLabel(const PlaySpeed& speed) { return QStringLiteral("%1X").arg(speed.factor()); }

QString SearchDayText(const _DVR_SYSTEMTIME& time) {
    return QStringLiteral("%1-%2-%3").arg(time.wYear).arg(time.wMonth).arg(time.wDay);
}

SearchViewController::SearchViewController(SiteState& site, platform::AppContext context, SearchViewServices services,
                                           QWidget* parent)
    : MultiViewControllerSuper(site, context, std::move(services), parent),
      platform::RecordReceiver(
          context.queue, this,
          Record::SiteInfo | Record::NetworkEvents | Record::Pictures | Record::RecordDays | Record::PauseReasons) {
    setWindowTitle(QStringLiteral("SEARCH"));
    buildControls();
    buttonPlaySeekPrev->hide();
    buttonPlaySeekNext->hide();
    buttonSave->setEnabled(false);
    SetButtonEnable(kPlayStopped);
    SpeedBar->setRange(-100, 100);  // -1.0 ... 1.0 in hundredths
    m_speed = PlaySpeed();
    buttonSpeedLb->setText(SpeedLabel(m_speed));
    hideChannelButtons();
    enableLayoutAndPageButtons(false);  // until a site's description comes
    connect(m_viewsController.get(), &MultipleViewController::channelSelected, this,
            &SearchViewController::SelectChannel);
    connect(m_viewsController.get(), &MultipleViewController::zoomChanged, this, &SearchViewController::Zoom);
}

SearchViewController::~SearchViewController() = default;

void SearchViewController::buildControls() {
    buttonExit = addBarButton(m_topBar, platform::Localized("EXIT_SEARCH"), "buttonExit");
    buttonCalendar = addBarButton(m_topBar, platform::Localized("CALENDAR"), "buttonCalendar");
    buttonStatus = addBarButton(m_topBar, platform::Localized("DAY_RECORDS"), "buttonStatus");
    buttonSave = addBarButton(m_topBar, platform::Localized("SNAPSHOT"), "buttonSave");
    m_topBar->addSpacing(12);
    lbSearchDay = new QLineEdit(this);
    lbSearchDay->setObjectName(QStringLiteral("lbSearchDay"));
    lbSearchDay->setReadOnly(true);
    lbSearchDay->setFixedWidth(100);
    m_topBar->addWidget(lbSearchDay);
    dpSearchTime = new QDateTimeEdit(this);
    dpSearchTime->setObjectName(QStringLiteral("dpSearchTime"));
    dpSearchTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    m_topBar->addWidget(dpSearchTime);
    m_topBar->addStretch(1);

    const auto play = [this](const QString& text, const char* name) {
        QPushButton* b = addBarButton(m_bottomBar, text, name);
        b->setFixedWidth(44);
        return b;
    };
    buttonPlayBackward = play(QStringLiteral("◀"), "buttonPlayBackward");
    buttonPlaySeekPrev = play(QStringLiteral("|◀"), "buttonPlaySeekPrev");
    buttonPlayStop = play(QStringLiteral("❚❚"), "buttonPlayStop");
    buttonPlaySeekNext = play(QStringLiteral("▶|"), "buttonPlaySeekNext");
    buttonPlayForward = play(QStringLiteral("▶"), "buttonPlayForward");
    m_bottomBar->addSpacing(20);
    buttonSpeedDn = addBarButton(m_bottomBar, QStringLiteral("-"), "buttonSpeedDn");
    buttonSpeedDn->setFixedWidth(32);
    buttonSpeedLb = addBarButton(m_bottomBar, SpeedLabel(PlaySpeed()), "buttonSpeedLb");
    buttonSpeedLb->setFixedWidth(52);
    buttonSpeedUp = addBarButton(m_bottomBar, QStringLiteral("+"), "buttonSpeedUp");
    buttonSpeedUp->setFixedWidth(32);
    SpeedBar = new QSlider(Qt::Horizontal, this);
    SpeedBar->setObjectName(QStringLiteral("SpeedBar"));
    SpeedBar->setMinimumWidth(100);
    SpeedBar->setMaximumWidth(160);
    m_bottomBar->addWidget(SpeedBar, 1);
    m_bottomBar->addSpacing(12);
    // It takes what room is left; a long text is cut, never widening the window.
    lbNoRecordings = new QLabel(this);
    lbNoRecordings->setObjectName(QStringLiteral("lbNoRecordings"));
    lbNoRecordings->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_bottomBar->addWidget(lbNoRecordings, 2);

    connect(buttonExit, &QPushButton::clicked, this, &SearchViewController::ExitSearchClicked);
    connect(buttonCalendar, &QPushButton::clicked, this, &SearchViewController::OpenCalendar);
    connect(buttonStatus, &QPushButton::clicked, this, &SearchViewController::StatusClicked);
    connect(buttonSave, &QPushButton::clicked, this, &SearchViewController::SaveImageClicked);
    connect(buttonPlayForward, &QPushButton::clicked, this, &SearchViewController::Forward);
    connect(buttonPlayBackward, &QPushButton::clicked, this, &SearchViewController::Backward);
    connect(buttonPlayStop, &QPushButton::clicked, this, &SearchViewController::Pause);
    connect(buttonPlaySeekNext, &QPushButton::clicked, this, &SearchViewController::SeekNext);
    connect(buttonPlaySeekPrev, &QPushButton::clicked, this, &SearchViewController::SeekPrev);
    connect(buttonSpeedUp, &QPushButton::clicked, this, [this] { ChangeSpeedUp(); });
    connect(buttonSpeedDn, &QPushButton::clicked, this, [this] { ChangeSpeedDn(); });
    connect(buttonSpeedLb, &QPushButton::clicked, this, [this] { SpeedBtnClick(); });
    connect(dpSearchTime, &QDateTimeEdit::editingFinished, this, &SearchViewController::SearchTimeChanged);
}

int32_t SearchViewController::siteChannelCount() const { return m_site.SiteInfo().dwChannelCount; }

int32_t SearchViewController::searchStatus() const {
    m_guiThread.assertOnThread("SearchViewController::searchStatus");
    return m_nSearchStatus;
}

PlaySpeed SearchViewController::speed() const {
    m_guiThread.assertOnThread("SearchViewController::speed");
    return m_speed;
}

_DVR_SYSTEMTIME SearchViewController::searchTime() const {
    m_guiThread.assertOnThread("SearchViewController::searchTime");
    return m_SearchTime;
}

uint64_t SearchViewController::picturesDrawn() const {
    m_guiThread.assertOnThread("SearchViewController::picturesDrawn");
    return m_drawn;
}

void SearchViewController::StartUp() {
    m_guiThread.assertOnThread("SearchViewController::StartUp");
    SpeedBar->setValue(0);
    m_viewsController->SetOSDVisible(kSearchOsd);
    m_viewsController->setDivSeqByPageBtn(2, 0);
    m_viewsController->DrawDefaultImage();
    m_siteTaken = false;
    m_site.AddEventRecver(this);
    m_lost = false;
    m_started = true;
    m_SearchTime = platform::DateToSystemTime(m_clock.now());
    reloadSearchDateWithTime();
    setTransperentBtns(siteChannelCount());
    m_channelMode = 0;
    if (m_site.nState() > kStateIdle) m_context.client.openSearch();
}

void SearchViewController::ShutDown() {
    m_guiThread.assertOnThread("SearchViewController::ShutDown");
    m_context.client.closeSearch();
    DisconnectFromDVR();
    m_site.RemoveEventRecver(this);
    m_started = false;
    dropPictures();
}

void SearchViewController::FollowConnectionState() {
    m_guiThread.assertOnThread("SearchViewController::FollowConnectionState");
    if (m_site.nState() <= kStateIdle) DisconnectFromDVR();
}

// ---- records as they come, on the client's threads -------------------------------

void SearchViewController::siteInfoTaken(const _CallbackItem_SiteInfo&) {
    m_siteTaken = true;
    m_site.setNState(kStateSearch);
}

void SearchViewController::networkEventTaken(const platform::NetworkEvent& event) {
    if (event.code == API_EVENT_MAIN_DISCONNECTED) m_siteTaken = false;
}

bool SearchViewController::pictureWanted(int32_t, const _DVR_SYSTEMTIME&) {
    // Which pictures come is the client's to decide: it passes recorded
    // pictures only while the search session is the one wanted.
    return m_siteTaken;
}

// ---- records handed over, on the GUI thread ---------------------------------------

void SearchViewController::siteInfoReceived() {
    m_guiThread.assertOnThread("SearchViewController::siteInfoReceived");
    // The jump and the mask reset the decoders: never from inside a record.
    m_viewsController->keepPagesWithin(siteChannelCount());  // a page of a bigger site before
    m_siteUp = true;
    SetButtonEnable(kPlayStopped);
    SetChannelButtonsVisible(siteChannelCount());
    reloadSearchDateWithTime();
    // The mask first: the jump carries the client's selection, which until
    // then is the live view's last page.
    setSearchMask();
    setSearchDateWithTime();
}

void SearchViewController::networkEventReceived(const platform::NetworkEvent& event) {
    m_guiThread.assertOnThread("SearchViewController::networkEventReceived");
    if (event.code == API_EVENT_MAIN_DISCONNECTED || event.code == API_EVENT_SEARCH_DISCONNECTED) DisconnectFromDVR();
}

void SearchViewController::recordDaysReceived(const platform::RecordDays& days) {
    m_guiThread.assertOnThread("SearchViewController::recordDaysReceived");
    checkPlayedDay(days.year, days.month, days.dayMask);
}

void SearchViewController::pauseReasonReceived(int32_t) {
    m_guiThread.assertOnThread("SearchViewController::pauseReasonReceived");
    // Whatever the reason, playback has stopped. A report taken before the
    // last play was asked for speaks of an earlier play and is dropped on
    // its way (executeSearchCommand).
    const bool playing = m_nSearchStatus == kPlayForward || m_nSearchStatus == kPlayBackward;
    SetButtonEnable(kPlayStopped);
    // A play that ended before it showed a picture found no recordings
    // there; a lost connection is said by the root window.
    if (playing && !m_lost && m_drawn == m_drawnBeforePlay) {
        m_playShowedNothing = true;
        sayPlayShowedNothing();
    }
}

void SearchViewController::sayPlayShowedNothing() {
    if (!m_playShowedNothing || m_dayToCheck) return;
    m_playShowedNothing = false;
    const QString from = SearchDayText(m_playedFrom) + ' ' + platform::SystemTimeToTimeText(m_playedFrom);
    showNothingRecorded(platform::Localized(m_playedForward ? "NO_RECORDINGS_FROM" : "NO_RECORDINGS_BEFORE").arg(from));
}

void SearchViewController::showNothingRecorded(const QString& text) {
    lbNoRecordings->setText(text);
    // The pictures on the tiles are of another time than the one said: the
    // tiles show none, as before a first play.
    dropPictures();
    m_viewsController->DrawDefaultImage();
    buttonSave->setEnabled(false);
}

void SearchViewController::pictureReceived(const platform::Picture& picture) {
    m_guiThread.assertOnThread("SearchViewController::pictureReceived");
    // A view replaced meanwhile draws nothing and keeps its search time; after
    // a lost connection, pictures still on their way must not cover the
    // default picture.
    if (!onScreen() || m_lost) return;
    m_SearchTime = picture.time;
    reloadSearchDateWithTime();
    if (m_viewsController->DrawImageAtCh(picture.channel, picture.image,
                                         platform::SystemTimeToTimeText(picture.time))) {
        ++m_drawn;
    }
}

// ---- GUI thread ------------------------------------------------------------------

void SearchViewController::reloadSearchDateWithTime() {
    lbSearchDay->setText(SearchDayText(m_SearchTime));
    if (const auto date = platform::SystemTimeToDate(m_SearchTime)) {
        const QSignalBlocker quiet(dpSearchTime);
        dpSearchTime->setDateTime(*date);
    }
}

void SearchViewController::setSearchDateWithTime() {
    lbNoRecordings->clear();  // it spoke of the time before
    if (m_site.nState() <= kStateIdle) return;
    m_context.client.searchJump(m_SearchTime.wYear, m_SearchTime.wMonth, m_SearchTime.wDay, m_SearchTime.wHour,
                                m_SearchTime.wMinute, m_SearchTime.wSecond);
}

void SearchViewController::setSearchMask() {
    if (m_site.nState() <= kStateIdle) return;
    m_CurrentChannelMask = m_viewsController->getChannelMask();
    sendMask(m_CurrentChannelMask);
}

void SearchViewController::sendMask(const sMultiViewChannelMask& mask) {
    // Whole: a selection sent a word at a time passes through one that is
    // neither the old nor the new (empty, which stops a play, when the page
    // moves to the other word).
    m_context.client.setSearchMasks(mask.dwMask[0], mask.dwMask[1]);
}

void SearchViewController::playIn(int32_t state) {
    m_guiThread.assertOnThread("SearchViewController::playIn");
    SetButtonEnable(state);
    executeSearchCommand();
    // Whether the day holds recordings at all comes with the month's
    // recorded days; a day without any is said, not played in silence.
    lbNoRecordings->clear();
    m_dayToCheck.reset();
    m_playShowedNothing = false;
    if ((state == kPlayForward || state == kPlayBackward) && m_site.nState() > kStateIdle) {
        m_playedFrom = m_SearchTime;
        m_playedForward = state == kPlayForward;
        m_drawnBeforePlay = m_drawn;
        m_dayToCheck = m_SearchTime;
        m_context.client.requestRecordDay(m_SearchTime.wYear, m_SearchTime.wMonth);
    }
}

void SearchViewController::checkPlayedDay(uint16_t year, uint8_t month, uint32_t dayMask) {
    if (!m_dayToCheck || m_dayToCheck->wYear != year || m_dayToCheck->wMonth != month) return;
    const _DVR_SYSTEMTIME day = *m_dayToCheck;
    m_dayToCheck.reset();
    const QDate date(day.wYear, day.wMonth, day.wDay);
    const std::vector<int> recorded = RecordedDays(dayMask, date.isValid() ? date.daysInMonth() : 31);
    if (std::find(recorded.begin(), recorded.end(), day.wDay) != recorded.end()) {
        sayPlayShowedNothing();
        return;
    }
    m_playShowedNothing = false;  // the day says it
    if (m_nSearchStatus != kPlayStopped) Pause();
    showNothingRecorded(platform::Localized("NO_RECORDINGS").arg(SearchDayText(day)));
}

void SearchViewController::Pause() {
    m_guiThread.assertOnThread("SearchViewController::Pause");
    m_dayToCheck.reset();  // the user stopped it: nothing to say of that play
    SetButtonEnable(kPlayStopped);
    m_context.client.playCommand(kPlayCommandPause);
}

void SearchViewController::executeSearchCommand() {
    buttonSpeedLb->setText(SpeedLabel(m_speed));
    // Before the play is queued: a pause report taken so far speaks of an
    // earlier play, and from the queueing on the client drops the reports
    // that come while the play waits. Marked after it, the report of a play
    // the DVR refuses at once would be dropped with the old ones.
    dropTaken(Record::PauseReasons);
    m_context.client.playCommand(SearchCommand(m_nSearchStatus, m_speed));
}

void SearchViewController::SetButtonEnable(int32_t state) {
    // Without a site every control but the way back to the live view is off.
    if (state == kPlayStopped) {
        buttonPlayStop->setEnabled(false);
        EnableButtons(m_siteUp);
    } else if (state >= kPlayForward && state <= kStepBackward) {
        buttonPlayStop->setEnabled(m_siteUp);
        EnableButtons(false);
    }
    m_nSearchStatus = state;
}

void SearchViewController::EnableButtons(bool enable) {
    for (QWidget* w :
         std::initializer_list<QWidget*>{buttonPlayForward, buttonPlayBackward, buttonPlaySeekNext, buttonPlaySeekPrev,
                                         buttonStatus, buttonCalendar, dpSearchTime, buttonSpeedUp, buttonSpeedDn}) {
        w->setEnabled(enable);
    }
}

void SearchViewController::ChangeSpeedUp() {
    m_guiThread.assertOnThread("SearchViewController::ChangeSpeedUp");
    m_speed = PlaySpeed::Of(m_speed.forward(), std::min(2 * m_speed.factor(), kFastestSpeedFactor));
    buttonSpeedLb->setText(SpeedLabel(m_speed));
}

void SearchViewController::ChangeSpeedDn() {
    m_guiThread.assertOnThread("SearchViewController::ChangeSpeedDn");
    m_speed = PlaySpeed::Of(m_speed.forward(), std::max(m_speed.factor() / 2, 1u));
    buttonSpeedLb->setText(SpeedLabel(m_speed));
}

void SearchViewController::SpeedBtnClick() {
    m_guiThread.assertOnThread("SearchViewController::SpeedBtnClick");
    m_speed = PlaySpeed::Of(m_speed.forward(), 1);
    buttonSpeedLb->setText(SpeedLabel(m_speed));
}

void SearchViewController::SearchTimeChanged() {
    m_guiThread.assertOnThread("SearchViewController::SearchTimeChanged");
    const QTime time = dpSearchTime->time();
    m_SearchTime.wHour = static_cast<uint16_t>(time.hour());
    m_SearchTime.wMinute = static_cast<uint16_t>(time.minute());
    m_SearchTime.wSecond = static_cast<uint16_t>(time.second());
    setSearchDateWithTime();
}

void SearchViewController::SelectDate(QDate date) {
    m_guiThread.assertOnThread("SearchViewController::SelectDate");
    if (!m_started || !date.isValid()) return;
    m_SearchTime.wYear = static_cast<uint16_t>(date.year());
    m_SearchTime.wMonth = static_cast<uint16_t>(date.month());
    m_SearchTime.wDay = static_cast<uint16_t>(date.day());
    reloadSearchDateWithTime();
    setSearchDateWithTime();
    if (m_pRecStatusWindow != nullptr && m_pRecStatusWindow->isVisible())
        m_pRecStatusWindow->RefreshRecordedWith(m_SearchTime);
}

void SearchViewController::SelectMinute(int, int hour, int minuteDiv10) {
    // The row takes no part in the jump.
    m_guiThread.assertOnThread("SearchViewController::SelectMinute");
    if (!m_started) return;
    m_SearchTime.wHour = static_cast<uint16_t>(hour);
    m_SearchTime.wMinute = static_cast<uint16_t>(minuteDiv10 * 10);
    m_SearchTime.wSecond = 0;
    reloadSearchDateWithTime();
    setSearchDateWithTime();
}

void SearchViewController::SelectChannel(int channel, const QString&) {
    m_guiThread.assertOnThread("SearchViewController::SelectChannel");
    if (!m_started) return;
    buttonSave->setEnabled(!m_viewsController->IsImageEmpty(channel));
    m_selectedChannel = channel;
}

void SearchViewController::Zoom(bool, int) {
    m_guiThread.assertOnThread("SearchViewController::Zoom");
    if (!m_started) return;
    m_CurrentChannelMask = m_viewsController->getChannelMask();
    sendMask(m_CurrentChannelMask);
}

void SearchViewController::ChangeViews(int32_t tag) {
    m_guiThread.assertOnThread("SearchViewController::ChangeViews");
    const auto layout = LayoutOfTag(tag);
    if (!layout) return;
    m_viewsController->setDivSeqByPageBtn(layout->first, layout->second);
    followChannelsOnScreen();
}

void SearchViewController::onDivSeqChange(int32_t page) {
    m_guiThread.assertOnThread("SearchViewController::onDivSeqChange");
    MultiViewControllerSuper::onDivSeqChange(page);
    m_viewsController->setDivSeqByOffsetBtn(m_channelMode);
    followChannelsOnScreen();
}

void SearchViewController::followChannelsOnScreen() {
    setTransperentBtns(siteChannelCount());
    // The DVR plays the channels on screen: the mask goes out with every
    // change, stopped or playing, and a play going on is asked for again, so
    // that every family starts the new channels from where it is.
    setSearchMask();
    if (m_nSearchStatus != kPlayStopped && m_site.nState() > kStateIdle) executeSearchCommand();
}

void SearchViewController::OpenCalendar() {
    m_guiThread.assertOnThread("SearchViewController::OpenCalendar");
    if (m_pRecCalendarWindow == nullptr) {
        m_pRecCalendarWindow = new RecCalendarWindow(m_site, m_context, window());
        connect(m_pRecCalendarWindow, &RecCalendarWindow::dateSelected, this, &SearchViewController::SelectDate);
    }
    m_site.AddEventRecver(m_pRecCalendarWindow);
    m_pRecCalendarWindow->RefreshRecordedWith(m_SearchTime);
    ShowBeside(m_pRecCalendarWindow, window());
}

void SearchViewController::StatusClicked() {
    m_guiThread.assertOnThread("SearchViewController::StatusClicked");
    if (m_pRecStatusWindow == nullptr) {
        m_pRecStatusWindow = new DayRecordStatus(m_site, m_context, window());
        connect(m_pRecStatusWindow, &DayRecordStatus::slotPicked, this, &SearchViewController::SelectMinute);
    }
    // It opens on the half of the day that holds the search time; one open
    // already keeps the half the user chose.
    if (!m_pRecStatusWindow->isVisible()) m_pRecStatusWindow->ShowHalfOf(m_SearchTime.wHour);
    m_site.AddEventRecver(m_pRecStatusWindow);
    m_pRecStatusWindow->RefreshRecordedWith(m_SearchTime);
    ShowBeside(m_pRecStatusWindow, window());
}

void SearchViewController::SaveImageClicked() {
    m_guiThread.assertOnThread("SearchViewController::SaveImageClicked");
    const QString caption = platform::FormatLocalDate(dpSearchTime->dateTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    saveSnapshot(caption);
}

void SearchViewController::ExitSearchClicked() { emit liveRequested(); }

void SearchViewController::DisconnectFromDVR() {
    m_lost = true;
    m_siteUp = false;
    dropPictures();
    m_viewsController->DrawDefaultImage();
    m_viewsController->ClearTileTexts();
    // As in the live view: no layout to choose without a site; the next
    // site's description offers those it has.
    hideChannelButtons();
    enableLayoutAndPageButtons(false);
    buttonSave->setEnabled(false);
    SetButtonEnable(kPlayStopped);
}

}  // namespace app
