// Arbitrary text read by the JSON text protocol's ReadFromString; bit 0 of
// the first byte is the read's flag bit 0 (data may follow the object). A
// failed read leaves the dictionary empty; what a read accepts is written,
// that text reads back, and from the second round on a dictionary written
// reads back equal to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "documentfixtures.h"
#include "protocolvalues.h"
#include "tarvo/baseref.h"
#include "tarvo/datadictionary.h"
#include "tarvo/parser_json.h"

using namespace tarvo;
using namespace tarvo::documenttest;

namespace
{

// The object model with the document streams, started once for the run.
struct Started : DocumentFixture
{
	void TestBody() override {}

	~Started() override
	{
		if (_protocol)
			ReleaseCountedBlock(_protocol, networkProtocolJSONInterfaceTable.Free);
	}

	// The dictionary's text; "" when it cannot be written.
	std::string Written(const DataDictionaryRecord* dictionary)
	{
		String* out = nullptr;
		const ErrorMarker error = networkProtocolJSONInterfaceTable.WriteToString(_protocol, dictionary, out, false);
		const std::string text = TakeUtf8(out);
		return error ? std::string() : text;
	}

	ErrorMarker ReadText(const std::string& json, Int32 flags, DataDictionaryRecord* out)
	{
		String* text = MakeText(json.c_str());
		const ErrorMarker error = networkProtocolJSONInterfaceTable.ReadFromString(_protocol, text, flags, out);
		if (text)
			ReleaseStringRef(text);
		return error;
	}

	// The text read into the dictionary and written again; "" when either fails.
	std::string ReadAndWrite(const std::string& json, DataDictionaryRecord* into)
	{
		return ReadText(json, 0, into) ? std::string() : Written(into);
	}

	void Read(const std::string& json, Int32 flags)
	{
		if (ReadText(json, flags, _dictionary.Get()))
		{
			if (!dataDictionaryInterfaceTable.IsEmpty(_dictionary.Get()))
				abort();
			return;
		}
		// null is written for the empty value and reads back as the void
		// value, which is written as text: from the second text on the
		// values keep their types. The texts themselves may still differ:
		// members are written in the dictionary's iteration order, which
		// follows the order they were added in, and reading adds them in
		// the order of the text. So the dictionaries are compared.
		const std::string once = Written(_dictionary.Get());
		if (once.empty())
			return;
		const std::string twice = ReadAndWrite(once, _again.Get());
		const std::string thrice = twice.empty() ? std::string() : ReadAndWrite(twice, _settled.Get());
		if (thrice.empty() || ReadText(thrice, 0, _check.Get()) || !SameProtocolDictionary(_settled.Get(), _check.Get()))
			abort();
	}

	NetworkProtocolJSONObject* _protocol = networkProtocolJSONInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	DataDictionaryReference _dictionary{dataDictionaryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION)};
	DataDictionaryReference _again{dataDictionaryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION)};
	DataDictionaryReference _settled{dataDictionaryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION)};
	DataDictionaryReference _check{dataDictionaryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION)};
};

Started* started = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	started = new Started;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
	if (size >= 1)
		started->Read(std::string(reinterpret_cast<const char*>(input) + 1, size - 1), Int32(input[0] & 1));
	return 0;
}
