// A small component library for the activation tests.
#include "com/tests/TestWidget.h"

namespace {

// Implements ITestWidget2 and, through its base, ITestWidget; ComObject supplies the IUnknown
// side.
class CoTestWidget : public telvane::com::ComObject<CoTestWidget, ITestWidget2> {
public:
    HRESULT Add(LONG a, LONG b, LONG *sum) override
    {
        // A null out-pointer returns E_POINTER and writes nothing.
        if (!sum)
            return E_POINTER;
        *sum = a + b;
        return S_OK;
    }
    HRESULT LiveCount(LONG *count) override
    {
        if (!count)
            return E_POINTER;
        *count = telvane::com::moduleLockCount();
        return S_OK;
    }
};

// Registration record for the class; createFactory is how the library makes a class factory for
// CoTestWidget.
const telvane::com::ClassInfo kCoTestWidgetClass = {
    .clsid = CLSID_CoTestWidget,
    .name = "CoTestWidget Object",
    .progId = "Telvane.TestWidget.1",
    .versionIndependentProgId = "Telvane.TestWidget",
    .threadingModel = "both",
    .typeLib = LIBID_TestWidget,
    .appId = APPID_TestWidget,
    .appIdName = "TestWidget",
    .programmable = true,
    .createFactory = &telvane::com::createClassFactory<CoTestWidget>};

const telvane::com::TypeLibInfo kTestWidgetTypeLib = {LIBID_TestWidget, "1.0",
                                                      "TestWidget 1.0 Type Library"};

} // namespace

// Exposes the type library and the single class record to the runtime.
TELVANE_COM_LIBRARY(&kTestWidgetTypeLib, &kCoTestWidgetClass)
