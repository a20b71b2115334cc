// The String layer with every operation bound, the Unicode utilities' table and
// the UTF-8 encoding saved and restored, and the messages of the errors made.
#pragma once

#include <string>

#include "implementation/cstring_operations.h"
#include "implementation/unicodetables.h"
#include "stringfixture.h"

namespace tarvo::testing
{

class TextFixture : public StringFixture
{
protected:
	TextFixture() : _savedUnicode(unicodeUtilsTable), _savedEncoding(internal::utf8Encoding), _savedLoad(g_loadUnicodeTable)
	{
		testkit::RecordingErrorClass::messageObserver = [](String* message) { lastMessage = Chars(message); };
		lastMessage.clear();
	}

	~TextFixture() override
	{
		// The errors go before the recording classes they belong to.
		_handOver.reset();
		FreeUnicodeTable();
		testkit::RecordingErrorClass::messageObserver = nullptr;
		unicodeUtilsTable = _savedUnicode;
		internal::utf8Encoding = _savedEncoding;
		g_loadUnicodeTable = _savedLoad;
	}

	// The reduced tables: ASCII case mapping, no decompositions.
	static void LoadReducedTables()
	{
		g_loadUnicodeTable = false;
		ASSERT_EQ(InitUnicodeTable(), nullptr);
	}

	static CString* MakeC(const std::string& bytes)
	{
		CString* s = cstringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
		AddReference(s);
		EXPECT_EQ(cstringInterfaceTable.SetChars(s, bytes.data(), Int(bytes.size())), nullptr);
		return s;
	}

	static std::string Bytes(const CString* s) { return std::string(cstringInterfaceTable.GetCharPointer(s)._text, size_t(GetCStringLength(s))); }

	static void ReleaseC(CString* s)
	{
		if (DropReference(s))
			cstringInterfaceTable.Free(s);
	}

	// Whether the marker holds an error of the recording class.
	static Bool IsErrorOf(ErrorMarker error, testkit::RecordingErrorClass& errorClass)
	{
		return error && *error && testkit::TestClass::Of(*error) == &errorClass;
	}

	testkit::RecordingErrorClass _illegalArgument{illegalArgumentErrorClass};
	testkit::RecordingErrorClass _illegalState{illegalStateErrorClass};
	testkit::RecordingErrorClass _outOfMemory{outOfMemoryErrorClass};
	testkit::RecordingErrorClass _unexpected{unexpectedErrorClass};
	testkit::RecordingErrorClass _unknown{unknownErrorClass};
	static inline std::u32string lastMessage;

private:
	UnicodeUtilsTable _savedUnicode;
	StreamConversion* _savedEncoding;
	Bool _savedLoad;
};

} // namespace tarvo::testing
