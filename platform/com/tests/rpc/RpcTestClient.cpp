// A second client process for the transport's tests. It inherits the test's
// registry store and runtime folder.
//
//   rpc_test_client pid [start-file]     the server's pid (after start-file appears)
//   rpc_test_client peer <shared>        "pid value shared" of a new object, then sets shared
//   rpc_test_client stress <threads> <calls>
//   rpc_test_client hold <objects>       "pid objects", then waits to be killed
//   rpc_test_client lock                 "pid" with a LockServer lock, then waits to be killed
//   rpc_test_client sleep <ms>           "pid objects", then a call of Sleep(ms)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "com/tests/rpc/RpcStress.h"
#include "com/tests/rpc/RpcTestInterfaces.h"

using telvane::com::ComPtr;

namespace {

ComPtr<IRpcTest> create(HRESULT &hr)
{
    ComPtr<IRpcTest> obj;
    hr = CoCreateInstance(CLSID_CoRpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(obj.put()));
    return obj;
}

// "pid objects" of the server behind obj, on a line of its own.
void printServerInfo(IRpcTest *obj)
{
    ULONG pid = 0;
    LONG objects = 0;
    obj->GetServerInfo(&pid, &objects);
    std::printf("%u %d\n", unsigned(pid), int(objects));
    std::fflush(stdout);
}

int fail(const char *what, HRESULT hr)
{
    std::printf("error %s %08X\n", what, unsigned(hr));
    std::fflush(stdout);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 2;
    std::string mode = argv[1];
    HRESULT hr = S_OK;
    if (mode == "pid") {
        if (argc > 2)
            while (access(argv[2], F_OK) != 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        auto obj = create(hr);
        if (!obj)
            return fail("create", hr);
        ULONG pid = 0;
        LONG objects = 0;
        if (FAILED(hr = obj->GetServerInfo(&pid, &objects)))
            return fail("info", hr);
        std::printf("%u\n", unsigned(pid));
        return 0;
    }
    if (mode == "peer" && argc > 2) {
        auto obj = create(hr);
        if (!obj)
            return fail("create", hr);
        ULONG pid = 0;
        LONG objects = 0, value = -1, shared = -1;
        obj->GetServerInfo(&pid, &objects);
        obj->GetValue(&value);
        obj->GetShared(&shared);
        obj->SetShared(std::atoi(argv[2]));
        std::printf("%u %d %d\n", unsigned(pid), int(value), int(shared));
        return 0;
    }
    if (mode == "stress" && argc > 3) {
        int threads = std::atoi(argv[2]);
        int calls = std::atoi(argv[3]);
        std::vector<std::thread> pool;
        std::vector<int> wrong(threads, 0);
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                HRESULT h;
                auto obj = create(h);
                wrong[t] =
                    obj ? rpctest::stressCalls(obj.get(), calls, 1000u + unsigned(t)) : calls;
            });
        int total = 0;
        for (int t = 0; t < threads; ++t) {
            pool[t].join();
            total += wrong[t];
        }
        std::printf("%d\n", total);
        return total == 0 ? 0 : 1;
    }
    if (mode == "hold" && argc > 2) {
        std::vector<ComPtr<IRpcTest>> held;
        for (int i = 0; i < std::atoi(argv[2]); ++i) {
            held.push_back(create(hr));
            if (!held.back())
                return fail("create", hr);
        }
        printServerInfo(held.front().get());
        for (;;)
            pause();
    }
    if (mode == "sleep" && argc > 2) {
        auto obj = create(hr);
        if (!obj)
            return fail("create", hr);
        printServerInfo(obj.get());
        return SUCCEEDED(obj->Sleep(ULONG(std::atoi(argv[2])))) ? 0 : 1;
    }
    if (mode == "lock") {
        ComPtr<IClassFactory> factory;
        hr = CoGetClassObject(CLSID_CoRpcTest, CLSCTX_LOCAL_SERVER, nullptr,
                              IID_PPV_ARGS(factory.put()));
        if (FAILED(hr) || FAILED(hr = factory->LockServer(TRUE)))
            return fail("lock", hr);
        auto obj = create(hr);
        if (!obj)
            return fail("create", hr);
        ULONG pid = 0;
        LONG objects = 0;
        obj->GetServerInfo(&pid, &objects);
        obj = nullptr;
        std::printf("%u\n", unsigned(pid));
        std::fflush(stdout);
        for (;;)
            pause();
    }
    return 2;
}
