// IIS's configuration read without a tool: whether it names the pool among
// the application pools, and Unknown (with why) for anything the reader does
// not follow, never a guess.
#include "PoolConfiguration.h"

#include "SimulatedWindows.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ca::PoolPresence;
using sim::Text;

struct ScanCase {
    const char* name;
    std::string bytes;
    PoolPresence presence;
    Text why;  // for Unknown
    friend void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.name; }
};

std::string Pools(const std::string& inside) {
    return "<configuration><system.applicationHost><applicationPools>" + inside +
           "</applicationPools></system.applicationHost></configuration>";
}

// `depth` elements, each inside the one before, none of them closed.
std::string Nested(int depth) {
    std::string open;
    for (int i = 0; i < depth; ++i) open += "<a>";
    return open;
}

class PoolConfigurationTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(PoolConfigurationTest, FindsThePoolOnlyWhereIisKeepsIt) {
    const ScanCase& c = GetParam();
    const ca::PoolLookup found = ca::FindApplicationPool(c.bytes, "BrennowickAppPool");
    EXPECT_EQ(found.presence, c.presence);
    EXPECT_EQ(found.why, c.why);
}

const Text NoSection = u"holds no applicationPools section under system.applicationHost";

INSTANTIATE_TEST_SUITE_P(
    Documents, PoolConfigurationTest,
    ::testing::Values(
        ScanCase{"Named", Pools("<add name=\"BrennowickAppPool\" />"), PoolPresence::Present, {}},
        ScanCase{"NamedWithChildren",
                 Pools("<add name='DefaultAppPool'/><add autoStart=\"true\" name = 'BrennowickAppPool'>"
                       "<processModel identityType=\"NetworkService\" /></add>"),
                 PoolPresence::Present, {}},
        ScanCase{"NameWithoutCase", Pools("<add name=\"brennowickapppool\"/>"), PoolPresence::Present, {}},
        ScanCase{"NameWithReferences", Pools("<add name=\"Brennowick&#65;pp&#x50;ool\"/>"), PoolPresence::Present, {}},
        ScanCase{"ByteOrderMark", "\xEF\xBB\xBF" + Pools("<add name=\"BrennowickAppPool\"/>"), PoolPresence::Present,
                 {}},
        ScanCase{"OtherPoolsOnly", Pools("<add name=\"DefaultAppPool\"/><add name=\"BrennowickAppPool2\"/>"),
                 PoolPresence::Absent, {}},
        ScanCase{"EmptySection",
                 "<configuration><system.applicationHost><applicationPools/></system.applicationHost></configuration>",
                 PoolPresence::Absent, {}},
        // Where the name stands other than as a pool, it is none.
        ScanCase{"InAComment", Pools("<!-- <add name=\"BrennowickAppPool\" /> -->"), PoolPresence::Absent, {}},
        ScanCase{"NestedDeeper", Pools("<add name=\"DefaultAppPool\"><add name=\"BrennowickAppPool\"/></add>"),
                 PoolPresence::Absent, {}},
        ScanCase{"InAnotherSection",
                 "<configuration><system.applicationHost><sites><add name=\"BrennowickAppPool\"/></sites>"
                 "<applicationPools/></system.applicationHost></configuration>",
                 PoolPresence::Absent, {}},
        ScanCase{"AsAnotherAttribute", Pools("<add value=\"BrennowickAppPool\"/>"), PoolPresence::Absent, {}},
        ScanCase{"Removed", Pools("<add name=\"BrennowickAppPool\"/><remove name=\"BRENNOWICKAPPPOOL\"/>"),
                 PoolPresence::Absent, {}},
        ScanCase{"Cleared", Pools("<add name=\"BrennowickAppPool\"/><clear/>"), PoolPresence::Absent, {}},
        ScanCase{"AddedAfterClear", Pools("<clear/><add name=\"BrennowickAppPool\"/>"), PoolPresence::Present, {}},
        // What the reader does not follow is Unknown, with why.
        ScanCase{"NoSection", "<configuration><system.webServer/></configuration>", PoolPresence::Unknown, NoSection},
        ScanCase{"SectionElsewhere", Pools("").replace(56, 0, " configSource=\"pools.config\""),
                 PoolPresence::Unknown,
                 u"keeps its application pools in another file (configSource), which this check does not read"},
        ScanCase{"Utf16", std::string("\xFF\xFE<\0c\0", 6), PoolPresence::Unknown, u"is not UTF-8 text"},
        ScanCase{"DocumentType", "<!DOCTYPE configuration [<!ENTITY p \"BrennowickAppPool\">]>" + Pools(""),
                 PoolPresence::Unknown, u"holds a document type declaration, which this check does not follow"},
        ScanCase{"Empty", "", PoolPresence::Unknown, u"is not well-formed XML at byte 0"},
        ScanCase{"Truncated", Pools("<add name=\"BrennowickAppPool\"/>").substr(0, 90), PoolPresence::Unknown,
                 u"is not well-formed XML at byte 88"},
        ScanCase{"OpenComment", Pools("<!-- <add name=\"BrennowickAppPool\"/>"), PoolPresence::Unknown,
                 u"is not well-formed XML at byte 57"},
        ScanCase{"WrongEndTag", Pools("<add name=\"BrennowickAppPool\"></remove>"), PoolPresence::Unknown,
                 u"is not well-formed XML at byte 87"},
        ScanCase{"UnquotedValue", Pools("<add name=BrennowickAppPool/>"), PoolPresence::Unknown,
                 u"is not well-formed XML at byte 67"},
        ScanCase{"UnknownReference", Pools("<add name=\"&nbsp;BrennowickAppPool\"/>"), PoolPresence::Unknown,
                 u"is not well-formed XML at byte 62"},
        ScanCase{"HugeReference", Pools("<add name=\"&#99999999999;\"/>"), PoolPresence::Unknown,
                 u"is not well-formed XML at byte 62"},
        ScanCase{"SecondRoot", Pools("<add name=\"BrennowickAppPool\"/>") + "<configuration/>", PoolPresence::Unknown,
                 u"is not well-formed XML at byte 148"},
        ScanCase{"TooDeep", Nested(65), PoolPresence::Unknown, u"nests elements deeper than 64"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
