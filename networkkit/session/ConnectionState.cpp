/*
 * Defines the shared state constants; the constexpr constructor makes them ready before dynamic
 * initializers run.
 */
#include "networkkit/session/ConnectionState.h"

const ConnectionState ConnectionState::CONNECTING(0);
const ConnectionState ConnectionState::CONNECTED(1);
const ConnectionState ConnectionState::CLOSING(2);
const ConnectionState ConnectionState::CLOSED(3);
