// A window that reads a back-end's setting itself: the check names it.
#include "DIRALibrary/src/DIRA_VeltroH/VrHCredential.h"
