#pragma once
// An engine opened on a fresh pseudo-terminal pair, with its log lines collected.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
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

    CSerialStats stats()
    {
        CSerialStats s;
        engine->GetStats(&s);
        return s;
    }

    telvane::comm::CPty pty;
    USHORT number = 0;
    std::string name;
    LogLines log;
    std::unique_ptr<CSerialPortImpl> engine;
};
