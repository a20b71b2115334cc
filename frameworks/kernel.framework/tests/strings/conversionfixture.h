// The String layer with StringConversionImpl bound, recording error classes,
// and helpers that format and parse through the client table.
#pragma once

#include <string>
#include <vector>

#include "implementation/strings/stringconversion_impl/conversionerrors.h"
#include "implementation/strings/stringconversion_impl/stringconversion_impl.h"
#include "strings/stringfixture.h"
#include "tarvo/formatstatement.h"
#include "tarvo/stringconversion.h"

namespace tarvo::testing
{

class ConversionFixture : public StringFixture
{
protected:
	ConversionFixture() : _savedTable(stringConversionTable)
	{
		messages.clear();
		testkit::RecordingErrorClass::messageObserver = [](String* message) { messages.push_back(Utf8(message)); };
		EXPECT_TRUE(BindStringConversion());
	}

	~ConversionFixture() override
	{
		for (Int k = 0; k < SHARED_PARSE_ERROR_COUNT; ++k)
			ReleaseSharedParseError(k);
		testkit::RecordingErrorClass::messageObserver = nullptr;
		stringConversionTable = _savedTable;
		// The thread's errors go before the classes that made them.
		_handOver.reset();
	}

public:
	static std::string Utf8(const String* s)
	{
		std::string text;
		if (!s)
			return text;
		for (char32_t c : Chars(s))
		{
			if (c < 0x80)
				text += char(c);
			else
				text += "?";
		}
		return text;
	}

	// A String made from ASCII or UTF-8 text (one reference held by the caller).
	static String* MakeText(const std::string& text)
	{
		return Make(std::u32string(text.begin(), text.end()));
	}

	// The text of a slot's String result, which is released; "<null>" for null.
	static std::string Take(String* s)
	{
		if (!s)
			return "<null>";
		const std::string text = Utf8(s);
		Release(s);
		return text;
	}

protected:
	// The message of a recorded error.
	static inline std::vector<std::string> messages;

	testkit::RecordingErrorClass _illegalArgument{illegalArgumentErrorClass};
	testkit::RecordingErrorClass _outOfMemory{outOfMemoryErrorClass};
	testkit::RecordingErrorClass _nullptrError{nullptrErrorClass};

private:
	StringConversionTable _savedTable;
};

} // namespace tarvo::testing
