/*
 * Keeps a connection's name and password in fixed arrays, cutting longer input, storing null as
 * empty text and wiping the password on destruction and before it is replaced.
 */
#include "networkkit/session/LoginInfo.h"

#include <cstring>

#include "basekit/util/WipeSecret.h"

namespace {
void copyCut(char* dst, const char* src) {
    std::strncpy(dst, src != nullptr ? src : "", LoginInfo::MAX_LENGTH);
    // strncpy writes no terminator when the source has 16 or more characters, so the 17th byte is
    // set here.
    dst[LoginInfo::MAX_LENGTH] = '\0';
}
}  // namespace

LoginInfo::LoginInfo() : _name{}, _password{} {}

LoginInfo::LoginInfo(const char* name, const char* password) : LoginInfo() { set(name, password); }

LoginInfo::~LoginInfo() { wipePassword(); }

LoginInfo::LoginInfo(const LoginInfo& other) : LoginInfo() { set(other._name, other._password); }

LoginInfo& LoginInfo::operator=(const LoginInfo& other) {
    if (this != &other) {
        set(other._name, other._password);
    }
    return *this;
}

void LoginInfo::set(const char* name, const char* password) {
    copyCut(_name, name);
    wipePassword();
    copyCut(_password, password);
}

void LoginInfo::wipePassword() { WipeSecret(_password, sizeof(_password)); }
