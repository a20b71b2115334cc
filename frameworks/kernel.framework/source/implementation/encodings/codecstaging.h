// What the string codecs share: their element types, the staged appends of
// 1024 elements and the out-of-memory refusal of a failed append.
#pragma once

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
inline Int HexDigitValue(UInt32 c)
{
	if (c >= '0' && c <= '9')
		return Int(c - '0');
	if (c >= 'A' && c <= 'F')
		return Int(c - 'A' + 10);
	if (c >= 'a' && c <= 'f')
		return Int(c - 'a' + 10);
	return -1;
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
		_staged[_count++] = element;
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
