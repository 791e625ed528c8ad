/*
 * Builds a path Tests\<suite>.<test> from the running test's name, so each test gets its own key.
 * SetUp creates it with full access, and tests use both key and path. TearDown closes the handle
 * if there is one, then deletes the whole tree under HKEY_CURRENT_USER, ignoring the result.
 */
#pragma once
// A fresh key under HKCU for each test, removed afterwards.

#include <gtest/gtest.h>

#include <string>

#include "registry/Registry.h"

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        path = std::string("Tests\\") + info->test_suite_name() + "." + info->name();
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, &key, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override
    {
        if (key)
            RegCloseKey(key);
        RegDeleteTree(HKEY_CURRENT_USER, path.c_str());
    }

    std::string path;
    HKEY key = nullptr;
};
