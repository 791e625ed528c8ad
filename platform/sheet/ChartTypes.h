#pragma once
// How the chart wizard's gallery and format map to the office's charts: the one
// table of the mapping.

#include <optional>

#include "com/Types.h"

namespace telvane::sheet {

enum class ChartLines { Default, SymbolsOnly, LinesOnly, LinesAndSymbols };
enum class ChartStacking { None, Stacked, Percent };

struct ChartKind {
    const char *diagram; // the office's diagram service
    bool dim3d;
    bool horizontal; // bars run from the category axis to the right
    bool hasAxes;
    bool xValuesFirst = false; // the category labels are the x values
};

struct ChartStyle {
    ChartKind kind;
    ChartLines lines = ChartLines::Default;
    ChartStacking stacking = ChartStacking::None;
};

// The chart of a gallery value (xlBar 2, xlColumn 3, xlLine 4, xlPie 5, xlXYScatter 84,
// xlRadar 92, xl3DBar 100, xl3DLine 108, xl3DPie 116) in a format (1..10); none for a
// gallery the office has no chart for. A format without a meaning for the gallery
// keeps the office's default look.
std::optional<ChartStyle> chartStyle(LONG gallery, LONG format);

} // namespace telvane::sheet
