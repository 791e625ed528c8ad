#pragma once
// Calls into other processes: proxy/stub libraries and local servers.
//
// An interface header stays a plain C++ struct (see Unknown.h). Everything that
// crosses a process boundary is described once, in the interface's proxy/stub
// library, as a table of its methods with the kind of every parameter; from that
// table templates make both the client's proxy and the server's stub.
//
// ---- Writing a proxy/stub library (one per server) ---------------------------
//
//   // VarnFooPS.cpp, built with telvane_component(VarnFooPS SOURCES VarnFooPS.cpp)
//   #include "VarnFoo/IFoo.h"
//   #include "com/rpc/ProxyStub.h"
//
//   using namespace telvane::com::rpc;
//   constexpr CLSID CLSID_VarnFooPS = telvane::com::makeGuid("{...}");
//
//   const PSInterface kIFoo = psInterface<IFoo>("IFoo", {
//       method<&IFoo::SetName, In<BSTR>>(),
//       method<&IFoo::GetName, Out<BSTR>>(),
//       method<&IFoo::ReadBlock, In<USHORT>, In<USHORT>, OutBlock<BYTE, 1, 2>>(),
//       method<&IFoo::WriteFile, In<UINT>, InBlock<BYTE, 0>>(),
//       method<&IFoo::ReadFile, Out<UINT>, OutBlock<BYTE, 0>>(),
//       method<&IFoo::Discover, Out<UINT>, OutArray<SlaveIdInfo, 0>>(),
//   });
//   // A derived interface lists its base's table first, then its own methods.
//   const PSInterface kIFoo2 = psInterface<IFoo2>("IFoo2", kIFoo, {
//       method<&IFoo2::Reset>(),
//   });
//   TELVANE_PS_LIBRARY(CLSID_VarnFooPS, "VarnFooPS", &kIFoo, &kIFoo2)
//
// Every method of the interface appears exactly once (any order); the vtable slot
// comes from the member pointer, and a table with a hole is refused. Parameter
// kinds, one per parameter in order:
//   In<T>            T by value: integers of any width, FLOAT, DOUBLE, 32-bit enums,
//                    HRESULT, plain structs
//   In<BSTR>         a string the caller keeps (embedded NULs travel)
//   Out<T>           T*: the callee's value comes back. The caller's value goes in
//                    first, so a method that leaves it alone leaves it alone, as
//                    in process. T as for In, or BSTR (BSTR*: a new string for the
//                    caller to free; null stays null)
//   InOut<BSTR>      BSTR*: the callee may replace it; the proxy frees the old one
//   InBlock<T, n, m> T* of (parameter n) x m elements, parameter n an In integer;
//                    a null pointer stays null
//   OutBlock<T, n, m> T**: the callee's CoTaskMemAlloc block of (parameter n) x m
//                    elements, n an In or Out integer; the proxy hands the caller
//                    a CoTaskMemAlloc copy to free (null stays null)
//   OutArray<T, n>   OutBlock of plain structs counted by parameter n
// A method whose parameters are all In goes one way, returning S_OK at once, when its
// caller has a OneWayCalls open (com/OneWayCalls.h); the server runs it on the
// connection's reading thread, in order with the other one-way calls and releases.
// A null out pointer gives E_POINTER before anything is sent. Interface pointers
// are not parameters. A call whose server goes away returns RPC_E_DISCONNECTED;
// an exception that escapes the server's method, RPC_E_SERVERFAULT. A proxy is
// reached through its vtable only: never dynamic_cast an interface pointer.
// AddRef and Release count on the client; the server keeps one reference for it
// until the last is gone or the client's connection closes.
//
// DllRegisterServer of the library writes HKCR\CLSID\{ps} with InprocServer32 and
// HKCR\Interface\{iid}\ProxyStubClsid32 for each interface; register it (regsvr)
// wherever a client or the server runs.
//
// ---- Writing a server executable --------------------------------------------
//
//   #include "com/ExeModule.h"
//   const telvane::com::ClassInfo kCoFooClass = {
//       .clsid = CLSID_CoFoo, .name = "CoFoo Object", ..., .localServer = true,
//       .createFactory = &telvane::com::createClassFactory<CoFoo>};
//   const telvane::com::ClassInfo* const kClasses[] = {&kCoFooClass};
//
//   int main(int argc, char** argv)
//   {
//       telvane::com::ExeModule module(kClasses, &kFooTypeLib);
//       return module.main(argc, argv);
//   }
//
// ExeModule::main handles "-RegServer" / "-UnregServer" (also "/", any case),
// joins the multithreaded apartment, registers the class objects suspended,
// resumes them, serves until the idle time (5000 ms) has passed with no live
// object and no LockServer lock, suspends, revokes, pauses and returns. Servers
// that need steps of their own use its parts instead (see ExeModule.h).
// Calls arrive on several threads at a time, also on one object: objects lock their
// own state. The thread that reads a request runs it; a call that runs for more than
// a moment gets another thread reading the connection, up to 16 calls of one
// connection at once (later requests wait). A method that runs long asks
// CoTestCancel() now and then: once its client has gone it stops and lets go of
// what it holds. The environment may change the waits:
// TELVANE_SERVER_IDLE_MS (the server's idle time, a setting, see the README) and
// TELVANE_SERVER_START_TIMEOUT_MS (how long a client waits for a server it
// started; 30000 ms otherwise).

#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "com/Bstr.h"
#include "com/Memory.h"
#include "com/Module.h"
#include "com/Unknown.h"
#include "com/rpc/Wire.h"

namespace telvane::com::rpc {

// One method: its vtable slot, the proxy's entry (a function taking the proxy
// as its first argument, then the method's parameters) and the stub.
struct MethodEntry {
    std::size_t (*slot)() = nullptr;
    void *proxy = nullptr;
    // False when the request cannot be read; else hr is the method's result.
    bool (*stub)(void *itf, Reader &in, Writer &out, HRESULT &hr) = nullptr;
};

struct PSInterface {
    IID iid{};
    IID baseIid{};
    const char *name = nullptr;
    const std::type_info *type = nullptr;
    std::vector<MethodEntry> methods; // the base interfaces' methods included
    bool valid = true;
};

// What a proxy/stub library's DllGetClassObject hands out for its CLSID.
struct IProxyStubFactory : IUnknown {
    static constexpr IID iid = telvane::com::makeGuid("{5B1E2A64-3C0D-4F0B-9E7A-6D2C41A8F3B0}");
    using Base = IUnknown;
    virtual HRESULT GetInterface(REFIID riid, const PSInterface **table) = 0;

protected:
    ~IProxyStubFactory() = default;
};

HRESULT psGetClassObject(REFCLSID psClsid, std::span<const PSInterface *const> interfaces,
                         REFCLSID clsid, REFIID riid, void **ppv);
HRESULT registerProxyStub(REFCLSID psClsid, const char *name,
                          std::span<const PSInterface *const> interfaces, const std::string &path);
HRESULT unregisterProxyStub(REFCLSID psClsid, std::span<const PSInterface *const> interfaces,
                            const std::string &path);

namespace detail {

// The proxy side of one call, provided by the runtime: the request header goes
// into `w`, then the in-values; sendCall returns false when no out-values came
// back (the connection failed or the server faulted), with hr saying why.
void beginCall(void *proxy, std::size_t slot, Writer &w);
bool sendCall(void *proxy, Writer &w, Reader &reply, HRESULT &hr);
// A method with only in-values goes one way while the thread has a OneWayCalls open:
// S_OK once queued, RPC_E_DISCONNECTED when the server is known to be gone.
bool postingOneWay();
HRESULT postCall(void *proxy, Writer &w);
// Whether the proxy's connection is known to have failed.
bool disconnected(void *proxy);

void putBstr(Writer &w, BSTR b);
bool getBstr(Reader &r, BSTR &out);
bool getBlock(Reader &r, std::size_t elementSize, void *&out);

// The vtable slot of a virtual member function, from the member pointer (Itanium ABI).
template <class M> std::size_t vtableSlot(M pm)
{
    struct Rep {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    };
    static_assert(sizeof(M) == sizeof(Rep));
    Rep r;
    std::memcpy(&r, &pm, sizeof r);
#if defined(__aarch64__) || defined(__arm__)
    if (!(r.adj & 1))
        return std::size_t(-1);
    return r.ptr / sizeof(void *);
#else
    if (!(r.ptr & 1) || r.adj != 0)
        return std::size_t(-1);
    return (r.ptr - 1) / sizeof(void *);
#endif
}

template <class T>
constexpr bool isPlain = std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>;

template <class T> ULONGLONG clientCount(T v)
{
    static_assert(std::is_integral_v<T>, "a block's length is an integer parameter");
    return static_cast<ULONGLONG>(v);
}

template <class Local> ULONGLONG serverCount(const Local &l)
{
    static_assert(std::is_integral_v<decltype(l.v)>, "a block's length is an integer parameter");
    return static_cast<ULONGLONG>(l.v);
}

struct BstrLocal {
    BSTR v = nullptr;
    BstrLocal() = default;
    BstrLocal(const BstrLocal &) = delete;
    BstrLocal &operator=(const BstrLocal &) = delete;
    ~BstrLocal() { SysFreeString(v); }
};

// The parts every kind shares; each kind overrides what it uses.
struct KindBase {
    // Whether a method of such parameters only can be sent one way.
    static constexpr bool inOnly = false;
    template <class A> static bool nullOut(A) { return false; }
    template <class A, class All> static void putIn(Writer &, A, const All &) {}
    template <class A> static bool getOut(Reader &, A) { return true; }
    template <class A> static void clearOut(A) {}
    template <class Local> static bool getIn(Reader &, Local &) { return true; }
    template <class Local, class Locals> static bool check(const Local &, const Locals &)
    {
        return true;
    }
    template <class Local, class Locals> static void putOut(Writer &, const Local &, const Locals &)
    {
    }
};

} // namespace detail

template <class T> struct In : detail::KindBase {
    static_assert(detail::isPlain<T>,
                  "In<T>: integers, floats, enums, HRESULT, plain structs, BSTR");
    static constexpr bool inOnly = true;
    template <class A> static constexpr bool accepts = std::is_same_v<A, T>;
    struct Local {
        T v{};
    };
    template <class All> static void putIn(Writer &w, T a, const All &) { w.putValue(a); }
    static bool getIn(Reader &r, Local &l) { return r.getValue(l.v); }
    static T arg(Local &l) { return l.v; }
};

template <> struct In<BSTR> : detail::KindBase {
    static constexpr bool inOnly = true;
    template <class A> static constexpr bool accepts = std::is_same_v<A, BSTR>;
    using Local = detail::BstrLocal;
    template <class All> static void putIn(Writer &w, BSTR a, const All &)
    {
        detail::putBstr(w, a);
    }
    static bool getIn(Reader &r, Local &l) { return detail::getBstr(r, l.v); }
    static BSTR arg(Local &l) { return l.v; }
};

template <class T> struct Out : detail::KindBase {
    static_assert(detail::isPlain<T>,
                  "Out<T>: integers, floats, enums, HRESULT, plain structs, BSTR");
    template <class A> static constexpr bool accepts = std::is_same_v<A, T *>;
    struct Local {
        T v{};
    };
    static bool nullOut(T *a) { return a == nullptr; }
    template <class All> static void putIn(Writer &w, T *a, const All &) { w.putValue(*a); }
    static bool getOut(Reader &r, T *a) { return r.getValue(*a); }
    static bool getIn(Reader &r, Local &l) { return r.getValue(l.v); }
    static T *arg(Local &l) { return &l.v; }
    template <class Locals> static void putOut(Writer &w, const Local &l, const Locals &)
    {
        w.putValue(l.v);
    }
};

template <> struct Out<BSTR> : detail::KindBase {
    template <class A> static constexpr bool accepts = std::is_same_v<A, BSTR *>;
    using Local = detail::BstrLocal;
    static bool nullOut(BSTR *a) { return a == nullptr; }
    static bool getOut(Reader &r, BSTR *a)
    {
        BSTR b = nullptr;
        if (!detail::getBstr(r, b))
            return false;
        *a = b;
        return true;
    }
    static void clearOut(BSTR *a) { *a = nullptr; }
    static BSTR *arg(Local &l) { return &l.v; }
    template <class Locals> static void putOut(Writer &w, const Local &l, const Locals &)
    {
        detail::putBstr(w, l.v);
    }
};

// Scalars already travel both ways as Out<T>.
template <class T> struct InOut : Out<T> {
};

template <> struct InOut<BSTR> : detail::KindBase {
    template <class A> static constexpr bool accepts = std::is_same_v<A, BSTR *>;
    using Local = detail::BstrLocal;
    static bool nullOut(BSTR *a) { return a == nullptr; }
    template <class All> static void putIn(Writer &w, BSTR *a, const All &)
    {
        detail::putBstr(w, *a);
    }
    static bool getOut(Reader &r, BSTR *a)
    {
        BSTR b = nullptr;
        if (!detail::getBstr(r, b))
            return false;
        SysFreeString(*a);
        *a = b;
        return true;
    }
    static bool getIn(Reader &r, Local &l) { return detail::getBstr(r, l.v); }
    static BSTR *arg(Local &l) { return &l.v; }
    template <class Locals> static void putOut(Writer &w, const Local &l, const Locals &)
    {
        detail::putBstr(w, l.v);
    }
};

template <class T, std::size_t LengthArg, std::size_t Multiplier = 1>
struct InBlock : detail::KindBase {
    static_assert(detail::isPlain<T>, "InBlock<T>: blocks of plain values");
    static constexpr bool inOnly = true;
    template <class A>
    static constexpr bool accepts = std::is_same_v<A, T *> || std::is_same_v<A, const T *>;
    struct Local {
        std::vector<T> v;
        ULONGLONG count = 0;
        bool null = true;
    };
    template <class A, class All> static void putIn(Writer &w, A a, const All &all)
    {
        w.putValue(BYTE(a != nullptr));
        if (!a)
            return;
        ULONGLONG n = detail::clientCount(std::get<LengthArg>(all)) * Multiplier;
        w.putValue(n);
        w.put(a, n * sizeof(T));
    }
    static bool getIn(Reader &r, Local &l)
    {
        BYTE present = 0;
        if (!r.getValue(present))
            return false;
        l.null = !present;
        if (l.null)
            return true;
        if (!r.getValue(l.count) || l.count > r.remaining() / sizeof(T))
            return false;
        l.v.resize(l.count ? l.count : 1);
        return r.get(l.v.data(), l.count * sizeof(T));
    }
    // The server sees exactly the length its parameter announces.
    template <class Locals> static bool check(const Local &l, const Locals &locals)
    {
        return l.null || l.count == detail::serverCount(std::get<LengthArg>(locals)) * Multiplier;
    }
    static T *arg(Local &l) { return l.null ? nullptr : l.v.data(); }
};

template <class T, std::size_t LengthArg, std::size_t Multiplier = 1>
struct OutBlock : detail::KindBase {
    static_assert(detail::isPlain<T>, "OutBlock<T>: blocks of plain values");
    template <class A> static constexpr bool accepts = std::is_same_v<A, T **>;
    struct Local {
        T *v = nullptr;
        Local() = default;
        Local(const Local &) = delete;
        Local &operator=(const Local &) = delete;
        ~Local() { CoTaskMemFree(v); }
    };
    static bool nullOut(T **a) { return a == nullptr; }
    static bool getOut(Reader &r, T **a)
    {
        void *p = nullptr;
        if (!detail::getBlock(r, sizeof(T), p))
            return false;
        *a = static_cast<T *>(p);
        return true;
    }
    static void clearOut(T **a) { *a = nullptr; }
    static T **arg(Local &l) { return &l.v; }
    template <class Locals> static void putOut(Writer &w, const Local &l, const Locals &locals)
    {
        w.putValue(BYTE(l.v != nullptr));
        if (!l.v)
            return;
        ULONGLONG n = detail::serverCount(std::get<LengthArg>(locals)) * Multiplier;
        w.putValue(n);
        w.put(l.v, n * sizeof(T));
    }
};

template <class T, std::size_t CountArg> using OutArray = OutBlock<T, CountArg, 1>;

namespace detail {

template <class... K> struct KindList {
};

template <class Sig, Sig PM, class Kinds> struct MethodImpl;

template <class I, class... A, HRESULT (I::*PM)(A...), class... K>
struct MethodImpl<HRESULT (I::*)(A...), PM, KindList<K...>> {
    static_assert(sizeof...(A) == sizeof...(K), "one kind per parameter");
    static_assert((K::template accepts<A> && ...), "a kind does not fit its parameter's type");

    static std::size_t slot()
    {
        static const std::size_t s = vtableSlot(PM);
        return s;
    }

    // Stands in the proxy's vtable for the method: called with the proxy as `this`.
    static HRESULT proxy(void *self, A... args)
    {
        if ((K::nullOut(args) || ...))
            return E_POINTER;
        // Nothing is made ready for a server that is known to be gone.
        if (disconnected(self)) {
            (K::clearOut(args), ...);
            return RPC_E_DISCONNECTED;
        }
        [[maybe_unused]] const std::tuple<A...> all(args...);
        Writer w;
        beginCall(self, slot(), w);
        (K::putIn(w, args, all), ...);
        if constexpr ((K::inOnly && ...)) {
            if (postingOneWay())
                return postCall(self, w);
        }
        Reader r;
        HRESULT hr = S_OK;
        if (!sendCall(self, w, r, hr)) {
            (K::clearOut(args), ...);
            return hr;
        }
        if (!(K::getOut(r, args) && ...))
            return RPC_E_SERVERFAULT;
        return hr;
    }

    static bool stub(void *itf, Reader &in, Writer &out, HRESULT &hr)
    {
        return stubWith(itf, in, out, hr, std::index_sequence_for<K...>{});
    }

    template <std::size_t... Is>
    static bool stubWith(void *itf, Reader &in, Writer &out, HRESULT &hr,
                         std::index_sequence<Is...>)
    {
        std::tuple<typename K::Local...> locals;
        if (!(K::getIn(in, std::get<Is>(locals)) && ...))
            return false;
        if (!(K::check(std::get<Is>(locals), locals) && ...))
            return false;
        hr = (static_cast<I *>(itf)->*PM)(K::arg(std::get<Is>(locals))...);
        (K::putOut(out, std::get<Is>(locals), locals), ...);
        return true;
    }
};

} // namespace detail

// One line of a table: the method and the kind of each parameter.
template <auto PM, class... K> MethodEntry method()
{
    using Impl = detail::MethodImpl<decltype(PM), PM, detail::KindList<K...>>;
    return {&Impl::slot, reinterpret_cast<void *>(&Impl::proxy), &Impl::stub};
}

// The table of an interface derived directly from IUnknown.
template <class I>
PSInterface psInterface(const char *name, std::initializer_list<MethodEntry> methods)
{
    static_assert(std::is_same_v<typename I::Base, IUnknown>, "give the base interface's table");
    return PSInterface{I::iid, IUnknown::iid, name, &typeid(I), std::vector<MethodEntry>(methods)};
}

// The table of a derived interface: its base's table, then its own methods.
template <class I>
PSInterface psInterface(const char *name, const PSInterface &base,
                        std::initializer_list<MethodEntry> methods)
{
    PSInterface r{I::iid, I::Base::iid, name, &typeid(I), base.methods};
    r.methods.insert(r.methods.end(), methods.begin(), methods.end());
    r.valid = base.valid && IsEqualIID(base.iid, I::Base::iid);
    return r;
}

} // namespace telvane::com::rpc

#define TELVANE_PS_LIBRARY(psClsid, psName, ...)                                                   \
    namespace {                                                                                    \
    const telvane::com::rpc::PSInterface *const kTelvanePSInterfaces[] = {__VA_ARGS__};            \
    }                                                                                              \
    TELVANE_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void **ppv)          \
    {                                                                                              \
        return telvane::com::rpc::psGetClassObject(psClsid, kTelvanePSInterfaces, clsid, riid,     \
                                                   ppv);                                           \
    }                                                                                              \
    /* Proxies point into this library for as long as they live. */                                \
    TELVANE_COM_EXPORT HRESULT DllCanUnloadNow()                                                   \
    {                                                                                              \
        return S_FALSE;                                                                            \
    }                                                                                              \
    TELVANE_COM_EXPORT HRESULT DllRegisterServer()                                                 \
    {                                                                                              \
        return telvane::com::rpc::registerProxyStub(                                               \
            psClsid, psName, kTelvanePSInterfaces,                                                 \
            telvane::com::modulePathOf((const void *)&DllRegisterServer));                         \
    }                                                                                              \
    TELVANE_COM_EXPORT HRESULT DllUnregisterServer()                                               \
    {                                                                                              \
        return telvane::com::rpc::unregisterProxyStub(                                             \
            psClsid, kTelvanePSInterfaces,                                                         \
            telvane::com::modulePathOf((const void *)&DllUnregisterServer));                       \
    }
