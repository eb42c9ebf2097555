/*
 * Checks how one thread waits for an answer that another thread delivers, matched by command id.
 * The order is prepare, then notify with the result, then wait, which hands back the stored result
 * or returns false with kNoAnswer. Preparing is what makes an answer count, so notify may come
 * before or after wait begins, but not before prepare. The later tests cover reuse of the inner
 * synchers, several ids at once, and waits that end because their connection is gone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DIRALibrary/src/DIRA_Pravik/PravikLib/commandsyncher.h"

namespace {

using namespace Pravik;

constexpr int kLongLimitMs = 5000;
// Tests that expect no answer sit this limit out in full, so it is short; the long one is only a
// ceiling for waits that should end early.
constexpr int kShortLimitMs = 30;

TEST(CommandSyncher, AnAnswerFromAnotherThreadWakesTheWaiter) {
    CommandSyncher syncher;
    syncher.prepare(ImspCameraInfo);
    // The thread may notify before or after the wait below has begun; both orders have to pass,
    // because prepare has already run.
    std::thread answerer([&] { syncher.notify(ImspCameraInfo, 6); });
    int result = 0;
    EXPECT_TRUE(syncher.wait(ImspCameraInfo, kLongLimitMs, &result));
    EXPECT_EQ(result, 6);
    answerer.join();
}

TEST(CommandSyncher, AnAnswerBeforeTheWaitIsNotLost) {
    CommandSyncher syncher;
    syncher.prepare(ImspLogin);
    syncher.notify(ImspLogin, 1002);
    int result = 0;
    // With a limit of 0 this passes only if a stored answer is looked at before the limit.
    EXPECT_TRUE(syncher.wait(ImspLogin, 0, &result));
    EXPECT_EQ(result, 1002);
}

TEST(CommandSyncher, NoAnswerWithinTheLimit) {
    CommandSyncher syncher;
    syncher.prepare(ImspDeviceInfo);
    int result = 0;
    EXPECT_FALSE(syncher.wait(ImspDeviceInfo, kShortLimitMs, &result));
    EXPECT_EQ(result, CommandSyncher::kNoAnswer);
}

TEST(CommandSyncher, AnswersMatchByIdOnly) {
    CommandSyncher syncher;
    syncher.prepare(ImspSearchCommand);
    int result = 0;
    ASSERT_FALSE(syncher.wait(ImspSearchCommand, kShortLimitMs, &result));
    // A new request of the same command; the late answer to the old one
    // comes after it was prepared and is taken as its answer.
    syncher.prepare(ImspSearchCommand);
    syncher.notify(ImspSearchCommand, 0);
    EXPECT_TRUE(syncher.wait(ImspSearchCommand, kLongLimitMs, &result));
    EXPECT_EQ(result, 0);
}

TEST(CommandSyncher, AnswersNobodyPreparedAreDropped) {
    CommandSyncher syncher;
    syncher.notify(ImspCameraStatus, 0);
    syncher.prepare(ImspCameraStatus);
    int result = 0;
    EXPECT_FALSE(syncher.wait(ImspCameraStatus, kShortLimitMs, &result));
    EXPECT_EQ(result, CommandSyncher::kNoAnswer);
    // A prepared id answered for another id stays unanswered.
    syncher.prepare(static_cast<enCommand>(SyncLiveLoginSession));
    syncher.notify(static_cast<enCommand>(SyncTaskLoginSession), 0);
    EXPECT_FALSE(syncher.wait(static_cast<enCommand>(SyncLiveLoginSession), kShortLimitMs, &result));
}

TEST(CommandSyncher, SynchersAreRecycled) {
    CommandSyncher syncher;
    const enCommand ids[] = {ImspLogin, ImspDeviceInfo, ImspCameraInfo};
    for (int round = 0; round < 200; ++round) {
        for (enCommand id : ids) syncher.prepare(id);
        for (enCommand id : ids) syncher.notify(id, round);
        for (enCommand id : ids) {
            int result = -1;
            ASSERT_TRUE(syncher.wait(id, kLongLimitMs, &result));
            ASSERT_EQ(result, round);
        }
    }
    // The 200 rounds prepare 600 times, but only three ids are outstanding at once, so a finished
    // wait must give its syncher back for the next round.
    EXPECT_EQ(syncher.synchersCreatedForTest(), 3);
}

TEST(CommandSyncher, ManyThreadsEachWithItsOwnId) {
    CommandSyncher syncher;
    constexpr int kIds = 8;
    std::vector<std::thread> waiters;
    std::vector<int> results(kIds, -2);
    for (int round = 0; round < 50; ++round) {
        // The eight ids, 2 to 9, are all prepared before a waiter starts, so no notify below is
        // dropped even if its waiter has yet to reach wait.
        for (int i = 0; i < kIds; ++i) syncher.prepare(static_cast<enCommand>(i + 2));
        for (int i = 0; i < kIds; ++i) {
            waiters.emplace_back([&, i] {
                int r = -1;
                syncher.wait(static_cast<enCommand>(i + 2), kLongLimitMs, &r);
                // Each thread writes its own element and is joined before the results are read, so
                // the vector needs no lock.
                results[static_cast<size_t>(i)] = r;
            });
        }
        for (int i = 0; i < kIds; ++i) syncher.notify(static_cast<enCommand>(i + 2), 100 + i);
        for (auto& t : waiters) t.join();
        waiters.clear();
        for (int i = 0; i < kIds; ++i) ASSERT_EQ(results[static_cast<size_t>(i)], 100 + i);
    }
    EXPECT_LE(syncher.synchersCreatedForTest(), kIds);
}

// A wake ends only the waits whose connection is gone, at once; it stores no
// result, so a waiter whose connection still stands waits on for its answer.
TEST(CommandSyncher, AWakeEndsTheWaitsThatFindTheirConnectionGone) {
    CommandSyncher syncher;
    std::atomic<bool> gone{false};
    syncher.prepare(ImspDeviceInfo);
    syncher.prepare(ImspCameraInfo);
    int lostResult = 0;
    std::thread lost(
        [&] { EXPECT_FALSE(syncher.wait(ImspDeviceInfo, kLongLimitMs, &lostResult, [&] { return gone.load(); })); });
    int keptResult = 0;
    std::thread kept(
        [&] { EXPECT_TRUE(syncher.wait(ImspCameraInfo, kLongLimitMs, &keptResult, [] { return false; })); });
    // The flag is set before the wake; the other way round, the woken waiter could find its
    // connection still standing and sleep on.
    gone = true;
    syncher.wakeAll();
    lost.join();
    EXPECT_EQ(lostResult, CommandSyncher::kNoAnswer);
    syncher.notify(ImspCameraInfo, 0);
    kept.join();
    EXPECT_EQ(keptResult, 0);

    // Already gone when the wait begins: no wait at all.
    syncher.prepare(ImspLogin);
    EXPECT_FALSE(syncher.wait(ImspLogin, kLongLimitMs, nullptr, [] { return true; }));
}

}  // namespace
