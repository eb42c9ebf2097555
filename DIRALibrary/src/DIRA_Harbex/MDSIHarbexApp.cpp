/*
 * Lists the two model ids and turns either into a new CMDSIHarbex; any other id gives null.
 */
#include "DIRALibrary/src/DIRA_Harbex/MDSIHarbexApp.h"

#include "DIRALibrary/src/DIRA_Harbex/MDSIHarbex.h"

namespace {
const int kModels[] = {DIRA_MODEL_HARBEX, DIRA_MODEL_HARBEX_2};
}

// The caller's array needs room for both ids, as no size is passed; with null only the count is
// returned.
unsigned CMDSIHarbexApp::GetSupportedModels(int* ids) {
    const unsigned count = sizeof(kModels) / sizeof(kModels[0]);
    if (ids != nullptr) {
        for (unsigned i = 0; i < count; ++i) {
            ids[i] = kModels[i];
        }
    }
    return count;
}

// The two models differ only in one request after login.
CMDSISuperClass* CMDSIHarbexApp::Create(eDIRAModelID id) {
    switch (id) {
        case DIRA_MODEL_HARBEX:
            return new CMDSIHarbex(false);
        case DIRA_MODEL_HARBEX_2:
            return new CMDSIHarbex(true);
        default:
            return nullptr;
    }
}
