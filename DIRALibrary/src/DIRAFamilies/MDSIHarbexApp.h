#pragma once

// Factory of the Harbex family (model ids 1 and 2).

#include "DIRALibrary/src/DIRAFramework/MDSIAppSuperClass.h"

class CMDSIHarbexApp : public CMDSIAppSuperClass {
public:
    explicit CMDSIHarbexApp(int oemCode) : CMDSIAppSuperClass(oemCode) {}
    ~CMDSIHarbexApp() override {}

    unsigned GetSupportedModels(int* ids) override;
    CMDSISuperClass* Create(eDIRAModelID id) override;
};
