/*
 * Checks three small services: sorting an array of record pointers by id text, the typed
 * dictionary setters, and starting a thread. The sort tests call the real function on local
 * records. The other two groups use fixtures that save a global function table, replace one slot
 * with a recording stub and put the table back in the destructor. Because a stub must be a plain
 * function pointer, it reaches the fixture through static members, and each test then compares
 * what was recorded with what it passed in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatypedoubles.h"
#include "tarvo/data.h"
#include "tarvo/datadictionary.h"
#include "tarvo/id.h"
#include "tarvo/sortpointerarray.h"
#include "tarvo/threadservices.h"

namespace tarvo
{
namespace
{

using datatypetest::DataTypeFixture;
using datatypetest::DeclarationBinder;
using datatypetest::MakeTypedRecord;

struct NamedRecord
{
	// The sort test below reads each record pointer as a const Id*, so _id has to stay the first
	// member.
	Id _id;
	Int _payload;
};

TEST(SortPointerArrayTest, OrdersByIdTextAndSetsTheFlag)
{
	NamedRecord b{Id("b"), 0};
	NamedRecord a{Id("a"), 0};
	NamedRecord c{Id("c"), 0};
	NamedRecord upper{Id("B"), 0};
	NamedRecord prefix{Id("ab"), 0};
	// The expected order is by byte value: "B" (0x42) precedes every lower-case text, "ab" follows
	// its own prefix "a", and "b" comes after both.
	const void* records[] = {&b, &a, &c, &upper, &prefix};
	Bool sorted = false;
	SortPointerArray(records, 5, sorted);
	EXPECT_TRUE(sorted);
	EXPECT_EQ(records[0], &upper);
	EXPECT_EQ(records[1], &a);
	EXPECT_EQ(records[2], &prefix);
	EXPECT_EQ(records[3], &b);
	EXPECT_EQ(records[4], &c);

	const void* one[] = {&c};
	// The flag is reset before each call, so a true value has to come from that call, even for one
	// element or a null array of length 0.
	sorted = false;
	SortPointerArray(one, 1, sorted);
	EXPECT_TRUE(sorted);
	EXPECT_EQ(one[0], &c);
	sorted = false;
	SortPointerArray(nullptr, 0, sorted);
	EXPECT_TRUE(sorted);
}

TEST(SortPointerArrayTest, ManyRecordsComeOutInStrcmpOrder)
{
	std::vector<std::string> names;
	// 7919 % 300 is 119, which shares no factor with 300, so the names n0, n119, n238, n57 and so
	// on cover all 300 numbers once in scrambled order.
	for (int i = 0; i < 300; ++i)
		names.push_back("n" + std::to_string((i * 7919) % 300));
	// Sized before any address is taken; growing this vector later would leave the collected
	// pointers dangling.
	std::vector<NamedRecord> records(names.size());
	std::vector<const void*> pointers;
	for (size_t i = 0; i < names.size(); ++i)
	{
		records[i]._id = Id(names[i].c_str());
		pointers.push_back(&records[i]);
	}
	Bool sorted = false;
	SortPointerArray(pointers.data(), Int(pointers.size()), sorted);
	for (size_t i = 1; i < pointers.size(); ++i)
		EXPECT_LE(strcmp(static_cast<const Id*>(pointers[i - 1])->GetCString(), static_cast<const Id*>(pointers[i])->GetCString()), 0);
}

class DictionarySetterTest : public DataTypeFixture
{
protected:
	DictionarySetterTest() : _savedTable(dataDictionaryInterfaceTable)
	{
		MakeTypedRecord<UInt32>(_uint32, "tarvo.UInt32");
		MakeTypedRecord<Bool>(_bool, "tarvo.Bool");
		MakeTypedRecord<InternedId>(_internedId, "tarvo.InternedId");
		// Must point to the running fixture before a setter is called, since the stub captures
		// nothing and finds its state here.
		_current = this;
		dataDictionaryInterfaceTable.SetData = [](DataDictionaryRecord* dictionary, const Data& key, const Data& value) -> ErrorMarker {
			_current->_calls.push_back({dictionary, key.GetType(), key.GetTypedPtr(key.GetType()), value.GetType(), value.GetTypedPtr(value.GetType())});
			// The stored values are read during the call, while the Data arguments still exist.
			// The addresses kept in _calls are for comparison afterwards.
			if (value.GetType() == &_current->_uint32)
				_current->_storedUInt32 = *static_cast<const UInt32*>(value.GetTypedPtr(value.GetType()));
			if (key.GetType())
				_current->_storedKey = *static_cast<const InternedId*>(key.GetTypedPtr(key.GetType()));
			return _current->_result;
		};
	}
	~DictionarySetterTest() override { dataDictionaryInterfaceTable = _savedTable; }

	struct Call
	{
		DataDictionaryRecord* _dictionary;
		const DataType* _keyType;
		const void* _key;
		const DataType* _valueType;
		const void* _value;
	};

	static inline DictionarySetterTest* _current = nullptr;
	DataDictionaryInterfaceTable _savedTable;
	DataType _uint32, _bool, _internedId;
	std::vector<Call> _calls;
	UInt32 _storedUInt32 = 0;
	InternedId _storedKey{};
	ErrorMarker _result = nullptr;
};

TEST_F(DictionarySetterTest, UnboundValueTypeStoresNothing)
{
	// Just the key type is bound. The value types stay unbound, so both setters have to fail
	// before they reach the SetData stub.
	DeclarationBinder key(internedIdDataType, &_internedId);
	const UInt32 value = 3;
	auto* dictionary = reinterpret_cast<DataDictionaryRecord*>(0x10);
	EXPECT_NE(DataDictionary::SetUInt32(dictionary, InternedId{}, &value), nullptr);
	EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::ILLEGAL_ARGUMENT);
	const Bool flag = true;
	EXPECT_NE(DataDictionary::SetBool(dictionary, InternedId{}, &flag), nullptr);
	EXPECT_TRUE(_calls.empty());
}

TEST_F(DictionarySetterTest, BoundTypesPassKeyAndACopyOfTheValue)
{
	DeclarationBinder key(internedIdDataType, &_internedId);
	DeclarationBinder uint32(uint32DataType, &_uint32);
	DeclarationBinder boolean(boolDataType, &_bool);
	// A marker address: the stub records it and the test compares it, but neither reads through
	// it.
	auto* dictionary = reinterpret_cast<DataDictionaryRecord*>(0x10);
	const int entry = 0;
	const InternedId id{&entry};
	const UInt32 value = 77;
	static ErrorInterface* const failure = nullptr;
	// An error marker is the address of an error pointer, so the address of this static gives a
	// recognisable value that the setter must hand back unchanged.
	_result = &failure;
	EXPECT_EQ(DataDictionary::SetUInt32(dictionary, id, &value), &failure);
	ASSERT_EQ(_calls.size(), 1u);
	EXPECT_EQ(_calls[0]._dictionary, dictionary);
	EXPECT_EQ(_calls[0]._keyType, &_internedId);
	EXPECT_EQ(_calls[0]._valueType, &_uint32);
	// A different address shows that the value was copied, and the 77 read by the stub shows that
	// the copy was complete.
	EXPECT_NE(_calls[0]._value, &value);
	EXPECT_EQ(_storedUInt32, 77u);
	EXPECT_EQ(_storedKey._entry, &entry);
	_result = nullptr;
	const Bool flag = true;
	EXPECT_EQ(DataDictionary::SetBool(dictionary, id, &flag), nullptr);
	EXPECT_EQ(_calls.back()._valueType, &_bool);
}

class StartThreadTest : public DataTypeFixture
{
protected:
	StartThreadTest() : _saved(threadServicesTable)
	{
		// Records its arguments and returns null, which means success, so no thread runs in these
		// tests.
		threadServicesTable.StartThread = [](JobRecord* job, Int mode) -> ErrorMarker {
			startedJob = job;
			startedMode = mode;
			return nullptr;
		};
	}
	~StartThreadTest() override { threadServicesTable = _saved; }

	static inline JobRecord* startedJob = nullptr;
	static inline Int startedMode = 0;
	ThreadServicesTable _saved;
};

TEST_F(StartThreadTest, NullThreadGivesANullPointerError)
{
	EXPECT_NE(StartThread(nullptr, 0), nullptr);
	EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::NULLPTR);
	EXPECT_EQ(startedJob, nullptr);
}

TEST_F(StartThreadTest, ThreadIsStartedWithItsJobRecordAndTheModeSignExtended)
{
	// Two words are enough here: the job record is expected one word behind the start of the
	// thread object, which is &object[1]. The Int16 mode must widen with its sign, giving -2 and
	// not 65534.
	void* object[2] = {};
	EXPECT_EQ(StartThread(reinterpret_cast<ThreadObject*>(object), Int16(-2)), nullptr);
	EXPECT_EQ(static_cast<void*>(startedJob), static_cast<void*>(&object[1]));
	EXPECT_EQ(startedMode, -2);
}

} // namespace
} // namespace tarvo
