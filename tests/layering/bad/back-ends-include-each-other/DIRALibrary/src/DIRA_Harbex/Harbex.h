#pragma once
#include "DIRALibrary/src/DIRAFramework/MDSISuperClass.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHProtocol.h"
