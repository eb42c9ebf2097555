// The platform layer over Qt: main-queue posting, strings, notifications,
// dates, paths, file moves and held keys.

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QDir>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <thread>

#include "PlatformDoubles.h"
#include "WidgetLookup.h"
#include "app/platform/Alerts.h"
#include "app/platform/Clock.h"
#include "app/platform/Dates.h"
#include "app/platform/FileMove.h"
#include "app/platform/KeyHold.h"
#include "app/platform/MainQueue.h"
#include "app/platform/Paths.h"
#include "app/platform/Strings.h"
#include "tests/support/DiraTime.h"

namespace {

// Runs the event loop until a task quits it, at most 5 s.
void RunLoop(QEventLoop& loop) {
    // The loop is the timer's context, so the shot is dropped if the loop is destroyed earlier. A
    // task that never comes thus ends in failed expectations, not in a hang.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST(QtMainQueueTest, PostedTaskRunsOnTheGuiThreadAndIsDroppedWithItsOwner) {
    // What a task holds goes with the task: on the GUI thread, never back on
    // the thread that posted it.
    struct Witness {
        // The vector is held by reference because the entry is written in the destructor, when the
        // last task holding the witness goes.
        explicit Witness(std::vector<QThread*>& ends) : ends(ends) {}
        ~Witness() { ends.push_back(QThread::currentThread()); }
        std::vector<QThread*>& ends;
    };
    platform::QtMainQueue queue;
    auto owner = std::make_unique<QObject>();
    auto gone = std::make_unique<QObject>();
    QThread* ranOn = nullptr;
    bool goneRan = false;
    std::vector<QThread*> ends;
    QEventLoop loop;
    // The GUI thread waits in join and runs no events meanwhile, so both tasks are still queued
    // when the worker ends.
    std::thread worker([&] {
        auto held = std::make_shared<Witness>(ends);
        queue.post(gone.get(), [&, held] { goneRan = true; });
        // Moving the pointer into the second task leaves the worker without a share of its own;
        // otherwise the worker's exit could be what releases the witness.
        queue.post(owner.get(), [&, held = std::move(held)] {
            ranOn = QThread::currentThread();
            loop.quit();
        });
    });
    worker.join();
    // An entry here would mean that the witness had died on the worker, before either task was
    // handled.
    EXPECT_TRUE(ends.empty());
    // The owner dies after its task was posted and before the loop runs, which is the case where
    // the queue must drop a waiting task.
    gone.reset();
    RunLoop(loop);
    EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
    EXPECT_FALSE(goneRan);
    // Both tasks share one witness, so exactly one entry is expected, and it must name the GUI
    // thread.
    EXPECT_EQ(ends, std::vector<QThread*>{QCoreApplication::instance()->thread()});
}

TEST(QtMainQueueTest, DelayedTaskRunsUnlessCancelledOrItsOwnerIsGone) {
    platform::QtMainQueue queue;
    QObject owner;
    auto gone = std::make_unique<QObject>();
    bool cancelledRan = false, goneRan = false, ran = false;
    QEventLoop loop;
    const auto cancelled = queue.postDelayed(&owner, 1, [&] { cancelledRan = true; });
    queue.postDelayed(gone.get(), 1, [&] { goneRan = true; });
    // Due at 20 ms, well after the two tasks due at 1 ms, so those would have had their turn
    // before the loop quits if they were still alive.
    queue.postDelayed(&owner, 20, [&] {
        ran = true;
        loop.quit();
    });
    queue.cancel(cancelled);
    queue.cancel(9999);  // unknown ids are ignored
    gone.reset();
    RunLoop(loop);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(cancelledRan);
    EXPECT_FALSE(goneRan);
}

TEST(QtRepeatingTimerTest, FiresUntilStopped) {
    platform::QtRepeatingTimer timer;
    QEventLoop loop;
    int fired = 0;
    timer.start(1, [&] {
        // The timer is stopped from inside its own task, so this also covers a stop during a
        // firing; a fourth firing would break the count below.
        if (++fired == 3) {
            timer.stop();
            loop.quit();
        }
    });
    EXPECT_TRUE(timer.active());
    RunLoop(loop);
    EXPECT_EQ(fired, 3);
    EXPECT_FALSE(timer.active());
}

TEST(ManualMainQueueTest, RunsDelayedTasksByVirtualTime) {
    testdoubles::ManualMainQueue queue;
    QObject owner;
    std::vector<int> order;
    // Posted first but due last, so the expected order can come only from due times and not from
    // the order of posting.
    queue.postDelayed(&owner, 500, [&] { order.push_back(500); });
    const auto dropped = queue.postDelayed(&owner, 100, [&] { order.push_back(100); });
    // The inner task goes through post, not postDelayed; 201 is just a label for what follows the
    // task due at 200.
    queue.postDelayed(&owner, 200, [&] { queue.post(&owner, [&] { order.push_back(201); }); });
    queue.cancel(dropped);
    // The clock stops at 499: the task at 100 is cancelled, the one at 200 runs with the task it
    // posts, and the one at 500 stays one step short.
    queue.advance(499);
    EXPECT_EQ(order, (std::vector<int>{201}));
    // This reaches 500 exactly, and a task due at the very end of an advance is run.
    queue.advance(1);
    EXPECT_EQ(order, (std::vector<int>{201, 500}));
}

// ---- keys held ---------------------------------------------------------------------

// A window that notes each key event it takes: press or release, the key,
// and whether it is marked as a repeat.
class KeyWitness final : public QWidget {
public:
    struct Seen {
        char what;  // 'P'ress or 'R'elease
        int key;
        bool repeat;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;

protected:
    void keyPressEvent(QKeyEvent* event) override { seen.push_back({'P', event->key(), event->isAutoRepeat()}); }
    void keyReleaseEvent(QKeyEvent* event) override { seen.push_back({'R', event->key(), event->isAutoRepeat()}); }
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages; a repeated
// press of the right arrow prints as P1000014(repeat).
void PrintTo(const KeyWitness::Seen& s, std::ostream* out) {
    *out << s.what << std::hex << s.key << std::dec << (s.repeat ? "(repeat)" : "");
}

// What the window's control takes of a key's strokes as the platform
// delivers them: a held key's repeats marked as such however they came, a
// release waiting for no more than its repeat's press, a tap and a quick
// second tap as they are, and Return held as one press and one release.
TEST(KeyHoldFilterTest, AHeldKeyReachesTheWindowAsOnePressItsMarkedRepeatsAndOneRelease) {
    using testdoubles::Deliver;
    struct Stroke {
        QEvent::Type type;
        Qt::Key key;
        quint64 stamp;
        // Whether the stroke is delivered already flagged as an auto-repeat.
        bool marked = false;
        bool waitFirst = false;  // the release before it has gone on alone first
    };
    constexpr auto P = QEvent::KeyPress;
    constexpr auto R = QEvent::KeyRelease;
    constexpr Qt::Key kRight = Qt::Key_Right;
    using Seen = KeyWitness::Seen;
    const Seen pressed{'P', kRight, false}, released{'R', kRight, false};
    const Seen repeatRelease{'R', kRight, true}, repeatPress{'P', kRight, true};
    struct Case {
        const char* what;
        std::vector<Stroke> strokes;
        std::vector<Seen> seen;
    };
    // A release and a press of the same key with equal stamps count as a repeat: 760 and 760 do,
    // while 150 and 170 are two taps. Equal stamps on different keys, as with Right and Left at
    // 150, are no repeat. When the press comes too late, its release has already gone on unmarked,
    // yet the press is still marked. For Return the repeats are dropped altogether.
    const Case cases[] = {
        {"a tap", {{P, kRight, 100}, {R, kRight, 180}}, {pressed, released}},
        {"held, the repeats not marked (a busy X server)",
         {{P, kRight, 100}, {R, kRight, 760}, {P, kRight, 760}, {R, kRight, 800}, {P, kRight, 800}, {R, kRight, 900}},
         {pressed, repeatRelease, repeatPress, repeatRelease, repeatPress, released}},
        {"held, the repeats marked",
         {{P, kRight, 100}, {R, kRight, 760, true}, {P, kRight, 760, true}, {R, kRight, 900}},
         {pressed, repeatRelease, repeatPress, released}},
        {"held, a repeat's press come later than the wait",
         {{P, kRight, 100}, {R, kRight, 760}, {P, kRight, 760, false, true}, {R, kRight, 900}},
         {pressed, released, repeatPress, released}},
        {"two quick taps",
         {{P, kRight, 100}, {R, kRight, 150}, {P, kRight, 170}, {R, kRight, 220}},
         {pressed, released, pressed, released}},
        {"another key pressed as one is let go",
         {{P, kRight, 100}, {R, kRight, 150}, {P, Qt::Key_Left, 150}, {R, Qt::Key_Left, 220}},
         {pressed, released, {'P', Qt::Key_Left, false}, {'R', Qt::Key_Left, false}}},
        {"Return held, its repeats marked or not",
         {{P, Qt::Key_Return, 100},
          {R, Qt::Key_Return, 760},
          {P, Qt::Key_Return, 760},
          {R, Qt::Key_Return, 800, true},
          {P, Qt::Key_Return, 800, true},
          {R, Qt::Key_Return, 900}},
         {{'P', Qt::Key_Return, false}, {'R', Qt::Key_Return, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Filter and window are new for each case, so a key left down or a release still waiting
        // in one case cannot colour the next.
        const platform::KeyHoldFilter filter;
        KeyWitness window;
        window.show();
        // Deliver is given no target window, so the witness is made the active one to take the
        // keys.
        QApplication::setActiveWindow(&window);
        // Runs events in slices of up to 10 ms until enough are seen. After 10 s it simply
        // returns, and the comparison at the end of the case reports what is missing.
        const auto waitToSee = [&window](size_t count) {
            QDeadlineTimer deadline(10000);
            while (window.seen.size() < count && !deadline.hasExpired()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            }
        };
        for (const Stroke& stroke : c.strokes) {
            // Waits for one event more than seen so far, which is the held release going on alone;
            // only then is its press delivered late.
            if (stroke.waitFirst) waitToSee(window.seen.size() + 1);
            Deliver(stroke.type, stroke.key, stroke.stamp, stroke.marked);
        }
        // The last release may still be held for a possible repeat, so it is given time to arrive
        // before the closing key is sent.
        waitToSee(c.seen.size());
        // A key pressed after them all is seen after all they gave.
        Deliver(P, Qt::Key_F1, 5000);
        std::vector<Seen> expected = c.seen;
        expected.push_back({'P', Qt::Key_F1, false});
        // A surplus event would stand before F1 and break the equality, so this catches extra
        // strokes as well as missing ones.
        EXPECT_EQ(window.seen, expected);
    }
}

TEST(StringsTest, EveryKeyOfTheWindowsHasEnglishTextAndAMissingKeyShowsItself) {
    // This key and its text are the same, so it cannot go through the inequality check below.
    EXPECT_EQ(platform::Localized("OK"), QString("OK"));
    for (const char* key : {"ERR_INTERNAL", "ERR_NETWORK", "ERR_CONNECT_ATTEMPTION_FAILURE", "SERVER_DISCONNECTED",
                            "ERR_NOT_SUPPORTED_MODELID", "ERR_SITE_NAME_EMPTY", "ERR_SITE_NAME_DUPLICATE",
                            "ERR_PTZ_NOT_SUPPORT", "ERR_PORT_RANGE", "ERR_ADDRESS_EMPTY", "ERR_NO_SITE_SELECTED",
                            "ERR_SNAPSHOT_NOT_ON_SCREEN", "ERR_SNAPSHOT_NOT_WRITTEN"}) {
        // A missing key comes back as itself, so a differing result proves that the table has an
        // entry.
        EXPECT_NE(platform::Localized(key), QString(key)) << key;
    }
    EXPECT_EQ(platform::Localized("NO_SUCH_KEY"), QString("NO_SUCH_KEY"));
    // A table built here shows the lookup rule without depending on the application's own texts.
    const platform::StringTable table(std::map<QString, QString>{{"A", "Alpha"}});
    EXPECT_EQ(table.lookup("A"), QString("Alpha"));
    EXPECT_EQ(table.lookup("B"), QString("B"));
}

TEST(QtAlertsTest, ShowsTheLocalisedTextsModallyAndReturnsAtOnce) {
    platform::QtAlerts alerts;
    alerts.show("ERR_NETWORK", "SERVER_DISCONNECTED", "OK");
    QMessageBox* box = nullptr;
    // show hands back no box, so it is looked for among the top-level widgets; reaching this line
    // at all shows that the call did not block until dismissal.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* b = qobject_cast<QMessageBox*>(w); b != nullptr && b->isVisible()) box = b;
    }
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), platform::Localized("ERR_NETWORK"));
    EXPECT_EQ(box->text(), platform::Localized("SERVER_DISCONNECTED"));
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().at(0)->text(), QString("OK"));
    // Taken before the click, because the raw pointer may dangle afterwards while the QPointer
    // turns null.
    QPointer<QMessageBox> closed(box);
    box->buttons().at(0)->click();
    // No event loop is running here, so a deletion put off with deleteLater has to be flushed by
    // hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());  // deleted once dismissed
}

TEST(DatesTest, ConvertsBetweenLocalDatesAndRecordTimes) {
    // The 456 ms are there to be lost: the record time and the date converted back both carry
    // whole seconds.
    const QDateTime local(QDate(2015, 3, 14), QTime(10, 20, 30, 456));
    const _DVR_SYSTEMTIME t = platform::DateToSystemTime(local);
    EXPECT_EQ(test_support::TimeText(t), "2015-03-14 10:20:30.000");
    // 14 March 2015 was a Saturday, so 0 shows that the weekday field is left unfilled.
    EXPECT_EQ(t.wDayOfWeek, 0);
    const auto back = platform::SystemTimeToDate(t);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, QDateTime(QDate(2015, 3, 14), QTime(10, 20, 30)));
    // A date given in another zone is taken in local time.
    const QDateTime utc = local.toTimeZone(QTimeZone::utc());
    // It is the same instant in another zone, so the hour must come back as the local 10 wherever
    // the test runs.
    EXPECT_EQ(platform::DateToSystemTime(utc).wHour, 10);
    EXPECT_EQ(platform::SystemTimeToTimeText(t), QString("10:20:30"));
    // The date fields stay zero, which names no date, yet the time text needs only the time and
    // pads each part to two digits.
    _DVR_SYSTEMTIME early{};
    early.wHour = 7;
    early.wMinute = 5;
    early.wSecond = 9;
    EXPECT_EQ(platform::SystemTimeToTimeText(early), QString("07:05:09"));
    EXPECT_EQ(platform::FormatLocalDate(local, "yyyy-MM-dd"), QString("2015-03-14"));
}

TEST(DatesTest, RecordTimesThatNameNoDateGiveNone) {
    // The fields run year, month, weekday, day, hour, minute, second, milliseconds, so the day is
    // the fourth value. Each row has one field out of range; in the last it is minute 60.
    const _DVR_SYSTEMTIME cases[] = {
        {0, 1, 0, 1, 0, 0, 0, 0},       // year 0
        {2015, 13, 0, 1, 0, 0, 0, 0},   // month 13
        {2015, 2, 0, 30, 0, 0, 0, 0},   // 30 February
        {2015, 3, 0, 14, 24, 0, 0, 0},  // hour 24
        {2015, 3, 0, 14, 10, 60, 0, 0},
    };
    for (const auto& t : cases) {
        EXPECT_FALSE(platform::SystemTimeToDate(t).has_value()) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
    }
}

TEST(PathsTest, DocumentsFolderIsCreatedWhenMissingAndTheTempFolderIsPrivate) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    // The new home is an empty temporary folder, so Documents can exist afterwards only if this
    // call made it.
    const QString documents = platform::DocumentsFolder();
    // Restored before any check, so a failing assertion cannot leave later tests with a home that
    // has been deleted.
    qputenv("HOME", savedHome);
    EXPECT_EQ(documents, home.path() + "/Documents");
    EXPECT_TRUE(QDir(documents).exists());

    const QString temp = platform::PrivateTempFolder();
    ASSERT_FALSE(temp.isEmpty());
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(temp).constData(), &st), 0);
    // The mask strips the file type bits from the mode; 0700 leaves read, write and search to the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Returns void because the ASSERT macros need it; a failure ends only this helper, and the calling
// test goes on.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A file that cannot be opened reads as empty, so callers compare with content that is not empty.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(FileMoveTest, MovesReplacingTheTargetAndFallsBackToCopyAndRemove) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath("a.jpeg"), b = dir.filePath("b.jpeg"), c = dir.filePath("c.jpeg");
    WriteFile(a, "picture");
    WriteFile(b, "older");
    // The target already holds "older", so success here means replacing it, not only renaming to a
    // free name.
    EXPECT_TRUE(platform::MoveFile(a, b));
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_EQ(ReadFile(b), QByteArray("picture"));

    // Called directly, since a move inside one temporary folder gives no reason to fall back to
    // copying.
    EXPECT_TRUE(platform::CopyAndRemove(b, c));
    EXPECT_FALSE(QFile::exists(b));
    EXPECT_EQ(ReadFile(c), QByteArray("picture"));

    // The source does not exist, so both ways must report failure; the target name is free again
    // since the first move.
    EXPECT_FALSE(platform::MoveFile(dir.filePath("missing"), a));
    EXPECT_FALSE(platform::CopyAndRemove(dir.filePath("missing"), a));
    // The target's folder is missing, so neither a rename nor a copy can succeed.
    EXPECT_FALSE(platform::MoveFile(c, dir.filePath("no/such/folder/c.jpeg")));
    EXPECT_TRUE(QFile::exists(c));  // a failed move leaves the source
}

}  // namespace
