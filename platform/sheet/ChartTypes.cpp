/*
 * Maps a chart wizard gallery and format to an office diagram service and its look. chartStyle
 * finds the gallery's row in kGalleries, then scans kFormats for rows with that format that name
 * the gallery or, with gallery 0, apply to any gallery hasLines accepts. A matching row sets lines
 * and stacking; with no match both keep their defaults.
 */
#include "sheet/ChartTypes.h"

namespace telvane::sheet {
namespace {

struct GalleryEntry {
    LONG gallery;
    ChartKind kind;
};

// Rows are keyed by gallery, and a gallery not listed here yields no style. Only the XY row sets
// the fifth field, xValuesFirst.
constexpr GalleryEntry kGalleries[] = {
    {2, {"com.sun.star.chart.BarDiagram", false, true, true}},
    {3, {"com.sun.star.chart.BarDiagram", false, false, true}},
    {4, {"com.sun.star.chart.LineDiagram", false, false, true}},
    {5, {"com.sun.star.chart.PieDiagram", false, false, false}},
    {84, {"com.sun.star.chart.XYDiagram", false, false, true, true}},
    {92, {"com.sun.star.chart.NetDiagram", false, false, true}},
    {100, {"com.sun.star.chart.BarDiagram", true, true, true}},
    {108, {"com.sun.star.chart.LineDiagram", true, false, true}},
    {116, {"com.sun.star.chart.PieDiagram", true, false, false}},
};

struct FormatEntry {
    LONG gallery; // 0: every gallery with lines (line, XY scatter, radar)
    LONG format;
    ChartLines lines;
    ChartStacking stacking;
};

constexpr FormatEntry kFormats[] = {
    {0, 1, ChartLines::SymbolsOnly, ChartStacking::None},
    {0, 2, ChartLines::LinesOnly, ChartStacking::None},
    {0, 7, ChartLines::LinesAndSymbols, ChartStacking::None},
    {2, 3, ChartLines::Default, ChartStacking::Stacked},
    {2, 5, ChartLines::Default, ChartStacking::Percent},
    {3, 3, ChartLines::Default, ChartStacking::Stacked},
    {3, 5, ChartLines::Default, ChartStacking::Percent},
};

bool hasLines(LONG gallery)
{
    return gallery == 4 || gallery == 84 || gallery == 92 || gallery == 108;
}

} // namespace

// Example: gallery 4 with format 2 takes the LineDiagram row, and row {0, 2} matches because
// hasLines(4) holds, giving LinesOnly. Gallery 5 with format 1 skips that row, so the pie keeps
// Default.
std::optional<ChartStyle> chartStyle(LONG gallery, LONG format)
{
    for (const GalleryEntry &g : kGalleries) {
        if (g.gallery != gallery)
            continue;
        ChartStyle style{g.kind};
        for (const FormatEntry &f : kFormats)
            if (f.format == format &&
                (f.gallery == gallery || (f.gallery == 0 && hasLines(gallery)))) {
                style.lines = f.lines;
                style.stacking = f.stacking;
            }
        return style;
    }
    return std::nullopt;
}

} // namespace telvane::sheet
