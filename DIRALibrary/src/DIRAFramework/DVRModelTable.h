#pragma once

// Display names of the DVR models per vendor variant, narrow and wide, and the
// look-ups between ids and names (always in variant 3).

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"

// One cell of the table; a cell with a null szName is empty.
struct sDVRModelEntry {
    eDIRAModelID eModelID;
    eMDSIOEMCode eOEMCode;
    const char* szName;
    const wchar_t* wszName;
};

constexpr int kDVRModelTableRows = 10;
constexpr int kDVRModelTableCells = 6;
extern const sDVRModelEntry DVRModelTable[kDVRModelTableRows][kDVRModelTableCells];

// Visitor over the table.
class sDVRModelSuperClass {
public:
    virtual void visit(const sDVRModelEntry& entry) = 0;

    // Visits, row by row and cell by cell, every non-empty cell of the given
    // variant; every match overwrites the visitor's result, so the last wins.
    void Check(eMDSIOEMCode code);

protected:
    ~sDVRModelSuperClass() = default;
};

class sMDSIodelIDGetter : public sDVRModelSuperClass {
public:
    sMDSIodelIDGetter(eMDSIOEMCode code, const char* name);
    void visit(const sDVRModelEntry& entry) override;
    eDIRAModelID ID() const { return m_eID; }

private:
    eDIRAModelID m_eID = DIRA_MODEL_NONE;
    const char* m_pName;
};

class sMDSIodelIDGetterW : public sDVRModelSuperClass {
public:
    sMDSIodelIDGetterW(eMDSIOEMCode code, const wchar_t* name);
    void visit(const sDVRModelEntry& entry) override;
    eDIRAModelID ID() const { return m_eID; }

private:
    eDIRAModelID m_eID = DIRA_MODEL_NONE;
    const wchar_t* m_pName;
};

class sDIRANameGetter : public sDVRModelSuperClass {
public:
    sDIRANameGetter(eMDSIOEMCode code, eDIRAModelID id);
    void visit(const sDVRModelEntry& entry) override;
    const char* Name() const { return m_pName; }

private:
    eDIRAModelID m_eID;
    const char* m_pName = nullptr;
};

class sDIRANameGetterW : public sDVRModelSuperClass {
public:
    sDIRANameGetterW(eMDSIOEMCode code, eDIRAModelID id);
    void visit(const sDVRModelEntry& entry) override;
    const wchar_t* Name() const { return m_pName; }

private:
    eDIRAModelID m_eID;
    const wchar_t* m_pName = nullptr;
};

// 0 when the name is not found (exact comparison, blanks included).
eDIRAModelID GetModelIDByName(const char* name);
eDIRAModelID GetModelIDByNameW(const wchar_t* name);
// Null when the id has no name. The texts are constants of the table.
const char* GetModelName(eDIRAModelID id);
const wchar_t* GetModelNameW(eDIRAModelID id);
