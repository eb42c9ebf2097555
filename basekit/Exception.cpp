/*
 * Builds exception objects and renders them as text. Constructors pass their texts to the
 * Exception base, which stores the pointers and puts an empty string in place of null.
 * SystemException owns its message instead: the base is built with none, then formatMessage fills
 * the internal buffer and points the message at it.
 */
#include "basekit/Exception.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
const char kEmpty[] = "";

// glibc offers the GNU strerror_r (returns the text, which may not be the
// buffer) or the XSI one (returns int); both forms are handled.
[[maybe_unused]] void copyErrorText(char* buffer, size_t size, int result) {
    (void)buffer;
    (void)size;
    (void)result;
}
// Chosen when strerror_r returns a pointer. Text already in the buffer is left alone, since
// snprintf from a buffer onto itself is undefined.
[[maybe_unused]] void copyErrorText(char* buffer, size_t size, const char* text) {
    if (text != nullptr && text != buffer) {
        std::snprintf(buffer, size, "%s", text);
    }
}
}  // namespace

const char* Exception::emptyString() { return kEmpty; }

Exception::Exception(const char* name, const char* file, int line, const char* function, int errorCode,
                     const char* message, const char* extMessage)
    : _name(name ? name : kEmpty),
      _file(file ? file : kEmpty),
      _line(line),
      _function(function ? function : kEmpty),
      _errorCode(errorCode),
      _message(message ? message : kEmpty),
      _extMessage(extMessage ? extMessage : kEmpty) {}

void Exception::makeAsString(IFormatable* sink) const {
    sink->format("%s: %s\n\tat %s(%s:%d)\n\tat Ext: %s", _name, message(), _function, _file, _line, extMessage());
}

AssertionFailException::AssertionFailException(const char* file, int line, const char* function, const char* expression)
    : Exception("AssertionFailException", file, line, function, 0, expression, nullptr) {}

SystemException::SystemException(const char* name, const char* file, int line, const char* function, int errorCode)
    : Exception(name, file, line, function, errorCode, nullptr, nullptr) {
    formatMessage(errorCode);
}

// errno is read here, so the exception must be constructed before another call can overwrite it.
SystemException::SystemException(const char* name, const char* file, int line, const char* function)
    : SystemException(name, file, line, function, errno) {}

SystemException::SystemException(const SystemException& other) : Exception(other) {
    std::memcpy(_messageBuffer, other._messageBuffer, sizeof(_messageBuffer));
    // The copied base still points into other's buffer and would dangle once other is destroyed.
    setMessage(_messageBuffer);
}

SystemException& SystemException::operator=(const SystemException& other) {
    if (this != &other) {
        Exception::operator=(other);
        std::memcpy(_messageBuffer, other._messageBuffer, sizeof(_messageBuffer));
        setMessage(_messageBuffer);
    }
    return *this;
}

void SystemException::formatMessage(int errorCode) {
    // This text remains if strerror_r writes nothing and returns no text of its own.
    std::snprintf(_messageBuffer, sizeof(_messageBuffer), "%s", "Unknown");
    copyErrorText(_messageBuffer, sizeof(_messageBuffer),
                  strerror_r(errorCode, _messageBuffer, sizeof(_messageBuffer)));
    _messageBuffer[sizeof(_messageBuffer) - 1] = '\0';
    setMessage(_messageBuffer);
}

// Only the pointer from what() is kept, so e must outlive any use of message().
StandardException::StandardException(const std::exception& e)
    : Exception("StandardException", "unknown_file", 0, "unknown_function", 0, e.what(), nullptr) {}

// Leaves out function, file and line, which are fixed placeholders for this type.
void StandardException::makeAsString(IFormatable* sink) const { sink->format("%s: %s", name(), message()); }

UnknownException::UnknownException()
    : Exception("UnknownException", "unknown_file", 0, "unknown_function", 0, "unknown_message", nullptr) {}

void UnknownException::makeAsString(IFormatable* sink) const { sink->format("%s", name()); }
