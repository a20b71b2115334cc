// The String layer set up the way the object model starts it: tables filled,
// caches sized, shared empty objects made and handed to the bindings; all of it
// on a counting, failing allocator, torn down in the object model's order.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include "implementation/strings/xstring_impl.h"
#include "memory/memoryglobals.h"
#include "tarvo/testkit/utf8codecdoubles.h"
#include "tarvo/baseref.h"
#include "tarvo/corebindings.h"
#include "tarvo/countedblock.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "tarvo/testkit/testerrors.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo::testing
{

class StringFixture : public ::testing::Test
{
protected:
	StringFixture()
		: _savedStrings(stringInterfaceTable), _savedCStrings(cstringInterfaceTable), _savedAccessCheck(g_disableStringAccessCheck)
	{
		_handOver.emplace();
		EXPECT_TRUE(InitStringInterfaces());
		stringInterfaceBinding._defaultObject = MakeDefaultString()._object;
		cStringInterfaceBinding._defaultObject = MakeDefaultCString()._object;
	}

	~StringFixture() override
	{
		_allocator.StopFailing();
		FreeStringInterfaces();
		FreeDefaultString(stringInterfaceBinding._defaultObject);
		FreeDefaultCString(cStringInterfaceBinding._defaultObject);
		stringInterfaceBinding._defaultObject = nullptr;
		cStringInterfaceBinding._defaultObject = nullptr;
		stringInterfaceTable = _savedStrings;
		cstringInterfaceTable = _savedCStrings;
		g_disableStringAccessCheck = _savedAccessCheck;
		_handOver.reset();
		if (_expectNoLeaks)
		{
			EXPECT_EQ(_allocator.GetLiveBlockCount(), 0) << "every block is freed";
		}
	}

	// A new String holding one reference, set from 32-bit characters.
	static String* Make(const std::u32string& text)
	{
		String* s = stringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
		AddReference(s);
		EXPECT_EQ(stringInterfaceTable.SetUtf32Chars(s, reinterpret_cast<const Utf32Char*>(text.data()), Int(text.size())), nullptr);
		return s;
	}

	static std::u32string Chars(const String* s)
	{
		std::u32string text;
		for (Int i = 0; i < xstring::GetCount(s); ++i)
			text.push_back(char32_t(xstring::CharAt(s, i)));
		return text;
	}

	static UInt CountOf(const void* block) { return CountedBlockHeader::Of(block)->_countWord & ~CountedBlockHeader::FLAG_BITS; }

	static void Release(String* s) { ReleaseStringRef(s); }

	// The whole output of body.
	template <typename F>
	static std::string Capture(F&& body)
	{
		testkit::StdoutCapture capture;
		body();
		return capture.Finish();
	}

	// A critical line with the location of a unit of the String implementation.
	static std::string StopPattern(const std::string& text)
	{
		return "CRITICAL: " + text + " \\[[a-z_]+\\.cpp\\([0-9]+\\)\\]\n";
	}

	static bool IsStop(const std::string& output, const std::string& text)
	{
		return std::regex_match(output, std::regex(StopPattern(text)));
	}

	testkit::TestSystemMethodTable _allocator;
	testkit::TestClassInterface _classInterface;
	std::optional<testkit::TestErrorHandOver> _handOver;
	Bool _expectNoLeaks = true;
	testkit::Utf8CodecDoubles _utf8;

private:
	StringInterfaceTable _savedStrings;
	CStringInterfaceTable _savedCStrings;
	Bool _savedAccessCheck;
};

} // namespace tarvo::testing
