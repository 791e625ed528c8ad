#pragma once
// The national-language support layer: locale information, number, date and time formatting.

#include "nls/DateTimeFormat.h"
#include "nls/Locale.h"
#include "nls/NumberFormat.h"
