// What the codecs share: their element types, the staged appends of 1024
// elements, the out-of-memory refusal of a failed append and the data of
// codecs with state.
#pragma once

#include <array>
#include <new>

#include "implementation/encodings/streamconversion_impl.h"
#include "implementation/encodings/utf8sequences.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/errorlocation.h"
#include "tarvo/formattobuffer.h"

namespace tarvo::codec
{

inline const DataType* CodePointType(void*)
{
	return GetDeclaredType(uint32DataType);
}

inline const DataType* ByteType(void*)
{
	return GetDeclaredType(ucharDataType);
}

inline const DataType* CharType(void*)
{
	return GetDeclaredType(charDataType);
}

// The counterpart of a codec, by its conversion id.
template <const char* ID>
const Id& Counterpart(void*)
{
	static const Id counterpart(ID);
	return counterpart;
}

inline ErrorMarker OutOfMemory()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

// The refusal of the code point at the index; the pattern takes them as %u and %lld.
inline ErrorMarker RefuseAt(ObjectDeclaration& errorClass, const SourceLocation* location, const char* pattern, UInt32 c, Int index)
{
	char message[128];
	FormatToBuffer(message, Int(sizeof(message)), pattern, c, static_cast<long long>(index));
	return xstring::CreateMessageError(errorClass, location, message);
}

// A surrogate code point or UTF-16 unit: never a character of its own.
inline Bool IsSurrogate(UInt32 c)
{
	return c >= 0xD800 && c <= 0xDFFF;
}

// The value of a hexadecimal digit of either case, or -1.
constexpr Int HexDigitValue(UInt32 c)
{
	if (c >= '0' && c <= '9')
		return Int(c - '0');
	if (c >= 'A' && c <= 'F')
		return Int(c - 'A' + 10);
	if (c >= 'a' && c <= 'f')
		return Int(c - 'a' + 10);
	return -1;
}

// The characters of every value of 2 * BITS bits, in memory order: the
// digit of its high BITS, then that of its low BITS.
template <Int BITS>
constexpr std::array<std::array<Char, 2>, size_t(1) << (2 * BITS)> CharacterPairs(const char* digits)
{
	std::array<std::array<Char, 2>, size_t(1) << (2 * BITS)> pairs{};
	for (size_t v = 0; v < pairs.size(); ++v)
		pairs[v] = {digits[v >> BITS], digits[v & ((size_t(1) << BITS) - 1)]};
	return pairs;
}

// Every byte's value moved to its place in a group, or `none` for a byte
// without one (valueOf negative): table-driven decoders join a group's
// entries with | and test the marker once.
template <typename T, typename VALUE_OF>
constexpr std::array<T, 256> PlacedValues(VALUE_OF valueOf, Int shift, T none)
{
	std::array<T, 256> table{};
	for (Int c = 0; c < 256; ++c)
	{
		const Int value = valueOf(c);
		table[size_t(c)] = value < 0 ? none : T(value << shift);
	}
	return table;
}

// Elements are appended whenever 1024 are staged and at Finish; after a
// refused append Finish fails and nothing more is stored.
template <typename T>
class Stage
{
public:
	explicit Stage(const ArrayAdapter& destination) : _destination(destination) {}
	Stage(const Stage&) = delete;
	Stage& operator=(const Stage&) = delete;

	void Put(T element)
	{
		_staged[_count] = element;
		Commit(1);
	}
	// Whole groups are written in place: Room() elements fit at Next(), and
	// Commit stages the ones written there.
	Int Room() const { return utf8::STAGE_SIZE - _count; }
	T* Next() { return _staged + _count; }
	void Commit(Int count)
	{
		_count += count;
		if (_count < utf8::STAGE_SIZE)
			return;
		_stored = _stored && utf8::Flush(_destination, _staged, _count);
		_count = 0;
	}
	Bool Stored() const { return _stored; }
	// True when everything staged reached the destination.
	Bool Finish()
	{
		_stored = _stored && utf8::Flush(_destination, _staged, _count);
		_count = 0;
		return _stored;
	}

private:
	const ArrayAdapter& _destination;
	T _staged[utf8::STAGE_SIZE];
	Int _count = 0;
	Bool _stored = true;
};

inline Int StandardBatchSize(void*)
{
	return 256;
}

// The data of a codec with state, made and ended with its objects.
template <typename DATA>
void ConstructData(void* component)
{
	new (component) DATA();
}

template <typename DATA>
void DestructData(void* component)
{
	static_cast<DATA*>(component)->~DATA();
}

// The algorithm of a codec with state and settings, a batch of 256.
template <typename DATA>
ConversionAlgorithm WithState(ConversionAlgorithm algorithm, ConversionInitMethod init, ErrorMarker (*copy)(void*, const void*, Int))
{
	algorithm._getBatchSize = &StandardBatchSize;
	algorithm._init = init;
	algorithm._dataSize = Int(sizeof(DATA));
	algorithm._dataAlignment = Int(alignof(DATA));
	algorithm._construct = &ConstructData<DATA>;
	algorithm._destruct = &DestructData<DATA>;
	algorithm._copy = copy;
	return algorithm;
}

// A stateless pair: singleton classes whose objects are also the entries
// of "tarvo.StringEncodings" and "tarvo.StringDecodings", and its entry of
// published cases.
struct StringCodecPair
{
	ConversionRegistration _encoder;
	ConversionRegistration _decoder;
	ConversionTestEntry _tests;
};

struct StringCodecNames
{
	const char* _domain;
	const char* _encoderClass;
	const char* _decoderClass;
	const char* _encoderId;
	const char* _decoderId;
	const char* _testEntry;
};

inline void DefineStringCodecPair(StringCodecPair& pair, const StringCodecNames& names, const ConversionAlgorithm& encoder,
	const ConversionAlgorithm& decoder, ConversionTestsFunction tests, TranslationUnitEntity* unit)
{
	DefineConversion(pair._encoder, {names._domain, names._encoderClass, names._encoderId, CLASSKIND::SINGLETON, "tarvo.StringEncodings", false},
		encoder, unit);
	DefineConversion(pair._decoder, {names._domain, names._decoderClass, names._decoderId, CLASSKIND::SINGLETON, "tarvo.StringDecodings", false},
		decoder, unit);
	DefineConversionTestEntry(pair._tests, names._testEntry, tests, unit);
}

// The block ends inside a sequence: what is staged is stored, and the
// sequence from the index on waits for the caller's next block.
template <typename T>
ConvertResult HoldBack(Stage<T>& stage, Int from)
{
	if (!stage.Finish())
		return {OutOfMemory(), 0};
	return {nullptr, from};
}

// The end of a call that ran through its block: the rest staged, and the
// finished flag with the end of input.
template <typename T>
ConvertResult Finish(Stage<T>& stage, Int count, Bool final, Bool& done)
{
	if (!stage.Finish())
		return {OutOfMemory(), 0};
	if (final)
		done = true;
	return {nullptr, count};
}

} // namespace tarvo::codec
