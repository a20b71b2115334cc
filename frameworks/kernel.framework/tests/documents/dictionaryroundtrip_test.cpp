// Dictionaries through the binary writer and back through the reader: the
// mode, the fast key type and the entries come back, whatever the storage
// held before.
#include <string>
#include <vector>

#include "binaryreaderfixture.h"
#include "documentbytes.h"
#include "implementation/datatypes/dataregistration.h"
#include "implementation/dictionaries/datadictionaryrecord.h"
#include "implementation/dictionaries/datadictionarytype.h"
#include "tarvo/baseref.h"
#include "tarvo/data.h"
#include "tarvo/datadictionary.h"
#include "tarvo/id.h"

namespace tarvo::documenttest::dictionarytest
{
namespace
{

using DictionaryRoundTripTest = BinaryReaderFixture;

Data Int32Value(Int32 value)
{
	Data data;
	EXPECT_EQ(data.Set(GetBuiltinDataType(BUILTIN_INT32_INDEX), &value), nullptr);
	return data;
}

Data IdValue(const char* text)
{
	const Id id(text);
	Data data;
	EXPECT_EQ(data.Set(GetBuiltinDataType(BUILTIN_ID_INDEX), &id), nullptr);
	return data;
}

void Put(DataDictionaryRecord* dictionary, const Data& key, const Data& value)
{
	EXPECT_EQ(dataDictionaryInterfaceTable.SetData(dictionary, key, value), nullptr);
}

// A dictionary record in place, destroyed with the holder.
class RecordStorage
{
public:
	RecordStorage() { Type()->_operations.Construct(Type(), _bytes, 1); }
	~RecordStorage() { Type()->_operations.Destruct(Type(), _bytes, 1); }
	RecordStorage(const RecordStorage&) = delete;
	RecordStorage& operator=(const RecordStorage&) = delete;

	static const DataType* Type() { return GetDataDictionaryRecordType(); }
	DataDictionaryRecord* Get() { return reinterpret_cast<DataDictionaryRecord*>(_bytes); }

private:
	alignas(8) char _bytes[sizeof(DataDictionaryRecord)];
};

TEST_F(DictionaryRoundTripTest, FastGeneralAndEmptyDictionariesComeBackWithModeKeyTypeAndEntries)
{
	// An entry's key is the Id text, or the number when there is none.
	struct Entry
	{
		const char* _idKey;
		Int32 _numberKey;
		Int32 _value;
	};
	const struct
	{
		const char* _name;
		std::vector<Entry> _entries;
		DICTIONARYMODE _mode;
	} rows[] = {
		{"fast", {{nullptr, 1, 10}, {nullptr, 69, 690}}, DICTIONARYMODE::FAST},
		// A second key type made the map general; the Int32 entry keeps its key type.
		{"general", {{nullptr, 3, 30}, {"a", 0, 1}}, DICTIONARYMODE::GENERAL},
		{"empty", {}, DICTIONARYMODE::EMPTY},
	};
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row._name);
		RecordStorage written;
		for (const Entry& entry : row._entries)
			Put(written.Get(), entry._idKey ? IdValue(entry._idKey) : Int32Value(entry._numberKey), Int32Value(entry._value));
		ASSERT_EQ(written.Get()->_mode, row._mode);
		const std::string document = Document(RecordStorage::Type(), written.Get());

		// The storage's old entry and mode go.
		RecordStorage read;
		Put(read.Get(), IdValue("stale"), Int32Value(7));
		EXPECT_EQ(ReadAll(document, RecordStorage::Type(), read.Get()), "<success>");
		EXPECT_EQ(read.Get()->_mode, row._mode);
		EXPECT_EQ(read.Get()->_keyType, written.Get()->_keyType);
		EXPECT_TRUE(dataDictionaryInterfaceTable.IsEqual(read.Get(), written.Get(), 1));
	}
}

TEST_F(DictionaryRoundTripTest, ADocumentCarryingFastModeReadsAsAFastMap)
{
	// The key type, then "_fastMode" true, then one entry 5 -> 50 keyed by it.
	const std::string document = DocumentBytes()
		.Header()
		.Definition("tarvo.DataDictionaryDefaultBase", 4)
		.Le(DESCRIBEFLAGS::DATATYPE)
		.CText("_keyType")
		.Member(0, "_fastMode", 1)
		.Member(DESCRIBEFLAGS::MAP, "_fastData", 2)
		.Le(DESCRIBEFLAGS::MAP | DESCRIBEFLAGS::DYNAMIC_TYPE)
		.CText("_fastData")
		.U16(3)
		.Definition("tarvo.Int32", 0)
		.Definition("tarvo.Bool", 0)
		.U8(1)
		.I64(1)
		.I32(5)
		.Definition("tarvo.Data", 0)
		.U16(3)
		.U8(0)
		.I32(50)
		._bytes;
	RecordStorage read;
	EXPECT_EQ(ReadAll(document, RecordStorage::Type(), read.Get()), "<success>");
	EXPECT_EQ(read.Get()->_mode, DICTIONARYMODE::FAST);
	EXPECT_EQ(read.Get()->_keyType, GetBuiltinDataType(BUILTIN_INT32_INDEX));
	RecordStorage expected;
	Put(expected.Get(), Int32Value(5), Int32Value(50));
	EXPECT_TRUE(dataDictionaryInterfaceTable.IsEqual(read.Get(), expected.Get(), 1));
}

} // namespace
} // namespace tarvo::documenttest::dictionarytest
