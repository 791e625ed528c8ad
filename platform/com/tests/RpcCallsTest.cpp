// Calls across the process boundary: every kind of parameter, references and
// interfaces, failures, and calls in flight at the same time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "com/tests/rpc/RpcStress.h"
#include "com/tests/rpc/RpcTestSupport.h"

namespace {

using namespace rpctest;
using telvane::com::Bstr;
using telvane::com::TaskMem;

using Calls = RpcTest;

TEST_F(Calls, IntegersOfEveryWidthFloatsEnumsAndHresultsTravelBothWays)
{
    auto obj = create();
    ASSERT_TRUE(obj);
    BYTE b = 0;
    SHORT s = 0;
    USHORT us = 0;
    LONG l = 0;
    ULONG ul = 0;
    LONGLONG ll = 0;
    ULONGLONG ull = 0;
    FLOAT f = 0;
    DOUBLE d = 0;
    TestColor e = e_tcRed;
    HRESULT h = S_OK;
    // Each input sits at or near the edge of its width. The integer results are one more than the
    // inputs: 0xFE gives 0xFF, -32768 gives -32767, and 0xFFFFFFFFFFFFFFFE gives the maximum. The
    // floats come back doubled (1.25 to 2.5, -3.5e300 to -7e300), and the enum and HRESULT are
    // echoed.
    ASSERT_EQ(obj->Widths(0xFE, -32768, 0xFFFE, -2147483647 - 1, 0xFFFFFFFE, -(1LL << 62),
                          0xFFFFFFFFFFFFFFFEull, 1.25f, -3.5e300, e_tcLast, E_POINTER, &b, &s, &us,
                          &l, &ul, &ll, &ull, &f, &d, &e, &h),
              S_OK);
    EXPECT_EQ(b, 0xFF);
    EXPECT_EQ(s, -32767);
    EXPECT_EQ(us, 0xFFFF);
    EXPECT_EQ(l, -2147483647);
    EXPECT_EQ(ul, 0xFFFFFFFFu);
    EXPECT_EQ(ll, -(1LL << 62) + 1);
    EXPECT_EQ(ull, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(d, -7e300);
    EXPECT_EQ(e, e_tcLast);
    EXPECT_EQ(h, E_POINTER);
}

TEST_F(Calls, StringsKeepEmbeddedNulsAndNullStaysNull)
{
    auto obj = create();
    ASSERT_TRUE(obj);
    // Four UTF-16 units with NULs inside. The reversed string keeps all four, so the length
    // travels rather than ending at a NUL.
    const char16_t raw[] = {u'a', u'\0', u'b', u'\0'};
    Bstr in(std::u16string_view(raw, 4));
    Bstr out;
    ASSERT_EQ(obj->Reverse(in, out.put()), S_OK);
    EXPECT_EQ(out.view(), std::u16string_view(u"\0b\0a", 4));

    Bstr none;
    // A null BSTR in gives a null BSTR out, not an empty string.
    ASSERT_EQ(obj->Reverse(nullptr, none.put()), S_OK);
    EXPECT_EQ(none.get(), nullptr);
}

TEST_F(Calls, InOutStringIsReplacedAndTheOldOneFreed)
{
    auto obj = create();
    ASSERT_TRUE(obj);
    // The caller allocates the in/out string and frees whatever comes back. The result ab\0c keeps
    // the suffix's NUL.
    BSTR text = SysAllocString(u"ab");
    Bstr suffix(std::u16string_view(u"\0c", 2));
    ASSERT_EQ(obj->Append(suffix, &text), S_OK);
    EXPECT_EQ(telvane::com::bstrView(text), std::u16string_view(u"ab\0c", 4));
    SysFreeString(text);
}

TEST_F(Calls, BlocksTravelWithTheirLengthParameters)
{
    auto obj = create();
    ASSERT_TRUE(obj);
    std::vector<BYTE> data(512);
    ULONG expected = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = BYTE(i * 7);
        expected += data[i];
    }
    ULONG sum = 0;
    ASSERT_EQ(obj->Checksum(256, data.data(), &sum), S_OK);
    EXPECT_EQ(sum, expected);
    // No block stays no block: the server answers for it.
    EXPECT_EQ(obj->Checksum(4, nullptr, &sum), E_POINTER);

    TaskMem<BYTE> filled;
    ASSERT_EQ(obj->Fill(3, 250, filled.put()), S_OK);
    ASSERT_TRUE(filled);
    EXPECT_EQ(filled[0], 250);
    EXPECT_EQ(filled[5], BYTE(255));
    // A count of zero gives S_FALSE and leaves the out block null.
    ASSERT_EQ(obj->Fill(0, 1, filled.put()), S_FALSE);
    EXPECT_FALSE(filled);

    ASSERT_EQ(obj->SetData(ULONG(data.size()), data.data()), S_OK);
    ULONG size = 0;
    TaskMem<BYTE> back;
    ASSERT_EQ(obj->GetData(&size, back.put()), S_OK);
    ASSERT_EQ(size, data.size());
    EXPECT_EQ(std::vector<BYTE>(back.get(), back.get() + size), data);

    // Unlike Fill with zero, SetData with zero bytes makes GetData return size 0 with a non-null
    // block.
    ASSERT_EQ(obj->SetData(0, data.data()), S_OK);
    ASSERT_EQ(obj->GetData(&size, back.put()), S_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(back);
}

// A proxy's connection hands the server a ring for its requests; a request far larger
// than the ring goes through in pieces while the server reads.
TEST_F(Calls, RequestsTravelThroughARingTheServerMaps)
{
    auto obj = create();
    ASSERT_TRUE(obj);
    ULONG pid = 0;
    LONG objects = 0;
    ASSERT_EQ(obj->GetServerInfo(&pid, &objects), S_OK);
    // The server's memory map must show a memfd mapping named telvane-rpc, the ring this
    // connection handed over.
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("memfd:telvane-rpc"), std::string::npos);

    // 3 << 20 is 3,145,728 bytes. The term i / 4096 shifts the pattern with each 4 KiB page, so a
    // piece landing in the wrong place would not compare equal.
    std::vector<BYTE> data(3 << 20);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = BYTE(i * 13 + i / 4096);
    ASSERT_EQ(obj->SetData(ULONG(data.size()), data.data()), S_OK);
    ULONG size = 0;
    TaskMem<BYTE> back;
    ASSERT_EQ(obj->GetData(&size, back.put()), S_OK);
    ASSERT_EQ(size, data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.get()));
}

TEST_F(Calls, ArraysAndRecordsOfPlainStructs)
{
    auto obj = create();
    ASSERT_TRUE(obj);
    ULONG count = 0;
    TaskMem<TestRecord> records;
    ASSERT_EQ(obj->GetRecords(3, &count, records.put()), S_OK);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(records[2].m_usId, 3);
    EXPECT_EQ(records[2].m_usSize, 253);
    EXPECT_EQ(records[2].m_fVersion, 3.5f);
    // Zero records give S_OK with count 0 and a null array.
    ASSERT_EQ(obj->GetRecords(0, &count, records.put()), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(records);

    TestRecord r{};
    // A single record is filled through the caller's struct: id 21 comes back with size 42 and
    // version -1.
    ASSERT_EQ(obj->GetRecord(21, &r), S_OK);
    EXPECT_EQ(r.m_usId, 21);
    EXPECT_EQ(r.m_usSize, 42);
    EXPECT_EQ(r.m_fVersion, -1.0f);
}

TEST_F(Calls, NullOutPointersFailBeforeAnythingIsSent)
{
    auto obj = create();
    ASSERT_TRUE(obj);
    LONG v = 0;
    ASSERT_EQ(obj->SetValue(5), S_OK);
    EXPECT_EQ(obj->GetValue(nullptr), E_POINTER);
    EXPECT_EQ(obj->Reverse(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(obj->Fill(1, 0, nullptr), E_POINTER);
    ULONG count = 0;
    EXPECT_EQ(obj->GetRecords(1, &count, nullptr), E_POINTER);
    EXPECT_EQ(obj->GetRecords(1, nullptr, nullptr), E_POINTER);
    // The value set before is still 5, so none of the null-pointer calls changed the object.
    ASSERT_EQ(obj->GetValue(&v), S_OK);
    EXPECT_EQ(v, 5);
}

TEST_F(Calls, AFailingMethodLeavesItsOutValueAsTheCallerHadIt)
{
    auto obj = create();
    ASSERT_TRUE(obj);
    ULONG value = 1234;
    EXPECT_EQ(obj->FailUntouched(&value), E_FAIL);
    // E_FAIL leaves 1234 in place; nothing from the failing call reaches the caller's variable.
    EXPECT_EQ(value, 1234u);
}

TEST_F(Calls, AnExceptionInTheServerBecomesServerFault)
{
    auto obj = create();
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->Throw(), RPC_E_SERVERFAULT);
    // The server and the connection outlive the exception, so the next call succeeds.
    EXPECT_EQ(obj->Ping(), S_OK);
}

TEST_F(Calls, QueryInterfaceCrossesTheBoundaryAndKeepsIdentity)
{
    auto obj = create();
    ASSERT_TRUE(obj);
    ComPtr<IRpcTest2> two;
    ASSERT_EQ(obj.as(two), S_OK);
    LONG r = 0;
    ASSERT_EQ(two->Twice(21, &r), S_OK);
    EXPECT_EQ(r, 42);
    // Methods of the base interface through the derived one.
    ASSERT_EQ(two->SetValue(9), S_OK);
    LONG v = 0;
    ASSERT_EQ(obj->GetValue(&v), S_OK);
    EXPECT_EQ(v, 9);

    ComPtr<IRpcOther> other;
    ASSERT_EQ(two.as(other), S_OK);
    Bstr name;
    ASSERT_EQ(other->Name(name.put()), S_OK);
    EXPECT_EQ(name.utf8(), "CoRpcTest");

    ComPtr<IUnknown> u1, u2;
    ASSERT_EQ(obj.as(u1), S_OK);
    ASSERT_EQ(other.as(u2), S_OK);
    // IUnknown asked through two different interfaces gives the same pointer, the identity rule of
    // QueryInterface.
    EXPECT_EQ(u1.get(), u2.get());

    ComPtr<IRpcUnmarshalled> none;
    EXPECT_EQ(obj.as(none), E_NOINTERFACE);
    ComPtr<IRpcIncomplete> incomplete;
    EXPECT_EQ(obj.as(incomplete), E_NOINTERFACE) << "a table with a hole is refused";
    ComPtr<IClassFactory> notFactory;
    // An instance is not its class object.
    EXPECT_EQ(obj.as(notFactory), E_NOINTERFACE);
}

TEST_F(Calls, TheLastReleaseDestroysTheServerObject)
{
    auto keep = create();
    ASSERT_TRUE(keep);
    LONG before = 0;
    // keep is a second object held throughout. serverPid fills its second argument with the
    // server's object count, which before includes keep.
    serverPid(keep.get(), &before);
    auto obj = create();
    ASSERT_TRUE(obj);
    ComPtr<IRpcTest2> two;
    ASSERT_EQ(obj.as(two), S_OK);
    LONG during = 0;
    serverPid(keep.get(), &during);
    // QueryInterface for IRpcTest2 adds no object, so the count stays one more than before.
    EXPECT_EQ(during, before + 1);
    obj = nullptr;
    serverPid(keep.get(), &during);
    EXPECT_EQ(during, before + 1) << "still held through another interface";
    two = nullptr;
    // The release message has no reply; the next call on the connection follows it.
    LONG after = -1;
    // Up to 100 polls 10 ms apart, about one second, for the count to drop back.
    for (int i = 0; i < 100 && after != before; ++i) {
        serverPid(keep.get(), &after);
        if (after != before)
            std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_EQ(after, before);
}

TEST_F(Calls, AShortCallIsNotHeldUpByALongCallOnTheSameObject)
{
    auto obj = create();
    ASSERT_TRUE(obj);
    std::atomic<bool> longDone{false};
    std::thread longCall([&] {
        EXPECT_EQ(obj->Sleep(3000), S_OK);
        longDone = true;
    });
    // The 200 ms pause lets the three-second Sleep reach the server. GetValue must then answer in
    // under 500 ms while the long call still runs.
    std::this_thread::sleep_for(milliseconds(200));
    auto start = Clock::now();
    LONG v = 0;
    EXPECT_EQ(obj->GetValue(&v), S_OK);
    auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    EXPECT_FALSE(longDone);
    EXPECT_LT(took, 500);
    longCall.join();
}

TEST_F(Calls, EightThreadsInEachOfTwoProcessesGetEveryResultRight)
{
    Client other({"stress", "8", "1000"});
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            auto obj = create();
            // Each thread uses its own object and adds the wrong results of its 1000 calls. A
            // thread that cannot create an object counts all 1000 as wrong.
            wrong += obj ? stressCalls(obj.get(), 1000, unsigned(t)) : 1000;
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
    // The other process, started with eight threads and 1000 calls, must print 0 within 60000 ms.
    EXPECT_EQ(other.readLine(60000), "0");
    EXPECT_EQ(other.wait(), 0);
}

} // namespace
