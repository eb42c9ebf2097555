#pragma once

// Abstract factory of one back-end family.

#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRAFramework/MDSISuperClass.h"

class CMDSIAppSuperClass {
public:
    explicit CMDSIAppSuperClass(int oemCode) : m_nOEMCode(oemCode) {}
    virtual ~CMDSIAppSuperClass() {}

    CMDSIAppSuperClass(const CMDSIAppSuperClass&) = delete;
    CMDSIAppSuperClass& operator=(const CMDSIAppSuperClass&) = delete;

    // How many model ids this factory serves; when ids is not null they are
    // written to its first count elements, in the factory's own order.
    virtual unsigned GetSupportedModels(int* ids) {
        (void)ids;
        return 0;
    }

    // A new back-end for a served id, null for any other id.
    virtual CMDSISuperClass* Create(eDIRAModelID id) = 0;

    // Create, then stamp the result with this factory's code.
    CMDSISuperClass* CreateInstance(eDIRAModelID id) {
        CMDSISuperClass* backEnd = Create(id);
        if (backEnd != nullptr) {
            backEnd->SetOEMCode(m_nOEMCode);
        }
        return backEnd;
    }

protected:
    int32_t m_nOEMCode;
};
