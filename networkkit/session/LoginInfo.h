#pragma once

// The credentials of one connection: at most 16 characters each. The
// password is wiped as soon as the login request is written.
class LoginInfo {
public:
    static constexpr int MAX_LENGTH = 16;

    LoginInfo();
    LoginInfo(const char* name, const char* password);
    ~LoginInfo();
    LoginInfo(const LoginInfo& other);
    LoginInfo& operator=(const LoginInfo& other);

    void set(const char* name, const char* password);
    const char* name() const { return _name; }
    const char* password() const { return _password; }
    void wipePassword();

private:
    char _name[MAX_LENGTH + 1];
    char _password[MAX_LENGTH + 1];
};
