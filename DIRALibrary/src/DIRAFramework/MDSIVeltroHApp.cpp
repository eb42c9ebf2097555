#include "DIRALibrary/src/DIRAFramework/MDSIVeltroHApp.h"

namespace {
const int kModels[] = {DIRA_MODEL_VELTROH, DIRA_MODEL_VELTROH_ENC, DIRA_MODEL_VELTROT};
}

unsigned CMDSIVeltroHApp::GetSupportedModels(int* ids) {
    const unsigned count = sizeof(kModels) / sizeof(kModels[0]);
    if (ids != nullptr) {
        for (unsigned i = 0; i < count; ++i) {
            ids[i] = kModels[i];
        }
    }
    return count;
}

// The VeltroH back-end does not exist yet, so no id gets one.
CMDSISuperClass* CMDSIVeltroHApp::Create(eDIRAModelID id) {
    (void)id;
    return nullptr;
}
