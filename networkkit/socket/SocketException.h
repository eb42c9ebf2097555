#pragma once

#include "basekit/Exception.h"

// A failed socket call. The text lives inside the object, so a copy re-points
// its message at its own buffer.
class SocketException : public Exception {
public:
    static constexpr int TextSize = 256;

    // message null: the system's text for the error number.
    SocketException(const char* name, const char* file, int line, const char* function, int error,
                    const char* message = nullptr);
    SocketException(const SocketException& other);
    SocketException& operator=(const SocketException& other);
    ~SocketException() override = default;

private:
    char _text[TextSize];
};

// A failed name resolution. Deliberately not a SocketException: callers that
// must handle both catch both.
class SocketAddressException : public Exception {
public:
    static constexpr int TextSize = 256;

    // message null: the resolver's text for the error code (hstrerror).
    SocketAddressException(const char* name, const char* file, int line, const char* function, int error,
                           const char* message = nullptr);
    SocketAddressException(const SocketAddressException& other);
    SocketAddressException& operator=(const SocketAddressException& other);
    ~SocketAddressException() override = default;

private:
    char _text[TextSize];
};

// The getaddrinfo flavour of the resolver failure; its message is the
// gai_strerror text (or the given message).
class SocketAddressInfoException : public SocketAddressException {
public:
    SocketAddressInfoException(const char* name, const char* file, int line, const char* function, int error,
                               const char* message = nullptr);
    SocketAddressInfoException(const SocketAddressInfoException& other);
    SocketAddressInfoException& operator=(const SocketAddressInfoException& other);
    ~SocketAddressInfoException() override = default;

private:
    char _infoText[TextSize];
};

// Throws a SocketException for the calling function with the given error.
#define NK_THROW_SOCKET_EXCEPTION(error) \
    throw SocketException("SocketException", __FILE__, __LINE__, __PRETTY_FUNCTION__, (error))

#define NK_THROW_SOCKET_ADDRESS_EXCEPTION(error) \
    throw SocketAddressException("SocketAddressException", __FILE__, __LINE__, __PRETTY_FUNCTION__, (error))
