/*
 * Drives the parser as an in-process COM object through IVarnFileParser2 and its dispatch
 * interfaces. Both shared libraries are registered once for the suite, and every test gets a fresh
 * instance. Until OpenFile, OpenFile2 or ConnectToDebugLog has set up an engine, most methods
 * answer VFP_E_UNINITIALIZED. A failed OpenFile or a CloseFile drops the engine again. Logs come
 * from LogBuilder, are written into a per-test folder, and are checked through the CSV export or
 * the raw word vector.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "DriverFileBuilder.h"
#include "LogBuilder.h"
#include "TestEnv.h"
#include "IMeasNameReader.h"
#include "IVarnFileParser.h"

using telvane::com::Bstr;
using telvane::com::ComPtr;
using telvane::com::Variant;

namespace {

// A driver file of one string-table column whose measurement i is names[i].
std::vector<std::uint8_t> driverFile(const std::vector<std::string> &names)
{
    DriverFileBuilder b;
    for (std::size_t i = 0; i < names.size(); ++i) {
        b.rows.push_back({names[i]});
        b.recordNameIds.push_back(static_cast<std::uint16_t>(i));
        b.list.push_back(static_cast<std::uint16_t>(i));
    }
    return b.build();
}

class FileParserComponent : public ::testing::Test {
protected:
    // Runs once for the suite: COM is initialised for the process, and both libraries are
    // registered so CoCreateInstance can find the classes.
    static void SetUpTestSuite()
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ASSERT_TRUE(telvane::test::registerBinary("libVarnFileParser.so"));
        ASSERT_TRUE(telvane::test::registerBinary("libMeasNameReader.so"));
    }

    void SetUp() override
    {
        // Each test gets its own output folder and its own program-files folder, named through
        // TELVANE_PROGRAM_FILES, holding a one-row Varn/Common/TextStd.csv.
        dir = telvane::test::makeTempDir("parser");
        std::string programFiles = telvane::test::makeTempDir("programfiles");
        setenv("TELVANE_PROGRAM_FILES", programFiles.c_str(), 1);
        std::filesystem::create_directories(programFiles + "/Varn/Common");
        telvane::test::writeFile(programFiles + "/Varn/Common/TextStd.csv", "0,a,b,c,d,Row0\r\n");
        CLSID clsid{};
        // The ProgID must resolve to the same class id that the other tests pass to
        // CoCreateInstance directly.
        ASSERT_EQ(CLSIDFromProgID(u"VarnFileParser.CoVarnFileParser", &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_CoVarnFileParser);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IVarnFileParser2,
                                   parser.putVoid()),
                  S_OK);
    }
    // The variable is removed so later tests do not inherit this test's program-files folder.
    void TearDown() override { unsetenv("TELVANE_PROGRAM_FILES"); }

    std::string write(const std::string &name, const std::vector<std::uint8_t> &bytes)
    {
        std::string path = dir + "/" + name;
        telvane::test::writeFile(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }
    // One block with one record each on channels 1, 2 and 5. Without a header the log carries no
    // tick time, so tests must set one before parsing.
    static LogBuilder threeChannels(bool header = true)
    {
        LogBuilder b;
        b.header = header;
        b.block(deviceSeconds(2005, 3, 14, 9, 5, 0), {{0, 1, 1, 1}, {0, 2, 0, 2}, {0, 5, 0, 5}});
        return b;
    }
    std::string csvHeaderLine()
    {
        EXPECT_EQ(parser->SaveToCSVFormat(Bstr(dir + "/out.csv")), S_OK);
        std::string text = telvane::test::readFile(dir + "/out.csv");
        // The header row starts at the first "Time"; the serial, device and manufacturer lines
        // above it contain no such word. If no CRLF follows, substr takes the rest of the text.
        auto at = text.find("Time");
        return at == std::string::npos ? text : text.substr(at, text.find("\r\n", at) - at);
    }
    // Returns, as UTF-8, the message GetHResult gives for a code.
    std::string text(HRESULT hr)
    {
        Bstr comment;
        EXPECT_EQ(parser->GetHResult(hr, comment.put()), S_OK);
        return comment.utf8();
    }

    std::string dir;
    ComPtr<IVarnFileParser2> parser;
};

TEST_F(FileParserComponent, WithoutAnEngine)
{
    USHORT tick = 1, a = 0, b = 0, c = 0;
    Bstr out;
    ULONG count = 0;
    EXPECT_EQ(parser->ParseFile(), VFP_E_UNINITIALIZED);
    EXPECT_EQ(parser->get_TickTime(&tick), VFP_E_UNINITIALIZED);
    EXPECT_EQ(parser->put_TickTime(5), VFP_E_UNINITIALIZED);
    EXPECT_EQ(parser->SaveToCSVFormat(Bstr(dir + "/a.csv")), VFP_E_UNINITIALIZED);
    EXPECT_EQ(parser->SaveToXmlFormat(Bstr(dir + "/a.xml")), VFP_E_UNINITIALIZED);
    EXPECT_EQ(parser->GetRawBinaryData(out.put(), &count), VFP_E_UNINITIALIZED);
    EXPECT_EQ(parser->GetLogHeaderData(out.put(), &a, &b, &c), VFP_E_UNINITIALIZED);
    EXPECT_EQ(parser->DisconnectFromDebugLog(), VFP_E_UNINITIALIZED);
    // CloseFile succeeds even without an engine, and none of the failed saves may leave a file
    // behind.
    EXPECT_EQ(parser->CloseFile(), S_OK);
    EXPECT_EQ(text(VFP_E_UNINITIALIZED), "Cannot proceed, the system is uninitialized");
    EXPECT_FALSE(std::filesystem::exists(dir + "/a.csv"));

    // An engine without a file: no tick time, then no image.
    EXPECT_EQ(parser->ConnectToDebugLog(0), VFP_E_UNINITIALIZED);
    // ConnectToDebugLog reported failure yet left an engine. ParseFile now complains about the
    // missing tick time first, and only once it is set about the blank path.
    EXPECT_EQ(parser->ParseFile(), VFP_E_NO_TICK_TIME);
    EXPECT_EQ(parser->put_TickTime(5), S_OK);
    EXPECT_EQ(parser->ParseFile(), VFP_E_PATH_BLANK);
    EXPECT_EQ(parser->SaveToCSVFormat(Bstr(dir + "/a.csv")), VFP_E_NOT_PARSED);
    // DisconnectFromDebugLog succeeds now that an engine exists; before, it returned
    // VFP_E_UNINITIALIZED.
    EXPECT_EQ(parser->DisconnectFromDebugLog(), S_OK);
}

TEST_F(FileParserComponent, FailedOpenDestroysTheEngine)
{
    LONG defined = 77;
    EXPECT_EQ(parser->ConnectToDebugLog(0), VFP_E_UNINITIALIZED);
    EXPECT_EQ(parser->put_TickTime(5), S_OK);
    // A missing file fails without writing the out-parameter and leaves no engine, so ParseFile
    // falls back to VFP_E_UNINITIALIZED.
    EXPECT_EQ(parser->OpenFile(Bstr(dir + "/missing.fLg"), &defined), VFP_E_FILE_NOT_FOUND);
    EXPECT_EQ(defined, 77);
    EXPECT_EQ(parser->ParseFile(), VFP_E_UNINITIALIZED);

    struct Case {
        std::vector<std::uint8_t> bytes;
        HRESULT hr;
    } cases[] = {{{}, VFP_E_BAD_DATA}, {{6, 0}, VFP_E_UNSUPPORTED}};
    for (const auto &c : cases) {
        ASSERT_EQ(parser->OpenFile(Bstr(write("good.fLg", threeChannels().build())), &defined),
                  S_OK);
        EXPECT_EQ(parser->OpenFile(Bstr(write("bad.fLg", c.bytes)), &defined), c.hr);
        EXPECT_EQ(parser->ParseFile(), VFP_E_UNINITIALIZED);
    }
    // A blank path and a null out-parameter each get their own code.
    EXPECT_EQ(parser->OpenFile(Bstr(""), &defined), VFP_E_PATH_BLANK);
    EXPECT_EQ(parser->OpenFile(Bstr(dir + "/x.fLg"), nullptr), E_POINTER);
}

TEST_F(FileParserComponent, TickTimeAndHeader)
{
    LONG defined = -1;
    // With a header, defined comes back 1. The header supplies the tick time of 10, which
    // put_TickTime may then not change.
    ASSERT_EQ(parser->OpenFile(Bstr(write("h.fLg", threeChannels().build())), &defined), S_OK);
    EXPECT_EQ(defined, 1);
    Bstr serial;
    USHORT device = 0, manuf = 0, tick = 0;
    ASSERT_EQ(parser->GetLogHeaderData(serial.put(), &device, &manuf, &tick), S_OK);
    EXPECT_EQ(serial.utf8(), "001A2B3C4D5E");
    EXPECT_EQ(device, 258);
    EXPECT_EQ(manuf, 77);
    EXPECT_EQ(tick, 10);
    EXPECT_EQ(parser->put_TickTime(3), VFP_E_TICK_TIME_IMPLICIT);

    ASSERT_EQ(parser->OpenFile(Bstr(write("p.fLg", threeChannels(false).build())), &defined), S_OK);
    // Without a header, defined is 0 and a failing get_TickTime zeroes its out-parameter. A tick
    // time set by hand is kept and lets ParseFile succeed.
    EXPECT_EQ(defined, 0);
    tick = 9;
    EXPECT_EQ(parser->get_TickTime(&tick), VFP_E_NO_TICK_TIME);
    EXPECT_EQ(tick, 0);
    EXPECT_EQ(parser->GetLogHeaderData(serial.put(), &device, &manuf, &tick), VFP_E_NO_HEADER);
    EXPECT_EQ(parser->put_TickTime(3), S_OK);
    EXPECT_EQ(parser->get_TickTime(&tick), S_OK);
    EXPECT_EQ(tick, 3);
    EXPECT_EQ(parser->ParseFile(), S_OK);
}

TEST_F(FileParserComponent, NamesFromTheDriverFileAndTheFallback)
{
    LONG defined = 0;
    const std::string log = write("site.fLg", threeChannels().build());
    const std::string drv = write("site.fLg.drv", driverFile({"Flow", "", "Level"}));
    // The log's channels are 1, 2 and 5, and the header shows Flow, Channel 2, Channel 5. So the
    // first measurement's name is used, the empty second name falls back to "Channel n", and the
    // absent fifth falls back too.
    ASSERT_EQ(parser->OpenFile2(Bstr(log), Bstr(drv), &defined), S_OK);
    ASSERT_EQ(parser->ParseFile(), S_OK);
    EXPECT_EQ(csvHeaderLine(), "Time,Flow,Time,Channel 2,Time,Channel 5");

    // A reopen keeps the names; a missing or invalid driver path changes nothing.
    ASSERT_EQ(parser->OpenFile(Bstr(log), &defined), S_OK);
    ASSERT_EQ(parser->ParseFile(), S_OK);
    EXPECT_EQ(csvHeaderLine(), "Time,Flow,Time,Channel 2,Time,Channel 5");
    // The names from the earlier driver file stay on this instance. A driver path that does not
    // exist, or one containing |, still lets the log open.
    ASSERT_EQ(parser->OpenFile2(Bstr(log), Bstr(dir + "/none.drv"), &defined), S_OK);
    ASSERT_EQ(parser->OpenFile2(Bstr(log), Bstr(dir + "/a|b.drv"), &defined), S_OK);
    ASSERT_EQ(parser->ParseFile(), S_OK);
    EXPECT_EQ(csvHeaderLine(), "Time,Flow,Time,Channel 2,Time,Channel 5");

    ComPtr<IVarnFileParser2> other;
    ASSERT_EQ(CoCreateInstance(CLSID_CoVarnFileParser, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IVarnFileParser2, other.putVoid()),
              S_OK);
    // A new instance that never saw the driver file gives the fallback name for every channel.
    parser = other;
    ASSERT_EQ(parser->OpenFile2(Bstr(log), Bstr(dir + "/none.drv"), &defined), S_OK);
    ASSERT_EQ(parser->ParseFile(), S_OK);
    EXPECT_EQ(csvHeaderLine(), "Time,Channel 1,Time,Channel 2,Time,Channel 5");
}

TEST_F(FileParserComponent, RawVectorThroughBstrs)
{
    LONG defined = 0;
    LogBuilder b;
    b.block(deviceSeconds(2005, 3, 14, 9, 5, 0), {{0, 1, 1, 1}, {1, 2, 0, 2.5}, {0, 3, 0, -3}});
    ASSERT_EQ(parser->OpenFile(Bstr(write("h.fLg", b.build())), &defined), S_OK);
    Bstr vector;
    ULONG words = 0;
    // The vector only exists after a parse.
    EXPECT_EQ(parser->GetRawBinaryData(vector.put(), &words), VFP_E_NOT_PARSED);
    ASSERT_EQ(parser->ParseFile(), S_OK);
    ASSERT_EQ(parser->GetRawBinaryData(vector.put(), &words), S_OK);
    // Nine leading words, then per channel two words plus eight for its single point (four of
    // time, four of value): 9 + 3 × 10 = 39. The BSTR is one character per word.
    EXPECT_EQ(words, 9u + 3 * (2 + 8));
    EXPECT_EQ(vector.length(), words);

    ComPtr<IVarnFileParser2> copy;
    ASSERT_EQ(CoCreateInstance(CLSID_CoVarnFileParser, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IVarnFileParser2, copy.putVoid()),
              S_OK);
    // A claimed count of zero, or one short of the vector, is refused. Only the exact count
    // rebuilds data whose CSV matches the original's.
    EXPECT_EQ(copy->PutRawBinaryData(vector, 0), VFP_E_BAD_DATA);
    EXPECT_EQ(copy->PutRawBinaryData(vector, words - 1), VFP_E_BAD_DATA);
    ASSERT_EQ(copy->PutRawBinaryData(vector, words), S_OK);
    ASSERT_EQ(copy->SaveToCSVFormat(Bstr(dir + "/copy.csv")), S_OK);
    ASSERT_EQ(parser->SaveToCSVFormat(Bstr(dir + "/orig.csv")), S_OK);
    EXPECT_EQ(telvane::test::readFile(dir + "/copy.csv"),
              telvane::test::readFile(dir + "/orig.csv"));
}

TEST_F(FileParserComponent, ResultTexts)
{
    struct Case {
        DWORD code;
        const char *text;
    } cases[] = {
        {0x00000000, "No Errors Detected"},
        {0x00500B20, "Suspicious Parsing operation, Check for bad ATS blocks."},
        {0x80500B01, "Cannot proceed, the system is uninitialized"},
        {0x80500B02, "The selected Path File Name failed to open"},
        {0x80500B03, "The parsing opertion failed"},
        {0x80500B04, "The Header data is undefined on the selected file"},
        {0x80500B05, "The Timer Tick for the selected log file is undefined."},
        {0x80500B06, "The Timer Tick is implicit and cannot be redefined"},
        {0x80500B07, "Method is currently UnImplemented"},
        {0x80500B08, "Error detected while writing to file"},
        {0x80500B09, "Directory Path does not exist or write permission is denied"},
        {0x80500B0A, "Cannot proceed.  The data is not parsed"},
        {0x80500B0B,
         "Cannot proceed. File is either empty of valid data or the data is badly formatted"},
        {0x80500B0C, "Cannot proceed. The File type is unsupported"},
        {0x80500B0D, "Cannot proceed. Path File Name is blank"},
        {0x80500B0E, "Cannot proceed. Path name contains illegal characters"},
        {0x80500B0F, "Cannot proceed. File name contains illegal characters"},
        {0x80500B10, "Cannot proceed. File name is blank"},
        {0x80500B11, "Cannot proceed. The specified path is invalid"},
        {0x80500B12, "An unspecified error occurred."},
        {0x80500B13, "The file could not be located. "},
        {0x80500B14, "The permitted number of open files was exceeded. "},
        {0x80500B15, "The file could not be accessed. "},
        {0x80500B16, "There was an attempt to use an invalid file handle. "},
        {0x80500B17, "All or part of the path is invalid. "},
        {0x80500B18, "The current working directory cannot be removed."},
        {0x80500B19, "There are no more directory entries. "},
        {0x80500B1A, "There was an error trying to set the file pointer. "},
        {0x80500B1B, "There was a hardware error. "},
        {0x80500B1C, "SHARE.EXE was not loaded, or a shared region was locked. "},
        {0x80500B1D, "There was an attempt to lock a region that was already locked. "},
        {0x80500B1E, "The disk is full. "},
        {0x80500B1F, "The end of file was reached."},
        {0x80500B30, "Unanticipated  error: 80500b30"},
        {0x80004005, "Unanticipated  error: 80004005"},
    };
    // Texts must match exactly, odd spacing and trailing spaces included. 0x80500B30 and E_FAIL
    // are not in the table and come back as "Unanticipated  error: " followed by the code in
    // lower-case hex.
    for (const auto &c : cases)
        EXPECT_EQ(text(static_cast<HRESULT>(c.code)), c.text) << std::hex << c.code;
    EXPECT_EQ(parser->GetHResult(0, nullptr), E_POINTER);
}

TEST_F(FileParserComponent, InterfacesAndDispatch)
{
    ComPtr<IVarnFileParser> first;
    ComPtr<DIVarnFileParser2> dual2;
    ComPtr<DIVarnFileParser> dual;
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(parser.as(first), S_OK);
    ASSERT_EQ(parser.as(dual2), S_OK);
    ASSERT_EQ(parser.as(dual), S_OK);
    ASSERT_EQ(parser.as(dispatch), S_OK);
    // IVarnFileParser and IVarnFileParser2 share one pointer, and the IDispatch handed out is the
    // same object as DIVarnFileParser.
    EXPECT_EQ(static_cast<void *>(first.get()), static_cast<void *>(parser.get()));
    EXPECT_EQ(static_cast<void *>(dual.get()), static_cast<void *>(dispatch.get()));

    struct Name {
        const char16_t *name;
        DISPID id;
    } names[] = {{u"OpenFile", 1},
                 {u"CloseFile", 2},
                 {u"ParseFile", 3},
                 {u"TickTime", 4},
                 {u"SaveToCSVFormat", 5},
                 {u"SaveToXmlFormat", 6},
                 {u"GetRawBinaryData", 7},
                 {u"PutRawBinaryData", 8},
                 {u"GetLogHeaderData", 9},
                 {u"ConnectToDebugLog", 16},
                 {u"DisconnectFromDebugLog", 17},
                 {u"GetHResult", 18},
                 {u"OpenFile2", 19}};
    // The ids run 1 to 9 and then 16 to 19; no listed name maps to 10 through 15.
    for (const auto &n : names) {
        LPOLESTR name = const_cast<LPOLESTR>(n.name);
        DISPID id = 0;
        ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
        EXPECT_EQ(id, n.id);
    }

    auto invoke = [&](DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT *result,
                      EXCEPINFO *info) {
        // DISPPARAMS lists arguments from last to first, so the list given in natural order is
        // reversed. A property put also needs the single named argument DISPID_PROPERTYPUT.
        std::reverse(args.begin(), args.end());
        DISPID put = DISPID_PROPERTYPUT;
        DISPPARAMS params{args.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr,
                          UINT(args.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
        UINT argErr = 0;
        return dispatch->Invoke(id, IID_NULL, 0, flags, &params, result, info, &argErr);
    };
    // Builds a by-reference VARIANT pointing at a local, so the method's out-parameter is written
    // straight into that local.
    auto byRef = [](VARTYPE vt, void *p) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BYREF | vt;
        v.byref = p;
        return v;
    };

    LONG defined = -1;
    Variant path(write("site.fLg", threeChannels(false).build()));
    EXCEPINFO info{};
    ASSERT_EQ(invoke(1, DISPATCH_METHOD, {*path.get(), byRef(VT_I4, &defined)}, nullptr, &info),
              S_OK);
    EXPECT_EQ(defined, 0);

    Variant result;
    // A failing HRESULT comes back from Invoke as DISP_E_EXCEPTION, with the parser's own code in
    // EXCEPINFO.scode.
    EXPECT_EQ(invoke(4, DISPATCH_PROPERTYGET, {}, result.get(), &info), DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, VFP_E_NO_TICK_TIME);
    // The tick goes in as VT_UI4 and comes back as VT_UI2, so the put converts it to the
    // property's 16-bit type.
    Variant tick(ULONG(10));
    ASSERT_EQ(invoke(4, DISPATCH_PROPERTYPUT, {*tick.get()}, nullptr, &info), S_OK);
    ASSERT_EQ(invoke(4, DISPATCH_PROPERTYGET, {}, result.get(), &info), S_OK);
    EXPECT_EQ(result.get()->vt, VT_UI2);
    EXPECT_EQ(result.get()->uiVal, 10);
    ASSERT_EQ(invoke(3, DISPATCH_METHOD, {}, nullptr, &info), S_OK);
    Variant csv(dir + "/dispatch.csv");
    ASSERT_EQ(invoke(5, DISPATCH_METHOD, {*csv.get()}, nullptr, &info), S_OK);
    EXPECT_NE(telvane::test::readFile(dir + "/dispatch.csv").find("Time,Channel 1"),
              std::string::npos);

    BSTR vector = nullptr;
    ULONG words = 0;
    ASSERT_EQ(invoke(7, DISPATCH_METHOD, {byRef(VT_BSTR, &vector), byRef(VT_UI4, &words)}, nullptr,
                     &info),
              S_OK);
    // The same 39 words as in the raw-vector test: three channels with one point each.
    EXPECT_EQ(words, 39u);
    SysFreeString(vector);

    BSTR comment = nullptr;
    Variant code(LONG(0x80500B01));
    ASSERT_EQ(invoke(18, DISPATCH_METHOD, {*code.get(), byRef(VT_BSTR, &comment)}, nullptr, &info),
              S_OK);
    EXPECT_EQ(telvane::com::bstrToUtf8(comment), "Cannot proceed, the system is uninitialized");
    SysFreeString(comment);

    // CloseFile drops the engine, so the following ParseFile raises an exception carrying
    // VFP_E_UNINITIALIZED.
    EXPECT_EQ(invoke(2, DISPATCH_METHOD, {}, nullptr, &info), S_OK);
    EXPECT_EQ(invoke(3, DISPATCH_METHOD, {}, nullptr, &info), DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, VFP_E_UNINITIALIZED);
}

} // namespace
