#include "DIRALibrary/src/DIRAFamilies/MDSIPravikApp.h"

namespace {
const int kModels[] = {DIRA_MODEL_PRAVIK};
}

unsigned CMDSIPravikApp::GetSupportedModels(int* ids) {
    const unsigned count = sizeof(kModels) / sizeof(kModels[0]);
    if (ids != nullptr) {
        for (unsigned i = 0; i < count; ++i) {
            ids[i] = kModels[i];
        }
    }
    return count;
}

// The Pravik back-end does not exist yet, so no id gets one.
CMDSISuperClass* CMDSIPravikApp::Create(eDIRAModelID id) {
    (void)id;
    return nullptr;
}
