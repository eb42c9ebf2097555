#pragma once

// The access core serves no model until a factory is registered; the core's
// own tests need only the placeholder family.

#include <mutex>

#include "DIRALibrary/src/DIRAFramework/MDSIAppContainer.h"
#include "DIRALibrary/src/DIRAFramework/MDSIOsmiraApp.h"

inline void RegisterPlaceholderFamily() {
    static std::once_flag once;
    std::call_once(once, [] { CMDSIAppContainer::GetInstance()->AddFactory(new CMDSIOsmiraApp(MDSI_OEM_0)); });
}
