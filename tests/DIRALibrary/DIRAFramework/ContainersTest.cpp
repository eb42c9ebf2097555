/*
 * Tests the two containers behind the handles. CMDSIAppContainer maps model ids to factories: it
 * reads each factory's id list, lets the first factory that lists an id keep it, and creates and
 * releases back-ends through it. CMDSIContainer is the registry of live back-ends, reached through
 * GetInstance, so a test must take out what it adds. Its BeginCall and EndCall bracket a running
 * call, and Retire uses them to decide who gets the pointer to delete.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/MDSIAppContainer.h"
#include "DIRALibrary/src/DIRAFramework/MDSIContainer.h"
#include "DIRALibrary/src/DIRAFramework/MDSIOsmira.h"
#include "DIRALibrary/src/DIRAFramework/MDSIOsmiraApp.h"
#include "SpyBackEnd.h"

namespace {

// A factory serving the given ids with spy back-ends.
class SpyApp : public CMDSIAppSuperClass {
public:
    // The code goes to the base class and is not passed on by Create below, yet the tests expect
    // it in OEMCode, so the stamping happens outside this class.
    SpyApp(int code, std::vector<int> ids, std::shared_ptr<SpyLog> log)
        : CMDSIAppSuperClass(code), _ids(std::move(ids)), _log(std::move(log)) {}
    // With a null array this only reports the count. Otherwise it writes all its ids without
    // knowing the array's size, so the caller must have room for them.
    unsigned GetSupportedModels(int* ids) override {
        if (ids != nullptr) {
            for (size_t i = 0; i < _ids.size(); ++i) {
                ids[i] = _ids[i];
            }
        }
        return static_cast<unsigned>(_ids.size());
    }
    // Each call makes a new back-end that the caller owns. All of them share one log, which
    // therefore counts the deletions per factory.
    CMDSISuperClass* Create(eDIRAModelID id) override {
        for (int served : _ids) {
            if (served == id) {
                return new SpyBackEnd(_log);
            }
        }
        return nullptr;
    }

private:
    std::vector<int> _ids;
    std::shared_ptr<SpyLog> _log;
};

}  // namespace

TEST(Factories, PlaceholderFactoryListsAndCreatesOnlyItsId) {
    CMDSIOsmiraApp osmira(0);
    int ids[4] = {};
    ASSERT_EQ(osmira.GetSupportedModels(nullptr), 1u);
    EXPECT_EQ(osmira.GetSupportedModels(ids), 1u);
    EXPECT_EQ(ids[0], 8);
    // Walks the ids on both sides of 8, so a factory that ignored the id it was asked for would
    // fail here.
    for (int id = 0; id <= 10; ++id) {
        std::unique_ptr<CMDSISuperClass> backEnd(osmira.CreateInstance(static_cast<eDIRAModelID>(id)));
        EXPECT_EQ(backEnd != nullptr, id == 8) << id;
        if (backEnd) {
            EXPECT_NE(dynamic_cast<CMDSIOsmira*>(backEnd.get()), nullptr);
            EXPECT_EQ(backEnd->OEMCode(), 0);
        }
    }
}

TEST(FactoryContainer, KnowsNoFamilyUntilOneIsAdded) {
    auto* container = new CMDSIAppContainer();
    for (int id = -1; id <= 10; ++id) {
        EXPECT_EQ(container->Create(static_cast<eDIRAModelID>(id)), nullptr) << id;
    }
    container->AddFactory(new CMDSIOsmiraApp(0));
    CMDSISuperClass* placeholder = container->Create(DIRA_MODEL_OSMIRA);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_NE(dynamic_cast<CMDSIOsmira*>(placeholder), nullptr);
    container->Release(placeholder);
}

TEST(FactoryContainer, FirstFactoryOfAnIdWinsAndStampsItsCode) {
    auto logA = std::make_shared<SpyLog>();
    auto logB = std::make_shared<SpyLog>();
    // Id 2 is listed by the first two factories and must go to the first, hence code 5, while id 3
    // is listed only by the second and gets code 7. The third lists nothing and must not disturb
    // the others.
    auto* container = new CMDSIAppContainer(
        {new SpyApp(5, {1, 2}, logA), new SpyApp(7, {2, 3}, logB), new SpyApp(9, {}, logB)});
    CMDSISuperClass* two = container->Create(static_cast<eDIRAModelID>(2));
    CMDSISuperClass* three = container->Create(static_cast<eDIRAModelID>(3));
    ASSERT_NE(two, nullptr);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(two->OEMCode(), 5);
    EXPECT_EQ(three->OEMCode(), 7);
    EXPECT_EQ(container->Create(static_cast<eDIRAModelID>(4)), nullptr);

    container->Release(two);
    container->Release(three);
    EXPECT_EQ(logA->destroyed, 1);
    EXPECT_EQ(logB->destroyed, 1);
    container->Release(nullptr);  // traced, nothing else
}

TEST(FactoryContainer, AddedFactoryServesOnlyIdsNobodyServes) {
    auto first = std::make_shared<SpyLog>();
    auto added = std::make_shared<SpyLog>();
    auto* container = new CMDSIAppContainer({new SpyApp(1, {2}, first)});
    // Id 2 already belongs to the first factory, so only id 12 is routed to the added one.
    container->AddFactory(new SpyApp(4, {2, 12}, added));
    // A null factory must be ignored, leaving the ids already known untouched.
    container->AddFactory(nullptr);
    CMDSISuperClass* two = container->Create(static_cast<eDIRAModelID>(2));
    CMDSISuperClass* twelve = container->Create(static_cast<eDIRAModelID>(12));
    ASSERT_NE(two, nullptr);
    ASSERT_NE(twelve, nullptr);
    EXPECT_EQ(two->OEMCode(), 1);
    EXPECT_EQ(twelve->OEMCode(), 4);
    container->Release(two);
    container->Release(twelve);
    EXPECT_EQ(first->destroyed, 1);
    EXPECT_EQ(added->destroyed, 1);
}

TEST(FactoryContainer, AtMostThirtyTwoIdsOfOneFactory) {
    auto log = std::make_shared<SpyLog>();
    std::vector<int> ids;
    for (int i = 0; i < 40; ++i) {
        ids.push_back(100 + i);
    }
    auto* container = new CMDSIAppContainer({new SpyApp(0, ids, log)});
    // The ids run from 100 to 139. The first 32 of them end at 131, so 131 is still served and 132
    // is not.
    CMDSISuperClass* last = container->Create(static_cast<eDIRAModelID>(131));
    EXPECT_NE(last, nullptr);
    EXPECT_EQ(container->Create(static_cast<eDIRAModelID>(132)), nullptr);
    container->Release(last);
}

TEST(HandleContainer, RegistrationLifecycle) {
    auto log = std::make_shared<SpyLog>();
    // Lives on the stack, so the test works only as long as the registry never deletes what it
    // holds.
    SpyBackEnd backEnd(log);
    const unsigned long handle = reinterpret_cast<unsigned long>(&backEnd);
    CMDSIContainer* registry = CMDSIContainer::GetInstance();
    EXPECT_FALSE(registry->IsValid(0));
    EXPECT_FALSE(registry->IsValid(handle));
    registry->Add(&backEnd);
    // Adding the same back-end twice must leave one entry: the single Remove below makes the
    // handle invalid, and a second Remove finds nothing.
    registry->Add(&backEnd);
    EXPECT_TRUE(registry->IsValid(handle));
    EXPECT_TRUE(registry->Remove(handle));
    EXPECT_FALSE(registry->IsValid(handle));
    EXPECT_FALSE(registry->Remove(handle));
    EXPECT_EQ(registry->BeginCall(handle), nullptr);
    EXPECT_EQ(log->destroyed, 0) << "the registry never deletes";
}

TEST(HandleContainer, RetireWaitsOnlyForOtherThreadsCalls) {
    auto log = std::make_shared<SpyLog>();
    auto* backEnd = new SpyBackEnd(log);
    const unsigned long handle = reinterpret_cast<unsigned long>(backEnd);
    CMDSIContainer* registry = CMDSIContainer::GetInstance();
    registry->Add(backEnd);

    // A retire from inside a call of this thread hands the deletion to the
    // end of that call.
    ASSERT_EQ(registry->BeginCall(handle), backEnd);
    // Null tells the caller that there is nothing to delete yet. The handle is invalid from here
    // on, although the call is still running.
    EXPECT_EQ(registry->Retire(handle), nullptr);
    EXPECT_FALSE(registry->IsValid(handle));
    EXPECT_EQ(registry->Retire(handle), nullptr) << "a second retire does nothing";
    // The end of the outermost call returns the retired pointer exactly here, and whoever receives
    // it must delete it.
    EXPECT_EQ(registry->EndCall(handle), backEnd);
    delete backEnd;
}
