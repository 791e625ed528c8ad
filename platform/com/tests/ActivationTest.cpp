/*
 * Checks in-process activation of the test widget library from registration through unloading.
 * Each test starts in a multithreaded apartment with the library freshly registered, and its
 * teardown frees unused libraries before uninitializing. The tests cover the registry keys regsvr
 * writes, creation by CLSID and ProgID, the class factory and its lock, the refusal of
 * aggregation, unloading through CoFreeUnusedLibraries, and unregistration. They also check that
 * broken registrations map to specific HRESULTs and that the in-process server is tried before a
 * local one. Several calls pass an out pointer preset to 1 so a test can see that a failure nulls
 * it.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

#include "com/tests/RegistryRead.h"
#include "TestEnv.h"
#include "com/tests/TestWidget.h"
#include "com/Com.h"

namespace {

using telvane::com::ClassInfo;
using telvane::com::ComPtr;
using telvane::com::formatGuid;
using telvane::com::makeGuid;
using telvane::test::binDir;
using telvane::test::classesKeyExists;
using telvane::test::classesText;
using telvane::test::runProgram;

const std::string kWidgetKey = "CLSID\\" + formatGuid(CLSID_CoTestWidget);

std::string widgetPath()
{
    // Resolving symlinks makes the result comparable with the path registration stores. If
    // realpath fails, the unresolved path is used unchanged.
    char resolved[PATH_MAX];
    std::string path = binDir() + "/libcomtest_widget.so";
    return realpath(path.c_str(), resolved) ? resolved : path;
}

bool widgetLoaded()
{
    // RTLD_NOLOAD returns a handle only when the library is already mapped, and never loads it.
    // The dlclose drops the reference this check added, so the check itself keeps nothing alive.
    void *h = dlopen(widgetPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

HRESULT noFactory(REFIID, void **ppv)
{
    *ppv = nullptr;
    // Never reached by the cases that use it: their failures come from loading or looking up the
    // library at the registered path.
    return E_NOTIMPL;
}

// Registers a class by hand under `path`, as a broken installation might leave it.
void registerFakeClass(const CLSID &clsid, const std::string &path)
{
    ClassInfo c{.clsid = clsid, .name = "Broken", .createFactory = &noFactory};
    const ClassInfo *classes[] = {&c};
    // A fatal failure here only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop the test as well.
    ASSERT_EQ(telvane::com::registerClasses(classes, nullptr, path), S_OK);
}

class InprocActivation : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // Registering before every test restores keys a previous test removed, such as the
        // unregistration test.
        ASSERT_TRUE(telvane::test::registerBinary("libcomtest_widget.so"));
    }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        CoUninitialize();
    }
};

TEST_F(InprocActivation, RegsvrWritesTheLibrarysKeys)
{
    EXPECT_EQ(classesText(kWidgetKey), "CoTestWidget Object");
    EXPECT_EQ(classesText(kWidgetKey + "\\InprocServer32"), widgetPath());
    EXPECT_EQ(classesText(kWidgetKey + "\\InprocServer32", "ThreadingModel"), "both");
    EXPECT_EQ(classesText("Telvane.TestWidget\\CurVer"), "Telvane.TestWidget.1");
    EXPECT_EQ(classesText("AppID\\libcomtest_widget.so", "AppID"), formatGuid(APPID_TestWidget));
    EXPECT_EQ(classesText("TypeLib\\" + formatGuid(LIBID_TestWidget) + "\\1.0\\0\\linux"),
              widgetPath());
}

TEST_F(InprocActivation, CreatesByClsidAndByProgId)
{
    ComPtr<ITestWidget> widget;
    ASSERT_EQ(CoCreateInstance(CLSID_CoTestWidget, nullptr, CLSCTX_INPROC_SERVER, ITestWidget::iid,
                               widget.putVoid()),
              S_OK);
    LONG sum = 0;
    ASSERT_EQ(widget->Add(2, 40, &sum), S_OK);
    EXPECT_EQ(sum, 42);

    ComPtr<ITestWidget2> second;
    EXPECT_EQ(widget.as(second), S_OK);
    void *p = reinterpret_cast<void *>(1);
    // Asking for an interface the widget lacks must fail and must null the out pointer that was
    // preset to 1.
    EXPECT_EQ(widget->QueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);

    CLSID clsid{};
    // The unversioned ProgID resolves through its CurVer key. ProgIDFromCLSID below returns the
    // versioned name.
    ASSERT_EQ(CLSIDFromProgID(u"Telvane.TestWidget", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_CoTestWidget);
    ComPtr<ITestWidget2> byProgId;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, ITestWidget2::iid, byProgId.putVoid()),
              S_OK);
    LONG live = 0;
    ASSERT_EQ(byProgId->LiveCount(&live), S_OK);
    // The first widget is still held, so two instances are alive alongside this one.
    EXPECT_EQ(live, 2);

    telvane::com::TaskMem<OLECHAR> progId;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_CoTestWidget, progId.put()), S_OK);
    EXPECT_EQ(std::u16string(progId.get()), u"Telvane.TestWidget.1");
}

TEST_F(InprocActivation, FactoryAnswersThroughCoGetClassObject)
{
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_CoTestWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.putVoid()),
              S_OK);
    ComPtr<ITestWidget> widget;
    ASSERT_EQ(factory->CreateInstance(nullptr, ITestWidget::iid, widget.putVoid()), S_OK);

    // The widget cannot be aggregated; the refusal comes back unchanged.
    void *p = reinterpret_cast<void *>(1);
    // A non-null outer unknown asks for aggregation. The widget's CLASS_E_NOAGGREGATION comes back
    // as is, and the out pointer is nulled.
    EXPECT_EQ(
        CoCreateInstance(CLSID_CoTestWidget, widget.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
        CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    // A null out pointer is rejected with E_POINTER before any object is made.
    EXPECT_EQ(
        CoCreateInstance(CLSID_CoTestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
        E_POINTER);
}

TEST_F(InprocActivation, LibraryIsUnloadedOnlyWhenNothingOfItLives)
{
    ComPtr<ITestWidget> widget;
    ASSERT_EQ(CoCreateInstance(CLSID_CoTestWidget, nullptr, CLSCTX_INPROC_SERVER, ITestWidget::iid,
                               widget.putVoid()),
              S_OK);
    CoFreeUnusedLibraries();
    // A live object keeps the library loaded through CoFreeUnusedLibraries.
    ASSERT_TRUE(widgetLoaded());
    LONG sum = 0;
    EXPECT_EQ(widget->Add(1, 1, &sum), S_OK);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_CoTestWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.putVoid()),
              S_OK);
    // The lock keeps the library loaded even after the last object below is released.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    widget.reset();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(widgetLoaded()); // the lock holds it
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory.reset();

    CoFreeUnusedLibraries();
    // With no object, factory or lock left, the library is unloaded.
    EXPECT_FALSE(widgetLoaded());

    // It loads again on the next request.
    ASSERT_EQ(CoCreateInstance(CLSID_CoTestWidget, nullptr, CLSCTX_INPROC_SERVER, ITestWidget::iid,
                               widget.putVoid()),
              S_OK);
    EXPECT_EQ(widget->Add(3, 4, &sum), S_OK);
    EXPECT_EQ(sum, 7);
}

TEST_F(InprocActivation, RegsvrUnregisterRemovesTheClass)
{
    // regsvr runs as a separate process, and its removals must be visible to this one.
    ASSERT_EQ(runProgram({binDir() + "/regsvr", "-u", widgetPath()}), 0);
    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_CoTestWidget, nullptr, CLSCTX_ALL, ITestWidget::iid, &p),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
    CLSID clsid{};
    // A ProgID with no key gives CO_E_CLASSSTRING.
    EXPECT_EQ(CLSIDFromProgID(u"Telvane.TestWidget", &clsid), CO_E_CLASSSTRING);
    EXPECT_FALSE(classesKeyExists(kWidgetKey));
    EXPECT_FALSE(classesKeyExists("Telvane.TestWidget.1"));
    EXPECT_FALSE(classesKeyExists("AppID\\" + formatGuid(APPID_TestWidget)));
    EXPECT_FALSE(classesKeyExists("AppID\\libcomtest_widget.so"));
    EXPECT_FALSE(classesKeyExists("TypeLib\\" + formatGuid(LIBID_TestWidget)));
}

TEST_F(InprocActivation, RegsvrReportsFailures)
{
    std::string regsvr = binDir() + "/regsvr";
    // Each case must exit nonzero: a missing file, a library without the registration exports
    // (both to register and to unregister), and no arguments.
    EXPECT_NE(runProgram({regsvr, telvane::test::testDir() + "/missing.so"}), 0);
    EXPECT_NE(runProgram({regsvr, binDir() + "/libcomtest_noexports.so"}), 0);
    EXPECT_NE(runProgram({regsvr, "-u", binDir() + "/libcomtest_noexports.so"}), 0);
    EXPECT_NE(runProgram({regsvr}), 0);
}

TEST_F(InprocActivation, BrokenRegistrationsGiveHresults)
{
    struct Case {
        const char *name;
        CLSID clsid;
        std::string path;
        HRESULT expected;
    };
    std::string textFile = telvane::test::testDir() + "/notalibrary.so";
    // A plain text file named like a library, so the failure comes from loading it rather than
    // from finding it.
    telvane::test::writeFile(textFile, "just text\n");
    // A path that does not exist gives CO_E_DLLNOTFOUND. A file that exists but cannot be loaded,
    // or lacks the entry points, gives CO_E_ERRORINDLL.
    const Case cases[] = {
        {"missing file", makeGuid("{7B0E4C21-0001-4F3A-9D5E-6A7B8C9D0E1F}"),
         telvane::test::testDir() + "/nothing/libGone.so", CO_E_DLLNOTFOUND},
        {"no entry points", makeGuid("{7B0E4C21-0002-4F3A-9D5E-6A7B8C9D0E1F}"),
         binDir() + "/libcomtest_noexports.so", CO_E_ERRORINDLL},
        {"not a library", makeGuid("{7B0E4C21-0003-4F3A-9D5E-6A7B8C9D0E1F}"), textFile,
         CO_E_ERRORINDLL},
        // The widget library does not serve this class.
        {"class not in the library", makeGuid("{7B0E4C21-0004-4F3A-9D5E-6A7B8C9D0E1F}"),
         widgetPath(), CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const Case &c : cases) {
        // Tags each failure with the case's name.
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(registerFakeClass(c.clsid, c.path));
        void *p = reinterpret_cast<void *>(1);
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_ALL, IID_IUnknown, &p), c.expected);
        EXPECT_EQ(p, nullptr);
        // CoGetClassObject must report the same HRESULT as CoCreateInstance for each case.
        EXPECT_EQ(CoGetClassObject(c.clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &p),
                  c.expected);
    }
}

TEST_F(InprocActivation, ContextsAreTriedInProcessFirst)
{
    // A class that has both servers: in-process wins when both are allowed.
    CRegKey local;
    ASSERT_EQ(local.Create(HKEY_CLASSES_ROOT, (kWidgetKey + "\\LocalServer32").c_str()),
              ERROR_SUCCESS);
    // The local server points at a path that does not exist, so S_OK below can only come from the
    // in-process library.
    ASSERT_EQ(local.SetStringValue(nullptr, "/nonexistent/server"), ERROR_SUCCESS);
    ComPtr<ITestWidget> widget;
    EXPECT_EQ(CoCreateInstance(CLSID_CoTestWidget, nullptr, CLSCTX_ALL, ITestWidget::iid,
                               widget.putVoid()),
              S_OK);

    // A class with only a local server is not found in process, nor a class key without servers.
    constexpr CLSID localOnly = makeGuid("{7B0E4C21-0005-4F3A-9D5E-6A7B8C9D0E1F}");
    ClassInfo c{.clsid = localOnly, .name = "Local", .localServer = true};
    const ClassInfo *classes[] = {&c};
    ASSERT_EQ(telvane::com::registerClasses(classes, nullptr, "/nonexistent/server"), S_OK);
    void *p = nullptr;
    // With only a local server registered, an in-process-only request reports the class as not
    // registered.
    EXPECT_EQ(CoCreateInstance(localOnly, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              REGDB_E_CLASSNOTREG);
    // The widget has no remote server, so a request for one finds nothing.
    EXPECT_EQ(CoCreateInstance(CLSID_CoTestWidget, nullptr, CLSCTX_REMOTE_SERVER, IID_IUnknown, &p),
              REGDB_E_CLASSNOTREG);
    // A local server cannot take part in an aggregate.
    EXPECT_EQ(CoCreateInstance(localOnly, widget.get(), CLSCTX_LOCAL_SERVER, IID_IUnknown, &p),
              CLASS_E_NOAGGREGATION);

    CRegKey bare;
    constexpr CLSID noServer = makeGuid("{7B0E4C21-0006-4F3A-9D5E-6A7B8C9D0E1F}");
    ASSERT_EQ(bare.Create(HKEY_CLASSES_ROOT, ("CLSID\\" + formatGuid(noServer)).c_str()),
              ERROR_SUCCESS);
    // A class key with neither InprocServer32 nor LocalServer32 counts as not registered.
    EXPECT_EQ(CoCreateInstance(noServer, nullptr, CLSCTX_ALL, IID_IUnknown, &p),
              REGDB_E_CLASSNOTREG);
}

} // namespace
