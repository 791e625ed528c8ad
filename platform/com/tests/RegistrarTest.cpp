/*
 * Tests writing class registrations under HKEY_CLASSES_ROOT from ClassInfo and TypeLibInfo
 * descriptions. It checks the keys for in-process and local servers, ProgIDs with CurVer, AppIDs
 * and type libraries, and that registering again rewrites the class key. Unregistering must remove
 * only the keys it wrote, leaving shared parents, other classes and keys since taken over by
 * another class. Further cases cover refusal of names that reach into other keys, ProgID lookup
 * through CurVer, class factory lookup and module path resolution. Each test uses its own CLSID,
 * and classesText and classesKeyExists read the registry back.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "com/tests/RegistryRead.h"
#include "com/Com.h"

namespace {

using telvane::com::ClassInfo;
using telvane::com::formatGuid;
using telvane::com::makeGuid;
using telvane::com::TypeLibInfo;
using telvane::test::classesKeyExists;
using telvane::test::classesText;

constexpr GUID kLibId = makeGuid("{5A1B2C3D-0001-4E5F-8A9B-0C1D2E3F4A50}");
constexpr GUID kAppId = makeGuid("{5A1B2C3D-0002-4E5F-8A9B-0C1D2E3F4A50}");

// Always fails with E_NOTIMPL after clearing the output, which lets libraryGetClassObject be seen
// passing the factory's result through.
HRESULT fakeFactory(REFIID, void **ppv)
{
    *ppv = nullptr;
    return E_NOTIMPL;
}

// Fills every field except localServer; a null ProgID or version-independent ProgID means no key
// is written for it.
ClassInfo inprocClass(const GUID &clsid, const char *progId, const char *viProgId)
{
    return ClassInfo{.clsid = clsid,
                     .name = "CoThing Object",
                     .progId = progId,
                     .versionIndependentProgId = viProgId,
                     .threadingModel = "both",
                     .typeLib = kLibId,
                     .appId = kAppId,
                     .appIdName = "Thing",
                     .programmable = true,
                     .createFactory = &fakeFactory};
}

const TypeLibInfo kTypeLib = {kLibId, "1.0", "Thing 1.0 Type Library"};

// Wraps one class in an array; a null type library skips the TypeLib keys.
HRESULT registerOne(const ClassInfo &c, const std::string &path, const TypeLibInfo *tl = &kTypeLib)
{
    const ClassInfo *classes[] = {&c};
    return telvane::com::registerClasses(classes, tl, path);
}

HRESULT unregisterOne(const ClassInfo &c, const std::string &path,
                      const TypeLibInfo *tl = &kTypeLib)
{
    const ClassInfo *classes[] = {&c};
    return telvane::com::unregisterClasses(classes, tl, path);
}

TEST(Registrar, WritesTheKeysOfAnInprocClass)
{
    constexpr CLSID clsid = makeGuid("{5A1B2C3D-1001-4E5F-8A9B-0C1D2E3F4A50}");
    ClassInfo c = inprocClass(clsid, "Varn.Thing.1", "Varn.Thing");
    ASSERT_EQ(registerOne(c, "/opt/telvane/libThing.so"), S_OK);

    std::string key = "CLSID\\" + formatGuid(clsid);
    EXPECT_EQ(classesText(key), "CoThing Object");
    // With a value name classesText reads that named value; without one it reads the key's default
    // value.
    EXPECT_EQ(classesText(key, "AppID"), formatGuid(kAppId));
    EXPECT_EQ(classesText(key + "\\ProgID"), "Varn.Thing.1");
    EXPECT_EQ(classesText(key + "\\VersionIndependentProgID"), "Varn.Thing");
    EXPECT_TRUE(classesKeyExists(key + "\\Programmable"));
    EXPECT_EQ(classesText(key + "\\InprocServer32"), "/opt/telvane/libThing.so");
    EXPECT_EQ(classesText(key + "\\InprocServer32", "ThreadingModel"), "both");
    EXPECT_FALSE(classesKeyExists(key + "\\LocalServer32"));
    EXPECT_EQ(classesText(key + "\\TypeLib"), formatGuid(kLibId));

    EXPECT_EQ(classesText("Varn.Thing.1"), "CoThing Object");
    EXPECT_EQ(classesText("Varn.Thing.1\\CLSID"), formatGuid(clsid));
    EXPECT_EQ(classesText("Varn.Thing"), "CoThing Object");
    EXPECT_EQ(classesText("Varn.Thing\\CLSID"), formatGuid(clsid));
    // The version-independent ProgID points through CurVer at the versioned ProgID.
    EXPECT_EQ(classesText("Varn.Thing\\CurVer"), "Varn.Thing.1");

    EXPECT_EQ(classesText("AppID\\" + formatGuid(kAppId)), "Thing");
    // The AppID is also registered under the module's file name and leads back to the AppID GUID.
    EXPECT_EQ(classesText("AppID\\libThing.so", "AppID"), formatGuid(kAppId));

    std::string tl = "TypeLib\\" + formatGuid(kLibId) + "\\1.0";
    EXPECT_EQ(classesText(tl), "Thing 1.0 Type Library");
    EXPECT_EQ(classesText(tl + "\\0\\linux"), "/opt/telvane/libThing.so");
    EXPECT_EQ(classesText(tl + "\\FLAGS"), "0");
    // The type library version key holds the module path under 0\linux, flags of "0", and HELPDIR
    // set to the directory part of that path.
    EXPECT_EQ(classesText(tl + "\\HELPDIR"), "/opt/telvane");
}

TEST(Registrar, LocalServerPathIsQuotedOnlyWithWhiteSpace)
{
    constexpr CLSID clsid = makeGuid("{5A1B2C3D-1002-4E5F-8A9B-0C1D2E3F4A50}");
    ClassInfo c = inprocClass(clsid, nullptr, nullptr);
    // A local server gets LocalServer32 in place of InprocServer32, and it has no threading model.
    c.localServer = true;
    c.threadingModel = nullptr;
    std::string key = "CLSID\\" + formatGuid(clsid);

    ASSERT_EQ(registerOne(c, "/opt/telvane/VarnMsgLogger", nullptr), S_OK);
    EXPECT_EQ(classesText(key + "\\LocalServer32"), "/opt/telvane/VarnMsgLogger");
    EXPECT_FALSE(classesKeyExists(key + "\\InprocServer32"));
    EXPECT_FALSE(classesKeyExists(key + "\\ProgID"));

    ASSERT_EQ(registerOne(c, "/opt/my tools/VarnMsgLogger", nullptr), S_OK);
    // The path contains a space, so it is written in quotes; the path without white space above
    // was written bare.
    EXPECT_EQ(classesText(key + "\\LocalServer32"), "\"/opt/my tools/VarnMsgLogger\"");
    EXPECT_EQ(classesText("AppID\\VarnMsgLogger", "AppID"), formatGuid(kAppId));
}

TEST(Registrar, ClassKeyIsWrittenAfresh)
{
    constexpr CLSID clsid = makeGuid("{5A1B2C3D-1003-4E5F-8A9B-0C1D2E3F4A50}");
    std::string key = "CLSID\\" + formatGuid(clsid);
    CRegKey stale;
    // A LocalServer32 entry is planted first, so the test can show that registering replaces the
    // whole class key instead of adding to it.
    ASSERT_EQ(stale.Create(HKEY_CLASSES_ROOT, (key + "\\LocalServer32").c_str()), ERROR_SUCCESS);
    ASSERT_EQ(stale.SetStringValue(nullptr, "/old/server"), ERROR_SUCCESS);
    stale.Close();

    ASSERT_EQ(registerOne(inprocClass(clsid, "Varn.Fresh.1", nullptr), "/opt/libFresh.so"), S_OK);
    EXPECT_FALSE(classesKeyExists(key + "\\LocalServer32"));
    EXPECT_EQ(classesText(key + "\\InprocServer32"), "/opt/libFresh.so");
}

TEST(Registrar, UnregisterRemovesExactlyTheKeysItWrote)
{
    constexpr CLSID clsid = makeGuid("{5A1B2C3D-1004-4E5F-8A9B-0C1D2E3F4A50}");
    constexpr CLSID other = makeGuid("{5A1B2C3D-1005-4E5F-8A9B-0C1D2E3F4A50}");
    ClassInfo c = inprocClass(clsid, "Varn.Gone.1", "Varn.Gone");
    ClassInfo neighbour = inprocClass(other, "Varn.Stays.1", nullptr);
    // The neighbour has no AppID and no type library, so removing c's AppID and TypeLib keys
    // cannot take anything of the neighbour's.
    neighbour.appId = GUID_NULL;
    ASSERT_EQ(registerOne(neighbour, "/opt/libStays.so", nullptr), S_OK);
    ASSERT_EQ(registerOne(c, "/opt/libGone.so"), S_OK);

    ASSERT_EQ(unregisterOne(c, "/opt/libGone.so"), S_OK);
    EXPECT_FALSE(classesKeyExists("CLSID\\" + formatGuid(clsid)));
    EXPECT_FALSE(classesKeyExists("Varn.Gone.1"));
    EXPECT_FALSE(classesKeyExists("Varn.Gone"));
    EXPECT_FALSE(classesKeyExists("AppID\\" + formatGuid(kAppId)));
    EXPECT_FALSE(classesKeyExists("AppID\\libGone.so"));
    // The whole TypeLib entry goes, because no other version of it remains registered.
    EXPECT_FALSE(classesKeyExists("TypeLib\\" + formatGuid(kLibId)));
    // Shared parents and other classes stay.
    EXPECT_TRUE(classesKeyExists("CLSID"));
    EXPECT_TRUE(classesKeyExists("AppID"));
    EXPECT_TRUE(classesKeyExists("TypeLib"));
    EXPECT_EQ(classesText("CLSID\\" + formatGuid(other) + "\\InprocServer32"), "/opt/libStays.so");
    EXPECT_TRUE(classesKeyExists("Varn.Stays.1"));

    // Unregistering what is not there is no failure.
    EXPECT_EQ(unregisterOne(c, "/opt/libGone.so"), S_OK);
}

TEST(Registrar, KeysTakenOverByAnotherClassAreKept)
{
    constexpr CLSID oldClass = makeGuid("{5A1B2C3D-1006-4E5F-8A9B-0C1D2E3F4A50}");
    constexpr CLSID newClass = makeGuid("{5A1B2C3D-1007-4E5F-8A9B-0C1D2E3F4A50}");
    ClassInfo oldInfo = inprocClass(oldClass, "Varn.Sheet.1", "Varn.Sheet");
    ClassInfo newInfo = inprocClass(newClass, "Varn.Sheet.2", "Varn.Sheet");
    ASSERT_EQ(registerOne(oldInfo, "/opt/libSheet1.so", nullptr), S_OK);
    ASSERT_EQ(registerOne(newInfo, "/opt/libSheet2.so", nullptr), S_OK);

    // The version-independent ProgID now names the newer class, so unregistering the older class
    // removes only its own versioned ProgID.
    ASSERT_EQ(unregisterOne(oldInfo, "/opt/libSheet1.so", nullptr), S_OK);
    EXPECT_FALSE(classesKeyExists("Varn.Sheet.1"));
    EXPECT_EQ(classesText("Varn.Sheet\\CurVer"), "Varn.Sheet.2");
    EXPECT_EQ(classesText("Varn.Sheet\\CLSID"), formatGuid(newClass));
}

TEST(Registrar, TypeLibraryKeyStaysWhileAnotherVersionIsRegistered)
{
    constexpr CLSID clsid = makeGuid("{5A1B2C3D-1008-4E5F-8A9B-0C1D2E3F4A50}");
    ClassInfo c = inprocClass(clsid, nullptr, nullptr);
    TypeLibInfo v2 = {kLibId, "2.0", "Thing 2.0 Type Library"};
    ASSERT_EQ(registerOne(c, "/opt/libThing2.so", &v2), S_OK);
    // Two versions share one library GUID, and removing version 1.0 leaves the 2.0 key and its
    // path in place.
    ASSERT_EQ(registerOne(c, "/opt/libThing.so", &kTypeLib), S_OK);
    ASSERT_EQ(unregisterOne(c, "/opt/libThing.so", &kTypeLib), S_OK);
    std::string lib = "TypeLib\\" + formatGuid(kLibId);
    EXPECT_FALSE(classesKeyExists(lib + "\\1.0"));
    EXPECT_EQ(classesText(lib + "\\2.0\\0\\linux"), "/opt/libThing2.so");
}

TEST(Registrar, NamesThatReachIntoOtherKeysAreRefused)
{
    constexpr CLSID clsid = makeGuid("{5A1B2C3D-1009-4E5F-8A9B-0C1D2E3F4A50}");
    // A ProgID containing a backslash would name a key under CLSID, so the registration is refused
    // with SELFREG_E_CLASS and nothing is written, not even the class key.
    ClassInfo c = inprocClass(clsid, "CLSID\\Evil", nullptr);
    EXPECT_EQ(registerOne(c, "/opt/libEvil.so"), SELFREG_E_CLASS);
    EXPECT_FALSE(classesKeyExists("CLSID\\" + formatGuid(clsid)));
    EXPECT_FALSE(classesKeyExists("CLSID\\Evil"));
    // An empty module path fails with E_FAIL.
    EXPECT_EQ(registerOne(inprocClass(clsid, nullptr, nullptr), ""), E_FAIL);
}

TEST(Registrar, ProgIdsResolveThroughCurVer)
{
    constexpr CLSID v1 = makeGuid("{5A1B2C3D-100A-4E5F-8A9B-0C1D2E3F4A50}");
    constexpr CLSID v2 = makeGuid("{5A1B2C3D-100B-4E5F-8A9B-0C1D2E3F4A50}");
    ASSERT_EQ(registerOne(inprocClass(v1, "Varn.Port.1", "Varn.Port"), "/opt/a.so", nullptr), S_OK);
    ASSERT_EQ(registerOne(inprocClass(v2, "Varn.Port.2", nullptr), "/opt/b.so", nullptr), S_OK);
    // Point CurVer at version 2 while the key's own CLSID still names version 1.
    CRegKey curVer;
    // CurVer is edited directly, so it disagrees with the CLSID stored on the same key.
    ASSERT_EQ(curVer.Open(HKEY_CLASSES_ROOT, "Varn.Port\\CurVer"), ERROR_SUCCESS);
    ASSERT_EQ(curVer.SetStringValue(nullptr, "Varn.Port.2"), ERROR_SUCCESS);

    CLSID found{};
    ASSERT_EQ(CLSIDFromProgID(u"Varn.Port", &found), S_OK);
    // CurVer takes precedence over the key's own CLSID, and the lookup ignores case.
    EXPECT_EQ(found, v2);
    ASSERT_EQ(CLSIDFromProgID(u"varn.port.1", &found), S_OK);
    EXPECT_EQ(found, v1);

    // A CurVer that leads nowhere falls back to the key's own CLSID.
    ASSERT_EQ(curVer.SetStringValue(nullptr, "Varn.Port.9"), ERROR_SUCCESS);
    ASSERT_EQ(CLSIDFromProgID(u"Varn.Port", &found), S_OK);
    EXPECT_EQ(found, v1);

    for (const char16_t *bad : {u"Varn.Nothing", u"",
                                u"CLSID\\"
                                u"{5A1B2C3D-100A-4E5F-8A9B-0C1D2E3F4A50}"}) {
        found = v1;
        // An unknown name, an empty name and a path containing a backslash all fail with
        // CO_E_CLASSSTRING and reset the output to GUID_NULL.
        EXPECT_EQ(CLSIDFromProgID(bad, &found), CO_E_CLASSSTRING);
        EXPECT_EQ(found, GUID_NULL);
    }

    telvane::com::TaskMem<OLECHAR> progId;
    ASSERT_EQ(ProgIDFromCLSID(v2, progId.put()), S_OK);
    EXPECT_EQ(std::u16string(progId.get()), u"Varn.Port.2");
    // A CLSID that was never registered gives REGDB_E_CLASSNOTREG and leaves the output null.
    EXPECT_EQ(ProgIDFromCLSID(makeGuid("{5A1B2C3D-10FF-4E5F-8A9B-0C1D2E3F4A50}"), progId.put()),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(progId.get(), nullptr);
}

TEST(Registrar, LibraryGetClassObjectFindsOnlyItsClasses)
{
    constexpr CLSID clsid = makeGuid("{5A1B2C3D-100C-4E5F-8A9B-0C1D2E3F4A50}");
    ClassInfo c = inprocClass(clsid, nullptr, nullptr);
    const ClassInfo *classes[] = {&c};
    void *p = reinterpret_cast<void *>(1);
    // The library GUID names no class in the list, so the lookup fails and clears p; a listed
    // CLSID runs its createFactory and returns that result; a null output gives E_POINTER.
    EXPECT_EQ(telvane::com::libraryGetClassObject(classes, kLibId, IID_IClassFactory, &p),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(telvane::com::libraryGetClassObject(classes, clsid, IID_IClassFactory, &p),
              E_NOTIMPL);
    EXPECT_EQ(telvane::com::libraryGetClassObject(classes, clsid, IID_IClassFactory, nullptr),
              E_POINTER);
}

// Defined in the test program so that its address lies inside the executable.
int functionInTheProgram()
{
    return 1;
}

TEST(Registrar, ModulePathNamesTheBinaryHoldingAnAddress)
{
    char self[PATH_MAX];
    ASSERT_NE(realpath("/proc/self/exe", self), nullptr);
    // A null address and an address in the executable both resolve to the executable's path,
    // compared after realpath resolves the /proc/self/exe link.
    EXPECT_EQ(telvane::com::modulePathOf(nullptr), self);
    EXPECT_EQ(telvane::com::modulePathOf(reinterpret_cast<const void *>(&functionInTheProgram)),
              self);
    // CoInitializeEx lives in the shared library, so its address maps to that library's absolute
    // path.
    std::string lib = telvane::com::modulePathOf(reinterpret_cast<const void *>(&CoInitializeEx));
    EXPECT_EQ(lib.front(), '/');
    EXPECT_TRUE(lib.ends_with("/libtelvane_com.so")) << lib;
}

} // namespace
