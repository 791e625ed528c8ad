/*
 * Test-side UNO client that connects to the office over the pipe named by officeSettings and reads
 * back its spreadsheet documents. Impl keeps the remote desktop: documents lists spreadsheet
 * components oldest first, newestDocument takes the last, and sheet looks a sheet up in it by
 * name. Every query method therefore reads the newest spreadsheet document. The free functions
 * read the recorded pid, tell a live process from a zombie through /proc, and kill the office
 * before removing its pid file and sockets.
 */
#include "sheet/testing/OfficeProbe.h"

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/chart/XAxisXSupplier.hpp>
#include <com/sun/star/chart/XAxisYSupplier.hpp>
#include <com/sun/star/chart/XChartDocument.hpp>
#include <com/sun/star/chart2/XChartDocument.hpp>
#include <com/sun/star/chart2/XChartTypeContainer.hpp>
#include <com/sun/star/chart2/XCoordinateSystemContainer.hpp>
#include <com/sun/star/chart2/XDataSeriesContainer.hpp>
#include <com/sun/star/chart2/data/XDataSource.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/document/XEmbeddedObjectSupplier.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/table/XTableChartsSupplier.hpp>
#include <com/sun/star/text/XText.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <rtl/bootstrap.hxx>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "sheet/Office.h"
#include "sheet/UnoText.h"

namespace css = ::com::sun::star;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

namespace telvane::sheet::testing {

struct OfficeProbe::Impl {
    Reference<css::frame::XDesktop2> desktop;

    // The loop leaves the last element, which is the newest because documents reverses the
    // enumeration; with no spreadsheet open it throws runtime_error.
    Reference<css::sheet::XSpreadsheetDocument> newestDocument()
    {
        Reference<css::sheet::XSpreadsheetDocument> newest;
        for (auto &doc : documents())
            newest = doc;
        if (!newest.is())
            throw std::runtime_error("no spreadsheet document is open");
        return newest;
    }

    std::vector<Reference<css::sheet::XSpreadsheetDocument>> documents()
    {
        std::vector<Reference<css::sheet::XSpreadsheetDocument>> docs;
        Reference<css::container::XEnumeration> e = desktop->getComponents()->createEnumeration();
        while (e->hasMoreElements()) {
            // Components that are not spreadsheets query to null and are skipped.
            Reference<css::sheet::XSpreadsheetDocument> doc(e->nextElement(), UNO_QUERY);
            if (doc.is())
                docs.push_back(doc);
        }
        // The enumeration lists the newest component first.
        return {docs.rbegin(), docs.rend()};
    }

    Reference<css::sheet::XSpreadsheet> sheet(const std::string &name)
    {
        // getByName throws for an unknown sheet name, and UNO_QUERY_THROW throws when the element
        // is not a spreadsheet; both reach the test as exceptions.
        Reference<css::sheet::XSpreadsheet> s(newestDocument()->getSheets()->getByName(ustr(name)),
                                              UNO_QUERY_THROW);
        return s;
    }
};

OfficeProbe::OfficeProbe() : m(new Impl)
{
    ignoreBrokenPipes();
    const std::string dir = TELVANE_OFFICE_PROGRAM_DIR;
    // Set before bootstrapping so the local component context can also load the office's API types
    // from its program folder.
    rtl::Bootstrap::set("URE_MORE_TYPES", ustr("file://" + dir + "/types/offapi.rdb"));
    // Static, so the local context is bootstrapped once per process and reused by every later
    // probe.
    static Reference<css::uno::XComponentContext> local =
        cppu::defaultBootstrap_InitialComponentContext(ustr("file://" + dir + "/unorc"));
    auto resolver = css::bridge::UnoUrlResolver::create(local);
    // A connection the office drops while it is being set up is tried again.
    for (int attempt = 1;; ++attempt) {
        try {
            Reference<css::uno::XComponentContext> ctx(
                resolver->resolve(ustr("uno:pipe,name=" + officeSettings().pipeName +
                                       ";urp;StarOffice.ComponentContext")),
                UNO_QUERY_THROW);
            m->desktop = css::frame::Desktop::create(ctx);
            return;
        } catch (const css::lang::DisposedException &e) {
            if (attempt == 3)
                throw std::runtime_error("no office answers: " + utf8(e.Message));
        } catch (const css::uno::Exception &e) {
            throw std::runtime_error("no office answers: " + utf8(e.Message));
        }
    }
}

OfficeProbe::~OfficeProbe() = default;

int OfficeProbe::documentCount()
{
    return static_cast<int>(m->documents().size());
}

std::vector<std::string> OfficeProbe::sheetNames()
{
    std::vector<std::string> names;
    for (const auto &n : m->newestDocument()->getSheets()->getElementNames())
        names.push_back(utf8(n));
    return names;
}

CellInfo OfficeProbe::cell(const std::string &sheet, const std::string &address)
{
    Reference<css::table::XCellRange> range(m->sheet(sheet), UNO_QUERY_THROW);
    Reference<css::table::XCell> c =
        range->getCellRangeByName(ustr(address))->getCellByPosition(0, 0);
    CellInfo info;
    Reference<css::text::XText> text(c, UNO_QUERY_THROW);
    info.text = utf8(text->getString());
    info.value = c->getValue();
    // Every content type other than empty, value and text is reported as Formula.
    switch (c->getType()) {
    case css::table::CellContentType_EMPTY:
        info.kind = CellInfo::Empty;
        break;
    case css::table::CellContentType_VALUE:
        info.kind = CellInfo::Value;
        break;
    case css::table::CellContentType_TEXT:
        info.kind = CellInfo::Text;
        break;
    default:
        info.kind = CellInfo::Formula;
    }
    return info;
}

ChartInfo OfficeProbe::chart(const std::string &sheet)
{
    ChartInfo info;
    Reference<css::table::XTableChartsSupplier> supplier(m->sheet(sheet), UNO_QUERY_THROW);
    auto charts = supplier->getCharts();
    Reference<css::container::XIndexAccess> index(charts, UNO_QUERY_THROW);
    // Only the first chart on the sheet is read; with none, exists stays false and every other
    // field keeps its default.
    if (index->getCount() == 0)
        return info;
    info.exists = true;
    Reference<css::document::XEmbeddedObjectSupplier> embedded(index->getByIndex(0),
                                                               UNO_QUERY_THROW);
    Reference<css::chart::XChartDocument> doc(embedded->getEmbeddedObject(), UNO_QUERY_THROW);
    Reference<css::beans::XPropertySet> docProps(doc, UNO_QUERY_THROW);
    auto stringOf = [](const Reference<css::drawing::XShape> &shape) {
        // A shape without a property set gives an empty string.
        Reference<css::beans::XPropertySet> p(shape, UNO_QUERY);
        rtl::OUString s;
        if (p.is())
            p->getPropertyValue("String") >>= s;
        return utf8(s);
    };
    bool has = false;
    docProps->getPropertyValue("HasMainTitle") >>= has;
    if (has)
        info.title = stringOf(doc->getTitle());
    docProps->getPropertyValue("HasLegend") >>= info.hasLegend;
    Reference<css::beans::XPropertySet> diagram(doc->getDiagram(), UNO_QUERY_THROW);
    diagram->getPropertyValue("Dim3D") >>= info.dim3d;
    Reference<css::chart::XAxisXSupplier> x(diagram, UNO_QUERY);
    Reference<css::chart::XAxisYSupplier> y(diagram, UNO_QUERY);
    // has is reused here: an axis title is read only when the diagram supplies that axis and the
    // flag extracts as true.
    if (x.is() && (diagram->getPropertyValue("HasXAxisTitle") >>= has) && has)
        info.xTitle = stringOf(x->getXAxisTitle());
    if (y.is() && (diagram->getPropertyValue("HasYAxisTitle") >>= has) && has)
        info.yTitle = stringOf(y->getYAxisTitle());

    // The chart2 view of the same document gives types and series; with several chart types,
    // chartType ends as the last one seen, while series collects the series of all of them.
    Reference<css::chart2::XChartDocument> doc2(doc, UNO_QUERY_THROW);
    Reference<css::chart2::XCoordinateSystemContainer> systems(doc2->getFirstDiagram(),
                                                               UNO_QUERY_THROW);
    for (const auto &system : systems->getCoordinateSystems()) {
        Reference<css::chart2::XChartTypeContainer> types(system, UNO_QUERY_THROW);
        for (const auto &type : types->getChartTypes()) {
            info.chartType = utf8(type->getChartType());
            Reference<css::chart2::XDataSeriesContainer> container(type, UNO_QUERY_THROW);
            for (const auto &series : container->getDataSeries()) {
                Reference<css::chart2::data::XDataSource> source(series, UNO_QUERY_THROW);
                SeriesInfo s;
                for (const auto &seq : source->getDataSequences()) {
                    auto values = seq->getValues();
                    Reference<css::beans::XPropertySet> p(values, UNO_QUERY_THROW);
                    rtl::OUString role;
                    p->getPropertyValue("Role") >>= role;
                    std::string where = utf8(values->getSourceRangeRepresentation());
                    // Each sequence is sorted by its Role and other roles are ignored; a series
                    // with neither role is still added, with empty ranges.
                    if (utf8(role) == "values-x")
                        s.xRange = where;
                    else if (utf8(role) == "values-y")
                        s.yRange = where;
                }
                info.series.push_back(s);
            }
        }
    }
    return info;
}

void OfficeProbe::exportXlsx(const std::string &path)
{
    Reference<css::frame::XStorable> storable(m->newestDocument(), UNO_QUERY_THROW);
    css::uno::Sequence<css::beans::PropertyValue> props(2);
    props.getArray()[0].Name = "FilterName";
    props.getArray()[0].Value <<= rtl::OUString("Calc MS Excel 2007 XML");
    props.getArray()[1].Name = "Overwrite";
    props.getArray()[1].Value <<= true;
    storable->storeToURL(ustr("file://" + path), props);
}

int startedOfficePid()
{
    std::ifstream in(officeSettings().pidFile);
    int pid = -1;
    // A missing or non-numeric pid file gives -1.
    if (!(in >> pid))
        return -1;
    return pid;
}

bool officeRunning(int pid)
{
    if (pid <= 0 || kill(pid, 0) != 0)
        return false;
    // An ended child that has not been reaped yet runs no more.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::size_t close = line.rfind(')');
    // /proc/<pid>/stat reads "pid (comm) state ...", and comm may itself hold ')', so the state
    // sits two past the last one: "42 (soffice.bin) Z 1" gives 'Z', which means not running. An
    // unreadable or short line counts as running.
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

void killStartedOffice()
{
    int pid = startedOfficePid();
    if (pid <= 0)
        return;
    // The pidfd is opened before the kill, while the process still exists, and poll waits at most
    // 10 seconds for it. Without a pidfd the kill still happens, but nothing waits for it.
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (kill(pid, SIGKILL) == 0 && fd >= 0) {
        // The process is our child: it has gone once it has been reaped.
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 10000);
    }
    if (fd >= 0)
        close(fd);
    // Cleanup runs whether or not the kill succeeded: the pid file goes first, then the pipe
    // socket and every recorded socket.
    const OfficeSettings settings = officeSettings();
    std::remove(settings.pidFile.c_str());
    removeOfficeSockets(settings.pipeName, settings.socketsFile);
}

} // namespace telvane::sheet::testing
