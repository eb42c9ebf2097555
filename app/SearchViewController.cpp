#include "app/SearchViewController.h"

#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <tuple>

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
// The pause reason the back-ends give when a play cannot go on: at the end
// (or start) of the recordings, or with the search session gone.
constexpr int32_t kPlayRanOut = 3;

// Whether a recording time lies beyond another in a play's direction: later
// forward, earlier backward. The date counts, so a play across midnight goes
// on; so do the milliseconds, which tell a second's pictures apart.
bool Beyond(const _DVR_SYSTEMTIME& time, const _DVR_SYSTEMTIME& from, bool forward) {
    const auto fields = [](const _DVR_SYSTEMTIME& t) {
        return std::tuple(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    };
    return forward ? fields(time) > fields(from) : fields(time) < fields(from);
}

}  // namespace

unsigned getSearchCommand(int32_t state, const PlaySpeed& speed) {
    if (state == kPlayForward || state == kPlayBackward) return PlayCommandOf(speed.Toward(state == kPlayForward));
    return kPlayCommandPause;
}

QString SpeedLabel(const PlaySpeed& speed) { return QStringLiteral("%1X").arg(speed.factor()); }

QString SearchDayText(const _DVR_SYSTEMTIME& time) {
    return QStringLiteral("%1-%2-%3").arg(time.wYear).arg(time.wMonth).arg(time.wDay);
}

QString MessageDayText(const _DVR_SYSTEMTIME& time) {
    return QString::asprintf("%04u-%02u-%02u", time.wYear, time.wMonth, time.wDay);
}

SearchViewController::SearchViewController(SiteState& site, platform::AppContext context, SearchViewServices services,
                                           QWidget* parent)
    : MultiViewControllerSuper(site, context, std::move(services), parent),
      m_records(context.queue,
                platform::RecordReceiver::Record::SiteInfo | platform::RecordReceiver::Record::NetworkEvents |
                    platform::RecordReceiver::Record::RecordDays | platform::RecordReceiver::Record::PauseReasons) {
    setWindowTitle(QStringLiteral("SEARCH"));
    buildControls();
    connect(&m_records, &platform::RecordReceiver::siteInfoReceived, this, &SearchViewController::siteInfoReceived);
    connect(&m_records, &platform::RecordReceiver::networkEventReceived, this,
            &SearchViewController::networkEventReceived);
    connect(&m_records, &platform::RecordReceiver::pictureReceived, this, &SearchViewController::pictureReceived);
    connect(&m_records, &platform::RecordReceiver::recordDaysReceived, this, &SearchViewController::recordDaysReceived);
    connect(&m_records, &platform::RecordReceiver::pauseReasonReceived, this,
            &SearchViewController::pauseReasonReceived);
    buttonPlaySeekPrev->hide();
    buttonPlaySeekNext->hide();
    buttonSave->setEnabled(false);
    SetButtonEnable(kPlayStopped);
    SpeedBar->setRange(-100, 100);  // -1.0 ... 1.0 in hundredths
    m_speed = PlaySpeed();
    buttonSpeedLb->setText(SpeedLabel(m_speed));
    hideChannelButtons();
    enableLayoutAndPageButtons(false);  // until a site's description comes
    connect(&viewsController(), &MultipleViewController::channelSelected, this, &SearchViewController::SelectChannel);
}

SearchViewController::~SearchViewController() = default;

void SearchViewController::buildControls() {
    QHBoxLayout* top = topBar();
    QHBoxLayout* bottom = bottomBar();
    buttonExit = addBarButton(top, platform::Localized("EXIT_SEARCH"), "buttonExit");
    buttonCalendar = addBarButton(top, platform::Localized("CALENDAR"), "buttonCalendar");
    buttonStatus = addBarButton(top, platform::Localized("DAY_RECORDS"), "buttonStatus");
    buttonSave = addBarButton(top, platform::Localized("SNAPSHOT"), "buttonSave");
    top->addSpacing(12);
    lbSearchDay = new QLineEdit(this);
    lbSearchDay->setObjectName(QStringLiteral("lbSearchDay"));
    lbSearchDay->setReadOnly(true);
    lbSearchDay->setFixedWidth(100);
    top->addWidget(lbSearchDay);
    dpSearchTime = new QDateTimeEdit(this);
    dpSearchTime->setObjectName(QStringLiteral("dpSearchTime"));
    dpSearchTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    top->addWidget(dpSearchTime);
    top->addStretch(1);

    const auto play = [this, bottom](const QString& text, const char* name) {
        QPushButton* b = addBarButton(bottom, text, name);
        b->setFixedWidth(44);
        return b;
    };
    buttonPlayBackward = play(QStringLiteral("◀"), "buttonPlayBackward");
    buttonPlaySeekPrev = play(QStringLiteral("|◀"), "buttonPlaySeekPrev");
    buttonPlayStop = play(QStringLiteral("❚❚"), "buttonPlayStop");
    buttonPlaySeekNext = play(QStringLiteral("▶|"), "buttonPlaySeekNext");
    buttonPlayForward = play(QStringLiteral("▶"), "buttonPlayForward");
    bottom->addSpacing(20);
    buttonSpeedDn = addBarButton(bottom, QStringLiteral("-"), "buttonSpeedDn");
    buttonSpeedDn->setFixedWidth(32);
    buttonSpeedLb = addBarButton(bottom, SpeedLabel(PlaySpeed()), "buttonSpeedLb");
    buttonSpeedLb->setFixedWidth(52);
    buttonSpeedUp = addBarButton(bottom, QStringLiteral("+"), "buttonSpeedUp");
    buttonSpeedUp->setFixedWidth(32);
    SpeedBar = new QSlider(Qt::Horizontal, this);
    SpeedBar->setObjectName(QStringLiteral("SpeedBar"));
    SpeedBar->setMinimumWidth(100);
    SpeedBar->setMaximumWidth(160);
    bottom->addWidget(SpeedBar, 1);
    bottom->addSpacing(12);
    // It takes what room is left; a long text is cut, never widening the window.
    lbNoRecordings = new QLabel(this);
    lbNoRecordings->setObjectName(QStringLiteral("lbNoRecordings"));
    lbNoRecordings->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bottom->addWidget(lbNoRecordings, 2);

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
    orderTabChain({buttonExit, buttonCalendar, buttonStatus, buttonSave, lbSearchDay, dpSearchTime},
                  {buttonPlayBackward, buttonPlaySeekPrev, buttonPlayStop, buttonPlaySeekNext, buttonPlayForward,
                   buttonSpeedDn, buttonSpeedLb, buttonSpeedUp, SpeedBar});
}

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
    // The channels go to the client with the site description.
    stopSendingChannels();
    viewsController().SetOSDVisible(kSearchOsd);
    viewsController().setDivSeqByPageBtn(2, 0);
    viewsController().DrawDefaultImage();
    m_picturesAtPosition = false;
    site().setSiteInfoState(kStateSearch);
    // Which pictures come is the client's to decide: it passes recorded
    // pictures only while the search session is the one wanted.
    m_records.takePictures(platform::RecordReceiver::Pictures::Any);
    site().AddEventRecver(&m_records);
    m_lost = false;
    m_started = true;
    m_SearchTime = platform::DateToSystemTime(clock().now());
    m_searchTimeOfPicture = false;
    reloadSearchDateWithTime();
    setTransperentBtns(siteChannelCount());
    resetChannelMode();
    if (site().nState() > kStateIdle) context().client.openSearch();
}

void SearchViewController::ShutDown() {
    m_guiThread.assertOnThread("SearchViewController::ShutDown");
    context().client.closeSearch();
    DisconnectFromDVR();
    site().RemoveEventRecver(&m_records);
    site().setSiteInfoState(kStateIdle);
    m_started = false;
    m_records.takePictures(platform::RecordReceiver::Pictures::None);
    m_records.dropPictures();
}

void SearchViewController::FollowConnectionState() {
    m_guiThread.assertOnThread("SearchViewController::FollowConnectionState");
    if (site().nState() <= kStateIdle) DisconnectFromDVR();
}

// ---- records, on the GUI thread ----------------------------------------------------

void SearchViewController::siteInfoReceived() {
    m_guiThread.assertOnThread("SearchViewController::siteInfoReceived");
    // The jump and the mask reset the decoders: never from inside a record.
    // The selection goes out once, as the description leaves it.
    stopSendingChannels();
    viewsController().keepPagesWithin(siteChannelCount());  // a page of a bigger site before
    m_siteUp = true;
    SetButtonEnable(kPlayStopped);
    SetChannelButtonsVisible(siteChannelCount());
    reloadSearchDateWithTime();
    // The mask first: the jump carries the client's selection, which until
    // then is the live view's last page.
    startSendingChannels();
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

void SearchViewController::pauseReasonReceived(int32_t reason) {
    m_guiThread.assertOnThread("SearchViewController::pauseReasonReceived");
    // Whatever the reason, playback has stopped. A report taken before the
    // last play was asked for speaks of an earlier play and is dropped on
    // its way (executeSearchCommand).
    const bool playing = m_nSearchStatus == kPlayForward || m_nSearchStatus == kPlayBackward;
    SetButtonEnable(kPlayStopped);
    // A lost connection is said by the root window.
    if (!playing || m_lost) return;
    if (m_drawn == m_drawnBeforePlay && m_picturesAtPosition) {
        // It started at the pictures on screen, which are recorded, and found
        // nothing further that way: the recordings end there. The pictures
        // stay, and the end is said as when a play runs into it.
        sayPlayRanOut();
    } else if (m_drawn == m_drawnBeforePlay) {
        // It ended before it showed a picture: no recordings there.
        m_playShowedNothing = true;
        sayPlayShowedNothing();
    } else if (reason == kPlayRanOut) {
        sayPlayRanOut();
    }
}

void SearchViewController::sayPlayRanOut() {
    // The last picture stays: the play went as far as the recordings go.
    // Time stamps are whole seconds, so forward nothing is recorded from the
    // second after it on; backward nothing before it.
    _DVR_SYSTEMTIME edge = m_SearchTime;
    if (m_speed.forward()) {
        if (const auto date = platform::SystemTimeToDate(m_SearchTime)) {
            edge = platform::DateToSystemTime(date->addSecs(1));
        }
    }
    const QString at = MessageDayText(edge) + ' ' + platform::SystemTimeToTimeText(edge);
    lbNoRecordings->setText(
        platform::Localized(m_speed.forward() ? "NO_RECORDINGS_FROM" : "NO_RECORDINGS_BEFORE").arg(at));
}

void SearchViewController::sayPlayShowedNothing() {
    if (!m_playShowedNothing || m_dayToCheck) return;
    m_playShowedNothing = false;
    const QString from = MessageDayText(m_playedFrom) + ' ' + platform::SystemTimeToTimeText(m_playedFrom);
    showNothingRecorded(
        platform::Localized(m_speed.forward() ? "NO_RECORDINGS_FROM" : "NO_RECORDINGS_BEFORE").arg(from));
}

void SearchViewController::showNothingRecorded(const QString& text) {
    lbNoRecordings->setText(text);
    clearPictures();
}

void SearchViewController::clearPictures() {
    m_records.dropPictures();
    viewsController().DrawDefaultImage();
    m_picturesAtPosition = false;
    buttonSave->setEnabled(false);
}

void SearchViewController::pictureReceived(const platform::Picture& picture) {
    m_guiThread.assertOnThread("SearchViewController::pictureReceived");
    // A view replaced meanwhile draws nothing and keeps its search time; after
    // a lost connection, pictures still on their way must not cover the
    // default picture.
    if (!onScreen() || m_lost) return;
    if (!viewsController().DrawImageAtCh(picture.channel, picture.image, platform::SystemTimeToTimeText(picture.time)))
        return;
    ++m_drawn;
    m_picturesAtPosition = true;
    // The pictures waiting come in channel order, and a DVR may stamp a
    // second's frames out of order across channels: the time shown is the
    // latest drawn in the play's direction, so that it never lags a tile.
    // The first picture after a jump or a new play is taken whichever side
    // of the time before it falls.
    if (m_searchTimeOfPicture && !Beyond(picture.time, m_SearchTime, m_speed.forward())) return;
    m_SearchTime = picture.time;
    m_searchTimeOfPicture = true;
    reloadSearchDateWithTime();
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
    m_searchTimeOfPicture = false;
    if (site().nState() <= kStateIdle) return;
    context().client.searchJump(m_SearchTime.wYear, m_SearchTime.wMonth, m_SearchTime.wDay, m_SearchTime.wHour,
                                m_SearchTime.wMinute, m_SearchTime.wSecond);
}

void SearchViewController::jumpTo(const _DVR_SYSTEMTIME& time) {
    // A pick in the calendar or the day grid, open beside a play, ends the
    // play first: a DVR may report the jump as a pause and go on sending the
    // old position's pictures, which would cover the new one. Those already
    // on their way are dropped until the pause has been carried out.
    if (m_nSearchStatus != kPlayStopped) Pause();
    const auto fields = [](const _DVR_SYSTEMTIME& t) {
        return std::tuple(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    };
    // The tiles show the pictures of the position left, until the first of
    // the new one.
    if (fields(time) != fields(m_SearchTime)) clearPictures();
    m_SearchTime = time;
    reloadSearchDateWithTime();
    setSearchDateWithTime();
}

void SearchViewController::sendChannels(const sMultiViewChannelMask& channels) {
    // Whole: an empty selection on the way would stop a play.
    if (site().nState() <= kStateIdle) return;
    context().client.setSearchSelection(channels);
}

void SearchViewController::playIn(int32_t state) {
    m_guiThread.assertOnThread("SearchViewController::playIn");
    const bool playing = m_nSearchStatus != kPlayStopped;
    if (state == kPlayForward || state == kPlayBackward) {
        m_speed = m_speed.Toward(state == kPlayForward);
        m_searchTimeOfPicture = false;
    }
    SetButtonEnable(state);
    executeSearchCommand();
    if (playing) endShownPlay();
    // Whether the day holds recordings at all comes with the month's
    // recorded days; a day without any is said, not played in silence.
    lbNoRecordings->clear();
    m_dayToCheck.reset();
    m_playShowedNothing = false;
    if ((state == kPlayForward || state == kPlayBackward) && site().nState() > kStateIdle) {
        m_playedFrom = m_SearchTime;
        m_drawnBeforePlay = m_drawn;
        m_dayToCheck = m_SearchTime;
        context().client.requestRecordDay(m_SearchTime.wYear, m_SearchTime.wMonth);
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
    showNothingRecorded(platform::Localized("NO_RECORDINGS").arg(MessageDayText(day)));
}

void SearchViewController::Pause() {
    m_guiThread.assertOnThread("SearchViewController::Pause");
    m_dayToCheck.reset();  // the user stopped it: nothing to say of that play
    SetButtonEnable(kPlayStopped);
    context().client.playCommand(kPlayCommandPause, {});
    endShownPlay();
}

void SearchViewController::endShownPlay() {
    // The receiver decides on the delivering thread; the client hands it the
    // end once the worker has run the commands that came before.
    context().client.afterSearchCommands(m_records.endPlay());
}

void SearchViewController::executeSearchCommand() {
    buttonSpeedLb->setText(SpeedLabel(m_speed));
    // A pause report taken before the client listed the play speaks of an
    // earlier request (a jump's report may still be on its way as the play
    // is asked for); from the listing on the client drops the reports that
    // come while the play waits, and passes the play's own, even one of a
    // play the DVR refuses at once.
    const auto listed = [this] { m_records.dropTaken(platform::RecordReceiver::Record::PauseReasons); };
    context().client.playCommand(getSearchCommand(m_nSearchStatus, m_speed), listed);
}

void SearchViewController::SetButtonEnable(int32_t state) {
    // Without a site every control but the way back to the live view is off.
    // A control that goes off with the focus on it hands the focus to the
    // one that undoes what was done, before Qt would pass it on to the next
    // control in the chain: a play to the pause, the pause to the play of
    // the direction it stopped.
    const QWidget* focused = window()->focusWidget();
    if (state == kPlayStopped) {
        EnableButtons(m_siteUp);
        QPushButton* play = m_nSearchStatus == kPlayBackward ? buttonPlayBackward : buttonPlayForward;
        if (focused == buttonPlayStop && play->isEnabled()) play->setFocus(Qt::OtherFocusReason);
        buttonPlayStop->setEnabled(false);
    } else if (state >= kPlayForward && state <= kStepBackward) {
        buttonPlayStop->setEnabled(m_siteUp);
        const std::vector<QWidget*> off = playingOff();
        if (buttonPlayStop->isEnabled() && std::find(off.begin(), off.end(), focused) != off.end())
            buttonPlayStop->setFocus(Qt::OtherFocusReason);
        EnableButtons(false);
    }
    m_nSearchStatus = state;
}

std::vector<QWidget*> SearchViewController::playingOff() const {
    return {buttonPlayForward, buttonPlayBackward, buttonPlaySeekNext, buttonPlaySeekPrev, buttonStatus,
            buttonCalendar,    dpSearchTime,       buttonSpeedUp,      buttonSpeedDn};
}

void SearchViewController::EnableButtons(bool enable) {
    for (QWidget* w : playingOff()) w->setEnabled(enable);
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
    _DVR_SYSTEMTIME to = m_SearchTime;
    to.wHour = static_cast<uint16_t>(time.hour());
    to.wMinute = static_cast<uint16_t>(time.minute());
    to.wSecond = static_cast<uint16_t>(time.second());
    jumpTo(to);
}

void SearchViewController::SelectDate(QDate date) {
    m_guiThread.assertOnThread("SearchViewController::SelectDate");
    if (!m_started || !date.isValid()) return;
    _DVR_SYSTEMTIME to = m_SearchTime;
    to.wYear = static_cast<uint16_t>(date.year());
    to.wMonth = static_cast<uint16_t>(date.month());
    to.wDay = static_cast<uint16_t>(date.day());
    jumpTo(to);
    if (m_pRecStatusWindow != nullptr && m_pRecStatusWindow->isVisible())
        m_pRecStatusWindow->RefreshRecordedWith(m_SearchTime);
}

void SearchViewController::SelectMinute(int row, int hour, int minuteDiv10) {
    m_guiThread.assertOnThread("SearchViewController::SelectMinute");
    if (!m_started) return;
    // The row's camera comes on screen first, so that the jump carries it.
    if (m_pRecStatusWindow != nullptr) bringOnScreen(kGridRows * m_pRecStatusWindow->pageNo() + row);
    _DVR_SYSTEMTIME to = m_SearchTime;
    to.wHour = static_cast<uint16_t>(hour);
    to.wMinute = static_cast<uint16_t>(minuteDiv10 * 10);
    to.wSecond = 0;
    jumpTo(to);
}

void SearchViewController::SelectChannel(int channel, const QString&) {
    m_guiThread.assertOnThread("SearchViewController::SelectChannel");
    setSelectedChannel(channel);
    if (m_started) buttonSave->setEnabled(!viewsController().IsImageEmpty(channel));
}

void SearchViewController::channelsChosen() {
    m_guiThread.assertOnThread("SearchViewController::channelsChosen");
    // The DVR plays the channels on screen: the mask has gone out with the
    // change, stopped or playing, and a play going on is asked for again, so
    // that every family starts the new channels from where it is.
    if (m_nSearchStatus != kPlayStopped && site().nState() > kStateIdle) {
        executeSearchCommand();
        endShownPlay();
    }
}

void SearchViewController::OpenCalendar() {
    m_guiThread.assertOnThread("SearchViewController::OpenCalendar");
    if (m_pRecCalendarWindow == nullptr) {
        m_pRecCalendarWindow = new RecCalendarWindow(site(), context(), window());
        connect(m_pRecCalendarWindow, &RecCalendarWindow::dateSelected, this, &SearchViewController::SelectDate);
    }
    m_pRecCalendarWindow->RefreshRecordedWith(m_SearchTime);
    // The bar's buttons stay in sight: the day grid's is the one needed next.
    ShowBeside(m_pRecCalendarWindow, window(), {buttonCalendar, buttonStatus});
}

void SearchViewController::StatusClicked() {
    m_guiThread.assertOnThread("SearchViewController::StatusClicked");
    if (m_pRecStatusWindow == nullptr) {
        m_pRecStatusWindow = new DayRecordStatus(site(), context(), window());
        connect(m_pRecStatusWindow, &DayRecordStatus::slotPicked, this, &SearchViewController::SelectMinute);
    }
    // It opens on the half of the day that holds the search time; one open
    // already keeps the half the user chose.
    if (!m_pRecStatusWindow->isVisible()) m_pRecStatusWindow->ShowHalfOf(m_SearchTime.wHour);
    m_pRecStatusWindow->RefreshRecordedWith(m_SearchTime);
    ShowBeside(m_pRecStatusWindow, window(), {buttonCalendar, buttonStatus});
}

void SearchViewController::SaveImageClicked() {
    m_guiThread.assertOnThread("SearchViewController::SaveImageClicked");
    const QString caption = platform::FormatLocalDate(dpSearchTime->dateTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    saveSnapshot(caption);
}

void SearchViewController::ExitSearchClicked() { emit liveRequested(); }

void SearchViewController::DisconnectFromDVR() {
    // The controls the focus may be on go off: it goes to Live, the one thing
    // left to do, before Qt would hand it on to whatever stays on.
    if (focusInView()) buttonExit->setFocus(Qt::OtherFocusReason);
    // The next site's description sends its channels.
    stopSendingChannels();
    m_lost = true;
    m_siteUp = false;
    clearPictures();
    viewsController().ClearTileTexts();
    // As in the live view: no layout to choose without a site; the next
    // site's description offers those it has.
    hideChannelButtons();
    enableLayoutAndPageButtons(false);
    SetButtonEnable(kPlayStopped);
}

}  // namespace app
