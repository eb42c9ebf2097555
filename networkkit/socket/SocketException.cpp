/*
 * Builds the text carried by the socket exceptions and keeps it in a buffer inside each object. A
 * given message wins; otherwise the error number is translated by the function for its kind:
 * strerror_r, hstrerror or gai_strerror. Copying and assigning duplicate the buffer and then call
 * setMessage with the receiving object's own one, so the message does not depend on the source
 * object, which may be gone by the time it is read.
 */
#include "networkkit/socket/SocketException.h"

#include <netdb.h>

#include <cstdio>
#include <cstring>

namespace {

// Copies at most size - 1 characters and always terminates at the last position.
void copyText(char* dst, int size, const char* text) {
    std::strncpy(dst, text != nullptr ? text : "", static_cast<size_t>(size - 1));
    dst[size - 1] = '\0';
}

// glibc may offer either strerror_r flavour; both are handled.
[[maybe_unused]] const char* pickErrorText(const char* buffer, int result) {
    // This flavour answers 0 when it has written the text into the buffer.
    return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* pickErrorText(const char*, const char* result) { return result; }

void systemErrorText(char* dst, int size, int error) {
    char scratch[SocketException::TextSize];
    scratch[0] = '\0';
    // The return type of strerror_r picks the pickErrorText overload at compile time. The chosen
    // text may lie in scratch, so it is copied to dst before scratch goes out of scope.
    copyText(dst, size, pickErrorText(scratch, strerror_r(error, scratch, sizeof(scratch))));
}

}  // namespace

SocketException::SocketException(const char* name, const char* file, int line, const char* function, int error,
                                 const char* message)
    : Exception(name, file, line, function, error, nullptr, nullptr) {
    if (message != nullptr) {
        copyText(_text, TextSize, message);
    } else {
        systemErrorText(_text, TextSize, error);
    }
    setMessage(_text);
}

SocketException::SocketException(const SocketException& other) : Exception(other) {
    std::memcpy(_text, other._text, sizeof(_text));
    setMessage(_text);
}

SocketException& SocketException::operator=(const SocketException& other) {
    // Self-assignment is skipped because memcpy must not be given overlapping memory.
    if (this != &other) {
        Exception::operator=(other);
        std::memcpy(_text, other._text, sizeof(_text));
        setMessage(_text);
    }
    return *this;
}

SocketAddressException::SocketAddressException(const char* name, const char* file, int line, const char* function,
                                               int error, const char* message)
    : Exception(name, file, line, function, error, nullptr, nullptr) {
    // Without a message, error is read as a resolver code of the h_errno kind; strerror would give
    // it an unrelated text.
    copyText(_text, TextSize, message != nullptr ? message : hstrerror(error));
    setMessage(_text);
}

SocketAddressException::SocketAddressException(const SocketAddressException& other) : Exception(other) {
    std::memcpy(_text, other._text, sizeof(_text));
    setMessage(_text);
}

SocketAddressException& SocketAddressException::operator=(const SocketAddressException& other) {
    if (this != &other) {
        Exception::operator=(other);
        std::memcpy(_text, other._text, sizeof(_text));
        setMessage(_text);
    }
    return *this;
}

SocketAddressInfoException::SocketAddressInfoException(const char* name, const char* file, int line,
                                                       const char* function, int error, const char* message)
    : SocketAddressException(name, file, line, function, error, nullptr) {
    copyText(_infoText, TextSize, message != nullptr ? message : gai_strerror(error));
    // The base constructor got no message and has already set one from hstrerror; this call
    // replaces it with the text in _infoText.
    setMessage(_infoText);
}

SocketAddressInfoException::SocketAddressInfoException(const SocketAddressInfoException& other)
    : SocketAddressException(other) {
    std::memcpy(_infoText, other._infoText, sizeof(_infoText));
    setMessage(_infoText);
}

SocketAddressInfoException& SocketAddressInfoException::operator=(const SocketAddressInfoException& other) {
    if (this != &other) {
        SocketAddressException::operator=(other);
        std::memcpy(_infoText, other._infoText, sizeof(_infoText));
        // Has to follow the base assignment, which ends by setting the message to _text.
        setMessage(_infoText);
    }
    return *this;
}
