// Arbitrary text read by the JSON text protocol's ReadFromString; bit 0 of
// the first byte is the read's flag bit 0 (data may follow the object). A
// failed read leaves the dictionary empty; what a read accepts is written,
// and that text reads back into a dictionary that writes the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "documentfixtures.h"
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

	void Read(const std::string& json, Int32 flags)
	{
		String* text = MakeText(json.c_str());
		const ErrorMarker error = networkProtocolJSONInterfaceTable.ReadFromString(_protocol, text, flags, _dictionary.Get());
		if (text)
			ReleaseStringRef(text);
		if (error)
		{
			if (!dataDictionaryInterfaceTable.IsEmpty(_dictionary.Get()))
				abort();
			return;
		}
		const std::string written = Written(_dictionary.Get());
		if (written.empty())
			return;
		String* again = MakeText(written.c_str());
		const ErrorMarker reread = networkProtocolJSONInterfaceTable.ReadFromString(_protocol, again, 0, _again.Get());
		if (again)
			ReleaseStringRef(again);
		if (reread || Written(_again.Get()) != written)
			abort();
	}

	NetworkProtocolJSONObject* _protocol = networkProtocolJSONInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	DataDictionaryReference _dictionary{dataDictionaryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION)};
	DataDictionaryReference _again{dataDictionaryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION)};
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
