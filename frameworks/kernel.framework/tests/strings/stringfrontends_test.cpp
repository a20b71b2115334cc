// The core's String front ends over the implementation: boxes, Strings of C
// texts and CStrings, Ids, text results and format statements.
#include <string>
#include <type_traits>

#include "implementation/strings/stringconversion_impl/stringconversion_impl.h"
#include "strings/stringfixture.h"
#include "tarvo/stringconversion.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/formatstatement.h"
#include "tarvo/id.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/textresult.h"

namespace tarvo::testing
{
namespace
{

using StringFrontEnds = StringFixture;

// The literal cache keys on the address: a pointer to a buffer must not compile.
template <typename T>
concept TakesLiteral = requires(T text) { GetStringLiteral(text); };
// The first type is that of a literal such as "abc": three characters and the terminator.
static_assert(TakesLiteral<const char (&)[4]>);
static_assert(!TakesLiteral<const char*>);
static_assert(!TakesLiteral<char*>);

// The caller owns one reference and gives it back with ReleaseCStringRef. A length of -1 takes the
// text up to its terminator; an explicit length keeps zeros inside it.
CString* MakeCString(const char* text, Int length)
{
	CString* s = cstringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	AddReference(s);
	EXPECT_EQ(cstringInterfaceTable.SetChars(s, text, length), nullptr);
	return s;
}

TEST_F(StringFrontEnds, TakeBoxedString)
{
	String* out = Make(U"old");
	const Int frees = _allocator.GetFreeCount();
	// A null box still releases the old String and leaves out null.
	TakeBoxedString(out, nullptr);
	EXPECT_EQ(out, nullptr);
	// Only the old String and its object went.
	EXPECT_EQ(_allocator.GetFreeCount() - frees, 1);

	// The test never frees the box. It belongs to TakeBoxedString after the call, and the
	// fixture's leak check would count it if it stayed.
	auto* box = static_cast<StringBox*>(systemMethodTable.Alloc(Int(sizeof(StringBox)), TARVO_SOURCE_LOCATION));
	box->_string = Make(U"boxed");
	TakeBoxedString(out, box);
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(Chars(out), U"boxed");
	// One reference counts as 8 once CountOf has masked the flag bits, so the box's reference was
	// moved, not added to.
	EXPECT_EQ(CountOf(out), 8u);
	Release(out);
}

TEST_F(StringFrontEnds, StringsFromCTextsAndCStrings)
{
	String* s = nullptr;
	String::FromCText(s, "\xC3\xA9t\xC3\xA9");
	EXPECT_EQ(Chars(s), U"\u00e9t\u00e9");
	// A lone continuation byte is not valid UTF-8: the old String is released and s becomes null.
	String::FromCText(s, "\x80");
	EXPECT_EQ(s, nullptr);

	// Six bytes: a, the zero, b and three for the euro sign. FromCStringUtf8 goes by the length
	// and gives four characters, while FromCString below ends at the zero and gives just "a".
	CString* c = MakeCString("a\0b\xE2\x82\xAC", 6);
	String::FromCStringUtf8(s, c);
	EXPECT_EQ(Chars(s), (std::u32string{U'a', 0, U'b', U'\u20ac'}));
	EXPECT_EQ(String::FromCString(s, c, nullptr), nullptr);
	EXPECT_EQ(Chars(s), U"a");
	// A null CString gives an empty String, not a null one.
	EXPECT_EQ(String::FromCString(s, nullptr, nullptr), nullptr);
	EXPECT_EQ(Chars(s), U"");
	Release(s);
	// Release takes the pointer by value, so s would dangle and the next call would treat it as an
	// old String to replace.
	s = nullptr;
	_allocator.FailNextAllocations(1);
	EXPECT_EQ(String::FromCString(s, c, nullptr), PrivateGetNullReturnError(1));
	EXPECT_EQ(s, nullptr);
	ReleaseCStringRef(c);
}

TEST_F(StringFrontEnds, AppendingCopiesASharedStringFirst)
{
	String* base = Make(U"base");
	String* shared = base;
	// Two owners now share one String, so the append has to give shared its own copy and leave
	// base unchanged.
	AddReference(shared);
	CString* c = MakeCString("+\xC3\xA9", -1);
	String::AppendCString(shared, c);
	EXPECT_NE(shared, base);
	EXPECT_EQ(Chars(shared), U"base+\u00e9");
	EXPECT_EQ(Chars(base), U"base");

	String* out = nullptr;
	ConcatStringAndText(out, base, " and more");
	EXPECT_EQ(Chars(out), U"base and more");
	EXPECT_EQ(Chars(base), U"base");
	// Back to one reference: the append gave up shared's hold on base, and the concatenation kept
	// none.
	EXPECT_EQ(CountOf(base), 8u);
	ConcatStringAndText(out, nullptr, "only text");
	EXPECT_EQ(Chars(out), U"only text");

	// A failed append releases the target.
	// The temporary String takes one block (UTF-8 decodes in place); the
	// second, the target's room, fails.
	String* target = Make(U"0123456789abcdef");
	_allocator.FailAllocationsAfter(1);
	EXPECT_TRUE(IsStop(Capture([&] { String::AppendCString(target, c); }), "Stop"));
	_allocator.StopFailing();
	EXPECT_EQ(target, nullptr);
	// EXPECT_EQ goes on after a failure, so a target that was wrongly kept is released here and
	// does not show up as a leak too.
	if (target)
		Release(target);
	Release(out);
	Release(shared);
	Release(base);
	ReleaseCStringRef(c);
}

TEST_F(StringFrontEnds, CharactersIdsAndNullptr)
{
	String* s = nullptr;
	CharToString(s, 'A');
	EXPECT_EQ(Chars(s), U"A");
	// 0xE9 alone is an incomplete UTF-8 sequence, so the result is null and not the character
	// U+00E9.
	CharToString(s, char(0xE9));
	EXPECT_EQ(s, nullptr);

	ObjectToStringOrNullptr(s, nullptr, nullptr);
	EXPECT_EQ(Chars(s), U"nullptr");
	const Id id("tarvo.\xC3\xA9");
	ObjectToStringOrNullptr(s, &id, nullptr);
	EXPECT_EQ(Chars(s), U"tarvo.\u00e9");
	// Unlike ObjectToStringOrNullptr, a null Id pointer gives empty text, not "nullptr".
	IdPointerToString(s, nullptr);
	EXPECT_EQ(Chars(s), U"");
	Release(s);

	CString* c = nullptr;
	Id::ToCString(c, id);
	EXPECT_STREQ(cstringInterfaceTable.GetCharPointer(c)._text, "tarvo.\xC3\xA9");
	Id copy;
	EXPECT_TRUE(copy.InitFromCString(c));
	EXPECT_TRUE(copy.IsCounted());
	EXPECT_EQ(copy, id);
	// A null CString counts as success and empties the Id; false is kept for a failed allocation,
	// as below.
	EXPECT_TRUE(copy.InitFromCString(nullptr));
	EXPECT_TRUE(copy.IsEmpty());
	_allocator.FailNextAllocations(1);
	EXPECT_FALSE(copy.InitFromCString(c));
	// c still holds a CString here. The failing call must release it as well as set c to null,
	// since nothing later frees it.
	_allocator.FailNextAllocations(1);
	Id::ToCString(c, id);
	EXPECT_EQ(c, nullptr);
}

TEST_F(StringFrontEnds, TheUtf8DecoderIsTheRegisteredDecoding)
{
	EXPECT_NE(GetUtf8Decoder(), nullptr);
	EXPECT_EQ(GetStreamConversionOperations(GetUtf8Decoder()).GetCounterpart(GetUtf8Decoder()), Id("string.utf8.enc"));
	// With the entry emptied the next lookup gives null, so the decoder found above must not have
	// been cached.
	testkit::ScopedDeclaredObject missing(utf8DecodingEntry, nullptr);
	EXPECT_EQ(GetUtf8Decoder(), nullptr);
}

TEST_F(StringFrontEnds, TextResultsAreRealStrings)
{
	String* s = nullptr;
	SetStringFromText(s, "r\xC3\xA9sult");
	EXPECT_EQ(Chars(s), U"r\u00e9sult");
	EXPECT_EQ(CountOf(s), 8u);
	SetStringFromText(s, "\xFF");
	EXPECT_EQ(s, nullptr);
}

TEST_F(StringFrontEnds, ArrayTextsAreBracedAndCommaSeparated)
{
	// The element texts come from the number conversions.
	const StringConversionTable savedConversions = stringConversionTable;
	// This fills a global table that StringFixture does not save, hence the copy taken before and
	// put back at the end.
	BindStringConversion();
	AdapterArray<Char> bytes;
	AdapterArray<UInt32> values;
	const ArrayAdapter ba = MakeArrayAdapter(bytes);
	const ArrayAdapter va = MakeArrayAdapter(values);
	String* s = nullptr;
	ba._table->ToString(s, &ba, nullptr);
	EXPECT_EQ(Chars(s), U"{}");
	ASSERT_TRUE(ba._table->InsertBlock(&ba, 0, {"ab", 2}));
	// 97 is also the code of 'a': the Char array prints the letter, the UInt32 array the number.
	// 4000000000 lies above the Int32 range, so it must be printed as unsigned.
	const UInt32 numbers[] = {97, 4000000000u};
	ASSERT_TRUE(va._table->InsertBlock(&va, 0, {numbers, 2}));
	ba._table->ToString(s, &ba, nullptr);
	EXPECT_EQ(Chars(s), U"{a,b}");
	va._table->ToString(s, &va, nullptr);
	EXPECT_EQ(Chars(s), U"{97,4000000000}");
	Release(s);
	stringConversionTable = savedConversions;
}

class FormatStatements : public StringFixture
{
protected:
	// Runs before StringFixture's destructor, which frees the string interfaces and then counts
	// live blocks. The statement may be null here, as in the hash test.
	~FormatStatements() override { FormatStatement::Free(_statement); }

	// Get hands out a reference of its own, released once the text is copied. "<null>" tells a
	// missing value from an empty one.
	std::string Get(const FormatStatement* statement, const char* key)
	{
		CString* value = nullptr;
		FormatStatement::Get(value, statement, key);
		std::string text = value ? cstringInterfaceTable.GetCharPointer(value)._text : "<null>";
		if (value)
			ReleaseCStringRef(value);
		return text;
	}

	void Set(const char* key, const char* value)
	{
		CString* c = MakeCString(value, -1);
		EXPECT_EQ(FormatStatement::Set(_statement, key, c), nullptr);
		// The test's reference goes at once, so the map must hold its own.
		ReleaseCStringRef(c);
	}

	FormatStatement* _statement = nullptr;
};

TEST_F(FormatStatements, KeysHashByTheIdPolynomial)
{
	// A null key and an empty key share the hash 0.
	EXPECT_EQ(FormatKeyHash::Hash(static_cast<const char*>(nullptr)), 0u);
	EXPECT_EQ(FormatKeyHash::Hash(""), 0u);
	EXPECT_EQ(FormatKeyHash::Hash("int"), HashIdText("int", 3));
}

TEST_F(FormatStatements, SetGetAndTheEmptyKey)
{
	FormatStatement::Create(_statement);
	ASSERT_NE(_statement, nullptr);
	Set("", "fallback");
	EXPECT_EQ(_statement->GetMap().GetBucketCount(), 64);
	// While "int" has no entry, its lookup falls back to the value under the empty key.
	const struct
	{
		const char* key;
		const char* expected;
	} before[] = {{"int", "fallback"}, {"", "fallback"}};
	for (const auto& c : before)
		EXPECT_EQ(Get(_statement, c.key), c.expected) << c.key;
	Set("int", "x");
	EXPECT_EQ(Get(_statement, "int"), "x");
	CString* old = nullptr;
	// This second reference keeps the old value alive through the replacement. Its count would
	// stay at 16 if the map did not release its own.
	FormatStatement::Get(old, _statement, "int");
	Set("int", "08");
	EXPECT_EQ(Get(_statement, "int"), "08");
	EXPECT_EQ(CountOf(old), 8u) << "the replaced value was released by the map";
	ReleaseCStringRef(old);
	EXPECT_EQ(Get(nullptr, "int"), "<null>");
	// Setting on a null statement does nothing and reports no error.
	EXPECT_EQ(FormatStatement::Set(nullptr, "int", nullptr), nullptr);
}

TEST_F(FormatStatements, CopiesInUsedBucketOrderAndOntoThemselves)
{
	FormatStatement::Create(_statement);
	Set("int", "x");
	Set("float", "3");
	Set("other", "y");
	FormatStatement* copy = nullptr;
	FormatStatement::CopyFrom(copy, _statement);
	ASSERT_NE(copy, nullptr);
	std::string order;
	std::string copyOrder;
	// The order follows the hash buckets, so the two maps are compared with each other and not
	// with a fixed sequence.
	for (auto& node : _statement->GetMap())
		order += cstringInterfaceTable.GetCharPointer(node.GetKey().Get())._text;
	for (auto& node : copy->GetMap())
		copyOrder += cstringInterfaceTable.GetCharPointer(node.GetKey().Get())._text;
	EXPECT_EQ(copyOrder, order);
	EXPECT_EQ(Get(copy, "float"), "3");

	// Source and target are the same statement, so the copy must not clear the target before
	// reading the source.
	FormatStatement::CopyFrom(copy, copy);
	EXPECT_EQ(Get(copy, "other"), "y");
	FormatStatement::CopyFrom(copy, nullptr);
	EXPECT_EQ(copy, nullptr);
	FormatStatement::Free(copy);
	EXPECT_EQ(copy, nullptr);
}

TEST_F(FormatStatements, ACopyThatRunsOutOfMemoryKeepsWhatItCopied)
{
	FormatStatement::Create(_statement);
	Set("int", "x");
	Set("float", "3");
	FormatStatement* copy = nullptr;
	// The statement, its two tables and one entry.
	_allocator.FailAllocationsAfter(4);
	FormatStatement::CopyFrom(copy, _statement);
	_allocator.StopFailing();
	ASSERT_NE(copy, nullptr);
	// The fifth allocation, for the second entry, failed. A copy that is not null may therefore be
	// incomplete.
	EXPECT_EQ(copy->GetMap().GetCount(), 1);
	FormatStatement::Free(copy);
}

TEST_F(FormatStatements, AllocationFailures)
{
	_allocator.FailNextAllocations(1);
	EXPECT_TRUE(IsStop(Capture([&] { FormatStatement::Create(_statement); }), "Stop"));
	EXPECT_EQ(_statement, nullptr);
	FormatStatement::Create(_statement);
	Set("int", "x");
	CString* value = MakeCString("y", -1);
	// Two allocations succeed inside Set and the third fails, so the half-made entry must be
	// undone. The lookup then gives "<null>" because this statement has no empty key to fall back
	// on.
	_allocator.FailAllocationsAfter(2);
	EXPECT_NE(FormatStatement::Set(_statement, "float", value), nullptr);
	_allocator.StopFailing();
	EXPECT_EQ(Get(_statement, "float"), "<null>");
	// A failed Set leaves the caller's reference with the caller.
	ReleaseCStringRef(value);
}

} // namespace
} // namespace tarvo::testing
