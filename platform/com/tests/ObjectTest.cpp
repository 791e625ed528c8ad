/*
 * Tests the ComObject template. A class lists the interfaces it implements, and QueryInterface
 * answers each listed interface and every base reached through each interface's Base alias, all
 * sharing one IUnknown identity. The cases also cover module lock counting for live objects and
 * LockServer, and cleanup when finalConstruct fails. Aggregation is covered too: an aggregatable
 * flag on the inner class and a queryExtra hook through which the outer object hands out the inner
 * object's interface.
 */
#include <gtest/gtest.h>

#include "com/Com.h"

namespace {

using telvane::com::ComObject;
using telvane::com::ComPtr;
using telvane::com::makeGuid;
using telvane::com::moduleLockCount;

// iid and Base let QueryInterface climb from a listed interface through each base up to IUnknown.
struct IAnimal : IUnknown {
    static constexpr IID iid = makeGuid("{9E0C1A52-0000-4000-8000-000000000001}");
    using Base = IUnknown;
    virtual LONG Legs() = 0;
};
struct IDog : IAnimal {
    static constexpr IID iid = makeGuid("{9E0C1A52-0000-4000-8000-000000000002}");
    using Base = IAnimal;
    virtual LONG Barks() = 0;
};
// IPuppy derives from IDog, but CoDog does not list it, and the walk only goes upward, so IPuppy
// is never found.
struct IPuppy : IDog {
    static constexpr IID iid = makeGuid("{9E0C1A52-0000-4000-8000-000000000003}");
    using Base = IDog;
};
struct ICat : IUnknown {
    static constexpr IID iid = makeGuid("{9E0C1A52-0000-4000-8000-000000000004}");
    using Base = IUnknown;
    virtual LONG Lives() = 0;
};
struct ITail : IUnknown {
    static constexpr IID iid = makeGuid("{9E0C1A52-0000-4000-8000-000000000005}");
    using Base = IUnknown;
    virtual LONG Length() = 0;
};

// Only IDog and ITail are listed; IAnimal and IUnknown are reached through IDog's Base chain.
class CoDog : public ComObject<CoDog, IDog, ITail> {
public:
    LONG Legs() override { return 4; }
    LONG Barks() override { return 2; }
    LONG Length() override { return 30; }
};

TEST(ComObject, QueryInterfaceWalksTheBaseChain)
{
    ComPtr<IUnknown> unk;
    // A null first argument means the object is created without an outer object.
    ASSERT_EQ(CoDog::createInstance(nullptr, IID_IUnknown, unk.putVoid()), S_OK);

    ComPtr<IDog> dog;
    ASSERT_EQ(unk.as(dog), S_OK);
    EXPECT_EQ(dog->Barks(), 2);
    ComPtr<IAnimal> animal;
    ASSERT_EQ(unk.as(animal), S_OK);
    EXPECT_EQ(animal->Legs(), 4);
    ComPtr<ITail> tail;
    ASSERT_EQ(dog.as(tail), S_OK);
    EXPECT_EQ(tail->Length(), 30);

    // Every interface answers the same IUnknown.
    ComPtr<IUnknown> fromDog, fromTail;
    ASSERT_EQ(dog.as(fromDog), S_OK);
    ASSERT_EQ(tail.as(fromTail), S_OK);
    // Asking any interface for IUnknown returns the same pointer, which is what makes it usable as
    // the object's identity.
    EXPECT_EQ(fromDog.get(), unk.get());
    EXPECT_EQ(fromTail.get(), unk.get());
}

TEST(ComObject, UnknownInterfacesAreRefused)
{
    ComPtr<IDog> dog;
    ASSERT_EQ(CoDog::createInstance(nullptr, IDog::iid, dog.putVoid()), S_OK);
    // p starts non-null so that the checks prove a refusal clears it.
    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(dog->QueryInterface(ICat::iid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    // A derived interface the object does not implement is not found through its base.
    EXPECT_EQ(dog->QueryInterface(IPuppy::iid, &p), E_NOINTERFACE);
    // A null output pointer is refused with E_POINTER.
    EXPECT_EQ(dog->QueryInterface(IDog::iid, nullptr), E_POINTER);
    EXPECT_EQ(CoDog::createInstance(nullptr, ICat::iid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
}

TEST(ComObject, LiveObjectsKeepTheModuleCount)
{
    // The count is compared with its value before the test, since other objects may already be
    // alive.
    LONG before = moduleLockCount();
    {
        ComPtr<IDog> dog;
        ASSERT_EQ(CoDog::createInstance(nullptr, IDog::iid, dog.putVoid()), S_OK);
        ComPtr<IDog> second = dog;
        // Two references to one object raise the count by one, because it counts objects and not
        // references.
        EXPECT_EQ(moduleLockCount(), before + 1);
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(telvane::com::createClassFactory<CoDog>(IID_IClassFactory, factory.putVoid()),
                  S_OK);
        // LockServer(TRUE) adds one to the count, and the FALSE call undoes it before the scope
        // ends.
        EXPECT_EQ(moduleLockCount(), before + 1); // a factory alone does not count
        factory->LockServer(TRUE);
        EXPECT_EQ(moduleLockCount(), before + 2);
        factory->LockServer(FALSE);
    }
    EXPECT_EQ(moduleLockCount(), before);
}

class CoFailing : public ComObject<CoFailing, ICat> {
public:
    // A failing finalConstruct makes createInstance return its code, leave the output null and
    // leave the module count unchanged.
    HRESULT finalConstruct() { return E_OUTOFMEMORY; }
    LONG Lives() override { return 9; }
};

TEST(ComObject, FailedConstructionLeavesNothingBehind)
{
    LONG before = moduleLockCount();
    void *p = nullptr;
    EXPECT_EQ(CoFailing::createInstance(nullptr, ICat::iid, &p), E_OUTOFMEMORY);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(moduleLockCount(), before);
}

// An aggregatable inner object and an outer one that hands out its interface.
class CoTail : public ComObject<CoTail, ITail> {
public:
    // The flag permits creation with an outer object, but only when IUnknown is requested.
    static constexpr bool aggregatable = true;
    LONG Length() override { return 12; }
};

class CoCat : public ComObject<CoCat, ICat> {
public:
    HRESULT finalConstruct()
    {
        // The outer object passes itself as the outer and asks for IID_IUnknown; inner_ holds the
        // inner object's own IUnknown, whose QueryInterface answers ITail itself rather than
        // forwarding.
        return CoTail::createInstance(static_cast<ICat *>(this), IID_IUnknown, inner_.putVoid());
    }
    HRESULT queryExtra(REFIID riid, void **ppv)
    {
        // ITail is not in CoCat's list, so CoCat's QueryInterface finds ITail only through this
        // hook, which hands the request to the inner object.
        return IsEqualIID(riid, ITail::iid) ? inner_->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    LONG Lives() override { return 9; }
    ComPtr<IUnknown> inner_;
};

TEST(ComObject, AggregatedObjectDelegatesToTheOuter)
{
    LONG before = moduleLockCount();
    {
        ComPtr<ICat> cat;
        ASSERT_EQ(CoCat::createInstance(nullptr, ICat::iid, cat.putVoid()), S_OK);
        ComPtr<ITail> tail;
        ASSERT_EQ(cat.as(tail), S_OK);
        EXPECT_EQ(tail->Length(), 12);

        // The inner object's interfaces answer for the outer object.
        ComPtr<ICat> back;
        ASSERT_EQ(tail.as(back), S_OK);
        EXPECT_EQ(back.get(), cat.get());
        ComPtr<IUnknown> id1, id2;
        ASSERT_EQ(tail.as(id1), S_OK);
        ASSERT_EQ(cat.as(id2), S_OK);
        EXPECT_EQ(id1.get(), id2.get());

        // References through the inner interface count on the outer object.
        ULONG outerRefs = cat->AddRef();
        cat->Release();
        tail->AddRef();
        // The AddRef through tail went to the outer object, so the outer object's count is now one
        // higher.
        EXPECT_EQ(cat->AddRef(), outerRefs + 1);
        cat->Release();
        tail->Release();
        // The outer and the inner object each count as a live object, giving two above the
        // starting count.
        EXPECT_EQ(moduleLockCount(), before + 2);
    }
    EXPECT_EQ(moduleLockCount(), before);
}

TEST(ComObject, AggregationIsRefusedUnlessAllowedAndForIUnknown)
{
    ComPtr<ICat> outer;
    ASSERT_EQ(CoCat::createInstance(nullptr, ICat::iid, outer.putVoid()), S_OK);
    void *p = reinterpret_cast<void *>(1);
    // CoDog is not aggregatable and CoTail is asked for ITail rather than IUnknown, so both
    // requests are refused and p is cleared.
    EXPECT_EQ(CoDog::createInstance(outer.get(), IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CoTail::createInstance(outer.get(), ITail::iid, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(telvane::com::createClassFactory<CoDog>(IID_IClassFactory, factory.putVoid()), S_OK);
    // Creation through a class factory applies the same aggregation rule.
    EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
}

} // namespace
