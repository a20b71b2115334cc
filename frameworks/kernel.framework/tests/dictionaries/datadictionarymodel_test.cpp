// A random sequence of changes on a dictionary and on a standard map side by
// side: contents, the mode rules, and copy-on-write sources that never change.
#include <random>
#include <string>
#include <unordered_map>

#include "dictionaries/dictionaryfixture.h"
#include "tarvo/id.h"

namespace tarvo::testing
{
namespace
{

using DataDictionaryModelTest = DictionaryFixture;

enum class KEYKIND : Int
{
	INT32,
	INT64,
	TEXT,
	FLOAT64,
};

struct ModelKey
{
	KEYKIND _kind;
	Int _value;

	std::string Name() const { return std::to_string(Int(_kind)) + ":" + std::to_string(_value); }

	Data Make() const
	{
		switch (_kind)
		{
		case KEYKIND::INT32:
			return DictionaryFixture::Int32Value(Int32(_value));
		case KEYKIND::INT64:
			return DictionaryFixture::Value("tarvo.Int64", _value);
		case KEYKIND::TEXT:
			return DictionaryFixture::Value("tarvo.Id", Id(DictionaryFixture::KeyText(_value)));
		default:
			return DictionaryFixture::Value("tarvo.Float64", Float64(_value) + 0.5);
		}
	}
};

// The dictionary and what it must hold.
struct Modelled
{
	DataDictionaryReference _dictionary;
	std::unordered_map<std::string, Int32> _entries;
	DICTIONARYMODE _mode = DICTIONARYMODE::EMPTY;
	KEYKIND _fastKind = KEYKIND::INT32;

	void NoteKey(KEYKIND kind)
	{
		if (_mode == DICTIONARYMODE::EMPTY)
		{
			_mode = kind == KEYKIND::TEXT ? DICTIONARYMODE::GENERAL : DICTIONARYMODE::FAST;
			_fastKind = kind;
		}
		else if (_mode == DICTIONARYMODE::FAST && kind != _fastKind)
			_mode = DICTIONARYMODE::GENERAL;
	}
};

void ExpectMatches(const Modelled& model, const std::vector<ModelKey>& keys)
{
	const DataDictionaryRecord* dictionary = model._dictionary.Get();
	ASSERT_NE(dictionary, nullptr);
	ASSERT_EQ(dictionary->_mode, model._mode);
	EXPECT_EQ(DictionaryFixture::Count(dictionary), Int(model._entries.size()));
	for (const ModelKey& key : keys)
	{
		const auto found = model._entries.find(key.Name());
		// A fast map answers other key types with an error, which reads as missing too.
		const std::optional<Int32> read = DictionaryFixture::Read<Int32>(dictionary, key.Make(), "tarvo.Int32");
		if (found == model._entries.end())
			EXPECT_FALSE(read.has_value()) << key.Name();
		else
			EXPECT_EQ(read, found->second) << key.Name();
	}
}

TEST_F(DataDictionaryModelTest, RandomChangesMatchAStandardMap)
{
	std::mt19937 random(20261215);
	std::vector<ModelKey> keys;
	for (KEYKIND kind : {KEYKIND::INT32, KEYKIND::INT64, KEYKIND::TEXT, KEYKIND::FLOAT64})
		for (Int v = -20; v < 60; ++v)
			keys.push_back({kind, v});
	for (Int round = 0; round < 40; ++round)
	{
		Modelled model;
		EXPECT_NE(MakeDataDictionaryWritable(model._dictionary.GetSlot(), true), nullptr);
		// Most rounds stay with one key type for a while, so fast maps live long.
		const Int kinds = 1 + Int(random() % 4);
		for (Int step = 0; step < 300; ++step)
		{
			const ModelKey& key = keys[(random() % (80 * kinds))];
			const Int32 value = Int32(random() % 1000);
			switch (random() % 16)
			{
			case 0:
			{
				// Copy-on-write: the write goes to a clone, the source stays as it was.
				Modelled clone;
				clone._dictionary = model._dictionary;
				clone._entries = model._entries;
				clone._mode = model._mode;
				clone._fastKind = model._fastKind;
				DataDictionaryRecord* writable = MakeDataDictionaryWritable(clone._dictionary.GetSlot(), true);
				ASSERT_NE(writable, model._dictionary.Get());
				PutInt32(writable, 12345, value);
				clone.NoteKey(KEYKIND::INT32);
				clone._entries[ModelKey{KEYKIND::INT32, 12345}.Name()] = value;
				ExpectMatches(model, keys);
				ExpectMatches(clone, keys);
				break;
			}
			case 1:
				dataDictionaryInterfaceTable.Reset(model._dictionary.Get());
				model._entries.clear();
				break;
			case 2:
			case 3:
			case 4:
				EXPECT_EQ(dataDictionaryInterfaceTable.EraseData(model._dictionary.Get(), Pointer(key.Make())), nullptr);
				// A fast map ignores keys of another type; they cannot be in it.
				model._entries.erase(key.Name());
				break;
			case 5:
			case 6:
			case 7:
			{
				Data movedKey = key.Make();
				Data movedValue = Int32Value(value);
				EXPECT_EQ(dataDictionaryInterfaceTable.SetDataMove(model._dictionary.Get(), std::move(movedKey), std::move(movedValue)), nullptr);
				EXPECT_TRUE(movedValue.IsEmpty());
				model.NoteKey(key._kind);
				model._entries[key.Name()] = value;
				break;
			}
			default:
				Put(model._dictionary.Get(), key.Make(), Int32Value(value));
				model.NoteKey(key._kind);
				model._entries[key.Name()] = value;
				break;
			}
			if (step % 50 == 0)
				ExpectMatches(model, keys);
			if (::testing::Test::HasFatalFailure())
				return;
		}
		ExpectMatches(model, keys);
	}
}

} // namespace
} // namespace tarvo::testing
