/*
 * Wipes the password of connect parameters and sorts socket error numbers into connect failures.
 */
#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"

#include <string.h>

#include <cerrno>

sDIRAOpenParam::~sDIRAOpenParam() {
    if (!strPassword.empty()) {
        // Unlike a plain memset, explicit_bzero is not optimised away before the memory is freed.
        explicit_bzero(strPassword.data(), strPassword.size());
    }
}

eDIRAConnectFailure DIRAConnectFailureOfErrno(int error) {
    switch (error) {
        case ECONNREFUSED:
        case ECONNRESET:
        case ENETUNREACH:
        case ENETDOWN:
        case EHOSTUNREACH:
        case EHOSTDOWN:
        case EADDRNOTAVAIL:
            return DIRA_FAILURE_UNREACHABLE;
        case ETIMEDOUT:
        // A socket with a timeout set reports its expiry as EAGAIN.
        case EAGAIN:
            return DIRA_FAILURE_NO_ANSWER;
        default:
            return DIRA_FAILURE_UNKNOWN;
    }
}
