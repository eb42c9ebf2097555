/*
 * Declares the factory that reports its supported model ids and hands out a new back-end for a
 * matching one.
 */
#pragma once

// Factory of the Legacy family (model id 7).

#include "DIRALibrary/src/DIRAFramework/MDSIAppSuperClass.h"

class CMDSILegacyApp : public CMDSIAppSuperClass {
public:
    explicit CMDSILegacyApp(int oemCode) : CMDSIAppSuperClass(oemCode) {}
    ~CMDSILegacyApp() override {}

    unsigned GetSupportedModels(int* ids) override;
    CMDSISuperClass* Create(eDIRAModelID id) override;
};
