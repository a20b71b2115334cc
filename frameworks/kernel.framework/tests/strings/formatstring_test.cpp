// The '@' format language: placeholders, statements, reports, and the "int"
// and "float" options through the formatter.
#include <cmath>
#include <limits>
#include <regex>
#include <variant>

#include "strings/conversionfixture.h"

namespace tarvo::testing
{
namespace
{

// Drives the '@' formatter through its function table and compares both the produced text and the
// printed reports. A test hands over a format and a list of arguments; the fixture turns each
// argument into a value pointer and a matching text function, and FormatString calls those
// functions with the statement that stood in the placeholder. The format string is replaced in
// place by the result, or by null on failure, so each run needs a freshly made one. Most tests are
// tables of format, argument and expected text.
struct Width
{
	Int value;
	Int bytes;
};

using Argument = std::variant<Width, Float64, UInt32, std::string>;

// Null without memory: the argument functions run under the failing allocator.
String* NewString()
{
	String* s = stringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	if (s)
		AddReference(s);
	return s;
}

// The byte count travels with the value because it sets how many hexadecimal digits a negative
// number has: -1 with 4 bytes gives "ffffffff" under "x".
String*& IntegerText(String*& out, const void* value, const FormatStatement* const* statement)
{
	const Width& w = *static_cast<const Width*>(value);
	out = NewString();
	stringConversionTable.FormatInt(out, w.value, w.bytes, statement);
	return out;
}

String*& UnsignedText(String*& out, const void* value, const FormatStatement* const* statement)
{
	out = NewString();
	// The 4 is the width of UInt32 in bytes, so "8x'0'" turns 0x1A into "0000001a".
	stringConversionTable.FormatUInt(out, *static_cast<const UInt32*>(value), 4, statement);
	return out;
}

String*& FloatText(String*& out, const void* value, const FormatStatement* const* statement)
{
	// There is no NewString before this call: the slot goes straight to FormatFloat64, which
	// supplies the string. The numbers are defaults that the statement can override, as "@{1.0}"
	// does.
	stringConversionTable.FormatFloat64(out, -1, -3, false, '0', statement, *static_cast<const Float64*>(value));
	return out;
}

String*& TextText(String*& out, const void* value, const FormatStatement* const*)
{
	const std::string& text = *static_cast<const std::string*>(value);
	// Each byte becomes one 32-bit character without UTF-8 decoding, so the character count equals
	// the byte count. This suits the ASCII texts used here.
	const std::u32string chars(text.begin(), text.end());
	out = NewString();
	// SetUtf32Chars returns an error or null. On an error the half-made string is released and the
	// slot set to null, so the formatter sees a failed argument instead of an empty text.
	if (out && stringInterfaceTable.SetUtf32Chars(out, reinterpret_cast<const Utf32Char*>(chars.data()), Int(chars.size())))
	{
		ReleaseStringRef(out);
		out = nullptr;
	}
	return out;
}

// A statement's entries, for checking what a placeholder stored.
String*& StatementText(String*& out, const void* value, const FormatStatement* const* statement)
{
	std::string text;
	for (const char* key : {"a", "int", "", "Format", "other"})
	{
		CString* entry = nullptr;
		FormatStatement::Get(entry, *statement, key);
		// A missing entry is shown as "-" and an empty one as nothing, which keeps the two apart:
		// "@{int:}" yields "int=;" but "other=-;".
		text += std::string(key) + "=" + (entry ? cstringInterfaceTable.GetCharPointer(entry)._text : "-") + ";";
		if (entry)
			ReleaseCStringRef(entry);
	}
	(void)value;
	out = ConversionFixture::MakeText(text);
	return out;
}

// Runs the formatter with typed arguments. Tests that expect reports use Format; Text is the
// shorter way when nothing may be printed.
class FormatStringTest : public ConversionFixture
{
protected:
	// The result text ("<null>" for none) and everything printed.
	std::pair<std::string, std::string> Format(const char* format, std::vector<Argument> arguments, Bool nullFormat = false)
	{
		std::vector<const void*> values;
		std::vector<ToStringFunction> functions;
		for (const Argument& a : arguments)
		{
			// Yields the address of the value held inside the variant, not of the variant. The
			// pointers stay valid through the call because they point into this method's own copy
			// of the arguments. The explicit return type is needed since a visitor must return one
			// type for all alternatives.
			values.push_back(std::visit([](const auto& v) -> const void* { return &v; }, a));
			if (std::holds_alternative<Width>(a))
				functions.push_back(&IntegerText);
			else if (std::holds_alternative<Float64>(a))
				functions.push_back(&FloatText);
			else if (std::holds_alternative<UInt32>(a))
				functions.push_back(&UnsignedText);
			else
				functions.push_back(&TextText);
		}
		String* text = nullFormat ? nullptr : MakeText(format);
		// FormatString takes the text by reference and swaps the format for the result. It has to
		// finish before Take reads and consumes that text.
		const std::string output = Capture([&] { stringConversionTable.FormatString(text, Int(values.size()), values.data(), functions.data()); });
		return {Take(text), output};
	}

	std::string Text(const char* format, std::vector<Argument> arguments)
	{
		const auto [text, output] = Format(format, std::move(arguments));
		// Any diagnostic fails the test here, so a case that yields the right text but also warns
		// does not pass.
		EXPECT_EQ(output, "") << format;
		return text;
	}

	// A diagnostic line with this implementation's location.
	static std::string Line(const std::string& text) { return text + " \\[[a-z_]+\\.cpp\\([0-9]+\\)\\]\n"; }
};

// One format with its arguments, its result and the reports it causes, listed in the order in
// which they are printed.
struct FormatCase
{
	const char* format;
	std::vector<Argument> arguments;
	const char* result;
	// Every line printed, as a pattern; empty for none.
	std::vector<std::string> reports;
};

// These are regular expressions, so the brace is escaped; the location that Line appends is
// matched by pattern because its file and number may change.
const char* ILLEGAL = "Illegal formatting statement in string \"@\\{x\" detected";
const char* TOO_MANY = "Format statement contains too many '@' placeholders in string \"@ @\"";
const char* NOT_ENOUGH = "Format statement contains not enough '@' placeholders in string \"@\\{x\"";

TEST_F(FormatStringTest, PlaceholdersAndReports)
{
	const std::string a = "text";
	// "@@" stands for one '@' and is taken from the left, so "@@@" is a literal '@' followed by a
	// placeholder. An unclosed "@{x" is no placeholder: with one argument it also draws the "not
	// enough" report and gives null, but with no arguments the text before it, "ab", survives. The
	// two bytes of the last case come out as two question marks.
	const std::vector<FormatCase> cases = {
		{"50@@", {}, "50@", {}},
		{"@@@", {a}, "@text", {}},
		{"@", {a}, "text", {}},
		{"a@b", {a}, "atextb", {}},
		{"@{}", {a}, "text", {}},
		{"@{x}@", {Width{255, 1}, a}, "fftext", {}},
		{"\n  Cause: @@{@}", {a}, "\n  Cause: @{text}", {}},
		{"", {}, "", {}},
		{"@{x", {a}, "<null>", {ILLEGAL, NOT_ENOUGH}},
		{"ab@{x", {}, "ab", {"Illegal formatting statement in string \"ab@\\{x\" detected"}},
		{"@ @", {a}, "<null>", {TOO_MANY}},
		{"@", {a, a}, "<null>", {"Format statement contains not enough '@' placeholders in string \"@\""}},
		{"\xc3\xa9@", {a}, "??text", {}},
	};
	for (const FormatCase& c : cases)
	{
		const auto [text, output] = Format(c.format, c.arguments);
		EXPECT_EQ(text, c.result) << c.format;
		std::string pattern;
		for (const std::string& r : c.reports)
			pattern += Line(r);
		// The whole output must match. With no reports the pattern is empty and matches only empty
		// output, so the quiet cases are checked for silence too.
		EXPECT_TRUE(std::regex_match(output, std::regex(pattern))) << c.format << ": " << output;
	}
}

TEST_F(FormatStringTest, ANullFormatFailsSilently)
{
	const auto [text, output] = Format(nullptr, {std::string("x")}, true);
	EXPECT_EQ(text, "<null>");
	EXPECT_EQ(output, "");
	// With no arguments a null format gives an empty string, not null.
	EXPECT_EQ(Format(nullptr, {}, true).first, "");
}

TEST_F(FormatStringTest, StatementsAreSplitIntoEntries)
{
	struct StatementCase
	{
		const char* format;
		const char* entries;
	};
	// Entries are parted at '|', and only the first ':' parts key from value, so "a:b:c" stores
	// "b:c" under "a". An entry without a key answers for keys that are not present: "y|int:x"
	// gives x for "int" and y for "other". When a key appears twice the later one wins.
	const StatementCase cases[] = {
		{"@{a:b:c}", "a=b:c;int=-;=-;Format=-;other=-;"},
		{"@{int:}", "a=-;int=;=-;Format=-;other=-;"},
		{"@{:x}", "a=x;int=x;=x;Format=x;other=x;"},
		{"@{int:x|Format:%H:%M}", "a=-;int=x;=-;Format=%H:%M;other=-;"},
		{"@{y|int:x}", "a=y;int=x;=y;Format=y;other=y;"},
		{"@{int:x|int:z}", "a=-;int=z;=-;Format=-;other=-;"},
	};
	for (const StatementCase& c : cases)
	{
		String* text = MakeText(c.format);
		// A null value is enough because StatementText looks only at the statement.
		const void* values[] = {nullptr};
		const ToStringFunction functions[] = {&StatementText};
		stringConversionTable.FormatString(text, 1, values, functions);
		EXPECT_EQ(Take(text), c.entries) << c.format;
	}
}

TEST_F(FormatStringTest, IntegerOptions)
{
	struct IntCase
	{
		const char* format;
		Argument argument;
		const char* text;
	};
	// A number sets the minimum width and a quoted character the fill: "4Y'0'" makes 26 into "1A"
	// and pads it to "001A". A negative width does not pad, and neither does "c". "m" divides by
	// 1024 and "M" by 1000, so 2048 reads 2.00 KiB or 2.05 KB. "12m'*'" puts four stars before the
	// eight characters of "2.00 KiB". With only a "float" entry an integer falls back to plain
	// decimal.
	const IntCase cases[] = {
		{"@{x}", Width{-1, 4}, "ffffffff"},
		{"@{Y}", Width{-1, 4}, "FFFFFFFF"},
		{"@{y}", Width{26, 2}, "1a"},
		{"@{4Y'0'}", Width{26, 2}, "001A"},
		{"@{8x'0'}", UInt32(0x1A), "0000001a"},
		{"@{y}", Width{0, 8}, "0"},
		{"@{3}", Width{5, 8}, "  5"},
		{"@{-3}", Width{5, 8}, "5"},
		{"@{c}", Width{65, 8}, "A"},
		{"@{c5'x'}", Width{66, 8}, "B"},
		{"@", Width{INT64_MIN, 8}, "-9223372036854775808"},
		{"@{x}", Width{INT64_MIN, 8}, "8000000000000000"},
		{"@", UInt32(4294967295u), "4294967295"},
		{"@{m}", Width{2048, 8}, "2.00 KiB"},
		{"@{M}", Width{2048, 8}, "2.05 KB"},
		{"@{12m'*'}", Width{2048, 8}, "****2.00 KiB"},
		{"@{int:x|float:2}", Width{255, 1}, "ff"},
		{"@{float:2}", Width{7, 8}, "7"},
	};
	for (const IntCase& c : cases)
		EXPECT_EQ(Text(c.format, {c.argument}), c.text) << c.format;
}

TEST_F(FormatStringTest, OptionNumbersSaturate)
{
	const std::string text = Text("@{99999999999999999999999999999999999x'0'}", {Width{1, 1}});
	// The width stops at 65535 instead of overflowing: 65533 zeros plus "01". The huge negative
	// width below ends as no padding.
	EXPECT_EQ(text, std::string(65533, '0') + "01");
	EXPECT_EQ(Text("@{-99999999999999999999999999999999999}", {Width{1, 1}}), "1");
}

TEST_F(FormatStringTest, IllegalOptionsWarnAndKeepWhatWasRead)
{
	struct WarnCase
	{
		const char* format;
		Argument argument;
		const char* text;
	};
	// Parsing stops at the first character that does not fit, and what came before stays in force:
	// "5q" still pads to width 5, and "1.2.3" acts as "1.2". When nothing usable was read, as with
	// "*1", the default form is used.
	const WarnCase cases[] = {
		{"@{xc}", Width{255, 1}, "ff"},
		{"@{xm}", Width{255, 1}, "ff"},
		{"@{5q}", Width{1, 8}, "    1"},
		{"@{5'0}", Width{1, 8}, "    1"},
		{"@{2.*}", 1.5, " 1.500"},
		{"@{1.2.3}", 1.25, "1.25"},
		{"@{*1}", 1.5, "1.500"},
		{"@{4'-}", 1.5, "   1.500"},
	};
	const std::string warning = "WARNING: Illegal formatting statement detected \\[[a-z_]+\\.cpp\\([0-9]+\\)\\]\n";
	for (const WarnCase& c : cases)
	{
		const auto [text, output] = Format(c.format, {c.argument});
		EXPECT_EQ(text, c.text) << c.format;
		// Matching the whole output against a single line proves that the warning comes exactly
		// once.
		EXPECT_TRUE(std::regex_match(output, std::regex(warning))) << c.format << ": " << output;
	}
}

TEST_F(FormatStringTest, FloatOptions)
{
	struct FloatCase
	{
		const char* format;
		Float64 value;
		const char* text;
	};
	const Float64 inf = std::numeric_limits<Float64>::infinity();
	// The number before the point counts the characters there, sign included, and the fill goes
	// before the sign: -12.5 with "5.2'0'" has "-12" padded by two zeros, then ".50". Exact ties
	// go to the even digit, so 2.5 gives 2 and 3.5 gives 4. A negative count of decimals is an
	// upper limit that drops trailing zeros, so ".-2" leaves 2.5 as it is. An absurdly large count
	// is capped, not refused.
	const FloatCase cases[] = {
		{"@", 1.5, "1.500"},
		{"@{1.0}", 1.5, "2"},
		{"@{1.0}", 2.5, "2"},
		{"@{1.0}", 3.5, "4"},
		{"@{.1}", 0.05, "0.1"},
		{"@{.1}", 0.95, "1.0"},
		{"@{.0}", -0.4, "-0"},
		{"@{5.2'0'}", -12.5, "00-12.50"},
		{"@{5.2}", -12.5, "  -12.50"},
		{"@{.-2}", 2.5, "2.5"},
		{"@{*}", 1.5, "1.5"},
		{"@{*}", 0.1, "0.1"},
		{"@{*}", -0.0, "0.0"},
		{"@{float:*|int:x}", 1e21, "1e21"},
		{"@{.999999999999999999999999999999}", 0.5, "0.500000000000000000"},
		{"@", std::nan(""), "nan"},
		{"@", inf, "inf"},
		{"@", -inf, "-inf"},
	};
	for (const FloatCase& c : cases)
		EXPECT_EQ(Text(c.format, {c.value}), c.text) << c.format;
}

TEST_F(FormatStringTest, LongTextsLeaveTheInlineBuffers)
{
	// A 1000-character argument and then a 600-character format make the argument text and the
	// format itself long in turn.
	const std::string longText(1000, 'q');
	EXPECT_EQ(Text("<@>", {longText}), "<" + longText + ">");
	const std::string longFormat = std::string(600, 'f') + "@";
	EXPECT_EQ(Text(longFormat.c_str(), {Width{7, 8}}), std::string(600, 'f') + "7");
}

TEST_F(FormatStringTest, AllocationFailuresGiveNull)
{
	const std::string longText(1000, 'q');
	Int nulls = 0;
	// Each round lets one more allocation succeed before the failures start, which moves the
	// failure point step by step through the formatter.
	for (Int successes = 0; successes < 40; ++successes)
	{
		String* text = MakeText("a@{x}b@c");
		const Width w{255, 1};
		const void* values[] = {&w, &longText};
		const ToStringFunction functions[] = {&IntegerText, &TextText};
		// Failing starts only after the format string exists and stops before the result is read,
		// so the failures fall inside FormatString and the argument functions it calls.
		_allocator.FailAllocationsAfter(successes);
		Capture([&] { stringConversionTable.FormatString(text, 2, values, functions); });
		_allocator.StopFailing();
		// A round may give null or the complete text, never a shortened one.
		if (!text)
			++nulls;
		else
			EXPECT_EQ(Take(text), "affb" + longText + "c");
	}
	// Guards the test itself: if no round failed, the loop would have proved nothing about failing
	// allocations.
	EXPECT_GT(nulls, 0);
}

} // namespace
} // namespace tarvo::testing
