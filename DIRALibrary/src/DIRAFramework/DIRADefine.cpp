#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"

#include <string.h>

sDIRAOpenParam::~sDIRAOpenParam() {
    if (!strPassword.empty()) {
        explicit_bzero(strPassword.data(), strPassword.size());
    }
}
