#include "DIRALibrary/src/DIRAFamilies/MDSIHarbexApp.h"

namespace {
const int kModels[] = {DIRA_MODEL_HARBEX, DIRA_MODEL_HARBEX_2};
}

unsigned CMDSIHarbexApp::GetSupportedModels(int* ids) {
    const unsigned count = sizeof(kModels) / sizeof(kModels[0]);
    if (ids != nullptr) {
        for (unsigned i = 0; i < count; ++i) {
            ids[i] = kModels[i];
        }
    }
    return count;
}

// The Harbex back-end does not exist yet, so no id gets one.
CMDSISuperClass* CMDSIHarbexApp::Create(eDIRAModelID id) {
    (void)id;
    return nullptr;
}
