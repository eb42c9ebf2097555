/*
 * Translates between model ids and display names by scanning one constant table. Each look-up is a
 * short-lived visitor: its constructor stores the key and runs Check, which hands the named cells
 * of one variant to visit, and visit keeps the result of a match for ID() or Name() to read. The
 * free functions at the end wrap this for variant 3. The look-ups share only constant data, so
 * they need no lock.
 */
#include "DIRALibrary/src/DIRAFramework/DVRModelTable.h"

#include <cstring>
#include <cwchar>

namespace {
// The null szName is what marks a cell empty. MDSI_OEM_0 is also the variant of real cells, so the
// code alone could not tell them apart.
constexpr sDVRModelEntry kEmpty = {DIRA_MODEL_NONE, MDSI_OEM_0, nullptr, nullptr};

// Joining the empty wide literal to text builds the wide name from the same characters, so both
// names stay equal. It works only when text is a string literal, which is why cells without a name
// are written out with nullptr.
#define MODEL_CELL(id, oem, text) \
    { id, oem, text, L"" text }
}  // namespace

// Within a row the cells are not in variant order: a cell's variant is its own
// eOEMCode. Only the variant-3 cells are ever looked up; the others carry the
// display names other vendors give the same models.
const sDVRModelEntry DVRModelTable[kDVRModelTableRows][kDVRModelTableCells] = {
    {MODEL_CELL(DIRA_MODEL_NONE, MDSI_OEM_0, "- Not selected -"),
     MODEL_CELL(DIRA_MODEL_NONE, MDSI_OEM_1, "- Not selected -"),
     MODEL_CELL(DIRA_MODEL_NONE, MDSI_OEM_2, "- Not selected -"),
     MODEL_CELL(DIRA_MODEL_NONE, MDSI_OEM_3, "- Not selected -"),
     MODEL_CELL(DIRA_MODEL_NONE, MDSI_OEM_4, "- Not selected -"), kEmpty},
    {MODEL_CELL(DIRA_MODEL_HARBEX, MDSI_OEM_3, "Harbex"), MODEL_CELL(DIRA_MODEL_HARBEX, MDSI_OEM_0, "HX-1600"),
     MODEL_CELL(DIRA_MODEL_HARBEX, MDSI_OEM_1, "NetView HX"), MODEL_CELL(DIRA_MODEL_HARBEX, MDSI_OEM_2, "HX Series"),
     MODEL_CELL(DIRA_MODEL_HARBEX, MDSI_OEM_4, "HBX DVR"), kEmpty},
    {MODEL_CELL(DIRA_MODEL_HARBEX_2, MDSI_OEM_3, "Harbex "), MODEL_CELL(DIRA_MODEL_HARBEX_2, MDSI_OEM_0, "HX-3200"),
     MODEL_CELL(DIRA_MODEL_HARBEX_2, MDSI_OEM_1, "NetView HX2"),
     MODEL_CELL(DIRA_MODEL_HARBEX_2, MDSI_OEM_2, "HX Series 2"),
     MODEL_CELL(DIRA_MODEL_HARBEX_2, MDSI_OEM_4, "HBX DVR 2"), kEmpty},
    {MODEL_CELL(DIRA_MODEL_VELTROH, MDSI_OEM_3, "VeltroH"),
     MODEL_CELL(DIRA_MODEL_VELTROH, MDSI_OEM_0, "VH-400"),
     MODEL_CELL(DIRA_MODEL_VELTROH, MDSI_OEM_1, "NetView VH"),
     MODEL_CELL(DIRA_MODEL_VELTROH, MDSI_OEM_2, "VH Series"),
     {DIRA_MODEL_VELTROH, MDSI_OEM_4, nullptr, nullptr},
     kEmpty},
    {MODEL_CELL(DIRA_MODEL_VELTROH_ENC, MDSI_OEM_3, "JX/QTB Series"),
     MODEL_CELL(DIRA_MODEL_VELTROH_ENC, MDSI_OEM_0, "VH-800"),
     MODEL_CELL(DIRA_MODEL_VELTROH_ENC, MDSI_OEM_1, "NetView JX"),
     MODEL_CELL(DIRA_MODEL_VELTROH_ENC, MDSI_OEM_2, "JX Series"),
     {DIRA_MODEL_VELTROH_ENC, MDSI_OEM_4, nullptr, nullptr},
     kEmpty},
    {MODEL_CELL(DIRA_MODEL_VELTROT, MDSI_OEM_3, "VeltroT"),
     {DIRA_MODEL_VELTROT, MDSI_OEM_0, nullptr, nullptr},
     {DIRA_MODEL_VELTROT, MDSI_OEM_1, nullptr, nullptr},
     {DIRA_MODEL_VELTROT, MDSI_OEM_2, nullptr, nullptr},
     {DIRA_MODEL_VELTROT, MDSI_OEM_4, nullptr, nullptr},
     kEmpty},
    {MODEL_CELL(DIRA_MODEL_VELTROR, MDSI_OEM_3, "VeltroR"),
     {DIRA_MODEL_VELTROR, MDSI_OEM_0, nullptr, nullptr},
     {DIRA_MODEL_VELTROR, MDSI_OEM_1, nullptr, nullptr},
     {DIRA_MODEL_VELTROR, MDSI_OEM_2, nullptr, nullptr},
     MODEL_CELL(DIRA_MODEL_VELTROR, MDSI_OEM_4, "VR Series"),
     kEmpty},
    {MODEL_CELL(DIRA_MODEL_LEGACY, MDSI_OEM_3, "Legacy"),
     {DIRA_MODEL_LEGACY, MDSI_OEM_0, nullptr, nullptr},
     {DIRA_MODEL_LEGACY, MDSI_OEM_1, nullptr, nullptr},
     {DIRA_MODEL_LEGACY, MDSI_OEM_2, nullptr, nullptr},
     {DIRA_MODEL_LEGACY, MDSI_OEM_4, nullptr, nullptr},
     kEmpty},
    {kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty},
    {kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty},
};

void sDVRModelSuperClass::Check(eMDSIOEMCode code) {
    for (int row = 0; row < kDVRModelTableRows; ++row) {
        for (int cell = 0; cell < kDVRModelTableCells; ++cell) {
            const sDVRModelEntry& entry = DVRModelTable[row][cell];
            // Dropping null names here lets every visit use szName without testing it.
            if (entry.szName != nullptr && entry.eOEMCode == code) {
                visit(entry);
            }
        }
    }
}

// Check runs here and not in a base constructor, where visit is still pure virtual. By now m_pName
// and the DIRA_MODEL_NONE default are set, so a name that matches no cell leaves that default as
// the result.
sMDSIodelIDGetter::sMDSIodelIDGetter(eMDSIOEMCode code, const char* name) : m_pName(name) { Check(code); }

void sMDSIodelIDGetter::visit(const sDVRModelEntry& entry) {
    // A null name matches nothing. The trailing blank decides between two models: in variant 3
    // "Harbex" gives DIRA_MODEL_HARBEX and "Harbex " gives DIRA_MODEL_HARBEX_2.
    if (m_pName != nullptr && std::strcmp(entry.szName, m_pName) == 0) {
        m_eID = entry.eModelID;
    }
}

sMDSIodelIDGetterW::sMDSIodelIDGetterW(eMDSIOEMCode code, const wchar_t* name) : m_pName(name) { Check(code); }

void sMDSIodelIDGetterW::visit(const sDVRModelEntry& entry) {
    // Check has tested only szName, so wszName needs its own test before wcscmp.
    if (m_pName != nullptr && entry.wszName != nullptr && std::wcscmp(entry.wszName, m_pName) == 0) {
        m_eID = entry.eModelID;
    }
}

sDIRANameGetter::sDIRANameGetter(eMDSIOEMCode code, eDIRAModelID id) : m_eID(id) { Check(code); }

void sDIRANameGetter::visit(const sDVRModelEntry& entry) {
    // The pointer kept is the table's own, so it outlives the getter and GetModelName can return
    // it from a temporary.
    if (entry.eModelID == m_eID) {
        m_pName = entry.szName;
    }
}

sDIRANameGetterW::sDIRANameGetterW(eMDSIOEMCode code, eDIRAModelID id) : m_eID(id) { Check(code); }

void sDIRANameGetterW::visit(const sDVRModelEntry& entry) {
    if (entry.eModelID == m_eID) {
        m_pName = entry.wszName;
    }
}

// Names of other variants are not found: "HX-1600" is a variant-0 name and gives DIRA_MODEL_NONE,
// the same result as "- Not selected -".
eDIRAModelID GetModelIDByName(const char* name) { return sMDSIodelIDGetter(MDSI_OEM_3, name).ID(); }

eDIRAModelID GetModelIDByNameW(const wchar_t* name) { return sMDSIodelIDGetterW(MDSI_OEM_3, name).ID(); }

// DIRA_MODEL_NONE has a row of its own, so it gives "- Not selected -" and not null.
const char* GetModelName(eDIRAModelID id) { return sDIRANameGetter(MDSI_OEM_3, id).Name(); }

const wchar_t* GetModelNameW(eDIRAModelID id) { return sDIRANameGetterW(MDSI_OEM_3, id).Name(); }
