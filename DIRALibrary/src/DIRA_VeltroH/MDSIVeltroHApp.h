#pragma once

// Factory of the VeltroH family (model ids 3, 6 and 4).

#include "DIRALibrary/src/DIRAFramework/MDSIAppSuperClass.h"

class CMDSIVeltroHApp : public CMDSIAppSuperClass {
public:
    explicit CMDSIVeltroHApp(int oemCode) : CMDSIAppSuperClass(oemCode) {}
    ~CMDSIVeltroHApp() override {}

    unsigned GetSupportedModels(int* ids) override;
    CMDSISuperClass* Create(eDIRAModelID id) override;
};
