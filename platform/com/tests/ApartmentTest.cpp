/*
 * Checks per-thread apartment initialisation. It covers the counted CoInitialize calls and the
 * refusal to switch threading model while a thread is still joined. It also checks that creation
 * fails on a thread in no apartment, except that a thread with no initialisation of its own is
 * admitted while another thread holds the multithreaded apartment open. Each case runs its body
 * through onNewThread, which joins before returning, so every expectation inside has finished
 * before the test ends.
 */
#include <gtest/gtest.h>

#include <thread>

#include "com/Com.h"

namespace {

// Each case runs on a thread of its own so that the apartments start from nothing.
template <class F> void onNewThread(F f)
{
    std::thread t(f);
    t.join();
}

// No test registers this CLSID, so once a thread is initialised, creation gets as far as the class
// lookup and reports REGDB_E_CLASSNOTREG.
constexpr CLSID kUnregistered = telvane::com::makeGuid("{0D7A3B1E-5C2F-4E88-9B10-3A4C5D6E7F80}");

TEST(Apartment, InitialisationIsCountedPerThread)
{
    onNewThread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        // A repeat in the same model adds to the count with S_FALSE, while asking for the other
        // model is refused and does not count, so two CoUninitialize calls below bring the count
        // to zero.
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        CoUninitialize();
        // Fully left: another model may be chosen now.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
        CoUninitialize(); // one too many is harmless
    });
}

TEST(Apartment, CreationNeedsAnInitialisedThread)
{
    onNewThread([] {
        // p starts non-null so that the check below proves the failure clears it.
        void *p = reinterpret_cast<void *>(1);
        EXPECT_EQ(CoCreateInstance(kUnregistered, nullptr, CLSCTX_ALL, IID_IUnknown, &p),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(p, nullptr);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(CoCreateInstance(kUnregistered, nullptr, CLSCTX_ALL, IID_IUnknown, &p),
                  REGDB_E_CLASSNOTREG);
        CoUninitialize();
        // After the last CoUninitialize the thread is outside any apartment again, so getting a
        // class object fails just as creation did.
        EXPECT_EQ(CoGetClassObject(kUnregistered, CLSCTX_ALL, nullptr, IID_IClassFactory, &p),
                  CO_E_NOTINITIALIZED);
    });
}

TEST(Apartment, ThreadsJoinTheMultithreadedApartmentImplicitly)
{
    onNewThread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // This thread never initialises; its creation is let through only because the outer thread
        // still holds the multithreaded apartment.
        onNewThread([] {
            void *p = nullptr;
            EXPECT_EQ(CoCreateInstance(kUnregistered, nullptr, CLSCTX_ALL, IID_IUnknown, &p),
                      REGDB_E_CLASSNOTREG);
        });
        CoUninitialize();
        // The outer thread has left, so no thread holds the apartment and this one is refused.
        onNewThread([] {
            void *p = nullptr;
            EXPECT_EQ(CoCreateInstance(kUnregistered, nullptr, CLSCTX_ALL, IID_IUnknown, &p),
                      CO_E_NOTINITIALIZED);
        });
    });
}

} // namespace
