// Percent-encoding of URL text in four forms: characters U+0000..U+00FF
// outside the form's keep set become '%' and two upper-case hex digits, one
// escape per character; "string.url32" holds the encoded text in 32-bit
// elements. Every decoder turns escapes back and passes all else through; an
// escape cut by the end of a block waits for the caller's next block.
#include <iterator>

#include "implementation/encodings/codecstaging.h"
#include "implementation/encodings/codectestcases.h"
#include "implementation/kernelmodule.h"
#include "tarvo/entity.h"

// One encoder template and one decoder template serve all the forms; a form is just an element
// type and, for encoding, a keep predicate chosen at compile time. Two parallel tables, one of
// algorithms and one of registry rows, are joined by index when static initialization registers
// them. The converters keep no state, so a decoder that meets a cut escape reports where it starts
// instead of remembering it.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using codec::Stage;

// The characters every form keeps: letters, digits and - . _ ~.
Bool IsUnreserved(UInt32 c)
{
	// The ranges are plain ASCII and independent of any locale, so U+00E9 does not count as a
	// letter and is escaped.
	return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' || c == '_' || c == '~';
}

Bool KeepUrl(UInt32 c)
{
	return IsUnreserved(c);
}

Bool KeepPath(UInt32 c)
{
	// The slash stays so that a whole path can be encoded at once: "a/b c?" becomes "a/b%20c%3F".
	return IsUnreserved(c) || c == '/';
}

Bool KeepQuery(UInt32 c)
{
	// Separators of a joined query survive, as in "k=a b&n=1" to "k=a%20b&n=1". An '&' that
	// belongs to a value is kept as well, so the encoded text does not tell it from a separator.
	return IsUnreserved(c) || c == '&' || c == '=';
}

// The 32-bit form has the same element type on both sides, so its encoded text is described by the
// code point type.
const DataType* Elements32(void*)
{
	return codec::CodePointType(nullptr);
}

template <typename OUT, Bool (*KEEP)(UInt32)>
ConvertResult Encode(void*, const void* source, Int count, const ArrayAdapter& destination, Int /*sizeHint*/, Bool final, Bool& done)
{
	static constexpr char DIGITS[] = "0123456789ABCDEF";
	const auto* characters = static_cast<const UInt32*>(source);
	Stage<OUT> stage(destination);
	for (Int i = 0; i < count && stage.Stored(); ++i)
	{
		const UInt32 c = characters[i];
		// This bound also protects the digit lookup below: up to 0xFF, c >> 4 is at most 15, while
		// 0x141 would give index 20, past the table.
		if (c > 0xFF)
			return {codec::RefuseAt(illegalArgumentErrorClass, TARVO_SOURCE_LOCATION, "URL code %u outside 0..255 range at index [%lld]", c, i),
				0};
		if (KEEP(c))
			stage.Put(OUT(c));
		else
		{
			// The code point's own value is written, not its UTF-8 bytes: U+00E9 gives 14 and 9,
			// hence "%E9". No keep set holds '%', so a literal one becomes "%25" and cannot be
			// mistaken for an escape when decoded.
			stage.Put(OUT('%'));
			stage.Put(OUT(DIGITS[c >> 4]));
			stage.Put(OUT(DIGITS[c & 0xF]));
		}
	}
	return codec::Finish(stage, count, final, done);
}

// No keep set is needed here, since an escape reads the same in every form; a '+' stays a '+', and
// an unescaped space is accepted.
template <typename IN>
ConvertResult Decode(void*, const void* source, Int count, const ArrayAdapter& destination, Int /*sizeHint*/, Bool final, Bool& done)
{
	const auto* elements = static_cast<const IN*>(source);
	Stage<UInt32> stage(destination);
	Int p = 0;
	while (p < count && stage.Stored())
	{
		const UInt32 e = elements[p];
		if (e != '%')
		{
			stage.Put(e);
			++p;
			continue;
		}
		// The length test comes first: '%' and one element at the end is a cut escape.
		if (p + 2 >= count)
		{
			// With "ab%4", p is 2 and 2 + 2 >= 4, so the escape is cut. Before the end of input,
			// conversion stops at index 2 and the next block has to begin with "%4"; in the final
			// block nothing can complete it.
			if (final)
				return {xstring::CreateMessageError(illegalStateErrorClass, TARVO_SOURCE_LOCATION, "2 byte hex value expected but stream too short"),
					0};
			return codec::HoldBack(stage, p);
		}
		const Int high = codec::HexDigitValue(elements[p + 1]);
		const Int low = codec::HexDigitValue(elements[p + 2]);
		// Both digits are tested before they are combined, because a high digit of 1 with a low of
		// -1 would add up to a plausible 15.
		if (high < 0 || low < 0)
			return {xstring::CreateMessageError(illegalStateErrorClass, TARVO_SOURCE_LOCATION, "not a hex value"), 0};
		stage.Put(UInt32(high * 16 + low));
		// Stepping over the whole escape means its result is not read again: "%2541" decodes to
		// "%41", not to "A".
		p += 3;
	}
	return codec::Finish(stage, count, final, done);
}

// The ids are named arrays because a string literal cannot be a template argument for
// codec::Counterpart or AddFormCase.
constexpr char URL_ENC[] = "string.url.enc";
constexpr char URL_DEC[] = "string.url.dec";
constexpr char URL32_ENC[] = "string.url32.enc";
constexpr char URL32_DEC[] = "string.url32.dec";
constexpr char PATH_ENC[] = "string.urlpath.enc";
constexpr char PATH_DEC[] = "string.urlpath.dec";
constexpr char QUERY_ENC[] = "string.urlquery.enc";
constexpr char QUERY_DEC[] = "string.urlquery.dec";

// In registration order: the four encoders, then the four decoders.
const ConversionAlgorithm ALGORITHMS[] = {
	{&codec::Counterpart<URL_DEC>, &codec::CodePointType, &codec::ByteType, &Encode<UChar, &KeepUrl>},
	{&codec::Counterpart<URL32_DEC>, &codec::CodePointType, &Elements32, &Encode<UInt32, &KeepUrl>},
	{&codec::Counterpart<PATH_DEC>, &codec::CodePointType, &codec::ByteType, &Encode<UChar, &KeepPath>},
	{&codec::Counterpart<QUERY_DEC>, &codec::CodePointType, &codec::ByteType, &Encode<UChar, &KeepQuery>},
	{&codec::Counterpart<URL_ENC>, &codec::ByteType, &codec::CodePointType, &Decode<UChar>},
	{&codec::Counterpart<URL32_ENC>, &Elements32, &codec::CodePointType, &Decode<UInt32>},
	{&codec::Counterpart<PATH_ENC>, &codec::ByteType, &codec::CodePointType, &Decode<UChar>},
	{&codec::Counterpart<QUERY_ENC>, &codec::ByteType, &codec::CodePointType, &Decode<UChar>},
};

constexpr const char* ENCODINGS = "tarvo.StringEncodings";
constexpr const char* DECODINGS = "tarvo.StringDecodings";

// Row i belongs to ALGORITHMS[i], so both tables must be reordered together. An encoder and its
// decoder may share a domain because the class name completes the component id.
const ConversionRow ROWS[] = {
	{"net.tarvo.string.encoding.url", "StringEncoderUrlImplUChar", URL_ENC, CLASSKIND::SINGLETON, ENCODINGS, false},
	{"net.tarvo.string.encoding.url32", "StringEncoderUrlImplUtf32Char", URL32_ENC, CLASSKIND::SINGLETON, ENCODINGS, false},
	{"net.tarvo.string.encoding.urlPath", "StringEncoderUrlPathImplUChar", PATH_ENC, CLASSKIND::SINGLETON, ENCODINGS, false},
	{"net.tarvo.string.encoding.urlQuery", "StringEncoderUrlQueryImplUChar", QUERY_ENC, CLASSKIND::SINGLETON, ENCODINGS, false},
	{"net.tarvo.string.encoding.url", "StringDecoderUrlImplUChar", URL_DEC, CLASSKIND::SINGLETON, DECODINGS, false},
	{"net.tarvo.string.encoding.url32", "StringDecoderUrlImplUtf32Char", URL32_DEC, CLASSKIND::SINGLETON, DECODINGS, false},
	{"net.tarvo.string.encoding.urlpath", "StringDecoderUrlPathImplUChar", PATH_DEC, CLASSKIND::SINGLETON, DECODINGS, false},
	{"net.tarvo.string.encoding.urlQuery", "StringDecoderUrlQueryImplUChar", QUERY_DEC, CLASSKIND::SINGLETON, DECODINGS, false},
};

// Only the lengths are compared; two swapped rows would still compile and register an id with the
// wrong algorithm.
static_assert(std::size(ROWS) == std::size(ALGORITHMS));

// These records contain the component, class and entry definitions themselves, so they need static
// storage rather than a place on the initializer's stack.
ConversionRegistration registrations[std::size(ROWS)]{};
ConversionTestEntry tests[3]{};

// 0 to 254 encoded and decoded again.
template <const char* ENCODER, const char* DECODER>
ErrorMarker AddFormCase(ConversionTestList& list)
{
	return codec::AddRangeCase<UInt32>(*TARVO_SOURCE_LOCATION, list, ENCODER, DECODER, 0, 254);
}

ErrorMarker AddUrlTests(ConversionTestList& list)
{
	if (ErrorMarker error = AddFormCase<URL_ENC, URL_DEC>(list))
		return error;
	// A failing call leaves no case of its own, so removing one element takes out just the
	// "string.url" case added above. The result of the shrink is dropped in favour of the error
	// that caused it.
	if (ErrorMarker error = AddFormCase<URL32_ENC, URL32_DEC>(list))
	{
		// None of this call's cases stays.
		static_cast<void>(list.Resize(list.GetCount() - 1));
		return error;
	}
	return nullptr;
}

// Three test entries cover four codec pairs, as the first one adds the cases of both the byte and
// the 32-bit form.
const bool registered = [] {
	for (size_t i = 0; i < std::size(ROWS); ++i)
		DefineConversion(registrations[i], ROWS[i], ALGORITHMS[i], &PRIVATE_TARVO_UNIT);
	DefineConversionTestEntry(tests[0], "string.url", &AddUrlTests, &PRIVATE_TARVO_UNIT);
	DefineConversionTestEntry(tests[1], "string.urlpath", &AddFormCase<PATH_ENC, PATH_DEC>, &PRIVATE_TARVO_UNIT);
	DefineConversionTestEntry(tests[2], "string.urlquery", &AddFormCase<QUERY_ENC, QUERY_DEC>, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

} // namespace tarvo
