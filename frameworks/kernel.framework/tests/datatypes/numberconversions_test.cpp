// The conversions between the ten number types: which pairs exist at which
// level and in which order, the values they give, the errors of values that
// do not fit, and the same bits on a thread that flushes denormals to zero.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "datatypes/builtintypesfixture.h"
#include "implementation/host/cpusettings.h"

namespace tarvo::testing
{
namespace
{

// Checks the conversions that RegisterNumberConversions hangs on the ten number types: their order
// and level, their results, their errors and their independence from the flush mode. Entries sit
// on the target type, so tests read them there or call Convert on the target with a typed source.
// The type records outlive a test; the constructor expects them without conversions and the
// destructor releases what a test added. Values are kept as raw bytes and compared as hex text, so
// that one table can mix types and differences in single bits show.
constexpr Int NUMBERS = 10;
constexpr const char* NUMBER_NAMES[NUMBERS] = {"tarvo.Char", "tarvo.UChar", "tarvo.Int16", "tarvo.Int32", "tarvo.Int64", "tarvo.UInt16",
	"tarvo.UInt32", "tarvo.UInt64", "tarvo.Float32", "tarvo.Float64"};

// Row: source, column: target; -1: no entry.
constexpr Int32 LEVELS[NUMBERS][NUMBERS] = {
	{-1, 0, 2, 2, 2, 0, 0, 0, 1, 1},
	{0, -1, 2, 2, 2, 2, 2, 2, 1, 1},
	{0, 0, -1, 2, 2, 0, 0, 0, 1, 1},
	{0, 0, 0, -1, 2, 0, 0, 0, 1, 1},
	{0, 0, 0, 0, -1, 0, 0, 0, 1, 1},
	{0, 0, 0, 2, 2, -1, 2, 2, 1, 1},
	{0, 0, 0, 0, 2, 0, -1, 2, 1, 1},
	{0, 0, 0, 0, 0, 0, 0, -1, 1, 1},
	{1, 1, 1, 1, 1, 1, 1, 1, -1, 2},
	{1, 1, 1, 1, 1, 1, 1, 1, 1, -1},
};

// Up to eight bytes of a value, compared byte by byte.
struct Raw
{
	unsigned char _bytes[8];
};

template <typename T>
Raw Bytes(T value)
{
	Raw raw{};
	// The value may be at most eight bytes wide. A narrower one fills the front and leaves the
	// rest zero.
	memcpy(raw._bytes, &value, sizeof value);
	return raw;
}

// Puts the highest byte first, so that on a little-endian machine the text reads like the number:
// Int16 -200 lies in memory as 38 ff and gives "ff38".
std::string Hex(const Raw& raw, Int size)
{
	static constexpr char DIGITS[] = "0123456789abcdef";
	std::string text;
	// The test comes before the decrement, so the body runs from size - 1 down to 0, and a size of
	// 0 gives an empty text.
	for (Int i = size; i-- > 0;)
	{
		text += DIGITS[raw._bytes[i] >> 4];
		text += DIGITS[raw._bytes[i] & 15];
	}
	return text;
}

class NumberConversionTest : public BuiltinTypesFixture
{
protected:
	NumberConversionTest()
	{
		for (const char* name : NUMBER_NAMES)
			EXPECT_EQ(Type(name)->_conversions._count, 0) << name << " starts without conversions";
	}

	~NumberConversionTest() override { ReleaseConversions(); }

	static void ReleaseConversions()
	{
		// Type hands out constant records, but releasing changes them, hence the cast.
		for (const char* name : NUMBER_NAMES)
			const_cast<DataType*>(Type(name))->ReleaseOwnedData();
	}

	// The index is the same one that LEVELS uses for rows and columns: 0 to 7 are the integers, 8
	// is Float32 and 9 is Float64.
	static const DataType* Number(Int i) { return Type(NUMBER_NAMES[i]); }

	static Int EntryCount()
	{
		Int count = 0;
		for (Int i = 0; i < NUMBERS; ++i)
			count += Number(i)->_conversions._count;
		return count;
	}
};

TEST_F(NumberConversionTest, EveryOrderedPairOfNumberTypesHasItsLevelInSourceOrder)
{
	ASSERT_EQ(internal::RegisterNumberConversions(), nullptr);
	for (Int d = 0; d < NUMBERS; ++d)
	{
		const DataTypeConversionArray& conversions = Number(d)->_conversions;
		ASSERT_EQ(conversions._count, NUMBERS - 1) << NUMBER_NAMES[d];
		// Here k counts entries while s counts types, and they part once the target itself is
		// skipped. For Int32, index 3, the source Int64 has index 4 but stands at entry 3.
		Int k = 0;
		for (Int s = 0; s < NUMBERS; ++s)
		{
			if (s == d)
				continue;
			const DataTypeConversionEntry& entry = conversions._entries[k++];
			EXPECT_EQ(entry._source, Number(s)) << NUMBER_NAMES[s] << " to " << NUMBER_NAMES[d];
			// The level depends on the direction: Int32 to Int64 has 2, while Int64 to Int32 has
			// 0.
			EXPECT_EQ(entry._level, LEVELS[s][d]) << NUMBER_NAMES[s] << " to " << NUMBER_NAMES[d];
		}
	}
	// These types are not among the ten, and the registration must leave them without entries.
	for (const char* name : {"tarvo.Int", "tarvo.UInt", "tarvo.Float", "tarvo.Utf16Char", "tarvo.Utf32Char", "tarvo.Bool"})
		EXPECT_EQ(Type(name)->_conversions._count, 0) << name;
}

TEST_F(NumberConversionTest, RefusedEntryEndsTheRegistrationAndKeepsTheEarlierOnes)
{
	// Each target's array is allocated with its first entry; the (k+1)-th
	// target to receive one is where the refusal falls.
	for (Int successes = 0; successes < NUMBERS; ++successes)
	{
		// The loops replay the registration, source by source, up to the refused array. With 3
		// successes, Char fills UChar, Int16 and Int32, and the array for Int64 is refused, so
		// three entries stay. With 9, Char reaches all nine other types, and the tenth array is
		// refused at UChar to Char.
		Int expectedKept = 0;
		Int newTargets = 0;
		Bool seen[NUMBERS] = {};
		for (Int s = 0; s < NUMBERS && newTargets <= successes; ++s)
			for (Int d = 0; d < NUMBERS && newTargets <= successes; ++d)
			{
				if (s == d)
					continue;
				if (!seen[d])
				{
					seen[d] = true;
					// The break leaves the inner loop only; the outer one ends because its
					// condition also tests newTargets.
					if (++newTargets > successes)
						break;
				}
				++expectedKept;
			}
		made.clear();
		_allocator.FailAllocationsAfter(successes);
		EXPECT_NE(internal::RegisterNumberConversions(), nullptr) << successes;
		_allocator.StopFailing();
		ASSERT_EQ(made.size(), 1u) << successes;
		EXPECT_EQ(made[0]._kind, TEXTERROR::OUT_OF_MEMORY);
		EXPECT_EQ(EntryCount(), expectedKept) << "after " << successes << " arrays";
		// The next round has to start without arrays. With arrays left over, fewer allocations
		// would be needed and the refusal would fall at another pair.
		ReleaseConversions();
	}
}

struct ValueCase
{
	const char* _from;
	Raw _source;
	const char* _to;
	Raw _expected;
	// Null means that the conversion must succeed. Otherwise the error carries this text, and
	// _expected is still the value written.
	const char* _message;
};

constexpr Float64 INF = std::numeric_limits<Float64>::infinity();
constexpr Float64 NaN = std::numeric_limits<Float64>::quiet_NaN();
constexpr Float32 LARGEST32 = std::numeric_limits<Float32>::max();

// Between integers the low bits are kept, and a value that changes by this is reported: Int16 -200
// is ff38, so Char receives 38, which is 56, together with an error. UChar 127 fits into Char and
// passes without one.
TEST_F(NumberConversionTest, ValuesConvertWrapSaturateAndReportWhatDoesNotFit)
{
	// Floating sources behave differently: they are cut toward zero and held at the limits of the
	// target, without an error. So 300.7 gives 255 in UChar and -3.9 gives -3 in Char. Float32
	// takes its largest finite value for an infinity but keeps a NaN. The source 2^63 + 4096 is
	// exact in Float64 yet too large for Int64, so it shows that UInt64 is served over its full
	// range.
	const ValueCase cases[] = {
		{"tarvo.Int32", Bytes(Int32(-1)), "tarvo.UInt16", Bytes(UInt16(65535)), "Conversion of -1 to tarvo.UInt16 exceeds bounds."},
		{"tarvo.Char", Bytes(Char(-1)), "tarvo.UChar", Bytes(UChar(255)), "Conversion of -1 to tarvo.UChar exceeds bounds."},
		{"tarvo.UChar", Bytes(UChar(200)), "tarvo.Char", Bytes(Char(-56)), "Conversion of 200 to tarvo.Char exceeds bounds."},
		{"tarvo.UChar", Bytes(UChar(127)), "tarvo.Char", Bytes(Char(127)), nullptr},
		{"tarvo.Int64", Bytes(Int(4294967296)), "tarvo.UInt32", Bytes(UInt32(0)), "Conversion of 4294967296 to tarvo.UInt32 exceeds bounds."},
		{"tarvo.Int64", Bytes(Int(-1)), "tarvo.UInt32", Bytes(UInt32(4294967295u)), "Conversion of -1 to tarvo.UInt32 exceeds bounds."},
		{"tarvo.UInt64", Bytes(UInt(1) << 63), "tarvo.Int64", Bytes(std::numeric_limits<Int>::min()),
			"Conversion of 9223372036854775808 to tarvo.Int64 exceeds bounds."},
		{"tarvo.Int16", Bytes(Int16(-200)), "tarvo.Char", Bytes(Char(56)), "Conversion of -200 to tarvo.Char exceeds bounds."},
		{"tarvo.Int16", Bytes(Int16(-128)), "tarvo.Char", Bytes(Char(-128)), nullptr},
		{"tarvo.UInt16", Bytes(UInt16(65535)), "tarvo.Int16", Bytes(Int16(-1)), "Conversion of 65535 to tarvo.Int16 exceeds bounds."},
		{"tarvo.UInt32", Bytes(UInt32(2147483648u)), "tarvo.Int64", Bytes(Int(2147483648)), nullptr},
		{"tarvo.Char", Bytes(Char(-5)), "tarvo.Int64", Bytes(Int(-5)), nullptr},
		{"tarvo.Float64", Bytes(300.7), "tarvo.UChar", Bytes(UChar(255)), nullptr},
		{"tarvo.Float64", Bytes(-0.5), "tarvo.UChar", Bytes(UChar(0)), nullptr},
		{"tarvo.Float64", Bytes(254.9), "tarvo.UChar", Bytes(UChar(254)), nullptr},
		{"tarvo.Float64", Bytes(-3.9), "tarvo.Char", Bytes(Char(-3)), nullptr},
		{"tarvo.Float64", Bytes(-1e10), "tarvo.Int32", Bytes(std::numeric_limits<Int32>::min()), nullptr},
		{"tarvo.Float64", Bytes(2147483646.9), "tarvo.Int32", Bytes(Int32(2147483646)), nullptr},
		{"tarvo.Float64", Bytes(1e19), "tarvo.Int64", Bytes(std::numeric_limits<Int>::max()), nullptr},
		{"tarvo.Float64", Bytes(0x1p63 + 0x1p12), "tarvo.UInt64", Bytes((UInt(1) << 63) + 4096), nullptr},
		{"tarvo.Float32", Bytes(3e9f), "tarvo.Int32", Bytes(std::numeric_limits<Int32>::max()), nullptr},
		{"tarvo.Float32", Bytes(Float32(-INF)), "tarvo.UInt64", Bytes(UInt(0)), nullptr},
		{"tarvo.Float32", Bytes(1e20f), "tarvo.UInt64", Bytes(std::numeric_limits<UInt>::max()), nullptr},
		{"tarvo.Float32", Bytes(5e9f), "tarvo.UInt32", Bytes(std::numeric_limits<UInt32>::max()), nullptr},
		{"tarvo.Float64", Bytes(1e300), "tarvo.Float32", Bytes(LARGEST32), nullptr},
		{"tarvo.Float64", Bytes(INF), "tarvo.Float32", Bytes(LARGEST32), nullptr},
		{"tarvo.Float64", Bytes(-INF), "tarvo.Float32", Bytes(-LARGEST32), nullptr},
		{"tarvo.Float64", Bytes(NaN), "tarvo.Float32", Bytes(Float32(NaN)), nullptr},
		{"tarvo.Float64", Bytes(0.1), "tarvo.Float32", Bytes(0.1f), nullptr},
		{"tarvo.Float32", Bytes(Float32(-INF)), "tarvo.Float64", Bytes(-INF), nullptr},
		{"tarvo.UInt64", Bytes(std::numeric_limits<UInt>::max()), "tarvo.Float64", Bytes(18446744073709551616.0), nullptr},
		{"tarvo.Int64", Bytes(Int(-3)), "tarvo.Float32", Bytes(-3.0f), nullptr},
	};
	ASSERT_EQ(internal::RegisterNumberConversions(), nullptr);
	for (const ValueCase& c : cases)
	{
		const DataType* from = Type(c._from);
		const DataType* to = Type(c._to);
		made.clear();
		Raw result{};
		// This quality also admits the entries that can report an error, which the integer rows
		// need.
		const ErrorMarker error = to->Convert(result._bytes, {from, c._source._bytes}, CONVERSIONQUALITY::MAY_FAIL);
		const std::string what = std::string(c._from) + " " + Hex(c._source, from->_size) + " to " + c._to;
		// The result is checked before the error is looked at, because a conversion that reports a
		// misfit must still have written its wrapped value.
		EXPECT_EQ(Hex(result, to->_size), Hex(c._expected, to->_size)) << what;
		if (!c._message)
		{
			EXPECT_EQ(error, nullptr) << what;
			continue;
		}
		EXPECT_NE(error, nullptr) << what;
		ASSERT_EQ(made.size(), 1u) << what;
		EXPECT_EQ(made[0]._kind, TEXTERROR::ILLEGAL_ARGUMENT) << what;
		EXPECT_EQ(made[0]._message, c._message) << what;
		// The error has to name the place of the conversion code, not that of the caller.
		EXPECT_NE(made[0]._file.find("dataregistration"), std::string::npos) << made[0]._file;
	}
}

TEST_F(NumberConversionTest, NaNBecomesZeroInEveryIntegerWithoutError)
{
	ASSERT_EQ(internal::RegisterNumberConversions(), nullptr);
	const Float32 nan32 = std::numeric_limits<Float32>::quiet_NaN();
	// Negating flips the sign bit, so the two sources are NaNs of opposite sign as well as of
	// different width.
	const Float64 nan64 = -NaN;
	const ConstDataPtr sources[] = {{Type("tarvo.Float32"), &nan32}, {Type("tarvo.Float64"), &nan64}};
	for (const ConstDataPtr& source : sources)
		for (Int d = 0; d < 8; ++d)
		{
			// All bits start set, so a byte that the conversion leaves alone would show as ff.
			// Only the target's own bytes are compared: for Int16 that is "0000".
			UInt result = ~UInt(0);
			EXPECT_EQ(Number(d)->Convert(&result, source, CONVERSIONQUALITY::INEXACT), nullptr) << NUMBER_NAMES[d];
			EXPECT_EQ(Hex(Bytes(result), Number(d)->_size), std::string(2 * Number(d)->_size, '0')) << NUMBER_NAMES[d];
		}
	EXPECT_TRUE(made.empty());
}

TEST_F(NumberConversionTest, ConvertTakesOnlyAnEntryAtTheLevelAskedForAndAllocatesNothing)
{
	ASSERT_EQ(internal::RegisterNumberConversions(), nullptr);
	const DataType* float64 = Type("tarvo.Float64");
	const Int32 seven = 7;
	const ConstDataPtr source{Type("tarvo.Int32"), &seven};
	const Int allocations = _allocator.GetAllocationCount();
	// Int32 to Float64 stands at level 1 in LEVELS, so both of these qualities accept it. EXACT is
	// refused further down although 7 converts without loss, because the level belongs to the pair
	// of types and not to the value.
	for (Int32 level : {CONVERSIONQUALITY::INEXACT, CONVERSIONQUALITY::MAY_FAIL})
	{
		Float64 result = 0;
		EXPECT_EQ(float64->Convert(&result, source, level), nullptr) << level;
		EXPECT_EQ(result, 7.0) << level;
	}
	// The count is compared before the refused call, so it covers the two successful conversions
	// alone.
	EXPECT_EQ(_allocator.GetAllocationCount(), allocations);
	Float64 result = 0;
	EXPECT_NE(float64->Convert(&result, source, CONVERSIONQUALITY::EXACT), nullptr);
	ASSERT_EQ(made.size(), 1u);
	EXPECT_EQ(made[0]._message, "No known conversion from tarvo.Int32 to tarvo.Float64.");
}

// Every conversion from or into a floating type over values around the
// subnormal range, as bits.
std::vector<std::string> FloatingResults()
{
	// 0x1p-149 is the smallest subnormal Float32, 0x1.fffffcp-127 the largest, and 0x1p-126 the
	// smallest normal value.
	const Float32 inputs32[] = {0x1p-149f, -0x1p-149f, 0x1.fffffcp-127f, 0x1p-126f, -0x1.8p-140f, 1.5f, -0.0f};
	// 0x1p-150 lies exactly halfway between zero and the smallest Float32 subnormal, and the value
	// after it just above that point, so both depend on correct rounding. 0x1p-1074 is the
	// smallest subnormal of Float64 itself.
	const Float64 inputs64[] = {0x1p-149, 0x1.8p-150, 0x1p-150, 0x1.0000001p-150, -0x1.fffffffp-127, 0x1.ffffffp-127, 0x1p-1074, -0x1p-1060,
		0x1.3p-135, 1e-40, -2.5};
	std::vector<std::string> results;
	for (Int d = 0; d < NUMBERS; ++d)
	{
		const DataType* to = BuiltinTypesFixture::Type(NUMBER_NAMES[d]);
		for (const Float32& value : inputs32)
		{
			Raw result{};
			// A type has no conversion into itself, so Float32 to Float32 is skipped. The zero
			// result is still stored, which keeps the positions in both lists alike; index 9 does
			// the same for Float64 below.
			if (d != 8)
				static_cast<void>(to->Convert(result._bytes, {BuiltinTypesFixture::Type("tarvo.Float32"), &value}, 0)); // never fails
			results.push_back(Hex(result, to->_size));
		}
		for (const Float64& value : inputs64)
		{
			Raw result{};
			if (d != 9)
				static_cast<void>(to->Convert(result._bytes, {BuiltinTypesFixture::Type("tarvo.Float64"), &value}, 0)); // never fails
			results.push_back(Hex(result, to->_size));
		}
	}
	return results;
}

TEST_F(NumberConversionTest, FloatingConversionsGiveTheSameBitsWhereDenormalsAreFlushed)
{
	ASSERT_EQ(internal::RegisterNumberConversions(), nullptr);
	const std::vector<std::string> plain = FloatingResults();
	std::vector<std::string> flushed;
	// The setting applies to the thread that makes it, so a thread of its own keeps it away from
	// the checks that follow. The conversions are registered beforehand, and the thread only uses
	// them.
	std::thread thread([&flushed] {
		SetFlushDenormalsToZero(true);
		flushed = FloatingResults();
	});
	// The results may be read only after the join, as the thread writes them without a lock.
	thread.join();
	EXPECT_EQ(flushed, plain);
	const DataType* float32 = Type("tarvo.Float32");
	const DataType* float64 = Type("tarvo.Float64");
	struct Exact
	{
		Float64 _wide;
		Float32 _narrow;
	};
	// Exact both ways, and a value halfway between two subnormals goes to the even one.
	for (const Exact& c : {Exact{0x1p-149, 0x1p-149f}, Exact{-0x1.fffffcp-127, -0x1.fffffcp-127f}, Exact{0x1p-126, 0x1p-126f}})
	{
		Float32 narrow = 0;
		ASSERT_EQ(float32->Convert(&narrow, {float64, &c._wide}, 0), nullptr);
		// The bits are compared, since a comparison of the floating values would take -0 and 0 for
		// equal.
		EXPECT_EQ(std::bit_cast<UInt32>(narrow), std::bit_cast<UInt32>(c._narrow)) << c._wide;
		Float64 wide = 0;
		ASSERT_EQ(float64->Convert(&wide, {float32, &c._narrow}, 0), nullptr);
		EXPECT_EQ(wide, c._wide);
	}
	// In units of the smallest subnormal, 2^-149, this is 2.5. It lies midway between 2 and 3, and
	// the tie goes to the even 2, which is also the bit pattern expected below.
	const Float64 halfway = 0x1.4p-148;
	Float32 even = 0;
	ASSERT_EQ(float32->Convert(&even, {float64, &halfway}, 0), nullptr);
	EXPECT_EQ(std::bit_cast<UInt32>(even), 2u);
}

} // namespace
} // namespace tarvo::testing
