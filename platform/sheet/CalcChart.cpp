/*
 * Implements the Chart object, which owns one sheet of a workbook and fills it with one embedded
 * chart when ChartWizard is called. chartWizard checks that its source is a range of the same
 * workbook and looks up a ChartStyle for the gallery and format numbers. It then replaces any
 * chart named after the sheet with a new one over the source range. Finally it installs the
 * style's diagram and sets its data direction, 3D, orientation, stacking, symbols and lines, then
 * the legend and titles.
 */
#include "sheet/CalcChart.h"

#include <com/sun/star/awt/Rectangle.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/chart/ChartDataRowSource.hpp>
#include <com/sun/star/chart/ChartSymbolType.hpp>
#include <com/sun/star/chart/XAxisXSupplier.hpp>
#include <com/sun/star/chart/XAxisYSupplier.hpp>
#include <com/sun/star/chart/XChartDocument.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/document/XEmbeddedObjectSupplier.hpp>
#include <com/sun/star/drawing/XShape.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/table/XTableChart.hpp>
#include <com/sun/star/table/XTableCharts.hpp>
#include <com/sun/star/table/XTableChartsSupplier.hpp>

#include "sheet/CalcWorksheet.h"
#include "sheet/ChartTypes.h"
#include "sheet/UnoText.h"

namespace css = ::com::sun::star;
using css::uno::Any;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

namespace telvane::sheet {
namespace {

// The chart covers a landscape page of the chart sheet (1/100 mm).
constexpr sal_Int32 kChartWidth = 27000;
// That is 270 mm by 180 mm, a 3:2 page.
constexpr sal_Int32 kChartHeight = 18000;

// Positions of the ChartWizard arguments in call order; kArgCount is the most arguments a call may
// pass.
enum ChartWizardArg {
    kSource,
    kGallery,
    kFormat,
    kPlotBy,
    kCategoryLabels,
    kSeriesLabels,
    kHasLegend,
    kTitle,
    kCategoryTitle,
    kValueTitle,
    kExtraTitle,
    kArgCount
};

// The Has flag follows the text: empty text turns the title off, otherwise it is turned on and the
// text is written as the title's String. With no title shape, only the flag is set.
void setTitle(const Reference<css::beans::XPropertySet> &owner, const char *hasProperty,
              const Reference<css::drawing::XShape> &title, const std::string &text)
{
    owner->setPropertyValue(rtl::OUString::createFromAscii(hasProperty), Any(!text.empty()));
    if (text.empty() || !title.is())
        return;
    Reference<css::beans::XPropertySet> props(title, UNO_QUERY_THROW);
    props->setPropertyValue("String", Any(ustr(text)));
}

} // namespace

void CChart::chartWizard(const com::DispatchArgs &args)
{
    expectArgs(args, 1, kArgCount);
    com::Variant sourceArg = argVariant(args, kSource);
    Reference<css::uno::XInterface> none;
    ICalcRange *source = nullptr;
    com::ComPtr<ICalcRange> range;
    // Only this library's range objects answer ICalcRange, so another object, a null pointer or a
    // non-object leaves source null. A range of another workbook is refused by comparing CalcBook
    // pointers.
    if (sourceArg->vt == VT_DISPATCH && sourceArg->pdispVal &&
        SUCCEEDED(sourceArg->pdispVal->QueryInterface(ICalcRange::iid, range.putVoid())))
        source = range.get();
    if (!source || source->Book() != m_book.get())
        throw SheetError{E_INVALIDARG, "The source is not a range of this workbook"};
    // Omitted arguments default to gallery 3, format 0, plotting by columns, no label row or
    // column, no legend and no titles.
    LONG gallery = hasArg(args, kGallery) ? argLong(args, kGallery) : 3;
    LONG format = hasArg(args, kFormat) ? argLong(args, kFormat) : 0;
    LONG plotBy = hasArg(args, kPlotBy) ? argLong(args, kPlotBy) : 2;
    LONG categoryLabels = hasArg(args, kCategoryLabels) ? argLong(args, kCategoryLabels) : 0;
    LONG seriesLabels = hasArg(args, kSeriesLabels) ? argLong(args, kSeriesLabels) : 0;
    bool hasLegend = hasArg(args, kHasLegend) && argBool(args, kHasLegend);
    std::string title = hasArg(args, kTitle) ? argText(args, kTitle) : std::string();
    std::string xTitle = hasArg(args, kCategoryTitle) ? argText(args, kCategoryTitle) : "";
    std::string yTitle = hasArg(args, kValueTitle) ? argText(args, kValueTitle) : "";
    // An unknown gallery and format pair yields no style; the message names only the gallery.
    std::optional<ChartStyle> style = chartStyle(gallery, format);
    if (!style)
        throw SheetError{E_INVALIDARG, "There is no chart of type " + std::to_string(gallery)};
    if (plotBy != 1 && plotBy != 2)
        throw SheetError{E_INVALIDARG, "Charts are plotted by rows (1) or columns (2)"};
    // All arguments are checked before the book is, and nothing in the sheet changes until every
    // check passes.
    checkOpen(*m_book);

    // The first column holds the categories and the first row the series names when
    // plotted by columns; by rows the other way round.
    bool byColumns = plotBy == 2;
    // By columns with both label counts 1, the first row and the first column are both labels. By
    // rows with seriesLabels 1 and categoryLabels 0, only the first column is.
    bool firstRowLabels = byColumns ? seriesLabels > 0 : categoryLabels > 0;
    bool firstColumnLabels = byColumns ? categoryLabels > 0 : seriesLabels > 0;
    // An XY chart takes its x values from the first column (row): the office reads
    // them as data, not as labels.
    if (style->kind.xValuesFirst) {
        if (byColumns)
            firstColumnLabels = false;
        else
            firstRowLabels = false;
    }
    css::uno::Sequence<css::table::CellRangeAddress> ranges(1);
    ranges.getArray()[0] = source->Address();

    Reference<css::table::XTableChartsSupplier> supplier(m_sheet, UNO_QUERY_THROW);
    Reference<css::table::XTableCharts> charts = supplier->getCharts();
    // Chart objects are named uniquely in the document: after their sheet.
    const rtl::OUString name =
        Reference<css::container::XNamed>(m_sheet, UNO_QUERY_THROW)->getName();
    // Removing a chart of the same name first means a second call on this sheet replaces its
    // chart.
    if (charts->hasByName(name))
        charts->removeByName(name);
    charts->addNewByName(name, css::awt::Rectangle(0, 0, kChartWidth, kChartHeight), ranges,
                         firstRowLabels, firstColumnLabels);
    Reference<css::document::XEmbeddedObjectSupplier> embedded(charts->getByName(name),
                                                               UNO_QUERY_THROW);
    // setDiagram replaces the new chart's diagram with the style's service, so every diagram
    // property below goes to that one.
    Reference<css::chart::XChartDocument> doc(embedded->getEmbeddedObject(), UNO_QUERY_THROW);
    Reference<css::lang::XMultiServiceFactory> factory(doc, UNO_QUERY_THROW);
    Reference<css::chart::XDiagram> diagram(
        factory->createInstance(rtl::OUString::createFromAscii(style->kind.diagram)),
        UNO_QUERY_THROW);
    doc->setDiagram(diagram);

    Reference<css::beans::XPropertySet> props(diagram, UNO_QUERY_THROW);
    props->setPropertyValue("DataRowSource", Any(byColumns ? css::chart::ChartDataRowSource_COLUMNS
                                                           : css::chart::ChartDataRowSource_ROWS));
    props->setPropertyValue("Dim3D", Any(style->kind.dim3d));
    if (style->kind.horizontal)
        props->setPropertyValue("Vertical", Any(true));
    // Percent tells the two stacking modes apart; with no stacking, neither property is written.
    if (style->stacking != ChartStacking::None) {
        props->setPropertyValue("Stacked", Any(true));
        props->setPropertyValue("Percent", Any(style->stacking == ChartStacking::Percent));
    }
    // The line settings map as follows. Symbols only gets automatic symbols and Lines false. Lines
    // only gets no symbols and Lines true. Both gets automatic symbols and Lines true. Default
    // writes none of these.
    if (style->lines == ChartLines::SymbolsOnly || style->lines == ChartLines::LinesAndSymbols)
        props->setPropertyValue("SymbolType", Any(css::chart::ChartSymbolType::AUTO));
    if (style->lines == ChartLines::LinesOnly)
        props->setPropertyValue("SymbolType", Any(css::chart::ChartSymbolType::NONE));
    if (style->lines != ChartLines::Default)
        props->setPropertyValue("Lines", Any(style->lines != ChartLines::SymbolsOnly));

    Reference<css::beans::XPropertySet> docProps(doc, UNO_QUERY_THROW);
    // The legend is on only when the argument was passed and true.
    docProps->setPropertyValue("HasLegend", Any(hasLegend));
    setTitle(docProps, "HasMainTitle", doc->getTitle(), title);
    // An axis title is set only for kinds with axes and only when the diagram supplies that axis;
    // empty text turns it off.
    if (style->kind.hasAxes) {
        Reference<css::chart::XAxisXSupplier> x(diagram, UNO_QUERY);
        Reference<css::chart::XAxisYSupplier> y(diagram, UNO_QUERY);
        if (x.is())
            setTitle(props, "HasXAxisTitle", x->getXAxisTitle(), xTitle);
        if (y.is())
            setTitle(props, "HasYAxisTitle", y->getYAxisTitle(), yTitle);
    }
}

std::span<const SheetMember<CChart>> CChart::dispatchTable()
{
    static const SheetMember<CChart> table[] = {
        {"ChartWizard", DISPID_XL_CHARTWIZARD, DISPATCH_METHOD,
         [](CChart &self, const com::DispatchArgs &args, VARIANT *) -> HRESULT {
             self.chartWizard(args);
             return S_OK;
         }},
        {"Name", DISPID_XL_NAME, DISPATCH_PROPERTYGET,
         [](CChart &self, const com::DispatchArgs &args, VARIANT *result) -> HRESULT {
             expectArgs(args, 0, 0);
             // Name checks that the book is open and reads the sheet's name through the helper
             // shared with worksheets.
             returnSheetName(*self.m_book, self.m_sheet, result);
             return S_OK;
         }},
    };
    return table;
}

} // namespace telvane::sheet
