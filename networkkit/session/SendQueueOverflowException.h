#pragma once

#include "basekit/Exception.h"

// A send that the connection's queue refused (full, or the connection is
// already gone).
class SendQueueOverflowException : public Exception {
public:
    SendQueueOverflowException(const char* file, int line, const char* function)
        : Exception("SendQueueOverflowException", file, line, function, 0, "SendQueueOverflowException", nullptr) {}
};

#define NK_THROW_SEND_QUEUE_OVERFLOW() throw SendQueueOverflowException(__FILE__, __LINE__, __PRETTY_FUNCTION__)
