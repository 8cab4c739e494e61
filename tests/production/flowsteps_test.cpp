// The step log of the boot test and the RDT download flows: what reaches the
// port's error store when a component's error is forwarded before the
// flow's own index.
#include "production/FlowSteps.h"

#include <gtest/gtest.h>

#include "common/ErrorCode.h"

namespace {

using flowsteps::CStepLog;

struct ForwardCase {
    const char* name;
    const char* part;
    WORD code;
    const char* firstKey;  // the table entry of the port's first error after the flow's index 7
    WORD firstIndex;
    const char* unnamed;   // the component's error in words, for the result line
};

// The port's error is looked up in the error table by its first error: a
// component's code the table does not name (the boot writer's holder keeps
// 6001 without a part name when no boot block passes its search; the RDT-scan
// writer's "Boot" 32 when no scan environment can be set up) must not come
// first, or the port ends in "not in the error table" instead of the flow's
// boot failure.
TEST(FlowStepLog, ForwardedErrorsNameAnEntryOfTheErrorTable) {
    const ForwardCase cases[] = {
        {"a part's own error comes first", "Boot", 12, "Boot", 12, ""},
        {"a code without a part leaves the flow's index first", "", 6001, "drenvik", 7,
         "component error 6001 no boot block passed the boot-point search"},
        {"the other code without a part", "", 6002, "drenvik", 7,
         "component error 6002 the address manager refused the pages of a boot block"},
        {"a part's code beyond the table leaves the flow's index first", "Boot", 32, "drenvik", 7,
         "component error Boot 32"},
        {"no error: the flow's index", "Boot", 0, "drenvik", 7, ""},
    };
    for (const ForwardCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSSDErrorCode err;
        const CStepLog steps(nullptr, &err, "!DownloadRDTScanFlow");
        steps.Forward(c.part, c.code);
        steps.Fail(7, "rdtScanBoot.MakeTableMap fail!", __LINE__);
        EXPECT_EQ(err.GetFirstErrorCode(), static_cast<short>(LookupErrNo(c.firstKey, c.firstIndex)));
        EXPECT_NE(err.GetFirstErrorCode(), static_cast<short>(ERR_NO_NOT_IN_TABLE));
        EXPECT_EQ(err.GetUnnamedError(), c.unnamed);
    }
}

}  // namespace
