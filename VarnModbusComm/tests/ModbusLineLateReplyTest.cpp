// Late replies on a real line: a download ends byte-identical or fails, whatever arrives late.
#include <gtest/gtest.h>

#include <random>

#include "SimLineFixture.h"

using namespace modbus_test;
using telvane::com::TaskMem;
using telvane::sim::TransferMethod;

namespace {

constexpr ULONG kReadTimeOutMs = 300;
constexpr ULONG kLateMs = 500; // later than the time-out, sooner than two

std::vector<std::uint8_t> content4k()
{
    std::mt19937 gen(26);
    std::vector<std::uint8_t> out(4096);
    for (auto &b : out)
        b = static_cast<std::uint8_t>(gen());
    return out;
}

struct Method {
    TransferMethod method;
    int blockFunction;
    const char *name;
};
constexpr Method kMethods[] = {{TransferMethod::Large, 65, "large"},
                               {TransferMethod::Small, 20, "small"}};

class ModbusLineLateReplyTest : public SimLineTest {
protected:
    telvane::sim::SimConfig config(bool paced) const
    {
        telvane::sim::SimConfig c = defaultConfig(GetParam());
        c.line.pace = paced;
        c.devices.resize(1);
        c.devices[0].method = m_method.method;
        c.devices[0].files[3] = content4k();
        return c;
    }
    void start(const Method &method, bool paced)
    {
        m_method = method;
        ASSERT_NO_FATAL_FAILURE(startLine(config(paced)));
        ASSERT_EQ(S_OK, core->SetReadTimeOut(kReadTimeOutMs));
        ASSERT_EQ(S_OK, core->SetRetry(3));
    }
    // The block requests of the method, from the n-th on (from 1), come late.
    void lateBlocks(unsigned count)
    {
        std::string fault = "late:" + std::to_string(kLateMs) +
                            "=fc:" + std::to_string(m_method.blockFunction) +
                            ",next:" + std::to_string(count);
        ASSERT_TRUE(sim->injectFault(fault));
    }
    void expectIdenticalDownload(const char *what)
    {
        SCOPED_TRACE(what);
        UINT size = 0;
        TaskMem<BYTE> data;
        HRESULT hr = core->ReadFile(1, 3, &size, data.put());
        ASSERT_EQ(S_OK, hr);
        EXPECT_TRUE(
            SameBytes(content4k(), std::vector<std::uint8_t>(data.get(), data.get() + size)));
    }

    Method m_method = kMethods[0];
};

} // namespace

// The request and its first retry both answered late: before the line settled, the second
// late reply was taken for the next block.
TEST_P(ModbusLineLateReplyTest, LateRequestAndRetryGiveAnIdenticalFile)
{
    for (const Method &m : kMethods) {
        SCOPED_TRACE(m.name);
        ASSERT_NO_FATAL_FAILURE(start(m, false));
        for (const char *which : {"first", "second"}) {
            ASSERT_NO_FATAL_FAILURE(lateBlocks(2));
            ASSERT_NO_FATAL_FAILURE(expectIdenticalDownload(which));
        }
    }
}

// On a paced line the late reply is still arriving when the next request goes out.
TEST_P(ModbusLineLateReplyTest, OneLateReplyOnAPacedLineSpoilsNoLaterDownload)
{
    for (const Method &m : kMethods) {
        SCOPED_TRACE(m.name);
        ASSERT_NO_FATAL_FAILURE(start(m, true));
        ASSERT_NO_FATAL_FAILURE(lateBlocks(1));
        ASSERT_NO_FATAL_FAILURE(expectIdenticalDownload("with the late reply"));
        ASSERT_NO_FATAL_FAILURE(expectIdenticalDownload("after it"));
    }
}

// Without retries a late reply fails the download cleanly, and the next one is whole.
TEST_P(ModbusLineLateReplyTest, WithoutRetriesALateReplyFailsCleanly)
{
    for (const Method &m : kMethods) {
        SCOPED_TRACE(m.name);
        ASSERT_NO_FATAL_FAILURE(start(m, false));
        ASSERT_EQ(S_OK, core->SetRetry(0));
        ASSERT_NO_FATAL_FAILURE(lateBlocks(1));
        UINT size = 0;
        TaskMem<BYTE> data;
        EXPECT_EQ(E_FAIL, core->ReadFile(1, 3, &size, data.put()));
        EXPECT_FALSE(data);
        ASSERT_NO_FATAL_FAILURE(expectIdenticalDownload("after the failure"));
    }
}

INSTANTIATE_TEST_SUITE_P(Framings, ModbusLineLateReplyTest,
                         ::testing::Values(e_mbMsg_RTU, e_mbMsg_ASCII), framingLabel);
