// Arbitrary bytes as what documents hand a dictionary record: the helper's
// members read in any order, with key types from a small table (null, word
// types, general types and a 3-byte tuple with the fast-key bits), and
// insertions, erasures, walks, copies and texts through both map tables and
// the table of a description's entry map.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/dictionaries/datadescriptionrecord.h"
#include "implementation/dictionaries/datadictionaryserialize.h"
#include "implementation/strings/stringconversion_impl/stringconversion_impl.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/baseref.h"
#include "tarvo/corebindings.h"
#include "tarvo/id.h"
#include "tarvo/testkit/testsystemmethodtable.h"
#include "tripletype.h"

using namespace tarvo;

namespace
{

// Blocks come from the test kit's table and texts from the String layer: there is no host here.
// It stays to the end: the String layer's caches free their blocks at exit.
testkit::TestSystemMethodTable& allocator = *new testkit::TestSystemMethodTable;

Bool StartStrings()
{
	if (!InitStringInterfaces() || !BindStringConversion())
		return false;
	static_cast<void>(InitDescriptionMapAccessTable()); // filled here or before
	stringInterfaceBinding._defaultObject = MakeDefaultString()._object;
	cStringInterfaceBinding._defaultObject = MakeDefaultCString()._object;
	return true;
}

constexpr UInt MODE_HASH = HashIdText("_mode", 5);
constexpr UInt KEY_TYPE_HASH = HashIdText("_keyType", 8);
constexpr UInt FAST_MODE_HASH = HashIdText("_fastMode", 9);

DataType* MakeTriple()
{
	static DataType triple{Id("tarvo.FuzzTriple")};
	testing::FillTripleType(triple);
	return &triple;
}

const DataType* KeyType(UInt8 pick)
{
	static const DataType* const types[] = {nullptr, GetBuiltinDataType(BUILTIN_INT32_INDEX), GetBuiltinDataType(BUILTIN_UCHAR_INDEX),
		GetBuiltinDataType(BUILTIN_BOOL_INDEX), GetBuiltinDataType(BUILTIN_ID_INDEX), GetBuiltinDataType(BUILTIN_DATA_INDEX), MakeTriple()};
	return types[pick % std::size(types)];
}

class Bytes
{
public:
	Bytes(const uint8_t* data, size_t size) : _data(data), _size(size) {}
	Bool More() const { return _at < _size; }
	UInt8 Next() { return _at < _size ? _data[_at++] : 0; }

private:
	const uint8_t* _data;
	size_t _size;
	size_t _at = 0;
};

void Discard(ErrorMarker)
{
	// Refusals are the point of the run; only crashes and reports count.
}

// A key of the map's own kind: a word, or an Int32 or Id Data.
void Insert(const MapAccess& access, Bytes& in)
{
	const UInt8 number = in.Next();
	Bool created = false;
	MapInsertion inserted{};
	if (access._table == &fastMapAccessTable._table)
	{
		UInt word = number;
		inserted = in.Next() & 1 ? access._table->Insert(&access, &word, created) : access._table->InsertMove(&access, &word, created);
	}
	else
	{
		Data key;
		const Int32 value = number;
		const Id id = number & 1 ? Id("odd") : Id("even");
		Discard(number & 2 ? key.Set(GetBuiltinDataType(BUILTIN_INT32_INDEX), &value) : key.Set(GetBuiltinDataType(BUILTIN_ID_INDEX), &id));
		inserted = in.Next() & 1 ? access._table->Insert(&access, &key, created) : access._table->InsertMove(&access, &key, created);
	}
	Discard(inserted._error);
	// A description's new entry stays null: its dictionaries need the object model.
	if (inserted._value && access._table != &descriptionMapAccessTable._table)
	{
		const Int32 value = in.Next();
		Discard(static_cast<Data*>(inserted._value)->Set(GetBuiltinDataType(BUILTIN_INT32_INDEX), &value));
	}
}

void EraseAt(const MapAccess& access, Bytes& in)
{
	MapAccessIterator it{};
	access._table->Begin(&access, &it, false);
	for (UInt8 steps = in.Next() % 8; steps > 0; --steps)
		access._table->Step(&it);
	if (in.Next() & 1)
		it._position = -1;
	MapAccessIterator next = access._table->EraseAt(&access, it);
	while (next._current)
	{
		const void* key = nullptr;
		void* value = nullptr;
		access._table->GetKeyAndValue(&next, &key, &value);
		access._table->Step(&next);
	}
}

void Print(const MapAccess& access)
{
	String* text = nullptr;
	access._table->ToString(text, &access, nullptr);
	if (text)
		ReleaseStringRef(text);
	static_cast<void>(access._table->GetMemoryUsage(&access));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const Bool strings = StartStrings();
	if (!strings)
		__builtin_trap();
	const Int liveBlocks = allocator.GetLiveBlockCount();
	DataDictionaryRecord record;
	DataDictionaryRecord other;
	DataDictionarySerializeHelper helper{};
	MapAccess fast{};
	MapAccess general{};
	MapAccess otherFast{};
	DescriptionEntryMap entries;
	DescriptionEntryMap otherEntries;
	MapAccess description{};
	MapAccess otherDescription{};
	AccessFastMap(&record._fastData, &fast);
	AccessGeneralMap(&record._data, &general);
	AccessFastMap(&other._fastData, &otherFast);
	AccessDescriptionMap(&entries, &description);
	AccessDescriptionMap(&otherEntries, &otherDescription);
	Bytes in(data, size);
	while (in.More())
	{
		const UInt8 op = in.Next();
		const MapAccess& map = op & 0x80 ? (op & 0x40 ? description : general) : fast;
		switch (op % 10)
		{
		case 0:
			helper._mode = SERIALIZEDMODE(in.Next() % 4);
			Discard(ReadSerializeHook(&record, &helper, MODE_HASH));
			break;
		case 1:
			helper._keyType = KeyType(in.Next());
			Discard(ReadSerializeHook(&record, &helper, KEY_TYPE_HASH));
			break;
		case 2:
			helper._fastMode = in.Next() & 1;
			Discard(ReadSerializeHook(&record, &helper, FAST_MODE_HASH));
			break;
		case 3:
			Discard(WriteSerializeHook(&record, &helper, MODE_HASH));
			break;
		case 4:
			Insert(map, in);
			break;
		case 5:
		{
			const UInt word = in.Next();
			static_cast<void>(fast._table->Erase(&fast, &word)); // missing keys are fine
			break;
		}
		case 6:
			EraseAt(map, in);
			break;
		case 7:
			Print(map);
			break;
		case 8:
			if (in.Next() & 1)
				map._table->Flush(&map);
			else
				map._table->Reset(&map);
			break;
		case 9:
			if (&map == &description)
			{
				Discard(otherDescription._table->CopyFrom(&otherDescription, &description));
				Discard(description._table->CopyFrom(&description, &otherDescription));
				break;
			}
			RebuildRecord(&other, DICTIONARYMODE::FAST, KeyType(1));
			Discard(otherFast._table->CopyFrom(&otherFast, &fast));
			Discard(fast._table->CopyFrom(&fast, &otherFast));
			break;
		}
	}
	DestroyRecord(&record);
	DestroyRecord(&other);
	entries.Reset();
	otherEntries.Reset();
	if (allocator.GetLiveBlockCount() != liveBlocks)
		__builtin_trap(); // a block outlived its record
	return 0;
}
