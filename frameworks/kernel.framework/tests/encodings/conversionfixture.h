// The object model started for the stream conversions: conversions made
// through their registry entries, calls of their operations, and the errors'
// classes and messages as texts.
#pragma once

#include <string>
#include <vector>

#include "implementation/encodings/streamconversion_impl.h"
#include "implementation/factories/arrayfactory_impl.h"
#include "implementation/objectmodel/classimpl.h"
#include "encodings/streamdoubles.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/errorbase.h"
#include "tarvo/streamconversion.h"

namespace tarvo::conversiontest
{

// One call of a test conversion.
struct RecordedCall
{
	const void* _source;
	Int _count;
	Bool _final;
	Int _sizeHint;
};

// The test conversions, each an ordinary class over the base class with
// 1-byte elements unless said otherwise:
// - "test.all": consumes and copies everything; its closing byte '$' once, with the end of input;
// - "test.pairs": block size 2, copies what it gets;
// - "test.stuck": never consumes, appends or finishes;
// - "test.holdlast": keeps back the last element until the end of input;
// - "test.early": finishes at its first call, consuming one element;
// - "test.wide3": source elements of 3 bytes.
struct TestConversions
{
	static inline std::vector<RecordedCall> calls;

	static const Id& NoCounterpart(void*)
	{
		static const Id none;
		return none;
	}
	static const DataType* ByteType(void*) { return GetDeclaredType(charDataType); }
	static const DataType* ThreeByteType(void*)
	{
		static DataType three{Id("test.ThreeBytes")};
		three._size = 3;
		return &three;
	}
	static Int Two(void*) { return 2; }

	static Bool Append(const ArrayAdapter& destination, const void* data, Int count)
	{
		return count == 0 || destination._table->InsertBlock(&destination, destination._table->GetCount(&destination), {data, count});
	}
	struct AllData
	{
		void* _self;
		Bool _closed;
	};
	static void ConstructAll(void* data) { new (data) AllData{nullptr, false}; }
	static ConvertResult All(void* component, const void* source, Int count, const ArrayAdapter& destination, Int sizeHint, Bool final,
		Bool& done)
	{
		calls.push_back({source, count, final, sizeHint});
		auto* data = static_cast<AllData*>(component);
		if (!Append(destination, source, count) || (final && !data->_closed && !Append(destination, "$", 1)))
			return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), 0};
		data->_closed = data->_closed || final;
		done = final;
		return {nullptr, count};
	}
	static ConvertResult Copy(void*, const void* source, Int count, const ArrayAdapter& destination, Int sizeHint, Bool final, Bool& done)
	{
		calls.push_back({source, count, final, sizeHint});
		if (!Append(destination, source, count))
			return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), 0};
		done = final;
		return {nullptr, count};
	}
	static ConvertResult Stuck(void*, const void* source, Int count, const ArrayAdapter&, Int sizeHint, Bool final, Bool&)
	{
		calls.push_back({source, count, final, sizeHint});
		return {nullptr, 0};
	}
	static ConvertResult HoldLast(void*, const void* source, Int count, const ArrayAdapter& destination, Int sizeHint, Bool final, Bool& done)
	{
		calls.push_back({source, count, final, sizeHint});
		const Int taken = final ? count : (count > 0 ? count - 1 : 0);
		if (!Append(destination, source, taken))
			return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), 0};
		done = final;
		return {nullptr, taken};
	}
	static ConvertResult Early(void*, const void* source, Int count, const ArrayAdapter& destination, Int sizeHint, Bool final, Bool& done)
	{
		calls.push_back({source, count, final, sizeHint});
		const Int taken = count > 0 ? 1 : 0;
		if (!Append(destination, source, taken))
			return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), 0};
		done = true;
		return {nullptr, taken};
	}

	struct Module
	{
		ConversionRegistration _all;
		ConversionRegistration _pairs;
		ConversionRegistration _stuck;
		ConversionRegistration _holdLast;
		ConversionRegistration _early;
		ConversionRegistration _wide3;
	};

	static void Register(initializationtest::InitializationFixture& fixture, testkit::TestModuleBuilder& builder)
	{
		calls.clear();
		ModuleEntity& module = fixture.Module("test.conversions");
		TranslationUnitEntity& unit = builder.AddUnit(module, "testconversions.cpp");
		Module& m = builder.Record<Module>();
		const auto row = [](const char* name, const char* id) { return ConversionRow{"test", name, id, CLASSKIND::CLASS, nullptr, false}; };
		ConversionAlgorithm all{&NoCounterpart, &ByteType, &ByteType, &All};
		all._dataSize = Int(sizeof(AllData));
		all._dataAlignment = Int(alignof(AllData));
		all._construct = &ConstructAll;
		DefineConversion(m._all, row("All", "test.all"), all, &unit);
		ConversionAlgorithm pairs{nullptr, &ByteType, &ByteType, &Copy};
		pairs._getBlockSize = &Two;
		DefineConversion(m._pairs, row("Pairs", "test.pairs"), pairs, &unit);
		DefineConversion(m._stuck, row("Stuck", "test.stuck"), {&NoCounterpart, &ByteType, &ByteType, &Stuck}, &unit);
		DefineConversion(m._holdLast, row("HoldLast", "test.holdlast"), {&NoCounterpart, &ByteType, &ByteType, &HoldLast}, &unit);
		DefineConversion(m._early, row("Early", "test.early"), {&NoCounterpart, &ByteType, &ByteType, &Early}, &unit);
		DefineConversion(m._wide3, row("Wide3", "test.wide3"), {&NoCounterpart, &ThreeByteType, &ByteType, &Copy}, &unit);
		StreamDoubles::Register(unit, builder);
		EXPECT_TRUE(RegisterModule(&module));
	}
};

// The test start has no System, so the array factory's unit is left
// uninitialised; array values (the published test cases hold them) are made
// by the kernel's real factory called directly.
class RealArrayFactory
{
public:
	RealArrayFactory() : _saved(arrayFactoryTable) { arrayFactoryTable.NewBaseArray = &NewBaseArray; }
	~RealArrayFactory() { arrayFactoryTable = _saved; }
	RealArrayFactory(const RealArrayFactory&) = delete;
	RealArrayFactory& operator=(const RealArrayFactory&) = delete;

private:
	ArrayFactoryTable _saved;
};

class ConversionFixture : public initializationtest::ObjectModelFixture
{
	RealArrayFactory _arrayFactory;

public:
	ConversionFixture() : ObjectModelFixture(&TestConversions::Register) { UseKernelErrors(); }
	// Other test modules in place of the test conversions.
	explicit ConversionFixture(ModuleSetUp setUp) : ObjectModelFixture(setUp) { UseKernelErrors(); }

	// A new reference to the registered conversion made with the settings, or null.
	static StreamConversion* Create(const char* id, const DataDictionaryRecord* settings = nullptr)
	{
		const Result<void*> made = CreateStreamConversion(Id(id), settings);
		EXPECT_EQ(made._error, nullptr) << id;
		return static_cast<StreamConversion*>(made._value);
	}

	static const StreamConversionOperations& Operations(const StreamConversion* conversion)
	{
		return GetStreamConversionOperations(conversion);
	}

	static std::string MessageOf(ErrorMarker error)
	{
		if (!error || !*error)
			return "(no error)";
		// GetMessage gives a reference of the caller's own.
		String* message = (*error)->GetMessage();
		return message ? TakeUtf8(message) : "";
	}

	// The bytes of a text.
	static std::vector<UChar> Bytes(const std::string& text) { return std::vector<UChar>(text.begin(), text.end()); }
};

// An adapter over a byte or code-point array that records the size of each
// insertion, and refuses those after the first `_refusedAfter` (-1: none).
template <typename T>
struct CountingAdapter
{
	AdapterArray<T> _array;
	std::vector<Int> _insertions;
	Int _refusedAfter = -1;
	ArrayAdapterTable _table{};
	ArrayAdapter _adapter{};

	CountingAdapter()
	{
		const ArrayAdapter inner = MakeArrayAdapter(_array);
		_table = *inner._table;
		_table.InsertBlock = &Insert;
		_adapter = {&_table, this};
	}
	CountingAdapter(const CountingAdapter&) = delete;
	CountingAdapter& operator=(const CountingAdapter&) = delete;

	static CountingAdapter* Of(const ArrayAdapter* adapter) { return static_cast<CountingAdapter*>(adapter->_array); }
	static Bool Insert(const ArrayAdapter* adapter, Int index, const ArrayBlock& block)
	{
		CountingAdapter* self = Of(adapter);
		if (Int(self->_insertions.size()) == self->_refusedAfter)
			return false;
		self->_insertions.push_back(block._count);
		const ArrayAdapter inner = MakeArrayAdapter(self->_array);
		return inner._table->InsertBlock(&inner, index, block);
	}
	// GetCount reads through _array: the record starts with it.
	std::vector<T> Elements() const { return std::vector<T>(_array._data, _array._data + _array._count); }
};

} // namespace tarvo::conversiontest
