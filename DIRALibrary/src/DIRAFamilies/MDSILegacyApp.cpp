#include "DIRALibrary/src/DIRAFamilies/MDSILegacyApp.h"

namespace {
const int kModels[] = {DIRA_MODEL_LEGACY};
}

unsigned CMDSILegacyApp::GetSupportedModels(int* ids) {
    const unsigned count = sizeof(kModels) / sizeof(kModels[0]);
    if (ids != nullptr) {
        for (unsigned i = 0; i < count; ++i) {
            ids[i] = kModels[i];
        }
    }
    return count;
}

// The Legacy back-end does not exist yet, so no id gets one.
CMDSISuperClass* CMDSILegacyApp::Create(eDIRAModelID id) {
    (void)id;
    return nullptr;
}
