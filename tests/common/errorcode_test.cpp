/*
 * Checks the error table, its lookup and the two stores built on it. CErrorCode keeps the first
 * and last raw codes, while CSSDErrorCode turns a module key and index into a table number, or 400
 * when there is no entry. The first number a store records can also raise a single notice to the
 * main window, provided that dump output is on, the port is not 255 and a main window is set. The
 * fixture tests this with the store on a second thread while the test thread serves the window's
 * messages.
 */
#include "common/ErrorCode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/message.h"

TEST(ErrCodeTable, HasTheTwelveModulesWithUniquePairsAndNumbers) {
    auto const table = GetErrCodeTable();
    // The twelve counts expected below add up to this total, so a new code changes both its
    // module's count and this number.
    ASSERT_EQ(table.size(), 364u);

    std::set<std::pair<std::string, WORD>> pairs;
    std::set<WORD> numbers;
    std::vector<std::string> order;
    struct Span {
        int count = 0;
        // low starts at the top of the range and high at the bottom, so a module's first entry
        // sets both.
        WORD low = 0xFFFF, high = 0;
    };
    std::map<std::string, Span> spans;
    for (auto const& e : table) {
        std::string const key(e.strModuleKey);
        // emplace reports false for a pair already present. A repeated key and index would make
        // the lookup ambiguous.
        EXPECT_TRUE(pairs.emplace(key, e.wIndex).second) << key << " " << e.wIndex;
        EXPECT_TRUE(numbers.insert(e.wErrNo).second) << e.wErrNo;
        // The map sorts its keys, so the order of first appearance has to be kept in a list of its
        // own.
        if (std::find(order.begin(), order.end(), key) == order.end()) order.push_back(key);
        auto& s = spans[key];
        ++s.count;
        s.low = std::min(s.low, e.wErrNo);
        s.high = std::max(s.high, e.wErrNo);
    }
    // Modules first appear in this order; codes added later sit at the end.
    EXPECT_EQ(order, (std::vector<std::string>{"4KAlgMirrorDataMgr", "AdvanceDataManage", "TarqAdvanceDataManage",
                                                "Boot", "BootFlow", "CodeManage", "Envir", "drenvik", "OfficialAlg",
                                                "RDT", "TarqCMD", "WrTab"}));
    // low and high are only the extremes, and ranges may have gaps or overlap. "drenvik" has 174
    // entries between 5001 and 5211, a span of 211 numbers, and TarqCMD's 5082 to 5091 lie inside
    // it.
    struct Expect {
        const char* key;
        int count;
        WORD low, high;
    } const expected[] = {
        {"4KAlgMirrorDataMgr", 13, 8001, 8013}, {"AdvanceDataManage", 5, 8501, 8505},
        {"TarqAdvanceDataManage", 11, 8510, 8520}, {"Boot", 31, 8601, 8821},
        {"BootFlow", 5, 8701, 8705},           {"CodeManage", 18, 8101, 8118},
        {"Envir", 12, 8201, 8212},             {"drenvik", 174, 5001, 5211},
        {"OfficialAlg", 53, 7001, 7053},       {"RDT", 15, 8301, 8315},
        {"TarqCMD", 10, 5082, 5091},           {"WrTab", 17, 8801, 8817},
    };
    for (auto const& x : expected) {
        SCOPED_TRACE(x.key);
        // A key missing from the table gets a fresh Span here, whose count of 0 fails the
        // comparison.
        EXPECT_EQ(spans[x.key].count, x.count);
        EXPECT_EQ(spans[x.key].low, x.low);
        EXPECT_EQ(spans[x.key].high, x.high);
    }
}

TEST(ErrCodeTable, LookupsAtTheEdges) {
    // The number cannot be computed from the index. "drenvik" 164 gives 5164, but 165 gives 5208
    // and 169 gives 5165; "Boot" 27 gives 8627 and 28 gives 8818. Indexes without an entry, 0
    // among them, give 400.
    struct Case {
        const char* key;
        WORD index;
        WORD number;
    } const cases[] = {
        {"drenvik", 1, 5001},     {"drenvik", 30, 5030},    {"drenvik", 32, 5032},    {"drenvik", 33, 400},
        {"drenvik", 35, 5035},    {"drenvik", 43, 5043},    {"drenvik", 77, 5077},    {"drenvik", 78, 400},
        {"drenvik", 80, 5080},    {"drenvik", 81, 5081},    {"drenvik", 82, 400},     {"drenvik", 91, 400},
        {"drenvik", 92, 5092},    {"drenvik", 106, 400},    {"drenvik", 164, 5164},   {"drenvik", 165, 5208},
        {"drenvik", 168, 5211},   {"drenvik", 169, 5165},   {"drenvik", 170, 5166},   {"drenvik", 180, 5176},
        {"drenvik", 181, 5177},   {"drenvik", 182, 400},    {"drenvik", 199, 400},    {"drenvik", 200, 5200},   {"drenvik", 206, 5206},
        {"drenvik", 207, 5207},   {"drenvik", 208, 400},    {"drenvik", 0, 400},      {"TarqCMD", 1, 5082},     {"TarqCMD", 10, 5091},
        {"TarqCMD", 11, 400},     {"TarqCMD", 0, 400},      {"TarqAdvanceDataManage", 1, 8510},
        {"TarqAdvanceDataManage", 11, 8520},                {"4KAlgMirrorDataMgr", 13, 8013},
        {"OfficialAlg", 53, 7053}, {"Boot", 27, 8627},      {"Boot", 28, 8818},      {"Boot", 31, 8821},      {"Boot", 32, 400},      {"WrTab", 17, 8817},      {"WrTab", 18, 400},
        // Keys are compared exactly: case, length and blanks count.
        {"DRENVIK", 43, 400},     {"Drenvik", 43, 400},     {"drenvik ", 43, 400},    {"drenvi", 43, 400},
        {"tarqcmd", 1, 400},      {"SCAN", 1, 400},         {"SCAN_LIB", 1, 400},     {"", 1, 400},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.index));
        EXPECT_EQ(LookupErrNo(c.key, c.index), c.number);
        // A new store for each case makes its one code both the first and the last. Port 255 keeps
        // it from sending a notice.
        CSSDErrorCode store(255, "");
        store.SetErrorCode(c.key, static_cast<short>(c.index));
        // The largest number in the table is 8821, so the cast to short loses nothing.
        EXPECT_EQ(store.GetFirstErrorCode(), static_cast<short>(c.number));
        EXPECT_EQ(store.GetLastErrorCode(), static_cast<short>(c.number));
    }
}

TEST(CErrorCode, FirstNonZeroCodeWinsAndKeysFollowTheirCodes) {
    CErrorCode codes;
    EXPECT_EQ(codes.GetFirstErrorCode(), 0);
    // Zero does not count as an error: the first code stays open, and the 7 that follows takes it.
    codes.SetErrorCode(0);
    codes.SetErrorCode(7);
    EXPECT_EQ(codes.GetFirstErrorCode(), 7);
    EXPECT_EQ(codes.GetLastErrorCode(), 7);
    codes.SetErrorCode(9);
    EXPECT_EQ(codes.GetFirstErrorCode(), 7);
    EXPECT_EQ(codes.GetLastErrorCode(), 9);
    EXPECT_EQ(codes.GetFirstErrorKey(), "");

    // The base class stores the code as given, without the table: "CodeManage" 3 stays 3.
    CErrorCode keyed;
    keyed.SetErrorCode("CodeManage", 3);
    keyed.SetErrorCode("Boot", 5);
    EXPECT_EQ(keyed.GetFirstErrorCode(), 3);
    EXPECT_EQ(keyed.GetFirstErrorKey(), "CodeManage");
    EXPECT_EQ(keyed.GetLastErrorCode(), 5);

    // While no first error is set, a keyed call with code 0 still replaces the
    // first key; the next non-zero code becomes the first error.
    CErrorCode zero;
    zero.SetErrorCode("Envir", 0);
    EXPECT_EQ(zero.GetFirstErrorKey(), "Envir");
    zero.SetErrorCode("WrTab", 4);
    EXPECT_EQ(zero.GetFirstErrorCode(), 4);
    EXPECT_EQ(zero.GetFirstErrorKey(), "WrTab");
}

TEST(CSSDErrorCode, NumbersAndCodesAreKeptApart) {
    CSSDErrorCode store(2, "x");
    CErrorCode& asBase = store;
    store.SetErrorCode(9);  // the inherited code form: codes only
    // The qualified call bypasses the override and reads the code kept by the base class.
    EXPECT_EQ(store.CErrorCode::GetFirstErrorCode(), 9);
    EXPECT_EQ(asBase.GetFirstErrorCode(), 0);  // the override answers the number

    asBase.SetErrorCode("drenvik", 43);  // the keyed form is the table lookup, also through the base
    asBase.SetErrorCode("TarqCMD", 1);
    EXPECT_EQ(asBase.GetFirstErrorCode(), 5043);
    EXPECT_EQ(asBase.GetLastErrorCode(), 5082);
    // The two keyed calls changed only the numbers; the base part still has its 9 and an empty
    // key.
    EXPECT_EQ(store.CErrorCode::GetFirstErrorCode(), 9);
    EXPECT_EQ(store.CErrorCode::GetLastErrorCode(), 9);
    EXPECT_EQ(store.GetFirstErrorKey(), "");
    EXPECT_EQ(store.GetText(), "x");
}

// The main window runs on the test thread; the run's store lives on a
// production thread, as in a real run.
class OutputDmpTest : public ::testing::Test {
protected:
    // Private to this fixture; it tells the window that the production side has finished.
    static constexpr UINT WM_RUN_DONE = WM_USER + 50;

    void SetUp() override {
        // Created on the test thread, which is also the one that pumps its messages in Run.
        main = plat::CreateMessageWindow([this](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
            if (msg == WM_OUTPUT_DMP) {
                // The text is copied while the message is being handled, so the checks do not
                // depend on the sender's object afterwards.
                notices.push_back({static_cast<int>(w), *reinterpret_cast<const _STR_ERR_MSG*>(l)});
                // Once a notice arrives on another thread this stays false, whatever follows.
                onUiThread = onUiThread && std::this_thread::get_id() == uiThread;
                return 1;
            }
            // The quit message makes GetMessageA return 0, which ends the loop in Run.
            if (msg == WM_RUN_DONE) plat::PostQuitMessage(0);
            return 0;
        });
        plat::SetMainWindow(main);
    }
    // The query captures the fixture, so it is removed before the fixture goes away, and the main
    // window is unset before its handle is destroyed.
    void TearDown() override {
        SetOutputDmpQuery(nullptr);
        plat::SetMainWindow(nullptr);
        plat::DestroyWindow(main);
    }
    void SetDumpOutput(bool on) {
        SetOutputDmpQuery([this, on] {
            ++queries;
            return on;
        });
    }
    // Runs the production side on its own thread while this thread serves the
    // main window.
    void Run(const std::function<void()>& production) {
        std::thread run([&] {
            production();
            // Posted only after production has returned, so the loop keeps serving the window for
            // as long as the store is at work.
            plat::PostMessageA(main, WM_RUN_DONE, 0, 0);
        });
        MSG m;
        while (plat::GetMessageA(&m, nullptr, 0, 0)) plat::DispatchMessageA(&m);
        // After the join, values that production wrote through captured references can be read
        // without a lock.
        run.join();
    }

    HWND main = nullptr;
    std::thread::id const uiThread = std::this_thread::get_id();
    bool onUiThread = true;
    std::vector<std::pair<int, std::string>> notices;
    // Atomic because the store that triggers the query works on the production thread while the
    // fixture belongs to the test thread.
    std::atomic<int> queries{0};
};

TEST_F(OutputDmpTest, OneNoticeForTheRunsFirstError) {
    SetDumpOutput(true);
    short first = 0, last = 0;
    Run([&] {
        CSSDErrorCode store(3, "D:\\tool\\UI_3\\log\\P3\\ExceptionDetailInfo.bin");
        store.SetErrorCode("drenvik", 43);
        store.SetErrorCode("TarqCMD", 1);
        store.SetErrorCode("SCAN", 1);
        first = store.GetFirstErrorCode();
        last = store.GetLastErrorCode();
    });
    EXPECT_EQ(first, 5043);
    // "SCAN" is no module of the table, so the third call records 400 as the last number.
    EXPECT_EQ(last, 400);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, 3);
    EXPECT_EQ(notices[0].second, "D:\\tool\\UI_3\\log\\P3\\ExceptionDetailInfo.bin");
    EXPECT_TRUE(onUiThread);
    // Three errors were recorded but the setting was asked for once: later errors do not reach the
    // query.
    EXPECT_EQ(queries, 1);
}

TEST_F(OutputDmpTest, AFirstErrorOutsideTheTableIsReportedAs400) {
    SetDumpOutput(true);
    short first = 0;
    Run([&] {
        CSSDErrorCode store(0, "t");
        // The fallback 400 is not zero, so it takes the place of the first error and the valid
        // 5043 after it cannot replace it.
        store.SetErrorCode("SCAN", 1);
        store.SetErrorCode("drenvik", 43);
        first = store.GetFirstErrorCode();
    });
    EXPECT_EQ(first, 400);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, 0);
}

TEST_F(OutputDmpTest, NoNoticeWithoutDumpOutputOrPortOrMainWindow) {
    // Each case breaks one condition for a notice, so an unexpected notice points at the check
    // that let it through. Without a hook, dump has no effect.
    struct Case {
        const char* what;
        bool hook, dump, mainWindow;
        BYTE port;
    } const cases[] = {
        {"dump output off", true, false, true, 3},
        {"no configuration manager", false, false, true, 3},
        {"port 255", true, true, true, 255},
        {"no main window", true, true, false, 3},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.hook) SetDumpOutput(c.dump);
        else SetOutputDmpQuery(nullptr);
        plat::SetMainWindow(c.mainWindow ? main : nullptr);
        short first = 0;
        Run([&] {
            CSSDErrorCode store(c.port, "t");
            store.SetErrorCode("drenvik", 43);
            first = store.GetFirstErrorCode();
        });
        EXPECT_EQ(first, 5043);  // recording goes on regardless
        // notices is not cleared between cases, so one that slipped through would also fail the
        // cases after it.
        EXPECT_TRUE(notices.empty());
    }
    // The default store is the local, silent one.
    SetDumpOutput(true);
    plat::SetMainWindow(main);
    // The query says yes and the main window is set again, so the silence can only come from the
    // default store itself.
    Run([] { CSSDErrorCode().SetErrorCode("drenvik", 43); });
    EXPECT_TRUE(notices.empty());
}
