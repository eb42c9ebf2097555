/*
 * Lists the model ids of the VeltroH family and creates the matching back-end for one of them.
 */
#include "DIRALibrary/src/DIRA_VeltroH/MDSIVeltroHApp.h"

#include "DIRALibrary/src/DIRA_VeltroH/MDSIVeltroH_H264.h"
#include "DIRALibrary/src/DIRA_VeltroH/MDSIVeltroT.h"

namespace {
// Keep in step with the cases in Create: an id listed here without a case there would be offered
// but yield null.
const int kModels[] = {DIRA_MODEL_VELTROH, DIRA_MODEL_VELTROH_ENC, DIRA_MODEL_VELTROT};
}

// Call with null to learn the count, then with an array of at least that size.
unsigned CMDSIVeltroHApp::GetSupportedModels(int* ids) {
    const unsigned count = sizeof(kModels) / sizeof(kModels[0]);
    if (ids != nullptr) {
        for (unsigned i = 0; i < count; ++i) {
            ids[i] = kModels[i];
        }
    }
    return count;
}

// The caller owns the new object; an unknown id gives null.
CMDSISuperClass* CMDSIVeltroHApp::Create(eDIRAModelID id) {
    switch (id) {
        case DIRA_MODEL_VELTROH:
        case DIRA_MODEL_VELTROH_ENC:
            return new CMDSIVeltroH_H264(id);
        case DIRA_MODEL_VELTROT:
            // VeltroT DVRs take only this code; it stays for every later back-end.
            m_nOEMCode = MDSI_OEM_VELTROH;
            return new CMDSIVeltroT();
        default:
            return nullptr;
    }
}
