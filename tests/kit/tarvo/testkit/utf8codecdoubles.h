// The UTF-8 codec for programs that run the String layer without the object
// model (its tests and benchmarks): two objects whose class word leads to
// operations over the registered codec's own steps, put in place of the
// declared "string.utf8.enc" and ".dec" entries, with the adapter that reads
// such class words.
#pragma once

#include "implementation/encodings/stringencoding_utf8.h"
#include "tarvo/streamconversion.h"

namespace tarvo::testkit
{

// An object whose first word is its operations.
struct ConversionDouble
{
	const StreamConversionOperations* _class;

	StreamConversion* Get() { return reinterpret_cast<StreamConversion*>(this); }
};

inline const StreamConversionOperations& OperationsOfClassWord(const StreamConversion* conversion)
{
	return *static_cast<const StreamConversionOperations*>(GetConversionClass(conversion));
}

template <const ConversionAlgorithm& (*ALGORITHM)()>
struct CodecOperations
{
	static Int Size(const StreamConversion*) { return 1; }
	static Int BatchSize(const StreamConversion*) { return 256; }
	static const Id& Counterpart(const StreamConversion*) { return ALGORITHM()._getCounterpart(nullptr); }
	static const DataType* Source(const StreamConversion*) { return ALGORITHM()._getSourceType(nullptr); }
	static const DataType* Destination(const StreamConversion*) { return ALGORITHM()._getDestinationType(nullptr); }
	static ConvertResult Convert(const StreamConversion*, const void* source, Int count, const ArrayAdapter& destination, Int hint, Bool final,
		Bool& done)
	{
		return ALGORITHM()._convertImpl(nullptr, source, count, destination, hint, final, done);
	}
	static constexpr StreamConversionOperations OPERATIONS{&BatchSize, &Size, &Counterpart, &Source, &Destination, &Convert};
};

// Puts the object (or none) in place of the declared one for the scope.
class ScopedDeclaredObject
{
public:
	ScopedDeclaredObject(ObjectDeclaration& declaration, StreamConversion* object)
		: _declaration(declaration), _saved(declaration._value), _slot(object)
	{
		_declaration._value = &_slot;
	}
	~ScopedDeclaredObject() { _declaration._value = _saved; }
	ScopedDeclaredObject(const ScopedDeclaredObject&) = delete;
	ScopedDeclaredObject& operator=(const ScopedDeclaredObject&) = delete;

private:
	ObjectDeclaration& _declaration;
	void* _saved;
	StreamConversion* _slot;
};

class Utf8CodecDoubles
{
public:
	Utf8CodecDoubles() : _savedAdapter(internal::streamConversionOperations)
	{
		internal::streamConversionOperations = &OperationsOfClassWord;
	}
	~Utf8CodecDoubles() { internal::streamConversionOperations = _savedAdapter; }
	Utf8CodecDoubles(const Utf8CodecDoubles&) = delete;
	Utf8CodecDoubles& operator=(const Utf8CodecDoubles&) = delete;

private:
	internal::StreamConversionOperationsOf _savedAdapter;
	ConversionDouble _encoder{&CodecOperations<&GetUtf8EncoderAlgorithm>::OPERATIONS};
	ConversionDouble _decoder{&CodecOperations<&GetUtf8DecoderAlgorithm>::OPERATIONS};
	ScopedDeclaredObject _encoderEntry{utf8EncodingEntry, _encoder.Get()};
	ScopedDeclaredObject _decoderEntry{utf8DecodingEntry, _decoder.Get()};
};

} // namespace tarvo::testkit
