#pragma once

// The playback view: opens the search session, jumps to a search time,
// plays the channels of the tiles on screen forward or backward at six
// speeds, shows each recorded picture with its recording time, opens the
// recording calendar and the day record grid, and takes snapshots.
//
// Threads: the GUI thread's (m_guiThread), every call. Records come through
// the view's RecordReceiver, which the view registers while it is started
// and which emits them here. Object names of the controls:
// "buttonStatus", "buttonSave", "buttonPlayForward", "buttonPlayBackward",
// "buttonPlayStop", "buttonPlaySeekNext", "buttonPlaySeekPrev",
// "buttonCalendar", "buttonSpeedUp", "buttonSpeedDn", "buttonSpeedLb",
// "buttonExit", "lbSearchDay", "lbNoRecordings", "dpSearchTime", "SpeedBar"
// (and the base's).

#include <QDate>

#include <optional>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/PlaySpeed.h"
#include "app/MultiViewControllerSuper.h"
#include "app/platform/RecordReceiver.h"

class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace app {

class DayRecordStatus;
class RecCalendarWindow;
class SiteState;

// Play states.
enum : int32_t { kPlayStopped = 0, kPlayForward = 1, kPlayBackward = 2, kStepForward = 3, kStepBackward = 4 };
// The speed buttons double and halve the factor from 1X up to this.
constexpr unsigned kFastestSpeedFactor = 32;

// The play command code (PlayCommand.h) of a play state at the view's speed
// step: a play forward or backward at the step's factor; the pause in every
// other state.
unsigned getSearchCommand(int32_t state, const PlaySpeed& speed);
// "1X" ... "32X".
QString SpeedLabel(const PlaySpeed& speed);
// "2016-3-7": no zero padding, as the date field shows it.
QString SearchDayText(const _DVR_SYSTEMTIME& time);
// "2016-03-07", as the messages and the snapshot captions write a date.
QString MessageDayText(const _DVR_SYSTEMTIME& time);

using SearchViewServices = MultiViewServices;

class SearchViewController final : public MultiViewControllerSuper {
    Q_OBJECT
public:
    SearchViewController(SiteState& site, platform::AppContext context, SearchViewServices services = {},
                         QWidget* parent = nullptr);
    ~SearchViewController() override;

    void StartUp() override;
    void ShutDown() override;
    void FollowConnectionState() override;

    // Actions.
    void ChangeSpeedUp();
    void ChangeSpeedDn();
    void SpeedBtnClick();

    int32_t searchStatus() const;
    PlaySpeed speed() const;
    _DVR_SYSTEMTIME searchTime() const;
    RecCalendarWindow* calendarWindow() const { return m_pRecCalendarWindow; }
    DayRecordStatus* recStatusWindow() const { return m_pRecStatusWindow; }
    uint64_t picturesDrawn() const;

private:
    // Actions of the controls.
    void Forward() { playIn(kPlayForward); }
    void Backward() { playIn(kPlayBackward); }
    void Pause();
    void SeekNext() { playIn(kStepForward); }
    void SeekPrev() { playIn(kStepBackward); }
    void SearchTimeChanged();
    void OpenCalendar();
    void StatusClicked();
    void SaveImageClicked();
    void ExitSearchClicked();
    // After a layout or page change: a play going on is asked for again.
    void channelsChosen() override;

    // Records.
    void siteInfoReceived();
    void networkEventReceived(const platform::NetworkEvent& event);
    void pictureReceived(const platform::Picture& picture);
    void recordDaysReceived(const platform::RecordDays& days);
    void pauseReasonReceived(int32_t reason);

    platform::RecordReceiver m_records;

    QPushButton* buttonStatus = nullptr;
    QPushButton* buttonSave = nullptr;
    QPushButton* buttonPlayForward = nullptr;
    QPushButton* buttonPlayBackward = nullptr;
    QPushButton* buttonPlayStop = nullptr;
    QPushButton* buttonPlaySeekNext = nullptr;
    QPushButton* buttonPlaySeekPrev = nullptr;
    QPushButton* buttonCalendar = nullptr;
    QPushButton* buttonSpeedUp = nullptr;
    QPushButton* buttonSpeedDn = nullptr;
    QPushButton* buttonSpeedLb = nullptr;
    QPushButton* buttonExit = nullptr;
    QLineEdit* lbSearchDay = nullptr;
    QLabel* lbNoRecordings = nullptr;  // says when a play found a day without recordings
    QDateTimeEdit* dpSearchTime = nullptr;
    QSlider* SpeedBar = nullptr;

    void buildControls();
    void playIn(int32_t state);
    void SetButtonEnable(int32_t state) REQUIRES(m_guiThread);
    void EnableButtons(bool enable);
    // The controls that are off while the view plays.
    std::vector<QWidget*> playingOff() const;
    void executeSearchCommand() REQUIRES(m_guiThread);
    // The play shown ends with the commands just sent (a pause, or a play
    // asked for anew): none of its pictures is drawn and none of its times
    // taken, those on their way included, until the client has carried them
    // out, after which no picture of it comes.
    void endShownPlay() REQUIRES(m_guiThread);
    void reloadSearchDateWithTime() REQUIRES(m_guiThread);
    void setSearchDateWithTime() REQUIRES(m_guiThread);
    // The user moved the search time: shown, and the search jumps there.
    void jumpTo(const _DVR_SYSTEMTIME& time) REQUIRES(m_guiThread);
    // The tiles in their empty state, as before a first play: the pictures
    // they show are of another time than the one said.
    void clearPictures() REQUIRES(m_guiThread);
    // The search selection, while a site is connected.
    void sendChannels(const sMultiViewChannelMask& channels) override;
    // The recorded days of a month: a play on a day of none stops and says so.
    void checkPlayedDay(uint16_t year, uint8_t month, uint32_t dayMask) REQUIRES(m_guiThread);
    void DisconnectFromDVR() REQUIRES(m_guiThread);
    void SelectChannel(int channel, const QString& name);
    void SelectDate(QDate date);
    // A slot of the day grid: the time, and its row's channel on screen.
    void SelectMinute(int row, int hour, int minuteDiv10);
    // Says that the last play found nothing to show, unless its day's check
    // is still to come (a day without recordings is said as such).
    void sayPlayShowedNothing() REQUIRES(m_guiThread);
    // Says that the last play, after its pictures, ran out of recordings.
    void sayPlayRanOut() REQUIRES(m_guiThread);
    // Says there are no recordings (text), the tiles in their empty state.
    void showNothingRecorded(const QString& text) REQUIRES(m_guiThread);

    // Child windows of the root window, made when first wanted.
    DayRecordStatus* m_pRecStatusWindow = nullptr;
    RecCalendarWindow* m_pRecCalendarWindow = nullptr;
    _DVR_SYSTEMTIME m_SearchTime GUARDED_BY(m_guiThread){};
    // The search time is a picture's drawn since the last jump or play
    // started, which only a picture beyond it in the play's direction moves.
    bool m_searchTimeOfPicture GUARDED_BY(m_guiThread) = false;
    int32_t m_nSearchStatus GUARDED_BY(m_guiThread) = kPlayStopped;
    // The speed buttons set its factor; each play sets the direction of its button.
    PlaySpeed m_speed GUARDED_BY(m_guiThread);
    bool m_lost GUARDED_BY(m_guiThread) = false;     // the connection was lost; late pictures are not drawn
    bool m_siteUp GUARDED_BY(m_guiThread) = false;   // the search session's site is taken; controls work then
    bool m_started GUARDED_BY(m_guiThread) = false;  // snapshots and picks count only while started
    // The day of the last play, until its month's answer.
    std::optional<_DVR_SYSTEMTIME> m_dayToCheck GUARDED_BY(m_guiThread);
    uint64_t m_drawn GUARDED_BY(m_guiThread) = 0;
    // The tiles show the pictures of the search time, the last drawn: a jump
    // elsewhere, a day said to hold none, or a loss empties them.
    bool m_picturesAtPosition GUARDED_BY(m_guiThread) = false;
    // The last play: where it started (its direction is m_speed's), the
    // pictures drawn before it, and whether it ended without showing one.
    _DVR_SYSTEMTIME m_playedFrom GUARDED_BY(m_guiThread){};
    uint64_t m_drawnBeforePlay GUARDED_BY(m_guiThread) = 0;
    bool m_playShowedNothing GUARDED_BY(m_guiThread) = false;
};

}  // namespace app
