/*
 * Reports a single model id and builds a back-end for that id alone; other ids yield null.
 */
#include "DIRALibrary/src/DIRAFramework/MDSIOsmiraApp.h"

#include "DIRALibrary/src/DIRAFramework/MDSIOsmira.h"

unsigned CMDSIOsmiraApp::GetSupportedModels(int* ids) {
    // A null array asks for the count only.
    if (ids != nullptr) {
        ids[0] = DIRA_MODEL_OSMIRA;
    }
    return 1;
}

CMDSISuperClass* CMDSIOsmiraApp::Create(eDIRAModelID id) {
    if (id == DIRA_MODEL_OSMIRA) {
        return new CMDSIOsmira();
    }
    return nullptr;
}
