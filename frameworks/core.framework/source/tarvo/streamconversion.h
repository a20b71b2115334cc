// Stream conversions: objects of "tarvo.StreamConversionInterface#1" that turn
// a sequence of one element type into another piece by piece. Callers reach
// their operations through one adapter, convert whole blocks with ConvertAll
// and find the UTF-8 pair through its registry declarations.
#pragma once

#include <cstring>

#include "tarvo/apibase.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/coreinterfacetypes.h"
#include "tarvo/declaration.h"
#include "tarvo/id.h"
#include "tarvo/system.h"

namespace tarvo
{

class StreamConversion;

// An error, or the number of source elements consumed.
struct [[nodiscard]] ConvertResult
{
	ErrorMarker _error;
	Int _consumed;
};

// The own slots of "tarvo.StreamConversionInterface#1", each called with the
// implementing component's address first.
struct StreamConversionMethods
{
	static constexpr Int GET_BATCH_SIZE = 0;
	static constexpr Int GET_BLOCK_SIZE = 1;
	static constexpr Int GET_COUNTERPART = 2;
	static constexpr Int GET_SOURCE_TYPE = 3;
	static constexpr Int GET_DESTINATION_TYPE = 4;
	static constexpr Int SUPPORT_INPLACE_CONVERSION = 5;
	static constexpr Int CONVERT_IMPL = 6;
	static constexpr Int INPUT_STREAM_FROM_INPUT_STREAM = 7;
	static constexpr Int INPUT_STREAM_FROM_READER = 8;
	static constexpr Int READER_FROM_INPUT_STREAM = 9;
	static constexpr Int READER_FROM_READER = 10;
	static constexpr Int OUTPUT_STREAM_FROM_OUTPUT_STREAM = 11;
	static constexpr Int OUTPUT_STREAM_FROM_WRITER = 12;
	static constexpr Int WRITER_FROM_OUTPUT_STREAM = 13;
	static constexpr Int WRITER_FROM_WRITER = 14;
	static constexpr Int COUNT = 15;

	using GetSizeMethod = Int (*)(void* component);
	using GetCounterpartMethod = const Id& (*)(void* component);
	using GetTypeMethod = const DataType* (*)(void* component);
	using SupportInplaceConversionMethod = Bool (*)(void* component);
	// Converts what it can of the source block, appending at the
	// destination's end; sets done once it has delivered all its output.
	using ConvertImplMethod = ConvertResult (*)(void* component, const void* source, Int count, const ArrayAdapter& destination, Int sizeHint,
		Bool final, Bool& done);
	// A new converter (one reference) around the wrapped stream, reader or writer.
	using WrapMethod = Result<void*> (*)(void* component, void* wrapped);
};

// The operations as the String layer and ConvertAll call them, the
// conversion object first.
struct StreamConversionOperations
{
	Int (*GetBatchSize)(const StreamConversion* conversion);
	// Source elements that form one indivisible unit.
	Int (*GetBlockSize)(const StreamConversion* conversion);
	// The id of the reverse conversion.
	const Id& (*GetCounterpart)(const StreamConversion* conversion);
	// Null when the object does not implement the interface.
	const DataType* (*GetSourceType)(const StreamConversion* conversion);
	const DataType* (*GetDestinationType)(const StreamConversion* conversion);
	ConvertResult (*ConvertImpl)(const StreamConversion* conversion, const void* source, Int count, const ArrayAdapter& destination,
		Int sizeHint, Bool final, Bool& done);
};

// The class word every conversion object starts with.
inline const void* GetConversionClass(const StreamConversion* conversion)
{
	return *reinterpret_cast<const void* const*>(conversion);
}

// "tarvo.StringDecodings" : "string.utf8.dec" and "tarvo.StringEncodings" : "string.utf8.enc".
extern ObjectDeclaration& utf8DecodingEntry;
extern ObjectDeclaration& utf8EncodingEntry;
// "tarvo.StringDecodings" : "string.bit8.dec" and "tarvo.StringEncodings" : "string.bit8.enc".
extern ObjectDeclaration& bit8DecodingEntry;
extern ObjectDeclaration& bit8EncodingEntry;
// "tarvo.streamconversionfactoryflags.isencoder", set in the encoders' factories.
extern InternedId& isEncoderFactoryFlag;
// The settings of "base64.enc": "tarvo.base64_options.maxmimelinelength"
// (Int, characters per line, 0 for one line) and ".add_newline" (Bool).
extern InternedId& base64MaxLineLengthKey;
extern InternedId& base64AddNewlineKey;
// The settings of "utftext.enc" and "utftext.dec": "tarvo.utftext_options.encoding",
// ".default_decoding" (UInt32, UTFTEXTENCODING) and ".dontwriteheader" (Bool).
extern InternedId& utfTextEncodingKey;
extern InternedId& utfTextDefaultDecodingKey;
extern InternedId& utfTextDontWriteHeaderKey;

// A new reference to the conversion registered under the id in
// "tarvo.StreamConversions", made with the settings (null: none); an id
// without an entry gives "Factory is nullptr.".
Result<void*> CreateStreamConversion(const Id& id, const DataDictionaryRecord* settings);

namespace internal
{
using StreamConversionOperationsOf = const StreamConversionOperations& (*)(const StreamConversion* conversion);
// The adapter from a conversion object to its operations: the interface's
// slots in the object's class.
extern StreamConversionOperationsOf streamConversionOperations;

// The errors of ConvertAll, handed to the thread: "source size @ must be a
// multiple of @." (IllegalState), a failed copy (OutOfMemory) and a
// conversion that stalls or finishes with source left (Unknown, no message).
[[nodiscard]] ErrorMarker CreateBlockSizeError(Int count, Int blockSize);
[[nodiscard]] ErrorMarker CreateConversionCopyError();
[[nodiscard]] ErrorMarker CreateStalledConversionError();

// The declared conversion, resolved on first use; null when it is missing,
// and while this thread resolves it: a failing start reports its error in
// text, which must not ask for the decoder again.
StreamConversion* GetDeclaredConversion(ObjectDeclaration& declaration);
} // namespace internal

inline const StreamConversionOperations& GetStreamConversionOperations(const StreamConversion* conversion)
{
	return internal::streamConversionOperations(conversion);
}

// The UTF-8 decoding, or null when it is missing.
inline StreamConversion* GetUtf8Decoder()
{
	return internal::GetDeclaredConversion(utf8DecodingEntry);
}

// The UTF-8 encoding, or null when it is missing.
inline StreamConversion* GetUtf8Encoder()
{
	return internal::GetDeclaredConversion(utf8EncodingEntry);
}

// Converts the whole source, appending to the destination, every call with
// the end of input set; the size hint is passed on unchanged. A conversion
// that neither consumes, appends nor finishes, or that finishes with source
// left, is an error rather than a hang or lost input.
template <typename T>
ErrorMarker ConvertAll(const StreamConversion* conversion, const T* source, Int count, const ArrayAdapter& destination, Int sizeHint)
{
	const StreamConversionOperations& operations = GetStreamConversionOperations(conversion);
	const Int blockSize = operations.GetBlockSize(conversion);
	if (blockSize > 0 && count % blockSize != 0)
		return internal::CreateBlockSizeError(count, blockSize);
	const auto appended = [&destination](Int before) { return destination._table->GetCount(&destination) != before; };
	Bool done = false;
	Int p = 0;
	while (p < count && !done)
	{
		const Int left = count - p;
		if (left >= blockSize)
		{
			const ConvertResult result = operations.ConvertImpl(conversion, source + p, left, destination, sizeHint, true, done);
			if (result._error)
				return result._error;
			p += result._consumed;
			if (result._consumed != 0)
				continue;
		}
		T* copy = static_cast<T*>(systemMethodTable.Alloc(left * Int(sizeof(T)), TARVO_SOURCE_LOCATION));
		if (!copy)
			return internal::CreateConversionCopyError();
		memcpy(static_cast<void*>(copy), source + p, size_t(left) * sizeof(T));
		ConvertResult result{nullptr, 0};
		for (;;)
		{
			const Int before = destination._table->GetCount(&destination);
			result = operations.ConvertImpl(conversion, copy, left, destination, sizeHint, true, done);
			if (result._error || result._consumed != 0 || done)
				break;
			if (!appended(before))
			{
				result._error = internal::CreateStalledConversionError();
				break;
			}
		}
		systemMethodTable.Free(copy);
		if (result._error)
			return result._error;
		p += result._consumed;
	}
	if (p < count)
		return internal::CreateStalledConversionError();
	while (!done)
	{
		const Int before = destination._table->GetCount(&destination);
		const ConvertResult result = operations.ConvertImpl(conversion, nullptr, 0, destination, sizeHint, true, done);
		if (result._error)
			return result._error;
		if (!done && !appended(before))
			return internal::CreateStalledConversionError();
	}
	return nullptr;
}

} // namespace tarvo
