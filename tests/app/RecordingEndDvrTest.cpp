// A 16-camera simulated VeltroH DVR (model 6) through the real client,
// headless: a play that finds the end of the recordings, forward past the
// last one or backward before the first, stops and says so, whether the DVR
// tells the end by refusing the next file or by refusing every channel's
// stream; a play at 32X that runs into the end of the recordings stops with
// its last picture standing; and one asked for again there keeps it.

#include <QDateTime>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlatformDoubles.h"
#include "SimulatedSite.h"
#include "TestSupport.h"
#include "WidgetLookup.h"
#include "app/ClickableImage.h"
#include "app/ConnectionWindowController.h"
#include "app/LiveViewController.h"
#include "app/MultipleViewController.h"
#include "app/RootWindowController.h"
#include "app/SearchViewController.h"

namespace {

using testdoubles::Child;

using namespace std::chrono_literals;
using testsite::kDvrWait;
using testsite::PressOnceEnabled;
using testsite::RunUntil;

constexpr int kDepotCameras = 16;

// Recording time (ms since 1970 of the DVR's wall clock, read as UTC) on 14 March 2015.
int64_t On14th(int hour, int minute, int second) {
    return QDateTime(QDate(2015, 3, 14), QTime(hour, minute, second), Qt::UTC).toMSecsSinceEpoch();
}

class RecordingEndDvrTest : public testsite::WindowOverDvr<::testing::TestWithParam<peer::VeltroHRecordingEnd>> {
protected:
    void SetUp() override {
        QImage grey(64, 48, QImage::Format_RGB32);
        grey.fill(QColor(120, 120, 120));
        std::vector<std::vector<std::vector<uint8_t>>> pictures(kDepotCameras, {testsite::Jpeg(grey, 90)});
        const auto recorded = testutil::MakeH264(64, 48, 10, 1, 0, 0, 220);  // every frame a key frame
        site = std::make_unique<testsite::SimulatedSite>(
            "Depot", std::move(pictures), 40ms, [&](peer::VeltroHPeerConfig& config) {
                // Every camera recorded on the 14th from 10:00 to 16:00, and
                // only then.
                config.monthDayMasks[20150300] = 1u << 13;
                config.streaming.recorded = {{On14th(10, 0, 0), On14th(16, 0, 0)}};
                config.streaming.timeStampStep = 40;
                config.streaming.framesPerFile = 25;
                config.streaming.files = 1000000;
                config.streaming.recordingEnd = GetParam();
                config.streaming.recordedFrame = [recorded](uint8_t, int64_t ms) {
                    return recorded[static_cast<size_t>(ms / 40) % recorded.size()];
                };
            });
        saveSites({site->record()});
        openRoot(&clock);
    }

    // Connected, in the search view over the 16 cameras, at 32X.
    void openSearch() {
        app::ConnectionWindowController* dialog = live->showConnectionDialog();
        ASSERT_TRUE(dialog->selectSiteNamed("Depot"));
        dialog->onConnect();
        ASSERT_TRUE(RunUntil([&] { return root->site().nState() == app::kStateLive; }, kDvrWait));
        ASSERT_TRUE(PressOnceEnabled(live, "button_Search"));
        ASSERT_TRUE(RunUntil(
            [&] {
                return root->site().nState() == app::kStateSearch &&
                       Child<QPushButton>(search, "buttonPlayForward")->isEnabled() &&
                       Child<QLineEdit>(search, "lbSearchDay")->text() == "2015-3-14";
            },
            kDvrWait));
        ASSERT_TRUE(PressOnceEnabled(search, "button_16"));
        for (int i = 0; i < 5; ++i) Child<QPushButton>(search, "buttonSpeedUp")->click();
        ASSERT_EQ(Child<QPushButton>(search, "buttonSpeedLb")->text(), "32X");
    }

    // The time picked, as a person types it into the time field.
    void pickTime(QTime time) {
        auto* picker = Child<QDateTimeEdit>(search, "dpSearchTime");
        picker->setTime(time);
        emit picker->editingFinished();
    }

    // The view says it has stopped: play offered, pause not.
    bool stopped() {
        return search->searchStatus() == app::kPlayStopped &&
               Child<QPushButton>(search, "buttonPlayForward")->isEnabled() &&
               Child<QPushButton>(search, "buttonPlayBackward")->isEnabled() &&
               !Child<QPushButton>(search, "buttonPlayStop")->isEnabled();
    }

    testdoubles::FixedClock clock{QDateTime(QDate(2015, 3, 14), QTime(12, 0, 0))};
    std::unique_ptr<testsite::SimulatedSite> site;
};

// Forward past the last recording or backward before the first, the play
// shows nothing, stops and says so; one that runs into the end of the
// recordings stops with its last second's pictures standing and says where
// the recordings end.
TEST_P(RecordingEndDvrTest, APlayThatMeetsTheEndOfTheRecordingsStops) {
    openSearch();
    struct Case {
        const char* name;
        QTime from;
        bool forward;
        const char* said;
        std::optional<QTime> last;  // the last picture shown; none: no picture
    };
    const Case cases[] = {
        {"forward after the last recording", QTime(16, 20, 0), true, "No recordings from 2015-03-14 16:20:00 on", {}},
        {"backward before the first recording", QTime(9, 40, 0), false, "No recordings before 2015-03-14 09:40:00", {}},
        {"forward into the last recording's end", QTime(15, 59, 58), true, "No recordings from 2015-03-14 16:00:00 on",
         QTime(15, 59, 59)},
        {"backward into the first recording's start", QTime(10, 0, 2), false,
         "No recordings before 2015-03-14 10:00:00", QTime(10, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pickTime(c.from);
        const uint64_t drawn = search->picturesDrawn();
        Child<QPushButton>(search, c.forward ? "buttonPlayForward" : "buttonPlayBackward")->click();
        EXPECT_FALSE(stopped()) << "it plays";
        // The bound is only for a loaded machine.
        EXPECT_TRUE(RunUntil([&] { return stopped() && !Child<QLabel>(search, "lbNoRecordings")->text().isEmpty(); },
                             kDvrWait));
        EXPECT_EQ(Child<QLabel>(search, "lbNoRecordings")->text(), c.said);
        if (!c.last) {
            EXPECT_EQ(search->picturesDrawn(), drawn);
            continue;
        }
        const _DVR_SYSTEMTIME shown = search->searchTime();
        EXPECT_GT(search->picturesDrawn(), drawn);
        EXPECT_EQ(QTime(shown.wHour, shown.wMinute, shown.wSecond), *c.last) << "the last picture stands";
    }
    EXPECT_TRUE(site->dvr().faults().empty()) << site->dvr().faults().front();
}

// A play asked for again where the recordings end in its direction (forward
// at the last picture, also after a jump to its time, or backward at the
// first) leaves the last picture standing and says the end again; a play the
// other way plays from there.
TEST_P(RecordingEndDvrTest, APlayAgainAtTheEndOfTheRecordingsKeepsTheLastPicture) {
    openSearch();
    struct Case {
        const char* name;
        QTime from;
        bool forward;
        bool jumpToLast;  // to the last picture's time before the play again
        const char* said;
        QTime last;  // the last picture shown
    };
    const Case cases[] = {
        {"forward at the last picture", QTime(15, 59, 58), true, false, "No recordings from 2015-03-14 16:00:00 on",
         QTime(15, 59, 59)},
        {"forward after a jump to the last picture", QTime(15, 59, 58), true, true,
         "No recordings from 2015-03-14 16:00:00 on", QTime(15, 59, 59)},
        {"backward at the first picture", QTime(10, 0, 2), false, false, "No recordings before 2015-03-14 10:00:00",
         QTime(10, 0, 0)},
    };
    const auto said = [&] { return Child<QLabel>(search, "lbNoRecordings")->text(); };
    const auto shownAt = [&] {
        const _DVR_SYSTEMTIME shown = search->searchTime();
        return QTime(shown.wHour, shown.wMinute, shown.wSecond);
    };
    app::ClickableImage* tile = search->viewsController().tileOnScreen(0);
    ASSERT_NE(tile, nullptr);
    const char* const play[] = {"buttonPlayBackward", "buttonPlayForward"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pickTime(c.from);
        Child<QPushButton>(search, play[c.forward])->click();
        ASSERT_TRUE(RunUntil([&] { return stopped() && !said().isEmpty(); }, kDvrWait));
        ASSERT_EQ(said(), c.said);
        ASSERT_EQ(shownAt(), c.last);
        if (c.jumpToLast) pickTime(c.last);

        Child<QPushButton>(search, play[c.forward])->click();
        EXPECT_FALSE(stopped()) << "it plays";
        // The bound is only for a loaded machine.
        EXPECT_TRUE(RunUntil([&] { return stopped() && !said().isEmpty(); }, kDvrWait));
        EXPECT_EQ(said(), c.said);
        EXPECT_NE(tile->image(), app::DefaultPicture()) << "the last picture stands";
        EXPECT_EQ(tile->TimeText()->text(), c.last.toString("HH:mm:ss"));
        EXPECT_EQ(shownAt(), c.last);

        // The other way plays from there.
        const uint64_t drawn = search->picturesDrawn();
        Child<QPushButton>(search, play[!c.forward])->click();
        EXPECT_TRUE(RunUntil([&] { return search->picturesDrawn() > drawn; }, kDvrWait));
        EXPECT_FALSE(stopped());
        EXPECT_TRUE(said().isEmpty());
        EXPECT_TRUE(c.forward ? shownAt() <= c.last : shownAt() >= c.last) << shownAt().toString().toStdString();
        Child<QPushButton>(search, "buttonPlayStop")->click();
        ASSERT_TRUE(RunUntil([&] { return stopped(); }, kDvrWait));
    }
    EXPECT_TRUE(site->dvr().faults().empty()) << site->dvr().faults().front();
}

INSTANTIATE_TEST_SUITE_P(Ends, RecordingEndDvrTest,
                         ::testing::Values(peer::VeltroHRecordingEnd::RefusedNextFile,
                                           peer::VeltroHRecordingEnd::RefusedStream),
                         [](const ::testing::TestParamInfo<peer::VeltroHRecordingEnd>& info) {
                             return std::string(info.param == peer::VeltroHRecordingEnd::RefusedNextFile
                                                    ? "NextFileRefused"
                                                    : "EveryStreamRefused");
                         });

}  // namespace
