/*
 * Names the one supported model and creates its back-end on request.
 */
#include "DIRALibrary/src/DIRA_Pravik/MDSIPravikApp.h"

#include "DIRALibrary/src/DIRA_Pravik/MDSIPravik.h"

namespace {
const int kModels[] = {DIRA_MODEL_PRAVIK};
}

unsigned CMDSIPravikApp::GetSupportedModels(int* ids) {
    const unsigned count = sizeof(kModels) / sizeof(kModels[0]);
    // With null ids only the count, 1, is returned; otherwise ids needs room for it.
    if (ids != nullptr) {
        for (unsigned i = 0; i < count; ++i) {
            ids[i] = kModels[i];
        }
    }
    return count;
}

CMDSISuperClass* CMDSIPravikApp::Create(eDIRAModelID id) {
    return id == DIRA_MODEL_PRAVIK ? new CMDSIPravik() : nullptr;
}
