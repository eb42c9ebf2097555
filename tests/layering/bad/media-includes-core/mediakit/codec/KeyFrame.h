#pragma once
#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
