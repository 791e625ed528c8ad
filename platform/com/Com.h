#pragma once
// The whole COM layer in one include.

#include "com/Activation.h"
#include "com/Bstr.h"
#include "com/ComPtr.h"
#include "com/Dispatch.h"
#include "com/Guid.h"
#include "com/HResult.h"
#include "com/Memory.h"
#include "com/Module.h"
#include "com/Object.h"
#include "com/Types.h"
#include "com/Unknown.h"
#include "com/Variant.h"
