#pragma once
// Where local servers listen: $TELVANE_RUNTIME_DIR, else $XDG_RUNTIME_DIR/telvane,
// else /tmp/telvane-<uid>, or <cache>/telvane/runtime in the user's own cache folder when
// another user holds that name. The folder is created 0700 and refused when it is not
// a folder of ours that only we may enter; every connection is checked to come
// from our own user.

#include <string>
#include <sys/types.h>

#include "com/HResult.h"

namespace telvane::com::rpc {

// The folder's path, without creating it.
std::string runtimeDirPath();

// The folder used when neither variable is set: <tmp>/telvane-<uid> when it is missing or
// ours alone, else <cache>/telvane/runtime (said once on standard error).
std::string tmpRuntimeDirPath(const std::string &tmp, const std::string &cache);

// Creates the folder when missing and checks it; E_ACCESSDENIED when it may not be used.
HRESULT openRuntimeDir(std::string &dir);

// The same for any folder of ours: created 0700 (with missing parents), refused unless
// it is a folder (not a link) that we own and that no one else may enter.
HRESULT openPrivateDir(const std::string &dir);

// Whether the peer of a connected Unix socket runs as our user; its pid in *pid.
bool peerIsSameUser(int fd, pid_t *pid = nullptr);

} // namespace telvane::com::rpc
