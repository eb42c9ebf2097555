/*
 * Lists the one supported model id and creates the back-end for it; other ids give null.
 */
#include "DIRALibrary/src/DIRA_Legacy/MDSILegacyApp.h"

#include "DIRALibrary/src/DIRA_Legacy/MDSILegacy.h"

namespace {
const int kModels[] = {DIRA_MODEL_LEGACY};
}

unsigned CMDSILegacyApp::GetSupportedModels(int* ids) {
    const unsigned count = sizeof(kModels) / sizeof(kModels[0]);
    // A null ids gets the count alone, enough to size the array.
    if (ids != nullptr) {
        for (unsigned i = 0; i < count; ++i) {
            ids[i] = kModels[i];
        }
    }
    return count;
}

CMDSISuperClass* CMDSILegacyApp::Create(eDIRAModelID id) {
    return id == DIRA_MODEL_LEGACY ? new CMDSILegacy() : nullptr;
}
