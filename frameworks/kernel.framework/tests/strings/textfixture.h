// The String layer with every operation bound, the Unicode utilities' table and
// the UTF-8 encoding saved and restored, and the messages of the errors made.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "strings/chunkstream.h"
#include "implementation/strings/cstring_operations.h"
#include "implementation/io/resourcestream.h"
#include "implementation/strings/unicodetables.h"
#include "strings/stringfixture.h"
#include "tarvo/stringrecord.h"
#include "tarvo/testkit/temporaryfolder.h"

namespace tarvo::testing
{

class TextFixture : public StringFixture
{
protected:
	TextFixture() : _savedUnicode(unicodeUtilsTable), _savedLoad(g_loadUnicodeTable)
	{
		testkit::RecordingErrorClass::messageObserver = [](String* message) { lastMessage = Chars(message); };
		lastMessage.clear();
		_savedOpener = SetResourceStreamFunction(&OpenFixtureFile);
		folder = _folder.Path();
	}

	~TextFixture() override
	{
		// The errors go before the recording classes they belong to.
		_handOver.reset();
		FreeUnicodeTable();
		testkit::RecordingErrorClass::messageObserver = nullptr;
		unicodeUtilsTable = _savedUnicode;
		g_loadUnicodeTable = _savedLoad;
		SetResourceStreamFunction(_savedOpener);
		fileStream.reset();
	}

	// The resource folder is folder: its file is read whole into a stream double.
	static Result<InputStreamInterface*> OpenFixtureFile(const char* name, String*& where)
	{
		const std::string path = folder + "/" + name;
		std::ifstream file(path, std::ios::binary);
		if (!file)
		{
			String::FromCText(where, path.c_str());
			return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE), nullptr};
		}
		std::ostringstream bytes;
		bytes << file.rdbuf();
		fileStream.reset(new ChunkStream{._bytes = bytes.str(), ._chunk = 4096});
		InputStreamInterface* stream = fileStream->NewObject();
		return {stream ? nullptr : CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), stream};
	}

	// The data file in the resource folder, loaded; the output of the load.
	std::string LoadData(const std::string& data)
	{
		_folder.Make("resource/UnicodeData.txt", data);
		folder = _folder.Path() + "/resource";
		g_loadUnicodeTable = true;
		return Capture([] { EXPECT_EQ(InitUnicodeTable(), nullptr); });
	}

	// The reduced tables: ASCII case mapping, no decompositions.
	static void LoadReducedTables()
	{
		g_loadUnicodeTable = false;
		ASSERT_EQ(InitUnicodeTable(), nullptr);
	}

	// A new String holding the text at the kind (never narrower than the text needs).
	static String* MakeKind(const std::u32string& text, STRINGKIND kind)
	{
		String* s = Make(text);
		if (Int8(kind) > Int8(s->_kind))
		{
			EXPECT_EQ(xstring::ChangeKind(s, kind, 0), nullptr);
		}
		return s;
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
	static inline std::string folder;
	static inline std::unique_ptr<ChunkStream> fileStream;
	testkit::TemporaryFolder _folder;

private:
	StreamClassScope _streamClass;
	ResourceStreamFunction _savedOpener;
	UnicodeUtilsTable _savedUnicode;
	Bool _savedLoad;
};

} // namespace tarvo::testing
