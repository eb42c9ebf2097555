#pragma once

#include <exception>

#include "basekit/IFormatable.h"

class Thread;

// Base of every exception of the system. Texts are not copied: the exception
// keeps the pointers it is given (string literals in practice).
class Exception : public IStringConvertable {
public:
    Exception(const char* name, const char* file, int line, const char* function, int errorCode, const char* message,
              const char* extMessage);
    ~Exception() override = default;

    void makeAsString(IFormatable* sink) const override;
    virtual int errorCode() const { return _errorCode; }
    virtual const char* message() const { return _message; }
    virtual const char* extMessage() const { return _extMessage; }

    const char* name() const { return _name; }
    const char* function() const { return _function; }
    const char* file() const { return _file; }
    int line() const { return _line; }

    static const char* emptyString();

    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;

protected:
    void setMessage(const char* message) { _message = message ? message : emptyString(); }

private:
    const char* _name;
    const char* _file;
    int _line;
    const char* _function;
    int _errorCode;
    const char* _message;
    const char* _extMessage;
};

// A failed precondition of the system's own code.
class AssertionFailException : public Exception {
public:
    AssertionFailException(const char* file, int line, const char* function, const char* expression);
    AssertionFailException(const AssertionFailException&) = default;
    AssertionFailException& operator=(const AssertionFailException&) = default;
    ~AssertionFailException() override = default;
};

// A failed operating-system call; the message is the system's text for the
// error number, cut to 31 characters. The text lives inside the object, so a
// copy re-points its message at its own buffer.
class SystemException : public Exception {
public:
    SystemException(const char* name, const char* file, int line, const char* function, int errorCode);
    SystemException(const char* name, const char* file, int line, const char* function);
    SystemException(const SystemException& other);
    SystemException& operator=(const SystemException& other);
    ~SystemException() override = default;

protected:
    void formatMessage(int errorCode);

private:
    char _messageBuffer[32];
};

// A standard-library exception caught at a boundary of the system.
class StandardException : public Exception {
public:
    explicit StandardException(const std::exception& e);
    StandardException(const StandardException&) = default;
    StandardException& operator=(const StandardException&) = default;
    ~StandardException() override = default;
    void makeAsString(IFormatable* sink) const override;
};

// Anything else caught at a boundary of the system.
class UnknownException : public Exception {
public:
    UnknownException();
    UnknownException(const UnknownException&) = default;
    UnknownException& operator=(const UnknownException&) = default;
    ~UnknownException() override = default;
    void makeAsString(IFormatable* sink) const override;
};

class IUncaughtExceptionHandler {
public:
    virtual ~IUncaughtExceptionHandler() = default;
    virtual void uncaughtException(Thread* thread, Exception* exception) = 0;
};

// Prints an exception that ended a thread on standard output.
class DefaultUncaughtExceptionHandler : public IUncaughtExceptionHandler {
public:
    void uncaughtException(Thread* thread, Exception* exception) override;
    static DefaultUncaughtExceptionHandler* instance();
};

// Precondition check: throws AssertionFailException with the condition text.
#define BK_ASSERT(cond)                                                                   \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            throw AssertionFailException(__FILE__, __LINE__, __PRETTY_FUNCTION__, #cond); \
        }                                                                                 \
    } while (0)

// The same check with the condition text given explicitly, where the text that
// names the check differs from the expression that computes it.
#define BK_ASSERT_TEXT(cond, text)                                                       \
    do {                                                                                 \
        if (!(cond)) {                                                                   \
            throw AssertionFailException(__FILE__, __LINE__, __PRETTY_FUNCTION__, text); \
        }                                                                                \
    } while (0)
