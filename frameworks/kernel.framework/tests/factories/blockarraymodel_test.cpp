// Block arrays against std::deque: random insertions, copies, erasures,
// swap-erasures, resizes, flushes and clones, with the contents, the block
// boundaries and the live elements checked after every step.
#include <deque>
#include <random>

#include "factories/arrayfixture.h"
#include "implementation/datatypes/derivedtypes.h"

namespace tarvo::testing
{
namespace
{

// Elements constructed and not yet destructed, by the counting record.
Int liveModelElements = 0;

// One row of the suite. The number picks the implementation, and for references also the kind of
// reference; number and size together seed the random generator, so a row replays the same steps
// on every run.
struct ModelCase
{
	Int _implementation;
	Int _size;
	// Counted references to a pool of blocks instead of counting plain values.
	Bool _references;
};

// Builds one of two element types: a plain record whose Construct and Destruct keep
// liveModelElements, or a reference type whose targets are the blocks in _pool. The model is a
// deque of Int in both cases: the first byte of a plain element, or a pool index with -1 for the
// null reference. Elements turns model values into raw elements, ValueOf turns them back, and
// Check compares array and model.
class BlockArrayModelTest : public ArrayFixture, public ::testing::WithParamInterface<ModelCase>
{
protected:
	static constexpr Int POOL_SIZE = 8;

	BlockArrayModelTest()
	{
		// The counter is a global shared by all rows, so a row that stopped early must not pass
		// its rest on to the next.
		liveModelElements = 0;
		const ModelCase& c = GetParam();
		if (c._references)
		{
			CopyRecord(_target, _int32);
			const DERIVEDTYPE which = c._implementation == 25 ? DERIVEDTYPE::STRONG_REFERENCE : DERIVEDTYPE::COW_REFERENCE;
			// The address 0x1000 is no object. It gives the builder a non-null parametric type,
			// which must not be read through.
			_type = GetDerivedTypeBuilder(which)(&_target, reinterpret_cast<ParametricType*>(0x1000))._type;
			for (void*& block : _pool)
			{
				block = systemMethodTable.Alloc(4, TARVO_SOURCE_LOCATION);
				// The fixture keeps one reference per block for the whole test. Check subtracts
				// it, and it keeps the blocks alive when the array drops its own.
				AddReference(block);
			}
		}
		else
		{
			MakeByteRecord(_counting, "test.Live", c._size);
			// Zeroed memory is what the model expects of new elements: Insert and Resize enter
			// them there as 0.
			_counting._operations.Construct = [](const DataType* type, void* values, Int count) {
				memset(values, 0, size_t(count * type->_size));
				liveModelElements += count;
			};
			// The 0xdd filling makes an element that is read after its end differ from nearly all
			// model values, instead of still looking right.
			_counting._operations.Destruct = [](const DataType* type, void* values, Int count) {
				memset(values, 0xdd, size_t(count * type->_size));
				liveModelElements -= count;
			};
			_type = &_counting;
		}
	}

	~BlockArrayModelTest() override
	{
		// In the plain rows the pool stays null, hence the test. The array was released at the end
		// of the test body, so these are the last references.
		for (void* block : _pool)
			if (block)
				ReleaseReference(block);
		_target.ReleaseOwnedData();
	}

	// n elements with the model values; plain ones are bytes (value + k) at position k.
	std::vector<unsigned char> Elements(const std::vector<Int>& values) const
	{
		// A plain value spreads over the element: value 7 with size 3 gives the bytes 7, 8, 9, and
		// 255 wraps to 255, 0, 1. A byte moved to the wrong place within an element therefore
		// differs from its neighbours.
		const Int size = GetParam()._size;
		std::vector<unsigned char> bytes(values.size() * size_t(size));
		for (size_t i = 0; i < values.size(); ++i)
		{
			if (GetParam()._references)
			{
				void* pointer = values[i] < 0 ? nullptr : _pool[values[i]];
				memcpy(&bytes[i * 8], &pointer, 8);
			}
			else
				for (Int k = 0; k < size; ++k)
					bytes[i * size_t(size) + size_t(k)] = static_cast<unsigned char>(values[i] + k);
		}
		return bytes;
	}

	Int ValueOf(const unsigned char* element) const
	{
		if (!GetParam()._references)
			return element[0];
		void* pointer = nullptr;
		memcpy(&pointer, element, 8);
		for (Int p = 0; p < POOL_SIZE; ++p)
			if (_pool[p] == pointer)
				return p;
		return -1;
	}

	// Contents, block boundaries and live elements against the model; the
	// references of `holders` arrays with those contents.
	void Check(const ArrayInstance* array, const std::deque<Int>& model, Int step, Int holders = 1) const
	{
		ASSERT_EQ(array->_table->GetCount(array), Int(model.size())) << "step " << step;
		Int next = 0;
		while (next < Int(model.size()))
		{
			ArrayBlock block{};
			// Asked for the index where the last block ended, GetBlock has to answer with that
			// same index, so blocks join without gap or overlap.
			ASSERT_EQ(array->_table->GetBlock(array, next, block), next) << "step " << step;
			// An empty block would also keep this loop from moving on.
			ASSERT_GT(block._count, 0);
			ASSERT_LE(block._count, 1024);
			const auto* data = static_cast<const unsigned char*>(block._data);
			for (Int i = 0; i < block._count; ++i)
				ASSERT_EQ(ValueOf(data + i * GetParam()._size), model[size_t(next + i)]) << "step " << step << " index " << next + i;
			next += block._count;
		}
		if (GetParam()._references)
		{
			Int held = 0;
			for (Int value : model)
				held += value >= 0 ? 1 : 0;
			Int extra = 0;
			for (void* block : _pool)
				extra += Int(CountedBlockHeader::Of(block)->Count().load() / CountedBlockHeader::COUNT_STEP) - 1;
			ASSERT_EQ(extra, held * holders) << "step " << step;
		}
		else
		{
			ASSERT_EQ(liveModelElements, Int(model.size()) * holders) << "step " << step;
		}
	}

	DataType _counting{};
	DataType _target{};
	const DataType* _type = nullptr;
	void* _pool[POOL_SIZE] = {};
};

TEST_P(BlockArrayModelTest, RandomOperationsMatchADeque)
{
	const ModelCase& c = GetParam();
	ASSERT_NE(_type, nullptr);
	ArrayInstance* array = Block(c._implementation, _type);
	const ArrayInterface& t = *array->_table;
	std::deque<Int> model;
	std::mt19937_64 random(UInt(c._implementation * 1000 + c._size));
	// Returns 0 for an empty range, which also avoids a modulo by zero.
	auto below = [&random](Int n) { return n <= 0 ? 0 : Int(random() % UInt(n)); };
	auto value = [&]() { return c._references ? below(POOL_SIZE + 1) - 1 : below(256); };
	// About one run in eight may reach 1499 elements, more than the 1024 a block may hold, so that
	// insertions spill over block boundaries; the others stay below 40.
	auto runLength = [&]() { return below(8) == 0 ? below(1500) : below(40); };
	for (Int step = 0; step < 600; ++step)
	{
		const Int count = Int(model.size());
		// Nine outcomes for seven operations: copying insertion and erasure have two labels, so
		// they come up twice as often.
		switch (below(9))
		{
		case 0:
		{
			const Int index = below(count + 1);
			void* element = t.Insert(array, index);
			ASSERT_NE(element, nullptr);
			model.insert(model.begin() + index, c._references ? -1 : 0);
			break;
		}
		case 1:
		case 2:
		{
			const Int index = below(count + 1);
			std::vector<Int> values(static_cast<size_t>(runLength()));
			for (Int& v : values)
				v = value();
			const std::vector<unsigned char> bytes = Elements(values);
			// The run may be empty, and the insertion still has to succeed.
			ASSERT_TRUE(t.InsertCopy(array, index, {bytes.data(), Int(values.size())}));
			model.insert(model.begin() + index, values.begin(), values.end());
			break;
		}
		case 3:
		{
			// Moved in: the elements are the array's now.
			const Int index = below(count + 1);
			std::vector<Int> values(static_cast<size_t>(runLength()));
			for (Int& v : values)
				v = value();
			const std::vector<unsigned char> bytes = Elements(values);
			ASSERT_TRUE(t.InsertBlock(array, index, {bytes.data(), Int(values.size())}));
			// InsertBlock takes the plain elements over without running Construct, but the array
			// will destruct them later, so they are counted in by hand.
			if (!c._references)
				liveModelElements += Int(values.size());
			model.insert(model.begin() + index, values.begin(), values.end());
			break;
		}
		case 4:
		case 5:
		{
			// May lie one past the end, and the range may reach beyond it. Erase still returns
			// true but then removes nothing: with 10 elements, index 8 and n 5, the array keeps
			// all 10, hence the condition on the model.
			const Int index = below(count + 2);
			const Int n = below(count - index + 2) + (below(4) == 0 ? below(3000) : 0);
			ASSERT_TRUE(t.Erase(array, index, n));
			if (index + n <= count)
				model.erase(model.begin() + index, model.begin() + index + n);
			break;
		}
		case 6:
		{
			const Int index = below(count + 1);
			const Int n = below(count - index + 1);
			ASSERT_TRUE(t.SwapErase(array, index, n));
			// The hole is filled from the tail, without moving the rest. With 10 elements, index 2
			// and n 3, from is 7 and elements 7, 8, 9 go to 2, 3, 4. With index 6 and n 3, the
			// hole reaches 9, so from is 9 and a single element moves.
			const Int from = count - n > index + n ? count - n : index + n;
			for (Int i = from; i < count; ++i)
				model[size_t(index + i - from)] = model[size_t(i)];
			model.resize(size_t(count - n));
			break;
		}
		case 7:
		{
			const Int newCount = below(count + 2000);
			ASSERT_TRUE(t.Resize(array, newCount, RESIZEFLAGS::NONE));
			model.resize(size_t(newCount), c._references ? -1 : 0);
			break;
		}
		default:
		{
			if (below(6) == 0)
			{
				t.Flush(array);
				model.clear();
				break;
			}
			const Result<ArrayInstance*> clone = t.Clone(array, true);
			ASSERT_NE(clone._value, nullptr);
			// Two holders, because array and clone are both alive and each has its own elements.
			// The clone is released before the check after the switch, which counts one holder.
			Check(clone._value, model, step, 2);
			ReleaseArrayRef(clone._value);
			break;
		}
		}
		Check(array, model, step);
		// A fatal failure inside Check returns from Check alone, so the loop has to stop itself.
		// The break still leads to the release below.
		if (::testing::Test::HasFatalFailure())
			break;
	}
	ReleaseArrayRef(array);
	if (!c._references)
	{
		EXPECT_EQ(liveModelElements, 0);
	}
}

INSTANTIATE_TEST_SUITE_P(SizesAndReferences, BlockArrayModelTest,
	::testing::Values(ModelCase{12, 1, false}, ModelCase{14, 3, false}, ModelCase{19, 8, false}, ModelCase{20, 12, false},
		ModelCase{11, 96, false}, ModelCase{25, 8, true}, ModelCase{26, 8, true}));

} // namespace
} // namespace tarvo::testing
