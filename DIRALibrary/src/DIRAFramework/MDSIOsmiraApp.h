/*
 * Ties one model id to its back-end class, leaving the OEM code to the base class constructor.
 */
#pragma once

// Factory of the placeholder family (model id 8).

#include "DIRALibrary/src/DIRAFramework/MDSIAppSuperClass.h"

class CMDSIOsmiraApp : public CMDSIAppSuperClass {
public:
    explicit CMDSIOsmiraApp(int oemCode) : CMDSIAppSuperClass(oemCode) {}
    ~CMDSIOsmiraApp() override {}

    unsigned GetSupportedModels(int* ids) override;
    CMDSISuperClass* Create(eDIRAModelID id) override;
};
