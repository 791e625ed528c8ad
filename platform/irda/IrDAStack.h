#pragma once
// What the client calls and the device side of the emulated stack share: the stack's
// folder, packet exchange on a sequenced-packet socket, and error mapping.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "com/Types.h"

namespace telvane::irda::stack {

// $TELVANE_IRDA_DIR, else <runtime dir>/irda; not created or checked.
std::string dirPath();
// Creates the folder when missing; false when it is not a 0700 folder of ours.
bool openDir(std::string &dir);

// A new sequenced-packet Unix socket (close-on-exec), or -1 with errno.
int newSocket();
// Connects `fd` to the socket file `path`; false with errno.
bool connectTo(int fd, const std::string &path);

// One whole packet; never raises SIGPIPE. False with errno.
bool sendPacket(int fd, std::span<const BYTE> bytes);
// Waits up to timeoutMs for one packet (at most `limit` bytes). Nullopt with errno on
// failure, time-out (ETIMEDOUT) or the end of the link (ECONNRESET).
std::optional<std::vector<BYTE>> recvPacket(int fd, int timeoutMs, std::size_t limit);

// The sockets error code of an errno value.
int wsaErrorOf(int err);

// How long a control exchange with a device may take.
constexpr int kControlTimeoutMs = 1000;

} // namespace telvane::irda::stack
