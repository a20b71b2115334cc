/*
 * Checks that joining three C strings gives one shared id per distinct triple, and that the
 * qualifying calls built on it keep that identity. The tests compare addresses as well as values,
 * because callers receive references to the interned entries. Nothing here empties the intern
 * table between tests, so counts are compared before and after a call and not with fixed totals. A
 * failed assertion prints and execution goes on, so the failure tests capture the output and then
 * inspect the id returned.
 */
#include <gtest/gtest.h>

#include <string>

#include "tarvo/entity.h"
#include "tarvo/id.h"

namespace tarvo
{
namespace
{

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

TEST(InternIdTripleTest, SameReferenceOnEveryCall)
{
	const Id& first = InternIdTriple("tarvo.DataTypes", ":", "tarvo.Int64");
	const Int count = GetInternedIdCount();
	const Id& second = InternIdTriple("tarvo.DataTypes", ":", "tarvo.Int64");
	EXPECT_EQ(&first, &second);
	EXPECT_EQ(GetInternedIdCount(), count);
	EXPECT_STREQ(first.GetCString(), "tarvo.DataTypes:tarvo.Int64");
	EXPECT_EQ(first.GetWord(), 0x1b315836ad2c902ULL);
	EXPECT_FALSE(first.IsCounted());
}

TEST(InternIdTripleTest, EqualTextsFromOtherStorageFindTheSameNode)
{
	const std::string a = "tarvo.Registry";
	const std::string c = "entry";
	// The literals intern the triple first. The lookup below gets std::string buffers at other
	// addresses, so it succeeds only if the parts are matched by content.
	const Id& literal = InternIdTriple("tarvo.Registry", ":", "entry");
	EXPECT_EQ(&InternIdTriple(a.c_str(), ":", c.c_str()), &literal);
}

// Both triples join to ab:c, yet the lookup goes by the three parts and not by the joined text.
// The ids still compare equal, so equal ids do not imply one address.
TEST(InternIdTripleTest, DifferentSplitsAreDifferentEntriesWithEqualIds)
{
	const Id& x = InternIdTriple("ab", ":", "c");
	const Id& y = InternIdTriple("a", "b:", "c");
	EXPECT_NE(&x, &y);
	EXPECT_EQ(x, y);
}

TEST(InternIdTripleTest, LongestTextIsInternedWithTheReport)
{
	static const std::string a(4093, 'p');
	CaptureStdout();
	// 4093 + 1 + 1 characters make 4095, which equals Id::MAX_LENGTH. The asserted condition is a
	// strict less-than, so it fails and prints, but the text is still stored.
	const Id& id = InternIdTriple(a.c_str(), ":", "z");
	const std::string out = GetCapturedStdout();
	EXPECT_NE(out.find("CRITICAL: Assertion failed: (int)(strlen(triple._a) + strlen(triple._b) + strlen(triple._c)) < Id::MAX_LENGTH ["),
		std::string::npos)
		<< out;
	EXPECT_EQ(id.GetLength(), Id::MAX_LENGTH);
	EXPECT_EQ(&InternIdTriple(a.c_str(), ":", "z"), &id);
}

TEST(InternIdTripleTest, TooLongPartsAreReportedAndNotInterned)
{
	static const std::string a(5000, 'q');
	const Int count = GetInternedIdCount();
	CaptureStdout();
	const Id& id = InternIdTriple(a.c_str(), ":", "z");
	const std::string out = GetCapturedStdout();
	EXPECT_NE(out.find("Assertion failed: (int)(strlen(triple._a)"), std::string::npos);
	EXPECT_TRUE(id.IsEmpty());
	EXPECT_EQ(GetInternedIdCount(), count);
}

TEST(InternIdTripleTest, FailedNodeAllocationGivesTheEmptyId)
{
	auto* const saved = internal::idTripleNodeAlloc;
	internal::idTripleNodeAlloc = [](size_t) -> void* { return nullptr; };
	CaptureStdout();
	const Id& id = InternIdTriple("never", ":", "stored");
	const std::string out = GetCapturedStdout();
	// The allocator is put back before the second call, which needs it. That call also shows that
	// the failed attempt left nothing behind that blocks a retry.
	internal::idTripleNodeAlloc = saved;
	EXPECT_NE(out.find("CRITICAL: Assertion failed: e ["), std::string::npos) << out;
	EXPECT_TRUE(id.IsEmpty());
	const Id& later = InternIdTriple("never", ":", "stored");
	EXPECT_STREQ(later.GetCString(), "never:stored");
}

struct QualifyCase
{
	const char* entry;
	const char* expectedOutput;

	friend void PrintTo(const QualifyCase& c, std::ostream* os) { *os << c.entry; }
};

class QualifyIdRejectTest : public ::testing::TestWithParam<QualifyCase>
{
};

constexpr char COLON_ASSERT[] = "Assertion failed: eid.GetCString() + pidLen == colon";
constexpr char PREFIX_ASSERT[] = "Assertion failed: strncmp(eid.GetCString(), pointId.GetCString(), size_t(pidLen)) == 0";

TEST_P(QualifyIdRejectTest, ReportsEachFailedConditionAndReturnsTheEntry)
{
	const QualifyCase& c = GetParam();
	const Id point("tarvo.ParametricTypes");
	// The point id has 21 characters, so the colon must be at index 21. In ParametricTypesX it is
	// at 22 and only the colon check fails; in ParametricTypeX it is at 21 but the last prefix
	// character differs; in other:Const it is at 5 and both fail.
	const Id entry(c.entry);
	CaptureStdout();
	const Id& result = QualifyId(point, entry);
	const std::string out = GetCapturedStdout();
	EXPECT_EQ(&result, &entry);
	const Bool expectColon = std::string(c.expectedOutput).find('c') != std::string::npos;
	const Bool expectPrefix = std::string(c.expectedOutput).find('p') != std::string::npos;
	EXPECT_EQ(out.find(COLON_ASSERT) != std::string::npos, expectColon) << out;
	EXPECT_EQ(out.find(PREFIX_ASSERT) != std::string::npos, expectPrefix) << out;
}

// "c": the colon position fails, "p": the prefix fails.
INSTANTIATE_TEST_SUITE_P(Table, QualifyIdRejectTest,
	::testing::Values(QualifyCase{"tarvo.ParametricTypesX:Const", "c"}, QualifyCase{"tarvo.ParametricTypeX:Const", "p"},
		QualifyCase{"other:Const", "cp"}, QualifyCase{"tarvo.ParametricTypes:Const", ""}));

TEST(QualifyIdTest, EntryWithoutColonIsInterned)
{
	const Id point("tarvo.ParametricTypes");
	// The entry is a temporary that ends with this statement. The reference stays valid because it
	// refers to the interned id.
	const Id& qualified = QualifyId(point, Id("Const"));
	EXPECT_STREQ(qualified.GetCString(), "tarvo.ParametricTypes:Const");
	EXPECT_EQ(&qualified, &InternIdTriple("tarvo.ParametricTypes", ":", "Const"));
	// The qualified id as entry comes back itself, nothing interned.
	const Int count = GetInternedIdCount();
	EXPECT_EQ(&QualifyId(point, qualified), &qualified);
	EXPECT_EQ(GetInternedIdCount(), count);
}

TEST(QualifyIdTest, FromCStringCopiesTheResult)
{
	const Id point("tarvo.ParametricTypes");
	Id out("old");
	EXPECT_EQ(&QualifyIdFromCString(out, point, "Const"), &out);
	// Compares the two pointers, not the characters: the copy shares the interned text.
	EXPECT_EQ(out.GetCString(), InternIdTriple("tarvo.ParametricTypes", ":", "Const").GetCString());
}

TEST(RegisterInternedIdTest, PushesAtTheHeadOfTheModuleList)
{
	ModuleEntity module{};
	InternedId first;
	InternedId second;
	InternedIdRegistration r1{};
	InternedIdRegistration r2{};
	RegisterInternedId(&r1, &first, "tarvo.First", &module);
	RegisterInternedId(&r2, &second, "tarvo.Second", &module);
	ASSERT_EQ(module._internedIds, &r2);
	EXPECT_EQ(r2._slot, &second);
	EXPECT_STREQ(r2._id, "tarvo.Second");
	EXPECT_EQ(r2._next, &r1);
	EXPECT_EQ(r1._slot, &first);
	EXPECT_EQ(r1._next, nullptr);
}

} // namespace
} // namespace tarvo
