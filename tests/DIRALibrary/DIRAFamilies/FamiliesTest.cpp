// The composition root against the family list beside it (FamilyList.h):
// every back-end's factory lists its models and makes its back-end for them
// only, and once the families are registered the access core serves every
// listed family's model with that family's back-end.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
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
#include "DIRALibrary/src/DIRAFamilies/FamilyList.h"

namespace {

std::vector<int> Models(CMDSIAppSuperClass& app) {
    std::vector<int> ids(app.GetSupportedModels(nullptr));
    EXPECT_EQ(app.GetSupportedModels(ids.data()), ids.size());
    return ids;
}

template <typename BackEnd>
bool Is(CMDSISuperClass* backEnd) {
    return dynamic_cast<BackEnd*>(backEnd) != nullptr;
}

// One back-end as the composition root registers it: its factory, the models
// it serves (in the factory's order) and a test of the back-end's class.
struct BackEnd {
    const char* name;
    std::function<std::unique_ptr<CMDSIAppSuperClass>()> factory;
    std::vector<int> models;
    std::function<bool(CMDSISuperClass*)> is;
};

const BackEnd kBackEnds[] = {
    {"Harbex", [] { return std::make_unique<CMDSIHarbexApp>(MDSI_OEM_0); }, {1, 2}, Is<CMDSIHarbex>},
    {"VeltroH", [] { return std::make_unique<CMDSIVeltroHApp>(MDSI_OEM_VELTROH); }, {3, 6, 4}, Is<CMDSIVeltroH>},
    {"Legacy", [] { return std::make_unique<CMDSILegacyApp>(MDSI_OEM_0); }, {7}, Is<CMDSILegacy>},
    {"Pravik", [] { return std::make_unique<CMDSIPravikApp>(MDSI_OEM_0); }, {9}, Is<CMDSIPravik>},
    // The placeholder, which no DVR family needs.
    {"Osmira", [] { return std::make_unique<CMDSIOsmiraApp>(MDSI_OEM_0); }, {8}, Is<CMDSIOsmira>},
};

const BackEnd* BackEndNamed(const char* name) {
    for (const BackEnd& backEnd : kBackEnds) {
        if (std::strcmp(backEnd.name, name) == 0) return &backEnd;
    }
    return nullptr;
}

bool Serves(const BackEnd& backEnd, int id) {
    return std::find(backEnd.models.begin(), backEnd.models.end(), id) != backEnd.models.end();
}

}  // namespace

// Every family of the list is served by a back-end this test knows, for its
// model; and every back-end here serves a family of the list.
TEST(Families, TheListAndTheBackEndsAgree) {
    for (const dirafamilies::Family& family : dirafamilies::kFamilies) {
        const BackEnd* backEnd = BackEndNamed(family.backEnd);
        ASSERT_NE(backEnd, nullptr) << family.name << ": no back-end " << family.backEnd << " in FamiliesTest";
        EXPECT_TRUE(Serves(*backEnd, family.model)) << family.name;
    }
    for (const BackEnd& backEnd : kBackEnds) {
        if (std::strcmp(backEnd.name, "Osmira") == 0) continue;
        EXPECT_TRUE(
            std::any_of(std::begin(dirafamilies::kFamilies), std::end(dirafamilies::kFamilies),
                        [&](const dirafamilies::Family& f) { return std::strcmp(f.backEnd, backEnd.name) == 0; }))
            << backEnd.name << " serves no family of DIRALibrary/src/DIRAFamilies/FamilyList.h";
    }
}

// Each factory lists its models and makes its back-end for them, and nothing
// for any other id.
TEST(Families, EachFactoryCreatesOnlyForItsIds) {
    for (const BackEnd& backEnd : kBackEnds) {
        SCOPED_TRACE(backEnd.name);
        const std::unique_ptr<CMDSIAppSuperClass> app = backEnd.factory();
        EXPECT_EQ(Models(*app), backEnd.models);
        for (int id = 0; id <= 10; ++id) {
            std::unique_ptr<CMDSISuperClass> made(app->CreateInstance(static_cast<eDIRAModelID>(id)));
            EXPECT_EQ(made != nullptr, Serves(backEnd, id)) << id;
            if (made) {
                EXPECT_TRUE(backEnd.is(made.get())) << id;
            }
        }
    }
}

// What a factory tells its back-ends: Harbex the second model, VeltroH its
// vendor variant and the VeltroT dialect.
TEST(Families, FactoriesTellTheirBackEndsTheirModel) {
    CMDSIHarbexApp harbex(MDSI_OEM_0);
    for (int id : {1, 2}) {
        std::unique_ptr<CMDSISuperClass> made(harbex.CreateInstance(static_cast<eDIRAModelID>(id)));
        auto* harbexBackEnd = dynamic_cast<CMDSIHarbex*>(made.get());
        ASSERT_NE(harbexBackEnd, nullptr) << id;
        EXPECT_EQ(harbexBackEnd->SecondModelForTest(), id == 2);
    }
    EXPECT_EQ(harbex.Create(DIRA_MODEL_VELTROH), nullptr);
    CMDSIVeltroHApp veltro(MDSI_OEM_VELTROH);
    for (int id : {3, 6, 4}) {
        std::unique_ptr<CMDSISuperClass> made(veltro.CreateInstance(static_cast<eDIRAModelID>(id)));
        ASSERT_NE(made, nullptr) << id;
        EXPECT_EQ(made->OEMCode(), MDSI_OEM_VELTROH) << id;
        EXPECT_EQ(dynamic_cast<CMDSIVeltroT*>(made.get()) != nullptr, id == 4) << id;
    }
}

// After registration the system container serves every listed family's
// model with its back-end, and the placeholder; nothing for ids nobody
// serves; registering twice changes nothing.
TEST(Families, RegistrationServesEveryListedFamily) {
    DIRA_RegisterFamilies();
    DIRA_RegisterFamilies();
    CMDSIAppContainer* container = CMDSIAppContainer::GetInstance();
    for (int id : {-1, 0, 5, 10, 11, 1000}) {
        EXPECT_EQ(container->Create(static_cast<eDIRAModelID>(id)), nullptr) << id;
    }
    for (const dirafamilies::Family& family : dirafamilies::kFamilies) {
        const BackEnd* backEnd = BackEndNamed(family.backEnd);
        ASSERT_NE(backEnd, nullptr) << family.name;
        CMDSISuperClass* made = container->Create(family.model);
        ASSERT_NE(made, nullptr) << family.name;
        EXPECT_TRUE(backEnd->is(made)) << family.name;
        container->Release(made);
    }
    for (int id : {1, 2}) {
        CMDSISuperClass* made = container->Create(static_cast<eDIRAModelID>(id));
        EXPECT_TRUE(Is<CMDSIHarbex>(made)) << id;
        container->Release(made);
    }
    // The composition root gives VeltroH its vendor variant.
    for (int id : {3, 6, 4}) {
        CMDSISuperClass* made = container->Create(static_cast<eDIRAModelID>(id));
        ASSERT_NE(made, nullptr) << id;
        EXPECT_EQ(made->OEMCode(), MDSI_OEM_VELTROH) << id;
        EXPECT_EQ(Is<CMDSIVeltroT>(made), id == 4) << id;
        container->Release(made);
    }
    CMDSISuperClass* placeholder = container->Create(DIRA_MODEL_OSMIRA);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_TRUE(Is<CMDSIOsmira>(placeholder));
    EXPECT_EQ(placeholder->OEMCode(), 0);
    container->Release(placeholder);
    CMDSISuperClass* legacy = container->Create(DIRA_MODEL_LEGACY);
    ASSERT_NE(legacy, nullptr);
    EXPECT_EQ(legacy->OEMCode(), 0);
    container->Release(legacy);
}
