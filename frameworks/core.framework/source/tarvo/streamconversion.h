// String encodings and decodings as the String layer calls them: a conversion
// object whose first word (its class) leads to its operations, reached through
// one adapter, and the reference to the UTF-8 decoding.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/id.h"

namespace tarvo
{

struct ArrayAdapter;
class StreamConversion;

// An error, or the number of source elements consumed.
struct [[nodiscard]] ConvertResult
{
	ErrorMarker _error;
	Int _consumed;
};

struct StreamConversionOperations
{
	// Source elements that form one indivisible unit.
	Int (*GetBlockSize)(const StreamConversion* conversion);
	// The id of the reverse conversion.
	const Id& (*GetCounterpart)(const StreamConversion* conversion);
	// Converts the source elements it can and appends the results to the
	// destination; sets done once a final call with no source holds nothing more.
	ConvertResult (*ConvertImpl)(const StreamConversion* conversion, const void* source, Int count, const ArrayAdapter& destination,
		Int sizeHint, Bool final, Bool& done);
};

// The class word every conversion object starts with.
inline const void* GetConversionClass(const StreamConversion* conversion)
{
	return *reinterpret_cast<const void* const*>(conversion);
}

namespace internal
{
using StreamConversionOperationsOf = const StreamConversionOperations& (*)(const StreamConversion* conversion);
// The adapter from a conversion object to its operations: its first word.
extern StreamConversionOperationsOf streamConversionOperations;
// The UTF-8 decoding ("string.utf8.dec"), or null while none is present.
extern StreamConversion* utf8Decoding;
// The UTF-8 encoding ("string.utf8.enc"), or null while none is present.
extern StreamConversion* utf8Encoding;
} // namespace internal

inline const StreamConversionOperations& GetStreamConversionOperations(const StreamConversion* conversion)
{
	return internal::streamConversionOperations(conversion);
}

// The UTF-8 decoding, or a reference to null when it is missing.
inline StreamConversion* const& GetUtf8Decoder()
{
	return internal::utf8Decoding;
}

// The UTF-8 encoding, or a reference to null when it is missing.
inline StreamConversion* const& GetUtf8Encoder()
{
	return internal::utf8Encoding;
}

} // namespace tarvo
