#pragma once

#include "networkkit/socket/AbstractSocket.h"

class Socket;

// A plain listening socket. The destructor does not close it.
class ServerSocket : public AbstractSocket {
public:
    ServerSocket() = default;
    ~ServerSocket() override = default;

    // Creates the descriptor with SO_REUSEADDR set.
    void open() override;
    void listen(int backlog);
    // The accepted socket is blocking.
    void accept(Socket& socket);
};
