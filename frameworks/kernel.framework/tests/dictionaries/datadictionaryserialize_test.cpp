// What a dictionary record declares to the serializer, and the helper hooks
// that carry its mode and key type out and rebuild the record from them.
#include "datatypes/recordingserializer.h"
#include "dictionaries/dictionaryfixture.h"
#include "implementation/datatypes/dataregistration.h"
#include "implementation/dictionaries/datadictionaryserialize.h"
#include "implementation/dictionaries/datadictionarytype.h"
#include "tarvo/id.h"

namespace tarvo::testing
{
namespace
{

// Runs the record type's DescribeIO against a serializer that only records the calls it gets. The
// hook tests need no serializer: they call the hooks directly with a helper they fill in
// themselves.
class DictionarySerializeTest : public DictionaryFixture
{
protected:
	ErrorMarker Describe()
	{
		const DataType* type = GetDataDictionaryRecordType();
		return type->_operations.DescribeIO(type, reinterpret_cast<DataSerializer*>(_serializer._object.Get()));
	}

	// The hooks are told the current member by the hash of its name, so tests build the same
	// number from the readable name.
	static UInt Hash(const char* name) { return HashIdText(name, IdTextLength(name)); }

	RecordingSerializer _serializer;
};

TEST_F(DictionarySerializeTest, TheRecordDescribesItsHelperAndBothMapsInOrder)
{
	// The recorded calls are static and outlive a single test, so each recording begins with a
	// restart.
	RecordingSerializer::Restart();
	EXPECT_EQ(Describe(), nullptr);
	ASSERT_EQ(RecordingSerializer::helpers.size(), 1u);
	const RecordingSerializer::Helper& helper = RecordingSerializer::helpers[0];
	EXPECT_EQ(helper._allocate, reinterpret_cast<const void*>(&AllocateSerializeHelper));
	EXPECT_EQ(helper._free, reinterpret_cast<const void*>(&FreeSerializeHelper));
	EXPECT_EQ(helper._readHook, reinterpret_cast<const void*>(&ReadSerializeHook));
	EXPECT_EQ(helper._writeHook, reinterpret_cast<const void*>(&WriteSerializeHook));
	EXPECT_EQ(helper._last, 0);

	const DataType* data = Type("tarvo.Data");
	// The first three rows describe the helper, and their offsets are its layout with 8-byte
	// pointers: _mode at 0, _keyType at 8, _fastMode at 16. Each map then takes two rows under one
	// name, the first with the access function, the second without; the second type is Int64 for
	// the fast map and Data for the general one.
	const RecordingSerializer::Element expected[] = {
		{"_fastMode", Type("tarvo.Bool"), 16, nullptr, 0xD0, 0, 0, true},
		{"_mode", Type("tarvo.UChar"), 0, nullptr, 0xE1, 1, 1, true},
		{"_keyType", Type("tarvo.DataType"), 8, nullptr, 0x40C0, 0, 0, true},
		{"_fastData", data, 16, reinterpret_cast<const void*>(&AccessFastMap), 0x10400, 0, 0, true},
		{"_fastData", Type("tarvo.Int64"), 0, nullptr, 0x18400, 0, 0, true},
		{"", nullptr, 0, nullptr, 2, 2, 2, false},
		{"_data", data, 16, reinterpret_cast<const void*>(&AccessGeneralMap), 0x400, 0, 0, true},
		{"_data", data, 0, nullptr, 0x400, 0, 0, true},
		{"", nullptr, 0, nullptr, 4, 0, 0, false},
	};
	// Has to stop the test on a mismatch, since the loop indexes the recorded elements by the
	// expected count.
	ASSERT_EQ(RecordingSerializer::elements.size(), std::size(expected));
	for (size_t i = 0; i < std::size(expected); ++i)
	{
		const RecordingSerializer::Element& got = RecordingSerializer::elements[i];
		SCOPED_TRACE(i);
		EXPECT_EQ(got._name, expected[i]._name);
		EXPECT_EQ(got._named, expected[i]._named);
		EXPECT_EQ(got._type, expected[i]._type);
		EXPECT_EQ(got._offset, expected[i]._offset);
		EXPECT_EQ(got._access, expected[i]._access);
		EXPECT_EQ(got._flags, expected[i]._flags);
		EXPECT_EQ(got._value1, expected[i]._value1);
		EXPECT_EQ(got._value2, expected[i]._value2);
	}
}

TEST_F(DictionarySerializeTest, TheFirstFailingSerializerCallEndsTheDescription)
{
	// A full description is ten calls, one helper and nine elements, so 0 is the first call and 9
	// the last. The failing call is recorded too: with failing at 4, five calls are counted.
	for (Int failing : {0, 1, 4, 9})
	{
		RecordingSerializer::Restart(failing);
		EXPECT_EQ(Describe(), &RecordingSerializer::failure) << failing;
		EXPECT_EQ(Int(RecordingSerializer::helpers.size() + RecordingSerializer::elements.size()), failing + 1) << "nothing after the failure";
	}
	// Clears the static failure setting, which would otherwise reach later tests.
	RecordingSerializer::Restart();
}

TEST_F(DictionarySerializeTest, TheHelperIsAZeroedBlockFromTheSystemTable)
{
	auto* helper = static_cast<DataDictionarySerializeHelper*>(AllocateSerializeHelper());
	ASSERT_NE(helper, nullptr);
	EXPECT_EQ(_allocator.GetLastLocation()->_file, std::string("dataserialize"));
	EXPECT_EQ(_allocator.GetLastLocation()->GetLine(), 68);
	EXPECT_EQ(helper->_mode, SERIALIZEDMODE::EMPTY);
	EXPECT_EQ(helper->_keyType, nullptr);
	EXPECT_FALSE(helper->_fastMode);
	FreeSerializeHelper(helper);
	// Freeing null is allowed and does nothing.
	FreeSerializeHelper(nullptr);
	_allocator.FailNextAllocations(1);
	// A failed allocation comes back as null, with no error marker to go with it.
	EXPECT_EQ(AllocateSerializeHelper(), nullptr);
}

TEST_F(DictionarySerializeTest, TheWriteHookStoresTheModeAndKeyTypeBeforeTheModeMember)
{
	const EachMode dictionaries;
	struct Row
	{
		const char* _name;
		DataDictionaryRecord* _record;
		SERIALIZEDMODE _mode;
		const DataType* _keyType;
	};
	const Row rows[] = {
		{"fast", dictionaries._fast.Get(), SERIALIZEDMODE::FAST, Type("tarvo.Int32")},
		{"general", dictionaries._general.Get(), SERIALIZEDMODE::GENERAL, nullptr},
		{"empty", dictionaries._empty.Get(), SERIALIZEDMODE::EMPTY, nullptr},
	};
	for (const Row& row : rows)
	{
		// The helper starts with values the hook has to overwrite. In the general row the mode
		// already matches, so there only the key type changing from Bool to null shows that the
		// hook wrote.
		DataDictionarySerializeHelper helper{SERIALIZEDMODE::GENERAL, Type("tarvo.Bool"), false};
		EXPECT_EQ(WriteSerializeHook(row._record, &helper, Hash("_mode")), nullptr) << row._name;
		EXPECT_EQ(helper._mode, row._mode) << row._name;
		EXPECT_EQ(helper._keyType, row._keyType) << row._name;
	}
	// The serializer hands the name's hash by the Id rule, h = h * 31 + byte.
	DataDictionarySerializeHelper byNumber{SERIALIZEDMODE::EMPTY, nullptr, false};
	// The number is the hash of "_mode" from a start of 0: 95, then 95 * 31 + 109 = 3054, 94785,
	// 2938435 and finally 91091586.
	EXPECT_EQ(WriteSerializeHook(dictionaries._general.Get(), &byNumber, 91091586), nullptr);
	EXPECT_EQ(byNumber._mode, SERIALIZEDMODE::GENERAL);
	DataDictionarySerializeHelper untouched{SERIALIZEDMODE::GENERAL, nullptr, false};
	for (const char* member : {"_keyType", "_fastMode", "_fastData", "_data"})
	{
		// The record is fast while the helper says GENERAL, so a hook acting on one of these
		// members would show as a changed mode.
		EXPECT_EQ(WriteSerializeHook(dictionaries._fast.Get(), &untouched, Hash(member)), nullptr);
		EXPECT_EQ(untouched._mode, SERIALIZEDMODE::GENERAL) << member;
	}
}

TEST_F(DictionarySerializeTest, ReadHooksRebuildTheRecordAndRefuseKeyTypesThatAreNoRawWords)
{
	const DataType* int32 = Type("tarvo.Int32");
	struct Row
	{
		const char* _member;
		SERIALIZEDMODE _mode;
		const DataType* _keyType;
		Bool _fastMode;
		DICTIONARYMODE _expectedMode;
		const DataType* _expectedKeyType;
		Bool _refused;
	};
	// GENERAL is rebuilt as soon as _mode is read. FAST has to wait for _keyType, since the map
	// cannot be made without it, so after _mode the record is merely empty. The _fastMode rows
	// decide from the flag: true gives a fast map with the key type, false a general one.
	const Row rows[] = {
		{"_mode", SERIALIZEDMODE::GENERAL, nullptr, false, DICTIONARYMODE::GENERAL, nullptr, false},
		{"_mode", SERIALIZEDMODE::FAST, int32, false, DICTIONARYMODE::EMPTY, nullptr, false},
		{"_mode", SERIALIZEDMODE::EMPTY, nullptr, false, DICTIONARYMODE::EMPTY, nullptr, false},
		{"_keyType", SERIALIZEDMODE::FAST, int32, false, DICTIONARYMODE::FAST, int32, false},
		{"_fastMode", SERIALIZEDMODE::EMPTY, int32, true, DICTIONARYMODE::FAST, int32, false},
		{"_fastMode", SERIALIZEDMODE::EMPTY, int32, false, DICTIONARYMODE::GENERAL, nullptr, false},
		// A document cannot make a fast map without a key type that stores as a word.
		{"_keyType", SERIALIZEDMODE::FAST, nullptr, false, DICTIONARYMODE::EMPTY, nullptr, true},
		{"_keyType", SERIALIZEDMODE::FAST, Type("tarvo.Id"), false, DICTIONARYMODE::EMPTY, nullptr, true},
		{"_keyType", SERIALIZEDMODE::FAST, Type("tarvo.Data"), false, DICTIONARYMODE::EMPTY, nullptr, true},
		{"_fastMode", SERIALIZEDMODE::EMPTY, nullptr, true, DICTIONARYMODE::EMPTY, nullptr, true},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(std::string(row._member) + " mode " + std::to_string(Int(row._mode)));
		// Every read starts from a record with entries: they never survive.
		DataDictionaryReference dictionary = NewDictionary();
		// An Id key makes the old entry unlike anything the rows rebuild.
		Put(dictionary.Get(), Value("tarvo.Id", Id("old")), Int32Value(1));
		DataDictionarySerializeHelper helper{row._mode, row._keyType, row._fastMode};
		const ErrorMarker result = ReadSerializeHook(dictionary.Get(), &helper, Hash(row._member));
		// Checked in both directions: refused rows must give an illegal argument error, and the
		// others must not.
		EXPECT_EQ(IsOfClass(result, _illegalArgument), row._refused);
		if (!row._refused)
		{
			EXPECT_EQ(result, nullptr);
		}
		// Also holds for refused rows: the record is left empty and without a key type, not in its
		// old state.
		EXPECT_EQ(dictionary.Get()->_mode, row._expectedMode);
		EXPECT_EQ(dictionary.Get()->_keyType, row._expectedKeyType);
		EXPECT_TRUE(dataDictionaryInterfaceTable.IsEmpty(dictionary.Get()));
		// The rebuilt record works as a dictionary of its mode.
		if (row._expectedMode == DICTIONARYMODE::FAST)
		{
			// An Int32 key matches the key type of the fast rows, so storing it must keep the
			// record in fast mode.
			PutInt32(dictionary.Get(), 5, 50);
			EXPECT_EQ(dictionary.Get()->_mode, DICTIONARYMODE::FAST);
			EXPECT_EQ(ReadInt32(dictionary.Get(), 5), 50);
		}
	}
	DataDictionaryReference untouched = NewDictionary();
	PutInt32(untouched.Get(), 1, 10);
	// Both the mode and the flag ask for a rebuild, so the surviving entry proves that the
	// member's hash alone decides whether the hook acts.
	DataDictionarySerializeHelper helper{SERIALIZEDMODE::GENERAL, nullptr, true};
	for (const char* member : {"_fastData", "_data", "other"})
		EXPECT_EQ(ReadSerializeHook(untouched.Get(), &helper, Hash(member)), nullptr);
	EXPECT_EQ(ReadInt32(untouched.Get(), 1), 10) << "other members change nothing";
}

} // namespace
} // namespace tarvo::testing
