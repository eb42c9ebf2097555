#pragma once

// Factory of the Harbex family: model id 1 and the second model, id 2.

#include "DIRALibrary/src/DIRAFramework/MDSIAppSuperClass.h"

class CMDSIHarbexApp : public CMDSIAppSuperClass {
public:
    explicit CMDSIHarbexApp(int oemCode) : CMDSIAppSuperClass(oemCode) {}
    ~CMDSIHarbexApp() override {}

    unsigned GetSupportedModels(int* ids) override;
    CMDSISuperClass* Create(eDIRAModelID id) override;
};
