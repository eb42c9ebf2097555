/*
 * Checks the model table in three directions: from a name to an id, from an id to a name, and by
 * walking the cells that one variant has. The lookups run in narrow and wide forms, and names are
 * resolved both by the table's own functions and by the DIRA calls, which must agree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>

#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "DIRALibrary/src/DIRAFramework/DVRModelTable.h"

TEST(ModelTable, IdsByNameNarrowAndWide) {
    struct Case {
        const char* name;
        const wchar_t* wideName;
        eDIRAModelID id;
    };
    // Names match exactly: the trailing space alone separates DIRA_MODEL_HARBEX_2 from
    // DIRA_MODEL_HARBEX, and lower-case harbex finds nothing. An unmatched or empty name gives
    // DIRA_MODEL_NONE, the same id that the "- Not selected -" entry has.
    const Case cases[] = {
        {"Harbex", L"Harbex", DIRA_MODEL_HARBEX},
        {"Harbex ", L"Harbex ", DIRA_MODEL_HARBEX_2},
        {"VeltroH", L"VeltroH", DIRA_MODEL_VELTROH},
        {"JX/QTB Series", L"JX/QTB Series", DIRA_MODEL_VELTROH_ENC},
        {"VeltroT", L"VeltroT", DIRA_MODEL_VELTROT},
        {"VeltroR", L"VeltroR", DIRA_MODEL_VELTROR},
        {"Legacy", L"Legacy", DIRA_MODEL_LEGACY},
        {"- Not selected -", L"- Not selected -", DIRA_MODEL_NONE},
        {"", L"", DIRA_MODEL_NONE},
        {"harbex", L"harbex", DIRA_MODEL_NONE},
        {"Osmira", L"Osmira", DIRA_MODEL_NONE},
        {"HX-1600", L"HX-1600", DIRA_MODEL_NONE},  // another variant's name only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetModelIDByName(c.name), c.id);
        EXPECT_EQ(GetModelIDByNameW(c.wideName), c.id);
        EXPECT_EQ(DIRA_GET_MODEL_ID(c.name), c.id);
        EXPECT_EQ(DIRA_GET_MODEL_ID_W(c.wideName), c.id);
    }
    EXPECT_EQ(DIRA_GET_MODEL_ID(nullptr), DIRA_MODEL_NONE);
}

TEST(ModelTable, NamesById) {
    struct Case {
        int id;
        const char* name;  // null: no name
    };
    const Case cases[] = {
        {0, "- Not selected -"}, {1, "Harbex"}, {2, "Harbex "}, {3, "VeltroH"}, {4, "VeltroT"}, {5, "VeltroR"},
        {6, "JX/QTB Series"},    {7, "Legacy"}, {8, nullptr},   {9, nullptr},   {10, nullptr},  {-1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const eDIRAModelID id = static_cast<eDIRAModelID>(c.id);
        const char* narrow = DIRA_GET_MODEL_NAME(id);
        const wchar_t* wide = DIRA_GET_MODEL_NAME_W(id);
        if (c.name == nullptr) {
            EXPECT_EQ(narrow, nullptr);
            EXPECT_EQ(wide, nullptr);
            continue;
        }
        ASSERT_NE(narrow, nullptr);
        ASSERT_NE(wide, nullptr);
        EXPECT_STREQ(narrow, c.name);
        // Equal lengths are asserted first so that the loop below, bounded by the narrow name,
        // cannot index past the wide one.
        ASSERT_EQ(std::wcslen(wide), std::strlen(c.name));
        for (size_t i = 0; c.name[i] != '\0'; ++i) {
            EXPECT_EQ(wide[i], static_cast<wchar_t>(c.name[i]));
        }
    }
}

// Counts the cells a visitor is shown, to pin the visiting rule.
class CellCounter : public sDVRModelSuperClass {
public:
    // Check is called from this constructor's body and not from the base's, because only here do
    // virtual calls reach the visit below and ids already exists.
    explicit CellCounter(eMDSIOEMCode code) { Check(code); }
    void visit(const sDVRModelEntry& entry) override {
        EXPECT_NE(entry.szName, nullptr);
        ids.push_back(entry.eModelID);
    }
    std::vector<int> ids;
};

TEST(ModelTable, VisitsNonEmptyCellsOfOneVariantInTableOrder) {
    // Id 6 comes before 4 and 5: the order is that of the table's cells, not of the id values.
    EXPECT_EQ(CellCounter(MDSI_OEM_3).ids, (std::vector<int>{0, 1, 2, 3, 6, 4, 5, 7}));
    EXPECT_EQ(CellCounter(MDSI_OEM_4).ids, (std::vector<int>{0, 1, 2, 5}));
    EXPECT_EQ(CellCounter(MDSI_OEM_0).ids, (std::vector<int>{0, 1, 2, 3, 6}));
    EXPECT_TRUE(CellCounter(MDSI_OEM_VELTROH).ids.empty());
}
