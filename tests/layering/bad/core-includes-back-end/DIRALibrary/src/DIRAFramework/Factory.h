#pragma once
#include "DIRALibrary/src/DIRA_VeltroH/MDSIVeltroH.h"
