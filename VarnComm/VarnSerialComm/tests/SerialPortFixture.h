#pragma once
// An engine opened on a fresh pseudo-terminal pair, with its log lines collected.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogLines.h"
#include "SerialPortImpl.h"
#include "comm/Pty.h"

class SerialPortFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.valid());
        number = static_cast<USHORT>(pty.enterAsComPort());
        ASSERT_NE(number, 0);
        // Opened before the engine takes the line for itself: it only watches the input queue.
        observer = ::open(pty.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(observer, 0);
        name = "COM" + std::to_string(number);
        engine = std::make_unique<CSerialPortImpl>(number);
        engine->SetLogTap(log.tap());
        ASSERT_EQ(engine->Open(), S_OK);
    }

    // Applies the pending settings now, so later bytes from the peer are not purged.
    void settle()
    {
        ASSERT_EQ(engine->ApplyDcb(), S_OK);
        ASSERT_EQ(engine->ApplyTimeouts(), S_OK);
        log.take();
    }

    void TearDown() override
    {
        if (observer >= 0)
            ::close(observer);
    }

    // Bytes the peer wrote reach the port's input a moment later: waits until `count` are there.
    bool arrived(int count)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int queued = 0;
        while (::ioctl(observer, FIONREAD, &queued) == 0 && queued < count) {
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return queued >= count;
    }

    CSerialStats stats()
    {
        CSerialStats s;
        engine->GetStats(&s);
        return s;
    }

    telvane::comm::CPty pty;
    int observer = -1;
    USHORT number = 0;
    std::string name;
    LogLines log;
    std::unique_ptr<CSerialPortImpl> engine;
};
