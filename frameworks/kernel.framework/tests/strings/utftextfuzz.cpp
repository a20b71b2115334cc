// Valid code points made from arbitrary bytes, encoded by "utftext.enc" in
// UTF-8, UTF-16 or UTF-32 of either byte order and decoded again by
// "utftext.dec", must come back unchanged. The first byte picks the encoding
// and whether the mark is written; without it the decoder is told the
// encoding. The text starts with "A": no mark can then be read otherwise
// (a UTF-16 little-endian mark before U+0000 is the UTF-32 one), and the
// text without a mark cannot look like one.
// Every three bytes after it give one code point; surrogates are left out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "encodings/conversionfixture.h"
#include "encodings/fuzzstart.h"
#include "tarvo/baseref.h"
#include "tarvo/datadictionary.h"

using namespace tarvo;
using namespace tarvo::conversiontest;

namespace
{

StreamConversion* Make(const char* id, const InternedId& key, UInt32 encoding, Bool dontWriteHeader)
{
	DataDictionaryReference settings(dataDictionaryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION));
	if (DataDictionary::SetUInt32(settings.Get(), key, &encoding) ||
		(dontWriteHeader && DataDictionary::SetBool(settings.Get(), utfTextDontWriteHeaderKey, &dontWriteHeader)))
		abort();
	const Result<void*> made = CreateStreamConversion(Id(id), settings.Get());
	if (made._error)
		abort();
	return static_cast<StreamConversion*>(made._value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
	if (size < 1)
		return 0;
	const UInt32 encoding = 1 + (input[0] & 0x7F) % 5;
	const Bool dontWriteHeader = (input[0] & 0x80) != 0;
	std::vector<UInt32> codePoints{'A'};
	for (size_t at = 1; at + 3 <= size; at += 3)
	{
		const UInt32 value = (UInt32(input[at]) | UInt32(input[at + 1]) << 8 | UInt32(input[at + 2]) << 16) % 0x110000;
		if (value < 0xD800 || value > 0xDFFF)
			codePoints.push_back(value);
	}
	StreamConversion* encoder = Make("utftext.enc", utfTextEncodingKey, encoding, dontWriteHeader);
	// Without a mark the decoder must be told; with one it must find it.
	StreamConversion* decoder = Make("utftext.dec", utfTextDefaultDecodingKey, dontWriteHeader ? encoding : 0, false);
	AdapterArray<Char> bytes;
	AdapterArray<UInt32> decoded;
	if (ConvertAll(encoder, codePoints.data(), Int(codePoints.size()), MakeArrayAdapter(bytes), 1000) ||
		ConvertAll(decoder, reinterpret_cast<const UChar*>(bytes._data), bytes._count, MakeArrayAdapter(decoded), 1000))
		abort();
	if (decoded._count != Int(codePoints.size()) || !std::equal(codePoints.begin(), codePoints.end(), decoded._data))
		abort();
	ReleaseObjectRef(encoder);
	ReleaseObjectRef(decoder);
	return 0;
}
