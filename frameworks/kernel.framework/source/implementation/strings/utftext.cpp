// "utftext.enc" and "utftext.dec": the text-file side of the stream
// conversions. The encoder writes its mark once, then the code points in
// its encoding; the decoder decides the encoding once, from a mark or its
// default, and decodes every later batch with it. UTF-8, UTF-16 and 8-bit
// work is the string encodings'; the conversions only swap and frame.
#include "implementation/strings/utftext.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>

#include "implementation/encodings/codecstaging.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/datadictionary.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/streamconversiontest.h"

// Code points and file bytes pass through two components that keep their state between batches.
// Encode writes the mark and then hands the batch to a string encoding or to EncodeDirect; Decode
// looks at the first bytes, settles _detected and leaves the rest to DecodeBody. Both append to
// the destination and report how much of the source they consumed, so bytes that do not yet form a
// unit stay with the caller. MatchUtfTextCounterpart carries the decoder's finding over to an
// encoder. Both conversions and their self-test are defined during static initialisation.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using codec::OutOfMemory;

constexpr char DOMAIN[] = "net.tarvo.utftext";
constexpr char ENCODER_ID[] = "utftext.enc";
constexpr char DECODER_ID[] = "utftext.dec";

// A string encoding of the registry, made on first use and kept.
struct StringCoding
{
	// Null until a Get succeeds: a failed creation leaves it null, so the next Get tries again.
	// The id counts only while it is null. The destructor releases the object.
	StreamConversion* _conversion = nullptr;

	StreamConversion* Get(const char* id)
	{
		if (!_conversion)
		{
			const Result<void*> made = CreateStreamConversion(Id(id), nullptr);
			_conversion = made._error ? nullptr : static_cast<StreamConversion*>(made._value);
		}
		return _conversion;
	}
	~StringCoding()
	{
		if (_conversion)
			ReleaseObjectRef(_conversion);
	}
};

struct EncoderData
{
	void* _self = nullptr;
	// Starts true when the settings ask for no mark, and MatchUtfTextCounterpart sets it too;
	// otherwise Encode sets it once the mark is out.
	Bool _headerDone = false;
	UInt32 _encoding = 0;
	// UTF-16 units of the current batch; EncodeUtf16 resets the count and reuses the storage for
	// the next one.
	AdapterArray<Utf16Char> _units;
	AdapterArray<UInt32> _swapped;
	StringCoding _utf16;
};

struct DecoderData
{
	void* _self = nullptr;
	Bool _headerRead = false;
	// Equal to _default until Decode finds a mark; from then on it picks the branch in DecodeBody
	// for the rest of the stream.
	UInt32 _detected = 1;
	UInt32 _default = 1;
	AdapterArray<UInt32> _swapped;
	AdapterArray<Utf16Char> _units;
	StringCoding _utf16;
	StringCoding _bit8;
};

ConversionRegistration encoder{};
ConversionRegistration decoder{};

// Room for count elements, the capacity rounded up to a multiple of 16.
template <typename T>
Bool Reserve(AdapterArray<T>& array, Int count)
{
	// The first resize takes the storage up to the rounded size and the second sets the real
	// count: for 17 elements, 32 and then 17. The caller fills in the contents.
	const ArrayAdapter adapter = MakeArrayAdapter(array);
	return adapter._table->Resize(&adapter, (count + 15) / 16 * 16, RESIZEFLAGS::NONE) && adapter._table->Resize(&adapter, count, RESIZEFLAGS::NONE);
}

// Big-endian units in place, as the little-endian machine keeps them, or back.
void SwapUnits(Utf16Char* units, Int count)
{
	for (Int i = 0; i < count; ++i)
		units[i] = Utf16Char(__builtin_bswap16(UInt16(units[i])));
}

void SwapUnits(UInt32* units, Int count)
{
	for (Int i = 0; i < count; ++i)
		units[i] = __builtin_bswap32(units[i]);
}

ErrorMarker Missing()
{
	return PrivateGetNullReturnError(0);
}

ConvertResult Run(StreamConversion* coding, const void* source, Int count, const ArrayAdapter& destination, Int hint, Bool final, Bool& done)
{
	// A string encoding that could not be created arrives here as null and becomes an error with 0
	// consumed, so callers pass on the result of Get unchecked.
	if (!coding)
		return {Missing(), 0};
	return GetStreamConversionOperations(coding).ConvertImpl(coding, source, count, destination, hint, final, done);
}

// Encoder ----------------------------------------------------------------------------

struct Mark
{
	UChar _bytes[4];
	Int _count;
};

// Indexed by the UTFTEXTENCODING value, so the order must follow the enum. The 8-bit entry is
// empty and would match any text, which is why it must stay out of Decode's ORDER.
constexpr Mark MARKS[] = {{{}, 0}, {{0xEF, 0xBB, 0xBF}, 3}, {{0xFE, 0xFF}, 2}, {{0xFF, 0xFE}, 2}, {{0x00, 0x00, 0xFE, 0xFF}, 4},
	{{0xFF, 0xFE, 0x00, 0x00}, 4}};

ConvertResult EncodeUtf16(EncoderData* data, const void* source, Int count, const ArrayAdapter& destination, Int hint, Bool final, Bool& done)
{
	data->_units._count = 0;
	// The units go to _units first because the string encoding gives them in machine order, and a
	// big-endian text needs them swapped before they reach the destination.
	const ConvertResult result =
		Run(data->_utf16.Get("string.utf16.enc"), source, count, MakeArrayAdapter(data->_units), hint, final, done);
	if (result._error)
		return result;
	Utf16Char* units = data->_units._data;
	const Int n = data->_units._count;
	if (data->_encoding == UInt32(UTFTEXTENCODING::UTF16_BE))
		SwapUnits(units, n);
	// The destination counts bytes, so n units are 2 * n elements.
	if (!utf8::Flush(destination, units, n * 2))
		return {OutOfMemory(), 0};
	return result;
}

ConvertResult EncodeDirect(EncoderData* data, const UInt32* codePoints, Int count, const ArrayAdapter& destination, Bool final, Bool& done)
{
	switch (UTFTEXTENCODING(data->_encoding))
	{
	case UTFTEXTENCODING::UTF32_LE:
		if (!utf8::Flush(destination, codePoints, count * 4))
			return {OutOfMemory(), 0};
		break;
	case UTFTEXTENCODING::UTF32_BE:
	{
		if (!Reserve(data->_swapped, count))
			return {OutOfMemory(), 0};
		// The source is const, so the swap works on a copy.
		std::copy_n(codePoints, count, data->_swapped._data);
		SwapUnits(data->_swapped._data, count);
		if (!utf8::Flush(destination, data->_swapped._data, count * 4))
			return {OutOfMemory(), 0};
		break;
	}
	default:
	{
		// Only the low eight bits of a code point are kept: 0x2008A is written as 8A and 0x12000
		// as 00.
		codec::Stage<UChar> stage(destination);
		for (Int i = 0; i < count && stage.Stored(); ++i)
			stage.Put(UChar(codePoints[i]));
		if (!stage.Finish())
			return {OutOfMemory(), 0};
		break;
	}
	}
	if (final)
		done = true;
	return {nullptr, count};
}

ConvertResult Encode(void* component, const void* source, Int count, const ArrayAdapter& destination, Int hint, Bool final, Bool& done)
{
	auto* data = static_cast<EncoderData*>(component);
	if (!data->_headerDone)
	{
		// Keeps the index within MARKS. A value above 5 gets no mark and falls to the default
		// branch below, which writes UTF-8.
		if (data->_encoding >= 1 && data->_encoding <= 5)
		{
			const Mark& mark = MARKS[data->_encoding];
			if (!utf8::Flush(destination, mark._bytes, mark._count))
				return {OutOfMemory(), 0};
		}
		// Set before the body is converted, so that no later batch repeats the mark. An empty
		// first batch writes the mark as well.
		data->_headerDone = true;
	}
	const auto* codePoints = static_cast<const UInt32*>(source);
	switch (UTFTEXTENCODING(data->_encoding))
	{
	case UTFTEXTENCODING::UTF16_BE:
	case UTFTEXTENCODING::UTF16_LE:
		return EncodeUtf16(data, source, count, destination, hint, final, done);
	case UTFTEXTENCODING::UTF32_LE:
	case UTFTEXTENCODING::UTF32_BE:
	case UTFTEXTENCODING::BIT8:
		return EncodeDirect(data, codePoints, count, destination, final, done);
	default:
		return Run(GetUtf8Encoder(), source, count, destination, hint, final, done);
	}
}

// Decoder ----------------------------------------------------------------------------

ErrorMarker RefuseRemainder(Int bytes, Int unit)
{
	char message[96];
	snprintf(message, sizeof(message), "%lld trailing bytes do not form a %lld-byte unit.", static_cast<long long>(bytes),
		static_cast<long long>(unit));
	return xstring::CreateMessageError(illegalArgumentErrorClass, TARVO_SOURCE_LOCATION, message);
}

ConvertResult DecodeUtf16(DecoderData* data, const UChar* bytes, Int count, const ArrayAdapter& destination, Int hint, Bool final, Bool& done)
{
	const Int n = count / 2;
	const void* units = bytes;
	const Bool swap = data->_detected == UInt32(UTFTEXTENCODING::UTF16_BE);
	// Big-endian units need a copy in which to swap them; a block at an odd address needs one
	// because it cannot be read as 16-bit units where it lies.
	if (swap || reinterpret_cast<UInt>(bytes) % alignof(Utf16Char) != 0)
	{
		if (!Reserve(data->_units, n))
			return {OutOfMemory(), 0};
		std::memcpy(data->_units._data, bytes, size_t(n) * 2);
		if (swap)
			SwapUnits(data->_units._data, n);
		units = data->_units._data;
	}
	const Bool whole = n * 2 == count;
	ConvertResult result{nullptr, 0};
	// At the end the whole units are all there is, also before an odd byte:
	// a high surrogate among them must not wait for more.
	if (n > 0)
	{
		Bool unitsDone = false;
		result = Run(data->_utf16.Get("string.utf16.dec"), units, n, destination, hint, final, unitsDone);
		// The string decoder is given the whole units alone and knows nothing of an odd byte
		// behind them, so its word is not enough to call the text done.
		done = unitsDone && whole;
	}
	if (result._error)
		return result;
	// Five bytes give n = 2. In a final batch the fifth byte is refused once both units are
	// consumed; in an earlier batch 4 is returned and that byte stays with the caller.
	if (final && !whole && result._consumed == n)
		return {RefuseRemainder(count - n * 2, 2), 0};
	return {nullptr, result._consumed * 2};
}

ConvertResult DecodeUtf32(DecoderData* data, const UChar* bytes, Int count, const ArrayAdapter& destination, Bool final, Bool& done)
{
	const Int n = count / 4;
	// Checked before anything is appended, unlike in DecodeUtf16: a final batch of 6 bytes is
	// refused whole. In an earlier batch the one to three bytes left over are just not consumed.
	if (final && n * 4 != count)
		return {RefuseRemainder(count - n * 4, 4), 0};
	if (data->_detected == UInt32(UTFTEXTENCODING::UTF32_BE))
	{
		if (!Reserve(data->_swapped, n))
			return {OutOfMemory(), 0};
		std::memcpy(data->_swapped._data, bytes, size_t(n) * 4);
		SwapUnits(data->_swapped._data, n);
		bytes = reinterpret_cast<const UChar*>(data->_swapped._data);
	}
	// The destination's elements are code points here, so the count is n and not the number of
	// bytes.
	if (!utf8::Flush(destination, bytes, n))
		return {OutOfMemory(), 0};
	if (final && n * 4 == count)
		done = true;
	return {nullptr, n * 4};
}

ConvertResult DecodeBody(DecoderData* data, const UChar* bytes, Int count, const ArrayAdapter& destination, Int hint, Bool final, Bool& done)
{
	switch (UTFTEXTENCODING(data->_detected))
	{
	case UTFTEXTENCODING::UTF16_BE:
	case UTFTEXTENCODING::UTF16_LE:
		return DecodeUtf16(data, bytes, count, destination, hint, final, done);
	case UTFTEXTENCODING::UTF32_BE:
	case UTFTEXTENCODING::UTF32_LE:
		return DecodeUtf32(data, bytes, count, destination, final, done);
	case UTFTEXTENCODING::UTF8:
		return Run(GetUtf8Decoder(), bytes, count, destination, hint, final, done);
	// Takes 0 and also values above 5 as 8-bit text.
	default:
		return Run(data->_bit8.Get("string.bit8.dec"), bytes, count, destination, hint, final, done);
	}
}

Bool Starts(const UChar* bytes, Int count, const Mark& mark)
{
	return count >= mark._count && std::memcmp(bytes, mark._bytes, size_t(mark._count)) == 0;
}

ConvertResult Decode(void* component, const void* source, Int count, const ArrayAdapter& destination, Int hint, Bool final, Bool& done)
{
	auto* data = static_cast<DecoderData*>(component);
	if (count == 0)
	{
		if (final)
			done = true;
		return {nullptr, 0};
	}
	const auto* bytes = static_cast<const UChar*>(source);
	if (!data->_headerRead)
	{
		// Up to three bytes may still be the start of a four-byte mark, so nothing is consumed and
		// the caller has to bring them again with more. In a final batch no more will come, and
		// they are judged as they are.
		if (count <= 3 && !final)
			return {nullptr, 0};
		data->_headerRead = true;
		data->_detected = data->_default;
		// In this order: FF FE 00 00 is UTF-32 before it is UTF-16.
		constexpr UTFTEXTENCODING ORDER[] = {UTFTEXTENCODING::UTF8, UTFTEXTENCODING::UTF32_LE, UTFTEXTENCODING::UTF32_BE,
			UTFTEXTENCODING::UTF16_BE, UTFTEXTENCODING::UTF16_LE};
		// FF FE 41 00 fails the first four tests and matches UTF-16 LE. Without a match _detected
		// stays the default, and the DecodeBody call after the loop gets all the bytes, the first
		// ones included.
		for (const UTFTEXTENCODING encoding : ORDER)
		{
			const Mark& mark = MARKS[UInt32(encoding)];
			// A 4-byte mark needs more than 3 bytes; the shorter ones fit in what is there.
			if (!Starts(bytes, count, mark))
				continue;
			data->_detected = UInt32(encoding);
			// Just the mark is consumed; the text behind it comes with the next call, which goes
			// straight to DecodeBody.
			if (encoding != UTFTEXTENCODING::UTF8)
				return {nullptr, mark._count};
			// UTF-8 text is decoded in the same call, so the three bytes of the mark are added
			// below to what the decoder consumed.
			const ConvertResult rest = count > 3 ? DecodeBody(data, bytes + 3, count - 3, destination, hint, final, done) : ConvertResult{nullptr, 0};
			if (rest._error)
				return rest;
			if (count == 3 && final)
				done = true;
			return {nullptr, rest._consumed + 3};
		}
	}
	return DecodeBody(data, bytes, count, destination, hint, final, done);
}

// Components ---------------------------------------------------------------------------

// An Int32 from a writer that types the setting so is read as the same value.
UInt32 ReadEncodingSetting(const DataDictionaryRecord* settings, const InternedId& key, UInt32 defaultValue)
{
	return internal::GetTypedOrDefault(settings, key, defaultValue, {&uint32DataType, &declaredInt32Type});
}

ErrorMarker InitEncoder(void* component, const DataDictionaryRecord* settings)
{
	auto* data = static_cast<EncoderData*>(component);
	// Without the setting the encoder writes 8-bit text, whereas the decoder's default is UTF-8.
	data->_encoding = ReadEncodingSetting(settings, utfTextEncodingKey, 0);
	data->_headerDone = DataDictionary::GetWithDefault(settings, utfTextDontWriteHeaderKey, false);
	return nullptr;
}

ErrorMarker InitDecoder(void* component, const DataDictionaryRecord* settings)
{
	auto* data = static_cast<DecoderData*>(component);
	data->_default = ReadEncodingSetting(settings, utfTextDefaultDecodingKey, 1);
	data->_detected = data->_default;
	return nullptr;
}

ErrorMarker CopyEncoder(void*, const void*, Int)
{
	return ReportCopyNotImplemented(encoder._component);
}

ErrorMarker CopyDecoder(void*, const void*, Int)
{
	return ReportCopyNotImplemented(decoder._component);
}

// The five code points each encoding's published case writes, and the bytes
// they give, in the order the cases are added.
constexpr UInt32 SELF_TEST_CODE_POINTS[] = {0x2008A, 0x10437, 0x12000, 0x1D49E, 0x7EDF};

struct SelfTestRow
{
	UInt32 encoding;
	std::string_view bytes;
};

using namespace std::string_view_literals;

// The sv suffix keeps the full length, since some rows hold zero bytes at which a plain C string
// would end. The UTF-16 rows show the surrogate split: 0x2008A less 0x10000 is 0x1008A, which
// gives D840 and DC8A.
constexpr SelfTestRow SELF_TEST_ROWS[] = {
	{0, "\x8A\x37\x00\x9E\xDF"sv},
	{1, "\xEF\xBB\xBF\xF0\xA0\x82\x8A\xF0\x90\x90\xB7\xF0\x92\x80\x80\xF0\x9D\x92\x9E\xE7\xBB\x9F"sv},
	{3, "\xFF\xFE\x40\xD8\x8A\xDC\x01\xD8\x37\xDC\x08\xD8\x00\xDC\x35\xD8\x9E\xDC\xDF\x7E"sv},
	{2, "\xFE\xFF\xD8\x40\xDC\x8A\xD8\x01\xDC\x37\xD8\x08\xDC\x00\xD8\x35\xDC\x9E\x7E\xDF"sv},
	{5, "\xFF\xFE\x00\x00\x8A\x00\x02\x00\x37\x04\x01\x00\x00\x20\x01\x00\x9E\xD4\x01\x00\xDF\x7E\x00\x00"sv},
	{4, "\x00\x00\xFE\xFF\x00\x02\x00\x8A\x00\x01\x04\x37\x00\x01\x20\x00\x00\x01\xD4\x9E\x00\x00\x7E\xDF"sv},
};

// A dictionary holding the one setting.
Result<DataDictionaryReference> SelfTestSettings(const InternedId& key, UInt32 value)
{
	DataDictionaryReference settings(dataDictionaryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION));
	if (!settings.Get())
		return {OutOfMemory(), {}};
	if (ErrorMarker error = DataDictionary::SetUInt32(settings.Get(), key, &value))
		return {error, {}};
	return {nullptr, std::move(settings)};
}

ErrorMarker AddRowCases(ConversionTestList& tests, const SelfTestRow& row)
{
	Result<DataDictionaryReference> encoding = SelfTestSettings(utfTextEncodingKey, row.encoding);
	if (encoding._error)
		return encoding._error;
	// Without a mark the 8-bit bytes decode only under an 8-bit default.
	Result<DataDictionaryReference> decoding =
		row.encoding == 0 ? SelfTestSettings(utfTextDefaultDecodingKey, 0) : Result<DataDictionaryReference>{nullptr, encoding._value};
	if (decoding._error)
		return decoding._error;
	// The move has to wait until here, because for the rows with a mark decoding was built from
	// encoding._value. InitDecoder does not read that key; the decoder goes by the mark.
	const ConversionTestSet encode[] = {{Id("utftext.enc"), std::move(encoding._value)}};
	const ConversionTestSet decode[] = {{Id("utftext.dec"), std::move(decoding._value)}};
	const ConstBlock<UInt32> codePoints{SELF_TEST_CODE_POINTS, Int(std::size(SELF_TEST_CODE_POINTS))};
	const ConstBlock<Char> bytes{row.bytes.data(), Int(row.bytes.size())};
	UInt32 decoded[std::size(SELF_TEST_CODE_POINTS)];
	// The 8-bit row has lost the upper bits, so its bytes are the expected code points. The UChar
	// cast keeps a byte such as 8A from being widened as a negative char.
	for (size_t i = 0; i < std::size(decoded); ++i)
		decoded[i] = row.encoding == 0 ? UChar(row.bytes[i]) : SELF_TEST_CODE_POINTS[i];
	if (ErrorMarker error = AddConversionTest32To8(*TARVO_SOURCE_LOCATION, tests, {encode, 1}, codePoints, bytes, true))
		return error;
	return AddConversionTest8To32(*TARVO_SOURCE_LOCATION, tests, {decode, 1}, bytes, {decoded, Int(std::size(decoded))}, true);
}

ErrorMarker AddUtfTextTests(ConversionTestList& tests)
{
	const Int before = tests.GetCount();
	for (const SelfTestRow& row : SELF_TEST_ROWS)
		if (ErrorMarker error = AddRowCases(tests, row))
		{
			// None of this call's cases stays.
			static_cast<void>(tests.Resize(before));
			return error;
		}
	return nullptr;
}

ConversionTestEntry selfTest{};

// The variable exists to run these calls during static initialisation. The two definitions mirror
// each other: source and target types are exchanged, and each names the other's id as its
// counterpart.
const bool registered = [] {
	DefineConversion(encoder, {DOMAIN, "UtfTextEncoderImpl", ENCODER_ID, CLASSKIND::CLASS, nullptr, true},
		codec::WithState<EncoderData>({&codec::Counterpart<DECODER_ID>, &codec::CodePointType, &codec::CharType, &Encode}, &InitEncoder, &CopyEncoder),
		&PRIVATE_TARVO_UNIT);
	DefineConversion(decoder, {DOMAIN, "UtfTextDecoderImpl", DECODER_ID, CLASSKIND::CLASS, nullptr, false},
		codec::WithState<DecoderData>({&codec::Counterpart<ENCODER_ID>, &codec::CharType, &codec::CodePointType, &Decode}, &InitDecoder, &CopyDecoder),
		&PRIVATE_TARVO_UNIT);
	DefineConversionTestEntry(selfTest, "utftext", &AddUtfTextTests, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

void MatchUtfTextCounterpart(StreamConversion* encoderObject, const StreamConversion* decoderObject)
{
	auto* encoding = encoderObject ? TryFindComponentData<EncoderData>(encoderObject, &encoder._component) : nullptr;
	const auto* decoding = decoderObject ? TryFindComponentData<const DecoderData>(decoderObject, &decoder._component) : nullptr;
	if (!encoding || !decoding)
		return;
	// Until the decoder has read its first bytes _detected is only the default, so the decoder has
	// to run first. The encoder should not have started yet: what it has already written, a mark
	// included, stays in its output.
	encoding->_encoding = decoding->_detected;
	encoding->_headerDone = true;
}

} // namespace tarvo
