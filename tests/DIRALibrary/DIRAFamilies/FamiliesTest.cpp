#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DIRALibrary/src/DIRAFamilies/DIRAFamilies.h"
#include "DIRALibrary/src/DIRAFramework/MDSIAppContainer.h"
#include "DIRALibrary/src/DIRAFramework/MDSIOsmira.h"
#include "DIRALibrary/src/DIRAFramework/MDSIOsmiraApp.h"
#include "DIRALibrary/src/DIRA_Harbex/MDSIHarbex.h"
#include "DIRALibrary/src/DIRA_Harbex/MDSIHarbexApp.h"
#include "DIRALibrary/src/DIRA_Legacy/MDSILegacy.h"
#include "DIRALibrary/src/DIRA_Legacy/MDSILegacyApp.h"
#include "DIRALibrary/src/DIRA_Pravik/MDSIPravik.h"
#include "DIRALibrary/src/DIRA_Pravik/MDSIPravikApp.h"
#include "DIRALibrary/src/DIRA_VeltroH/MDSIVeltroH.h"
#include "DIRALibrary/src/DIRA_VeltroH/MDSIVeltroHApp.h"
#include "DIRALibrary/src/DIRA_VeltroH/MDSIVeltroT.h"

namespace {

std::vector<int> Models(CMDSIAppSuperClass& app) {
    std::vector<int> ids(app.GetSupportedModels(nullptr));
    EXPECT_EQ(app.GetSupportedModels(ids.data()), ids.size());
    return ids;
}

}  // namespace

TEST(Families, EachFactoryListsItsIds) {
    CMDSIHarbexApp harbex(0);
    CMDSIVeltroHApp veltro(10);
    CMDSILegacyApp legacy(0);
    CMDSIOsmiraApp osmira(0);
    CMDSIPravikApp pravik(0);
    EXPECT_EQ(Models(harbex), (std::vector<int>{1, 2}));
    EXPECT_EQ(Models(veltro), (std::vector<int>{3, 6, 4}));
    EXPECT_EQ(Models(legacy), (std::vector<int>{7}));
    EXPECT_EQ(Models(osmira), (std::vector<int>{8}));
    EXPECT_EQ(Models(pravik), (std::vector<int>{9}));
}

TEST(Families, LegacyFamilyCreatesOnlyForItsId) {
    CMDSILegacyApp legacy(0);
    for (int id = 0; id <= 10; ++id) {
        std::unique_ptr<CMDSISuperClass> backEnd(legacy.CreateInstance(static_cast<eDIRAModelID>(id)));
        EXPECT_EQ(backEnd != nullptr, id == 7) << id;
        EXPECT_EQ(dynamic_cast<CMDSILegacy*>(backEnd.get()) != nullptr, id == 7) << id;
    }
}

TEST(Families, PravikFamilyCreatesOnlyForItsId) {
    CMDSIPravikApp pravik(0);
    for (int id = 0; id <= 10; ++id) {
        std::unique_ptr<CMDSISuperClass> backEnd(pravik.CreateInstance(static_cast<eDIRAModelID>(id)));
        EXPECT_EQ(backEnd != nullptr, id == 9) << id;
        EXPECT_EQ(dynamic_cast<CMDSIPravik*>(backEnd.get()) != nullptr, id == 9) << id;
    }
}

TEST(Families, HarbexFamilyCreatesOnlyForItsIds) {
    CMDSIHarbexApp harbex(0);
    for (int id = 0; id <= 10; ++id) {
        std::unique_ptr<CMDSISuperClass> backEnd(harbex.CreateInstance(static_cast<eDIRAModelID>(id)));
        EXPECT_EQ(backEnd != nullptr, id == 1 || id == 2) << id;
        if (backEnd) {
            auto* harbexBackEnd = dynamic_cast<CMDSIHarbex*>(backEnd.get());
            ASSERT_NE(harbexBackEnd, nullptr) << id;
            EXPECT_EQ(harbexBackEnd->SecondModelForTest(), id == 2);
        }
    }
    EXPECT_EQ(harbex.Create(DIRA_MODEL_VELTROH), nullptr);
}

TEST(Families, VeltroHFamilyCreatesOnlyForItsIds) {
    CMDSIVeltroHApp veltro(10);
    for (int id = 0; id <= 10; ++id) {
        std::unique_ptr<CMDSISuperClass> backEnd(veltro.CreateInstance(static_cast<eDIRAModelID>(id)));
        EXPECT_EQ(backEnd != nullptr, id == 3 || id == 4 || id == 6) << id;
        if (backEnd) {
            EXPECT_EQ(backEnd->OEMCode(), 10) << id;
        }
    }
}

// After registration the system container serves every built family by its
// ids, and nothing for ids nobody serves; registering twice changes nothing.
TEST(Families, RegistrationServesTheSystemContainer) {
    DIRA_RegisterFamilies();
    DIRA_RegisterFamilies();
    CMDSIAppContainer* container = CMDSIAppContainer::GetInstance();
    for (int id : {-1, 0, 5, 10, 11, 1000}) {
        EXPECT_EQ(container->Create(static_cast<eDIRAModelID>(id)), nullptr) << id;
    }
    CMDSISuperClass* placeholder = container->Create(DIRA_MODEL_OSMIRA);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_NE(dynamic_cast<CMDSIOsmira*>(placeholder), nullptr);
    EXPECT_EQ(placeholder->OEMCode(), 0);
    container->Release(placeholder);
    for (int id : {1, 2}) {
        CMDSISuperClass* backEnd = container->Create(static_cast<eDIRAModelID>(id));
        ASSERT_NE(backEnd, nullptr) << id;
        EXPECT_NE(dynamic_cast<CMDSIHarbex*>(backEnd), nullptr) << id;
        container->Release(backEnd);
    }
    CMDSISuperClass* legacy = container->Create(DIRA_MODEL_LEGACY);
    ASSERT_NE(legacy, nullptr);
    EXPECT_NE(dynamic_cast<CMDSILegacy*>(legacy), nullptr);
    EXPECT_EQ(legacy->OEMCode(), 0);
    container->Release(legacy);
    CMDSISuperClass* pravik = container->Create(DIRA_MODEL_PRAVIK);
    ASSERT_NE(pravik, nullptr);
    EXPECT_NE(dynamic_cast<CMDSIPravik*>(pravik), nullptr);
    container->Release(pravik);
    for (int id : {3, 6, 4}) {
        CMDSISuperClass* backEnd = container->Create(static_cast<eDIRAModelID>(id));
        ASSERT_NE(backEnd, nullptr) << id;
        EXPECT_EQ(backEnd->OEMCode(), MDSI_OEM_VELTROH) << id;
        EXPECT_EQ(dynamic_cast<CMDSIVeltroT*>(backEnd) != nullptr, id == 4) << id;
        container->Release(backEnd);
    }
}
