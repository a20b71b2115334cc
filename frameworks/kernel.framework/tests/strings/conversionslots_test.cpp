// The slots of "tarvo.StringConversion#1": their order, the text-to-number
// slots and their shared errors, scanning, hexadecimal, memory-size and
// CString texts, and the line ends.
#include <cmath>
#include <cstddef>
#include <limits>
#include <regex>

#include "strings/conversionfixture.h"
#include "implementation/strings/stringconversion_impl/conversionslots.h"
#include "tarvo/corebindings.h"
#include "tarvo/interfaceimplementation.h"

namespace tarvo::testing
{
namespace
{

// These tests drive the slots through stringConversionTable, which the base fixture fills before
// each test and puts back after it. Block turns test text into the character view a slot reads,
// and Outcome turns the slot's Result into one comparable string. A shared parse error reports its
// message only when it is made, so Note pairs that message with the error object, and MessageOf
// finds it again when a later parse returns the same object. The base fixture releases the shared
// errors at the end of a test, so the next one starts without them.
class ConversionSlotsTest : public ConversionFixture
{
protected:
	// Backing store of the view that Block returns. A second call to Block replaces it, so only
	// the latest view may be used.
	std::u32string _chars;

	// Widens each char to one unit without decoding UTF-8, so it suits ASCII text only. The view
	// borrows _chars and the length counts units, not bytes.
	CharBlock Block(const std::string& text)
	{
		_chars.assign(text.begin(), text.end());
		return {reinterpret_cast<const Utf32Char*>(_chars.data()), Int(_chars.size())};
	}

	// The message of a shared error: the one recorded when it was made.
	std::string MessageOf(ErrorMarker error)
	{
		// Compares the error object behind the marker, since two markers may lead to the same
		// shared error.
		for (const auto& [made, message] : _made)
			if (made == *error)
				return message;
		// The question mark also tells Note that this error has no message on record yet.
		return "?";
	}

	// Notes the message of each newly made error.
	void Note(ErrorMarker error)
	{
		// Must run before another message is recorded, because it takes the latest one. A known
		// error is skipped: it sent no new message, so the latest one may belong to a different
		// error.
		if (error && !messages.empty() && MessageOf(error) == "?")
			_made.emplace_back(*error, messages.back());
	}

	template <typename T>
	std::string Outcome(const Result<T>& result)
	{
		// Noting comes before the lookup, otherwise the first failure of each kind would read as a
		// question mark.
		Note(result._error);
		if (result._error)
			return "error: " + MessageOf(result._error);
		// to_string prints a floating value with six decimals, which is why 1.5 is expected as
		// 1.500000 in the tables below.
		if constexpr (std::is_floating_point_v<T>)
			return std::to_string(result._value);
		else
			return std::to_string(result._value);
	}

	// Holds bare pointers for comparison only; no reference is taken on the errors.
	std::vector<std::pair<const ErrorInterface*, std::string>> _made;
};

TEST_F(ConversionSlotsTest, TheTwentyTwoSlotsInTheirOrder)
{
// Fails at compile time if a member moves. Index 21 must lie 21 pointers into the table, which is
// byte 168 with 8-byte pointers.
#define SLOT(name, index) static_assert(offsetof(StringConversionTable, name) == index * sizeof(void*))
	SLOT(FormatFloat32, 0);
	SLOT(FormatFloat64, 1);
	SLOT(FormatInt, 2);
	SLOT(FormatUInt, 3);
	SLOT(FormatIntCString, 4);
	SLOT(FormatUIntCString, 5);
	SLOT(MemorySizeToString, 6);
	SLOT(UInt32ToHexString, 7);
	SLOT(UInt64ToHexString, 8);
	SLOT(ToFloat32, 9);
	SLOT(ToFloat64, 10);
	SLOT(ToInt64, 11);
	SLOT(ToInt32, 12);
	SLOT(ToUInt64, 13);
	SLOT(ToUInt32, 14);
	SLOT(ParseFloat, 15);
	SLOT(ParseInteger, 16);
	SLOT(GetLineEnd, 17);
	SLOT(GetCLineEnd, 18);
	SLOT(FormatString, 19);
	SLOT(ScanString, 20);
	SLOT(ScanValue, 21);
#undef SLOT
	StringConversionTable table{};
	stringconversion::FillStringConversionTable(table);
	// Reading the struct as an array of pointers relies on the asserts above, which show one
	// pointer per index without gaps.
	const void* const* slots = reinterpret_cast<const void* const*>(&table);
	const void* expected[] = {reinterpret_cast<const void*>(&stringconversion::FormatFloat32), reinterpret_cast<const void*>(&stringconversion::FormatFloat64),
		reinterpret_cast<const void*>(&stringconversion::FormatInt), reinterpret_cast<const void*>(&stringconversion::FormatUInt),
		reinterpret_cast<const void*>(&stringconversion::FormatIntCString), reinterpret_cast<const void*>(&stringconversion::FormatUIntCString),
		reinterpret_cast<const void*>(&stringconversion::MemorySizeToString), reinterpret_cast<const void*>(&stringconversion::UInt32ToHexString),
		reinterpret_cast<const void*>(&stringconversion::UInt64ToHexString), reinterpret_cast<const void*>(&stringconversion::ToFloat32),
		reinterpret_cast<const void*>(&stringconversion::ToFloat64), reinterpret_cast<const void*>(&stringconversion::ToInt64),
		reinterpret_cast<const void*>(&stringconversion::ToInt32), reinterpret_cast<const void*>(&stringconversion::ToUInt64),
		reinterpret_cast<const void*>(&stringconversion::ToUInt32), reinterpret_cast<const void*>(&stringconversion::ParseFloat),
		reinterpret_cast<const void*>(&stringconversion::ParseInteger), reinterpret_cast<const void*>(&stringconversion::GetLineEnd),
		reinterpret_cast<const void*>(&stringconversion::GetCLineEnd), reinterpret_cast<const void*>(&stringconversion::FormatString),
		reinterpret_cast<const void*>(&stringconversion::ScanString), reinterpret_cast<const void*>(&stringconversion::ScanValue)};
	for (Int k = 0; k < STRING_CONVERSION_SLOT_COUNT; ++k)
		EXPECT_EQ(slots[k], expected[k]) << k;
	// Looks at the bound client table rather than the local one. Index 21 is the last slot, so a
	// binding that stopped early would show here.
	EXPECT_EQ(reinterpret_cast<const void*>(stringConversionTable.ScanValue), expected[21]);
}

TEST_F(ConversionSlotsTest, SharedErrorEntriesRunInTableOrder)
{
	const InitializationEntity* entries = stringconversion::GetSharedErrorEntries();
	for (Int k = 0; k < SHARED_PARSE_ERROR_COUNT; ++k)
	{
		// The entries share one id, so only their position in the array tells them apart.
		EXPECT_EQ(std::string(entries[k]._id.GetCString(), size_t(entries[k]._id.GetLength())), "stringconversion_impl");
		EXPECT_TRUE(entries[k]._startup());
	}
	// The position here is the index of the error: the fourth text belongs to entry 3, which the
	// next test starts on its own.
	EXPECT_EQ(messages, (std::vector<std::string>{"StringToFloat conversion failed.", "ToInt/ToFloat: String contains additional characters.",
							"Value too large for Float32.", "StringToInt conversion failed.", "StringToInt: Number must be unsigned.",
							"StringToInt: Number too large."}));
	// A parse after the entries makes nothing new.
	EXPECT_NE(stringConversionTable.ToInt64(Block("x"), 0)._error, nullptr);
	// The failed parse of "x" above returned the error that entry 3 had made; a fresh one would
	// have been the seventh message.
	EXPECT_EQ(messages.size(), 6u);
	// The shutdown function is handed to its invoker rather than called directly.
	for (Int k = 0; k < SHARED_PARSE_ERROR_COUNT; ++k)
		entries[k]._shutdownInvoker(entries[k]._shutdown);
}

TEST_F(ConversionSlotsTest, AFailingParseBeforeTheEntriesMakesItsErrorOnce)
{
	const ErrorMarker first = stringConversionTable.ToInt64(Block("x"), 0)._error;
	// A different slot and an empty text, yet the same failure and so the same shared error.
	const ErrorMarker second = stringConversionTable.ToInt32(Block(""), 0)._error;
	ASSERT_NE(first, nullptr);
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(*first, *second);
	EXPECT_EQ(messages, std::vector<std::string>{"StringToInt conversion failed."});
	// The entry finds it made and keeps it.
	EXPECT_TRUE(stringconversion::GetSharedErrorEntries()[3]._startup());
	// A sign without digits fails in the same way, and still gives the object made before the
	// startup ran.
	EXPECT_EQ(*stringConversionTable.ToUInt64(Block("+"), 0)._error, *first);
	EXPECT_EQ(messages.size(), 1u);
}

TEST_F(ConversionSlotsTest, WithoutMemoryAFailingParseStillGivesAnError)
{
	// With 100 failures queued, a second attempt to allocate the error would fail as well, so the
	// result has to come from something that needs no new memory.
	_allocator.FailNextAllocations(100);
	const ErrorMarker error = stringConversionTable.ToInt64(Block("x"), 0)._error;
	_allocator.StopFailing();
	// Both levels are checked, since the marker could be set while the error object behind it is
	// null.
	ASSERT_NE(error, nullptr);
	ASSERT_NE(*error, nullptr);
}

struct ParseCase
{
	const char* slot;
	const char* text;
	Int flags;
	const char* outcome;
};

TEST_F(ConversionSlotsTest, TextToNumberSlots)
{
	const std::string trailing = "error: ToInt/ToFloat: String contains additional characters.";
	const std::string intFailed = "error: StringToInt conversion failed.";
	const std::string tooLarge = "error: StringToInt: Number too large.";
	const std::string floatFailed = "error: StringToFloat conversion failed.";
	const std::string unsignedOnly = "error: StringToInt: Number must be unsigned.";
	// With flags 0 the whole text must be used, so "42 " fails; with 1 the rest is ignored and it
	// gives 42. Leading blanks are skipped, 0x switches to hexadecimal and a comma works as the
	// decimal point. The limits come in pairs: 4294967295 fits UInt32 and 4294967296 does not. A
	// minus sign on an unsigned slot has its own error. A value beyond Float64, such as 1e999,
	// counts as a failed conversion, while 1e39 is a valid Float64 and is refused only by the
	// narrowing to Float32.
	const std::vector<std::tuple<std::string, std::string, Int, std::string>> cases = {
		{"Int64", "  -42", 0, "-42"},
		{"Int64", "42 ", 0, trailing},
		{"Int64", "42 ", 1, "42"},
		{"Int64", "+", 0, intFailed},
		{"Int64", "", 0, intFailed},
		{"Int64", "   ", 0, intFailed},
		{"Int64", "0x1F", 0, "31"},
		{"Int64", "12ab", 0, trailing},
		{"Int64", "12ab", 1, "12"},
		{"Int64", "9223372036854775808", 0, tooLarge},
		{"Int64", "-9223372036854775808", 0, "-9223372036854775808"},
		{"Int32", "2147483648", 0, tooLarge},
		{"Int32", "-2147483648", 0, "-2147483648"},
		{"Int32", "0x7fffffff", 0, "2147483647"},
		{"UInt32", "4294967295", 0, "4294967295"},
		{"UInt32", "4294967296", 0, tooLarge},
		{"UInt32", "-1", 0, unsignedOnly},
		{"UInt64", "18446744073709551615", 0, "18446744073709551615"},
		{"UInt64", "-1", 0, unsignedOnly},
		{"Float64", "1,5", 0, "1.500000"},
		{"Float64", "1e999", 0, floatFailed},
		{"Float64", "2.5x", 0, trailing},
		{"Float64", "2.5x", 1, "2.500000"},
		{"Float32", "1e39", 0, "error: Value too large for Float32."},
		{"Float32", "-1e39", 0, "error: Value too large for Float32."},
		{"Float32", "inf", 0, "error: Value too large for Float32."},
		{"Float32", "1.5", 0, "1.500000"},
	};
	for (const auto& [slot, text, flags, outcome] : cases)
	{
		// The view stays valid through the slot call because nothing calls Block again before the
		// next round.
		const CharBlock block = Block(text);
		std::string got;
		// A name that matches no branch ends up at ToFloat32, so a new slot name in the table
		// needs its own branch here.
		if (slot == "Int64")
			got = Outcome(stringConversionTable.ToInt64(block, flags));
		else if (slot == "Int32")
			got = Outcome(stringConversionTable.ToInt32(block, flags));
		else if (slot == "UInt32")
			got = Outcome(stringConversionTable.ToUInt32(block, flags));
		else if (slot == "UInt64")
			got = Outcome(stringConversionTable.ToUInt64(block, flags));
		else if (slot == "Float64")
			got = Outcome(stringConversionTable.ToFloat64(block, flags));
		else
			got = Outcome(stringConversionTable.ToFloat32(block, flags));
		EXPECT_EQ(got, outcome) << slot << " '" << text << "' " << flags;
	}
}

TEST_F(ConversionSlotsTest, FloatReadersKeepExtremesAndNaN)
{
	// 5e-324 is the smallest positive Float64, a subnormal number. It must not be rounded to zero
	// or reported as out of range.
	const Result<Float64> smallest = stringConversionTable.ToFloat64(Block("5e-324"), 0);
	EXPECT_EQ(smallest._error, nullptr);
	EXPECT_EQ(smallest._value, 5e-324);
	// Just below the Float32 maximum of about 3.4028e38, so it passes where 1e39 is refused.
	const Result<Float32> largest = stringConversionTable.ToFloat32(Block("3.4e38"), 0);
	EXPECT_EQ(largest._error, nullptr);
	EXPECT_EQ(largest._value, 3.4e38f);
	// NaN passes the range check that refuses infinity. It is unequal even to itself, hence isnan
	// instead of a comparison.
	const Result<Float32> nan = stringConversionTable.ToFloat32(Block("nan"), 0);
	EXPECT_EQ(nan._error, nullptr);
	EXPECT_TRUE(std::isnan(nan._value));
}

TEST_F(ConversionSlotsTest, ParseIntegerAndIllegalBase)
{
	// Starts at a value that no parse can report, so a count that was never written would be
	// noticed.
	Int used = -5;
	// Stops at g, which is no base 16 digit: 15 * 16 + 15 = 255 from two characters. The rest is
	// no error here, unlike in the To slots with flags 0.
	Result<Int> r = stringConversionTable.ParseInteger(Block("ffg"), 16, false, true, used);
	EXPECT_EQ(r._value, 255);
	EXPECT_EQ(used, 2);
	r = stringConversionTable.ParseInteger(Block("FF"), 16, false, true, used);
	EXPECT_EQ(r._value, 255);
	// Drops earlier messages so that the counts below cover the illegal bases alone.
	messages.clear();
	// Ten digits and 26 letters give 36 digit characters, so base 37 is the first one without
	// enough of them.
	const ErrorMarker first = stringConversionTable.ParseInteger(Block("1"), 37, false, true, used)._error;
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(messages, std::vector<std::string>{"Illegal base."});
	// Each illegal base is a new error.
	EXPECT_NE(stringConversionTable.ParseInteger(Block("1"), 37, false, true, used)._error, nullptr);
	// Two messages for two calls: this error is not shared, unlike those of the To slots.
	EXPECT_EQ(messages.size(), 2u);
	// The semicolon ends the number without an error, and the count of 3 lets a caller go on from
	// there.
	const Result<Float64> f = stringConversionTable.ParseFloat(Block("2.5;"), used);
	EXPECT_EQ(f._value, 2.5);
	EXPECT_EQ(used, 3);
}

TEST_F(ConversionSlotsTest, ScanValue)
{
	Int used = 0;
	// Starts as true so that the first successful scan has to clear it.
	Bool failed = true;
	String* c = MakeText("c");
	String* x = MakeText("X");
	String* lowerX = MakeText("x");
	// Option c takes one character and returns its code, 65 for A, leaving the dots unread.
	EXPECT_EQ(stringConversionTable.ScanValue(Block("A..."), true, used, c, failed), 65);
	EXPECT_EQ(used, 1);
	EXPECT_FALSE(failed);
	// The case of the option is the case of the digits it accepts: x reads ff as 255, while X
	// below refuses the same text and returns 0.
	EXPECT_EQ(stringConversionTable.ScanValue(Block("ff;"), true, used, lowerX, failed), 255);
	EXPECT_EQ(used, 2);
	EXPECT_EQ(stringConversionTable.ScanValue(Block("ff;"), true, used, x, failed), 0);
	EXPECT_TRUE(failed);
	// Without an option the text is decimal. The second argument decides whether a sign is
	// allowed: the same -12 fails when it is false.
	EXPECT_EQ(stringConversionTable.ScanValue(Block("-12"), true, used, nullptr, failed), -12);
	EXPECT_FALSE(failed);
	EXPECT_EQ(stringConversionTable.ScanValue(Block("-12"), false, used, nullptr, failed), 0);
	EXPECT_TRUE(failed);
	Release(c);
	Release(x);
	Release(lowerX);
}

// Adapts ScanValue to the callback type of ScanString, always allowing a sign. The target is
// written even when the scan fails, and then gets the 0 that ScanValue returns.
void ScanInteger(void* value, const CharBlock& remaining, Int& used, const String* option, Bool& failed)
{
	*static_cast<Int*>(value) = stringConversionTable.ScanValue(remaining, true, used, option, failed);
}

TEST_F(ConversionSlotsTest, ScanString)
{
	struct ScanCase
	{
		const char* input;
		const char* format;
		// How many targets are offered, which need not equal the number of placeholders in the
		// format.
		Int count;
		Bool result;
		// Characters of the input used up, or -1 when the scan fails.
		Int consumed;
		// The first target after the call. It keeps a value scanned before a later failure, as in
		// the case with too many placeholders.
		Int first;
		// A regular expression for the report without its source location, hence the escaped
		// brackets. Empty means that nothing may be printed.
		const char* report;
	};
	// Input that ends early leaves the rest of the format unused, so "a=5" satisfies "a=@ @" with
	// one target. A doubled @ stands for the character itself: "@@@" reads "@7" as a literal @ and
	// then the number 7. An unclosed brace fails without a report. {X} reads the lower-case ff
	// although ScanValue refuses that with X, so ScanString hands the option on in lower case.
	const ScanCase cases[] = {
		{"a=5", "a=@", 1, true, 3, 5, ""},
		{"a=5", "b=@", 1, false, -1, 0, "Input string \"a=5\" doesn't match format string"},
		{"a=5", "a=@ @", 1, true, 3, 5, ""},
		{"a=5 6", "a=@ @", 1, false, -1, 5, "ScanString contains too many '@' placeholders in string \"a=5 6\""},
		{"a=5 6", "a=@ @", 2, true, 5, 5, ""},
		{"@7", "@@@", 1, true, 2, 7, ""},
		{"x7", "@@@", 1, false, -1, 0, "Input string \"x7\" doesn't match format string \\(@ incorrectly used\\)"},
		{"a=q", "a=@", 1, false, -1, 0, "ScanString parameter conversion for string \"a=q\" failed"},
		{"a=5", "a=@", 2, false, -1, 5, "ScanString contains not enough '@' placeholders in string \"a=5\""},
		{"a=5", "a=@{x", 1, false, -1, 0, ""},
		{"v=ff", "v=@{X}", 1, true, 4, 255, ""},
		{"v=A", "v=@{C}", 1, true, 3, 65, ""},
	};
	for (const ScanCase& c : cases)
	{
		String* input = MakeText(c.input);
		String* format = MakeText(c.format);
		Int values[2] = {0, 0};
		void* targets[] = {&values[0], &values[1]};
		const ScanArgumentFunction functions[] = {&ScanInteger, &ScanInteger};
		// Neither -1 nor any expected count, so the slot has to write it on success and on failure
		// alike.
		Int consumed = 99;
		Bool result = false;
		const std::string output = Capture([&] { result = stringConversionTable.ScanString(input, format, &consumed, c.count, targets, functions); });
		EXPECT_EQ(result, c.result) << c.input << " / " << c.format;
		EXPECT_EQ(consumed, c.consumed) << c.input << " / " << c.format;
		EXPECT_EQ(values[0], c.first) << c.input << " / " << c.format;
		// Appends the bracketed file name and line that end a report. regex_match must cover the
		// whole output, so a second report fails the test, and an empty pattern accepts only empty
		// output.
		const std::string pattern = *c.report ? std::string(c.report) + " \\[[a-z_]+\\.cpp\\([0-9]+\\)\\]\n" : "";
		EXPECT_TRUE(std::regex_match(output, std::regex(pattern))) << output;
		Release(input);
		Release(format);
	}
}

TEST_F(ConversionSlotsTest, HexMemoryAndCStringTexts)
{
	// Starts as null and is reused: the first call makes the String and each later one replaces
	// its text, so one release at the end is enough.
	String* s = nullptr;
	// The first flag adds the 0x prefix, the second pads with zeros to the full width: 16 digits
	// for 64 bits and 8 for 32 bits.
	stringConversionTable.UInt64ToHexString(s, 0, false, false, nullptr);
	EXPECT_EQ(Utf8(s), "0");
	stringConversionTable.UInt64ToHexString(s, 0, true, false, nullptr);
	EXPECT_EQ(Utf8(s), "0x0");
	stringConversionTable.UInt64ToHexString(s, 0xAB, false, true, nullptr);
	EXPECT_EQ(Utf8(s), "00000000000000AB");
	stringConversionTable.UInt32ToHexString(s, 0xAB, true, true, nullptr);
	EXPECT_EQ(Utf8(s), "0x000000AB");
	// The flag chooses units of 1024 over units of 1000. 1073741825 is one byte more than 1024^3
	// and 1001 is one more than 1000, and both round to 1.00.
	stringConversionTable.MemorySizeToString(s, 1073741825, true);
	EXPECT_EQ(Utf8(s), "1.00 GiB");
	stringConversionTable.MemorySizeToString(s, 1001, false);
	EXPECT_EQ(Utf8(s), "1.00 KB");

	FormatStatement* statement = nullptr;
	FormatStatement::Create(statement);
	// With a statement the digits turn lower case and the prefix is dropped, although the same
	// flags gave 0x000000AB above.
	stringConversionTable.UInt32ToHexString(s, 0xAB, true, true, &statement);
	EXPECT_EQ(Utf8(s), "000000ab");
	stringConversionTable.UInt64ToHexString(s, 0xAB, true, true, &statement);
	EXPECT_EQ(Utf8(s), "00000000000000ab");
	FormatStatement::Free(statement);
	Release(s);

	CString* c = cstringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	// Takes the reference that ReleaseCStringRef gives back below.
	AddReference(c);
	EXPECT_EQ(cstringInterfaceTable.SetChars(c, "n=", -1), nullptr);
	// The CString formatters append instead of replacing: "n=", then "-42", then "7" make
	// "n=-427".
	stringConversionTable.FormatIntCString(c, -42, 8, nullptr);
	stringConversionTable.FormatUIntCString(c, 7, 1, nullptr);
	EXPECT_STREQ(cstringInterfaceTable.GetCharPointer(c)._text, "n=-427");
	ReleaseCStringRef(c);

	// A null CString stays null, whereas the String slots above make a String from null.
	CString* none = nullptr;
	stringConversionTable.FormatIntCString(none, 1, 8, nullptr);
	EXPECT_EQ(none, nullptr);
}

TEST_F(ConversionSlotsTest, LineEndsAreTheCachedLiterals)
{
	// The slots return references to stored pointers, so equal pointers show that no new text is
	// made per call. Nothing is released here, as the test takes no reference.
	String* const& first = stringConversionTable.GetLineEnd();
	String* const& second = stringConversionTable.GetLineEnd();
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first, second);
	EXPECT_EQ(Utf8(first), "\n");
	CString* const& c = stringConversionTable.GetCLineEnd();
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c, stringConversionTable.GetCLineEnd());
	EXPECT_STREQ(cstringInterfaceTable.GetCharPointer(c)._text, "\n");
}

} // namespace
} // namespace tarvo::testing

namespace tarvo::testing
{
namespace
{

// Needs no fixture: it compares the registration record with a table filled locally and with the
// client's binding, without calling a slot.
TEST(StringConversionRegistration, TheImplementationMatchesTheClientTable)
{
	const InterfaceImplementation& record = stringconversion::GetImplementationRecord();
	EXPECT_EQ(std::string(record._id.GetCString(), size_t(record._id.GetLength())), "tarvo.StringConversion#1");
	EXPECT_EQ(record._kind, EntityBase::KIND::INTERFACE);
	EXPECT_STREQ(record._implementationName, "StringConversionImpl");
	EXPECT_STREQ(record._configurationKey, "tarvo.StringConversion");
	// Stops the test on a mismatch, because the loop below indexes the record's arrays by this
	// count.
	ASSERT_EQ(record._slotCount, STRING_CONVERSION_SLOT_COUNT);
	StringConversionTable table{};
	stringconversion::FillStringConversionTable(table);
	const MethodSlot* expected = reinterpret_cast<const MethodSlot*>(&table);
	ASSERT_NE(stringConversionBinding._methodHashes, nullptr);
	EXPECT_EQ(stringConversionBinding._slotCount, STRING_CONVERSION_SLOT_COUNT);
	for (Int k = 0; k < STRING_CONVERSION_SLOT_COUNT; ++k)
	{
		EXPECT_EQ(record._functions[k], expected[k]) << k;
		// Only the low 32 bits of the hashes are compared. Position matters: both sides must list
		// the same hash at the same slot.
		EXPECT_EQ(UInt32(record._methodHashes[k]), UInt32(stringConversionBinding._methodHashes[k])) << k;
	}
}

} // namespace
} // namespace tarvo::testing
