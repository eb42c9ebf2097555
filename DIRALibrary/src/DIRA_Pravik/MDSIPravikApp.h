/*
 * Plugs this family's model list and back-end creation into CMDSIAppSuperClass.
 */
#pragma once

// Factory of the Pravik family (model id 9).

#include "DIRALibrary/src/DIRAFramework/MDSIAppSuperClass.h"

class CMDSIPravikApp : public CMDSIAppSuperClass {
public:
    explicit CMDSIPravikApp(int oemCode) : CMDSIAppSuperClass(oemCode) {}
    ~CMDSIPravikApp() override {}

    unsigned GetSupportedModels(int* ids) override;
    // Null for other ids; the factory keeps no pointer.
    CMDSISuperClass* Create(eDIRAModelID id) override;
};
