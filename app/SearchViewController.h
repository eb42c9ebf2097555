#pragma once

// The playback view: opens the search session, jumps to a search time,
// plays the channels of the tiles on screen forward or backward at six
// speeds, shows each recorded picture with its recording time, opens the
// recording calendar and the day record grid, and takes snapshots.
//
// Threads: records arrive on the client's threads (setReceivedData); the
// pictures on their way to the GUI thread are under m_pictureMutex.
// Everything else is the GUI thread's. Object names of the controls:
// "buttonStatus", "buttonSave", "buttonPlayForward", "buttonPlayBackward",
// "buttonPlayStop", "buttonPlaySeekNext", "buttonPlaySeekPrev",
// "buttonCalendar", "buttonSpeedUp", "buttonSpeedDn", "buttonSpeedLb",
// "buttonExit", "lbSearchDay", "lbNoRecordings", "dpSearchTime", "SpeedBar"
// (and the base's).

#include <QDate>
#include <QImage>

#include <atomic>
#include <map>
#include <optional>

#include "DIRALibrary/src/DIRAFramework/PlaySpeed.h"
#include "app/MultiViewControllerSuper.h"
#include "basekit/thread/Mutex.h"

class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace platform {
class ISavePathDialog;
}

namespace app {

class DayRecordStatus;
class RecCalendarWindow;
class RootWindowController;
class SnapshotWindowController;

// Play states.
enum : int32_t { kPlayStopped = 0, kPlayForward = 1, kPlayBackward = 2, kStepForward = 3, kStepBackward = 4 };
// The speed buttons double and halve the factor from 1X up to this.
constexpr unsigned kFastestSpeedFactor = 32;

// The play command of a play state at the view's speed: the play forward or
// backward at its factor; a pause in every other state.
unsigned SearchCommand(int32_t state, const PlaySpeed& speed);
// "1X" ... "32X".
QString SpeedLabel(const PlaySpeed& speed);
// "2016-3-7": no zero padding.
QString SearchDayText(const _DVR_SYSTEMTIME& time);

using SearchViewServices = MultiViewServices;

class SearchViewController final : public MultiViewControllerSuper {
public:
    SearchViewController(RootWindowController& root, SearchViewServices services = {}, QWidget* parent = nullptr);
    ~SearchViewController() override;

    void StartUp() override;
    void ShutDown() override;
    void FollowConnectionState() override;
    void setReceivedData(_APICallbackItem* item) override;

    // Actions.
    void Forward() { playIn(kPlayForward); }
    void Backward() { playIn(kPlayBackward); }
    void Pause();
    void SeekNext() { playIn(kStepForward); }
    void SeekPrev() { playIn(kStepBackward); }
    void ChangeSpeedUp();
    void ChangeSpeedDn();
    void SpeedBtnClick();
    void SearchTimeChanged();
    RecCalendarWindow* OpenCalendar();
    DayRecordStatus* StatusClicked();
    SnapshotWindowController* SaveImageClicked();
    void ExitSearchClicked();
    void ChangeViews(int32_t tag) override;
    void onDivSeqChange(int32_t page) override;

    int32_t searchStatus() const { return m_nSearchStatus; }
    PlaySpeed speed() const { return m_speed; }
    const _DVR_SYSTEMTIME& searchTime() const { return m_SearchTime; }
    RecCalendarWindow* calendarWindow() const { return m_pRecCalendarWindow; }
    DayRecordStatus* recStatusWindow() const { return m_pRecStatusWindow; }
    uint64_t picturesDrawn() const { return m_drawn; }

private:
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
    void SetButtonEnable(int32_t state);
    void EnableButtons(bool enable);
    void executeSearchCommand();
    void reloadSearchDateWithTime();
    void setSearchDateWithTime();
    void setSearchMask();
    void sendMask(const sMultiViewChannelMask& mask);
    // After a layout or page change: the page buttons, the mask, the play.
    void followChannelsOnScreen();
    // The recorded days of a month: a play on a day of none stops and says so.
    void checkPlayedDay(uint16_t year, uint8_t month, uint32_t dayMask);
    void DisconnectFromDVR();
    void SelectChannel(int channel, const QString& name);
    void Zoom(bool zoomed, int channel);
    void SelectDate(QDate date);
    void SelectMinute(int row, int hour, int minuteDiv10);
    void takePicture(const _CallbackItem_VideoFrame& frame);
    void drawPending();
    int32_t siteChannelCount() const;

    struct Pending {
        QImage picture;
        _DVR_SYSTEMTIME time;
    };

    // Child windows of the root window, made when first wanted.
    DayRecordStatus* m_pRecStatusWindow = nullptr;
    RecCalendarWindow* m_pRecCalendarWindow = nullptr;
    _DVR_SYSTEMTIME m_SearchTime{};
    int32_t m_nSearchStatus = kPlayStopped;
    PlaySpeed m_speed;                            // its factor; each play takes the direction of its button
    bool m_lost = false;                          // GUI thread: the connection was lost; late pictures are not drawn
    bool m_siteUp = false;                        // GUI thread: the search session's site is taken; controls work then
    bool m_started = false;                       // GUI thread: selections, zooms and picks count only while started
    std::optional<_DVR_SYSTEMTIME> m_dayToCheck;  // GUI thread: the day of the last play, until its month's answer
    // Plays asked for, counted once each is queued: a pause report taken
    // before the count moved speaks of an earlier play and changes nothing.
    std::atomic<uint64_t> m_playsAsked{0};

    // Pictures on their way to the GUI thread: one per channel, latest wins.
    Mutex m_pictureMutex;
    std::map<int, Pending> m_pending GUARDED_BY(m_pictureMutex);
    bool m_drawPosted GUARDED_BY(m_pictureMutex) = false;
    uint64_t m_drawn = 0;  // GUI thread
};

}  // namespace app
