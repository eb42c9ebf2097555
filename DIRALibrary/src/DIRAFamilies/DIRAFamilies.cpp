/*
 * Fills the factory container that DIRA_CREATE draws on, one factory for each back-end family. The
 * factories are allocated here and handed to the container as raw pointers.
 */
#include "DIRALibrary/src/DIRAFamilies/DIRAFamilies.h"

#include <mutex>

#include "DIRALibrary/src/DIRAFramework/MDSIAppContainer.h"
#include "DIRALibrary/src/DIRAFramework/MDSIOsmiraApp.h"
#include "DIRALibrary/src/DIRA_Harbex/MDSIHarbexApp.h"
#include "DIRALibrary/src/DIRA_Legacy/MDSILegacyApp.h"
#include "DIRALibrary/src/DIRA_Pravik/MDSIPravikApp.h"
#include "DIRALibrary/src/DIRA_VeltroH/MDSIVeltroHApp.h"

void DIRA_RegisterFamilies() {
    static std::once_flag once;
    // A second thread that arrives during the registration waits until it is done, so whoever
    // returns from here finds the full set of factories.
    std::call_once(once, [] {
        CMDSIAppContainer* container = CMDSIAppContainer::GetInstance();
        container->AddFactory(new CMDSIHarbexApp(MDSI_OEM_0));
        container->AddFactory(new CMDSIVeltroHApp(MDSI_OEM_VELTROH));
        container->AddFactory(new CMDSILegacyApp(MDSI_OEM_0));
        container->AddFactory(new CMDSIOsmiraApp(MDSI_OEM_0));
        container->AddFactory(new CMDSIPravikApp(MDSI_OEM_0));
    });
}
