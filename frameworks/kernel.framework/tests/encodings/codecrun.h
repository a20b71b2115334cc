// The string codecs run from tables: calls over element arrays of any width,
// rows of input, output and refusal, the split property of the decoders and
// whole-domain round trips.
#pragma once

#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "encodings/conversionfixture.h"
#include "tarvo/array.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/registrylookup.h"
#include "tarvo/parametrictype.h"

namespace tarvo::conversiontest
{

// Elements of one width, appended to by a codec; every insertion's size is kept.
struct ElementArray
{
	Int _width;
	std::vector<UChar> _bytes;
	std::vector<Int> _insertions;
	ArrayAdapterTable _table{};
	ArrayAdapter _adapter{};

	explicit ElementArray(Int width) : _width(width)
	{
		_table.GetCount = &Count;
		_table.InsertBlock = &Insert;
		_adapter = {&_table, this};
	}
	ElementArray(const ElementArray&) = delete;
	ElementArray& operator=(const ElementArray&) = delete;

	static Int Count(const ArrayAdapter* adapter)
	{
		const auto* self = static_cast<const ElementArray*>(adapter->_array);
		return Int(self->_bytes.size()) / self->_width;
	}
	static Bool Insert(const ArrayAdapter* adapter, Int index, const ArrayBlock& block)
	{
		auto* self = static_cast<ElementArray*>(adapter->_array);
		self->_insertions.push_back(block._count);
		const auto* data = static_cast<const UChar*>(block._data);
		self->_bytes.insert(self->_bytes.begin() + index * self->_width, data, data + block._count * self->_width);
		return true;
	}
	std::vector<UInt32> Values() const
	{
		std::vector<UInt32> values;
		for (size_t at = 0; at < _bytes.size(); at += size_t(_width))
		{
			UInt32 value = 0;
			memcpy(&value, _bytes.data() + at, size_t(_width));
			values.push_back(value);
		}
		return values;
	}
};

// The values as elements of the width, in machine order.
inline std::vector<UChar> Pack(const std::vector<UInt32>& values, Int width)
{
	std::vector<UChar> bytes(values.size() * size_t(width));
	for (size_t i = 0; i < values.size(); ++i)
		memcpy(bytes.data() + i * size_t(width), &values[i], size_t(width));
	return bytes;
}

// The elements of an array value held under the "Array" type of the element
// type; empty when the value holds no such array.
template <typename T>
std::span<const T> ArrayElements(const Data& value, const DataType* elementType)
{
	const DataType* arrayType = GetArrayReferenceType(elementType);
	const auto* array = arrayType ? static_cast<ArrayInstance* const*>(value.GetTypedPtr(arrayType)) : nullptr;
	if (!array || !*array)
		return {};
	// A base array is one block.
	ArrayBlock block{};
	(*array)->_table->GetBlock(*array, 0, block);
	return {static_cast<const T*>(block._data), size_t(block._count)};
}

inline std::vector<UInt32> Values(const std::string& text)
{
	return std::vector<UInt32>(reinterpret_cast<const UChar*>(text.data()), reinterpret_cast<const UChar*>(text.data()) + text.size());
}

inline std::vector<UInt32> Range(UInt32 first, UInt32 last)
{
	std::vector<UInt32> values;
	for (UInt32 v = first; v <= last; ++v)
		values.push_back(v);
	return values;
}

inline Int SourceWidth(const StreamConversion* conversion)
{
	return GetStreamConversionOperations(conversion).GetSourceType(conversion)->_size;
}

inline Int DestinationWidth(const StreamConversion* conversion)
{
	return GetStreamConversionOperations(conversion).GetDestinationType(conversion)->_size;
}

// ConvertAll over source elements of the conversion's width.
inline ErrorMarker ConvertWhole(const StreamConversion* conversion, const std::vector<UChar>& source, const ArrayAdapter& destination)
{
	const Int width = SourceWidth(conversion);
	const Int count = Int(source.size()) / width;
	if (width == 2)
		return ConvertAll(conversion, reinterpret_cast<const UInt16*>(source.data()), count, destination, 65536);
	if (width == 4)
		return ConvertAll(conversion, reinterpret_cast<const UInt32*>(source.data()), count, destination, 65536);
	return ConvertAll(conversion, source.data(), count, destination, 65536);
}

struct CodecCall
{
	ErrorMarker error;
	Int consumed;
	Bool done;
	std::vector<UInt32> output;
	std::vector<Int> insertions;
};

// One ConvertImpl call into a new destination; the finished flag starts clear.
inline CodecCall CallCodec(const StreamConversion* conversion, const std::vector<UInt32>& input, Bool final)
{
	const std::vector<UChar> source = Pack(input, SourceWidth(conversion));
	ElementArray out(DestinationWidth(conversion));
	Bool done = false;
	const ConvertResult result = GetStreamConversionOperations(conversion).ConvertImpl(conversion, source.empty() ? nullptr : source.data(),
		Int(input.size()), out._adapter, 10000, final, done);
	return {result._error, result._consumed, done, out.Values(), out._insertions};
}

// Seeded random byte values.
inline std::vector<UInt32> RandomBytes(size_t count, UInt32 seed)
{
	std::mt19937 generator(seed);
	std::vector<UInt32> bytes(count);
	for (UInt32& b : bytes)
		b = generator() & 0xFF;
	return bytes;
}

inline constexpr Int ALL = -1;

// A call and what it gives: the output and the number consumed (ALL: the
// whole input), or a refusal of the class with the message.
struct CodecRow
{
	const char* id;
	std::vector<UInt32> input;
	Bool final;
	std::vector<UInt32> output;
	Int consumed = ALL;
	const ObjectInterfaceDeclaration* error = nullptr;
	std::string message = {};
};

class CodecFixture : public ConversionFixture
{
protected:
	CodecFixture() = default;
	explicit CodecFixture(ModuleSetUp setUp) : ConversionFixture(setUp) {}
	~CodecFixture() override
	{
		for (StreamConversion* made : _made)
			ReleaseObjectRef(made);
	}

	// The registered conversion made with the settings, held until the test ends.
	StreamConversion* Codec(const char* id, const DataDictionaryRecord* settings = nullptr)
	{
		StreamConversion* made = Create(id, settings);
		if (made)
			_made.push_back(made);
		return made;
	}

	// "tarvo.streamconversionfactoryflags.isencoder" of the conversion's factory, false when absent.
	static Bool EncoderFlagOf(const char* id)
	{
		FactoryObject* const* factory = FindStreamConversion(Id(id));
		EXPECT_NE(factory, nullptr) << id;
		if (!factory)
			return false;
		Data key;
		EXPECT_EQ(key.Set(GetDeclaredType(internedIdDataType), &isEncoderFactoryFlag), nullptr);
		Result<Data> found{nullptr, Data()};
		CallObjectFunction<DataDictionaryObjectMethods::GetDataMethod, Result<Data>&>(*factory, dataDictionaryObjectInterfaceDeclaration,
			DataDictionaryObjectMethods::GET_DATA, found, found, ConstDataPtr{key.GetType(), key.GetTypedPtr(key.GetType())});
		const auto* flag = static_cast<const Bool*>(found._value.GetTypedPtr(GetDeclaredType(boolDataType)));
		return flag && *flag;
	}

	void ExpectRows(const std::vector<CodecRow>& rows)
	{
		for (const CodecRow& row : rows)
		{
			SCOPED_TRACE(std::string(row.id) + " " + ::testing::PrintToString(row.input) + (row.final ? " final" : ""));
			StreamConversion* conversion = Codec(row.id);
			ASSERT_NE(conversion, nullptr);
			const CodecCall call = CallCodec(conversion, row.input, row.final);
			EXPECT_EQ(call.output, row.output);
			if (row.error)
			{
				EXPECT_TRUE(IsErrorOf(call.error, *row.error));
				EXPECT_EQ(MessageOf(call.error), row.message);
				EXPECT_EQ(call.consumed, 0);
				EXPECT_FALSE(call.done);
				continue;
			}
			EXPECT_EQ(call.error, nullptr) << MessageOf(call.error);
			EXPECT_EQ(call.consumed, row.consumed == ALL ? Int(row.input.size()) : row.consumed);
			EXPECT_EQ(call.done, row.final) << "finished only with the end of input";
		}
	}

	// Fed in two blocks at every split, the unconsumed tail carried over and
	// the end of input with the second, the input gives what one call gives.
	void ExpectEverySplitAgrees(const char* id, const std::vector<UInt32>& input, const DataDictionaryRecord* settings = nullptr)
	{
		StreamConversion* conversion = Codec(id, settings);
		ASSERT_NE(conversion, nullptr);
		const CodecCall one = CallCodec(conversion, input, true);
		for (size_t split = 0; split <= input.size(); ++split)
		{
			SCOPED_TRACE(std::string(id) + " " + ::testing::PrintToString(input) + " split at " + std::to_string(split));
			const CodecCall head = CallCodec(conversion, std::vector<UInt32>(input.begin(), input.begin() + Int(split)), false);
			CodecCall tail = head;
			if (!head.error)
			{
				ASSERT_LE(head.consumed, Int(split));
				tail = CallCodec(conversion, std::vector<UInt32>(input.begin() + head.consumed, input.end()), true);
			}
			const ErrorMarker error = head.error ? head.error : tail.error;
			ASSERT_EQ(error != nullptr, one.error != nullptr) << MessageOf(error);
			if (error)
			{
				EXPECT_EQ(MessageOf(error), MessageOf(one.error));
				continue;
			}
			std::vector<UInt32> joined = head.output;
			joined.insert(joined.end(), tail.output.begin(), tail.output.end());
			EXPECT_EQ(joined, one.output);
			EXPECT_TRUE(tail.done);
		}
	}

	// A text long enough for three appends, with the append after the given
	// number of successful ones refused: out of memory and nothing consumed,
	// the pieces appended before kept.
	void ExpectRefusedAppendKeepsEarlierPieces(const char* id)
	{
		StreamConversion* conversion = Codec(id);
		ASSERT_NE(conversion, nullptr);
		const std::vector<UChar> source(3000, 'A');
		for (const Int successes : {0, 1})
		{
			SCOPED_TRACE(std::string(id) + " after " + std::to_string(successes) + " appends");
			AdapterArray<Char> out;
			Bool done = false;
			_allocator.FailOneAllocationAfter(successes);
			const ConvertResult result =
				GetStreamConversionOperations(conversion).ConvertImpl(conversion, source.data(), Int(source.size()), MakeArrayAdapter(out), 0, true, done);
			_allocator.StopFailing();
			EXPECT_TRUE(IsErrorOf(result._error, outOfMemoryErrorInterfaceDeclaration)) << MessageOf(result._error);
			EXPECT_EQ(result._consumed, 0);
			EXPECT_FALSE(done);
			EXPECT_EQ(out._count, successes * 1024);
		}
	}

	// The values encoded and decoded again, each step with ConvertAll.
	void ExpectRoundTrip(const char* encoderId, const char* decoderId, const std::vector<UInt32>& values)
	{
		StreamConversion* encoder = Codec(encoderId);
		StreamConversion* decoder = Codec(decoderId);
		ASSERT_NE(encoder, nullptr);
		ASSERT_NE(decoder, nullptr);
		ElementArray encoded(DestinationWidth(encoder));
		ASSERT_EQ(ConvertWhole(encoder, Pack(values, SourceWidth(encoder)), encoded._adapter), nullptr);
		ElementArray decoded(DestinationWidth(decoder));
		ASSERT_EQ(ConvertWhole(decoder, encoded._bytes, decoded._adapter), nullptr);
		EXPECT_TRUE(decoded.Values() == values) << encoderId << " then " << decoderId;
	}

private:
	std::vector<StreamConversion*> _made;
};

} // namespace tarvo::conversiontest
