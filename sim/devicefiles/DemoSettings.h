#pragma once
// Points Telvane at the COM port the demo line was entered as, so that a first start finds
// the simulated devices; settings that Telvane (or its user) already keeps stay untouched.

#include "com/Types.h"

namespace telvane::sim {

enum class DemoSettingsResult { Written, Kept, Failed };

// Writes "PortNum" under HKLM Software\Varn\Telvane when that key does not exist yet.
DemoSettingsResult presetTelvanePort(DWORD comNumber);

} // namespace telvane::sim
